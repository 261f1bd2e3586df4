// Host keyboard and pointer input as plain data: one key message becomes
// the scan codes and BIOS character the guest receives, and the pointer's
// position and buttons become the absolute motion the guest's mouse takes.
// The window gathers the raw values (lParam, the layout's character, the
// cursor position) and hands the results to the machine.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "frontend/layout.h"

namespace qel {

// Virtual keys that give their own control characters.
constexpr uint32_t kVirtualKeyBack = 0x08;
constexpr uint32_t kVirtualKeyTab = 0x09;
constexpr uint32_t kVirtualKeyReturn = 0x0D;
constexpr uint32_t kVirtualKeyEscape = 0x1B;

struct KeyMessage {
  uint32_t virtualKey = 0;
  uint32_t lParam = 0;      // bits 16..23 scan code, bit 24 extended key
  uint32_t mappedScan = 0;  // the layout's scan code for the virtual key, when lParam has none
  char16_t character = 0;   // first unit the layout gives for the key press, 0 for none
  bool down = true;
};

struct KeyEvent {
  uint8_t scan = 0;
  uint8_t character = 0;
  bool operator==(const KeyEvent&) const = default;
};

// The bytes of code page 850 (the DOS Latin-1 set) for a UTF-16 unit; 0 when
// the code page has no such character.
uint8_t UnicodeToCp850(char16_t unit);
// The keyboard events of one key message: an E0h prefix for extended keys,
// then the make code with its character or the break code. Returns how many
// of out were filled (0 when the message has no scan code at all).
int TranslateKeyMessage(const KeyMessage& message, std::array<KeyEvent, 2>& out);

// Pointer buttons as the machine takes them.
constexpr uint8_t kPointerLeft = 1;
constexpr uint8_t kPointerRight = 2;
constexpr uint8_t kPointerMiddle = 4;

struct PointerSample {
  int32_t cursorX = 0, cursorY = 0;  // screen coordinates
  LayoutRect screen;                 // the screen child's client area in screen coordinates
  uint8_t buttons = 0;               // held buttons, from the message or the asynchronous state
  bool windowActive = false;         // the main window is in the foreground or holds the capture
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
