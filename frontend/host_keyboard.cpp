// Host key messages to PC scan codes, and the set of keys the guest holds.
#include "frontend/host_keyboard.h"

#include <algorithm>

#include "frontend/host_input.h"

namespace qel {

namespace {

constexpr uint8_t kPrefix = 0xE0;
constexpr uint8_t kBreak = 0x80;
constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kCtrl = 0x1D;
constexpr uint8_t kAlt = 0x38;
constexpr uint8_t kNumLock = 0x45;
constexpr uint8_t kScrollLock = 0x46;
constexpr uint8_t kPrintScreen = 0x37;  // with E0h
constexpr uint8_t kSysRq = 0x54;        // Alt+Print Screen

// Pause has no release of its own: the keyboard sends the whole sequence,
// a Ctrl make and break wrapped in E1h prefixes, on the press.
constexpr uint8_t kPauseSequence[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
// Ctrl+Break likewise: E0 46 and at once its break.
constexpr uint8_t kBreakSequence[] = {0xE0, 0x46, 0xE0, 0xC6};

KeyCode Code(uint8_t code, Keystroke keystroke = Keystroke::kNone, uint8_t character = 0) {
  return {code, keystroke, character};
}

template <size_t N>
KeyCodes Sequence(const uint8_t (&bytes)[N]) {
  KeyCodes codes;
  for (uint8_t b : bytes) codes.push_back(Code(b));
  return codes;
}

KeyCodes Break(uint8_t scan, bool extended) {
  KeyCodes codes;
  if (extended) codes.push_back(Code(kPrefix));
  codes.push_back(Code(static_cast<uint8_t>(scan | kBreak)));
  return codes;
}

// Shift, Ctrl, Alt, the locks and the Windows keys: pressing them between a
// dead key and its letter leaves the composition waiting.
bool IsModifier(uint8_t scan, bool extended) {
  switch (scan) {
    case kCtrl: case kLeftShift: case 0x36: case kAlt: case 0x3A: case kNumLock: case kScrollLock:
      return true;
    case 0x5B: case 0x5C: case 0x5D:
      return extended;
    default:
      return false;
  }
}

}  // namespace

bool HostKeyboard::IsHeld(uint8_t scan, bool extended) const {
  return std::any_of(held.begin(), held.end(), [&](const HeldKey& k) { return k.scan == scan && k.extended == extended; });
}

bool HostKeyboard::Hold(uint8_t scan, bool extended) {
  if (IsHeld(scan, extended)) return false;
  held.push_back({scan, extended});
  return true;
}

bool HostKeyboard::Release(uint8_t scan, bool extended) {
  const auto it =
      std::find_if(held.begin(), held.end(), [&](const HeldKey& k) { return k.scan == scan && k.extended == extended; });
  if (it == held.end()) return false;
  held.erase(it);
  return true;
}

bool HostKeyboard::CtrlOrAltHeld() const {
  return IsHeld(kCtrl, false) || IsHeld(kCtrl, true) || IsHeld(kAlt, false) || IsHeld(kAlt, true);
}

KeyCodes HostKeyboard::Key(const HostKeyMessage& message, bool paused) {
  uint32_t scan = (message.lParam >> 16) & 0xFF;
  bool extended = (message.lParam & (1u << 24)) != 0;
  if (scan == 0) {
    scan = message.mappedScan & 0xFF;
    extended = (message.mappedScan & 0xFF00) == 0xE000;
  }
  // Windows reports Pause as 45h and Num Lock as E0 45, the other way round
  // from the keyboard: Pause is the one that sends the E1h sequence.
  const uint32_t vk = message.virtualKey;
  // Under Ctrl the keyboard sends Break for Pause: a host that reports the
  // key as Pause with Ctrl held (Windows itself makes it Cancel) gets Break too.
  const bool pauseKey = vk == kVirtualKeyPause || (scan == kNumLock && !extended && vk != kVirtualKeyNumLock);
  const bool ctrlHeld = IsHeld(kCtrl, false) || IsHeld(kCtrl, true);
  const bool pause = pauseKey && !ctrlHeld;
  const bool ctrlBreak = vk == kVirtualKeyCancel || (scan == kScrollLock && extended) || (pauseKey && ctrlHeld);
  if (pause || ctrlBreak) {
    if (!message.down || paused) return {};
    return pause ? Sequence(kPauseSequence) : Sequence(kBreakSequence);
  }
  if (vk == kVirtualKeyNumLock || scan == kNumLock) {
    scan = kNumLock;
    extended = false;
  }
  if (vk == kVirtualKeySnapshot || (scan == kPrintScreen && extended)) {
    // Alt+Print Screen is a key of its own, SysRq, until it is released.
    const bool altHeld = IsHeld(kAlt, false) || IsHeld(kAlt, true);
    if (scan == kSysRq || (message.down ? altHeld : IsHeld(kSysRq, false))) {
      scan = kSysRq;
      extended = false;
    } else {
      return PrintScreen(message.down, paused);
    }
  }
  if (scan == 0 || scan >= kBreak) return {};
  const uint8_t make = static_cast<uint8_t>(scan);
  if (!message.down) {
    // A key whose press the guest never saw (pressed before the window had
    // the keyboard, or while paused) is not released either.
    if (!Release(make, extended)) return {};
    return Break(make, extended);
  }
  if (paused) return {};
  Hold(make, extended);
  return Press(make, extended, message);
}

KeyCodes HostKeyboard::Press(uint8_t scan, bool extended, const HostKeyMessage& message) {
  KeyCodes codes;
  codes.reserve(2);  // at most the prefix and the key
  if (extended) codes.push_back(Code(kPrefix));
  const std::u16string& characters = message.characters;
  if (message.deadKey) {
    // The layout keeps the accent for the next key: the guest gets the scan
    // codes, and no keystroke until the composition ends.
    composing = true;
    deadScan = scan;
    codes.push_back(Code(scan));
    return codes;
  }
  if (composing && !IsModifier(scan, extended)) {
    composing = false;
    if (characters.size() >= 2 && !message.systemCharacters) {
      // The accent did not combine with this key: the layout gives the
      // accent and then the key's own character, and so does the guest, the
      // accent as a stroke of the dead key.
      KeyCodes accent{Code(deadScan, Keystroke::kCharacter, UnicodeToCp850(characters[0])),
                      Code(static_cast<uint8_t>(deadScan | kBreak))};
      accent.insert(accent.end(), codes.begin(), codes.end());
      accent.push_back(Code(scan, Keystroke::kCharacter, UnicodeToCp850(characters[1])));
      return accent;
    }
    if (!characters.empty() && !message.systemCharacters) {
      codes.push_back(Code(scan, Keystroke::kCharacter, UnicodeToCp850(characters[0])));
      return codes;
    }
  }
  // With Ctrl and Alt held, a layout with AltGr gives printable characters
  // (a US layout gives system characters, or control characters with Ctrl
  // alone): those the BIOS's translation would make into Alt keys.
  if (!characters.empty() && !message.systemCharacters && characters[0] >= 0x20 && CtrlOrAltHeld()) {
    codes.push_back(Code(scan, Keystroke::kCharacter, UnicodeToCp850(characters[0])));
    return codes;
  }
  codes.push_back(Code(scan, Keystroke::kTranslated));
  return codes;
}

// Print Screen sends E0 2A E0 37 and, released, E0 B7 E0 AA: the keyboard
// fakes a Shift around it. Windows may keep the press to itself and deliver
// only the release; the guest then gets both at the release.
KeyCodes HostKeyboard::PrintScreen(bool down, bool paused) {
  const KeyCodes press{Code(kPrefix), Code(kLeftShift), Code(kPrefix), Code(kPrintScreen)};
  const KeyCodes release{Code(kPrefix), Code(kPrintScreen | kBreak), Code(kPrefix), Code(kLeftShift | kBreak)};
  if (down) {
    if (paused) return {};
    if (!Hold(kPrintScreen, true)) return {Code(kPrefix), Code(kPrintScreen)};  // the key repeats
    return press;
  }
  if (Release(kPrintScreen, true)) return release;
  if (paused) return {};
  KeyCodes both = press;
  both.insert(both.end(), release.begin(), release.end());
  return both;
}

void HostKeyboard::Forget() {
  held.clear();
  composing = false;
  deadScan = 0;
}

std::vector<KeyCodes> HostKeyboard::ReleaseAll() {
  std::vector<KeyCodes> events;
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->scan == kPrintScreen && it->extended) {
      events.push_back({Code(kPrefix), Code(kPrintScreen | kBreak), Code(kPrefix), Code(kLeftShift | kBreak)});
    } else {
      events.push_back(Break(it->scan, it->extended));
    }
  }
  held.clear();
  composing = false;
  return events;
}

}  // namespace qel
