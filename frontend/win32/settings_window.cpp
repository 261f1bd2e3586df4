// The settings window: a plain top-level window with child controls and its
// own message loop. It creates the controls the portable table describes,
// moves the selections in and out, and runs the joystick live test; what
// the settings mean is decided elsewhere.
#include <windows.h>

#include <array>
#include <cwchar>

#include "frontend/settings_window.h"
#include "frontend/win32/emulator_app.h"

namespace qel {

namespace {

// Id of the single timer this window sets, matched in WM_TIMER and killed in WM_DESTROY.
constexpr UINT_PTR kLiveTestTimer = 1;
// The live test line is redrawn every 50 ms, about 20 times a second, except while a centre
// button's message holds it.
constexpr UINT kLiveTestMs = 50;
constexpr DWORD kComboStyle = 0x50210003;  // child, visible, tab stop, vertical scroll, drop-down list

// The window's state block, kept in its user data.
struct SettingsWindowState {
  // A working copy of the caller's settings: the controls read into it and the centre buttons
  // write into it, and RunSettingsWindow copies it back only when accepted is set.
  EmulatorSettings settings;
  // Set only by the OK command, just before the window is destroyed.
  bool accepted = false;
  // Not owned: it points at the caller's joystick host, which outlives the window because
  // RunSettingsWindow does not return until the window is gone.
  JoystickHost* joystick = nullptr;
  bool floppyReadOnlyByMount = false;
  // Indexed like kSettingsControls; a slot stays null where creation failed, and a separator's
  // slot holds its caption, not its etched line.
  std::array<HWND, kSettingsControls.size()> controls{};  // as the table lists them
  // Zero at first, so the timer starts updating the live test at once.
  uint64_t liveTestAfter = 0;  // a centre button's message stays on the live test line until then
};

// Null until WM_CREATE stores the pointer, so any message handled before that must cope with a
// null state.
SettingsWindowState* StateOf(HWND window) {
  return reinterpret_cast<SettingsWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// WS_GROUP on the first radio button, each check box and each button starts a new group, so the
// dialog arrow keys move only among the radio buttons that follow a kRadioFirst.
DWORD StyleOf(SettingsControlKind kind) {
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  switch (kind) {
    case SettingsControlKind::kLabel:
      return kChild | SS_LEFT;
    case SettingsControlKind::kCombo:
      return kComboStyle;
    case SettingsControlKind::kRadioFirst:
      return kChild | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON;
    case SettingsControlKind::kRadio:
      return kChild | BS_AUTORADIOBUTTON;
    case SettingsControlKind::kCheck:
      return kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX;
    case SettingsControlKind::kSeparator:
      return kChild | SS_LEFT;
    case SettingsControlKind::kButton:
      return kChild | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON;
    case SettingsControlKind::kDefaultButton:
      return kChild | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON;
  }
  // Reached only for a kind value outside the enumeration.
  return kChild;
}

// Radio buttons, check boxes and push buttons all come from the button class; only their style
// tells them apart.
const wchar_t* ClassOf(SettingsControlKind kind) {
  switch (kind) {
    case SettingsControlKind::kLabel:
    case SettingsControlKind::kSeparator:
      return L"STATIC";
    case SettingsControlKind::kCombo:
      return L"COMBOBOX";
    default:
      return L"BUTTON";
  }
}

void SetFont(HWND control) {
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
}

// Walks the table in order and creates one control per entry; a separator creates two windows, the
// caption and an etched line.
void CreateControls(HWND window, HINSTANCE instance, SettingsWindowState& state) {
  for (size_t index = 0; index < kSettingsControls.size(); ++index) {
    const SettingsControlLayout& layout = kSettingsControls[index];
    // A negative table id becomes 0xFFFF, so WM_COMMAND from that control matches no case in
    // OnSettingsCommand.
    HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id < 0 ? 0xFFFF : layout.id));
    if (layout.kind == SettingsControlKind::kSeparator) {
      // The section's caption over an etched line.
      HWND caption = CreateWindowExW(0, L"STATIC", layout.text, StyleOf(layout.kind), layout.x, layout.y, layout.width,
                                     layout.height - 3, window, id, instance, nullptr);
      if (caption) SetFont(caption);
      state.controls[index] = caption;
      // The line gets no id and is not stored, so ShowJoystickSwitch never greys it.
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, layout.x, layout.y + layout.height - 2,
                      layout.width, 2, window, nullptr, instance, nullptr);
      continue;
    }
    HWND control = CreateWindowExW(0, ClassOf(layout.kind), layout.text ? layout.text : L"", StyleOf(layout.kind), layout.x,
                                   layout.y, layout.width, layout.height, window, id, instance, nullptr);
    // A failed control leaves its slot null; later messages sent to its id find no control and do
    // nothing.
    if (!control) continue;
    state.controls[index] = control;
    SetFont(control);
    if (layout.kind == SettingsControlKind::kCombo) {
      // Items are added in list order, so a combo index is the position in SettingsListItems,
      // which is what SettingsSelections carries both ways.
      for (const std::wstring& item : SettingsListItems(layout.id)) {
        SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
      }
    }
  }
}

void SetCheck(HWND window, int id, bool checked) { CheckDlgButton(window, id, checked ? BST_CHECKED : BST_UNCHECKED); }

bool Checked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

void Select(HWND window, int id, int index) { SendDlgItemMessageW(window, id, CB_SETCURSEL, index, 0); }

// Returns CB_ERR (-1) when the combo has no selection.
int Selected(HWND window, int id) { return static_cast<int>(SendDlgItemMessageW(window, id, CB_GETCURSEL, 0, 0)); }

// The device list's selected item data: a device number, or negative for
// the automatic entry, none or an error.
int32_t SelectedJoystickDevice(HWND window) {
  const int index = Selected(window, kSettingsJoystickDevice);
  if (index == CB_ERR) return -1;
  const LRESULT data = SendDlgItemMessageW(window, kSettingsJoystickDevice, CB_GETITEMDATA, index, 0);
  if (data == CB_ERR) return -1;
  return static_cast<int32_t>(data);
}

// Rebuilds the device list from scratch and keeps each entry's number as item data; if the wanted
// device is negative or not listed, the first entry is selected.
void FillJoystickList(HWND window, JoystickHost& host, int32_t selectedDevice) {
  HWND combo = GetDlgItem(window, kSettingsJoystickDevice);
  if (!combo) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  int select = 0;
  for (const JoystickListEntry& entry : JoystickDeviceList(host)) {
    const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.text.c_str()));
    // CB_ERR and CB_ERRSPACE are negative; such an entry is skipped and gets no item data.
    if (index < 0) continue;
    SendMessageW(combo, CB_SETITEMDATA, index, static_cast<LPARAM>(entry.itemData));
    if (selectedDevice >= 0 && entry.itemData == selectedDevice) select = static_cast<int>(index);
  }
  SendMessageW(combo, CB_SETCURSEL, select, 0);
}

// Greys the joystick's controls while its switch is clear.
void ShowJoystickSwitch(HWND window, SettingsWindowState& state) {
  const bool enabled = Checked(window, kSettingsJoystickEnabled);
  for (size_t index = 0; index < state.controls.size(); ++index) {
    // Every control is set either way, so setting the switch again enables the controls that were
    // greyed.
    if (state.controls[index]) EnableWindow(state.controls[index], SettingsControlEnabled(index, enabled));
  }
}

void ShowFloppyPolicyNote(HWND window, SettingsWindowState& state) {
  SetDlgItemTextW(window, kSettingsFloppyNote,
                  FloppyPolicyNote(Checked(window, kSettingsFloppyReadOnly), state.floppyReadOnlyByMount));
}

// A centre button's message on the live test line, kept there a while.
void ShowCentreMessage(HWND window, SettingsWindowState& state, const wchar_t* text) {
  SetDlgItemTextW(window, kSettingsLiveTest, text);
  // From now until liveTestAfter, the timer leaves the line alone, so the message is not
  // overwritten on the next 50 ms tick.
  state.liveTestAfter = GetTickCount64() + kCentreMessageMs;
}

void UpdateJoystickLiveTest(HWND window, SettingsWindowState& state) {
  const std::wstring text = JoystickLiveTestText(*state.joystick, SelectedJoystickDevice(window));
  SetDlgItemTextW(window, kSettingsLiveTest, text.c_str());
}

void ShowSelections(HWND window, SettingsWindowState& state) {
  const SettingsSelections s = SelectionsFromSettings(state.settings);
  Select(window, kSettingsAdapter, s.adapter);
  Select(window, kSettingsRam, s.ram);
  Select(window, kSettingsSpeed, s.speed);
  Select(window, kSettingsCrt, s.crt);
  // Scale 0, 1 or 2 checks kSettingsScaleFit plus that value, so kSettingsScaleOne and
  // kSettingsScaleTwo must be the next two ids, as ReadSettingsControls assumes in reverse.
  SetCheck(window, kSettingsScaleFit + s.scale, true);
  SetCheck(window, kSettingsFloppyReadOnly, s.floppyReadOnly);
  SetCheck(window, kSettingsJoystickEnabled, s.joystickEnabled);
  SetCheck(window, kSettingsInvertX, s.invertX);
  SetCheck(window, kSettingsInvertY, s.invertY);
  // The list is filled before the axis and button combos are set, and it restores the stored
  // device by its number, not by its position.
  FillJoystickList(window, *state.joystick, s.joystickDevice);
  Select(window, kSettingsJoystickAxis, s.axis);
  Select(window, kSettingsDeadZone, s.deadZone);
  Select(window, kSettingsButton1, s.button1);
  Select(window, kSettingsButton2, s.button2);
  // These two run last because they read the check boxes set above.
  ShowJoystickSwitch(window, state);
  ShowFloppyPolicyNote(window, state);
}

void ReadSettingsControls(HWND window, SettingsWindowState& state) {
  SettingsSelections s;
  s.adapter = Selected(window, kSettingsAdapter);
  s.ram = Selected(window, kSettingsRam);
  s.speed = Selected(window, kSettingsSpeed);
  s.crt = Selected(window, kSettingsCrt);
  // Fit (0) is the answer when neither fixed scale is checked.
  s.scale = Checked(window, kSettingsScaleOne) ? 1 : Checked(window, kSettingsScaleTwo) ? 2 : 0;
  s.floppyReadOnly = Checked(window, kSettingsFloppyReadOnly);
  s.joystickEnabled = Checked(window, kSettingsJoystickEnabled);
  s.joystickDevice = SelectedJoystickDevice(window);
  s.axis = Selected(window, kSettingsJoystickAxis);
  s.deadZone = Selected(window, kSettingsDeadZone);
  s.button1 = Selected(window, kSettingsButton1);
  s.button2 = Selected(window, kSettingsButton2);
  s.invertX = Checked(window, kSettingsInvertX);
  s.invertY = Checked(window, kSettingsInvertY);
  // Turns the raw indices back into settings; the centre values set by the buttons stay as they
  // are in the working copy.
  ReadSettingsSelections(s, state.settings);
}

void OnSettingsCommand(HWND window, SettingsWindowState& state, int id, int code) {
  switch (id) {
    case kSettingsOk:
      // The controls must be read before DestroyWindow, which takes them with it.
      ReadSettingsControls(window, state);
      state.accepted = true;
      // Once the window is destroyed, IsWindow fails and the loop in RunSettingsWindow ends.
      DestroyWindow(window);
      break;
    case kSettingsCancel:
      DestroyWindow(window);
      break;
    case kSettingsSetNeutral: {
      uint32_t x = 0, y = 0;
      if (!CaptureJoystickNeutral(*state.joystick, SelectedJoystickDevice(window), x, y)) {
        MessageBoxW(window, kNoJoystickToCentre, kNoJoystickCaption, MB_ICONINFORMATION | MB_OK);
        break;
      }
      // Stored only in the working copy, so Cancel drops a captured neutral.
      state.settings.joystick_manual_center = true;
      state.settings.joystick_center_x = x;
      state.settings.joystick_center_y = y;
      wchar_t text[160];
      swprintf(text, 160, L"Neutral captured: X=%lu  Y=%lu. Release D-pad before capturing.",
               static_cast<unsigned long>(x), static_cast<unsigned long>(y));
      ShowCentreMessage(window, state, text);
      break;
    }
    case kSettingsAutoCentre:
      // The stored centre values are kept; only the switch back to automatic is recorded.
      state.settings.joystick_manual_center = false;
      ShowCentreMessage(window, state, L"Automatic neutral-center detection selected.");
      break;
    case kSettingsJoystickEnabled:
      if (code == BN_CLICKED) ShowJoystickSwitch(window, state);
      break;
    case kSettingsFloppyReadOnly:
      if (code == BN_CLICKED) ShowFloppyPolicyNote(window, state);
      break;
    case kSettingsJoystickDevice:
      if (code == CBN_SELCHANGE) UpdateJoystickLiveTest(window, state);
      break;
    default:
      break;
  }
}

}  // namespace

LRESULT CALLBACK SettingsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SettingsWindowState* state = StateOf(window);
  switch (message) {
    case WM_CREATE: {
      // The state pointer comes from CreateWindowExW's last argument in RunSettingsWindow.
      state = static_cast<SettingsWindowState*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      CreateControls(window, reinterpret_cast<CREATESTRUCTW*>(lParam)->hInstance, *state);
      ShowSelections(window, *state);
      SetTimer(window, kLiveTestTimer, kLiveTestMs, nullptr);
      return 0;
    }
    case WM_TIMER:
      // The state check covers a timer message arriving before WM_CREATE has stored the pointer.
      if (state && wParam == kLiveTestTimer && GetTickCount64() >= state->liveTestAfter) {
        UpdateJoystickLiveTest(window, *state);
      }
      return 0;
    case WM_COMMAND:
      if (state) OnSettingsCommand(window, *state, LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // The timer is killed first so that no tick runs against a state block whose window is going
      // away.
      KillTimer(window, kLiveTestTimer);
      // The owner is enabled before this window goes, so that Windows hands
      // the activation back to it rather than to another program.
      if (HWND owner = GetWindow(window, GW_OWNER)) EnableWindow(owner, TRUE);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Runs as a modal window: it disables the owner and pumps messages until the window is destroyed,
// and it returns true and overwrites settings only after OK.
bool RunSettingsWindow(HWND owner, HINSTANCE instance, EmulatorSettings& settings, JoystickHost& joystick,
                       bool floppyReadOnlyByMount) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = SettingsWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = kSettingsWindowClass;
  // Every call registers the class again; a class already registered by an earlier call is
  // accepted.
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  SettingsWindowState state;
  state.settings = settings;
  state.joystick = &joystick;
  state.floppyReadOnlyByMount = floppyReadOnlyByMount;

  // With no owner, this default rectangle picks the monitor and serves as the rectangle the window
  // is placed against.
  RECT ownerRect{0, 0, kSettingsWindowWidth, kSettingsWindowHeight};
  if (owner) GetWindowRect(owner, &ownerRect);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  // If the monitor query fails, a work area this large leaves SettingsWindowRect almost no edge to
  // fit the window inside.
  RECT work{0, 0, 1 << 20, 1 << 20};
  if (GetMonitorInfoW(MonitorFromRect(&ownerRect, MONITOR_DEFAULTTONEAREST), &monitor)) work = monitor.rcWork;
  const LayoutRect place = SettingsWindowRect({ownerRect.left, ownerRect.top, ownerRect.right, ownerRect.bottom},
                                              {work.left, work.top, work.right, work.bottom});
  // WS_EX_CONTROLPARENT lets dialog navigation reach the child controls, and &state is the
  // WM_CREATE parameter.
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kSettingsWindowClass, kSettingsWindowTitle,
                                WS_POPUP | WS_CAPTION | WS_SYSMENU, place.left, place.top, place.Width(),
                                place.Height(), owner, nullptr, instance, &state);
  if (!window) return false;

  // The owner is disabled only after creation succeeds, so a failed creation leaves it usable.
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);

  MSG message;
  while (IsWindow(window)) {
    // GetMessageW takes messages for every window of the thread, so the disabled owner still
    // repaints while this loop runs.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the window without accepting.
    if (got == 0 || got == -1) {
      // A quit message ends the window unaccepted; the owner's loop sees it again.
      if (IsWindow(window)) DestroyWindow(window);
      if (owner) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
      }
      // The quit message was taken from the queue, so it is posted again with its exit code for
      // the outer loop.
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    // IsDialogMessageW handles Tab, the arrow keys and Enter for the controls, so those keys never
    // reach TranslateMessage.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (owner) {
    // WM_DESTROY has already enabled the owner; activating it here brings the focus back to it.
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  if (!state.accepted) return false;
  settings = state.settings;
  return true;
}

}  // namespace qel
