// The keyboard BIOS: INT 09h takes each scan code from port 60h and keeps
// the shift and lock state in the BIOS data area; the keys themselves come
// from the host through the BIOS keystroke queue, which INT 16h hands out,
// waiting for one when asked to. The queue holds the 15 keys of a PC BIOS
// buffer; a key that finds it full is dropped.
#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

namespace {

// Shift flags 1 (0417h).
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
constexpr uint8_t kScrollLock = 0x10;
constexpr uint8_t kNumLock = 0x20;
constexpr uint8_t kCapsLock = 0x40;
constexpr uint8_t kInsert = 0x80;
// Keyboard flags 3 (0496h): the prefix bytes of the code being assembled.
constexpr uint8_t kPrefixE1 = 0x01;
constexpr uint8_t kPrefixE0 = 0x02;

}  // namespace

// The BIOS keystroke queue: KeyInput fills it from the host, INT 16h 05h
// from the guest; it holds what a PC BIOS buffer holds and then answers
// "full".
bool Machine::StoreBiosKey(uint16_t key) {
  std::lock_guard<std::mutex> keys(keyboardLock);
  if (biosKeyQueue.size() >= kBiosKeyQueueCapacity) return false;
  biosKeyQueue.push_back(key);
  return true;
}

std::optional<uint16_t> Machine::TakeBiosKey(bool remove) {
  std::lock_guard<std::mutex> keys(keyboardLock);
  if (biosKeyQueue.empty()) return std::nullopt;
  const uint16_t key = biosKeyQueue.front();
  if (remove) biosKeyQueue.pop_front();
  return key;
}

// One byte from the keyboard controller, as INT 09h sees it: the shift
// state follows it, and the BIOS key the byte makes is returned (0 for none).
uint16_t Machine::ProcessKeyboardScanCode(uint8_t code) {
  uint8_t flags1 = ReadPhysical8(kBdaShiftFlags1);
  uint8_t flags2 = ReadPhysical8(kBdaShiftFlags2);
  uint8_t flags3 = ReadPhysical8(kBdaKeyboardFlags3);
  auto store = [&] {
    WritePhysical8(kBdaShiftFlags1, flags1);
    WritePhysical8(kBdaShiftFlags2, flags2);
    WritePhysical8(kBdaKeyboardFlags3, flags3);
  };

  // Controller and keyboard replies, and nothing at all, carry no key.
  if (code == 0x00 || code == 0xFA || code == 0xFE || code == 0xEE || code == 0xFF) return 0;
  if (code == 0xE0) {
    flags3 = static_cast<uint8_t>(flags3 | kPrefixE0);
    store();
    return 0;
  }
  if (code == 0xE1) {
    flags3 = static_cast<uint8_t>((flags3 | kPrefixE1) & ~kPrefixE0);
    store();
    return 0;
  }
  if (flags3 & kPrefixE1) {
    // Pause sends E1 1D 45 E1 9D C5: the Ctrl byte inside it is not Ctrl.
    if ((code & 0x7F) != 0x1D) flags3 = static_cast<uint8_t>(flags3 & ~kPrefixE1);
    store();
    return 0;
  }
  const bool extended = (flags3 & kPrefixE0) != 0;
  flags3 = static_cast<uint8_t>(flags3 & ~kPrefixE0);
  const bool release = (code & 0x80) != 0;
  const uint8_t scan = code & 0x7F;

  auto hold = [&](uint8_t bit) { flags1 = static_cast<uint8_t>(release ? (flags1 & ~bit) : (flags1 | bit)); };
  switch (scan) {
    case 0x2A:
    case 0x36:
      // E0 2A and E0 36 are the shifts an enhanced keyboard fakes around
      // its grey keys; they change nothing.
      if (!extended) hold(scan == 0x2A ? kLeftShift : kRightShift);
      store();
      return 0;
    case 0x1D:
      hold(kCtrl);
      store();
      return 0;
    case 0x38:
      hold(kAlt);
      store();
      return 0;
    case 0x3A:
    case 0x45:
    case 0x46: {
      const uint8_t lock = scan == 0x3A ? kCapsLock : (scan == 0x45 ? kNumLock : kScrollLock);
      const uint8_t down = static_cast<uint8_t>(lock);  // the same bit of 0418h means "held"
      if (release) {
        flags2 = static_cast<uint8_t>(flags2 & ~down);
      } else if ((flags2 & down) == 0) {
        flags1 = static_cast<uint8_t>(flags1 ^ lock);
        flags2 = static_cast<uint8_t>(flags2 | down);
      }
      store();
      return 0;
    }
    default:
      break;
  }
  if (release) {
    if (scan == 0x52) flags2 = static_cast<uint8_t>(flags2 & ~kInsert);
    store();
    return 0;
  }
  if (scan == 0x52 && (flags1 & (kCtrl | kAlt)) == 0) {
    const bool digit = !extended && ((flags1 & kNumLock) != 0) != ((flags1 & (kLeftShift | kRightShift)) != 0);
    if (!digit && (flags2 & kInsert) == 0) flags1 = static_cast<uint8_t>(flags1 ^ kInsert);
    flags2 = static_cast<uint8_t>(flags2 | kInsert);
  }
  // The keystroke itself reaches INT 16h through the BIOS queue, which
  // KeyInput fills with the host's character; INT 09h keeps the shift state.
  store();
  return TranslateScanCode(scan, flags1, extended);
}

// INT 09h. The key has already raised IRQ 1; reading port 60h takes the byte
// (and lowers or raises the line again for the next one).
void Machine::ServiceKeyboardInt09() {
  if (IsVirtual8086(cpu)) return;
  const uint8_t code = static_cast<uint8_t>(ReadPort(0x60, 1));
  ProcessKeyboardScanCode(code);
  pic.WritePort(0x20, 0x20);
  interruptPending.store(pic.HasPending() ? 1 : 0);
  // A read waiting right where this interrupt came in completes now; one
  // interrupted by a guest handler completes when that handler returns.
  if (keyboardWaitActive && !waitReturnFrameValid) CompleteKeyboardWait();
}

bool Machine::ServiceKeyboardInt16() {
  const uint8_t ah = Reg8(cpu, kAh);
  switch (ah) {
    case 0x00:
    case 0x10: {
      std::optional<uint16_t> key = TakeBiosKey(true);
      if (!key) {
        // Nothing yet: the processor halts here until a key completes the
        // read (CompleteKeyboardWait); AX stays as the caller set it.
        cpu.halted = 1;
        cpu.keyboardWait = 1;
        keyboardWaitActive = true;
        return true;
      }
      uint16_t value = *key;
      if (ah == 0x00) value = ToLegacyKey(value);
      SetReg16(cpu, x86::kEax, value);
      SetFlag(cpu, kZeroFlag, false);
      return true;
    }
    case 0x01:
    case 0x11: {
      std::optional<uint16_t> key = TakeBiosKey(false);
      if (!key) {
        SetFlag(cpu, kZeroFlag, true);
        return true;
      }
      uint16_t value = *key;
      if (ah == 0x01) value = ToLegacyKey(value);
      SetReg16(cpu, x86::kEax, value);
      SetFlag(cpu, kZeroFlag, false);
      return true;
    }
    case 0x02:
      SetReg8(cpu, kAl, ReadPhysical8(kBdaShiftFlags1));
      return true;
    case 0x03:
      return true;
    case 0x05:
      SetReg8(cpu, kAl, StoreBiosKey(Reg16(cpu, x86::kEcx)) ? 0x00 : 0x01);
      return true;
    case 0x12:
      SetReg8(cpu, kAl, ReadPhysical8(kBdaShiftFlags1));
      SetReg8(cpu, kAh, ReadPhysical8(kBdaShiftFlags2));
      return true;
    default:
      SetFlag(cpu, kZeroFlag, true);
      return true;
  }
}

}  // namespace qel
