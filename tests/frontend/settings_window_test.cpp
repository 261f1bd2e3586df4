// The settings window's content: its lists, the selections a record makes
// and what the selections make of the record again.
#include "frontend/settings_window.h"

#include <gtest/gtest.h>

#include <set>

namespace qel {
namespace {

// Controls with a negative id are skipped. Each other id must appear once, and every combo except
// the joystick device combo must offer items.
TEST(SettingsWindowContent, ControlsAndLists) {
  std::set<int> ids;
  for (const SettingsControlLayout& layout : kSettingsControls) {
    if (layout.id < 0) continue;
    EXPECT_TRUE(ids.insert(layout.id).second) << "control " << layout.id << " twice";
    if (layout.kind == SettingsControlKind::kCombo && layout.id != kSettingsJoystickDevice) {
      EXPECT_FALSE(SettingsListItems(layout.id).empty()) << "combo " << layout.id << " has no items";
    }
  }
  // 22 unique ids running from 2001 to 2022 means the range has no gaps.
  EXPECT_EQ(ids.size(), 22u);  // 2001 to 2022
  EXPECT_EQ(*ids.begin(), 2001);
  EXPECT_EQ(*ids.rbegin(), 2022);

  // Each list has exactly as many entries as its table, so list index i selects table entry i.
  EXPECT_EQ(SettingsListItems(kSettingsRam).size(), std::size(kSettingsRamTable));
  EXPECT_EQ(SettingsListItems(kSettingsSpeed).size(), std::size(kSettingsSpeedTable));
  EXPECT_EQ(SettingsListItems(kSettingsSpeed).back(), L"Full Speed");
  // Index 6 is 4.77 MHz and the last entry is Full Speed, which the cases below select for cpu_mhz
  // 0 as index 19.
  EXPECT_EQ(SettingsListItems(kSettingsSpeed)[6], L"4.77 MHz");
  EXPECT_EQ(SettingsListItems(kSettingsDeadZone)[3], L"12 %");
  EXPECT_EQ(SettingsListItems(kSettingsButton2).back(), L"Host button 16");
  EXPECT_EQ(SettingsListItems(kSettingsAdapter)[3], L"S3 Trio64 86C764 - 4 MB");
  EXPECT_EQ(SettingsListItems(kSettingsJoystickAxis).size(), 6u);
  // Every dead zone offered is one the reader and the scaling accept as it is.
  for (uint32_t percent : kJoystickDeadZoneTable) EXPECT_EQ(ClampJoystickDeadZone(percent), percent);
}

// A value that matches a table entry selects it, and a speed within a small tolerance snaps to it
// (33.004 selects 14, the 33 MHz entry). A value that matches no entry selects the default entry:
// speed 19, RAM 6 (64 MB), dead zone 3 (12 %). The exception is button 1, which is clamped to
// 1..16 first, so 99 selects 15 and 0 selects 0. A dead zone of 40 is not offered, so it selects
// entry 3.
TEST(SettingsWindowContent, InitialSelections) {
  struct Case {
    const char* name;
    double mhz;
    uint32_t ram, deadZone, button1;
    int speed, ramIndex, deadZoneIndex, button1Index;
  };
  const Case cases[] = {
      {"defaults", 0, 64, 12, 1, 19, 6, 3, 0},
      {"4.77 MHz, 16 MB", 4.77, 16, 30, 16, 6, 4, 7, 15},
      {"near a table speed", 33.004, 1, 0, 2, 14, 0, 0, 1},
      {"speed and sizes off the tables", 7, 48, 40, 99, 19, 6, 3, 15},
      {"button 0", 100, 2, 5, 0, 18, 1, 1, 0},
  };
  for (const Case& c : cases) {
    EmulatorSettings settings;
    settings.cpu_mhz = c.mhz;
    settings.ram_mb = c.ram;
    settings.joystick_deadzone = c.deadZone;
    settings.joystick_button1 = c.button1;
    const SettingsSelections s = SelectionsFromSettings(settings);
    EXPECT_EQ(s.speed, c.speed) << c.name;
    EXPECT_EQ(s.ram, c.ramIndex) << c.name;
    EXPECT_EQ(s.deadZone, c.deadZoneIndex) << c.name;
    EXPECT_EQ(s.button1, c.button1Index) << c.name;
  }
}

TEST(SettingsWindowContent, ReadingBackKeepsWhatTheControlsDoNotShow) {
  EmulatorSettings settings;
  settings.crt_mode = 2;
  settings.scale_mode = 1;
  settings.floppy_read_only = true;
  settings.joystick_device = 4;
  settings.joystick_axis = 5;
  settings.joystick_invert_y = true;
  settings.joystick_manual_center = true;
  settings.joystick_center_x = 17;
  settings.joystick_center_y = 23;
  // The manual centre fields are not read back from the selections, so they are copied into again
  // by hand for the round trip to compare equal.
  EmulatorSettings again = EmulatorSettings{};
  again.joystick_manual_center = true;
  again.joystick_center_x = 17;
  again.joystick_center_y = 23;
  ReadSettingsSelections(SelectionsFromSettings(settings), again);
  EXPECT_TRUE(ClassifySettingsChange(settings, again).Any() == false) << "a round trip changes nothing";

  // The 16 MB, 33 MHz change of the window test.
  SettingsSelections s = SelectionsFromSettings(settings);
  // RAM index 4 is 16 MB and speed index 14 is 33 MHz, as the cases in InitialSelections show.
  s.ram = 4;
  s.speed = 14;
  ReadSettingsSelections(s, again);
  EXPECT_EQ(again.ram_mb, 16u);
  EXPECT_EQ(again.cpu_mhz, 33);
  const SettingsChange change = ClassifySettingsChange(settings, again);
  EXPECT_TRUE(change.machine);
  EXPECT_TRUE(change.speed);
  EXPECT_FALSE(change.joystick || change.scale || change.look || change.floppyPolicy);

  // Nothing selected (CB_ERR) and indexes past the tables read as the fallbacks.
  SettingsSelections none;
  // -1 (no selection) gives the defaults: adapter 3, 64 MB, speed 0, CRT off, axis 0, dead zone 12
  // and button 1.
  none.adapter = none.ram = none.speed = none.crt = none.axis = none.deadZone = none.button1 = none.button2 = -1;
  none.joystickDevice = -2;  // the automatic entry
  ReadSettingsSelections(none, again);
  EXPECT_EQ(again.video_adapter, 3u);
  EXPECT_EQ(again.ram_mb, 64u);
  EXPECT_EQ(again.cpu_mhz, 0);
  EXPECT_EQ(again.crt_mode, 0u);
  EXPECT_EQ(again.joystick_axis, 0u);
  EXPECT_EQ(again.joystick_deadzone, 12u);
  EXPECT_EQ(again.joystick_button1, 1u);
  EXPECT_EQ(again.joystick_device, -1) << "the automatic entry reads as -1";
  // Indexes one past the end of a table fall back to the default, but a button index past the end
  // clamps to the last button, 16, rather than falling back to 1.
  none.ram = 7;
  none.speed = 20;
  none.deadZone = 8;
  none.button1 = 16;
  none.crt = 4;
  ReadSettingsSelections(none, again);
  EXPECT_EQ(again.ram_mb, 64u);
  EXPECT_EQ(again.cpu_mhz, 0);
  EXPECT_EQ(again.joystick_deadzone, 12u);
  EXPECT_EQ(again.joystick_button1, 16u);
  EXPECT_EQ(again.crt_mode, 0u);
}

// No control covers another, so the floppy note beside its check box
// leaves the box's text whole. A combo box covers the height of its edit
// line; its list drops over the others only while open.
TEST(SettingsWindowContent, NoControlCoversAnother) {
  // A combo counts as 24 high here whatever its layout height is.
  auto shown = [](const SettingsControlLayout& c) {
    const int height = c.kind == SettingsControlKind::kCombo ? 24 : c.height;
    return LayoutRect{c.x, c.y, c.x + c.width, c.y + height};
  };
  for (size_t i = 0; i < kSettingsControls.size(); ++i) {
    const LayoutRect a = shown(kSettingsControls[i]);
    // Every control must end at least 22 pixels inside the window's right edge.
    EXPECT_LE(a.right, kSettingsWindowWidth - 22) << "control " << i << " runs past the right margin";
    for (size_t j = i + 1; j < kSettingsControls.size(); ++j) {
      const LayoutRect b = shown(kSettingsControls[j]);
      // The comparisons are strict, so two controls that only share an edge do not count as
      // overlapping.
      const bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      EXPECT_FALSE(overlap) << "controls " << i << " and " << j << " overlap";
    }
  }
}

// While "Enable host joystick" is clear its section below it is greyed,
// labels included; the switch itself, the rest of the window and OK and
// Cancel stay enabled.
TEST(SettingsWindowContent, TheJoystickSwitchGreysItsSection) {
  // The joystick controls are matched by id. Their labels have no id and are matched by text,
  // together with any text beginning "Logitech Precision:".
  const std::set<int> joystickIds = {kSettingsJoystickDevice, kSettingsJoystickAxis, kSettingsDeadZone,
                                     kSettingsButton1,        kSettingsButton2,      kSettingsInvertX,
                                     kSettingsInvertY,        kSettingsLiveTest,     kSettingsSetNeutral,
                                     kSettingsAutoCentre};
  const std::set<std::wstring> joystickLabels = {L"Controller", L"Directions", L"Dead zone", L"PC button 1",
                                                 L"PC button 2"};
  int greyed = 0;
  for (size_t i = 0; i < kSettingsControls.size(); ++i) {
    const SettingsControlLayout& c = kSettingsControls[i];
    const std::wstring text = c.text ? c.text : L"";
    const bool joystick = joystickIds.contains(c.id) || joystickLabels.contains(text) ||
                          text.starts_with(L"Logitech Precision:");
    // With the switch on, every control is enabled. With it off, exactly the joystick section is
    // disabled.
    EXPECT_TRUE(SettingsControlEnabled(i, true)) << "control " << i;
    EXPECT_EQ(SettingsControlEnabled(i, false), !joystick) << "control " << i << " (id " << c.id << ")";
    greyed += joystick ? 1 : 0;
  }
  // 16 controls are disabled in all: the ids and labels listed above plus any Logitech note.
  EXPECT_EQ(greyed, 16);
}

// The note appears only when the policy box is clear and A: is read-only because of its own mount.
// With an empty path, a leftover read-only flag does not count.
TEST(SettingsWindowContent, TheFloppyNoteTellsAReadOnlyMount) {
  const struct {
    const char* name;
    const wchar_t* image;
    bool readOnlyByMount, policyTicked;
    const wchar_t* note;
  } cases[] = {
      {"box clear, A: mounted read-only", L"a.img", true, false, L"A: is read-only by its mount\n(Open as read-only)."},
      {"box ticked, A: mounted read-only", L"a.img", true, true, L""},
      {"box clear, A: writable", L"a.img", false, false, L""},
      {"box clear, A: empty with a stale choice", L"", true, false, L""},
  };
  for (const auto& c : cases) {
    MediaPaths media;
    media.floppy_a = c.image;
    media.floppy_a_read_only = c.readOnlyByMount;
    EXPECT_EQ(std::wstring(FloppyPolicyNote(c.policyTicked, FloppyReadOnlyByMount(media))), c.note) << c.name;
  }
}

// The window opens centred on the main window, inside the work area of
// its monitor.
TEST(SettingsWindowPlace, CentredOnTheOwnerInsideTheWorkArea) {
  // The window is 445 by 735 and is placed at ((ownerLeft + ownerRight - 445) / 2, (ownerTop +
  // ownerBottom - 735) / 2) with the division rounding toward zero. For the middle case, (1280 -
  // 445) / 2 = 417 and (1020 - 735) / 2 = 142. The result is then moved into the work area. Off
  // the right edge, 1077 + 445 passes 1280, so the window shifts left to 835. In a work area
  // shorter than the window, the top edge stays at the work area's top.
  const struct {
    const char* name;
    LayoutRect owner, work, expected;
  } cases[] = {
      // The main window at the top of a 1280x1024 screen, 726 high: centred
      // the window would start at y = -4.
      {"tall owner at the top", {100, 0, 780, 726}, {0, 0, 1280, 1024}, {217, 0, 662, 735}},
      {"owner in the middle", {200, 100, 1080, 920}, {0, 0, 1280, 1024}, {417, 142, 862, 877}},
      {"owner off the right edge", {1000, 300, 1600, 700}, {0, 0, 1280, 1024}, {835, 133, 1280, 868}},
      {"owner off the bottom", {300, 800, 700, 1200}, {0, 0, 1280, 1024}, {278, 289, 723, 1024}},
      {"work area below a top task bar", {0, 0, 640, 480}, {0, 40, 1280, 1024}, {97, 40, 542, 775}},
      {"monitor left of the primary", {-1200, 50, -600, 650}, {-1280, 0, 0, 1024}, {-1123, 0, -678, 735}},
      {"work area shorter than the window", {0, 0, 800, 600}, {0, 0, 1024, 728}, {177, 0, 622, 735}},
  };
  for (const auto& c : cases) {
    const LayoutRect r = SettingsWindowRect(c.owner, c.work);
    EXPECT_EQ(r, c.expected) << c.name << ": " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
  }
}

// A rectangle that overflows is shifted by the amount of the overflow. Past the right edge by 70
// and the bottom by 76, it moves to 1180, 924. A rectangle wider than the area keeps its left edge
// at 0 and its full width.
TEST(PlaceInWorkArea, MovesAsLittleAsNeeded) {
  const LayoutRect work{0, 0, 1280, 1024};
  const struct {
    const char* name;
    LayoutRect wanted, expected;
  } cases[] = {
      {"inside stays", {10, 20, 110, 220}, {10, 20, 110, 220}},
      {"above the top", {10, -4, 110, 196}, {10, 0, 110, 200}},
      {"left of the left", {-50, 20, 50, 220}, {0, 20, 100, 220}},
      {"past the right and bottom", {1250, 1000, 1350, 1100}, {1180, 924, 1280, 1024}},
      {"wider than the area keeps its left edge in", {-10, 0, 1390, 100}, {0, 0, 1400, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaceInWorkArea(c.wanted, work), c.expected) << c.name;
}

}  // namespace
}  // namespace qel
