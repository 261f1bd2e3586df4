// The host keyboard as a PC keyboard: each key message the window receives
// becomes the set 1 scan-code bytes a PC keyboard sends for that key, and
// the keys the guest holds down are remembered, so that they can all be let
// go when the window stops taking the keyboard. The BIOS keystroke of a key
// press is the machine's own translation of the scan code under the guest's
// shift state; the host layout's character is used only for what that
// translation cannot give: AltGr characters and dead-key compositions.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace qel {

// Virtual keys that need more than their scan code.
constexpr uint32_t kVirtualKeyCancel = 0x03;  // Ctrl+Break
constexpr uint32_t kVirtualKeyPause = 0x13;
constexpr uint32_t kVirtualKeySnapshot = 0x2C;  // Print Screen
constexpr uint32_t kVirtualKeyNumLock = 0x90;

struct HostKeyMessage {
  uint32_t virtualKey = 0;
  uint32_t lParam = 0;      // bits 16..23 scan code, bit 24 extended key
  uint32_t mappedScan = 0;  // the layout's scan code for the virtual key (E0xxh when extended), used when lParam has none
  bool down = true;
  // What the layout made of a key press: the characters it produced, in
  // order; whether they came as system characters (Alt held on a layout
  // without AltGr); whether the press began a dead-key composition.
  std::u16string characters;
  bool systemCharacters = false;
  bool deadKey = false;
};

// The scan-code bytes of one guest key event; the machine queues them all
// or none.
using KeyCodes = std::vector<KeyCode>;

class HostKeyboard {
 public:
  // One key message. While paused, presses are dropped; the release of a
  // key the guest holds still goes out, so the guest finds it up when it
  // resumes.
  KeyCodes Key(const HostKeyMessage& message, bool paused);
  // The break codes of every key the guest holds, the last pressed first,
  // one event per key; afterwards the guest holds nothing.
  std::vector<KeyCodes> ReleaseAll();
  // A new boot: the keys held and a dead key waiting for its partner belong
  // to the old run. Nothing is sent; the releases of keys still down are
  // dropped when they come.
  void Forget();
  bool HoldsKeys() const { return !held.empty(); }

 private:
  struct HeldKey {
    uint8_t scan;
    bool extended;
  };
  bool IsHeld(uint8_t scan, bool extended) const;
  bool Hold(uint8_t scan, bool extended);
  bool Release(uint8_t scan, bool extended);
  bool CtrlOrAltHeld() const;
  KeyCodes Press(uint8_t scan, bool extended, const HostKeyMessage& message);
  KeyCodes PrintScreen(bool down, bool paused);

  std::vector<HeldKey> held;  // in the order pressed; each key once
  // A dead key was pressed and the layout waits for the key it composes with.
  bool composing = false;
  uint8_t deadScan = 0;
};

}  // namespace qel
