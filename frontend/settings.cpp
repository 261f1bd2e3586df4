// The settings file: its writer, its reader and where it lives. Numbers are
// read and written with std::from_chars and std::to_chars, which never look
// at the host's locale.
#include "frontend/settings.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "platform/file.h"

namespace qel {

namespace {

// Each name's position is the number stored in the settings, and both the writer and reader use
// these arrays, so reordering them changes what saved files mean.
constexpr const char* kAdapterNames[] = {"cga", "ega", "vga", "svga"};
constexpr const char* kCrtNames[] = {"off", "vga_crt", "soft_phosphor", "subtle"};
constexpr const char* kScaleNames[] = {"fit", "1:1", "1:2"};
constexpr const char* kAxisNames[] = {"auto", "xy", "zr", "uv", "pov", "digital_xy"};

// An out-of-range index writes entry 0; for example, video_adapter 7 would be written as "cga".
template <size_t N>
const char* NameAt(const char* const (&names)[N], uint32_t index) {
  return names[index < N ? index : 0];
}

void AddLine(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out += '=';
  out.append(value);
  out += "\r\n";
}

std::string Decimal(int64_t value) { return std::to_string(value); }

// Uses 12 significant digits in general form, so 4.77 is written as "4.77" and 0 as "0". If
// formatting fails it writes "0", which the reader takes as full speed.
std::string FormatMegahertz(double mhz) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, mhz, std::chars_format::general, 12);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
}

// Text made only of leading characters gives an empty view. Putting '\r' in the trailing set
// removes the CR of a CR LF line.
std::string_view Trim(std::string_view s, std::string_view leading, std::string_view trailing) {
  const size_t first = s.find_first_not_of(leading);
  if (first == std::string_view::npos) return {};
  s.remove_prefix(first);
  const size_t last = s.find_last_not_of(trailing);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// Changes ASCII letters only; the bytes of UTF-8 sequences pass unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A whole value as one number; anything left over makes it unusable.
template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  // from_chars rejects leading spaces and '+'. Text like "12x" fails because not all of it was
  // consumed, and a value out of range fails with result_out_of_range.
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<T>) {
    result = std::from_chars(text.data(), end, value, std::chars_format::general);
  } else {
    result = std::from_chars(text.data(), end, value, 10);
  }
  return result.ec == std::errc() && result.ptr == end;
}

// Settings that default to false use IsTrue, so unrecognised text turns them off. joystick_enabled
// uses !IsFalse, so unrecognised text turns it on.
bool IsTrue(std::string_view lowered) { return lowered == "1" || lowered == "true" || lowered == "yes"; }
bool IsFalse(std::string_view lowered) { return lowered == "0" || lowered == "false" || lowered == "no"; }

// Lines are applied in order, so a repeated key's last line wins. crt_mode, scale_mode and
// joystick_axis fall back to 0 on an unknown name, while ram_mb, video_adapter and cpu_mhz keep
// their current value.
void ApplyLine(std::string_view key, std::string_view value, SettingsFileData& data) {
  EmulatorSettings& s = data.settings;
  const std::string lowered = Lower(value);
  if (key == "ram_mb") {
    uint32_t mb = 0;
    // Only powers of two from 1 to 64 are accepted; "48" leaves the RAM as it was.
    if (ParseWhole(value, mb) && (mb == 1 || mb == 2 || mb == 4 || mb == 8 || mb == 16 || mb == 32 || mb == 64)) {
      s.ram_mb = mb;
    }
  } else if (key == "video_adapter") {
    for (uint32_t i = 0; i < 4; ++i) {
      if (lowered == kAdapterNames[i]) s.video_adapter = i;
    }
  } else if (key == "crt_mode") {
    s.crt_mode = 0;
    for (uint32_t i = 1; i < 4; ++i) {
      if (lowered == kCrtNames[i]) s.crt_mode = i;
    }
  } else if (key == "scale_mode") {
    s.scale_mode = (lowered == "1:1" || lowered == "one_to_one")   ? 1
                   : (lowered == "1:2" || lowered == "one_to_two") ? 2
                                                                   : 0;
  } else if (key == "cpu_mhz") {
    double mhz = 0;
    if (ParseWhole(value, mhz) && std::isfinite(mhz)) {
      // A value within 0.01 of a table speed snaps to that entry, so "4.770001" becomes 4.77. Any
      // other value leaves the speed unchanged.
      for (double speed : kCpuSpeedTable) {
        if (std::fabs(mhz - speed) <= 0.01) {
          s.cpu_mhz = speed;
          break;
        }
      }
    }
  } else if (key == "floppy_read_only") {
    s.floppy_read_only = IsTrue(lowered);
  } else if (key == "joystick_invert_x") {
    s.joystick_invert_x = IsTrue(lowered);
  } else if (key == "joystick_invert_y") {
    s.joystick_invert_y = IsTrue(lowered);
  } else if (key == "joystick_manual_center") {
    s.joystick_manual_center = IsTrue(lowered);
  } else if (key == "joystick_enabled") {
    s.joystick_enabled = !IsFalse(lowered);
  } else if (key == "joystick_device") {
    int32_t device = 0;
    if (ParseWhole(value, device)) s.joystick_device = device;
  } else if (key == "joystick_axis") {
    s.joystick_axis = 0;
    for (uint32_t i = 1; i < 6; ++i) {
      if (lowered == kAxisNames[i]) s.joystick_axis = i;
    }
  } else if (key == "joystick_deadzone") {
    uint32_t percent = 0;
    if (ParseWhole(value, percent)) s.joystick_deadzone = ClampJoystickDeadZone(percent);
  } else if (key == "joystick_button1" || key == "joystick_button2") {
    int64_t button = 0;
    if (ParseWhole(value, button)) {
      // Parsed as int64 so that negative and large values are clamped rather than rejected: 99
      // becomes 16 and -3 becomes 1. Only text beyond the int64 range is ignored.
      const auto clamped = static_cast<uint32_t>(button < 1 ? 1 : button > 16 ? 16 : button);
      (key == "joystick_button1" ? s.joystick_button1 : s.joystick_button2) = clamped;
    }
  } else if (key == "joystick_center_x" || key == "joystick_center_y") {
    uint32_t centre = 0;
    if (ParseWhole(value, centre)) (key == "joystick_center_x" ? s.joystick_center_x : s.joystick_center_y) = centre;
  } else if (key == "last_boot_source") {
    // Any value other than "floppy", including an unknown one, means the hard disk.
    data.lastBootFromFloppy = lowered == "floppy";
  } else if (key == "floppy_a_read_only") {
    data.media.floppy_a_read_only = IsTrue(lowered);
  } else if (key == "hdd_c_read_only") {
    data.media.hdd_c_read_only = IsTrue(lowered);
  } else if (key == "hdd_d_read_only") {
    data.media.hdd_d_read_only = IsTrue(lowered);
  } else {
    // Keys that match nothing, "version" among them, fall through to a null path and are ignored.
    std::wstring* path = key == "floppy_a"          ? &data.media.floppy_a
                         : key == "hdd_c"           ? &data.media.hdd_c
                         : key == "hdd_d"           ? &data.media.hdd_d
                         : key == "mapped_folder_d" ? &data.media.mapped_folder_d
                         : key == "cdrom_iso"       ? &data.media.cdrom_iso
                                                    : nullptr;
    // A path with a NUL in it names no file the host could open.
    if (path && value.find('\0') == std::string_view::npos) *path = Utf8ToWide(std::string(value));
  }
}

}  // namespace

// The file starts with a version line, then the settings, then the media. A read-only flag is
// written as 1 only beside a non-empty path, matching what the reader enforces.
std::string FormatSettingsFile(const SettingsFileData& data) {
  const EmulatorSettings& s = data.settings;
  std::string out;
  out += "# QEL 486 Emulator persistent configuration\r\n";
  out += "# Stored in %APPDATA%\\QEL 486 Emulator\\settings.cfg\r\n";
  AddLine(out, "version", "1");
  AddLine(out, "ram_mb", Decimal(s.ram_mb));
  AddLine(out, "video_adapter", NameAt(kAdapterNames, s.video_adapter));
  AddLine(out, "crt_mode", NameAt(kCrtNames, s.crt_mode));
  AddLine(out, "cpu_mhz", FormatMegahertz(s.cpu_mhz));
  AddLine(out, "scale_mode", NameAt(kScaleNames, s.scale_mode));
  AddLine(out, "floppy_read_only", s.floppy_read_only ? "1" : "0");
  AddLine(out, "joystick_enabled", s.joystick_enabled ? "1" : "0");
  AddLine(out, "joystick_device", Decimal(s.joystick_device));
  AddLine(out, "joystick_axis", NameAt(kAxisNames, s.joystick_axis));
  AddLine(out, "joystick_deadzone", Decimal(s.joystick_deadzone));
  AddLine(out, "joystick_button1", Decimal(s.joystick_button1));
  AddLine(out, "joystick_button2", Decimal(s.joystick_button2));
  AddLine(out, "joystick_invert_x", s.joystick_invert_x ? "1" : "0");
  AddLine(out, "joystick_invert_y", s.joystick_invert_y ? "1" : "0");
  AddLine(out, "joystick_manual_center", s.joystick_manual_center ? "1" : "0");
  AddLine(out, "joystick_center_x", Decimal(s.joystick_center_x));
  AddLine(out, "joystick_center_y", Decimal(s.joystick_center_y));
  AddLine(out, "last_boot_source", data.lastBootFromFloppy ? "floppy" : "hdd");
  out += "\r\n# Mounted media. Empty value = no media inserted.\r\n";
  // Each image's "Open as read-only" follows its path; a file without these
  // keys mounts its images writable, as before they existed.
  const MediaPaths& m = data.media;
  AddLine(out, "floppy_a", WideToUtf8(m.floppy_a));
  AddLine(out, "floppy_a_read_only", m.floppy_a_read_only && !m.floppy_a.empty() ? "1" : "0");
  AddLine(out, "hdd_c", WideToUtf8(m.hdd_c));
  AddLine(out, "hdd_c_read_only", m.hdd_c_read_only && !m.hdd_c.empty() ? "1" : "0");
  AddLine(out, "hdd_d", WideToUtf8(m.hdd_d));
  AddLine(out, "hdd_d_read_only", m.hdd_d_read_only && !m.hdd_d.empty() ? "1" : "0");
  AddLine(out, "mapped_folder_d", WideToUtf8(data.media.mapped_folder_d));
  AddLine(out, "cdrom_iso", WideToUtf8(data.media.cdrom_iso));
  return out;
}

// Splits on LF and leaves the CR to Trim. The BOM is stripped only from the first line, and an
// overlong line is skipped before trimming. Because only the first '=' splits a line, a value may
// itself contain '='.
void ParseSettingsFile(std::string_view text, SettingsFileData& data) {
  bool firstLine = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (firstLine && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    firstLine = false;
    if (line.size() > kMaxSettingsLine) continue;
    line = Trim(line, " \t", " \t\r");
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, equals), " \t", " \t\r"));
    ApplyLine(key, Trim(line.substr(equals + 1), " \t", " \t\r"), data);
  }
  MediaPaths& media = data.media;
  // D: is either a folder or an image, and a saved folder wins, as it does when mounting.
  if (!media.mapped_folder_d.empty()) media.hdd_d.clear();
  // A read-only choice without its image belongs to no mount.
  media.floppy_a_read_only = media.floppy_a_read_only && !media.floppy_a.empty();
  media.hdd_c_read_only = media.hdd_c_read_only && !media.hdd_c.empty();
  media.hdd_d_read_only = media.hdd_d_read_only && !media.hdd_d.empty();
}

// The path is returned even when the folder could not be made.
std::wstring SettingsFilePath(const std::wstring& roamingFolder) {
  const std::filesystem::path folder = std::filesystem::path(roamingFolder) / L"QEL 486 Emulator";
  // The folder is made on first use; when that fails, opening the file
  // reports it.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return (folder / L"settings.cfg").wstring();
}

// On failure, data is left as it was. On success, the file's lines are laid over what data already
// holds, so defaults stay for keys the file lacks.
bool ReadSettingsFile(const std::wstring& path, SettingsFileData& data) {
  std::vector<uint8_t> bytes;
  std::wstring error;
  if (!platform::ReadWholeFile(path, bytes, error, kMaxSettingsFile)) return false;
  ParseSettingsFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), data);
  return true;
}

// The error text is dropped; the caller learns only whether the write succeeded.
bool WriteSettingsFile(const std::wstring& path, const SettingsFileData& data) {
  const std::string text = FormatSettingsFile(data);
  std::wstring error;
  return platform::WriteFileReplacing(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, error);
}

// Each flag compares only the fields in its group; for example, a different video adapter sets
// machine, and a different CRT mode sets only look.
SettingsChange ClassifySettingsChange(const EmulatorSettings& before, const EmulatorSettings& after) {
  SettingsChange change;
  change.machine = before.ram_mb != after.ram_mb || before.video_adapter != after.video_adapter;
  change.speed = before.cpu_mhz != after.cpu_mhz;
  change.floppyPolicy = before.floppy_read_only != after.floppy_read_only;
  change.joystick = before.joystick_enabled != after.joystick_enabled ||
                    before.joystick_device != after.joystick_device || before.joystick_axis != after.joystick_axis ||
                    before.joystick_deadzone != after.joystick_deadzone ||
                    before.joystick_button1 != after.joystick_button1 ||
                    before.joystick_button2 != after.joystick_button2 ||
                    before.joystick_invert_x != after.joystick_invert_x ||
                    before.joystick_invert_y != after.joystick_invert_y ||
                    before.joystick_manual_center != after.joystick_manual_center ||
                    before.joystick_center_x != after.joystick_center_x ||
                    before.joystick_center_y != after.joystick_center_y;
  change.scale = before.scale_mode != after.scale_mode;
  change.look = before.crt_mode != after.crt_mode;
  return change;
}

}  // namespace qel
