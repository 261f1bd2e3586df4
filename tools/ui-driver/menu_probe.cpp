// qel-ui-probe.dll: reads a window's menu from inside its own process.
// Under Wine a menu's items cannot be read from another process, so the UI
// driver hooks the window's thread with this library; when the window is
// sent the registered message "QelUiMenuProbe", the hook writes the menu
// into the shared mapping of the same name, one item per line:
//   depth|id|text|grey|checked
// (id -1 for a popup, separators left out).
#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD kMappingSize = 1 << 16;

struct Writer {
  char* out;
  DWORD used;
  void Line(int depth, int id, const wchar_t* text, bool grey, bool checked) {
    char utf8[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    char line[600];
    const int n = std::snprintf(line, sizeof line, "%d|%d|%s|%d|%d\n", depth, id, utf8, grey ? 1 : 0, checked ? 1 : 0);
    if (n > 0 && used + static_cast<DWORD>(n) < kMappingSize - 1) {
      CopyMemory(out + used, line, n);
      used += n;
      out[used] = 0;
    }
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

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK ProbeHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (message->message == RegisterWindowMessageW(L"QelUiMenuProbe")) {
      if (HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"QelUiMenuProbe")) {
        if (auto* out = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kMappingSize))) {
          Writer writer{out, 0};
          out[0] = 0;
          if (HMENU menu = GetMenu(message->hwnd)) DumpMenu(menu, 0, writer);
          UnmapViewOfFile(out);
        }
        CloseHandle(mapping);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
