// Host pointer input as plain data: the pointer's position and buttons
// become the absolute motion the guest's mouse takes, and host characters
// become the guest's code page (the keyboard itself is host_keyboard.h).
// The window gathers the raw values (the cursor position, the buttons) and
// hands the results to the machine.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "frontend/layout.h"

namespace qel {

// The bytes of code page 850 (the DOS Latin-1 set) for a UTF-16 unit; 0 when
// the code page has no such character.
uint8_t UnicodeToCp850(char16_t unit);

// Pointer buttons as the machine takes them.
constexpr uint8_t kPointerLeft = 1;
constexpr uint8_t kPointerRight = 2;
constexpr uint8_t kPointerMiddle = 4;

struct PointerSample {
  int32_t cursorX = 0, cursorY = 0;  // screen coordinates
  LayoutRect screen;                 // the screen child's client area in screen coordinates
  uint8_t buttons = 0;               // held buttons, from the message or the asynchronous state
  bool windowActive = false;         // the main window is in the foreground or holds the capture
  // The buttons went down on the guest screen: the sample comes from the
  // screen's own button message, or the screen holds the capture. A press
  // on the window's buttons, menus or status strip is not the guest's.
  bool pressedOnScreen = false;
};

struct PointerReport {
  double x = 0, y = 0;  // 0..1 across the screen child
  uint8_t buttons = 0;
  bool resync = false;
};

// Sends the pointer only when it moved or its buttons changed, and asks the
// machine to take the position afresh after a pause, a state load or the
// first poll.
class PointerTracker {
 public:
  std::optional<PointerReport> Poll(const PointerSample& sample);
  // The machine stopped or paused: the next report is a fresh position.
  void Invalidate() { lastValid = false; }
  void RequestResync() {
    resyncRequested = true;
    lastButtons = 0xFF;
  }

 private:
  bool lastValid = false;
  bool resyncRequested = true;
  int32_t lastX = INT32_MIN, lastY = INT32_MIN;
  uint8_t lastButtons = 0xFF;
};

}  // namespace qel
