// The joystick mapping: from a WinMM reading to the game port's two axes and
// four buttons, with the device's capabilities loaded once per device.
#include "frontend/joystick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/text.h"

namespace qel {

namespace {

// The exact middle of 0..65535, so a value of 0 maps to -1 and 65535 to +1 in the dead-zone and
// hat arithmetic below.
constexpr double kAxisMiddle = 32767.5;

// Rounds, then clamps to the 16-bit axis. For example, -0.4 gives 0, and 65535.6 rounds to 65536
// and gives 65535.
uint16_t ClampToAxis(double value) {
  const double rounded = std::round(value);  // half away from zero
  if (rounded <= 0) return 0;
  if (rounded >= 65535) return 65535;
  return static_cast<uint16_t>(rounded);
}

// Both the 16-bit and the 32-bit all-ones value are taken as a hat at rest.
bool HatCentred(uint32_t pov) { return pov == 0xFFFF || pov == 0xFFFFFFFFu; }

// Few axes and many buttons: a gamepad whose direction pad reports as X and Y.
bool IsDigitalPad(uint32_t axes, uint32_t buttons) { return axes < 3 && buttons >= 4; }

bool HasBoth(uint32_t flags, uint32_t first, uint32_t second) { return (flags & first) != 0 && (flags & second) != 0; }

// snprintf cuts any text longer than 255 characters. The result is converted from UTF-8 to a wide
// string.
std::wstring Printf(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof(text), format, values...);
  return Utf8ToWide(text);
}

// The first of the probed devices whose position reads, or false.
bool FirstAnswering(JoystickHost& host, uint32_t limit, uint32_t& device, JoystickReading& reading) {
  // Devices are probed in number order up to the smaller of the host's count and limit. When
  // nothing answers, device is left unchanged and false is returned.
  const uint32_t count = std::min(host.DeviceCount(), limit);
  for (uint32_t d = 0; d < count; ++d) {
    if (host.ReadPosition(d, reading)) {
      device = d;
      return true;
    }
  }
  return false;
}

// Fills runtime's ranges, counts and centres for one device and marks it cached. MapHostJoystick
// calls it only when the device differs from the cached one, so the centre sampling below runs
// once per device change.
void LoadDevice(const EmulatorSettings& settings, JoystickRuntime& runtime, JoystickHost& host, uint32_t device,
                const JoystickReading& reading) {
  JoystickCaps caps;
  // Without caps every range is zero, so ScaleJoystickAxis gives 32768 on each analog axis. Unless
  // the centre is manual, it is taken from the reading in hand.
  if (!host.ReadCaps(device, caps)) {
    runtime.ranges.fill(AxisRange{});
    runtime.capabilityFlags = runtime.axes = runtime.buttons = 0;
    runtime.centreX = settings.joystick_manual_center ? settings.joystick_center_x : reading.xpos;
    runtime.centreY = settings.joystick_manual_center ? settings.joystick_center_y : reading.ypos;
  } else {
    const uint32_t bounds[6][2] = {{caps.xmin, caps.xmax}, {caps.ymin, caps.ymax}, {caps.zmin, caps.zmax},
                                   {caps.rmin, caps.rmax}, {caps.umin, caps.umax}, {caps.vmin, caps.vmax}};
    for (int axis = 0; axis < 6; ++axis) {
      AxisRange& range = runtime.ranges[axis];
      range.min = bounds[axis][0];
      range.max = bounds[axis][1];
      // A range the driver reports upside down or empty still scales.
      if (range.max <= range.min) range.max = range.min == 0xFFFFFFFFu ? range.min : range.min + 1;
    }
    runtime.capabilityFlags = caps.caps;
    runtime.axes = caps.numAxes;
    runtime.buttons = caps.numButtons;
    const AxisRange& x = runtime.ranges[kAxisX];
    const AxisRange& y = runtime.ranges[kAxisY];
    runtime.centreX = settings.joystick_manual_center ? settings.joystick_center_x
                                                      : static_cast<uint32_t>((uint64_t{x.min} + x.max) / 2);
    runtime.centreY = settings.joystick_manual_center ? settings.joystick_center_y
                                                      : static_cast<uint32_t>((uint64_t{y.min} + y.max) / 2);
  }
  // A pad without a hat may rest anywhere in its range; sample it for about
  // 8 ms and take the median as its centre.
  if (!settings.joystick_manual_center && IsDigitalPad(runtime.axes, runtime.buttons) &&
      (runtime.capabilityFlags & kJoystickHasPov) == 0) {
    // The first sample is the reading already taken, so only kCentreSamples - 1 further reads and
    // sleeps follow.
    std::array<uint32_t, kCentreSamples> xs{}, ys{};
    JoystickReading sample = reading;
    xs[0] = sample.xpos;
    ys[0] = sample.ypos;
    for (int i = 1; i < kCentreSamples; ++i) {
      host.SleepOneMillisecond();
      JoystickReading next;
      if (host.ReadPosition(device, next)) sample = next;  // a failed reading repeats the last sample
      xs[i] = sample.xpos;
      ys[i] = sample.ypos;
    }
    runtime.centreX = DetectAxisCentre(xs, runtime.ranges[kAxisX]);
    runtime.centreY = DetectAxisCentre(ys, runtime.ranges[kAxisY]);
  }
  runtime.cachedDevice = device;
}

}  // namespace

// In mode 0, the hat wins only while it is flagged and currently shows a direction. A digital pad
// then gets a dead zone only if the device has a POV. Modes 2 and 3 fall back to X/Y when either
// of their axes is missing. Modes 4 and 5 never use a dead zone. Any other mode reads X/Y with a
// dead zone.
AxisChoice ChooseJoystickAxes(uint32_t mode, uint32_t flags, uint32_t axes, uint32_t buttons, bool hatShowsDirection) {
  const bool hat = (flags & kJoystickHasPov) != 0 && hatShowsDirection;
  const bool pad = IsDigitalPad(axes, buttons);
  switch (mode) {
    case 0:
      if (hat) return {AxisSource::kHat, false};
      if (pad) return {AxisSource::kDigitalPad, (flags & kJoystickHasPov) != 0};
      return {AxisSource::kAnalogXY, true};
    case 2:
      return {HasBoth(flags, kJoystickHasZ, kJoystickHasR) ? AxisSource::kAnalogZR : AxisSource::kAnalogXY, true};
    case 3:
      return {HasBoth(flags, kJoystickHasU, kJoystickHasV) ? AxisSource::kAnalogUV : AxisSource::kAnalogXY, true};
    case 4:
      return {hat ? AxisSource::kHat : AxisSource::kDigitalPad, false};
    case 5:
      return {AxisSource::kDigitalPad, false};
    default:
      return {AxisSource::kAnalogXY, true};
  }
}

// Clamping keeps the offset within the span, and 64-bit arithmetic keeps offset * 65535 from
// overflowing. The result rounds to nearest. For example, 500 in 0..1000 gives (32767500 + 500) /
// 1000 = 32768.
uint16_t ScaleJoystickAxis(uint32_t position, AxisRange range) {
  if (range.max <= range.min) return 32768;
  const uint64_t span = uint64_t{range.max} - range.min;
  const uint64_t offset = uint64_t{std::clamp(position, range.min, range.max)} - range.min;
  return static_cast<uint16_t>((offset * 65535 + span / 2) / span);
}

// u runs from -1 to 1. Within d of the middle the result is centred. Outside it, the rest of the
// travel is stretched to the full range. For example, with d = 0.1, a value of 49151 (u ≈ 0.5)
// gives s ≈ 0.444, which yields about 47330.
uint16_t ScaleAxisWithDeadZone(uint32_t deadZonePercent, uint16_t value) {
  const double d = std::clamp(static_cast<double>(ClampJoystickDeadZone(deadZonePercent)) / 100.0, 0.0, 0.4);
  const double u = (static_cast<double>(value) - kAxisMiddle) / kAxisMiddle;
  if (std::fabs(u) <= d) return 32768;
  double s = (std::fabs(u) - d) / std::max(1.0 - d, 0.001);
  if (u < 0) s = -s;
  s = std::clamp(s, -1.0, 1.0);
  return ClampToAxis(s * kAxisMiddle + kAxisMiddle);
}

// The threshold is a third of the shorter side of the centre, and at least 2. Adding it to
// position rather than subtracting it from centre avoids unsigned underflow. For example, with
// centre 32767 in 0..65535 the threshold is 10922: below 21845 gives 0, and above 43689 gives
// 65535.
uint16_t DigitalAxisState(uint32_t position, uint32_t centre, uint32_t min, uint32_t max) {
  const uint64_t above = max > centre ? uint64_t{max} - centre : 1;
  const uint64_t below = centre > min ? uint64_t{centre} - min : 1;
  const uint64_t threshold = std::max<uint64_t>(std::min(above, below) / 3, 2);
  if (uint64_t{position} + threshold < centre) return 0;
  if (uint64_t{position} > uint64_t{centre} + threshold) return 65535;
  return 32768;
}

// pov is in hundredths of a degree. 0 gives X 32768 and Y 0, and 9000 gives X 65535 and Y 32768.
// The general case uses pov unreduced, which is harmless since sine and cosine repeat every 360
// degrees.
bool PovToAxes(bool hasPov, uint32_t pov, uint16_t& x, uint16_t& y) {
  if (!hasPov || HatCentred(pov)) return false;
  double sine, cosine;
  // The four main directions are exact, so right reads as Y 32768 and not
  // one below from the cosine's rounding error.
  switch (pov % 36000) {
    case 0:
      sine = 0, cosine = 1;
      break;
    case 9000:
      sine = 1, cosine = 0;
      break;
    case 18000:
      sine = 0, cosine = -1;
      break;
    case 27000:
      sine = -1, cosine = 0;
      break;
    default: {
      const double radians = (static_cast<double>(pov) / 100.0) * (3.14159265358979323846 / 180.0);
      sine = std::sin(radians);
      cosine = std::cos(radians);
    }
  }
  x = ClampToAxis(sine * kAxisMiddle + kAxisMiddle);
  y = ClampToAxis(kAxisMiddle - cosine * kAxisMiddle);
  return true;
}

// Button numbers are 1-based, and numbers outside 1..32 never count as pressed. Guest buttons 3
// and 4 always follow host buttons 3 and 4. For example, hostButtons 0b0101 with button1 = 2 gives
// 4.
uint8_t MapJoystickButtons(uint32_t hostButtons, uint32_t button1, uint32_t button2) {
  auto pressed = [hostButtons](uint32_t number) {
    return number >= 1 && number <= 32 && (hostButtons >> (number - 1)) & 1u;
  };
  return static_cast<uint8_t>((pressed(button1) ? 1 : 0) | (pressed(button2) ? 2 : 0) | (pressed(3) ? 4 : 0) |
                              (pressed(4) ? 8 : 0));
}

// samples is a copy, so sorting it leaves the caller's array alone. The median is kept only when
// it lies more than a third of the span from the midpoint. For example, with 0..65535, a median of
// 60000 is 27233 away (more than 21845) and is kept.
uint32_t DetectAxisCentre(std::array<uint32_t, kCentreSamples> samples, AxisRange range) {
  std::sort(samples.begin(), samples.end());
  const uint32_t median = samples[kCentreSamples / 2];
  const uint32_t midpoint = static_cast<uint32_t>((uint64_t{range.min} + range.max) / 2);
  const uint64_t span = range.max > range.min ? uint64_t{range.max} - range.min : 1;
  const uint64_t distance = median > midpoint ? uint64_t{median} - midpoint : uint64_t{midpoint} - median;
  return distance > span / 3 ? median : midpoint;
}

// The axis choice is made again on every reading. So in automatic mode, a hat that returns to rest
// hands the axes back to the pad or stick.
GamePortState MapHostJoystick(const EmulatorSettings& settings, JoystickRuntime& runtime, JoystickHost& host,
                              uint32_t device, const JoystickReading& reading) {
  if (device != runtime.cachedDevice) LoadDevice(settings, runtime, host, device, reading);

  const bool hasPov = (runtime.capabilityFlags & kJoystickHasPov) != 0;
  const AxisChoice choice = ChooseJoystickAxes(settings.joystick_axis, runtime.capabilityFlags, runtime.axes,
                                               runtime.buttons, hasPov && !HatCentred(reading.pov));
  const auto& ranges = runtime.ranges;
  uint16_t x = 32768, y = 32768;
  switch (choice.source) {
    case AxisSource::kAnalogXY:
      x = ScaleJoystickAxis(reading.xpos, ranges[kAxisX]);
      y = ScaleJoystickAxis(reading.ypos, ranges[kAxisY]);
      break;
    case AxisSource::kAnalogZR:
      x = ScaleJoystickAxis(reading.zpos, ranges[kAxisZ]);
      y = ScaleJoystickAxis(reading.rpos, ranges[kAxisR]);
      break;
    case AxisSource::kAnalogUV:
      x = ScaleJoystickAxis(reading.upos, ranges[kAxisU]);
      y = ScaleJoystickAxis(reading.vpos, ranges[kAxisV]);
      break;
    case AxisSource::kHat:
      PovToAxes(hasPov, reading.pov, x, y);
      break;
    case AxisSource::kDigitalPad:
      x = DigitalAxisState(reading.xpos, runtime.centreX, ranges[kAxisX].min, ranges[kAxisX].max);
      y = DigitalAxisState(reading.ypos, runtime.centreY, ranges[kAxisY].min, ranges[kAxisY].max);
      break;
  }
  if (choice.deadZone) {
    x = ScaleAxisWithDeadZone(settings.joystick_deadzone, x);
    y = ScaleAxisWithDeadZone(settings.joystick_deadzone, y);
  }
  // Inversion mirrors the value, so 0 becomes 65535 and 32768 becomes 32767.
  if (settings.joystick_invert_x) x = static_cast<uint16_t>(65535 - x);
  if (settings.joystick_invert_y) y = static_cast<uint16_t>(65535 - y);
  return {true, x, y, MapJoystickButtons(reading.buttons, settings.joystick_button1, settings.joystick_button2)};
}

// Disabling the joystick drops the cached device, so the next enable reloads its caps.
GamePortState PollHostJoystick(const EmulatorSettings& settings, JoystickRuntime& runtime, JoystickHost& host) {
  if (!settings.joystick_enabled) {
    runtime.cachedDevice = kNoJoystickDevice;
    return kNoJoystick;
  }
  JoystickReading reading;
  // A fixed device is never replaced by a scan. If its read fails, the result is no joystick until
  // it answers again.
  if (settings.joystick_device >= 0) {
    const uint32_t device = static_cast<uint32_t>(settings.joystick_device);
    if (host.ReadPosition(device, reading)) return MapHostJoystick(settings, runtime, host, device, reading);
    runtime.cachedDevice = kNoJoystickDevice;
    return kNoJoystick;
  }
  if (runtime.cachedDevice != kNoJoystickDevice && host.ReadPosition(runtime.cachedDevice, reading)) {
    return MapHostJoystick(settings, runtime, host, runtime.cachedDevice, reading);
  }
  runtime.cachedDevice = kNoJoystickDevice;
  const uint64_t now = host.TickMilliseconds();
  // A lastRescan of 0 means no scan has happened yet, so the first poll scans at once. The
  // unsigned difference is then compared against kJoystickRescanMs.
  if (now - runtime.lastRescan < kJoystickRescanMs && runtime.lastRescan != 0) return kNoJoystick;
  runtime.lastRescan = now;
  uint32_t device = 0;
  if (FirstAnswering(host, kMaxJoystickDevices, device, reading)) {
    return MapHostJoystick(settings, runtime, host, device, reading);
  }
  return kNoJoystick;
}

// Devices whose caps fail are skipped, so list positions do not match device numbers. Each entry
// carries its own device number.
std::vector<JoystickListEntry> JoystickDeviceList(JoystickHost& host) {
  std::vector<JoystickListEntry> list{{L"Auto-detect first available", kAutomaticJoystickEntry}};
  const uint32_t count = std::min(host.DeviceCount(), kMaxJoystickDevices);
  for (uint32_t d = 0; d < count; ++d) {
    JoystickCaps caps;
    if (!host.ReadCaps(d, caps)) continue;
    list.push_back({L"Joystick " + std::to_wstring(d) + L": " + caps.productName + L" [" +
                        std::to_wstring(caps.numAxes) + L" axes, " + std::to_wstring(caps.numButtons) + L" buttons, " +
                        ((caps.caps & kJoystickHasPov) ? L"POV" : L"no POV") + L"]",
                    static_cast<int32_t>(d)});
  }
  return list;
}

std::wstring JoystickLiveTestText(JoystickHost& host, int32_t selectedDevice) {
  JoystickReading reading;
  uint32_t device = 0;
  bool answered = false;
  if (selectedDevice < 0) {
    // Automatic selection probes up to kMaxProbedJoystickDevices here, not the kMaxJoystickDevices
    // limit used in polling.
    answered = FirstAnswering(host, kMaxProbedJoystickDevices, device, reading);
  } else {
    device = static_cast<uint32_t>(selectedDevice);
    answered = host.ReadPosition(device, reading);
  }
  if (!answered) return L"Live test: no responding WinMM joystick. Check Windows joy.cpl.";
  const unsigned long x = reading.xpos, y = reading.ypos, buttons = reading.buttons;
  JoystickCaps caps;
  if (!host.ReadCaps(device, caps)) return Printf("Live: X=%lu  Y=%lu  buttons=%08lX", x, y, buttons);
  const unsigned xmin = caps.xmin, xmax = caps.xmax, ymin = caps.ymin, ymax = caps.ymax;
  if ((caps.caps & kJoystickHasPov) == 0) {
    return Printf("Live: X=%lu [%u..%u]  Y=%lu [%u..%u]  no POV  buttons=%08lX", x, xmin, xmax, y, ymin, ymax, buttons);
  }
  if (HatCentred(reading.pov)) {
    return Printf("Live: X=%lu [%u..%u]  Y=%lu [%u..%u]  POV=center  buttons=%08lX", x, xmin, xmax, y, ymin, ymax,
                  buttons);
  }
  // For example, a pov of 4550 prints as 45.50 deg.
  const unsigned long degrees = reading.pov / 100, hundredths = reading.pov % 100;
  return Printf("Live: X=%lu [%u..%u]  Y=%lu [%u..%u]  POV=%lu.%02lu deg  buttons=%08lX", x, xmin, xmax, y, ymin, ymax,
                degrees, hundredths, buttons);
}

// Stores the raw, unscaled X and Y of the answering device. On failure x and y are left as they
// were.
bool CaptureJoystickNeutral(JoystickHost& host, int32_t selectedDevice, uint32_t& x, uint32_t& y) {
  JoystickReading reading;
  uint32_t device = 0;
  const bool answered = selectedDevice < 0 ? FirstAnswering(host, kMaxProbedJoystickDevices, device, reading)
                                           : host.ReadPosition(static_cast<uint32_t>(selectedDevice), reading);
  if (!answered) return false;
  x = reading.xpos;
  y = reading.ypos;
  return true;
}

}  // namespace qel
