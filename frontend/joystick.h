// The host joystick on the guest's game port. The window thread reads the
// host device through WinMM on every timer tick; everything between that
// reading and the two axes and four buttons the game port reports lives
// here, over plain records that carry what the WinMM structures carry: the
// scaling of an axis to 0..65535, the dead zone, the point-of-view hat, the
// three-state digital pad, the choice of axes per direction mode and the
// resting-position detection for pads that do not rest in the middle of
// their range. The WinMM calls themselves sit behind JoystickHost.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/settings.h"

namespace qel {

// One reading, as JOYINFOEX reports it.
struct JoystickReading {
  uint32_t xpos = 32768, ypos = 32768, zpos = 32768, rpos = 32768, upos = 32768, vpos = 32768;
  uint32_t buttons = 0;   // bit n: host button n + 1
  uint32_t pov = 0xFFFF;  // hundredths of a degree clockwise from up; FFFFh or FFFFFFFFh centred
};

// What a device tells of itself, as JOYCAPSW reports it.
struct JoystickCaps {
  std::wstring productName;
  uint32_t xmin = 0, xmax = 65535, ymin = 0, ymax = 65535, zmin = 0, zmax = 65535;
  uint32_t rmin = 0, rmax = 65535, umin = 0, umax = 65535, vmin = 0, vmax = 65535;
  uint32_t caps = 0;  // the kJoystickHas* bits
  uint32_t numAxes = 0;
  uint32_t numButtons = 0;
};

inline constexpr uint32_t kJoystickHasZ = 0x01;
inline constexpr uint32_t kJoystickHasR = 0x02;
inline constexpr uint32_t kJoystickHasU = 0x04;
inline constexpr uint32_t kJoystickHasV = 0x08;
inline constexpr uint32_t kJoystickHasPov = 0x10;

inline constexpr uint32_t kNoJoystickDevice = 0xFFFFFFFFu;
// Devices the poll and the device list look at; the live test and the
// neutral capture look at fewer.
inline constexpr uint32_t kMaxJoystickDevices = 32;
inline constexpr uint32_t kMaxProbedJoystickDevices = 16;
inline constexpr uint64_t kJoystickRescanMs = 1000;
inline constexpr int kCentreSamples = 9;

// The WinMM joystick functions, so tests can stand in for a device.
class JoystickHost {
 public:
  virtual ~JoystickHost() = default;
  virtual uint32_t DeviceCount() = 0;                                        // joyGetNumDevs
  virtual bool ReadPosition(uint32_t device, JoystickReading& reading) = 0;  // joyGetPosEx answered
  virtual bool ReadCaps(uint32_t device, JoystickCaps& caps) = 0;            // joyGetDevCapsW answered
  virtual void SleepOneMillisecond() = 0;
  virtual uint64_t TickMilliseconds() = 0;
};

enum AxisIndex { kAxisX, kAxisY, kAxisZ, kAxisR, kAxisU, kAxisV };

struct AxisRange {
  uint32_t min = 0, max = 65535;
};

// What the mapping keeps of the device it last mapped.
struct JoystickRuntime {
  uint32_t cachedDevice = kNoJoystickDevice;
  uint64_t lastRescan = 0;  // milliseconds
  std::array<AxisRange, 6> ranges{};
  uint32_t capabilityFlags = 0, axes = 0, buttons = 0;
  uint32_t centreX = 32768, centreY = 32768;
  // After a settings change: the next poll loads the device anew and may
  // search for one at once.
  void Forget() {
    cachedDevice = kNoJoystickDevice;
    lastRescan = 0;
  }
};

// What the game port at 201h is told.
struct GamePortState {
  bool present = false;
  uint16_t x = 32768, y = 32768;
  uint8_t buttons = 0;  // bits 0-3: buttons 1-4
  bool operator==(const GamePortState&) const = default;
};
inline constexpr GamePortState kNoJoystick{};

// Where the two game-port axes come from.
enum class AxisSource { kAnalogXY, kAnalogZR, kAnalogUV, kHat, kDigitalPad };
struct AxisChoice {
  AxisSource source = AxisSource::kAnalogXY;
  bool deadZone = true;  // whether the dead zone applies to the values
};

// Direction mode (joystick_axis), the device's capabilities and whether the
// hat shows a direction now.
AxisChoice ChooseJoystickAxes(uint32_t mode, uint32_t capabilityFlags, uint32_t axes, uint32_t buttons,
                              bool hatShowsDirection);

// An axis position within its range scaled to 0..65535; 32768 for an empty range.
uint16_t ScaleJoystickAxis(uint32_t position, AxisRange range);
// The dead zone (percent of the travel from the centre, at most 40) and
// the travel outside it stretched to the full range.
uint16_t ScaleAxisWithDeadZone(uint32_t deadZonePercent, uint16_t value);
// A pad axis read as three states: 0, 32768 or 65535.
uint16_t DigitalAxisState(uint32_t position, uint32_t centre, uint32_t min, uint32_t max);
// The hat as two axes; false when the device has no hat or it is centred.
bool PovToAxes(bool hasPov, uint32_t pov, uint16_t& x, uint16_t& y);
// Game-port buttons 1-4 from the host buttons.
uint8_t MapJoystickButtons(uint32_t hostButtons, uint32_t button1, uint32_t button2);
// The resting position of a pad axis from samples: the median when it lies
// further than a third of the range from the midpoint, else the midpoint.
uint32_t DetectAxisCentre(std::array<uint32_t, kCentreSamples> samples, AxisRange range);

// Loads the device's capabilities and resting position when it is not the
// cached device, then maps the reading.
GamePortState MapHostJoystick(const EmulatorSettings& settings, JoystickRuntime& runtime, JoystickHost& host,
                              uint32_t device, const JoystickReading& reading);
// One timer tick: the chosen device, or in automatic mode the cached one or
// (at most once a second) the first that answers.
GamePortState PollHostJoystick(const EmulatorSettings& settings, JoystickRuntime& runtime, JoystickHost& host);

// The settings window's device list: the automatic entry (item data -2)
// and one entry per device that tells its capabilities.
struct JoystickListEntry {
  std::wstring text;
  int32_t itemData;
};
inline constexpr int32_t kAutomaticJoystickEntry = -2;
std::vector<JoystickListEntry> JoystickDeviceList(JoystickHost& host);
// The live test line for the selected device (negative: automatic).
std::wstring JoystickLiveTestText(JoystickHost& host, int32_t selectedDevice);
// "Set neutral now": the X and Y of the selected device, or in automatic
// mode of the first that answers; false when none answers.
bool CaptureJoystickNeutral(JoystickHost& host, int32_t selectedDevice, uint32_t& x, uint32_t& y);

}  // namespace qel
