// The settings window's content: its lists, the selections a record makes
// and what the selections make of the record again.
#include "frontend/settings_window.h"

#include <gtest/gtest.h>

#include <set>

namespace qel {
namespace {

TEST(SettingsWindowContent, ControlsAndLists) {
  std::set<int> ids;
  for (const SettingsControlLayout& layout : kSettingsControls) {
    if (layout.id < 0) continue;
    EXPECT_TRUE(ids.insert(layout.id).second) << "control " << layout.id << " twice";
    if (layout.kind == SettingsControlKind::kCombo && layout.id != kSettingsJoystickDevice) {
      EXPECT_FALSE(SettingsListItems(layout.id).empty()) << "combo " << layout.id << " has no items";
    }
  }
  EXPECT_EQ(ids.size(), 21u);  // 2001 to 2021
  EXPECT_EQ(*ids.begin(), 2001);
  EXPECT_EQ(*ids.rbegin(), 2021);

  EXPECT_EQ(SettingsListItems(kSettingsRam).size(), std::size(kSettingsRamTable));
  EXPECT_EQ(SettingsListItems(kSettingsSpeed).size(), std::size(kSettingsSpeedTable));
  EXPECT_EQ(SettingsListItems(kSettingsSpeed).back(), L"Full Speed");
  EXPECT_EQ(SettingsListItems(kSettingsSpeed)[6], L"4.77 MHz");
  EXPECT_EQ(SettingsListItems(kSettingsDeadZone)[3], L"12 %");
  EXPECT_EQ(SettingsListItems(kSettingsButton2).back(), L"Host button 16");
  EXPECT_EQ(SettingsListItems(kSettingsAdapter)[3], L"S3 Trio64 86C764 - 4 MB");
  EXPECT_EQ(SettingsListItems(kSettingsJoystickAxis).size(), 6u);
  // Every dead zone offered is one the reader and the scaling accept as it is.
  for (uint32_t percent : kJoystickDeadZoneTable) EXPECT_EQ(ClampJoystickDeadZone(percent), percent);
}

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
  EmulatorSettings again = EmulatorSettings{};
  again.joystick_manual_center = true;
  again.joystick_center_x = 17;
  again.joystick_center_y = 23;
  ReadSettingsSelections(SelectionsFromSettings(settings), again);
  EXPECT_TRUE(ClassifySettingsChange(settings, again).Any() == false) << "a round trip changes nothing";

  // The 16 MB, 33 MHz change of the window test.
  SettingsSelections s = SelectionsFromSettings(settings);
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

}  // namespace
}  // namespace qel
