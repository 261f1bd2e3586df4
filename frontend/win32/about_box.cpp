// The About box: the program's picture, name and description, and two
// buttons that open the maker's pages in the browser.
#include <windows.h>

#include <shellapi.h>

#include "frontend/win32/emulator_app.h"
#include "frontend/win32/resource.h"

namespace qel {

namespace {

constexpr wchar_t kWebPage[] = L"https://qel486.example/";
constexpr wchar_t kDonationPage[] = L"https://qel486.example/support";

void DrawPicture(const DRAWITEMSTRUCT& item) {
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_WINDOW));
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(item.hwndItem, GWLP_HINSTANCE));
  HBITMAP picture =
      static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(IDB_ABOUT), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!picture) return;
  BITMAP info{};
  GetObjectW(picture, sizeof(info), &info);
  const int w = std::max<int>(item.rcItem.right - item.rcItem.left, 1);
  const int h = std::max<int>(item.rcItem.bottom - item.rcItem.top, 1);
  int dw = w;
  int dh = MulDiv(w, info.bmHeight, std::max<int>(info.bmWidth, 1));
  if (dh > h) {
    dh = h;
    dw = MulDiv(h, info.bmWidth, std::max<int>(info.bmHeight, 1));
  }
  HDC source = CreateCompatibleDC(item.hDC);
  if (source) {
    HGDIOBJ old = SelectObject(source, picture);
    const int oldMode = SetStretchBltMode(item.hDC, HALFTONE);
    SetBrushOrgEx(item.hDC, 0, 0, nullptr);
    StretchBlt(item.hDC, item.rcItem.left + (w - dw) / 2, item.rcItem.top + (h - dh) / 2, dw, dh, source, 0, 0,
               info.bmWidth, info.bmHeight, SRCCOPY);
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
      if (wParam != IDC_ABOUT_PICTURE || !item) return FALSE;
      DrawPicture(*item);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          EndDialog(dialog, LOWORD(wParam));
          return TRUE;
        case IDC_ABOUT_WEB:
          ShellExecuteW(dialog, L"open", kWebPage, nullptr, nullptr, SW_SHOWNORMAL);
          return TRUE;
        case IDC_ABOUT_DONATE:
          ShellExecuteW(dialog, L"open", kDonationPage, nullptr, nullptr, SW_SHOWNORMAL);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void EmulatorApp::ShowAboutBox() {
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUT), mainWindow, AboutProc, reinterpret_cast<LPARAM>(this));
}

}  // namespace qel
