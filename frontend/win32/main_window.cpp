// The main window: its classes and creation, the start-up and shut-down
// sequences, the menu and the twelve buttons, the layout and the window fit,
// the panel and drive lamps, the 16 ms timer and the command dispatch.
#include <windows.h>

#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "frontend/command_ids.h"
#include "frontend/main_menu.h"
#include "frontend/saved_media.h"
#include "frontend/settings_window.h"
#include "frontend/win32/emulator_app.h"
#include "frontend/win32/resource.h"

namespace qel {

namespace {

constexpr wchar_t kMainClass[] = L"QEL486Alpha5MainWindow";
constexpr wchar_t kScreenClass[] = L"QEL486Alpha5ScreenWindow";
constexpr wchar_t kTitle[] = L"QEL 486 Emulator";
constexpr DWORD kMainStyle = 0x02CF0000;  // overlapped window, clip children
constexpr DWORD kScreenStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kStateRestored = WM_APP + 0x27;
// The framed panel round the screen, and the text on it (the lamps' labels
// and the status text).
constexpr COLORREF kPanelColour = RGB(0xCA, 0xC8, 0xBF);
constexpr COLORREF kStatusTextColour = RGB(0x2D, 0x32, 0x32);

struct ButtonEntry {
  const wchar_t* label;
  int id;
};
constexpr ButtonEntry kButtons[kButtonCount] = {
    {L"Floppy A:", kCommandMountFloppy},  {L"HDD C:", kCommandMountHddC},     {L"HDD D:", kCommandMountHddD},
    {L"Folder D:", kCommandMapFolder},    {L"CD-ROM E:", kCommandMountCdrom}, {L"Boot HDD", kCommandBootHdd},
    {L"Boot Floppy", kCommandBootFloppy}, {L"Pause", kCommandPause},          {L"Save State", kCommandSaveState},
    {L"Load State", kCommandLoadState},   {L"Reset", kCommandReset},          {L"DEBUG", kCommandDebug},
};
constexpr int kPauseButton = 7;
constexpr int kResetButton = 10;
static_assert(kButtons[kPauseButton].id == kCommandPause && kButtons[kResetButton].id == kCommandReset);

std::wstring RoamingFolder() {
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &known)) && known) {
    std::wstring folder = known;
    CoTaskMemFree(known);
    if (!folder.empty()) return folder;
  } else if (known) {
    CoTaskMemFree(known);
  }
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", buffer, 32768);
  if (length >= 1 && length <= 32767) return std::wstring(buffer, length);
  const DWORD current = GetCurrentDirectoryW(32768, buffer);
  return current >= 1 && current < 32768 ? std::wstring(buffer, current) : std::wstring(L".");
}

// A menu (the bar, or a popup) with its items and submenus, the commands
// this build cannot carry out greyed, and a submenu greyed when all its
// items are; nullptr when any of its menus cannot be made: the window then
// goes without a menu rather than with half of one.
HMENU MakeMenu(const std::vector<MenuItem>& items, bool bar, bool hasSaveStates) {
  HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
  if (!menu) return nullptr;
  for (const MenuItem& item : items) {
    if (item.label.empty()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (item.items.empty()) {
      const UINT grey = IsCommandAvailable(item.id, hasSaveStates) ? 0 : MF_GRAYED;
      AppendMenuW(menu, MF_STRING | grey, static_cast<UINT_PTR>(item.id), item.label.c_str());
    } else {
      HMENU popup = MakeMenu(item.items, false, hasSaveStates);
      if (!popup) {
        DestroyMenu(menu);
        return nullptr;
      }
      const bool any = std::any_of(item.items.begin(), item.items.end(), [&](const MenuItem& entry) {
        return IsCommandAvailable(entry.id, hasSaveStates);
      });
      if (!AppendMenuW(menu, MF_POPUP | (any ? 0 : MF_GRAYED), reinterpret_cast<UINT_PTR>(popup),
                       item.label.c_str())) {
        DestroyMenu(popup);
      }
    }
  }
  return menu;
}

}  // namespace

bool DibBuffer::Create(HDC reference, int w, int h) {
  Release();
  dc = CreateCompatibleDC(reference);
  if (!dc) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    Release();
    return false;
  }
  previous = SelectObject(dc, bitmap);
  pixels = static_cast<uint32_t*>(bits);
  width = w;
  height = h;
  return true;
}

void DibBuffer::Release() {
  if (dc && previous) SelectObject(dc, previous);
  if (bitmap) DeleteObject(bitmap);
  if (dc) DeleteDC(dc);
  *this = DibBuffer{};
}

EmulatorApp::EmulatorApp() { pointer.RequestResync(); }

EmulatorApp::~EmulatorApp() {
  machine.StopThread();
  textBuffer.Release();
  backBuffer.Release();
  windowBuffer.Release();
  if (interfaceFont) DeleteObject(interfaceFont);
  if (pointerPen) DeleteObject(pointerPen);
  if (panelBrush) DeleteObject(panelBrush);
}

bool EmulatorApp::CreateMainWindow(HINSTANCE inst) {
  instance = inst;
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_QEL486));
  if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);

  WNDCLASSEXW mainClass{};
  mainClass.cbSize = sizeof(mainClass);
  mainClass.lpfnWndProc = MainWindowProcThunk;
  mainClass.hInstance = instance;
  mainClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  mainClass.hIcon = icon;
  mainClass.hIconSm = icon;
  mainClass.lpszClassName = kMainClass;
  if (!RegisterClassExW(&mainClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  WNDCLASSEXW screenClass{};
  screenClass.cbSize = sizeof(screenClass);
  screenClass.lpfnWndProc = ScreenWindowProc;
  screenClass.hInstance = instance;
  screenClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  screenClass.lpszClassName = kScreenClass;
  if (!RegisterClassExW(&screenClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  HWND window = CreateWindowExW(0, kMainClass, kTitle, kMainStyle, CW_USEDEFAULT, CW_USEDEFAULT, 1180, 820, nullptr,
                                nullptr, instance, this);
  if (!window) return false;
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return true;
}

int EmulatorApp::RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

LRESULT CALLBACK EmulatorApp::MainWindowProcThunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* app = reinterpret_cast<EmulatorApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    app = static_cast<EmulatorApp*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
    if (app) app->mainWindow = window;
  }
  if (!app) return DefWindowProcW(window, message, wParam, lParam);
  return app->MainWindowProc(message, wParam, lParam);
}

LRESULT EmulatorApp::MainWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (GuestKeyMessage(mainWindow, message, wParam, lParam)) return 0;
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_SIZE:
      LayoutChildWindows();
      InvalidateRect(mainWindow, nullptr, FALSE);
      if (screenWindow) InvalidateRect(screenWindow, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      PaintMainWindow();
      return 0;
    case WM_GETMINMAXINFO:
      LimitWindowSize(*reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SYSCOMMAND:
      // Keys that reach the guest never open the menu (it is reached with
      // the mouse); the other system commands, and keys typed on the
      // window's buttons, keep their meaning.
      if ((wParam & 0xFFF0) == SC_KEYMENU && (GetFocus() == screenWindow || GetFocus() == mainWindow)) return 0;
      return DefWindowProcW(mainWindow, message, wParam, lParam);
    // The guest lets go of every key when the keyboard goes elsewhere: to
    // another program, a menu, or a dialog or message box (which disables
    // the window while it is open).
    case WM_KILLFOCUS:
    case WM_ENTERMENULOOP:
      ReleaseGuestKeys();
      return DefWindowProcW(mainWindow, message, wParam, lParam);
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) ReleaseGuestKeys();
      return DefWindowProcW(mainWindow, message, wParam, lParam);
    case WM_ACTIVATEAPP:
    case WM_ENABLE:
      if (!wParam) ReleaseGuestKeys();
      return DefWindowProcW(mainWindow, message, wParam, lParam);
    case WM_COMMAND:
      HandleMenuCommand(LOWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC:
      // The status text lies on the panel and takes its colours.
      if (reinterpret_cast<HWND>(lParam) == statusTextWindow && panelBrush) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kStatusTextColour);
        SetBkColor(dc, kPanelColour);
        return reinterpret_cast<LRESULT>(panelBrush);
      }
      return DefWindowProcW(mainWindow, message, wParam, lParam);
    case WM_DISPLAYCHANGE:
      // Another screen size may hold the asked scale, or no longer hold it.
      FitWindowToScreen(true);
      return DefWindowProcW(mainWindow, message, wParam, lParam);
    case WM_TIMER:
      OnTimer();
      return 0;
    case kStateRestored:
      // The debugger loaded a state (only a successful load is announced);
      // the keyboard stays with the debugger.
      ApplyEffects(commands.StateLoaded() & ~CommandEffects{kEffectFocusScreen});
      return 0;
    default:
      return DefWindowProcW(mainWindow, message, wParam, lParam);
  }
}

void EmulatorApp::OnCreate() {
  interfaceFont = CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  BuildMenu();
  CreateButtons();
  panelBrush = CreateSolidBrush(kPanelColour);
  // Placed beside the drive lamps by every layout, which measures their
  // labels.
  statusTextWindow = CreateWindowExW(0, L"STATIC", L"",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0,
                                     0, 0, mainWindow,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlStatusText)), instance,
                                     nullptr);
  if (statusTextWindow) SendMessageW(statusTextWindow, WM_SETFONT, reinterpret_cast<WPARAM>(interfaceFont), FALSE);
  UpdatePauseUi();
  // The screen child paints often and the whole of its rectangle: it clips
  // its siblings, so that it never paints over the status text.
  screenWindow = CreateWindowExW(0, kScreenClass, L"", kScreenStyle, 0, 0, 640, 480, mainWindow, nullptr, instance,
                                 this);
  SetTimer(mainWindow, kTimerId, 16, nullptr);

  stored.settings.ram_mb = 64;
  stored.settings.video_adapter = 3;
  stored.settings.crt_mode = 0;
  stored.settings.cpu_mhz = 0;
  stored.settings.scale_mode = 0;
  LoadSettings();
  machine.SetCpuMegahertz(stored.settings.cpu_mhz < 0 ? 0 : stored.settings.cpu_mhz);

  const std::wstring report = RestoreSavedMedia(stored.media, stored.settings.floppy_read_only, machine);
  if (!report.empty()) {
    MessageBoxW(mainWindow, report.c_str(), L"QEL 486 Emulator - Saved media", MB_ICONEXCLAMATION | MB_OK);
  }

  std::wstring error;
  session.machineInitialized = machine.Reconfigure(static_cast<int>(stored.settings.ram_mb),
                                                   static_cast<int>(stored.settings.video_adapter), error);
  if (!session.machineInitialized) {
    MessageBoxW(mainWindow, error.c_str(), L"QEL 486 Emulator - initialization", MB_ICONEXCLAMATION | MB_OK);
  }
  UpdatePauseUi();
  LayoutChildWindows();
  FitWindowToScreen(true);
  InvalidateStatus();
}

void EmulatorApp::OnDestroy() {
  KillTimer(mainWindow, kTimerId);
  SaveSettings();
  if (debugger) debugger->Close();
  machine.StopThread();
  textBuffer.Release();
  backBuffer.Release();
  windowBuffer.Release();
  PostQuitMessage(0);
}

void EmulatorApp::OnTimer() {
  // Whoever paused the machine (the Pause command, the debugger, a
  // breakpoint), the keys held then are let go; the releases wait in the
  // controller until the guest runs again.
  if (machineControl.IsPauseRequested() && keyboard.HoldsKeys()) ReleaseGuestKeys();
  if (!machineControl.IsPauseRequested()) PollHostPointer();
  PollHostJoystick();
  ApplyEffects(commands.WatchForStop());
  const uint64_t now = GetTickCount64();
  if (now - lastStatusRefresh >= 250) {
    lastStatusRefresh = now;
    UpdatePauseUi();
    InvalidateStatus();
  }
  FitWindowToScreen(false);
  if (screenWindow && machine.IsRunning()) InvalidateRect(screenWindow, nullptr, FALSE);
}

void EmulatorApp::BuildMenu() {
  const HMENU bar = MakeMenu(MainMenuBar(), true, machineControl.HasSaveStates());
  if (bar) SetMenu(mainWindow, bar);
}

void EmulatorApp::CreateButtons() {
  const bool states = machineControl.HasSaveStates();
  for (int i = 0; i < kButtonCount; ++i) {
    buttons[i] =
        CreateWindowExW(0, L"BUTTON", kButtons[i].label, 0x50010000, 0, 0, kButtonWidth, kButtonHeight, mainWindow,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtons[i].id)), instance, nullptr);
    if (!buttons[i]) continue;
    SendMessageW(buttons[i], WM_SETFONT, reinterpret_cast<WPARAM>(interfaceFont), TRUE);
    if (!IsCommandAvailable(kButtons[i].id, states)) EnableWindow(buttons[i], FALSE);
  }
}

void EmulatorApp::UpdatePauseUi() {
  const RunControlsState state =
      ComputeRunControls(machine.IsRunning(), machineControl.IsPauseRequested(), session.sessionActive, stored.media);
  if (HWND pause = buttons[kPauseButton]) {
    wchar_t current[16] = {};
    GetWindowTextW(pause, current, 16);
    if (wcscmp(current, state.pauseText) != 0) SetWindowTextW(pause, state.pauseText);
    EnableWindow(pause, state.pauseEnabled);
  }
  if (HWND reset = buttons[kResetButton]) EnableWindow(reset, state.resetEnabled);
  HMENU menu = GetMenu(mainWindow);
  if (!menu) return;
  auto enable = [menu](int id, bool enabled) {
    EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  };
  enable(kCommandPause, state.pauseEnabled);
  enable(kCommandReset, state.resetEnabled);
  CheckMenuItem(menu, kCommandPause, MF_BYCOMMAND | (state.pauseChecked ? MF_CHECKED : MF_UNCHECKED));
  enable(kCommandEjectFloppy, state.ejectFloppy);
  enable(kCommandEjectHddC, state.ejectHddC);
  enable(kCommandEjectHddD, state.ejectHddD);
  enable(kCommandEjectCdrom, state.ejectCdrom);
  DrawMenuBar(mainWindow);
}

void EmulatorApp::LayoutChildWindows() {
  if (!mainWindow) return;
  RECT client{};
  GetClientRect(mainWindow, &client);
  // Laid out for the guest size the window was last fitted to, not the
  // guest's size of this moment: at a fixed scale the window's size was
  // made for the one, and a guest that has changed its mode since (the
  // next timer tick fits the window to it) would lay out a picture the
  // window cannot hold.
  const MainLayout before = layout;
  layout = ComputeLayout(client.right - client.left, client.bottom - client.top, lastGuestSize.width,
                         lastGuestSize.height, shownScaleMode);
  const bool changed =
      layout.panel != before.panel || layout.screen != before.screen || layout.status != before.status;
  // A new scale in the same client size (a fallback to fit, say) brings no
  // WM_SIZE: the panel, the bezel and the lamps are drawn anew here.
  if (changed) InvalidateRect(mainWindow, nullptr, FALSE);

  // Every child goes to its place from the one layout in one batch. Their
  // old pixels are not taken along: where a child stood a moment ago
  // another may stand now, and each is drawn anew below.
  struct Placement {
    HWND window;
    LayoutRect rect;
  };
  std::vector<Placement> placements;
  for (int i = 0; i < kButtonCount; ++i) {
    if (buttons[i]) placements.push_back({buttons[i], layout.buttons[i]});
  }
  if (screenWindow) placements.push_back({screenWindow, layout.screen});
  if (statusTextWindow) placements.push_back({statusTextWindow, StatusTextPlace()});
  constexpr UINT kFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;
  HDWP batch = BeginDeferWindowPos(static_cast<int>(placements.size()));
  for (const Placement& p : placements) {
    if (!batch) break;
    batch = DeferWindowPos(batch, p.window, nullptr, p.rect.left, p.rect.top, p.rect.Width(), p.rect.Height(), kFlags);
  }
  if (!batch || !EndDeferWindowPos(batch)) {
    // Short of memory for the batch: one at a time, the same places.
    for (const Placement& p : placements) {
      SetWindowPos(p.window, nullptr, p.rect.left, p.rect.top, p.rect.Width(), p.rect.Height(), kFlags);
    }
  }
  for (HWND button : buttons) {
    if (button) InvalidateRect(button, nullptr, TRUE);
  }
  // The status text is fitted to its new width and drawn anew there after
  // every layout.
  RefreshStatusText();
  if (statusTextWindow) InvalidateRect(statusTextWindow, nullptr, TRUE);
  if (changed) DrawWindowNow();
}

// After a change of layout the whole window is drawn at once, before the
// window thread returns to its messages: no part may wait for its own paint
// message while the others stand at their new places, for the host may show
// the window between two of them (Wine hands what a window has drawn to the
// X server there once the window thread has been busy for a while). The
// paint messages that follow draw the same.
void EmulatorApp::DrawWindowNow() {
  if (!mainWindow || !IsWindowVisible(mainWindow) || IsIconic(mainWindow)) return;
  RECT client{};
  GetClientRect(mainWindow, &client);
  DrawLayoutNow(layout, client);
}

void EmulatorApp::DrawLayoutNow(const MainLayout& shown, const RECT& area) {
  // The window is made whole in the window buffer and copied with one blit
  // through a context that draws over the children too: Wine may also hand
  // a window over after any single drawing call once the window thread has
  // been busy for a while.
  HDC dc = GetDCEx(mainWindow, nullptr, DCX_CACHE);
  if (!dc) return;
  if (ComposeWindow(dc, shown, area)) {
    BitBlt(dc, 0, 0, windowBuffer.width, windowBuffer.height, windowBuffer.dc, 0, 0, SRCCOPY);
  }
  ReleaseDC(mainWindow, dc);
}

bool EmulatorApp::ComposeWindow(HDC reference, const MainLayout& shown, const RECT& area) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (width < 1 || height < 1) return false;
  if (!windowBuffer.Fit(reference, width, height)) return false;
  HDC dc = windowBuffer.dc;
  DrawMainWindow(dc, shown, area);
  auto print = [dc](HWND control, const LayoutRect& place) {
    if (!control) return;
    const int saved = SaveDC(dc);
    SetViewportOrgEx(dc, place.left, place.top, nullptr);
    IntersectClipRect(dc, 0, 0, place.Width(), place.Height());
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    RestoreDC(dc, saved);
  };
  for (int i = 0; i < kButtonCount; ++i) print(buttons[i], shown.buttons[i]);
  print(statusTextWindow, StatusTextRect(shown.status, statusLabelWidth, statusLineHeight));
  // A frame made for this screen size a moment ago (the window's fit makes
  // one before it changes the window's size) is shown as it is.
  const int w = shown.screen.Width(), h = shown.screen.Height();
  bool screenReady = backBuffer.dc && backBuffer.width == w && backBuffer.height == h;
  if (!screenReady) screenReady = RenderScreen(reference, w, h);
  if (screenReady) {
    BitBlt(dc, shown.screen.left, shown.screen.top, w, h, backBuffer.dc, 0, 0, SRCCOPY);
  } else {
    RECT screen{shown.screen.left, shown.screen.top, shown.screen.right, shown.screen.bottom};
    FillRect(dc, &screen, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
  GdiFlush();
  return true;
}

// Under Wine a new window size reaches the X server at once, and what the
// window has drawn only when its thread next waits for messages: with the
// paint messages handled first, the new size would be shown round the old
// picture for as long as they take. Waiting for nothing hands what is drawn
// over at once. (Windows returns at once and does nothing more.)
void EmulatorApp::HandWindowOver() { MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE); }

void EmulatorApp::FitWindowToScreen(bool force) {
  if (resizeGuard || !mainWindow) return;
  const ScreenDimensions guest = machine.ScreenSize();
  const ScreenDimensions size{std::max<uint32_t>(guest.width, 1), std::max<uint32_t>(guest.height, 1)};
  const bool changed = size.width != lastGuestSize.width || size.height != lastGuestSize.height;
  lastGuestSize = size;
  if (!force && !changed) return;
  // The window stays within the work area of the monitor it is on: the
  // room for the client area is that area less the frame, caption and menu.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT work{0, 0, 1 << 20, 1 << 20};
  if (GetMonitorInfoW(MonitorFromWindow(mainWindow, MONITOR_DEFAULTTONEAREST), &monitor)) work = monitor.rcWork;
  const UINT dpi = GetDpiForWindow(mainWindow);
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, kMainStyle, TRUE, 0, dpi);
  const ClientSize room{(work.right - work.left) - (frame.right - frame.left),
                        (work.bottom - work.top) - (frame.bottom - frame.top)};
  const ScaleChoice choice = ChooseScale(size.width, size.height, stored.settings.scale_mode, room);
  shownScaleMode = choice.shownMode;
  status.SetScaleNotice(choice.notice);
  RefreshStatusText();
  if (choice.client) {
    RECT target{0, 0, choice.client->width, choice.client->height};
    AdjustWindowRectExForDpi(&target, kMainStyle, TRUE, 0, dpi);
    const int width = target.right - target.left;
    const int height = target.bottom - target.top;
    // The window keeps its place unless that leaves part of it off the
    // work area.
    RECT now{};
    GetWindowRect(mainWindow, &now);
    const LayoutRect place =
        PlaceInWorkArea({now.left, now.top, now.left + width, now.top + height},
                        {work.left, work.top, work.right, work.bottom});
    // The guest's frame is made for the new screen size before the window
    // changes, so that the new window is drawn whole (LayoutChildWindows,
    // called for the new size) in the least time.
    const MainLayout next =
        ComputeLayout(choice.client->width, choice.client->height, size.width, size.height, shownScaleMode);
    if (HDC dc = GetDC(mainWindow)) {
      RenderScreen(dc, next.screen.Width(), next.screen.Height());
      ReleaseDC(mainWindow, dc);
    }
    // Under Wine the X server cuts a shrinking window to its new size before
    // the window is drawn anew there: its top-left corner shows the new
    // window first, drawn whole, and the cut leaves just that. (A growing
    // window shows its old picture whole, with the new room blank, until it
    // is drawn anew a moment later.)
    RECT client{};
    GetClientRect(mainWindow, &client);
    if (IsWindowVisible(mainWindow) && !IsIconic(mainWindow) && choice.client->width <= client.right &&
        choice.client->height <= client.bottom &&
        (choice.client->width < client.right || choice.client->height < client.bottom)) {
      DrawLayoutNow(next, client);
      HandWindowOver();
    }
    resizeGuard = true;
    SetWindowPos(mainWindow, nullptr, place.left, place.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    resizeGuard = false;
    HandWindowOver();
  }
  LayoutChildWindows();
}

SIZE EmulatorApp::MeasureInterfaceText(const std::wstring& text, int* lineHeight) {
  SIZE size{};
  HDC dc = GetDC(mainWindow);
  if (!dc) return size;
  HGDIOBJ oldFont = SelectObject(dc, interfaceFont);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (lineHeight) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    *lineHeight = metrics.tmHeight;
  }
  SelectObject(dc, oldFont);
  ReleaseDC(mainWindow, dc);
  return size;
}

void EmulatorApp::LimitWindowSize(MINMAXINFO& limits) {
  if (!interfaceFont) return;
  // At a fixed scale the least size holds the picture the window was last
  // fitted to (the fit sets the guest size and the scale before it changes
  // the window's size, which this limits too); in fit mode it holds the
  // panel whole with the widest label the disk lamp can show, so that it
  // does not change with the media; but never more than the work area of
  // the window's monitor.
  int32_t widestLabel = 0;
  for (const std::wstring& label : HardDiskLampLabels()) {
    widestLabel = std::max<int32_t>(widestLabel, MeasureInterfaceText(label).cx);
  }
  const ClientSize least = LeastClientSize(widestLabel, lastGuestSize.width, lastGuestSize.height, shownScaleMode);
  RECT outer{0, 0, least.width, least.height};
  AdjustWindowRectExForDpi(&outer, kMainStyle, TRUE, 0, GetDpiForWindow(mainWindow));
  LONG width = outer.right - outer.left;
  LONG height = outer.bottom - outer.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (GetMonitorInfoW(MonitorFromWindow(mainWindow, MONITOR_DEFAULTTONEAREST), &monitor)) {
    width = std::min(width, monitor.rcWork.right - monitor.rcWork.left);
    height = std::min(height, monitor.rcWork.bottom - monitor.rcWork.top);
  }
  limits.ptMinTrackSize.x = std::max(limits.ptMinTrackSize.x, width);
  limits.ptMinTrackSize.y = std::max(limits.ptMinTrackSize.y, height);
}

LayoutRect EmulatorApp::StatusTextPlace() {
  // The text starts past the disk lamp's label as it is drawn now.
  int lineHeight = 0;
  const SIZE label = MeasureInterfaceText(HardDiskLampLabel(machine.MediaActivity()), &lineHeight);
  statusLabelWidth = label.cx;
  statusLineHeight = lineHeight;
  return StatusTextRect(layout.status, label.cx, lineHeight);
}

void EmulatorApp::PlaceStatusText(bool redraw) {
  if (!statusTextWindow || !mainWindow) return;
  const LayoutRect place = StatusTextPlace();
  RECT now{};
  GetWindowRect(statusTextWindow, &now);
  MapWindowPoints(nullptr, mainWindow, reinterpret_cast<POINT*>(&now), 2);
  const bool moved =
      now.left != place.left || now.top != place.top || now.right != place.right || now.bottom != place.bottom;
  // The old bits are not taken along: where the text stood a moment ago
  // the screen child may have painted already.
  if (moved) {
    SetWindowPos(statusTextWindow, nullptr, place.left, place.top, place.Width(), place.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  }
  RefreshStatusText();
  if (moved || redraw) InvalidateRect(statusTextWindow, nullptr, TRUE);
}

void EmulatorApp::RefreshStatusText() {
  if (!statusTextWindow) return;
  RECT room{};
  GetClientRect(statusTextWindow, &room);
  const std::wstring text = FitStatusText(status.Shown(), room.right - room.left, [this](const std::wstring& t) {
    return static_cast<int32_t>(MeasureInterfaceText(t).cx);
  });
  std::wstring shown(static_cast<size_t>(std::max(GetWindowTextLengthW(statusTextWindow), 0)) + 1, L'\0');
  shown.resize(static_cast<size_t>(GetWindowTextW(statusTextWindow, shown.data(), static_cast<int>(shown.size()))));
  if (text != shown) SetWindowTextW(statusTextWindow, text.c_str());
}

void EmulatorApp::PaintMainWindow() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(mainWindow, &paint);
  RECT client{};
  GetClientRect(mainWindow, &client);
  // Drawn in the window buffer and copied in one blit (see DrawLayoutNow);
  // the children are left out of the copy.
  const int width = client.right, height = client.bottom;
  if (width > 0 && height > 0 && windowBuffer.Fit(dc, width, height)) {
    DrawMainWindow(windowBuffer.dc, layout, client);
    GdiFlush();
    BitBlt(dc, 0, 0, width, height, windowBuffer.dc, 0, 0, SRCCOPY);
  } else {
    DrawMainWindow(dc, layout, client);
  }
  EndPaint(mainWindow, &paint);
}

void EmulatorApp::DrawMainWindow(HDC dc, const MainLayout& shown, const RECT& client) {
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));

  RECT panel{shown.panel.left, shown.panel.top, shown.panel.right, shown.panel.bottom};
  if (panelBrush) FillRect(dc, &panel, panelBrush);
  HPEN outline = CreatePen(PS_SOLID, 1, RGB(0x70, 0x6D, 0x66));
  HGDIOBJ oldPen = SelectObject(dc, outline);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, panel.left, panel.top, panel.right, panel.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(outline);

  HBRUSH bezelBrush = CreateSolidBrush(RGB(0x0F, 0x0F, 0x0F));
  RECT bezel{shown.screen.left - 14, shown.screen.top - 14, shown.screen.right + 14, shown.screen.bottom + 14};
  FillRect(dc, &bezel, bezelBrush);
  DeleteObject(bezelBrush);

  const MediaActivityState media = machine.MediaActivity();
  HGDIOBJ oldFont = SelectObject(dc, interfaceFont);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kStatusTextColour);
  const std::wstring floppyLabel = FloppyLampLabel(media);
  DrawDriveLamp(dc, shown.status.left, shown.status.top, floppyLabel.c_str(), media.floppyPresent,
                media.floppyActive);
  const std::wstring diskLabel = HardDiskLampLabel(media);
  DrawDriveLamp(dc, shown.status.left + kDiskLampOffset, shown.status.top, diskLabel.c_str(), media.diskPresent,
                media.diskActive);
  SelectObject(dc, oldFont);
}

void EmulatorApp::DrawDriveLamp(HDC dc, int x, int top, const wchar_t* label, bool present, bool active) {
  const COLORREF colour = !present ? RGB(0x52, 0x52, 0x4E) : active ? RGB(0xDC, 0x1C, 0x1C) : RGB(0x19, 0xAA, 0x37);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0x2D, 0x2D, 0x2A));
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  Ellipse(dc, x, top + 8, x + 12, top + 20);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
  TextOutW(dc, x + kLampLabelOffset, top + kLampLabelTop, label, static_cast<int>(wcslen(label)));
}

void EmulatorApp::InvalidateStatus() {
  if (!mainWindow) return;
  RECT status{layout.status.left, layout.status.top, layout.status.right, layout.status.bottom};
  InvalidateRect(mainWindow, &status, FALSE);
  // A disk lamp's label that changed with the media moves the text.
  PlaceStatusText(false);
}

void EmulatorApp::ApplyEffects(CommandEffects effects) {
  if (effects & kEffectResyncPointer) pointer.RequestResync();
  if (effects & kEffectForgetKeys) keyboard.Forget();
  if (effects & kEffectSaveSettings) SaveSettings();
  if (effects & kEffectRefreshPauseUi) UpdatePauseUi();
  if (effects & kEffectFitWindow) FitWindowToScreen(true);
  if (effects & kEffectInvalidateMain) InvalidateRect(mainWindow, nullptr, FALSE);
  if (screenWindow && (effects & kEffectFocusScreen)) SetFocus(screenWindow);
  if (screenWindow && (effects & kEffectInvalidateScreen)) InvalidateRect(screenWindow, nullptr, FALSE);
  if (effects & kEffectInvalidateStatus) InvalidateStatus();
}

void EmulatorApp::LoadSettings() {
  settingsPath = SettingsFilePath(RoamingFolder());
  ReadSettingsFile(settingsPath, stored);
  session.lastBootFromFloppy = stored.lastBootFromFloppy;
}

void EmulatorApp::SaveSettings() {
  if (settingsPath.empty()) return;
  stored.lastBootFromFloppy = session.lastBootFromFloppy;
  WriteSettingsFile(settingsPath, stored);
}

void EmulatorApp::HandleMenuCommand(int id) {
  if (!IsCommandAvailable(id, machineControl.HasSaveStates())) return;
  switch (id) {
    case kCommandBootHdd:
      ApplyEffects(commands.Boot(false));
      break;
    case kCommandBootFloppy:
      ApplyEffects(commands.Boot(true));
      break;
    case kCommandPause:
      ApplyEffects(commands.TogglePause());
      break;
    case kCommandReset:
      ApplyEffects(commands.Reset());
      break;
    case kCommandSaveState:
      ApplyEffects(commands.SaveState());
      break;
    case kCommandLoadState:
      ApplyEffects(commands.LoadState());
      break;
    case kCommandExit:
      DestroyWindow(mainWindow);
      break;
    case kCommandMountFloppy:
      ApplyEffects(mediaCommands.MountDisk(MediaDrive::kFloppyA));
      break;
    case kCommandMountHddC:
      ApplyEffects(mediaCommands.MountDisk(MediaDrive::kHddC));
      break;
    case kCommandMountHddD:
      ApplyEffects(mediaCommands.MountDisk(MediaDrive::kHddD));
      break;
    case kCommandMapFolder:
      ApplyEffects(mediaCommands.MapFolder());
      break;
    case kCommandMountCdrom:
      ApplyEffects(mediaCommands.MountCdrom());
      break;
    case kCommandEjectFloppy:
      ApplyEffects(mediaCommands.Eject(MediaDrive::kFloppyA));
      break;
    case kCommandEjectHddC:
      ApplyEffects(mediaCommands.Eject(MediaDrive::kHddC));
      break;
    case kCommandEjectHddD:
      ApplyEffects(mediaCommands.Eject(MediaDrive::kHddD));
      break;
    case kCommandEjectCdrom:
      ApplyEffects(mediaCommands.Eject(MediaDrive::kCdrom));
      break;
    case kCommandAbout:
      ShowAboutBox();
      break;
    case kCommandSettings:
      ApplySettingsCommand();
      break;
    case kCommandDebug:
      OpenDebugger();
      break;
    default:
      if (id >= kCommandBlankFloppyFirst && id < kCommandBlankFloppyFirst + kBlankFloppyFormats) {
        ApplyEffects(mediaCommands.CreateBlankFloppy(id - kCommandBlankFloppyFirst));
      } else if (id >= kCommandBlankHddFirst && id < kCommandBlankHddFirst + kBlankHddSizes) {
        ApplyEffects(mediaCommands.CreateBlankHdd(id - kCommandBlankHddFirst));
      }
      break;
  }
}

void EmulatorApp::ApplySettingsCommand() {
  // The window runs its own loop, in which a posted command could ask for
  // it a second time.
  if (settingsWindowOpen) return;
  EmulatorSettings edited = stored.settings;
  settingsWindowOpen = true;
  const bool accepted =
      RunSettingsWindow(mainWindow, instance, edited, joystickHost, FloppyReadOnlyByMount(stored.media));
  settingsWindowOpen = false;
  if (!accepted || !mainWindow || !IsWindow(mainWindow)) return;
  const SettingsApplied applied =
      ApplySettings(edited, stored.settings, settingsMachine, mediaCommands, dialogs, session);
  // The rebuilt machine boots again as a reset does, from the last source.
  if (applied.bootAgain) ApplyEffects(commands.Reset());
  if (applied.change.joystick) {
    joystickRuntime.Forget();
    PollHostJoystick();
  }
  if (!(applied.effects & kEffectFitWindow)) LayoutChildWindows();
  ApplyEffects(applied.effects | kEffectRefreshPauseUi);
}

void EmulatorApp::OpenDebugger() {
  if (!debugger) debugger = std::make_unique<DebuggerWindow>(instance, mainWindow, &machine);
  if (!debugger->Open()) {
    MessageBoxW(mainWindow, L"Could not open the live debugger window.", L"QEL 486 Emulator - DEBUG",
                MB_ICONERROR | MB_OK);
  }
  UpdatePauseUi();
  InvalidateStatus();
}

std::wstring Win32Dialogs::AskStatePath(bool forSaving, const std::wstring& suggestion) {
  std::wstring buffer(32768, L'\0');
  suggestion.copy(buffer.data(), std::min<size_t>(suggestion.size(), buffer.size() - 1));
  static const wchar_t kFilter[] = L"QEL 486 save states (*.q486state)\0*.q486state\0All files (*.*)\0*.*\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = app.mainWindow;
  dialog.lpstrFilter = kFilter;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrDefExt = L"q486state";
  dialog.lpstrTitle = forSaving ? L"Save QEL 486 session state" : L"Load QEL 486 session state";
  // A state is read whole and never written through: "Open as read-only"
  // would mean nothing here.
  dialog.Flags = OFN_HIDEREADONLY | (forSaving ? (OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_EXPLORER)
                                               : (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER));
  const BOOL chosen = forSaving ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  if (!chosen) return {};
  return std::wstring(buffer.c_str());
}

void Win32Dialogs::ShowMessage(const std::wstring& caption, const std::wstring& text, MessageIcon icon) {
  const UINT flags = icon == MessageIcon::kError     ? MB_ICONERROR
                     : icon == MessageIcon::kWarning ? MB_ICONEXCLAMATION
                                                     : MB_ICONINFORMATION;
  MessageBoxW(app.mainWindow, text.c_str(), caption.c_str(), flags | MB_OK);
}

void Win32Dialogs::ShowStatus(const StatusMessage& message) {
  app.status.ShowMessage(message);
  app.RefreshStatusText();
}

bool Win32Dialogs::AskYesNo(const std::wstring& caption, const std::wstring& text) {
  return MessageBoxW(app.mainWindow, text.c_str(), caption.c_str(), MB_ICONQUESTION | MB_YESNO) == IDYES;
}

bool Win32Dialogs::AskYesNoWarning(const std::wstring& caption, const std::wstring& text) {
  return MessageBoxW(app.mainWindow, text.c_str(), caption.c_str(), MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2) ==
         IDYES;
}

ImageChoice Win32Dialogs::AskImagePath(ImageDialog kind, const std::wstring& suggestion) {
  static const wchar_t kDiskFilter[] =
      L"Disk images (*.img;*.ima;*.flp;*.hdd;*.raw;*.vhd;*.bin)\0*.img;*.ima;*.flp;*.hdd;*.raw;*.vhd;*.bin\0"
      L"VHD images (*.vhd)\0*.vhd\0"
      L"Raw/HDD images (*.img;*.hdd;*.raw;*.bin)\0*.img;*.hdd;*.raw;*.bin\0"
      L"Floppy images (*.img;*.ima;*.flp;*.raw;*.bin)\0*.img;*.ima;*.flp;*.raw;*.bin\0"
      L"All files (*.*)\0*.*\0";
  static const wchar_t kIsoFilter[] = L"CD-ROM ISO images (*.iso)\0*.iso\0All files (*.*)\0*.*\0";
  static const wchar_t kBlankFloppyFilter[] = L"Floppy image (*.img)\0*.img\0All files (*.*)\0*.*\0";
  static const wchar_t kBlankHddFilter[] =
      L"Raw HDD image (*.img;*.hdd;*.raw)\0*.img;*.hdd;*.raw\0All files (*.*)\0*.*\0";
  std::wstring buffer(32768, L'\0');
  suggestion.copy(buffer.data(), std::min<size_t>(suggestion.size(), buffer.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = app.mainWindow;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  const DWORD readOnlyBox = OffersReadOnlyChoice(kind) ? 0 : OFN_HIDEREADONLY;
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | readOnlyBox;
  bool saving = false;
  switch (kind) {
    case ImageDialog::kFloppyA:
    case ImageDialog::kHddC:
    case ImageDialog::kHddD:
      dialog.lpstrFilter = kDiskFilter;
      dialog.lpstrTitle = kind == ImageDialog::kFloppyA ? L"Mount floppy image as A:"
                          : kind == ImageDialog::kHddC  ? L"Mount HDD image as C:"
                                                        : L"Mount HDD image as D:";
      break;
    case ImageDialog::kCdrom:
      dialog.lpstrFilter = kIsoFilter;
      dialog.lpstrTitle = L"Mount CD-ROM ISO image";
      dialog.lpstrDefExt = L"iso";
      break;
    case ImageDialog::kBlankFloppy:
    case ImageDialog::kBlankHdd:
      saving = true;
      dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_EXPLORER | readOnlyBox;
      dialog.lpstrFilter = kind == ImageDialog::kBlankFloppy ? kBlankFloppyFilter : kBlankHddFilter;
      dialog.lpstrTitle = kind == ImageDialog::kBlankFloppy ? L"Create blank floppy image" : L"Create blank HDD image";
      dialog.lpstrDefExt = kind == ImageDialog::kBlankFloppy ? L"img" : L"hdd";
      break;
  }
  const BOOL chosen = saving ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  if (!chosen) return {};
  return {std::wstring(buffer.c_str()), OffersReadOnlyChoice(kind) && (dialog.Flags & OFN_READONLY) != 0};
}

std::wstring Win32Dialogs::AskFolder() {
  wchar_t chosen[MAX_PATH] = {};
  BROWSEINFOW browse{};
  browse.hwndOwner = app.mainWindow;
  browse.pszDisplayName = chosen;
  browse.lpszTitle = L"Select the host folder to expose as virtual D:";
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse);
  if (!item) return {};
  std::wstring folder;
  if (SHGetPathFromIDListW(item, chosen)) folder = chosen;
  CoTaskMemFree(item);
  return folder;
}

}  // namespace qel
