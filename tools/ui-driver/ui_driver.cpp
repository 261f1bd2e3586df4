// qel-ui-driver: drives the emulator's windows from outside for the UI
// tests. It runs under the same wineserver as the program, finds windows by
// class, posts commands, reads texts and dismisses message boxes. Every
// command prints what it found on stdout and exits 0, or 1 when the window
// or the state it waits for did not come within the time-out.
//
//   qel-ui-driver find CLASS [TIMEOUT_MS]             main window handle
//   qel-ui-driver children CLASS                      class|id|text|visible|enabled per child
//   qel-ui-driver post CLASS ID                       WM_COMMAND id, posted
//   qel-ui-driver text CLASS ID                       text of the child with control id ID
//   qel-ui-driver wait-text CLASS ID TEXT [TIMEOUT_MS]
//   qel-ui-driver wait-enabled CLASS ID [TIMEOUT_MS]  waits until the control is enabled
//   qel-ui-driver has-menu CLASS                      exit 0 when the window has a menu bar
//   qel-ui-driver menu CLASS                          depth|id|text|grey|checked per menu item
//   qel-ui-driver client-rect CLASS PARENT_CLASS      screen child's client area: x y w h
//   qel-ui-driver control-rect CLASS ID               the control's rectangle: x y w h
//   qel-ui-driver text-span CLASS ID                  where an edit draws its first line: x of the first
//                                                     character, x just past the last, and the left and
//                                                     right of the text area inside the margins
//   qel-ui-driver list-extent CLASS ID                a list box's horizontal scroll extent, in pixels
//   qel-ui-driver dialogs                             caption|texts of every dialog box
//   qel-ui-driver wait-dialog CAPTION [TIMEOUT_MS]    texts of the dialog once it shows
//   qel-ui-driver dismiss CAPTION [TIMEOUT_MS]        presses the dialog's OK (or closes it)
//   qel-ui-driver wait-gone CLASS [TIMEOUT_MS]        waits until no such top-level window
//   qel-ui-driver wait-shown CLASS 0|1 [TIMEOUT_MS]   waits until a visible top-level window of the class
//                                                     is there (1) or none is (0), as a popup menu
//   qel-ui-driver menu-mode CLASS                     1 when the window's thread is in menu mode (a menu
//                                                     open or the menu bar highlighted), else 0
//   qel-ui-driver press CAPTION ID [TIMEOUT_MS]       presses button ID of the dialog (IDYES is 6)
//   qel-ui-driver choose-file CAPTION PATH [TIMEOUT_MS]
//                                                     types PATH into a file dialog's name box, presses Open/Save
//   qel-ui-driver select CLASS ID INDEX               selects item INDEX of a combo or list box, as a user's pick
//   qel-ui-driver check CLASS ID 0|1                  sets a check box, as a user's click
//   qel-ui-driver set-text CLASS ID TEXT              sets the child's text (WM_SETTEXT)
//   qel-ui-driver post-code CLASS ID CODE             WM_COMMAND with a notification code, from the child
//   qel-ui-driver list CLASS ID                       the rows of a list box or combo box, one a line
//   qel-ui-driver rows CLASS ID                       the rows of a list view, cells joined by |
//   qel-ui-driver pick-row CLASS ID ROW               selects and focuses row ROW of a list view
//   qel-ui-driver item-height CLASS ID                the row height of a list box, in pixels
//   qel-ui-driver list-page CLASS ID                  the whole rows a list box or list view shows at once,
//                                                     and the width of its client area in pixels
//   qel-ui-driver tab-rect CLASS ID INDEX             screen rectangle of tab INDEX of a tab control: x y w h
//   qel-ui-driver keys CLASS PARENT_CLASS KEY...       posts key presses to a child (a letter, space, Return)
//   qel-ui-driver clipboard                           the clipboard's Unicode text
//   qel-ui-driver file-dialog CAPTION PATH [TIMEOUT]  types PATH into a file dialog and presses OK
//   qel-ui-driver text-fit CLASS                      per label, button and check box of the window:
//                                                     id|class|visible|x y w h|needed w h|room w h|text
//   qel-ui-driver column-fit CLASS ID                 per column of a list view: column, width, widest text
//   qel-ui-driver window-rect CLASS                   the top-level window's rectangle, frame included: x y w h
//   qel-ui-driver work-area CLASS                     the work area of the window's monitor: x y w h
//   qel-ui-driver resize CLASS W H                    asks the top-level window for a size, as a user's drag
//                                                     does (it may keep a least size); prints its rectangle
//   qel-ui-driver dialog-check CAPTION ID 0|1 [TIMEOUT_MS]
//                                                     sets check box ID of a dialog (a file dialog's "Open as
//                                                     read-only" is 1040) once it is shown; prints its state
//   qel-ui-driver dialog-shown CAPTION ID [TIMEOUT_MS]
//                                                     1 when the dialog has a visible control ID, else 0
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kDefaultTimeoutMs = 30000;
constexpr DWORD kPollMs = 100;

std::wstring Widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Texts of another process's windows come through WM_GETTEXT, which
// GetWindowTextW sends for windows of other processes too.
std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                      nullptr);
  buffer[1023] = 0;
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[256] = {};
  GetClassNameW(window, buffer, 256);
  return buffer;
}

DWORD TimeoutArg(int argc, char** argv, int index) {
  return argc > index ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : kDefaultTimeoutMs;
}

// Waits for cond() to give a non-null window, polling until the time-out.
template <typename F>
HWND WaitFor(DWORD timeoutMs, F cond) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (true) {
    if (HWND found = cond()) return found;
    if (GetTickCount64() >= end) return nullptr;
    Sleep(kPollMs);
  }
}

HWND FindTop(const std::wstring& className) {
  return FindWindowW(className.c_str(), nullptr);
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// Dialog boxes, message boxes among them, are top-level windows of class
// #32770; the caption tells them apart.
std::vector<HWND> Dialogs() {
  std::vector<HWND> out;
  EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        if (ClassOf(window) == L"#32770" && IsWindowVisible(window)) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND FindDialog(const std::wstring& caption) {
  for (HWND dialog : Dialogs()) {
    if (TextOf(dialog) == caption) return dialog;
  }
  return nullptr;
}

std::string DialogLine(HWND dialog) {
  std::string line = Narrow(TextOf(dialog));
  for (HWND child : Children(dialog)) {
    const std::wstring text = TextOf(child);
    if (!text.empty()) {
      line += '|';
      line += Narrow(text);
    }
  }
  return line;
}

int Fail(const char* format, const char* what) {
  std::fprintf(stderr, format, what);
  std::fputc('\n', stderr);
  return 1;
}

HWND MainOrFail(const char* className) {
  HWND window = FindTop(Widen(className));
  if (!window) Fail("no window of class %s", className);
  return window;
}

// The child with control id argv[3] of the top-level window of class
// argv[2], or null with the reason on stderr.
HWND ControlOrFail(char** argv) {
  HWND main = MainOrFail(argv[2]);
  if (!main) return nullptr;
  HWND control = GetDlgItem(main, std::atoi(argv[3]));
  if (!control) Fail("no control %s", argv[3]);
  return control;
}

// Reads the window's menu (request "QelUiMenuProbe") or measures its
// children's texts ("QelUiTextProbe") from inside its process:
// qel-ui-probe.dll, beside this program, hooks the window's thread and
// writes what it found into a shared mapping when the window is sent the
// request.
int ProbeWindow(HWND window, const wchar_t* request) {
  constexpr DWORD kMappingSize = 1 << 16;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize, L"QelUiMenuProbe");
  if (!mapping) return Fail("%s", "cannot create the probe's mapping");
  auto* text = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kMappingSize));
  if (!text) return Fail("%s", "cannot map the probe's mapping");
  text[0] = 0;
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll = path;
  dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"qel-ui-probe.dll";
  HMODULE module = LoadLibraryW(dll.c_str());
  if (!module) return Fail("cannot load %s", Narrow(dll).c_str());
  auto hookProc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(module, "ProbeHook")));
  if (!hookProc) return Fail("%s", "the probe library has no ProbeHook");
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, hookProc, module, GetWindowThreadProcessId(window, nullptr));
  if (!hook) return Fail("%s", "cannot hook the window's thread");
  DWORD_PTR ignored = 0;
  const bool sent =
      SendMessageTimeoutW(window, RegisterWindowMessageW(request), 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored) != 0;
  UnhookWindowsHookEx(hook);
  if (!sent) return Fail("%s", "the window did not take the probe message");
  if (!text[0]) return Fail("%s", "the probe found nothing");
  std::fputs(text, stdout);
  return 0;
}

// A list view's messages carry pointers the system does not carry between
// processes, so the item and its text buffer are placed in the memory of
// the process that owns the window.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, size_t size) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process_) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  bool ok() const { return address_ != nullptr; }
  char* at(size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(size_t offset, const void* data, size_t size) const {
    return WriteProcessMemory(process_, at(offset), data, size, nullptr) != 0;
  }
  bool Read(size_t offset, void* data, size_t size) const {
    return ReadProcessMemory(process_, at(offset), data, size, nullptr) != 0;
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

// Prints each row of a list view, its cells joined by '|'.
int PrintListViewRows(HWND list) {
  constexpr int kTextChars = 1024;
  RemoteBuffer remote(list, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
  if (!remote.ok()) return Fail("%s", "cannot reach the list view's process");
  DWORD_PTR result = 0;
  SendMessageTimeoutW(list, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  const int rows = static_cast<int>(result);
  SendMessageTimeoutW(list, LVM_GETHEADER, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  const HWND header = reinterpret_cast<HWND>(result);
  int columns = 1;
  if (header && SendMessageTimeoutW(header, HDM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &result)) {
    columns = std::max(1, static_cast<int>(result));
  }
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int column = 0; column < columns; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = reinterpret_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
      item.cchTextMax = kTextChars;
      const wchar_t empty = 0;
      if (!remote.Write(0, &item, sizeof item) || !remote.Write(sizeof(LVITEMW), &empty, sizeof empty)) {
        return Fail("%s", "cannot write into the list view's process");
      }
      SendMessageTimeoutW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.at(0)), SMTO_ABORTIFHUNG,
                          5000, &result);
      std::wstring text(kTextChars, L'\0');
      if (!remote.Read(sizeof(LVITEMW), text.data(), kTextChars * sizeof(wchar_t))) {
        return Fail("%s", "cannot read the list view's process");
      }
      text[kTextChars - 1] = 0;
      text.resize(wcslen(text.c_str()));
      if (column > 0) line += "|";
      line += Narrow(text);
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// Prints, for each column of a list view, its width and the width of the
// widest text in it (the header's or a cell's), both in pixels, as the list
// view measures text in its font: "column width widest".
int PrintColumnFit(HWND list) {
  constexpr int kTextChars = 1024;
  RemoteBuffer remote(list, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
  if (!remote.ok()) return Fail("%s", "cannot reach the list view's process");
  DWORD_PTR result = 0;
  auto send = [&](HWND to, UINT message, WPARAM wParam, LPARAM lParam) {
    result = 0;
    SendMessageTimeoutW(to, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<int>(result);
  };
  const int rows = send(list, LVM_GETITEMCOUNT, 0, 0);
  const HWND header = reinterpret_cast<HWND>(static_cast<INT_PTR>(send(list, LVM_GETHEADER, 0, 0)));
  const int columns = header ? send(header, HDM_GETITEMCOUNT, 0, 0) : 0;
  wchar_t* const remoteText = reinterpret_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
  for (int column = 0; column < columns; ++column) {
    int widest = 0;
    // The header's title first, then the column's cell in every row.
    LVCOLUMNW title{};
    title.mask = LVCF_TEXT;
    title.pszText = remoteText;
    title.cchTextMax = kTextChars;
    const wchar_t empty = 0;
    if (!remote.Write(0, &title, sizeof title) || !remote.Write(sizeof(LVITEMW), &empty, sizeof empty)) {
      return Fail("%s", "cannot write into the list view's process");
    }
    send(list, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(remote.at(0)));
    widest = std::max(widest, send(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(remoteText)));
    for (int row = 0; row < rows; ++row) {
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = remoteText;
      item.cchTextMax = kTextChars;
      if (!remote.Write(0, &item, sizeof item) || !remote.Write(sizeof(LVITEMW), &empty, sizeof empty)) {
        return Fail("%s", "cannot write into the list view's process");
      }
      send(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.at(0)));
      widest = std::max(widest, send(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(remoteText)));
    }
    std::printf("%d %d %d\n", column, send(list, LVM_GETCOLUMNWIDTH, column, 0), widest);
  }
  return 0;
}

// Selects and focuses one row of a list view, as a user's click does.
int PickListViewRow(HWND list, int row) {
  RemoteBuffer remote(list, sizeof(LVITEMW));
  if (!remote.ok()) return Fail("%s", "cannot reach the list view's process");
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  if (!remote.Write(0, &item, sizeof item)) return Fail("%s", "cannot write into the list view's process");
  DWORD_PTR result = 0;
  SendMessageTimeoutW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote.at(0)), SMTO_ABORTIFHUNG, 5000,
                      &result);
  SendMessageTimeoutW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED, SMTO_ABORTIFHUNG, 5000,
                      &result);
  if (static_cast<int>(result) != row) return Fail("%s", "the list view did not select the row");
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Fail("usage: %s COMMAND ARGS (see the source)", "qel-ui-driver");
  const std::string command = argv[1];
  auto need = [&](int n) { return argc >= n; };

  if (command == "find" && need(3)) {
    const std::wstring className = Widen(argv[2]);
    HWND window = WaitFor(TimeoutArg(argc, argv, 3), [&] { return FindTop(className); });
    if (!window) return Fail("no window of class %s came", argv[2]);
    std::printf("%p %s\n", static_cast<void*>(window), Narrow(TextOf(window)).c_str());
    return 0;
  }
  if (command == "children" && need(3)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    for (HWND child : Children(main)) {
      std::printf("%s|%d|%s|%d|%d\n", Narrow(ClassOf(child)).c_str(), GetDlgCtrlID(child),
                  Narrow(TextOf(child)).c_str(), IsWindowVisible(child) ? 1 : 0, IsWindowEnabled(child) ? 1 : 0);
    }
    return 0;
  }
  if (command == "post" && need(4)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    const int id = std::atoi(argv[3]);
    if (!PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, 0), 0)) return Fail("PostMessage failed for %s", argv[3]);
    return 0;
  }
  if ((command == "text" && need(4)) || (command == "wait-text" && need(5))) {
    HWND control = ControlOrFail(argv);
    if (!control) return 1;
    if (command == "text") {
      std::printf("%s\n", Narrow(TextOf(control)).c_str());
      return 0;
    }
    const std::wstring want = Widen(argv[4]);
    if (!WaitFor(TimeoutArg(argc, argv, 5), [&] { return TextOf(control) == want ? control : nullptr; })) {
      std::printf("%s\n", Narrow(TextOf(control)).c_str());
      return Fail("the control's text did not become %s", argv[4]);
    }
    return 0;
  }
  if (command == "wait-enabled" && need(4)) {
    HWND control = ControlOrFail(argv);
    if (!control) return 1;
    if (!WaitFor(TimeoutArg(argc, argv, 4), [&] { return IsWindowEnabled(control) ? control : nullptr; })) {
      return Fail("the control %s stayed disabled", argv[3]);
    }
    return 0;
  }
  if (command == "has-menu" && need(3)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    // The menu's handle is kept with the window, so it reads across
    // processes; the menu's items do not under Wine.
    if (!GetMenu(main)) return Fail("the window of class %s has no menu bar", argv[2]);
    return 0;
  }
  if (command == "menu" && need(3)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    return ProbeWindow(main, L"QelUiMenuProbe");
  }
  if (command == "control-rect" && need(4)) {
    HWND control = ControlOrFail(argv);
    if (!control) return 1;
    RECT rect{};
    GetWindowRect(control, &rect);
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return 0;
  }
  if (command == "text-span" && need(4)) {
    HWND control = ControlOrFail(argv);
    if (!control) return 1;
    DWORD_PTR result = 0;
    auto send = [&](UINT message, WPARAM wParam) {
      SendMessageTimeoutW(control, message, wParam, 0, SMTO_ABORTIFHUNG, 5000, &result);
      return static_cast<LONG>(result);
    };
    const int length = send(EM_LINELENGTH, 0);
    if (length <= 0) return Fail("%s", "the edit's first line is empty");
    auto x = [&](int index) { return static_cast<int>(static_cast<short>(LOWORD(send(EM_POSFROMCHAR, index)))); };
    const int first = x(0);
    const int last = x(length - 1);
    // Past the last character: where the next one would start, or (when the
    // control answers -1 at the end of its text) one more character width.
    const LONG end = send(EM_POSFROMCHAR, length);
    const int past = end != -1 ? static_cast<int>(static_cast<short>(LOWORD(end)))
                               : last + (length > 1 ? (last - first) / (length - 1) : 0);
    const LONG margins = send(EM_GETMARGINS, 0);
    RECT client{};
    GetClientRect(control, &client);
    std::printf("%d %d %ld %ld\n", first, past, client.left + LOWORD(margins), client.right - HIWORD(margins));
    return 0;
  }
  if (command == "list-extent" && need(4)) {
    HWND control = ControlOrFail(argv);
    if (!control) return 1;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(control, LB_GETHORIZONTALEXTENT, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    std::printf("%d\n", static_cast<int>(result));
    return 0;
  }
  if (command == "client-rect" && need(4)) {
    HWND main = MainOrFail(argv[3]);
    if (!main) return 1;
    HWND child = FindWindowExW(main, nullptr, Widen(argv[2]).c_str(), nullptr);
    if (!child) return Fail("no child of class %s", argv[2]);
    RECT rect{};
    GetClientRect(child, &rect);
    POINT origin{0, 0};
    ClientToScreen(child, &origin);
    std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, rect.right - rect.left, rect.bottom - rect.top);
    return 0;
  }
  if (command == "dialogs") {
    for (HWND dialog : Dialogs()) std::printf("%s\n", DialogLine(dialog).c_str());
    return 0;
  }
  if ((command == "wait-dialog" || command == "dismiss") && need(3)) {
    const std::wstring caption = Widen(argv[2]);
    HWND dialog = WaitFor(TimeoutArg(argc, argv, 3), [&] { return FindDialog(caption); });
    if (!dialog) return Fail("no dialog captioned \"%s\" came", argv[2]);
    std::printf("%s\n", DialogLine(dialog).c_str());
    if (command == "dismiss") {
      // The OK button of a message box and of the About box is IDOK; a box
      // without one closes as with its close box.
      if (GetDlgItem(dialog, IDOK)) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
      } else {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
      }
      if (!WaitFor(kDefaultTimeoutMs, [&] { return IsWindow(dialog) ? nullptr : HWND(1); })) {
        return Fail("the dialog \"%s\" stayed open", argv[2]);
      }
    }
    return 0;
  }
  if ((command == "press" && need(4)) || (command == "choose-file" && need(4))) {
    const std::wstring caption = Widen(argv[2]);
    HWND dialog = WaitFor(TimeoutArg(argc, argv, 4), [&] { return FindDialog(caption); });
    if (!dialog) return Fail("no dialog captioned \"%s\" came", argv[2]);
    int button = IDOK;
    if (command == "press") {
      button = std::atoi(argv[3]);
    } else {
      // The name box of the Explorer-style file dialogs: a combo box
      // (cmb13) on Windows, an edit control (edt1) in some versions of Wine.
      HWND name = WaitFor(TimeoutArg(argc, argv, 4), [&]() -> HWND {
        for (HWND child : Children(dialog)) {
          const int id = GetDlgCtrlID(child);
          if ((id == 0x47C || id == 0x480) && IsWindowVisible(child)) return child;
        }
        return nullptr;
      });
      if (!name) return Fail("the dialog \"%s\" has no file-name box", argv[2]);
      const std::wstring path = Widen(argv[3]);
      DWORD_PTR ignored = 0;
      SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_ABORTIFHUNG, 5000,
                          &ignored);
      if (TextOf(name) != path) return Fail("the file-name box did not take %s", argv[3]);
    }
    // A dialog turns visible with its caption and texts set but may still be
    // laying out its buttons (Wine's message box does), so the button is
    // waited for too.
    HWND control = WaitFor(TimeoutArg(argc, argv, 4), [&]() -> HWND {
      HWND found = GetDlgItem(dialog, button);
      return found && IsWindowVisible(found) && IsWindowEnabled(found) ? found : nullptr;
    });
    if (!control) return Fail("the dialog has no button %s", command == "press" ? argv[3] : "IDOK");
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    if (!WaitFor(kDefaultTimeoutMs, [&] { return IsWindow(dialog) ? nullptr : HWND(1); })) {
      return Fail("the dialog \"%s\" stayed open", argv[2]);
    }
    return 0;
  }
  if ((command == "select" || command == "check") && need(5)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    const int id = std::atoi(argv[3]);
    HWND control = GetDlgItem(main, id);
    if (!control) return Fail("no control %s", argv[3]);
    const int value = std::atoi(argv[4]);
    DWORD_PTR result = 0;
    if (command == "select") {
      // A user's pick also tells the parent.
      const bool combo = _wcsicmp(ClassOf(control).c_str(), L"ComboBox") == 0;
      SendMessageTimeoutW(control, combo ? CB_SETCURSEL : LB_SETCURSEL, value, 0, SMTO_ABORTIFHUNG, 5000, &result);
      if (static_cast<int>(result) != value) return Fail("the list did not select item %s", argv[4]);
      PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(control));
    } else {
      SendMessageTimeoutW(control, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0, SMTO_ABORTIFHUNG, 5000,
                          &result);
    }
    std::printf("%s\n", Narrow(TextOf(control)).c_str());
    return 0;
  }
  if (command == "wait-shown" && need(4)) {
    const std::wstring className = Widen(argv[2]);
    const bool want = std::atoi(argv[3]) != 0;
    auto anyShown = [&] {
      HWND found = nullptr;
      while ((found = FindWindowExW(nullptr, found, className.c_str(), nullptr)) != nullptr) {
        if (IsWindowVisible(found)) return true;
      }
      return false;
    };
    if (!WaitFor(TimeoutArg(argc, argv, 4), [&] { return anyShown() == want ? HWND(1) : nullptr; })) {
      return Fail(want ? "no visible window of class %s came" : "a window of class %s stayed visible", argv[2]);
    }
    return 0;
  }
  if (command == "menu-mode" && need(3)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) {
      return Fail("GetGUIThreadInfo failed for %s", argv[2]);
    }
    std::printf("%d\n", (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE)) ? 1 : 0);
    return 0;
  }
  if (command == "wait-gone" && need(3)) {
    const std::wstring className = Widen(argv[2]);
    if (!WaitFor(TimeoutArg(argc, argv, 3), [&] { return FindTop(className) ? nullptr : HWND(1); })) {
      return Fail("the window of class %s stayed", argv[2]);
    }
    return 0;
  }
  if ((command == "set-text" && need(5)) || (command == "post-code" && need(5)) || (command == "list" && need(4))) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    const int id = std::atoi(argv[3]);
    HWND control = GetDlgItem(main, id);
    if (!control) return Fail("no control %s", argv[3]);
    DWORD_PTR result = 0;
    if (command == "set-text") {
      const std::wstring text = Widen(argv[4]);
      SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                          &result);
      return 0;
    }
    if (command == "post-code") {
      PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, std::atoi(argv[4])), reinterpret_cast<LPARAM>(control));
      return 0;
    }
    const bool combo = _wcsicmp(ClassOf(control).c_str(), L"ComboBox") == 0;
    SendMessageTimeoutW(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    const int count = static_cast<int>(result);
    for (int row = 0; row < count; ++row) {
      DWORD_PTR length = 0;
      SendMessageTimeoutW(control, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, row, 0, SMTO_ABORTIFHUNG, 5000, &length);
      std::wstring text(length + 1, L'\0');
      SendMessageTimeoutW(control, combo ? CB_GETLBTEXT : LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()),
                          SMTO_ABORTIFHUNG, 5000, &result);
      text.resize(wcslen(text.c_str()));
      std::printf("%s\n", Narrow(text).c_str());
    }
    return 0;
  }
  if ((command == "rows" && need(4)) || (command == "pick-row" && need(5))) {
    HWND list = ControlOrFail(argv);
    if (!list) return 1;
    return command == "rows" ? PrintListViewRows(list) : PickListViewRow(list, std::atoi(argv[4]));
  }
  if (command == "item-height" && need(4)) {
    HWND control = ControlOrFail(argv);
    if (!control) return 1;
    DWORD_PTR height = 0;
    SendMessageTimeoutW(control, LB_GETITEMHEIGHT, 0, 0, SMTO_ABORTIFHUNG, 5000, &height);
    std::printf("%d\n", static_cast<int>(height));
    return 0;
  }
  if (command == "list-page" && need(4)) {
    HWND control = ControlOrFail(argv);
    if (!control) return 1;
    RECT client{};
    GetClientRect(control, &client);
    DWORD_PTR rows = 0;
    if (_wcsicmp(ClassOf(control).c_str(), WC_LISTVIEWW) == 0) {
      SendMessageTimeoutW(control, LVM_GETCOUNTPERPAGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &rows);
    } else {
      DWORD_PTR height = 0;
      SendMessageTimeoutW(control, LB_GETITEMHEIGHT, 0, 0, SMTO_ABORTIFHUNG, 5000, &height);
      rows = height > 0 ? static_cast<DWORD_PTR>(client.bottom - client.top) / height : 0;
    }
    std::printf("%d %ld\n", static_cast<int>(rows), client.right - client.left);
    return 0;
  }
  if (command == "tab-rect" && need(5)) {
    HWND tabs = ControlOrFail(argv);
    if (!tabs) return 1;
    RemoteBuffer remote(tabs, sizeof(RECT));
    if (!remote.ok()) return Fail("%s", "cannot reach the tab control's process");
    DWORD_PTR result = 0;
    SendMessageTimeoutW(tabs, TCM_GETITEMRECT, std::atoi(argv[4]), reinterpret_cast<LPARAM>(remote.at(0)),
                        SMTO_ABORTIFHUNG, 5000, &result);
    RECT rect{};
    if (!result || !remote.Read(0, &rect, sizeof rect)) return Fail("the tab control has no tab %s", argv[4]);
    MapWindowPoints(tabs, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return 0;
  }
  if (command == "keys" && need(5)) {
    HWND main = MainOrFail(argv[3]);
    if (!main) return 1;
    HWND child = FindWindowExW(main, nullptr, Widen(argv[2]).c_str(), nullptr);
    if (!child) return Fail("no child of class %s", argv[2]);
    for (int i = 4; i < argc; ++i) {
      const std::string key = argv[i];
      UINT vk = 0;
      if (key == "Return") {
        vk = VK_RETURN;
      } else if (key == "space") {
        vk = VK_SPACE;
      } else if (key.size() == 1) {
        vk = LOBYTE(VkKeyScanW(static_cast<wchar_t>(key[0])));
      } else {
        return Fail("unknown key %s", argv[i]);
      }
      const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
      PostMessageW(child, WM_KEYDOWN, vk, scan | 1);
      Sleep(60);
      PostMessageW(child, WM_KEYUP, vk, scan | 1 | (LPARAM{3} << 30));
      Sleep(60);
    }
    return 0;
  }
  if (command == "clipboard") {
    if (!OpenClipboard(nullptr)) return Fail("%s", "cannot open the clipboard");
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const auto* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (text) {
      std::printf("%s\n", Narrow(text).c_str());
      GlobalUnlock(data);
    }
    CloseClipboard();
    return text ? 0 : Fail("%s", "the clipboard holds no text");
  }
  if (command == "file-dialog" && need(4)) {
    const std::wstring caption = Widen(argv[2]);
    HWND dialog = WaitFor(TimeoutArg(argc, argv, 4), [&] { return FindDialog(caption); });
    if (!dialog) return Fail("no dialog captioned \"%s\" came", argv[2]);
    // The name field is the dialog's only edit control (inside the name
    // combo box of the Explorer-style dialog).
    HWND edit = nullptr;
    for (HWND child : Children(dialog)) {
      if (_wcsicmp(ClassOf(child).c_str(), L"Edit") == 0 && IsWindowVisible(child)) {
        edit = child;
        break;
      }
    }
    if (!edit) return Fail("%s", "the file dialog has no name field");
    const std::wstring path = Widen(argv[3]);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_ABORTIFHUNG, 5000, &result);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    if (!WaitFor(kDefaultTimeoutMs, [&] { return IsWindow(dialog) ? nullptr : HWND(1); })) {
      return Fail("the dialog \"%s\" stayed open", argv[2]);
    }
    return 0;
  }
  // The top-level window's own rectangle (frame included) and the work
  // area of the monitor it is on, both in screen pixels.
  if ((command == "window-rect" || command == "work-area") && need(3)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    RECT rect{};
    if (command == "window-rect") {
      GetWindowRect(main, &rect);
    } else {
      MONITORINFO monitor{};
      monitor.cbSize = sizeof(monitor);
      if (!GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor)) {
        return Fail("%s", "no monitor information");
      }
      rect = monitor.rcWork;
    }
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return 0;
  }
  if (command == "resize" && need(5)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    SetWindowPos(main, nullptr, 0, 0, std::atoi(argv[3]), std::atoi(argv[4]),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT rect{};
    GetWindowRect(main, &rect);
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return 0;
  }
  // Whether texts fit their controls: the probe's measure of every label,
  // button and check box of the window, and a list view's column widths
  // beside the widest text each column holds.
  if (command == "text-fit" && need(3)) {
    HWND main = MainOrFail(argv[2]);
    if (!main) return 1;
    return ProbeWindow(main, L"QelUiTextProbe");
  }
  if (command == "column-fit" && need(4)) {
    HWND list = ControlOrFail(argv);
    if (!list) return 1;
    return PrintColumnFit(list);
  }
  // ---- a dialog's own controls: the file dialogs' "Open as read-only" ----
  if ((command == "dialog-check" && need(5)) || (command == "dialog-shown" && need(4))) {
    const bool check = command == "dialog-check";
    const std::wstring caption = Widen(argv[2]);
    HWND dialog = WaitFor(TimeoutArg(argc, argv, check ? 5 : 4), [&] { return FindDialog(caption); });
    if (!dialog) return Fail("no dialog captioned \"%s\" came", argv[2]);
    const int id = std::atoi(argv[3]);
    // The dialog is visible once it has made its controls and hidden those
    // its flags leave out.
    HWND control = GetDlgItem(dialog, id);
    if (!check) {
      std::printf("%d\n", control && IsWindowVisible(control) ? 1 : 0);
      return 0;
    }
    if (!control || !IsWindowVisible(control)) return Fail("the dialog has no visible control %s", argv[3]);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(control, BM_SETCHECK, std::atoi(argv[4]) ? BST_CHECKED : BST_UNCHECKED, 0, SMTO_ABORTIFHUNG,
                        5000, &result);
    SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    std::printf("%d\n", result == BST_CHECKED ? 1 : 0);
    return 0;
  }
  return Fail("unknown command or missing arguments: %s", command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int status = Run(argc, argv);
  std::fflush(stdout);
  return status;
}
