// The persistent settings: the record the settings window edits, the last
// boot source and the five media paths, kept in one UTF-8 file of key=value
// lines. The file is read at start-up and rewritten after every change and
// at shut-down; its reader takes whatever a hand-edited or damaged file holds
// and keeps the default for anything it cannot use.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

struct EmulatorSettings {
  uint32_t ram_mb = 64;
  uint32_t video_adapter = 3;  // 0 CGA, 1 EGA, 2 VGA, 3 S3 Trio64
  uint32_t crt_mode = 0;       // 0 off, 1 vga_crt, 2 soft_phosphor, 3 subtle
  double cpu_mhz = 0;          // 0 is full speed
  uint32_t scale_mode = 0;     // 0 fit, 1 one to one, 2 one to two
  bool floppy_read_only = false;
  bool joystick_enabled = true;
  int32_t joystick_device = -1;
  uint32_t joystick_axis = 0;
  uint32_t joystick_deadzone = 12;
  uint32_t joystick_button1 = 1;
  uint32_t joystick_button2 = 2;
  bool joystick_invert_x = false;
  bool joystick_invert_y = false;
  bool joystick_manual_center = false;
  uint32_t joystick_center_x = 32768;
  uint32_t joystick_center_y = 32768;
};

// The media the user left mounted, by settings key. An image the user
// mounted with "Open as read-only" ticked keeps that choice beside its path
// until the drive is ejected or mounted again; the choice is only ever set
// while its path is.
struct MediaPaths {
  std::wstring floppy_a;
  std::wstring hdd_c;
  std::wstring hdd_d;
  std::wstring mapped_folder_d;
  std::wstring cdrom_iso;
  bool floppy_a_read_only = false;
  bool hdd_c_read_only = false;
  bool hdd_d_read_only = false;
};

// Everything the settings file holds.
struct SettingsFileData {
  EmulatorSettings settings;
  bool lastBootFromFloppy = false;
  MediaPaths media;
};

// The processor speeds the program offers, in MHz; 0 is full speed.
inline constexpr double kCpuSpeedTable[] = {0,  0.25, 0.5, 1,  2,  3,  4,  4.77, 6,  8,
                                            10, 12,   16,  20, 25, 33, 40, 50,   66, 100};

// The joystick dead zone, in percent of the travel from the centre, is
// always within 0..kMaxJoystickDeadZone: the settings file, the settings
// window and the axis scaling all clamp to this one range.
inline constexpr uint32_t kMaxJoystickDeadZone = 40;
inline constexpr uint32_t ClampJoystickDeadZone(uint32_t percent) {
  return percent > kMaxJoystickDeadZone ? kMaxJoystickDeadZone : percent;
}
// The dead zones the settings window offers.
inline constexpr uint32_t kJoystickDeadZoneTable[] = {0, 5, 10, 12, 15, 20, 25, 30};

// What a change of the settings asks of the program when it is applied.
struct SettingsChange {
  bool machine = false;         // RAM or display adapter: rebuild the machine
  bool speed = false;           // processor speed: hand it to the machine
  bool floppyPolicy = false;    // floppy write policy: open A: again
  bool joystick = false;        // any joystick field: restart the mapping
  bool scale = false;           // scale mode: fit the window again
  bool look = false;            // CRT look: repaint only
  bool Any() const { return machine || speed || floppyPolicy || joystick || scale || look; }
};
SettingsChange ClassifySettingsChange(const EmulatorSettings& before, const EmulatorSettings& after);

// Longest line the reader considers; longer lines are skipped whole. A path
// of the longest Windows length fits in UTF-8 with room to spare.
constexpr size_t kMaxSettingsLine = 128 * 1024;
// Largest settings file the reader loads at all.
constexpr uint64_t kMaxSettingsFile = 4 * 1024 * 1024;

// The file's text, lines ending CR LF.
std::string FormatSettingsFile(const SettingsFileData& data);
// Applies every usable line of the text to data; lines that cannot be used
// change nothing.
void ParseSettingsFile(std::string_view text, SettingsFileData& data);

// The settings file inside a roaming application-data folder; makes its
// folder when missing.
std::wstring SettingsFilePath(const std::wstring& roamingFolder);
// Reads the file at path into data; a missing or unreadable file changes
// nothing and returns false.
bool ReadSettingsFile(const std::wstring& path, SettingsFileData& data);
// Writes through path + ".tmp": the old file is replaced only by a complete
// new one, and a failed write leaves no ".tmp" behind.
bool WriteSettingsFile(const std::wstring& path, const SettingsFileData& data);

}  // namespace qel
