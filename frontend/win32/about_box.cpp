// The About box: the program's picture, name and description, and a
// button that opens the README that comes with the program. The program
// has no web page of its own, so the box offers none.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "frontend/readme.h"
#include "frontend/win32/emulator_app.h"
#include "frontend/win32/resource.h"

namespace qel {

namespace {

// The buffer holds 32768 wide characters. GetModuleFileNameW returns the buffer size when it
// truncates and 0 when it fails, so both cases yield an empty path.
std::wstring ProgramPath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length < path.size() ? length : 0);
  return path;
}

bool IsHostFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A directory whose name matches is rejected, so only a real file counts as the README.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens the README with the viewer the user has for its kind of file, or
// in Notepad where there is none; says where it belongs when it is not
// there.
void OpenReadme(HWND dialog) {
  const std::wstring program = ProgramPath();
  const std::wstring readme = FindReadme(program, IsHostFile);
  // An empty result is treated as no README found, and a box shows the text built from the
  // program's path.
  if (readme.empty()) {
    MessageBoxW(dialog, ReadmeMissingText(program).c_str(), L"About QEL 486 Emulator", MB_ICONINFORMATION | MB_OK);
    return;
  }
  // ShellExecuteW returns an HINSTANCE that is really a status code; values above 32 mean success,
  // and anything else falls through to Notepad.
  const auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(dialog, L"open", readme.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened > 32) return;
  // The path is quoted so that Notepad receives a path containing spaces as a single argument.
  const std::wstring quoted = L"\"" + readme + L"\"";
  const auto notepad = reinterpret_cast<INT_PTR>(
      ShellExecuteW(dialog, L"open", L"notepad.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL));
  if (notepad <= 32) {
    MessageBoxW(dialog, (L"The README could not be opened: " + readme).c_str(), L"About QEL 486 Emulator",
                MB_ICONERROR | MB_OK);
  }
}

void DrawPicture(const DRAWITEMSTRUCT& item) {
  // The whole item is filled first, so the margins left by the aspect-preserving fit show the
  // window colour.
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_WINDOW));
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(item.hwndItem, GWLP_HINSTANCE));
  // The bitmap is loaded again on every paint and deleted at the end of this function.
  HBITMAP picture =
      static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(IDB_ABOUT), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!picture) return;
  BITMAP info{};
  GetObjectW(picture, sizeof(info), &info);
  // Clamping to 1 keeps the sizes and divisors below from reaching zero.
  const int w = std::max<int>(item.rcItem.right - item.rcItem.left, 1);
  const int h = std::max<int>(item.rcItem.bottom - item.rcItem.top, 1);
  int dw = w;
  // The picture is fitted to the width first, then to the height if it comes out too tall. For a
  // 200x100 picture in a 150x150 item, dh is 75, so the picture is drawn 150x75 at a top offset of
  // 37.
  int dh = MulDiv(w, info.bmHeight, std::max<int>(info.bmWidth, 1));
  if (dh > h) {
    dh = h;
    dw = MulDiv(h, info.bmWidth, std::max<int>(info.bmHeight, 1));
  }
  HDC source = CreateCompatibleDC(item.hDC);
  if (source) {
    HGDIOBJ old = SelectObject(source, picture);
    const int oldMode = SetStretchBltMode(item.hDC, HALFTONE);
    // With HALFTONE stretching, the brush origin must be set after the mode is chosen, or the
    // dithering pattern can be misaligned.
    SetBrushOrgEx(item.hDC, 0, 0, nullptr);
    StretchBlt(item.hDC, item.rcItem.left + (w - dw) / 2, item.rcItem.top + (h - dh) / 2, dw, dh, source, 0, 0,
               info.bmWidth, info.bmHeight, SRCCOPY);
    // The old mode and the old object are restored before the memory DC is deleted, because a
    // bitmap must not be deleted while it is still selected into a DC.
    SetStretchBltMode(item.hDC, oldMode);
    SelectObject(source, old);
    DeleteDC(source);
  }
  DeleteObject(picture);
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
      HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_QEL486));
      if (icon) {
        SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      }
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Draw requests from other controls, or without a structure, return FALSE so that default
      // handling applies.
      if (wParam != IDC_ABOUT_PICTURE || !item) return FALSE;
      DrawPicture(*item);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          // The pressed button's id becomes the dialog's result.
          EndDialog(dialog, LOWORD(wParam));
          return TRUE;
        case IDC_ABOUT_README:
          OpenReadme(dialog);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      // Closing from the caption counts as Cancel.
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void EmulatorApp::ShowAboutBox() {
  // DialogBoxParamW runs the box modally and returns only after the box closes, with the main
  // window disabled meanwhile.
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUT), mainWindow, AboutProc, reinterpret_cast<LPARAM>(this));
}

}  // namespace qel
