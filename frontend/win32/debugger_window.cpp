// The debugger window's frame: its class and fonts, the controls and their
// pages, the layout, the two timers, the command dispatch, the status
// refresh that polls the machine, and the run controls with hold-to-step.
#include "frontend/win32/debugger_window.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <string_view>

#include "analysis/live_analysis_provider.h"
#include "frontend/win32/resource.h"
#include "machine/machine.h"

namespace qel {

namespace {

// The class is registered once per process under this name; Open looks for it before registering.
constexpr wchar_t kClassName[] = L"QEL486Stavik42LiveDebugger";
// The status timer drives RefreshStatus and the automatic live refreshes. The hold timer repeats
// steps while Step is held.
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT_PTR kHoldTimer = 2;
// Private messages: kDestinationPicked carries a listing row in its wParam, and kMapPosition
// carries a map position; WindowProc handles both.
constexpr UINT kDestinationPicked = WM_APP + 40;
constexpr UINT kMapPosition = WM_APP + 41;

// The kind picks a control's window class and styles in CreateControls.
enum Kind { kButton, kCaption, kEdit, kMonoEdit, kMultiEdit, kList, kCombo, kCheck, kOther };

// One control to create: its id, its kind and its initial text.
struct ControlLayout {
  int id;
  Kind kind;
  const wchar_t* text;
};

// In creation order, which is also the tab order.
const ControlLayout kControls[] = {
    {kDbgStatusLine, kCaption, L"Debugger ready"},
    {kDbgPause, kButton, L"Pause"},
    {kDbgStep, kButton, L"Step"},
    {kDbgRun, kButton, L"Run / Resume"},
    {kDbgToggleBp, kButton, L"Toggle BP"},
    {kDbgSaveState, kButton, L"Save State"},
    {kDbgLoadState, kButton, L"Load State"},
    {kDbgMapCaption, kCaption, L"MEMORY MAP - installed physical RAM / heterogeneity"},
    {kDbgRefreshMap, kButton, L"Refresh map"},
    {kDbgMapStrip, kOther, L""},
    {kDbgMapTrackbar, kOther, L""},
    {kDbgListingCaption, kCaption, L"DISASSEMBLY - linear address"},
    {kDbgListingAddress, kMonoEdit, L""},
    {kDbgGo, kButton, L"Go"},
    {kDbgPc, kButton, L"PC"},
    {kDbgGutter, kOther, L""},
    {kDbgListing, kList, L""},
    {kDbgTargetField, kMonoEdit, L"00000000"},
    {kDbgNop, kButton, L"NOP instr"},
    {kDbgRetarget, kButton, L"Retarget branch"},
    {kDbgForceJmp, kButton, L"Force JMP"},
    {kDbgCommentField, kMonoEdit, L""},
    {kDbgSetComment, kButton, L"Set comment"},
    {kDbgTabs, kOther, L""},
    {kDbgRegisterCaption, kCaption, L"REGISTERS / CPU STATE"},
    {kDbgRegisterDump, kMultiEdit, L""},
    {kDbgRegisterCombo, kCombo, L""},
    {kDbgRegisterValue, kMonoEdit, L""},
    {kDbgSetRegister, kButton, L"Set register"},
    {kDbgBreakpointCaption, kCaption, L"BREAKPOINTS - linear execution addresses"},
    {kDbgBreakpointField, kMonoEdit, L""},
    {kDbgBreakpointAdd, kButton, L"Add"},
    {kDbgBreakpointRemove, kButton, L"Remove"},
    {kDbgBreakpointGoTo, kButton, L"Go to"},
    {kDbgBreakpointList, kList, L""},
    {kDbgSearchCaption, kCaption, L"WHOLE-RAM SEARCH - examples: 10 1A 23 4F   or   \"GAME OVER\""},
    {kDbgSearchMode, kCombo, L""},
    {kDbgSearchPattern, kMonoEdit, L"\"GAME OVER\""},
    {kDbgSearchRam, kButton, L"Search RAM"},
    {kDbgSearchStatus, kCaption, L"Pause the VM, then search installed physical RAM."},
    {kDbgSearchResults, kList, L""},
    {kDbgSearchGoTo, kButton, L"Go to result"},
    {kDbgTrainerCaption, kCaption,
     L"Exact-byte trainer: enter 5 + New, lose a life, enter 4 + Next, then 3, 2, 1..."},
    {kDbgTrainerValue, kMonoEdit, L"5"},
    {kDbgNewScan, kButton, L"New scan"},
    {kDbgNextValue, kButton, L"Next value"},
    {kDbgTrainerStatus, kCaption, L"No trainer scan yet. Values are decimal unless written 0xNN / $NN / NNh."},
    {kDbgCandidates, kList, L""},
    {kDbgCandidateGo, kButton, L"Go"},
    {kDbgPatchValue, kMonoEdit, L"99"},
    {kDbgTrainerPatch, kButton, L"Patch"},
    {kDbgFreeze, kButton, L"Freeze"},
    {kDbgUnfreeze, kButton, L"Unfreeze"},
    {kDbgClearFreezes, kButton, L"Clear freezes"},
    {kDbgSaveScan, kButton, L"Save scan"},
    {kDbgLoadScan, kButton, L"Load scan"},
    {kDbgLiveCaption, kCaption,
     L"LIVE process-aware analysis: DOS PSPs, Win16 HTASK/TDBs, Win9x KERNEL32 PDBs, memory/modules and "
     L"emulator-observed CALL targets."},
    {kDbgLiveView, kCombo, L""},
    {kDbgLiveRefresh, kButton, L"Refresh"},
    {kDbgProcessCombo, kCombo, L""},
    {kDbgCurrentProcess, kButton, L"Current"},
    {kDbgTrackActivity, kCheck, L"Track R/W/X while running"},
    {kDbgResetActivity, kButton, L"Reset activity"},
    {kDbgTraceCalls, kCheck, L"Trace executed CALLs while running"},
    {kDbgResetTrace, kButton, L"Reset trace"},
    {kDbgLiveStatus, kCaption,
     L"Process/task, subroutine and R/W/X views auto-refresh while the guest runs. Pause only to navigate, edit or "
     L"patch stable machine state."},
    {kDbgLiveList, kOther, L""},
    {kDbgLiveGoTo, kButton, L"Go to"},
    {kDbgPatchCaption, kCaption,
     L"Reversible instruction patches: each patch keeps the original bytes, so it can be undone. Undo/Redo "
     L"changes live guest bytes; Clear list does not revert them."},
    {kDbgPatchList, kList, L""},
    {kDbgUndo, kButton, L"Undo"},
    {kDbgRedo, kButton, L"Redo"},
    {kDbgPatchGoTo, kButton, L"Go to"},
    {kDbgClearPatches, kButton, L"Clear list"},
    {kDbgHexCaption, kCaption, L"HEX EDITOR - 256 bytes (edit HEX or ASCII)"},
    {kDbgMemoryAddress, kMonoEdit, L""},
    {kDbgPhysical, kCheck, L"Physical"},
    {kDbgMemoryRefresh, kButton, L"Refresh"},
    {kDbgOffsetColumn, kMultiEdit, L""},
    {kDbgHexColumn, kMultiEdit, L""},
    {kDbgAsciiColumn, kMultiEdit, L""},
    {kDbgApplyHex, kButton, L"Apply HEX"},
    {kDbgApplyAscii, kButton, L"Apply ASCII"},
    {kDbgWriteAddress, kMonoEdit, L""},
    {kDbgWriteBytesField, kMonoEdit, L"90 90"},
    {kDbgWriteBytes, kButton, L"Write bytes"},
};

// A wrapping label is drawn word-wrapped and without mnemonic prefixes. A change of its text may
// make the window lay itself out again.
bool IsWrappingLabel(int id) {
  return std::find(kDbgWrappingLabels.begin(), kDbgWrappingLabels.end(), id) != kDbgWrappingLabels.end();
}

// The smallest size the window may take, before its pages' texts are known.
constexpr int kDesignedMinimumWidth = 1120;
constexpr int kDesignedMinimumHeight = 820;
// The pixels a list box leaves beside a row's text, with a little room
// after its last character.
constexpr int kListingTextMargin = 8;

// Controls given the fixed-pitch font, in addition to every kMonoEdit field.
bool IsMono(int id) {
  switch (id) {
    case kDbgListing: case kDbgRegisterDump: case kDbgRegisterCombo: case kDbgBreakpointList:
    case kDbgSearchResults: case kDbgCandidates: case kDbgLiveList: case kDbgPatchList: case kDbgOffsetColumn:
    case kDbgHexColumn: case kDbgAsciiColumn:
      return true;
    default:
      return false;
  }
}

// The same two-pass UTF-8 to UTF-16 conversion as on the Trainer page; empty or unconvertible
// input gives an empty string.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

// The analysis provider is made here, so it exists before any window does. Only Open creates the
// window.
DebuggerWindow::DebuggerWindow(HINSTANCE instance, HWND mainWindow, Machine* machine)
    : instance(instance), mainWindow(mainWindow), machine(machine), analysis(MakeLiveAnalysisProvider()) {}

// Destroying the window first lets WM_NCDESTROY reset its state while the fonts still exist. The
// fonts are deleted after the controls that drew with them.
DebuggerWindow::~DebuggerWindow() {
  if (window) DestroyWindow(window);
  if (monoFont) DeleteObject(monoFont);
  if (uiFont) DeleteObject(uiFont);
}

// A null provider is replaced by a placeholder, so `analysis` is never null. The view combo is
// filled from the provider only when the controls are created.
void DebuggerWindow::SetAnalysisProvider(std::unique_ptr<LiveAnalysisProvider> provider) {
  analysis = provider ? std::move(provider) : MakePlaceholderAnalysisProvider();
}

// A second Open restores and raises the existing window and returns true. Otherwise it loads the
// common control classes for the trackbar, tabs and list view, and registers the window class if
// that is not done yet. The window is created with `this` as its creation data. WM_CREATE builds
// the controls before CreateWindowExW returns, so the size fit and the first status refresh below
// find them in place.
bool DebuggerWindow::Open() {
  if (window) {
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return true;
  }
  INITCOMMONCONTROLSEX common{sizeof(common), ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&common);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (!GetClassInfoExW(instance, kClassName, &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = StaticWindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_QEL486));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc)) return false;
  }
  // 1380 by 920 is the designed size; FitIntoWorkArea adjusts it to the monitor.
  HWND created = CreateWindowExW(WS_EX_APPWINDOW, kClassName, L"QEL 486 Live Debugger / Trainer",
                                 WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 1380, 920,
                                 nullptr, nullptr, instance, this);
  // `window` was set by StaticWindowProc at WM_NCCREATE; `created` is only checked here.
  if (!created) return false;
  FitIntoWorkArea();
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  RefreshStatus(true);
  return true;
}

// Keeps the window at least the least size and within the work area of its monitor, moving it left
// or up as needed. Example: a 1280 by 720 work area at 0,0, a 1380 by 920 window at 100,50, and a
// least size of 1120 by 900 give width max(min(1380, 1280), 1120) = 1280 and height max(min(920,
// 720), 900) = 900. The position becomes x 0 and y max(0, 720 - 900) = 0, so the least height wins
// over the small screen.
void DebuggerWindow::FitIntoWorkArea() {
  RECT place{};
  GetWindowRect(window, &place);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  // Without monitor information the window stays where it was created.
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& work = monitor.rcWork;
  // As designed, or as tall as the pages' texts need; on a smaller screen
  // no larger than its work area, unless that is below the least size.
  const int workWidth = work.right - work.left;
  const int workHeight = work.bottom - work.top;
  const int leastHeight = std::max(kDesignedMinimumHeight, minimumHeight);
  const int leastWidth = std::max(kDesignedMinimumWidth, minimumWidth);
  const int width = std::max(std::min<int>(place.right - place.left, workWidth), leastWidth);
  const int height = std::max(std::min<int>(std::max<int>(place.bottom - place.top, leastHeight), workHeight),
                              leastHeight);
  const int x = std::max<int>(work.left, std::min<int>(place.left, work.right - width));
  const int y = std::max<int>(work.top, std::min<int>(place.top, work.bottom - height));
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void DebuggerWindow::Close() {
  if (window) DestroyWindow(window);
}

// WM_NCCREATE is the first message carrying `this`, which is stored in the window's user data.
// Messages that arrive before it, such as WM_GETMINMAXINFO, or after WM_NCDESTROY clears it, go to
// the default procedure.
LRESULT CALLBACK DebuggerWindow::StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<DebuggerWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<DebuggerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  // No failure of a command may escape into the system's message dispatch.
  try {
    return self->WindowProc(message, wParam, lParam);
  } catch (const std::exception& failure) {
    // A standard exception's text is shown in a box. Any other exception is reported without
    // detail, and the message returns 0 either way.
    const std::string what = failure.what();
    MessageBoxW(hwnd, (L"The debugger command failed: " + Widen(what)).c_str(), L"QEL 486 Debugger",
                MB_ICONERROR | MB_OK);
  } catch (...) {
    MessageBoxW(hwnd, L"The debugger command failed.", L"QEL 486 Debugger", MB_ICONERROR | MB_OK);
  }
  return 0;
}

LRESULT DebuggerWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // The fonts come first: CreateControls gives each control one of them, and MeasureColumns
      // measures text in them. The negative heights ask for character heights in pixels.
      uiFont = CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
      monoFont = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
      CreateControls();
      // The order matters. Columns are measured in the controls' fonts, the minimum height needs
      // those widths, and the layout needs both.
      MeasureColumns();
      minimumHeight = MinimumWindowHeight();
      // The status timer fires every 180 milliseconds until WM_DESTROY.
      SetTimer(window, kStatusTimer, 180, nullptr);
      LayoutControls();
      return 0;
    case WM_SIZE:
      LayoutControls();
      return 0;
    case WM_GETMINMAXINFO:
      // The least tracking size is the larger of the designed minimum and what the measured texts
      // need.
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {std::max(kDesignedMinimumWidth, minimumWidth),
                                                               std::max(kDesignedMinimumHeight, minimumHeight)};
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      KillTimer(window, kStatusTimer);
      KillTimer(window, kHoldTimer);
      return 0;
    case WM_NCDESTROY: {
      // User data is cleared first, so any later message for this handle goes to the default
      // procedure. The object's window state is reset, so a later Open starts with a fresh set of
      // controls.
      HWND closing = window;
      SetWindowLongPtrW(closing, GWLP_USERDATA, 0);
      window = nullptr;
      controls.clear();
      holdActive = false;
      shownRegisters.clear();
      shownRegisterIndex = -1;
      return DefWindowProcW(closing, message, wParam, lParam);
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // A tab change shows the new page's controls and lays them out. A double-click in the live
      // list opens its entry.
      if (header->idFrom == kDbgTabs && header->code == TCN_SELCHANGE) {
        ShowSelectedPage();
        LayoutControls();
      } else if (header->idFrom == kDbgLiveList && header->code == NM_DBLCLK) {
        OpenAnalysisEntry();
      }
      return 0;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (wParam == kDbgGutter) DrawGutter(*item);
      if (wParam == kDbgMapStrip) DrawMemoryMap(*item);
      // Only the gutter and map strip are drawn here, but TRUE is returned for any id.
      return TRUE;
    }
    case WM_HSCROLL:
      if (reinterpret_cast<HWND>(lParam) == Control(kDbgMapTrackbar)) {
        switch (LOWORD(wParam)) {
          // Thumb tracking is not among these codes, so dragging the thumb selects a position only
          // when it is released or the track ends.
          case TB_LINEUP: case TB_LINEDOWN: case TB_PAGEUP: case TB_PAGEDOWN: case TB_THUMBPOSITION:
          case TB_ENDTRACK:
            SelectMapPosition(static_cast<int32_t>(SendMessageW(Control(kDbgMapTrackbar), TBM_GETPOS, 0, 0)));
            return 0;
          default:
            break;
        }
      }
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_TIMER:
      if (wParam == kStatusTimer) {
        RefreshStatus(false);
        // Tab 3 is the Live Analysis page, its index in the tab list. An automatic refresh runs at
        // most every 1.5 seconds, and only for views the provider reports as refreshing
        // themselves.
        if (SelectedTab() == 3) {
          const uint64_t now = GetTickCount64();
          const int view = static_cast<int>(SendMessageW(Control(kDbgLiveView), CB_GETCURSEL, 0, 0));
          if (now - lastLiveRefreshTick >= 1500 && analysis->AutoRefreshes(view < 0 ? 0 : view)) {
            lastLiveRefreshTick = now;
            RefreshLiveAnalysis(true);
          }
        }
      } else if (wParam == kHoldTimer) {
        HoldStepTick();
      }
      return 0;
    case kDestinationPicked: {
      // The pending pick is cleared before anything is checked, so a stale or out-of-range pick is
      // dropped rather than kept. Both the source row and the picked row must index the listing.
      const int source = pickSourceRow;
      pickSourceRow = -1;
      const int picked = static_cast<int>(wParam);
      const int count = static_cast<int>(records.size());
      if (source < 0 || source >= count || picked < 0 || picked >= count) return 0;
      // The picked row's address goes into the target field and the source row is selected again,
      // so the retarget command reads both as if they had been entered by hand.
      SetText(kDbgTargetField, FormatHexWidth(records[picked].address, 8));
      SendMessageW(Control(kDbgListing), LB_SETCURSEL, source, 0);
      BranchEditCommand(kDbgRetarget);
      return 0;
    }
    case kMapPosition:
      SelectMapPosition(static_cast<int32_t>(wParam));
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Only ids from 2101 to 2341 are dispatched. Any other command is consumed here without
      // default handling.
      if (id >= 2101 && id <= 2341) OnCommand(id, HIWORD(wParam));
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Creates every control in kControls, in table order, at a small size that LayoutControls
// replaces. It then fills the tabs and combos, sets the check boxes and subclasses the controls
// that take special input. Last, it refills the listing, breakpoint, patch and candidate lists
// from what this object kept while the window was closed.
void DebuggerWindow::CreateControls() {
  for (const ControlLayout& layout : kControls) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    const wchar_t* cls = L"STATIC";
    switch (layout.kind) {
      case kButton:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
      case kCheck:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case kCaption:
        // The pages' captions and statuses wrap; they show guest names too,
        // so an ampersand is a character, never a mnemonic.
        style |= IsWrappingLabel(layout.id) ? SS_LEFT | SS_NOPREFIX : SS_LEFTNOWORDWRAP;
        break;
      case kEdit:
      case kMonoEdit:
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case kMultiEdit:
        cls = L"EDIT";
        // Rows never wrap: a font wider than planned scrolls instead.
        style |= WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_AUTOHSCROLL;
        // The register lines are longer than the page is wide in most fonts.
        if (layout.id == kDbgHexColumn || layout.id == kDbgRegisterDump) style |= WS_HSCROLL;
        // The register dump and offset column are read-only; the hex and ASCII columns stay
        // editable.
        if (layout.id == kDbgRegisterDump || layout.id == kDbgOffsetColumn) style |= ES_READONLY;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case kList:
        cls = L"LISTBOX";
        // LBS_NOINTEGRALHEIGHT lets a list take exactly the height the layout gives it.
        style |= WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL | LBS_NOINTEGRALHEIGHT;
        if (layout.id != kDbgBreakpointList) style |= WS_HSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case kCombo:
        cls = L"COMBOBOX";
        style |= WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL;
        break;
      case kOther:
        break;
    }
    if (layout.id == kDbgGutter) style |= SS_OWNERDRAW;
    if (layout.id == kDbgMapStrip) style |= SS_OWNERDRAW | SS_NOTIFY;
    if (layout.id == kDbgMapTrackbar) {
      cls = TRACKBAR_CLASSW;
      style |= TBS_NOTICKS | WS_TABSTOP;
    }
    if (layout.id == kDbgTabs) {
      cls = WC_TABCONTROLW;
      style |= WS_CLIPSIBLINGS;
    }
    if (layout.id == kDbgLiveList) {
      cls = WC_LISTVIEWW;
      style |= LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_TABSTOP;
      exStyle = WS_EX_CLIENTEDGE;
    }
    const int height = layout.kind == kButton ? 26 : 24;
    HWND control = CreateWindowExW(exStyle, cls, layout.text, style, 0, 0, layout.kind == kButton ? 80 : 100, height,
                                   window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
    // A control that fails to be created is skipped. Control then returns null for its id, and
    // callers check for that.
    if (!control) continue;
    controls[layout.id] = control;
    // Fonts are set without a redraw, since nothing is laid out yet.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(IsMono(layout.id) || layout.kind == kMonoEdit ? monoFont
                                                                                                          : uiFont),
                 FALSE);
  }
  auto horizontalExtent = [&](int id, int extent) { SendMessageW(Control(id), LB_SETHORIZONTALEXTENT, extent, 0); };
  // These are the designed horizontal extents; MeasureColumns and FitListExtent may widen them.
  horizontalExtent(kDbgListing, 980);
  horizontalExtent(kDbgSearchResults, 700);
  horizontalExtent(kDbgCandidates, 720);
  horizontalExtent(kDbgPatchList, 1100);
  SendMessageW(Control(kDbgMapTrackbar), TBM_SETRANGEMIN, FALSE, 0);
  // The trackbar runs from 0 to kMapPositions, and a page step moves it by 4096.
  SendMessageW(Control(kDbgMapTrackbar), TBM_SETRANGEMAX, FALSE, kMapPositions);
  SendMessageW(Control(kDbgMapTrackbar), TBM_SETPAGESIZE, 0, 4096);
  static const wchar_t* const kTabs[] = {L"CPU / Breakpoints", L"Search", L"Trainer", L"Live Analysis",
                                         L"Patches"};
  // The order here fixes the page indexes: 0 CPU / Breakpoints, 1 Search, 2 Trainer, 3 Live
  // Analysis, 4 Patches.
  for (int i = 0; i < 5; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(kTabs[i]);
    SendMessageW(Control(kDbgTabs), TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  for (const wchar_t* name : kRegisterNames) {
    SendMessageW(Control(kDbgRegisterCombo), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  SendMessageW(Control(kDbgRegisterCombo), CB_SETCURSEL, 0, 0);
  for (const wchar_t* mode : {L"Auto", L"HEX bytes", L"ASCII string"}) {
    SendMessageW(Control(kDbgSearchMode), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode));
  }
  SendMessageW(Control(kDbgSearchMode), CB_SETCURSEL, 0, 0);
  for (const std::string& view : analysis->ViewNames()) {
    SendMessageW(Control(kDbgLiveView), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(view).c_str()));
  }
  SendMessageW(Control(kDbgLiveView), CB_SETCURSEL, 0, 0);
  SendMessageW(Control(kDbgLiveList), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);

  // Each subclass uses id 1, with this object as its reference data, which its procedure casts
  // back to the window object.
  SetWindowSubclass(Control(kDbgStep), StepButtonProc, 1, reinterpret_cast<DWORD_PTR>(this));
  SetWindowSubclass(Control(kDbgListing), ListingProc, 1, reinterpret_cast<DWORD_PTR>(this));
  SetWindowSubclass(Control(kDbgTargetField), TargetFieldProc, 1, reinterpret_cast<DWORD_PTR>(this));
  SetWindowSubclass(Control(kDbgMapStrip), MapStripProc, 1, reinterpret_cast<DWORD_PTR>(this));
  for (int id : {kDbgOffsetColumn, kDbgHexColumn, kDbgAsciiColumn}) {
    SetWindowSubclass(Control(id), MemoryEditProc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  // The check boxes show the machine's current tracking flags, which may have changed while the
  // window was closed.
  SendMessageW(Control(kDbgTrackActivity), BM_SETCHECK, machine->pageTrackingEnabled.load() ? BST_CHECKED : 0, 0);
  SendMessageW(Control(kDbgTraceCalls), BM_SETCHECK, machine->callTracingEnabled.load() ? BST_CHECKED : 0, 0);
  // A reopened window shows what the object kept.
  FillListing();
  RefreshBreakpointList();
  RefreshPatchList();
  // The machine may have been built anew while the window was closed.
  if (machine->RebuildCount() != seenRebuilds) {
    // Updating seenRebuilds here keeps the first RefreshStatus from handling the same rebuild
    // again. The dropped-freeze note is built against the freezes shown before the window closed.
    seenRebuilds = machine->RebuildCount();
    const std::wstring dropped = FreezesDroppedText(shownFreezes, machine->GetFreezes());
    if (!dropped.empty()) trainerNote = dropped;
  }
  RefreshTrainerCandidates();
  // The other pages' controls, all created visible, are hidden here.
  ShowSelectedPage();
}

namespace {

// The width of `text` in the font the control draws with.
int TextWidth(HWND control, std::wstring_view text) {
  // The control's own font is selected into a screen DC for the measurement, and the old object is
  // put back. Without a DC the width is 0.
  HDC dc = GetDC(control);
  if (!dc) return 0;
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx;
}

// The widest of the given texts in the control's font.
int WidestText(HWND control, std::initializer_list<std::wstring_view> texts) {
  int widest = 0;
  for (std::wstring_view text : texts) widest = std::max(widest, TextWidth(control, text));
  return widest;
}

// The width of a hexadecimal text of the given shape, each 'X' a digit,
// drawn with the widest digit the font has: a font that is not of fixed
// pitch may draw 8 or D wider than 0.
int WidestHex(HWND control, std::wstring_view shape) {
  int widest = 0;
  // For "XXXXXXXX" this measures "00000000" through "FFFFFFFF", sixteen texts, and keeps the
  // widest.
  for (wchar_t digit : std::wstring_view(L"0123456789ABCDEF")) {
    std::wstring text(shape);
    std::replace(text.begin(), text.end(), L'X', digit);
    widest = std::max(widest, TextWidth(control, text));
  }
  return widest;
}

// What a control puts round its text: the frame its styles give, a
// vertical scroll bar, and an edit control's margins; plus a few pixels for
// the caret and rounding.
int Surround(HWND control) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(control, GWL_EXSTYLE));
  RECT frame{0, 0, 0, 0};
  // Scroll bars are taken out of the style, so the rectangle holds only the border. The vertical
  // bar is added back by its metric; a horizontal bar adds no width.
  AdjustWindowRectEx(&frame, style & ~(WS_VSCROLL | WS_HSCROLL), FALSE, exStyle);
  int width = frame.right - frame.left + 4;
  if (style & WS_VSCROLL) width += GetSystemMetrics(SM_CXVSCROLL);
  // Sixteen characters are enough to compare with "Edit", without regard to case. Only edit
  // controls add their left and right margins, the low and high words of EM_GETMARGINS.
  wchar_t cls[16] = {};
  GetClassNameW(control, cls, 16);
  if (_wcsicmp(cls, L"Edit") == 0) {
    const LRESULT margins = SendMessageW(control, EM_GETMARGINS, 0, 0);
    width += LOWORD(margins) + HIWORD(margins);
  }
  return width;
}

// The height a wrapping label's text takes when it wraps at `width`, as
// the label draws it in its font.
int WrappedTextHeight(HWND label, int width) {
  const int length = GetWindowTextLengthW(label);
  // An empty label, or a width of zero or less, needs no height.
  if (length <= 0 || width <= 0) return 0;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(std::max(GetWindowTextW(label, text.data(), length + 1), 0)));
  HDC dc = GetDC(label);
  if (!dc) return 0;
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, width, 0};
  // DT_CALCRECT only measures: the rectangle's bottom grows to the height of the wrapped text at
  // this width. DT_NOPREFIX matches the labels' SS_NOPREFIX, so an ampersand is measured as it is
  // drawn.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  return needed.bottom - needed.top;
}

}  // namespace

// Records each measured height in labelHeights, which SetText compares against to decide whether a
// new text needs a new layout. A missing label counts as height 0.
int DebuggerWindow::LabelTextHeight(int id, int width) {
  HWND label = Control(id);
  const int height = label ? WrappedTextHeight(label, width) : 0;
  labelHeights[id] = height;
  return height;
}

// Also sets minimumWidth. The frame the window style adds is subtracted from the designed sizes to
// get client sizes and added back to the results. Labels are measured directly here, so
// labelHeights keeps the heights from the last layout.
int DebuggerWindow::MinimumWindowHeight() {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int frameWidth = frame.right - frame.left;
  const int frameHeight = frame.bottom - frame.top;
  minimumWidth = DebuggerMinimumClientWidth(kDesignedMinimumWidth - frameWidth, columnWidths) + frameWidth;
  const int client = DebuggerMinimumClientHeight(
      minimumWidth - frameWidth, kDesignedMinimumHeight - frameHeight, columnWidths,
      [this](int id, int width) { return WrappedTextHeight(Control(id), width); });
  return client + frameHeight;
}

void DebuggerWindow::FitLabels() {
  minimumHeight = MinimumWindowHeight();
  RECT place{};
  GetWindowRect(window, &place);
  // A maximized or minimized window is not resized, only laid out.
  if (place.bottom - place.top < minimumHeight && !IsZoomed(window) && !IsIconic(window)) {
    // Grown to the height the texts need now, but never past the bottom
    // of the work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    int height = minimumHeight;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
      // Example: a window top at 100, a work area ending at 1040 and a needed height of 1000 give
      // min(1000, 940) = 940, so a 900-pixel window grows to 940.
      height = std::min<int>(height, monitor.rcWork.bottom - place.top);
    }
    // When the cap leaves no room to grow, the controls are laid out at the present size instead.
    if (height > place.bottom - place.top) {
      SetWindowPos(window, nullptr, 0, 0, place.right - place.left, height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;  // WM_SIZE lays the controls out
    }
  }
  LayoutControls();
}

// Measures, in each control's own font, the widths the layout needs for fixed-shape contents and
// stores them in columnWidths. It also stores the listing's character width, and widens the search
// and candidate lists' extents when their sample rows need it.
void DebuggerWindow::MeasureColumns() {
  DebuggerColumnWidths& c = columnWidths;
  auto hexField = [&](int id, std::wstring_view shape) {
    HWND control = Control(id);
    // A missing control measures 0.
    return control ? WidestHex(control, shape) + Surround(control) : 0;
  };
  constexpr std::wstring_view kAddress = L"XXXXXXXX";
  c.listingAddress = hexField(kDbgListingAddress, kAddress);
  c.targetField = hexField(kDbgTargetField, kAddress);
  c.memoryAddress = hexField(kDbgMemoryAddress, kAddress);
  c.writeAddress = hexField(kDbgWriteAddress, kAddress);
  c.offsetColumn = hexField(kDbgOffsetColumn, kAddress);
  // Sixteen bytes with blanks between them.
  c.hexColumn = hexField(kDbgHexColumn, L"XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX");
  if (HWND ascii = Control(kDbgAsciiColumn)) {
    // The ASCII column fits sixteen characters, sized by the widest of three sample runs.
    const std::wstring wide(16, L'W'), em(16, L'M'), dots(16, L'\u00B7');
    c.asciiColumn = WidestText(ascii, {wide, em, dots}) + Surround(ascii);
  }
  // A drop-down list shows its text beside the arrow button.
  const int comboSurround = GetSystemMetrics(SM_CXVSCROLL) + 4 * GetSystemMetrics(SM_CXEDGE) + 8;
  // The register combo is as wide as its longest register name, plus the arrow button, the edges
  // and a few pixels of padding.
  if (HWND combo = Control(kDbgRegisterCombo)) {
    int widest = 0;
    for (const wchar_t* name : kRegisterNames) widest = std::max(widest, TextWidth(combo, name));
    c.registerCombo = widest + comboSurround;
  }
  if (HWND mode = Control(kDbgSearchMode)) {
    c.searchMode = WidestText(mode, {L"Auto", L"HEX bytes", L"ASCII string"}) + comboSurround;
  }
  if (HWND physical = Control(kDbgPhysical)) {
    // The check box's width is its text, the check mark and a 12-pixel gap.
    c.physical = TextWidth(physical, L"Physical") + GetSystemMetrics(SM_CXMENUCHECK) + 12;
  }
  // Rows of a fixed shape: a search result, and a trainer candidate with a
  // value and a freeze.
  if (HWND results = Control(kDbgSearchResults)) {
    SendMessageW(results, LB_SETHORIZONTALEXTENT,
                 std::max(700, WidestText(results, {L"P:DDDDDDDD", L"P:88888888"}) + 16), 0);
  }
  if (HWND candidates = Control(kDbgCandidates)) {
    SendMessageW(
        candidates, LB_SETHORIZONTALEXTENT,
        std::max(720, TextWidth(candidates, L"P:DDDDDDDD   = 255 / 0xFF   [FROZEN=255 / 0xFF]   now 255 / 0xFF") + 16),
        0);
  }
  // The listing's characters are all as wide in its fixed-pitch font; its
  // least row holds the longest instruction text beside one byte and "...".
  if (HWND listing = Control(kDbgListing)) {
    const std::wstring digits(64, L'0'), em(64, L'M'), wide(64, L'W');
    // The widest of three 64-character runs is divided by 64 and rounded up. For example, runs of
    // 577 pixels give (577 + 63) / 64 = 10 pixels per character.
    listingCharWidth = (WidestText(listing, {digits, em, wide}) + 63) / 64;
    // Its 96 rows always show the vertical scroll bar.
    const DWORD style = static_cast<DWORD>(GetWindowLongW(listing, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(listing, GWL_EXSTYLE));
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style & ~(WS_VSCROLL | WS_HSCROLL), FALSE, exStyle);
    // The least listing width is the least row's characters, plus the text margin, the border and
    // the vertical scroll bar.
    c.listingRow = listingCharWidth * kListingLeastRowChars + kListingTextMargin + (frame.right - frame.left) +
                   GetSystemMetrics(SM_CXVSCROLL);
  }
  // The tabs side by side, as the tab control draws them, with its frame.
  if (HWND tabs = Control(kDbgTabs)) {
    const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    // A strip scrolled to a later tab starts left of the control; a tab
    // control not yet laid out may give no rectangles, and then each tab
    // is its text with the tab's padding and edges.
    RECT first{}, last{};
    if (count > 0 && SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)) &&
        SendMessageW(tabs, TCM_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last))) {
      // Measured from the item rectangles: a scrolled first tab at -40 and a last tab ending at
      // 400 give 400 + 40 + 2 plus four edges. A first tab at a left offset of 2 or more subtracts
      // only 2.
      c.tabStrip = last.right - std::min<int>(first.left, 2) + 2 + 4 * GetSystemMetrics(SM_CXEDGE);
    }
    int texts = 0;
    for (int i = 0; i < count; ++i) {
      wchar_t label[64] = {};
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = label;
      item.cchTextMax = 64;
      if (SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item))) {
        // Each tab's estimate is its text, 12 pixels of padding and two edges. The larger of the
        // two estimates is kept.
        texts += TextWidth(tabs, label) + 12 + 2 * GetSystemMetrics(SM_CXEDGE);
      }
    }
    c.tabStrip = std::max(c.tabStrip, texts + 4 * GetSystemMetrics(SM_CXEDGE));
  }
}

// Widens a list's horizontal extent to its widest row plus 16 pixels, never below the designed
// extent. Each row's text is read and measured, so the cost grows with the row count.
void DebuggerWindow::FitListExtent(int id, int designedExtent) {
  HWND list = Control(id);
  if (!list) return;
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  int widest = 0;
  std::wstring text;
  for (int row = 0; row < count; ++row) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, row, 0);
    // Empty rows, and rows whose length cannot be read, are skipped.
    if (length <= 0) continue;
    text.assign(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    widest = std::max(widest, TextWidth(list, text));
  }
  SendMessageW(list, LB_SETHORIZONTALEXTENT, std::max(designedExtent, widest + 16), 0);
}

// The listing's client width less the text margin; 0 when the listing is missing.
int DebuggerWindow::ListingTextWidth() const {
  RECT client{};
  HWND listing = Control(kDbgListing);
  if (!listing || !GetClientRect(listing, &client)) return 0;
  return client.right - client.left - kListingTextMargin;
}

// Places every control at the rectangle DebuggerLayout computes for the client size. The
// label-height callback measures and records each wrapping label as the layout asks for it.
void DebuggerWindow::LayoutControls() {
  if (!window) return;
  RECT client{};
  GetClientRect(window, &client);
  const std::vector<ControlRect> rects =
      DebuggerLayout(client.right - client.left, client.bottom - client.top, columnWidths,
                     [this](int id, int width) { return LabelTextHeight(id, width); });
  HDWP batch = BeginDeferWindowPos(static_cast<int>(rects.size()));
  for (const ControlRect& r : rects) {
    HWND control = Control(r.id);
    if (!control) continue;
    // All moves go into one deferred batch. If DeferWindowPos fails it returns null, and the
    // remaining controls are moved one by one.
    if (batch) {
      batch = DeferWindowPos(batch, control, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      MoveWindow(control, r.x, r.y, r.width, r.height, TRUE);
    }
  }
  if (batch) EndDeferWindowPos(batch);
  // The tab control sits behind its pages.
  SetWindowPos(Control(kDbgTabs), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Page visibility is applied again after the moves.
  ShowSelectedPage();
  // A new width may give the bytes column more or less room.
  if (!records.empty() && ListingBytesWidth(records, ListingTextWidth(), listingCharWidth) != listingBytesWidth) {
    FillListing(true);
  }
  InvalidateRect(Control(kDbgGutter), nullptr, TRUE);
  InvalidateRect(Control(kDbgMapStrip), nullptr, FALSE);
}

int DebuggerWindow::SelectedTab() const {
  HWND tabs = Control(kDbgTabs);
  // Tab 0 is reported when the tab control is missing.
  return tabs ? static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)) : 0;
}

void DebuggerWindow::ShowSelectedPage() {
  const int page = SelectedTab();
  // Only controls whose visibility differs from their page's are shown or hidden. SW_SHOWNA shows
  // a control without activating it.
  for (const auto& [id, control] : controls) {
    const bool shown = DebuggerControlShown(id, page);
    if (((GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0) != shown) {
      ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
    }
  }
}

HWND DebuggerWindow::Control(int id) const {
  const auto it = controls.find(id);
  return it == controls.end() ? nullptr : it->second;
}

// A missing control returns false and leaves `text` as it was. Otherwise `text` holds exactly the
// characters copied.
bool DebuggerWindow::ReadControlText(int id, std::wstring& text) const {
  HWND control = Control(id);
  if (!control) return false;
  const int length = GetWindowTextLengthW(control);
  text.assign(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return true;
}

// A missing control is ignored.
void DebuggerWindow::SetText(int id, const std::wstring& text) {
  HWND control = Control(id);
  if (!control) return;
  SetWindowTextW(control, text.c_str());
  if (!IsWrappingLabel(id)) return;
  // A label whose text now needs another height than the layout gave it
  // room for makes the page lay itself out again.
  RECT client{};
  GetClientRect(control, &client);
  const auto known = labelHeights.find(id);
  // A label that was never measured, or whose text now wraps to a different height at its present
  // width, sends the window through FitLabels, which may grow it and lays the controls out again.
  if (known == labelHeights.end() || WrappedTextHeight(control, client.right - client.left) != known->second) {
    FitLabels();
  }
}

// The held text stays on the status line through RefreshStatus until heldStatus lets it go; the
// current snapshot is held with it.
void DebuggerWindow::ShowStatusMessage(const std::wstring& text) {
  SetText(kDbgStatusLine, text);
  heldStatus.Hold(text, machine->GetDebugSnapshot());
}

void DebuggerWindow::ShowError(const std::wstring& caption, const std::wstring& text) {
  MessageBoxW(window, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
}

void DebuggerWindow::ShowInformation(const std::wstring& caption, const std::wstring& text) {
  MessageBoxW(window, text.c_str(), caption.c_str(), MB_ICONINFORMATION | MB_OK);
}

// The snapshot and its validity are passed on, so the parse can use the CPU state. A failure shows
// a box captioned with the debugger's name.
bool DebuggerWindow::ParseAddressField(int id, uint32_t& value, const std::wstring& label, bool allowSegmentOffset) {
  std::wstring text;
  ReadControlText(id, text);
  std::wstring error;
  if (qel::ParseAddressField(text, label, allowSegmentOffset, snapshotValid, snapshot, value, error)) return true;
  ShowError(L"QEL 486 Debugger", error);
  return false;
}

// Counts and flags of what this window holds. UpdateControlStates gives them, with the CPU state,
// to ControlEnableTable.
DebuggerWindowFacts DebuggerWindow::Facts() const {
  DebuggerWindowFacts facts;
  facts.mapBuilt = mapBuilt;
  facts.searchResults = searchResults.size();
  facts.candidateBitmap = trainer.HasScan();
  facts.candidateRows = candidateRows.size();
  facts.freezes = machine->freezeCount.load();
  facts.processIdentities = processCount;
  facts.liveTargets = liveTargets.size();
  facts.patchCursor = patches.Cursor();
  facts.patchRecords = patches.Records().size();
  return facts;
}

void DebuggerWindow::OnCommand(int id, int code) {
  // A click, a pick from a list or a menu command is the user's next action
  // and lets a held status message go; text typed into a field is not.
  if (code == BN_CLICKED || code == LBN_SELCHANGE || code == LBN_DBLCLK) heldStatus.Release();
  // A trainer command is the next thing done on the Trainer page: a note
  // about dropped freezes has been read.
  if (id >= kDbgNewScan && id <= kDbgLoadScan && code == BN_CLICKED) trainerNote.clear();
  switch (id) {
    case kDbgPause:
      machine->BreakExecution(L"Manual break");
      RefreshStatus(true);
      break;
    case kDbgRun:
      machine->ContinueExecution();
      snapshotValid = false;
      RefreshStatus(true);
      break;
    case kDbgStep:
      // The click sent when a held Step button is released after repeating is swallowed, because
      // the repeats already stepped.
      if (swallowStepClick) {
        swallowStepClick = false;
      } else {
        SingleStepCommand();
      }
      break;
    case kDbgSaveState: SaveStateCommand(); break;
    case kDbgLoadState: LoadStateCommand(); break;
    case kDbgToggleBp:
    // A numbered id in a case group shares the handler of the named command beside it.
    case 2212:
      ToggleBreakpointCommand();
      break;
    case kDbgGo: GoToTypedAddress(); break;
    case kDbgPc: GoToPc(); break;
    case kDbgListing:
      if (code == LBN_SELCHANGE || code == LBN_DBLCLK) OnListingSelect(code == LBN_DBLCLK);
      break;
    case kDbgNop:
    case 2201:
    case kDbgRetarget:
    case 2206:
    case kDbgForceJmp:
    case 2202:
    case 2203:
    case 2204:
    case 2205:
    case 2207:
    case 2208:
      BranchEditCommand(id);
      break;
    case 2209: ShowInstructionInHexEditor(); break;
    case 2210: CopyAssemblyLine(); break;
    case 2211: {
      // For the selected listing row, the comment field takes its stored comment, or is emptied,
      // and gets the focus with all its text selected.
      const int row = SelectedListingRow();
      if (row < 0) break;
      const auto it = comments.find(records[row].address);
      SetText(kDbgCommentField, it == comments.end() ? L"" : it->second);
      SetFocus(Control(kDbgCommentField));
      SendMessageW(Control(kDbgCommentField), EM_SETSEL, 0, -1);
      break;
    }
    case kDbgSetComment: BranchEditCommand(id); break;
    case kDbgRegisterCombo:
      if (code == CBN_SELCHANGE) {
        shownRegisterIndex = -1;
        ShowSelectedRegister();
      }
      break;
    case kDbgSetRegister: SetRegisterCommand(); break;
    case kDbgBreakpointAdd: AddBreakpointCommand(); break;
    case kDbgBreakpointRemove: RemoveBreakpointCommand(); break;
    case kDbgBreakpointGoTo:
    case kDbgBreakpointList:
      // The list acts only on a double-click, while the Go to button acts on any click; both need
      // a valid snapshot.
      if (id == kDbgBreakpointList && code != LBN_DBLCLK) break;
      if (snapshotValid) {
        HWND list = Control(kDbgBreakpointList);
        const int row = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
        if (row < 0) break;
        wchar_t text[64] = {};
        // The row's text is copied only when it is shorter than 60 characters, which leaves the
        // 64-character buffer terminated. A longer row gives an empty address.
        if (SendMessageW(list, LB_GETTEXTLEN, row, 0) < 60) SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text));
        SetText(kDbgListingAddress, text);
        GoToTypedAddress();
      }
      break;
    case kDbgPhysical:
    case kDbgMemoryRefresh:
      // A click on the Physical check box reloads the page, as Refresh does.
      if (code == BN_CLICKED) LoadMemoryPage();
      break;
    case kDbgWriteBytes: WriteBytes(); break;
    case kDbgApplyHex: ApplyHexEdits(false); break;
    case kDbgApplyAscii: ApplyHexEdits(true); break;
    case kDbgRefreshMap: BuildMemoryMap(); break;
    case kDbgSearchRam: SearchRam(); break;
    case kDbgSearchResults:
      if (code == LBN_DBLCLK) GoToSearchResult();
      break;
    case kDbgSearchGoTo: GoToSearchResult(); break;
    case kDbgNewScan: TrainerNewScan(); break;
    case kDbgNextValue: TrainerNextScan(); break;
    case kDbgCandidates:
    case kDbgCandidateGo: {
      if (id == kDbgCandidates && code != LBN_DBLCLK) break;
      uint32_t address = 0;
      if (SelectedCandidate(address)) OpenMemoryPortal(address);
      break;
    }
    case kDbgTrainerPatch: TrainerPatch(); break;
    case kDbgFreeze: TrainerFreeze(); break;
    case kDbgUnfreeze: TrainerUnfreeze(); break;
    case kDbgClearFreezes: TrainerClearFreezes(); break;
    case kDbgSaveScan: SaveTrainerScan(); break;
    case kDbgLoadScan: LoadTrainerScan(); break;
    case kDbgLiveView:
    case kDbgProcessCombo:
      // A new view or process refreshes the list at once.
      if (code == CBN_SELCHANGE) RefreshLiveAnalysis(false);
      break;
    case kDbgLiveRefresh: RefreshLiveAnalysis(false); break;
    case kDbgTrackActivity: {
      const bool on = SendMessageW(Control(kDbgTrackActivity), BM_GETCHECK, 0, 0) == BST_CHECKED;
      machine->SetPageTracking(on);
      SetText(kDbgLiveStatus, on ? L"R/W/X activity tracking enabled. Resume the guest to collect memory provenance."
                                 : L"R/W/X activity tracking disabled; existing counters are retained until Reset "
                                   L"activity.");
      break;
    }
    case kDbgTraceCalls: {
      const bool on = SendMessageW(Control(kDbgTraceCalls), BM_GETCHECK, 0, 0) == BST_CHECKED;
      machine->SetCallTracing(on);
      SetText(kDbgLiveStatus, on ? L"Executed-CALL tracing enabled. Resume the guest and exercise the target "
                                   L"application; direct, far and indirect CALL targets will be recorded."
                                 : L"Executed-CALL tracing disabled; the existing call graph is retained until Reset "
                                   L"trace.");
      break;
    }
    case kDbgResetActivity:
    case kDbgResetTrace: {
      bool paused = false;
      std::wstring error;
      // The counters are reset inside an inspection. BeginInspection's `paused` result is handed
      // back unchanged to EndInspection.
      if (!machine->BeginInspection(paused, error)) {
        ShowError(L"Live Analysis", error);
        break;
      }
      if (id == kDbgResetActivity) {
        machine->ResetPageActivity();
      } else {
        machine->ResetCallTrace();
      }
      machine->EndInspection(paused);
      const int view = static_cast<int>(SendMessageW(Control(kDbgLiveView), CB_GETCURSEL, 0, 0));
      // The list is refreshed only when the selected view is one of those numbered here for this
      // kind of reset; for the trace, no selection also counts. Otherwise the status line reports
      // the reset.
      const bool showsIt = id == kDbgResetActivity ? view == 7 : (view < 0 || view == 0 || view == 2 || view == 3);
      if (showsIt) {
        RefreshLiveAnalysis(false);
      } else {
        SetText(kDbgLiveStatus, id == kDbgResetActivity
                                    ? L"R/W/X activity counters reset."
                                    : L"Executed-CALL trace reset. The tracking toggle was left unchanged.");
      }
      break;
    }
    case kDbgLiveGoTo: OpenAnalysisEntry(); break;
    case kDbgCurrentProcess:
      // With no process known, the button does nothing. With no current process, the status line
      // says so.
      if (processCount == 0) break;
      if (currentProcess < 0) {
        SetText(kDbgLiveStatus,
                L"No discovered process/task currently owns the CPU. Enable CALL tracing to identify protected-mode "
                L"execution contexts.");
        break;
      }
      SendMessageW(Control(kDbgProcessCombo), CB_SETCURSEL, currentProcess, 0);
      RefreshLiveAnalysis(false);
      break;
    case kDbgUndo: UndoRedo(false); break;
    case kDbgRedo: UndoRedo(true); break;
    case kDbgPatchGoTo: PatchGoTo(); break;
    case kDbgPatchList:
      if (code == LBN_DBLCLK) PatchGoTo();
      break;
    case kDbgClearPatches: ClearPatches(); break;
    default:
      break;
  }
}

// ---- status line and run controls ----

void DebuggerWindow::RefreshStatus(bool force) {
  // Without a window there is nothing to refresh. An unforced call within 120 milliseconds of the
  // last refresh is skipped.
  if (!window) return;
  const uint64_t now = GetTickCount64();
  if (!force && now - lastStatusTick < 120) return;
  lastStatusTick = now;
  // A machine built anew (a reset or a state loaded from the main window)
  // is read again as one newly paused: the listing, the HEX page and the
  // trainer's bytes are the old machine's.
  const uint64_t rebuilds = machine->RebuildCount();
  if (rebuilds != seenRebuilds) {
    seenRebuilds = rebuilds;
    snapshotValid = false;
    TrainerMachineRebuilt();
  }
  const DebugCpuSnapshot state = machine->GetDebugSnapshot();
  UpdateControlStates(state);
  // A held message, while the state still holds it, wins over the computed status line.
  const std::wstring& held = heldStatus.Current(state);
  if (!state.valid) {
    // A pending destination pick ends when the snapshot is not valid.
    pickSourceRow = -1;
    SetText(kDbgStatusLine, held.empty() ? StatusLineText(state, followPc) : held);
    snapshotValid = false;
    return;
  }
  if (!held.empty()) {
    SetText(kDbgStatusLine, held);
  } else if (pickSourceRow >= 0 && static_cast<size_t>(pickSourceRow) < records.size()) {
    SetText(kDbgStatusLine, DestinationPickText(records[pickSourceRow].address));
  } else {
    SetText(kDbgStatusLine, StatusLineText(state, followPc, state.running ? std::wstring() : machine->StatusText()));
  }
  const bool wasValid = snapshotValid;
  // The previous PC is read before the snapshot is replaced, for the follow check below.
  const uint32_t previousPc = snapshot.linearPc;
  snapshot = state;
  snapshotValid = true;
  ShowRegisters(state);
  RefreshBreakpointList();
  // When the snapshot was already valid, the listing moves only if it follows the PC and the PC
  // has left the listing or changed. Nothing else is read again.
  if (wasValid) {
    if (followPc) {
      bool inListing = false;
      for (const InstructionRecord& r : records) inListing |= r.address == state.linearPc;
      if (!inListing || state.linearPc != previousPc) RefreshDisassembly(snapshot, inListing);
    }
    return;
  }
  RefreshDisassembly(snapshot, false);
  // On the first valid snapshot, the HEX page starts at the PC's 256-byte boundary: a PC of
  // 00401234 gives 00401200. The write field takes the PC itself.
  memoryAddress = state.linearPc & ~0xFFu;
  SetText(kDbgMemoryAddress, FormatHexWidth(memoryAddress, 8));
  SetText(kDbgWriteAddress, FormatHexWidth(state.linearPc, 8));
  LoadMemoryPage();
  // The map is built the first time, and again on each new valid snapshot while activity tracking
  // is on.
  if (!mapBuilt || machine->pageTrackingEnabled.load()) BuildMemoryMap();
  if (SelectedTab() == 3 && SendMessageW(Control(kDbgLiveView), CB_GETCURSEL, 0, 0) == 7) RefreshLiveAnalysis(false);
  // The guest ran since the candidates were read: they are read again.
  if (!candidateRows.empty()) RefreshTrainerCandidates(true);
}

void DebuggerWindow::UpdateControlStates(const DebugCpuSnapshot& state) {
  // A control's enabled state is changed only when it differs, so repeated refreshes send no
  // redundant messages.
  for (const ControlEnable& entry : ControlEnableTable(state, Facts())) {
    HWND control = Control(entry.id);
    if (control && (IsWindowEnabled(control) != FALSE) != entry.enabled) EnableWindow(control, entry.enabled);
  }
  // The check boxes are synced again from the machine's flags on every update.
  SendMessageW(Control(kDbgTrackActivity), BM_SETCHECK, machine->pageTrackingEnabled.load() ? BST_CHECKED : 0, 0);
  SendMessageW(Control(kDbgTraceCalls), BM_SETCHECK, machine->callTracingEnabled.load() ? BST_CHECKED : 0, 0);
}

bool DebuggerWindow::SingleStepCommand() {
  std::wstring error;
  // A failed step shows the error and returns false, which ends any hold-repeat.
  if (!machine->SingleStep(error)) {
    ShowError(L"QEL 486 Debugger", error);
    return false;
  }
  // The refresh sees a newly paused guest: it rebuilds the listing from the
  // program counter (followed again, as the PC command would) and reloads
  // the HEX page, once.
  snapshotValid = false;
  followPc = true;
  RefreshStatus(true);
  return true;
}

// Kills the repeat timer when a window exists, and marks the hold as over.
void DebuggerWindow::StopHoldRepeat() {
  if (window) KillTimer(window, kHoldTimer);
  holdActive = false;
}

// One repeat of a held Step. It steps only while the snapshot is valid, the guest is running and a
// pause is requested, the same test the Step button used to begin the hold.
void DebuggerWindow::HoldStepTick() {
  if (!holdActive) {
    KillTimer(window, kHoldTimer);
    return;
  }
  DebugCpuSnapshot state = machine->GetDebugSnapshot();
  if (!(state.valid && state.running && state.pauseRequested)) {
    StopHoldRepeat();
    return;
  }
  // The timer waits while the step runs, so a failure's message box does
  // not collect more ticks behind it.
  KillTimer(window, kHoldTimer);
  holdRepeating = true;
  // A failed step, or a hold released during the step, ends the repeat.
  if (!SingleStepCommand() || !holdActive) {
    StopHoldRepeat();
    return;
  }
  // Repeats come every 30 milliseconds after the first 250-millisecond wait.
  SetTimer(window, kHoldTimer, 30, nullptr);
  state = machine->GetDebugSnapshot();
  if (state.valid && state.pauseRequested) {
    bool atBreakpoint = false;
    // The breakpoint list is checked for the new PC. A hit breaks execution with a message naming
    // the address, ends the hold, and brings the listing to the PC.
    for (uint32_t address : machine->GetBreakpoints()) atBreakpoint |= address == state.linearPc;
    if (atBreakpoint) {
      wchar_t text[80];
      swprintf(text, 80, L"Breakpoint reached while stepping at linear %08X", state.linearPc);
      machine->BreakExecution(text);
      StopHoldRepeat();
      snapshotValid = false;
      RefreshStatus(true);
      GoToPc();
    }
  } else {
    // A step after which no pause is requested, or the snapshot is not valid, ends the hold.
    StopHoldRepeat();
  }
}

// Adds press-and-hold to Step. A mouse press, or the first Space press, starts the 250-millisecond
// timer when the guest is paused by request. The release stops the hold and swallows the resulting
// click when repeats already ran. Losing focus, capture or mode also stops the hold, and the
// subclass removes itself when the button is destroyed.
LRESULT CALLBACK DebuggerWindow::StepButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                DWORD_PTR data) {
  auto* self = reinterpret_cast<DebuggerWindow*>(data);
  auto begin = [&] {
    if (self->holdActive) return;
    const DebugCpuSnapshot state = self->machine->GetDebugSnapshot();
    if (!(state.valid && state.running && state.pauseRequested)) return;
    self->holdActive = true;
    self->holdRepeating = false;
    self->swallowStepClick = false;
    SetTimer(self->window, kHoldTimer, 250, nullptr);
  };
  switch (message) {
    case WM_LBUTTONDOWN:
      begin();
      break;
    case WM_KEYDOWN:
      // Bit 30 of lParam is set when the key was already down, as in auto-repeat, so holding Space
      // starts the hold only once.
      if (wParam == VK_SPACE && !(lParam & (1 << 30))) begin();
      break;
    case WM_LBUTTONUP:
    case WM_KEYUP: {
      if (message == WM_KEYUP && wParam != VK_SPACE) break;
      // The release's default processing sends BN_CLICKED. swallowStepClick tells OnCommand to
      // ignore that click when repeats already stepped, and is cleared once the click has passed.
      self->swallowStepClick = self->holdRepeating;
      self->StopHoldRepeat();
      const LRESULT result = DefSubclassProc(button, message, wParam, lParam);
      self->swallowStepClick = false;
      return result;
    }
    case WM_KILLFOCUS:
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      self->StopHoldRepeat();
      break;
    case WM_NCDESTROY:
      self->StopHoldRepeat();
      RemoveWindowSubclass(button, StepButtonProc, 1);
      break;
    default:
      break;
  }
  // Every message, including those handled above, still reaches the button's own procedure.
  return DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace qel
