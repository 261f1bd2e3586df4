// The settings window's controls, lists and selections.
#include "frontend/settings_window.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

using K = SettingsControlKind;

// The position of each item is the stored adapter value: SelectionsFromSettings uses video_adapter
// directly as the index, and any value above 3 selects the last item.
constexpr const wchar_t* kAdapterItems[] = {L"CGA", L"EGA", L"VGA", L"S3 Trio64 86C764 - 4 MB"};
constexpr const wchar_t* kRamItems[] = {L"1 MB", L"2 MB", L"4 MB", L"8 MB", L"16 MB", L"32 MB", L"64 MB"};
// Each label pairs by index with kSettingsSpeedTable, so "4.77 MHz" at index 6 stands for 4.77,
// and "Full Speed" at index 19 stands for 0.
constexpr const wchar_t* kSpeedItems[] = {L"0.25 MHz", L"0.50 MHz", L"1 MHz",  L"2 MHz",   L"3 MHz",
                                          L"4 MHz",    L"4.77 MHz", L"6 MHz",  L"8 MHz",   L"10 MHz",
                                          L"12 MHz",   L"16 MHz",   L"20 MHz", L"25 MHz",  L"33 MHz",
                                          L"40 MHz",   L"50 MHz",   L"66 MHz", L"100 MHz", L"Full Speed"};
constexpr const wchar_t* kCrtItems[] = {L"Off - pixel clean", L"VGA CRT - scanlines + vignette",
                                        L"Soft phosphor - mild scanlines", L"Subtle - very light CRT texture"};
constexpr const wchar_t* kAxisItems[] = {L"Auto (gamepad-aware)",
                                         L"X / Y axes (analog)",
                                         L"Z / R axes",
                                         L"U / V axes",
                                         L"POV / D-pad (fallback digital X/Y)",
                                         L"Digital X/Y D-pad (3-state)"};
// There are sixteen host buttons. Both button lists offer this many items, and both conversions
// below clamp button numbers into 1..16.
constexpr int kButtonChoices = 16;

// Keeping label lists and value tables the same length means any index chosen in the RAM or speed
// list names an entry of its table.
static_assert(std::size(kSpeedItems) == std::size(kSettingsSpeedTable));
static_assert(std::size(kRamItems) == std::size(kSettingsRamTable));

// This is a linear search for an exact match. For example, 16 in the RAM table gives index 4,
// while 48 is absent and gives the fallback.
template <size_t N>
int IndexOr(const uint32_t (&table)[N], uint32_t value, int fallback) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == value) return static_cast<int>(i);
  }
  return fallback;
}

template <size_t N>
std::vector<std::wstring> Items(const wchar_t* const (&items)[N]) {
  return std::vector<std::wstring>(std::begin(items), std::end(items));
}

}  // namespace

// The order of this table matters. SettingsControlEnabled greys the entries that lie strictly
// between the "Enable host joystick" box and OK. The element count, 35, must match the declared
// array size.
const std::array<SettingsControlLayout, 35> kSettingsControls = {{
    {K::kLabel, -1, L"Video adapter", 22, 22, 120, 22},
    {K::kCombo, kSettingsAdapter, nullptr, 150, 18, 250, kComboDropHeight},
    {K::kLabel, -1, L"Guest RAM", 22, 62, 120, 22},
    {K::kCombo, kSettingsRam, nullptr, 150, 58, 250, kComboDropHeight},
    {K::kLabel, -1, L"CPU speed", 22, 102, 120, 22},
    {K::kCombo, kSettingsSpeed, nullptr, 150, 98, 250, kComboDropHeight},
    {K::kLabel, -1, L"CRT simulation", 22, 142, 120, 22},
    {K::kCombo, kSettingsCrt, nullptr, 150, 138, 250, kComboDropHeight},
    {K::kLabel, -1, L"Display scaling", 22, 184, 120, 22},
    {K::kRadioFirst, kSettingsScaleFit, L"FIT", 150, 179, 68, 27},
    {K::kRadio, kSettingsScaleOne, L"1:1", 224, 179, 68, 27},
    {K::kRadio, kSettingsScaleTwo, L"1:2", 298, 179, 68, 27},
    {K::kSeparator, -1, L"Media", 22, 220, 378, 18},
    {K::kCheck, kSettingsFloppyReadOnly, L"Floppy A: force read-only", 22, 240, 160, 24},
    {K::kLabel, kSettingsFloppyNote, L"", 188, 240, 212, 34},
    {K::kSeparator, -1, L"Joystick / IBM game port 201h", 22, 275, 378, 18},
    {K::kCheck, kSettingsJoystickEnabled, L"Enable host joystick", 22, 296, 200, 24},
    {K::kLabel, -1, L"Controller", 22, 330, 120, 22},
    {K::kCombo, kSettingsJoystickDevice, nullptr, 150, 326, 250, kComboDropHeight},
    {K::kLabel, -1, L"Directions", 22, 370, 120, 22},
    {K::kCombo, kSettingsJoystickAxis, nullptr, 150, 366, 250, kComboDropHeight},
    {K::kLabel, -1, L"Dead zone", 22, 410, 120, 22},
    {K::kCombo, kSettingsDeadZone, nullptr, 150, 406, 110, kComboDropHeight},
    {K::kLabel, -1, L"PC button 1", 22, 450, 120, 22},
    {K::kCombo, kSettingsButton1, nullptr, 150, 446, 110, kComboDropHeight},
    {K::kCheck, kSettingsInvertX, L"Invert X", 280, 446, 90, 24},
    {K::kLabel, -1, L"PC button 2", 22, 490, 120, 22},
    {K::kCombo, kSettingsButton2, nullptr, 150, 486, 110, kComboDropHeight},
    {K::kCheck, kSettingsInvertY, L"Invert Y", 280, 486, 90, 24},
    {K::kLabel, kSettingsLiveTest, L"Live test: probing...", 22, 522, 378, 36},
    {K::kButton, kSettingsSetNeutral, L"Set neutral now", 22, 558, 125, 27},
    {K::kButton, kSettingsAutoCentre, L"Automatic center", 156, 558, 125, 27},
    {K::kLabel, -1,
     L"Logitech Precision: release the D-pad and click Set neutral now if a DOS game drifts. Windows-centered WinMM "
     L"input is used, and Auto treats a 2-axis/no-POV multi-button device as a digital X/Y pad. Direct port 201h "
     L"timing remains independent of guest MHz.",
     22, 594, 378, 55},
    {K::kDefaultButton, kSettingsOk, L"OK", 232, 654, 78, 28},
    {K::kButton, kSettingsCancel, L"Cancel", 322, 654, 78, 28},
}};

bool SettingsControlEnabled(size_t index, bool joystickEnabled) {
  if (joystickEnabled) return true;
  // The joystick's section runs from its switch to the OK button.
  auto at = [](int id) {
    // This gives the control's position in the table, or 35 (one past the end) when no entry has
    // that id. Here the switch is at 16 and OK is at 33, so entries 17 to 32 are disabled while
    // the box is clear.
    return static_cast<size_t>(std::find_if(kSettingsControls.begin(), kSettingsControls.end(),
                                            [id](const SettingsControlLayout& c) { return c.id == id; }) -
                               kSettingsControls.begin());
  };
  return index <= at(kSettingsJoystickEnabled) || index >= at(kSettingsOk);
}

// An empty A: path means no image is mounted, so a read-only flag left over from an earlier mount
// does not count.
bool FloppyReadOnlyByMount(const MediaPaths& media) { return !media.floppy_a.empty() && media.floppy_a_read_only; }

const wchar_t* FloppyPolicyNote(bool policyTicked, bool readOnlyByMount) {
  // Once the policy box is ticked, the note is always empty, whatever the mount says.
  return !policyTicked && readOnlyByMount ? kFloppyReadOnlyByMountNote : L"";
}

LayoutRect SettingsWindowRect(const LayoutRect& owner, const LayoutRect& work) {
  // Integer division centres the window; for an owner spanning x 100..900, left is 100 + (800 -
  // 445) / 2 = 277. An owner narrower than the window gives a left edge to the owner's left.
  const int32_t left = owner.left + (owner.Width() - kSettingsWindowWidth) / 2;
  const int32_t top = owner.top + (owner.Height() - kSettingsWindowHeight) / 2;
  return PlaceInWorkArea({left, top, left + kSettingsWindowWidth, top + kSettingsWindowHeight}, work);
}

// Ids without a fixed list, including the joystick device list, get an empty vector.
std::vector<std::wstring> SettingsListItems(int id) {
  std::vector<std::wstring> items;
  switch (id) {
    case kSettingsAdapter:
      return Items(kAdapterItems);
    case kSettingsRam:
      return Items(kRamItems);
    case kSettingsSpeed:
      return Items(kSpeedItems);
    case kSettingsCrt:
      return Items(kCrtItems);
    case kSettingsJoystickAxis:
      return Items(kAxisItems);
    case kSettingsDeadZone:
      // One item is made per table entry, each number followed by " %", so the item index is the
      // table index.
      for (uint32_t percent : kJoystickDeadZoneTable) items.push_back(std::to_wstring(percent) + L" %");
      return items;
    case kSettingsButton1:
    case kSettingsButton2:
      // Item n - 1 reads "Host button n", so list index plus one is the button number.
      for (int n = 1; n <= kButtonChoices; ++n) items.push_back(L"Host button " + std::to_wstring(n));
      return items;
    default:
      return items;
  }
}

SettingsSelections SelectionsFromSettings(const EmulatorSettings& settings) {
  SettingsSelections s;
  s.adapter = settings.video_adapter <= 3 ? static_cast<int>(settings.video_adapter) : 3;
  // A RAM size not in the table selects the last item, 64 MB.
  s.ram = IndexOr(kSettingsRamTable, settings.ram_mb, static_cast<int>(std::size(kSettingsRamTable)) - 1);
  // The default is the last item, Full Speed. The match allows 0.01 of difference, since the
  // stored value is a double; 4.77 finds index 6, and an unlisted speed such as 7 falls back to
  // Full Speed.
  s.speed = static_cast<int>(std::size(kSettingsSpeedTable)) - 1;
  for (size_t i = 0; i < std::size(kSettingsSpeedTable); ++i) {
    if (std::fabs(kSettingsSpeedTable[i] - settings.cpu_mhz) <= 0.01) {
      s.speed = static_cast<int>(i);
      break;
    }
  }
  // Out-of-range CRT, scale and axis values select item 0 rather than the last item.
  s.crt = settings.crt_mode <= 3 ? static_cast<int>(settings.crt_mode) : 0;
  s.scale = settings.scale_mode <= 2 ? static_cast<int>(settings.scale_mode) : 0;
  s.floppyReadOnly = settings.floppy_read_only;
  s.joystickEnabled = settings.joystick_enabled;
  s.joystickDevice = settings.joystick_device;
  s.axis = settings.joystick_axis <= 5 ? static_cast<int>(settings.joystick_axis) : 0;
  // A dead zone not in the table selects item 3.
  s.deadZone = IndexOr(kJoystickDeadZoneTable, settings.joystick_deadzone, 3);
  // Button numbers are clamped into items 0..15. For example, 0 gives 0, 5 gives 4, and 20 gives
  // 15.
  auto buttonIndex = [](uint32_t button) {
    return button < 1 ? 0 : button > kButtonChoices ? kButtonChoices - 1 : static_cast<int>(button) - 1;
  };
  s.button1 = buttonIndex(settings.joystick_button1);
  s.button2 = buttonIndex(settings.joystick_button2);
  s.invertX = settings.joystick_invert_x;
  s.invertY = settings.joystick_invert_y;
  return s;
}

void ReadSettingsSelections(const SettingsSelections& s, EmulatorSettings& settings) {
  // Any index outside 0..2, including -1 for no selection, gives adapter 3, so this does not
  // mirror the clamp in SelectionsFromSettings exactly.
  settings.video_adapter = s.adapter >= 0 && s.adapter <= 2 ? static_cast<uint32_t>(s.adapter) : 3;
  settings.ram_mb =
      s.ram >= 0 && s.ram < static_cast<int>(std::size(kSettingsRamTable)) ? kSettingsRamTable[s.ram] : 64;
  settings.crt_mode = s.crt >= 0 && s.crt <= 3 ? static_cast<uint32_t>(s.crt) : 0;
  // An index outside the table gives 0, the same value that the Full Speed item holds.
  settings.cpu_mhz =
      s.speed >= 0 && s.speed < static_cast<int>(std::size(kSettingsSpeedTable)) ? kSettingsSpeedTable[s.speed] : 0;
  settings.scale_mode = s.scale == 1 ? 1 : s.scale == 2 ? 2 : 0;
  settings.floppy_read_only = s.floppyReadOnly;
  settings.joystick_enabled = s.joystickEnabled;
  // Every negative device index is stored as -1.
  settings.joystick_device = s.joystickDevice >= 0 ? s.joystickDevice : -1;
  settings.joystick_axis = s.axis >= 0 && s.axis <= 5 ? static_cast<uint32_t>(s.axis) : 0;
  settings.joystick_deadzone = s.deadZone >= 0 && s.deadZone < static_cast<int>(std::size(kJoystickDeadZoneTable))
                                   ? kJoystickDeadZoneTable[s.deadZone]
                                   : 12;
  // This is the inverse of buttonIndex, clamped into 1..16. Index 4 gives button 5, -1 gives 1,
  // and 20 gives 16.
  auto button = [](int index) {
    return static_cast<uint32_t>(index < 0 ? 1 : index + 1 > kButtonChoices ? kButtonChoices : index + 1);
  };
  settings.joystick_button1 = button(s.button1);
  settings.joystick_button2 = button(s.button2);
  settings.joystick_invert_x = s.invertX;
  settings.joystick_invert_y = s.invertY;
}

}  // namespace qel
