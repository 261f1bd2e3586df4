// The screen child: paints the guest from one frame snapshot per WM_PAINT
// into a back buffer that is copied to the window in one blit, and passes
// host keys and the pointer to the guest.
#include <windows.h>

#include <windowsx.h>

#include "frontend/win32/emulator_app.h"

namespace qel {

namespace {

void SendPointer(Machine& machine, const PointerReport& report) {
  machine.PointerInput(report.x, report.y, report.buttons, report.resync);
}

uint8_t ButtonsFromKeyState(WPARAM keys) {
  return static_cast<uint8_t>(((keys & MK_LBUTTON) ? kPointerLeft : 0) | ((keys & MK_RBUTTON) ? kPointerRight : 0) |
                              ((keys & MK_MBUTTON) ? kPointerMiddle : 0));
}

}  // namespace

LRESULT CALLBACK EmulatorApp::ScreenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* app = reinterpret_cast<EmulatorApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    app = static_cast<EmulatorApp*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
  }
  if (!app) return DefWindowProcW(window, message, wParam, lParam);
  return app->ScreenMessage(window, message, wParam, lParam);
}

LRESULT EmulatorApp::ScreenMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (GuestKeyMessage(window, message, wParam, lParam)) return 0;
  switch (message) {
    case WM_PAINT:
      if (window == screenWindow) {
        PaintScreenWindow();
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT) {
        SetCursor(nullptr);
        return 1;
      }
      break;
    case WM_KILLFOCUS:
      ReleaseGuestKeys();
      return 0;
    case WM_MOUSEMOVE:
      if (!mouseLeaveTracking) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
        if (TrackMouseEvent(&track)) mouseLeaveTracking = true;
      }
      return 0;
    case WM_MOUSELEAVE:
      mouseLeaveTracking = false;
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      SetFocus(window);
      SetCapture(window);
      if (!machineControl.IsPauseRequested()) PollHostPointer(ButtonsFromKeyState(wParam));
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      if (!(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) && GetCapture() == window) ReleaseCapture();
      if (!machineControl.IsPauseRequested()) PollHostPointer(ButtonsFromKeyState(wParam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void EmulatorApp::PaintScreenWindow() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(screenWindow, &paint);
  RECT client{};
  GetClientRect(screenWindow, &client);
  if (RenderScreen(dc, client.right - client.left, client.bottom - client.top)) {
    BitBlt(dc, 0, 0, backBuffer.width, backBuffer.height, backBuffer.dc, 0, 0, SRCCOPY);
  } else {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
  EndPaint(screenWindow, &paint);
}

bool EmulatorApp::RenderScreen(HDC reference, int w, int h) {
  if (w < 1 || h < 1) return false;
  if (!backBuffer.Fit(reference, w, h)) return false;
  machine.SnapshotFrame(snapshot);
  switch (ClassifySnapshot(snapshot)) {
    case ScreenContent::kText:
      DrawTextScreen(w, h);
      break;
    case ScreenContent::kGraphics:
      stretcher.Stretch(snapshot.frame.pixels.data(), int(snapshot.frame.width), snapshot.frame.height,
                        int(snapshot.frame.width), backBuffer.pixels, w, h, w);
      break;
    case ScreenContent::kBlank:
      std::fill(backBuffer.pixels, backBuffer.pixels + size_t(w) * h, 0u);
      break;
  }
  if (DrawsGuestPointer(snapshot)) DrawGuestMousePointer({0, 0, w, h});
  GdiFlush();
  crtEffect.Apply(stored.settings.crt_mode, backBuffer.pixels, w, h, w);
  return true;
}

void EmulatorApp::DrawTextScreen(int width, int height) {
  if (!textBuffer.dc && !textBuffer.Create(backBuffer.dc, kMaxTextColumns * kCellWidth, kMaxTextRows * kCellHeight)) {
    std::fill(backBuffer.pixels, backBuffer.pixels + size_t(width) * height, 0u);
    return;
  }
  const bool blinkOn = TextCursorBlinkOn(machine.IsRunning(), machineControl.IsPauseRequested(), GetTickCount64());
  PlanTextScreen(snapshot, blinkOn, textPlan);
  const int pitch = textBuffer.width;
  FillTextBackgrounds(textPlan, textBuffer.pixels, pitch);
  DrawTextGlyphs(textPlan, textBuffer.pixels, pitch);
  DrawTextCursor(textPlan, textBuffer.pixels, pitch);
  stretcher.Stretch(textBuffer.pixels, textPlan.PixelWidth(), textPlan.PixelHeight(), pitch, backBuffer.pixels, width,
                    height, width);
}

void EmulatorApp::DrawGuestMousePointer(const LayoutRect& target) {
  const PointerPolygon polygon = GuestPointerPolygon(snapshot, target);
  POINT points[7];
  for (int i = 0; i < 7; ++i) points[i] = {polygon.points[i][0], polygon.points[i][1]};
  // The outline's width changes only with the window's size.
  if (!pointerPen || pointerPenWidth != polygon.penWidth) {
    if (pointerPen) DeleteObject(pointerPen);
    pointerPen = CreatePen(PS_SOLID, polygon.penWidth, RGB(0, 0, 0));
    pointerPenWidth = polygon.penWidth;
    if (!pointerPen) return;
  }
  HGDIOBJ oldPen = SelectObject(backBuffer.dc, pointerPen);
  HGDIOBJ oldBrush = SelectObject(backBuffer.dc, GetStockObject(WHITE_BRUSH));
  Polygon(backBuffer.dc, points, 7);
  SelectObject(backBuffer.dc, oldBrush);
  SelectObject(backBuffer.dc, oldPen);
}

void EmulatorApp::TranslateHostKey(HWND window, WPARAM virtualKey, LPARAM lParam, bool down) {
  HostKeyMessage key;
  key.virtualKey = static_cast<uint32_t>(virtualKey);
  key.lParam = static_cast<uint32_t>(lParam);
  key.down = down;
  if (((key.lParam >> 16) & 0xFF) == 0) key.mappedScan = MapVirtualKeyW(key.virtualKey, MAPVK_VK_TO_VSC_EX);
  if (down) {
    constexpr LPARAM kExtended = LPARAM{1} << 24;
    MSG next;
    // AltGr arrives as a left Ctrl press that Windows makes up, with the
    // same time as the right Alt press right behind it: no key of the user's.
    if (virtualKey == VK_CONTROL && !(lParam & kExtended) &&
        PeekMessageW(&next, window, WM_KEYDOWN, WM_SYSKEYDOWN, PM_NOREMOVE) &&
        (next.message == WM_KEYDOWN || next.message == WM_SYSKEYDOWN) && next.wParam == VK_MENU &&
        (next.lParam & kExtended) && static_cast<LONG>(next.time) == GetMessageTime()) {
      return;
    }
    // TranslateMessage has already posted the characters of this press; the
    // key and what the layout made of it go to the guest together.
    while (PeekMessageW(&next, window, WM_CHAR, WM_DEADCHAR, PM_REMOVE)) {
      key.characters.push_back(static_cast<char16_t>(next.wParam));
      if (next.message == WM_DEADCHAR) key.deadKey = true;
    }
    while (PeekMessageW(&next, window, WM_SYSCHAR, WM_SYSDEADCHAR, PM_REMOVE)) {
      key.characters.push_back(static_cast<char16_t>(next.wParam));
      key.systemCharacters = true;
      if (next.message == WM_SYSDEADCHAR) key.deadKey = true;
    }
  }
  const KeyCodes codes = keyboard.Key(key, machineControl.IsPauseRequested());
  if (!codes.empty()) machine.KeyCodesInput(codes.data(), codes.size());
}

// Nothing stays down in the guest once the window stops taking the keyboard.
// The key messages of the window that holds the guest's keyboard: presses
// and releases go to the guest, and the character messages are taken with
// their key press (a system character left to the default procedure would
// open the window's menu).
bool EmulatorApp::GuestKeyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      TranslateHostKey(window, wParam, lParam, true);
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      TranslateHostKey(window, wParam, lParam, false);
      return true;
    case WM_CHAR:
    case WM_DEADCHAR:
    case WM_SYSCHAR:
    case WM_SYSDEADCHAR:
      return true;
    default:
      return false;
  }
}

void EmulatorApp::ReleaseGuestKeys() {
  for (const KeyCodes& event : keyboard.ReleaseAll()) machine.KeyCodesInput(event.data(), event.size());
}

void EmulatorApp::PollHostPointer(int messageButtons) {
  if (!screenWindow || !machine.IsRunning()) {
    pointer.Invalidate();
    return;
  }
  POINT cursor{};
  RECT client{};
  if (!GetCursorPos(&cursor) || !GetClientRect(screenWindow, &client)) return;
  POINT corners[2] = {{client.left, client.top}, {client.right, client.bottom}};
  if (!ClientToScreen(screenWindow, &corners[0]) || !ClientToScreen(screenWindow, &corners[1])) return;
  PointerSample sample;
  sample.cursorX = cursor.x;
  sample.cursorY = cursor.y;
  sample.screen = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  if (messageButtons >= 0) {
    // A button message carries the buttons as they were when it was sent,
    // so a click shorter than the message's way here is still seen.
    sample.buttons = static_cast<uint8_t>(messageButtons);
  } else {
    sample.buttons = static_cast<uint8_t>(((GetAsyncKeyState(VK_LBUTTON) & 0x8000) ? kPointerLeft : 0) |
                                          ((GetAsyncKeyState(VK_RBUTTON) & 0x8000) ? kPointerRight : 0) |
                                          ((GetAsyncKeyState(VK_MBUTTON) & 0x8000) ? kPointerMiddle : 0));
  }
  sample.windowActive = GetForegroundWindow() == mainWindow || GetCapture() == screenWindow;
  sample.pressedOnScreen = messageButtons >= 0 || GetCapture() == screenWindow;
  if (const auto report = pointer.Poll(sample)) SendPointer(machine, *report);
}

}  // namespace qel
