// The joystick mapping: tables for each piece of arithmetic, then whole polls
// against a fake WinMM with sticks, pads and hats.
#include "frontend/joystick.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "common/text.h"

namespace qel {
namespace {

// Each row gives a dead-zone percentage, a raw axis value and the result the table expects. The
// table shows several rules: a stick at rest reads 32768 whenever a dead zone is set. Both ends
// stay where they are. A value inside the zone snaps to the middle, and one outside is stretched
// away from it. Percentages of 50 and 1000 give the same 38228 as 40, so anything above 40 acts as
// 40.
TEST(JoystickMath, DeadZoneScaling) {
  struct Case {
    uint32_t percent;
    uint16_t value, expected;
  };
  const Case cases[] = {
      {12, 32767, 32768},                                                                // at rest: the middle
      {12, 0, 0},           {12, 65535, 65535},                                          // the ends stay the ends
      {12, 36700, 32768},                                                                // inside the dead zone
      {12, 49151, 46917},   {12, 16384, 18618},                                          // outside it, stretched
      {0, 32767, 32767},    {0, 40000, 40000},                                           // no dead zone: unchanged
      {30, 49151, 42129},   {40, 45874, 32768}, {40, 49151, 38228}, {50, 49151, 38228},  // 50 % acts as 40 %
      {1000, 49151, 38228},
  };
  for (const Case& c : cases) {
    // The streamed percentage and value name the failing row, because the loop alone does not say
    // which case broke.
    EXPECT_EQ(ScaleAxisWithDeadZone(c.percent, c.value), c.expected) << c.percent << "% of " << c.value;
  }
}

// ScaleJoystickAxis maps a raw reading inside a {min, max} range onto 0..65535. A reading below
// the range gives 0 and one above it gives 65535.
TEST(JoystickMath, AnalogAxisScaling) {
  EXPECT_EQ(ScaleJoystickAxis(0, {0, 65535}), 0);
  EXPECT_EQ(ScaleJoystickAxis(65535, {0, 65535}), 65535);
  EXPECT_EQ(ScaleJoystickAxis(500, {0, 1000}), 32768);  // (500 x 65535 + 500) / 1000, rounded half up
  EXPECT_EQ(ScaleJoystickAxis(2000, {0, 1000}), 65535) << "clamped to the range";
  EXPECT_EQ(ScaleJoystickAxis(5, {10, 20}), 0);
  EXPECT_EQ(ScaleJoystickAxis(7, {7, 7}), 32768) << "an empty range reads as the middle";
  // The product 0xFFFFFFFF x 65535 needs more than 32 bits, so this case checks that the top of a
  // full u32 range still lands on 65535.
  EXPECT_EQ(ScaleJoystickAxis(0xFFFFFFFFu, {0, 0xFFFFFFFFu}), 65535) << "no overflow at the top of a u32 range";
}

// A pad axis has only three states: 0, 32768 and 65535. With the centre at 32767 in 0..65535, the
// shorter side is 32767 and the threshold is 32767 / 3 = 10922. So 21845 (32767 - 10922) still
// reads as the middle, while 21844 reads 0. On the other side, 43689 reads as the middle and 43690
// reads 65535. A position moves the axis only when it lies strictly beyond the threshold.
TEST(JoystickMath, DigitalPadStates) {
  struct Case {
    uint32_t position, centre, min, max;
    uint16_t expected;
  };
  const Case cases[] = {
      // Centred pad: the threshold is a third of the shorter side, 10922.
      {32767, 32767, 0, 65535, 32768},
      {0, 32767, 0, 65535, 0},
      {65535, 32767, 0, 65535, 65535},
      {21845, 32767, 0, 65535, 32768},
      {21844, 32767, 0, 65535, 0},
      {43689, 32767, 0, 65535, 32768},
      {43690, 32767, 0, 65535, 65535},
      // A pad resting at its minimum: the shorter side counts as 1, the
      // threshold is at least 2.
      {0, 0, 0, 65535, 32768},
      {2, 0, 0, 65535, 32768},
      {3, 0, 0, 65535, 65535},
      // A pad resting at its maximum.
      {65535, 65535, 0, 65535, 32768},
      {65532, 65535, 0, 65535, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigitalAxisState(c.position, c.centre, c.min, c.max), c.expected)
        << c.position << " about " << c.centre << " in " << c.min << ".." << c.max;
  }
}

// The POV angle runs clockwise from up in hundredths of a degree: 0 is up, 9000 right, 18000 down
// and 27000 left. The diagonals 4500 and 31500 put each axis about 23170 from the middle, not at a
// corner. The values 0xFFFF and 0xFFFFFFFF count as a centred hat and give nothing. A device
// without a hat gives nothing even for a valid angle.
TEST(JoystickMath, HatPositions) {
  struct Case {
    bool hasPov;
    uint32_t pov;
    bool gives;
    uint16_t x, y;
  };
  const Case cases[] = {
      {true, 0, true, 32768, 0},     {true, 9000, true, 65535, 32768}, {true, 18000, true, 32768, 65535},
      {true, 27000, true, 0, 32768}, {true, 4500, true, 55938, 9597},  {true, 31500, true, 9597, 9597},
      {true, 0xFFFF, false, 0, 0},   {true, 0xFFFFFFFFu, false, 0, 0}, {false, 9000, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint16_t x = 0, y = 0;
    EXPECT_EQ(PovToAxes(c.hasPov, c.pov, x, y), c.gives) << c.pov;
    // When no position is given, x and y are left unchecked, so the expected 0s in those rows are
    // not asserted.
    if (!c.gives) continue;
    EXPECT_EQ(x, c.x) << c.pov;
    EXPECT_EQ(y, c.y) << c.pov;
  }
}

// The mode numbers run 0 automatic, 1 X/Y, 2 Z/R, 3 U/V, 4 POV and 5 digital; any other mode acts
// as X/Y with a dead zone. In automatic mode, a hat that points wins. Two axes with more than two
// buttons make a digital pad, and the pad gets a dead zone only when a centred hat is present. Z/R
// and U/V need both of their flags, or they fall back to X/Y. The hat source never uses a dead
// zone.
TEST(JoystickMath, AxisChoicePerMode) {
  constexpr uint32_t kPov = kJoystickHasPov, kZR = kJoystickHasZ | kJoystickHasR, kUV = kJoystickHasU | kJoystickHasV;
  struct Case {
    const char* name;
    uint32_t mode, flags, axes, buttons;
    bool hatPoints;
    AxisSource source;
    bool deadZone;
  };
  const Case cases[] = {
      {"auto, hat pointing", 0, kPov, 4, 4, true, AxisSource::kHat, false},
      {"auto, pad without hat", 0, 0, 2, 10, false, AxisSource::kDigitalPad, false},
      {"auto, pad with a centred hat", 0, kPov, 2, 10, false, AxisSource::kDigitalPad, true},
      {"auto, stick", 0, 0, 4, 2, false, AxisSource::kAnalogXY, true},
      {"auto, two buttons are no pad", 0, 0, 2, 2, false, AxisSource::kAnalogXY, true},
      {"X/Y", 1, kPov | kZR, 6, 10, true, AxisSource::kAnalogXY, true},
      {"Z/R", 2, kZR, 4, 4, false, AxisSource::kAnalogZR, true},
      {"Z/R without R", 2, kJoystickHasZ, 3, 4, false, AxisSource::kAnalogXY, true},
      {"U/V", 3, kUV, 6, 4, false, AxisSource::kAnalogUV, true},
      {"U/V without V", 3, kJoystickHasU, 5, 4, false, AxisSource::kAnalogXY, true},
      {"POV pointing", 4, kPov, 2, 4, true, AxisSource::kHat, false},
      {"POV centred", 4, kPov, 2, 4, false, AxisSource::kDigitalPad, false},
      {"POV without hat", 4, 0, 2, 4, true, AxisSource::kDigitalPad, false},
      {"digital", 5, kPov, 6, 12, true, AxisSource::kDigitalPad, false},
      {"unknown mode", 9, kPov, 6, 12, true, AxisSource::kAnalogXY, true},
  };
  for (const Case& c : cases) {
    const AxisChoice choice = ChooseJoystickAxes(c.mode, c.flags, c.axes, c.buttons, c.hatPoints);
    EXPECT_EQ(choice.source, c.source) << c.name;
    EXPECT_EQ(choice.deadZone, c.deadZone) << c.name;
  }
}

// The second and third arguments pick the host buttons for game-port buttons 1 and 2. Bit 4 (0x10)
// is host button 5, and it lands on bit 0. Host buttons 3 and 4 pass straight through to bits 2
// and 3 whatever is chosen.
TEST(JoystickMath, ButtonsAndCentreDetection) {
  EXPECT_EQ(MapJoystickButtons(0x10, 5, 2), 0x01) << "host button 5 as game-port button 1";
  EXPECT_EQ(MapJoystickButtons(0x0C, 1, 2), 0x0C) << "host buttons 3 and 4 always drive 3 and 4";
  EXPECT_EQ(MapJoystickButtons(0x03, 2, 1), 0x03);
  EXPECT_EQ(MapJoystickButtons(0xFFFFFFFFu, 33, 0), 0x0C) << "button numbers outside 1..32 read released";
  // Bit 31 is host button 32, the highest number that can be chosen.
  EXPECT_EQ(MapJoystickButtons(0x80000000u, 32, 1), 0x01);

  // DetectAxisCentre takes nine samples. Samples that sit mostly at one end give that end as the
  // centre. Steady readings within a third of the range of the midpoint give the midpoint 32767. A
  // one-value range gives its only value.
  const AxisRange full{0, 65535};
  EXPECT_EQ(DetectAxisCentre({0, 0, 0, 0, 0, 65535, 65535, 0, 0}, full), 0u) << "a pad resting at its minimum";
  EXPECT_EQ(DetectAxisCentre({65535, 65535, 65535, 65535, 65535, 0, 0, 0, 0}, full), 65535u);
  EXPECT_EQ(DetectAxisCentre({40000, 40000, 40000, 40000, 40000, 40000, 40000, 40000, 40000}, full), 32767u)
      << "within a third of the range the midpoint stays";
  EXPECT_EQ(DetectAxisCentre({10, 10, 10, 10, 10, 10, 10, 10, 10}, {10, 10}), 10u);
}

// WinMM as the mapping sees it: devices that answer or not, each with
// capabilities or none, and a queue of readings (the last one repeats).
class FakeWinmm final : public JoystickHost {
 public:
  // When answers is false, ReadPosition fails; when hasCaps is false, ReadCaps fails. Indexing the
  // map with a new key creates a device with both set to true.
  struct Device {
    bool answers = true;
    bool hasCaps = true;
    JoystickCaps caps;
    // The queue starts with one default reading, so a device that is never given readings still
    // answers.
    std::deque<JoystickReading> readings{JoystickReading{}};
  };

  uint32_t DeviceCount() override { return count; }
  // The call is counted even when it fails, so the reads counter measures how many devices a
  // search touched. The front reading is popped only while more than one remains, so the last
  // reading repeats for every later call.
  bool ReadPosition(uint32_t device, JoystickReading& reading) override {
    ++reads;
    auto found = devices.find(device);
    // A device number missing from the map fails in the same way as a device that does not answer.
    if (found == devices.end() || !found->second.answers) return false;
    auto& queue = found->second.readings;
    reading = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return true;
  }
  // The capsReads counter lets tests check that capabilities are cached and not read on every
  // poll.
  bool ReadCaps(uint32_t device, JoystickCaps& caps) override {
    ++capsReads;
    auto found = devices.find(device);
    if (found == devices.end() || !found->second.hasCaps) return false;
    caps = found->second.caps;
    return true;
  }
  // Moving the fake clock forward lets code that waits between samples see time pass without any
  // real delay. The sleeps counter shows how many waits happened.
  void SleepOneMillisecond() override {
    ++sleeps;
    now += 1;
  }
  uint64_t TickMilliseconds() override { return now; }

  // The whole queue is replaced by a single reading, so it repeats until the next Hold. The
  // default pov of 0xFFFF reads as a centred hat.
  void Hold(uint32_t device, uint32_t x, uint32_t y, uint32_t buttons = 0, uint32_t pov = 0xFFFF) {
    JoystickReading r;
    r.xpos = x;
    r.ypos = y;
    r.buttons = buttons;
    r.pov = pov;
    devices[device].readings = {r};
  }

  uint32_t count = 16;
  std::map<uint32_t, Device> devices;
  uint64_t now = 50000;
  int reads = 0, capsReads = 0, sleeps = 0;
};

// A stick with four axes, four buttons, Z and R and no hat. In automatic mode it gets analogue X/Y
// with a dead zone.
JoystickCaps Stick() {
  JoystickCaps caps;
  caps.productName = L"Flight stick";
  caps.numAxes = 4;
  caps.numButtons = 4;
  caps.caps = kJoystickHasZ | kJoystickHasR;
  return caps;
}

// A pad with two axes, ten buttons and no capability flags. In automatic mode it is a digital pad.
JoystickCaps Pad() {
  JoystickCaps caps;
  caps.productName = L"Precision pad";
  caps.numAxes = 2;
  caps.numButtons = 10;
  return caps;
}

// Each test gets a fresh fake, settings and runtime. The runtime keeps the cached device, its
// capabilities and its centre from one poll to the next.
struct JoystickPoll : ::testing::Test {
  FakeWinmm winmm;
  EmulatorSettings settings;
  JoystickRuntime runtime;
  GamePortState Poll() { return PollHostJoystick(settings, runtime, winmm); }
};

TEST_F(JoystickPoll, StickAtRestAndAtItsEnds) {
  winmm.devices[0].caps = Stick();
  winmm.Hold(0, 32767, 32767);
  EXPECT_EQ(Poll(), (GamePortState{true, 32768, 32768, 0}));
  winmm.Hold(0, 0, 65535, 0x1);
  EXPECT_EQ(Poll(), (GamePortState{true, 0, 65535, 1}));
  // Two polls read the capabilities once, because the runtime keeps them for the cached device.
  EXPECT_EQ(winmm.capsReads, 1) << "the capabilities load once per device";
  EXPECT_EQ(winmm.sleeps, 0) << "a stick is not sampled for its centre";
}

TEST_F(JoystickPoll, PadRestingAtItsMinimumIsCentredByDetection) {
  winmm.devices[0].caps = Pad();
  winmm.Hold(0, 0, 32767);
  EXPECT_EQ(Poll(), (GamePortState{true, 32768, 32768, 0})) << "at rest";
  // After detection, an X reading of 0 is the pad's centre and reads 32768. A Y reading of 0 is
  // 32767 below its centre of 32767, so it reads as up.
  EXPECT_EQ(winmm.sleeps, 8) << "nine samples, 1 ms apart";
  EXPECT_EQ(runtime.centreX, 0u);
  EXPECT_EQ(runtime.centreY, 32767u);
  winmm.Hold(0, 65535, 32767);
  EXPECT_EQ(Poll().x, 65535) << "pressing right";
  winmm.Hold(0, 0, 0);
  const GamePortState released = Poll();
  EXPECT_EQ(released.x, 32768) << "releasing";
  EXPECT_EQ(released.y, 0) << "up";
}

TEST_F(JoystickPoll, CentreSamplesRepeatTheLastOnAFailedRead) {
  winmm.devices[0].caps = Pad();
  winmm.devices[0].answers = false;  // every sample after the first fails
  JoystickReading first;
  first.xpos = 65535;
  // The reading is passed to MapHostJoystick directly. Because every later sample fails and
  // repeats this first one, X equals its own centre and maps to the middle.
  EXPECT_EQ(MapHostJoystick(settings, runtime, winmm, 0, first).x, 32768);
  EXPECT_EQ(winmm.sleeps, 8);
  EXPECT_EQ(runtime.centreX, 65535u) << "nine samples of the first reading";
  EXPECT_EQ(runtime.centreY, 32767u);
}

TEST_F(JoystickPoll, ManualCentreAndCapabilitiesThatFail) {
  settings.joystick_manual_center = true;
  settings.joystick_center_x = 1000;
  settings.joystick_center_y = 2000;
  winmm.devices[0].caps = Pad();
  winmm.Hold(0, 0, 0);
  Poll();
  EXPECT_EQ(runtime.centreX, 1000u);
  EXPECT_EQ(runtime.centreY, 2000u);
  EXPECT_EQ(winmm.sleeps, 0) << "no detection with a manual centre";

  settings.joystick_manual_center = false;
  // Forget clears the cached state, so the next poll reads the capabilities and the centre again.
  runtime.Forget();
  // When the capabilities cannot be read, the poll falls back to full ranges on every axis, V
  // included, and takes the current reading as the centre.
  winmm.devices[0].hasCaps = false;
  winmm.Hold(0, 123, 456);
  EXPECT_EQ(Poll(), (GamePortState{true, 140, 518, 0})) << "full ranges, analogue axes, dead zone";
  EXPECT_EQ(runtime.centreX, 123u) << "the reading is the centre";
  EXPECT_EQ(runtime.centreY, 456u);
  EXPECT_EQ(runtime.ranges[kAxisV].max, 65535u);
}

TEST_F(JoystickPoll, HatModesAndInversion) {
  JoystickCaps hat = Stick();
  hat.caps |= kJoystickHasPov;
  winmm.devices[0].caps = hat;
  winmm.Hold(0, 32767, 32767, 0, 9000);
  EXPECT_EQ(Poll(), (GamePortState{true, 65535, 32768, 0})) << "right";
  winmm.Hold(0, 32767, 32767, 0, 18000);
  EXPECT_EQ(Poll(), (GamePortState{true, 32768, 65535, 0})) << "down";
  // Inversion maps a value v to 65535 - v: the middle 32768 becomes 32767 and 65535 becomes 0.
  settings.joystick_invert_x = settings.joystick_invert_y = true;
  EXPECT_EQ(Poll(), (GamePortState{true, 32767, 0, 0})) << "down, both inverted";
}

// With only Z present, Z/R mode falls back to X/Y, so x=0 and y=65535 come from X and Y. Once R is
// added, Forget is needed, because the old capabilities are still cached. After that, Z (65535)
// drives x and R (0) drives y.
TEST_F(JoystickPoll, ZrModeWithoutAnRAxisUsesXY) {
  JoystickCaps caps = Stick();
  caps.caps = kJoystickHasZ;
  winmm.devices[0].caps = caps;
  JoystickReading r;
  r.xpos = 0;
  r.ypos = 65535;
  r.zpos = 65535;
  r.rpos = 0;
  winmm.devices[0].readings = {r};
  settings.joystick_axis = 2;
  EXPECT_EQ(Poll(), (GamePortState{true, 0, 65535, 0}));
  caps.caps |= kJoystickHasR;
  winmm.devices[0].caps = caps;
  runtime.Forget();
  EXPECT_EQ(Poll(), (GamePortState{true, 65535, 0, 0})) << "with both, Z and R";
}

// Devices 0 to 2 are missing from the fake, so the automatic search reads them, gets no answer,
// and settles on device 3.
TEST_F(JoystickPoll, DisabledChosenAndMissingDevices) {
  winmm.devices[3].caps = Stick();
  winmm.Hold(3, 0, 0);
  EXPECT_TRUE(Poll().present) << "automatic finds device 3";
  EXPECT_EQ(runtime.cachedDevice, 3u);

  settings.joystick_enabled = false;
  EXPECT_EQ(Poll(), kNoJoystick);
  EXPECT_EQ(runtime.cachedDevice, kNoJoystickDevice);

  settings.joystick_enabled = true;
  settings.joystick_device = 1;  // chosen, not there
  EXPECT_EQ(Poll(), kNoJoystick);
  settings.joystick_device = 3;
  EXPECT_TRUE(Poll().present);
  winmm.devices[3].answers = false;
  EXPECT_EQ(Poll(), kNoJoystick);
  EXPECT_EQ(runtime.cachedDevice, kNoJoystickDevice) << "a device that stops answering is uncached";
}

// A search reads the fake's 16 devices once each. Fifty polls 16 ms apart make 800 ms with no
// second search. Adding 200 ms more reaches one second, and a search runs again: 32 reads.
TEST_F(JoystickPoll, AutomaticModeSearchesAtMostOnceASecond) {
  // Nothing plugged in, as under Wine: every poll reports no joystick.
  EXPECT_EQ(Poll(), kNoJoystick);
  EXPECT_EQ(winmm.reads, 16) << "the first poll searches every device";
  for (int tick = 0; tick < 50; ++tick) {
    winmm.now += 16;
    EXPECT_EQ(Poll(), kNoJoystick);
  }
  EXPECT_EQ(winmm.reads, 16) << "no search within the second";
  winmm.now += 200;
  Poll();
  EXPECT_EQ(winmm.reads, 32);

  winmm.devices[5].caps = Stick();
  winmm.Hold(5, 32767, 32767);
  // Device 5 is added 500 ms after the last search, so it is found only once the full second has
  // passed.
  winmm.now += 500;
  EXPECT_EQ(Poll(), kNoJoystick) << "a new device waits for the next search";
  winmm.now += 500;
  EXPECT_TRUE(Poll().present);
  const int before = winmm.reads;
  Poll();
  EXPECT_EQ(winmm.reads, before + 1) << "the cached device is read alone";

  runtime.Forget();
  winmm.devices[5].answers = false;
  Poll();
  EXPECT_EQ(winmm.reads, before + 1 + 16) << "forgetting allows a search at once";
  // The count is raised to 100, but a search stops after 32 devices.
  winmm.count = 100;
  runtime.Forget();
  Poll();
  EXPECT_EQ(winmm.reads, before + 17 + 32) << "at most 32 devices";
}

// Host button 5 is chosen for game-port button 1, so 0x10 becomes bit 0. Host button 4 (0x08)
// passes through as bit 3, giving 0x09.
TEST_F(JoystickPoll, ButtonsFollowTheChosenHostButtons) {
  winmm.devices[0].caps = Stick();
  settings.joystick_button1 = 5;
  winmm.Hold(0, 32767, 32767, 0x10 | 0x08);
  EXPECT_EQ(Poll().buttons, 0x09);
}

// Device 0 is missing from the fake, so the list holds the automatic entry and devices 1 and 2,
// each keeping its device number as itemData.
TEST(JoystickWindowTexts, DeviceListLiveTestAndNeutral) {
  FakeWinmm winmm;
  winmm.count = 3;
  JoystickCaps hat = Pad();
  hat.caps = kJoystickHasPov;
  hat.productName = L"Gamepad";
  winmm.devices[1].caps = hat;
  winmm.devices[2].caps = Stick();
  winmm.devices[2].hasCaps = true;
  const std::vector<JoystickListEntry> list = JoystickDeviceList(winmm);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, L"Auto-detect first available");
  EXPECT_EQ(list[0].itemData, kAutomaticJoystickEntry);
  EXPECT_EQ(list[1].text, L"Joystick 1: Gamepad [2 axes, 10 buttons, POV]");
  EXPECT_EQ(list[1].itemData, 1);
  EXPECT_EQ(list[2].text, L"Joystick 2: Flight stick [4 axes, 4 buttons, no POV]");

  // With -1, the first device that answers is used, here device 1. A POV of 4550 is shown as 45.50
  // degrees and the buttons as eight hex digits.
  winmm.Hold(1, 100, 200, 0x5, 4550);
  EXPECT_EQ(JoystickLiveTestText(winmm, -1),
            L"Live: X=100 [0..65535]  Y=200 [0..65535]  POV=45.50 deg  buttons=00000005");
  winmm.Hold(1, 100, 200, 0, 0xFFFFFFFFu);
  EXPECT_EQ(JoystickLiveTestText(winmm, 1), L"Live: X=100 [0..65535]  Y=200 [0..65535]  POV=center  buttons=00000000");
  winmm.Hold(2, 7, 8, 0x80000000u);
  EXPECT_EQ(JoystickLiveTestText(winmm, 2), L"Live: X=7 [0..65535]  Y=8 [0..65535]  no POV  buttons=80000000");
  // Without capabilities, the text drops the ranges and the POV part.
  winmm.devices[2].hasCaps = false;
  EXPECT_EQ(JoystickLiveTestText(winmm, 2), L"Live: X=7  Y=8  buttons=80000000");
  EXPECT_EQ(JoystickLiveTestText(winmm, 0), L"Live test: no responding WinMM joystick. Check Windows joy.cpl.");

  // CaptureJoystickNeutral with -1 returns device 1's reading held by the last Hold, 100 and 200.
  // Device 0 does not answer, so capturing from it fails.
  uint32_t x = 0, y = 0;
  EXPECT_TRUE(CaptureJoystickNeutral(winmm, -1, x, y));
  EXPECT_EQ(x, 100u);
  EXPECT_EQ(y, 200u);
  EXPECT_FALSE(CaptureJoystickNeutral(winmm, 0, x, y));

  // This fake has a count of 16 but no devices, so nothing answers and the list holds only the
  // automatic entry.
  FakeWinmm none;
  EXPECT_EQ(JoystickLiveTestText(none, -1), L"Live test: no responding WinMM joystick. Check Windows joy.cpl.");
  EXPECT_FALSE(CaptureJoystickNeutral(none, -1, x, y));
  EXPECT_EQ(JoystickDeviceList(none).size(), 1u);
}

}  // namespace
}  // namespace qel
