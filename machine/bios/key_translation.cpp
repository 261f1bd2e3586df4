// The keyboard BIOS's translation of scan codes (set 1, make codes) into the
// 16-bit keys that INT 16h hands out: the scan code in the high byte and the
// character in the low byte, with the usual variants for Shift, Ctrl and Alt,
// Caps Lock on letters, Num Lock on the keypad, and the E0h marker that the
// enhanced functions show for the grey keys.
#include <array>

#include "machine/bios/bios_internal.h"

namespace qel::bios {

namespace {

struct KeyCodes {
  uint16_t normal;
  uint16_t shift;
  uint16_t ctrl;
  uint16_t alt;
};

constexpr size_t kTableSize = 0x59;

// Indexed by make code; all zero = the key gives no BIOS key (modifiers,
// lock keys and unused codes).
constexpr std::array<KeyCodes, kTableSize> BuildTable() {
  std::array<KeyCodes, kTableSize> t{};
  t[0x01] = {0x011B, 0x011B, 0x011B, 0x0100};
  // Top row digits and punctuation.
  constexpr char kDigits[] = "1234567890-=";
  constexpr char kDigitsShifted[] = "!@#$%^&*()_+";
  for (int i = 0; i < 12; ++i) {
    const uint16_t scan = static_cast<uint16_t>(0x02 + i);
    t[scan].normal = static_cast<uint16_t>((scan << 8) | static_cast<uint8_t>(kDigits[i]));
    t[scan].shift = static_cast<uint16_t>((scan << 8) | static_cast<uint8_t>(kDigitsShifted[i]));
    t[scan].alt = static_cast<uint16_t>((0x78 + i) << 8);
  }
  t[0x03].ctrl = 0x0300;  // Ctrl-2 gives NUL
  t[0x07].ctrl = 0x071E;  // Ctrl-6 gives RS
  t[0x0C].ctrl = 0x0C1F;  // Ctrl-minus gives US
  t[0x0E] = {0x0E08, 0x0E08, 0x0E7F, 0x0E00};
  t[0x0F] = {0x0F09, 0x0F00, 0x9400, 0xA500};
  // Letters: the character follows Shift and Caps Lock, Ctrl gives 01h-1Ah.
  constexpr char kLetterRows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr uint16_t kRowStart[] = {0x10, 0x1E, 0x2C};
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; kLetterRows[row][i] != 0; ++i) {
      const uint16_t scan = static_cast<uint16_t>(kRowStart[row] + i);
      const uint8_t lower = static_cast<uint8_t>(kLetterRows[row][i]);
      t[scan] = {static_cast<uint16_t>((scan << 8) | lower), static_cast<uint16_t>((scan << 8) | (lower - 0x20)),
                 static_cast<uint16_t>((scan << 8) | (lower - 0x60)), static_cast<uint16_t>(scan << 8)};
    }
  }
  t[0x1A] = {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00};
  t[0x1B] = {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00};
  t[0x1C] = {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00};
  t[0x27] = {0x273B, 0x273A, 0, 0x2700};
  t[0x28] = {0x2827, 0x2822, 0, 0x2800};
  t[0x29] = {0x2960, 0x297E, 0, 0x2900};
  t[0x2B] = {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00};
  t[0x33] = {0x332C, 0x333C, 0, 0x3300};
  t[0x34] = {0x342E, 0x343E, 0, 0x3400};
  t[0x35] = {0x352F, 0x353F, 0, 0x3500};
  t[0x37] = {0x372A, 0x372A, 0x9600, 0x3700};
  t[0x39] = {0x3920, 0x3920, 0x3920, 0x3920};
  // F1-F10, then F11 and F12.
  for (int i = 0; i < 10; ++i) {
    const uint16_t scan = static_cast<uint16_t>(0x3B + i);
    t[scan] = {static_cast<uint16_t>(scan << 8), static_cast<uint16_t>((0x54 + i) << 8),
               static_cast<uint16_t>((0x5E + i) << 8), static_cast<uint16_t>((0x68 + i) << 8)};
  }
  t[0x57] = {0x8500, 0x8700, 0x8900, 0x8B00};
  t[0x58] = {0x8600, 0x8800, 0x8A00, 0x8C00};
  // The keypad: navigation keys, or digits under Num Lock (Shift inverts it).
  t[0x47] = {0x4700, 0x4737, 0x7700, 0};
  t[0x48] = {0x4800, 0x4838, 0x8D00, 0};
  t[0x49] = {0x4900, 0x4939, 0x8400, 0};
  t[0x4A] = {0x4A2D, 0x4A2D, 0x8E00, 0x4A00};
  t[0x4B] = {0x4B00, 0x4B34, 0x7300, 0};
  t[0x4C] = {0x4C00, 0x4C35, 0x8F00, 0};
  t[0x4D] = {0x4D00, 0x4D36, 0x7400, 0};
  t[0x4E] = {0x4E2B, 0x4E2B, 0x9000, 0x4E00};
  t[0x4F] = {0x4F00, 0x4F31, 0x7500, 0};
  t[0x50] = {0x5000, 0x5032, 0x9100, 0};
  t[0x51] = {0x5100, 0x5133, 0x7600, 0};
  t[0x52] = {0x5200, 0x5230, 0x9200, 0};
  t[0x53] = {0x5300, 0x532E, 0x9300, 0};
  return t;
}

constexpr std::array<KeyCodes, kTableSize> kKeyTable = BuildTable();

constexpr bool IsLetter(uint8_t scan) {
  return (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) || (scan >= 0x2C && scan <= 0x32);
}

constexpr bool IsNumLockKey(uint8_t scan) { return scan >= 0x47 && scan <= 0x53 && scan != 0x4A && scan != 0x4E; }

}  // namespace

uint16_t TranslateScanCode(uint8_t scan, uint8_t shiftFlags, bool extended) {
  if (scan >= kTableSize) return 0;
  const KeyCodes& codes = kKeyTable[scan];
  const bool shift = (shiftFlags & 0x03) != 0;
  const bool ctrl = (shiftFlags & 0x04) != 0;
  const bool alt = (shiftFlags & 0x08) != 0;

  if (extended) {
    // Grey keys beside the keypad, and the keypad's Enter and slash.
    if (scan == 0x1C) return alt ? 0xA600 : (ctrl ? 0xE00A : 0xE00D);
    if (scan == 0x35) return alt ? 0xA400 : (ctrl ? 0x9500 : 0xE02F);
    if (!IsNumLockKey(scan) || scan == 0x4C) return 0;
    if (alt) return static_cast<uint16_t>((scan + 0x50) << 8);
    if (ctrl) return static_cast<uint16_t>((codes.ctrl & 0xFF00) | 0xE0);
    return static_cast<uint16_t>((scan << 8) | 0xE0);
  }

  if (alt) return codes.alt;
  if (ctrl) return codes.ctrl;
  bool shifted = shift;
  if (IsLetter(scan) && (shiftFlags & 0x40) != 0) shifted = !shifted;
  if (IsNumLockKey(scan) && (shiftFlags & 0x20) != 0) shifted = !shifted;
  return shifted ? codes.shift : codes.normal;
}

uint16_t StepKeyboardFlags(KeyboardFlags& flags, uint8_t code) {
  flags.effect = KeyboardEffect::kNone;
  if (IsKeyboardReplyCode(code)) return 0;
  if (code == 0xE0) {
    flags.prefixes = static_cast<uint8_t>(flags.prefixes | kPrefixE0);
    return 0;
  }
  if (code == 0xE1) {
    flags.prefixes = static_cast<uint8_t>((flags.prefixes | kPrefixE1) & ~kPrefixE0);
    return 0;
  }
  if (flags.prefixes & kPrefixE1) {
    // Pause sends E1 1D 45 E1 9D C5: the Ctrl byte inside it is not Ctrl,
    // and the Num Lock make after it is Pause. Pause while paused already
    // changes nothing.
    if ((code & 0x7F) != 0x1D) {
      flags.prefixes = static_cast<uint8_t>(flags.prefixes & ~kPrefixE1);
      if (code == 0x45 && (flags.shift2 & kPaused) == 0) {
        flags.shift2 = static_cast<uint8_t>(flags.shift2 | kPaused);
        flags.effect = KeyboardEffect::kPause;
      }
    }
    return 0;
  }
  const bool extended = (flags.prefixes & kPrefixE0) != 0;
  flags.prefixes = static_cast<uint8_t>(flags.prefixes & ~kPrefixE0);
  const bool release = (code & 0x80) != 0;
  const uint8_t scan = code & 0x7F;

  // Scroll Lock under Ctrl is Break (so is Pause, which then sends E0 46);
  // Del under Ctrl and Alt, grey or on the keypad, restarts the machine.
  // Either ends a pause as well.
  const bool ctrlAlt = (flags.shift1 & (kCtrl | kAlt)) == (kCtrl | kAlt);
  if (!release && ((scan == 0x46 && (flags.shift1 & kCtrl) != 0) || (scan == 0x53 && ctrlAlt))) {
    flags.shift2 = static_cast<uint8_t>(flags.shift2 & ~kPaused);
    flags.effect = scan == 0x46 ? KeyboardEffect::kBreak : KeyboardEffect::kRestart;
    return 0;
  }

  auto hold = [&](uint8_t bit) {
    flags.shift1 = static_cast<uint8_t>(release ? (flags.shift1 & ~bit) : (flags.shift1 | bit));
  };
  switch (scan) {
    case 0x2A:
    case 0x36:
      // E0 2A and E0 36 are the shifts an enhanced keyboard fakes around
      // its grey keys; they change nothing.
      if (!extended) hold(scan == 0x2A ? kLeftShift : kRightShift);
      return 0;
    case 0x1D:
      hold(kCtrl);
      return 0;
    case 0x38:
      hold(kAlt);
      return 0;
    case 0x3A:
    case 0x45:
    case 0x46: {
      // E0 46 is the Break the keyboard sends for Pause under Ctrl; its
      // release (or a press after Ctrl went up) toggles nothing.
      if (extended) return 0;
      const uint8_t lock = scan == 0x3A ? kCapsLock : (scan == 0x45 ? kNumLock : kScrollLock);
      if (release) {
        flags.shift2 = static_cast<uint8_t>(flags.shift2 & ~lock);
      } else if ((flags.shift2 & lock) == 0) {
        flags.shift1 = static_cast<uint8_t>(flags.shift1 ^ lock);
        flags.shift2 = static_cast<uint8_t>(flags.shift2 | lock);
      }
      return 0;
    }
    default:
      break;
  }
  if (release) {
    if (scan == 0x52) flags.shift2 = static_cast<uint8_t>(flags.shift2 & ~kInsert);
    return 0;
  }
  if (flags.shift2 & kPaused) {
    // The first key that is neither a shift nor a lock key ends the pause,
    // and does nothing else.
    flags.shift2 = static_cast<uint8_t>(flags.shift2 & ~kPaused);
    flags.effect = KeyboardEffect::kPauseEnded;
    return 0;
  }
  if (scan == 0x52 && (flags.shift1 & (kCtrl | kAlt)) == 0) {
    const bool digit =
        !extended && ((flags.shift1 & kNumLock) != 0) != ((flags.shift1 & (kLeftShift | kRightShift)) != 0);
    if (!digit && (flags.shift2 & kInsert) == 0) flags.shift1 = static_cast<uint8_t>(flags.shift1 ^ kInsert);
    flags.shift2 = static_cast<uint8_t>(flags.shift2 | kInsert);
  }
  return TranslateScanCode(scan, flags.shift1, extended);
}

uint16_t ToLegacyKey(uint16_t key) {
  if ((key & 0xFF) == 0xE0) key &= 0xFF00;
  if ((key >> 8) == 0xE0) key = static_cast<uint16_t>(((key & 0xFF) == 0x0D ? 0x1C00 : 0x3500) | (key & 0xFF));
  return key;
}

}  // namespace qel::bios
