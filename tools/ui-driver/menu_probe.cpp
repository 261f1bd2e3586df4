// qel-ui-probe.dll: reads a window's menu from inside its own process.
// Under Wine a menu's items cannot be read from another process, so the UI
// driver hooks the window's thread with this library; when the window is
// sent the registered message "QelUiMenuProbe", the hook writes the menu
// into the shared mapping of the same name, one item per line:
//   depth|id|text|grey|checked
// (id -1 for a popup, separators left out).
// Sent "QelUiTextProbe" instead, it lists the window's own controls and
// measures the texts of its labels, buttons and check boxes in the fonts
// they draw with, one control per line:
//   id|class|visible|x y w h|needed width, height|room width, height|text
// The rectangle is in the window's client coordinates; the needed size is
// what DrawText gives for the text as the control lays it out (wrapped at
// the control's width where it wraps); the room is what the control leaves
// for its text: the whole client area of a label, a button's inside its
// frame, a check box's beside its box. Controls whose text it does not
// measure (edits, lists, combo boxes, owner-drawn ones) need and have no
// room: 0 0.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kMappingSize = 1 << 16;

struct Writer {
  char* out;
  DWORD used;
  void Raw(const char* line, int n) {
    if (n > 0 && used + static_cast<DWORD>(n) < kMappingSize - 1) {
      CopyMemory(out + used, line, n);
      used += n;
      out[used] = 0;
    }
  }
  void Line(int depth, int id, const wchar_t* text, bool grey, bool checked) {
    char utf8[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    char line[600];
    Raw(line, std::snprintf(line, sizeof line, "%d|%d|%s|%d|%d\n", depth, id, utf8, grey ? 1 : 0, checked ? 1 : 0));
  }
};

void DumpMenu(HMENU menu, int depth, Writer& writer) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count && depth < 8; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = 255;
    if (!GetMenuItemInfoW(menu, i, TRUE, &info) || (info.fType & MFT_SEPARATOR)) continue;
    const bool grey = (info.fState & MFS_DISABLED) != 0;
    const bool checked = (info.fState & MFS_CHECKED) != 0;
    writer.Line(depth, info.hSubMenu ? -1 : static_cast<int>(info.wID), text, grey, checked);
    if (info.hSubMenu) DumpMenu(info.hSubMenu, depth + 1, writer);
  }
}

// The text probe's line for one of the window's own controls.
void MeasureChild(HWND parent, HWND child, Writer& writer) {
  if (GetParent(child) != parent) return;
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  const DWORD style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
  UINT format = 0;
  RECT room{};
  GetClientRect(child, &room);
  if (lstrcmpiW(cls, L"Static") == 0) {
    const DWORD type = style & SS_TYPEMASK;
    if (type == SS_LEFT) format = DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK;
    if (type == SS_LEFTNOWORDWRAP) format = DT_CALCRECT | DT_EXPANDTABS | DT_SINGLELINE;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  } else if (lstrcmpiW(cls, L"Button") == 0) {
    const DWORD type = style & BS_TYPEMASK;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      format = DT_CALCRECT | DT_SINGLELINE;
      InflateRect(&room, -2, -2);
    } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
      format = DT_CALCRECT | DT_SINGLELINE;
      room.left += GetSystemMetrics(SM_CXMENUCHECK) + 4;
    }
  }
  if (!(format & DT_CALCRECT)) room = RECT{};
  const int length = GetWindowTextLengthW(child);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(child, text.data(), length + 1)));
  RECT needed{0, 0, (format & DT_WORDBREAK) ? room.right - room.left : 0, 0};
  if ((format & DT_CALCRECT) && !text.empty()) {
    HDC dc = GetDC(child);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, format);
    SelectObject(dc, old);
    ReleaseDC(child, dc);
  } else {
    needed = RECT{};
  }
  RECT place{};
  GetWindowRect(child, &place);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&place), 2);
  // Only a measured text is written: an edit's may run over many lines.
  char utf8[512] = {};
  char className[64] = {};
  if (format & DT_CALCRECT) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
  WideCharToMultiByte(CP_UTF8, 0, cls, -1, className, sizeof className - 1, nullptr, nullptr);
  char line[800];
  const int n = std::snprintf(line, sizeof line, "%d|%s|%d|%ld %ld %ld %ld|%ld %ld|%ld %ld|%s\n",
                              GetDlgCtrlID(child), className, IsWindowVisible(child) ? 1 : 0, place.left, place.top,
                              place.right - place.left, place.bottom - place.top, needed.right - needed.left,
                              needed.bottom - needed.top, room.right - room.left, room.bottom - room.top, utf8);
  writer.Raw(line, n);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK ProbeHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    const bool menuProbe = message->message == RegisterWindowMessageW(L"QelUiMenuProbe");
    const bool textProbe = message->message == RegisterWindowMessageW(L"QelUiTextProbe");
    if (menuProbe || textProbe) {
      if (HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"QelUiMenuProbe")) {
        if (auto* out = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kMappingSize))) {
          Writer writer{out, 0};
          out[0] = 0;
          if (menuProbe) {
            if (HMENU menu = GetMenu(message->hwnd)) DumpMenu(menu, 0, writer);
          } else {
            for (HWND child = GetWindow(message->hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
              MeasureChild(message->hwnd, child, writer);
            }
          }
          UnmapViewOfFile(out);
        }
        CloseHandle(mapping);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
