// The keyboard BIOS: INT 09h runs a small guest stub that takes each scan
// code from port 60h and offers it to the INT 15h key intercept, whose BIOS
// end keeps the shift and lock state in the BIOS data area and turns keys
// into BIOS key words in the data area's ring buffer; INT 16h hands them
// out, waiting for one when asked to. The ring lives in guest memory, as on
// a PC, so it is bounded by its own size (15 keys as start-up lays it) and a
// key that finds it full is dropped.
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
// Shift flags 2 (0418h): keys held down.
constexpr uint8_t kLeftCtrl = 0x01;
constexpr uint8_t kLeftAlt = 0x02;
// Keyboard flags 3 (0496h): the prefix bytes of the code being assembled and
// the right-hand Ctrl and Alt.
constexpr uint8_t kPrefixE1 = 0x01;
constexpr uint8_t kPrefixE0 = 0x02;
constexpr uint8_t kRightCtrl = 0x04;
constexpr uint8_t kRightAlt = 0x08;

constexpr uint32_t kBdaBase = 0x400;

// The digit a keypad key stands for, or -1.
int KeypadDigit(uint8_t scan) {
  switch (scan) {
    case 0x52: return 0;
    case 0x4F: return 1;
    case 0x50: return 2;
    case 0x51: return 3;
    case 0x4B: return 4;
    case 0x4C: return 5;
    case 0x4D: return 6;
    case 0x47: return 7;
    case 0x48: return 8;
    case 0x49: return 9;
    default: return -1;
  }
}

struct Ring {
  uint16_t start;
  uint16_t end;
};

// The ring's bounds as the guest left them. Bounds that cannot describe a
// ring of at least two slots are replaced by the start-up ones, so a guest
// that scribbles over them cannot make the BIOS write outside segment 40h.
Ring RingBounds(Machine& machine) {
  const uint16_t start = machine.ReadPhysical16(kBdaKeyBufferStart);
  const uint16_t end = machine.ReadPhysical16(kBdaKeyBufferEnd);
  if (start >= end || (start & 1) != 0 || (end & 1) != 0 || end - start < 4) {
    return {kDefaultKeyBufferStart, kDefaultKeyBufferEnd};
  }
  return {start, end};
}

uint16_t NextSlot(const Ring& ring, uint16_t slot) {
  const uint16_t next = static_cast<uint16_t>(slot + 2);
  return next >= ring.end ? ring.start : next;
}

// Head and tail outside the ring or odd mean a damaged buffer: it is emptied.
bool PointersValid(const Ring& ring, uint16_t head, uint16_t tail) {
  auto inside = [&ring](uint16_t p) { return p >= ring.start && p < ring.end && (p & 1) == 0; };
  return inside(head) && inside(tail);
}

}  // namespace

bool Machine::StoreBiosKey(uint16_t key) {
  const Ring ring = RingBounds(*this);
  uint16_t head = ReadPhysical16(kBdaKeyHead);
  uint16_t tail = ReadPhysical16(kBdaKeyTail);
  if (!PointersValid(ring, head, tail)) head = tail = ring.start;
  const uint16_t next = NextSlot(ring, tail);
  if (next == head) return false;
  WritePhysical16(kBdaBase + tail, key);
  WritePhysical16(kBdaKeyHead, head);
  WritePhysical16(kBdaKeyTail, next);
  return true;
}

std::optional<uint16_t> Machine::TakeBiosKey(bool remove) {
  const Ring ring = RingBounds(*this);
  const uint16_t head = ReadPhysical16(kBdaKeyHead);
  const uint16_t tail = ReadPhysical16(kBdaKeyTail);
  if (!PointersValid(ring, head, tail)) {
    WritePhysical16(kBdaKeyHead, ring.start);
    WritePhysical16(kBdaKeyTail, ring.start);
    return std::nullopt;
  }
  if (head == tail) return std::nullopt;
  const uint16_t key = ReadPhysical16(kBdaBase + head);
  if (remove) WritePhysical16(kBdaKeyHead, NextSlot(ring, head));
  return key;
}

// The next key as function 10h/11h (enhanced) or 00h/01h sees it; the
// original functions drop the keys they do not know on the way.
std::optional<uint16_t> Machine::ReadKeyFor(bool enhanced, bool remove) {
  // The ring lies in segment 40h, so it never holds more than 32768 keys.
  for (uint32_t guard = 0; guard < 0x8000; ++guard) {
    const std::optional<uint16_t> key = TakeBiosKey(false);
    if (!key) return std::nullopt;
    if (!enhanced && IsEnhancedOnlyKey(*key)) {
      TakeBiosKey(true);
      continue;
    }
    if (remove) TakeBiosKey(true);
    return enhanced ? *key : ToLegacyKey(*key);
  }
  return std::nullopt;
}

// One byte from the keyboard controller, as INT 09h sees it.
void Machine::ProcessKeyboardScanCode(uint8_t code) {
  uint8_t flags1 = ReadPhysical8(kBdaShiftFlags1);
  uint8_t flags2 = ReadPhysical8(kBdaShiftFlags2);
  uint8_t flags3 = ReadPhysical8(kBdaKeyboardFlags3);
  auto store = [&] {
    WritePhysical8(kBdaShiftFlags1, flags1);
    WritePhysical8(kBdaShiftFlags2, flags2);
    WritePhysical8(kBdaKeyboardFlags3, flags3);
  };

  // Controller and keyboard replies, and nothing at all, carry no key.
  if (code == 0x00 || code == 0xFA || code == 0xFE || code == 0xEE || code == 0xFF) return;
  if (code == 0xE0) {
    flags3 = static_cast<uint8_t>(flags3 | kPrefixE0);
    store();
    return;
  }
  if (code == 0xE1) {
    flags3 = static_cast<uint8_t>((flags3 | kPrefixE1) & ~kPrefixE0);
    store();
    return;
  }
  if (flags3 & kPrefixE1) {
    // Pause sends E1 1D 45 E1 9D C5: the Ctrl byte inside it is not Ctrl.
    if ((code & 0x7F) != 0x1D) flags3 = static_cast<uint8_t>(flags3 & ~kPrefixE1);
    store();
    return;
  }
  const bool extended = (flags3 & kPrefixE0) != 0;
  flags3 = static_cast<uint8_t>(flags3 & ~kPrefixE0);
  const bool release = (code & 0x80) != 0;
  const uint8_t scan = code & 0x7F;

  auto hold = [&](uint8_t bit) { flags1 = static_cast<uint8_t>(release ? (flags1 & ~bit) : (flags1 | bit)); };
  if (extended && scan == 0x46) {
    // Ctrl-Break arrives as E0 46: it leaves Scroll Lock alone, sets the
    // break flag and puts the empty key 0000h into the buffer, as a PC BIOS
    // does.
    store();
    if (!release) {
      WritePhysical8(kBdaBreakFlag, 0x80);
      StoreBiosKey(0x0000);
    }
    return;
  }
  switch (scan) {
    case 0x2A:
    case 0x36:
      // E0 2A and E0 36 are the shifts an enhanced keyboard fakes around
      // its grey keys; they change nothing.
      if (!extended) hold(scan == 0x2A ? kLeftShift : kRightShift);
      store();
      return;
    case 0x1D:
    case 0x38: {
      // Left keys are kept in 0418h, the right (E0) ones in 0496h; 0417h
      // shows whether either is down.
      const bool ctrl = scan == 0x1D;
      uint8_t& side = extended ? flags3 : flags2;
      const uint8_t bit = extended ? (ctrl ? kRightCtrl : kRightAlt) : (ctrl ? kLeftCtrl : kLeftAlt);
      side = static_cast<uint8_t>(release ? (side & ~bit) : (side | bit));
      const bool down = ctrl ? ((flags2 & kLeftCtrl) || (flags3 & kRightCtrl))
                             : ((flags2 & kLeftAlt) || (flags3 & kRightAlt));
      const uint8_t shiftBit = ctrl ? kCtrl : kAlt;
      flags1 = static_cast<uint8_t>(down ? (flags1 | shiftBit) : (flags1 & ~shiftBit));
      store();
      if (!ctrl && !down) {
        // Letting go of Alt delivers a character typed as its code on the
        // keypad (Alt held, digits on the keypad).
        const uint8_t typed = ReadPhysical8(kBdaAltKeypad);
        WritePhysical8(kBdaAltKeypad, 0);
        if (typed != 0) StoreBiosKey(typed);
      }
      return;
    }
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
      return;
    }
    default:
      break;
  }
  if (release) {
    if (scan == 0x52) flags2 = static_cast<uint8_t>(flags2 & ~kInsert);
    store();
    return;
  }
  if (scan == 0x53 && (flags1 & kCtrl) && (flags1 & kAlt)) {
    // Ctrl-Alt-Del: the warm boot a PC BIOS makes, through the machine's
    // soft restart at the next step.
    store();
    WritePhysical16(kBdaResetFlag, 0x1234);
    softRestartReason = "Ctrl+Alt+Del";
    softRestartPending.store(true);
    return;
  }
  const int keypadDigit = KeypadDigit(scan);
  if (!extended && keypadDigit >= 0 && (flags1 & kAlt) && !(flags1 & kCtrl)) {
    const uint8_t typed = ReadPhysical8(kBdaAltKeypad);
    WritePhysical8(kBdaAltKeypad, static_cast<uint8_t>(typed * 10 + keypadDigit));
    store();
    return;
  }
  if (scan == 0x52 && (flags1 & (kCtrl | kAlt)) == 0) {
    const bool digit = !extended && ((flags1 & kNumLock) != 0) != ((flags1 & (kLeftShift | kRightShift)) != 0);
    if (!digit && (flags2 & kInsert) == 0) flags1 = static_cast<uint8_t>(flags1 ^ kInsert);
    flags2 = static_cast<uint8_t>(flags2 | kInsert);
  }
  store();
  const uint16_t key = TranslateScanCode(scan, flags1, extended);
  if (key != 0) StoreBiosKey(key);
}

// INT 09h. The keyboard interrupt continues as guest code in the keyboard
// stub at F000:0920, as a PC BIOS's does: it reads port 60h, offers the byte
// to the INT 15h key intercept (whose BIOS end, ServiceSystemInt15, stores
// the key), ends the interrupt and returns. Programs that hook the intercept,
// as keyboard layout drivers do, see every scan code first. In virtual-8086
// mode the processor sends the interrupt to the stub itself.
void Machine::ServiceKeyboardInt09() {
  if (!IsRealMode(cpu)) return;
  EnterGuestCode(0x09, kBiosSegment, kKeyboardStub);
}

// Continues the interrupted program in guest code at segment:offset as an
// interrupt handler, whose IRET returns to it. Reached through the trap of
// trapVector, the caller's frame is already on the stack: the handler's IRET
// takes it and the trap's own host IRET is cancelled; otherwise a frame of
// the current context is pushed. During a waiting keyboard read that handler
// is guest code between the wait and its return, so its return context is
// recorded as a guest handler's is.
void Machine::EnterGuestCode(int trapVector, uint16_t segment, uint16_t offset) {
  const uint16_t sp = Reg16(cpu, x86::kEsp);
  const uint32_t ss = cpu.segs[x86::kSs].base;
  const bool atEntry = cpu.selectors[x86::kCs] == kBiosSegment && CurrentIp(cpu) == TrapEntry(trapVector);
  if (keyboardWaitActive && !waitReturnFrameValid) {
    if (atEntry) {
      waitReturnFrame[0] = ReadLinear16(*this, ss + static_cast<uint16_t>(sp + 2));
      waitReturnFrame[1] = ReadLinear16(*this, ss + sp);
      waitReturnFrame[2] = (uint32_t{cpu.selectors[x86::kSs]} << 16) | static_cast<uint16_t>(sp + 6);
    } else {
      waitReturnFrame[0] = cpu.selectors[x86::kCs];
      waitReturnFrame[1] = CurrentIp(cpu);
      waitReturnFrame[2] = (uint32_t{cpu.selectors[x86::kSs]} << 16) | sp;
    }
    waitReturnFrameValid = true;
  }
  if (atEntry) {
    CancelIretOfThisStep();
  } else {
    Push16(*this, static_cast<uint16_t>(cpu.eflags));
    Push16(*this, cpu.selectors[x86::kCs]);
    Push16(*this, CurrentIp(cpu));
  }
  cpu.eflags &= ~(kInterruptFlag | kTrapFlag);
  cpu.LoadRealModeSegment(x86::kCs, segment);
  cpu.eip = offset;
  cpu.halted = 0;
}

// Ctrl-Break runs the program's INT 1Bh handler (DOS keeps its break flag
// that way), from the key intercept that met it. Start-up leaves the vector
// empty; an empty vector is not called.
void Machine::RunUserBreakHandler() {
  if (!IsRealMode(cpu)) return;
  const uint16_t offset = ReadPhysical16(0x1B * 4);
  const uint16_t segment = ReadPhysical16(0x1B * 4 + 2);
  if (offset == 0 && segment == 0) return;
  EnterGuestCode(0x15, segment, offset);
}

// Nothing to read yet: the processor halts on the INT 16h entry until a key
// completes the read (CompleteKeyboardWait); AX stays as the caller set it.
// A read served straight from an INT instruction gets the frame the trap
// route has, so every wait looks the same: parked on F000:0158 with the
// caller's FLAGS, CS and IP on the stack, returned from by a host IRET. The
// BIOS waits with interrupts enabled, as a PC BIOS does; the caller's IF
// comes back with that IRET.
void Machine::StartKeyboardWait() {
  const bool atEntry = cpu.selectors[x86::kCs] == kBiosSegment && CurrentIp(cpu) == TrapEntry(0x16);
  if (!atEntry && IsRealMode(cpu)) {
    Push16(*this, static_cast<uint16_t>(cpu.eflags));
    Push16(*this, cpu.selectors[x86::kCs]);
    Push16(*this, CurrentIp(cpu));
    cpu.LoadRealModeSegment(x86::kCs, kBiosSegment);
    cpu.eip = TrapEntry(0x16);
  }
  cpu.eflags |= kInterruptFlag;
  cpu.halted = 1;
  cpu.keyboardWait = 1;
  keyboardWaitActive = true;
  parkedTrapVector = 0x16;
  CancelIretOfThisStep();
}

bool Machine::ServiceKeyboardInt16() {
  const uint8_t ah = Reg8(cpu, kAh);
  switch (ah) {
    case 0x00:
    case 0x10: {
      const std::optional<uint16_t> key = ReadKeyFor(ah == 0x10, true);
      if (!key) {
        StartKeyboardWait();
        return true;
      }
      SetReg16(cpu, x86::kEax, *key);
      SetFlag(cpu, kZeroFlag, false);
      return true;
    }
    case 0x01:
    case 0x11: {
      const std::optional<uint16_t> key = ReadKeyFor(ah == 0x11, false);
      if (key) SetReg16(cpu, x86::kEax, *key);
      SetFlag(cpu, kZeroFlag, !key.has_value());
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
