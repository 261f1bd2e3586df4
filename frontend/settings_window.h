// The settings window's content: its controls and where they sit, the
// items of its lists, which items a settings record selects and what the
// selections make of the record when the user presses OK. The Win32 window
// only creates what this table describes and moves selections in and out.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/layout.h"
#include "frontend/settings.h"

namespace qel {

enum SettingsControlId : int {
  kSettingsAdapter = 2001,
  kSettingsRam = 2002,
  kSettingsCrt = 2003,
  kSettingsSpeed = 2004,
  kSettingsScaleFit = 2005,
  kSettingsScaleOne = 2006,
  kSettingsScaleTwo = 2007,
  kSettingsOk = 2008,
  kSettingsCancel = 2009,
  kSettingsFloppyReadOnly = 2010,
  kSettingsJoystickEnabled = 2011,
  kSettingsJoystickDevice = 2012,
  kSettingsJoystickAxis = 2013,
  kSettingsDeadZone = 2014,
  kSettingsButton1 = 2015,
  kSettingsButton2 = 2016,
  kSettingsInvertX = 2017,
  kSettingsInvertY = 2018,
  kSettingsLiveTest = 2019,
  kSettingsSetNeutral = 2020,
  kSettingsAutoCentre = 2021,
  kSettingsFloppyNote = 2022,
};

enum class SettingsControlKind {
  kLabel,
  kCombo,       // drop-down list
  kRadioFirst,  // the first radio button of a group
  kRadio,
  kCheck,
  kSeparator,  // an etched line with a caption
  kButton,
  kDefaultButton,
};

struct SettingsControlLayout {
  SettingsControlKind kind;
  int id;  // -1 for labels without an id
  const wchar_t* text;
  int x, y, width, height;  // client pixels; a combo's height is its list's drop height
};

inline constexpr const wchar_t kSettingsWindowClass[] = L"QEL486Stavik45DSettingsWindow";
inline constexpr const wchar_t kSettingsWindowTitle[] = L"QEL 486 Emulator - Settings";
inline constexpr int kSettingsWindowWidth = 445;
inline constexpr int kSettingsWindowHeight = 735;
inline constexpr int kComboDropHeight = 300;

extern const std::array<SettingsControlLayout, 35> kSettingsControls;

// Where the window opens: centred on its owner's window rectangle, moved
// inside the work area of the owner's monitor (a tall owner at the top of
// the screen would put the caption above it).
LayoutRect SettingsWindowRect(const LayoutRect& owner, const LayoutRect& work);

// The joystick's own controls, below "Enable host joystick" (labels, lists,
// check boxes, the live test and the two centre buttons), mean nothing
// while that box is clear and are greyed then; every other control stays
// enabled. index is the control's place in kSettingsControls.
bool SettingsControlEnabled(size_t index, bool joystickEnabled);

// Beside "Floppy A: force read-only": while the box is clear and the A:
// image was mounted with "Open as read-only", the note says A: stays
// read-only all the same; else nothing. Two lines, broken where they read
// best.
inline constexpr const wchar_t kFloppyReadOnlyByMountNote[] = L"A: is read-only by its mount\n(Open as read-only).";
bool FloppyReadOnlyByMount(const MediaPaths& media);
const wchar_t* FloppyPolicyNote(bool policyTicked, bool readOnlyByMount);

// "Set neutral now" when no joystick answers: there is nothing to take the
// neutral position from, and an information box says so.
inline constexpr const wchar_t kNoJoystickCaption[] = L"QEL 486 Emulator - Set neutral now";
inline constexpr const wchar_t kNoJoystickToCentre[] =
    L"No joystick answers, so there is no neutral position to capture.\n\n"
    L"Connect the joystick or gamepad and check it in Windows joy.cpl, then try again.";
// How long the live test leaves a centre button's message on its line
// before it shows the joystick again.
inline constexpr uint64_t kCentreMessageMs = 4000;

// The value tables behind the lists.
inline constexpr uint32_t kSettingsRamTable[] = {1, 2, 4, 8, 16, 32, 64};
// Full speed (0) is the last entry here, unlike the settings file's table.
inline constexpr double kSettingsSpeedTable[] = {0.25, 0.5, 1,  2,  3,  4,  4.77, 6,  8,   10,
                                                 12,   16,  20, 25, 33, 40, 50,   66, 100, 0};

// The items of a list control (not the joystick device list, which comes
// from the host's devices).
std::vector<std::wstring> SettingsListItems(int id);

// What the controls show.
struct SettingsSelections {
  int adapter = 3, ram = 6, speed = 19, crt = 0;
  int scale = 0;  // 0 fit, 1 one to one, 2 one to two
  bool floppyReadOnly = false;
  bool joystickEnabled = true;
  int32_t joystickDevice = -1;  // the device list's selected item data; -1 none
  int axis = 0, deadZone = 3, button1 = 0, button2 = 1;
  bool invertX = false, invertY = false;
};

SettingsSelections SelectionsFromSettings(const EmulatorSettings& settings);
// The selections into the record; the neutral-centre fields are left as the
// window's two centre buttons set them.
void ReadSettingsSelections(const SettingsSelections& selections, EmulatorSettings& settings);

}  // namespace qel
