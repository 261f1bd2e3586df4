// The keyboard BIOS: INT 09h takes each scan code from port 60h, offers it
// to the INT 15h keyboard intercept, and keeps the shift and lock state in
// the BIOS data area; it takes the keyboard's replies too, noting an
// acknowledge or a resend request, and it takes Ctrl+Alt+Del, Ctrl+Break
// and Pause for itself as a PC BIOS does. The keys themselves come from the host
// through the BIOS keystroke queue, which INT 16h hands out, waiting for one
// when asked to. The queue holds the 15 keys of a PC BIOS buffer; a key that finds it
// full is dropped, and so is one whose scan code the intercept swallows.
#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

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

// One byte from the keyboard controller, as INT 09h sees it: the shift state
// in the BIOS data area follows it, and the BIOS key the byte makes is
// returned (0 for none). A reply of the keyboard or the controller is no
// key: an acknowledge or a resend request is noted for whoever sent the
// command, as a PC BIOS does.
//
// Three keys are taken here and never become keystrokes. Ctrl+Break empties
// the BIOS buffer, leaves the word 0000h in it and sets bit 7 of 0471h (the
// caller then calls INT 1Bh); Ctrl+Alt+Del stores the warm-start word 1234h
// at 0472h and pulses the board's reset line; Pause sets bit 3 of 0418h (the
// caller then holds the guest in INT 09h until a key clears it again).
uint16_t Machine::ProcessKeyboardScanCode(uint8_t code, bool reply, KeyboardEffect* effect) {
  if (effect != nullptr) *effect = KeyboardEffect::kNone;
  if (reply) {
    uint8_t flags4 = ReadPhysical8(kBdaKeyboardFlags4);
    if (code == 0xFA) flags4 = static_cast<uint8_t>(flags4 | kKeyboardAcknowledged);
    if (code == 0xFE) flags4 = static_cast<uint8_t>(flags4 | kKeyboardResendRequested);
    WritePhysical8(kBdaKeyboardFlags4, flags4);
    return 0;
  }
  KeyboardFlags flags{ReadPhysical8(kBdaShiftFlags1), ReadPhysical8(kBdaShiftFlags2),
                      ReadPhysical8(kBdaKeyboardFlags3)};
  const uint16_t key = StepKeyboardFlags(flags, code);
  WritePhysical8(kBdaShiftFlags1, flags.shift1);
  WritePhysical8(kBdaShiftFlags2, flags.shift2);
  WritePhysical8(kBdaKeyboardFlags3, flags.prefixes);
  if (flags.effect == KeyboardEffect::kBreak) {
    {
      std::lock_guard<std::mutex> keys(keyboardLock);
      biosKeyQueue.clear();
      biosKeyQueue.push_back(0x0000);
    }
    WritePhysical8(kBdaBreakFlag, static_cast<uint8_t>(ReadPhysical8(kBdaBreakFlag) | kBreakPressed));
  } else if (flags.effect == KeyboardEffect::kRestart) {
    WritePhysical16(kBdaResetFlag, kWarmStart);
    RequestBoardReset("Ctrl+Alt+Del");
  }
  if (effect != nullptr) *effect = flags.effect;
  return key;
}

// INT 09h goes on in guest code after a byte that asks for it, with its
// frame on the stack (pushed here when the interrupt delivery reached the
// service without one); false when it ends as usual. For Ctrl+Break the
// guest's INT 1Bh handler runs and returns into the end-of-interrupt stub,
// whose IRET ends INT 09h (the BIOS's own INT 1Bh handler is a lone IRET; a
// vector left empty is not called). For Pause the guest waits in the pause
// loop: end of interrupt, then interrupts enabled until the next key has
// cleared the pause bit in a nested INT 09h. The clock ticks on meanwhile,
// and the guest stays in guest code the debugger can stop and step.
bool Machine::ContinueKeyboardInterrupt(KeyboardEffect effect, bool framePushed) {
  const bool pause = effect == KeyboardEffect::kPause;
  const bool breakHandler = effect == KeyboardEffect::kBreak &&
                            (ReadLinear16(*this, 0x1B * 4) != 0 || ReadLinear16(*this, 0x1B * 4 + 2) != 0);
  if (!pause && !breakHandler) return false;
  if (!framePushed) {
    Push16(*this, static_cast<uint16_t>(cpu.eflags));
    Push16(*this, cpu.selectors[x86::kCs]);
    Push16(*this, CurrentIp(cpu));
  }
  cpu.LoadRealModeSegment(x86::kCs, kBiosSegment);
  if (pause) {
    // The loop is laid by start-up; a machine restored from a state saved
    // before the loop existed gets it now.
    const bool v86 = IsVirtual8086(cpu);
    const uint16_t offset = v86 ? kPauseLoopV86 : kPauseLoop;
    const auto& loop = v86 ? kPauseLoopV86Code : kPauseLoopCode;
    for (size_t i = 0; i < loop.size(); ++i) {
      if (ReadPhysical8(kBiosBase + offset + i) != loop[i]) WritePhysical8(kBiosBase + offset + i, loop[i]);
    }
    cpu.eip = offset;
    return true;
  }
  cpu.eip = kMasterEoiStub;
  DeliverRealModeInterrupt(*this, 0x1B);
  return true;
}

// Whether a guest has taken over INT 15h, and so wants to see scan codes.
bool Machine::KeyboardInterceptHooked() {
  const uint16_t offset = ReadLinear16(*this, 0x15 * 4);
  const uint16_t segment = ReadLinear16(*this, 0x15 * 4 + 2);
  return segment != kBiosSegment || offset != TrapEntry(0x15);
}

// INT 09h. The key has already raised IRQ 1; reading port 60h takes the byte
// (and lowers or raises the line again for the next one), in every mode: a
// monitor that reflects IRQ 1 to the BIOS leaves the byte for it.
void Machine::ServiceKeyboardInt09() {
  const uint8_t code = static_cast<uint8_t>(ReadPort(0x60, 1));
  // Replies are told from scan codes by where the controller took them
  // from, so a self-test's AAh is not taken for a Shift release.
  const bool reply = kbcLastDataIsReply;
  if (!reply && !IsKeyboardReplyCode(code) && KeyboardInterceptHooked()) {
    // The guest's INT 15h hook sees the code first, as AL with AH = 4Fh, CF
    // set and DS on the BIOS data area (hooks address the keystroke buffer's
    // head and tail through DS, as a PC BIOS's handler leaves it), and
    // returns to F000:0E10 where FinishKeyboardIntercept goes on. Reached by
    // the interrupt delivery itself there is no frame to return through yet:
    // one is pushed as INT 09h would have.
    if (!AtTrapEntry(cpu, 0x09)) {
      Push16(*this, static_cast<uint16_t>(cpu.eflags));
      Push16(*this, cpu.selectors[x86::kCs]);
      Push16(*this, CurrentIp(cpu));
    }
    Push16(*this, cpu.selectors[x86::kDs]);
    Push16(*this, Reg16(cpu, x86::kEax));
    Push16(*this, code);
    cpu.LoadRealModeSegment(x86::kDs, kBiosDataSegment);
    SetReg16(cpu, x86::kEax, static_cast<uint16_t>(0x4F00 | code));
    SetFlag(cpu, kCarryFlag, true);
    cpu.LoadRealModeSegment(x86::kCs, kBiosSegment);
    cpu.eip = kKeyboardInterceptReturn;
    DeliverRealModeInterrupt(*this, 0x15);
    return;
  }
  KeyboardEffect effect = KeyboardEffect::kNone;
  ProcessKeyboardScanCode(code, reply, &effect);
  if (ContinueKeyboardInterrupt(effect, AtTrapEntry(cpu, 0x09))) return;
  // Under a monitor the end of interrupt is the stub's (ServiceBiosTrap).
  if (!IsVirtual8086(cpu)) EndKeyboardInterrupt();
}

void Machine::EndKeyboardInterrupt() {
  pic.WritePort(0x20, 0x20);
  interruptPending.store(pic.HasPending() ? 1 : 0);
}

bool Machine::IsKeyboardInterceptReturn(uint16_t cs, uint32_t eip) const {
  return cs == kBiosSegment && eip == kKeyboardInterceptReturn;
}

// The intercept hook has returned: CF set keeps the code (in AL, which the
// hook may have changed: the keystroke then follows the new code, as it
// does where INT 09h makes the key from AL), CF clear swallows it with the
// keystroke it made. Then INT 09h ends as it would have without a hook.
void Machine::FinishKeyboardIntercept() {
  const uint8_t code = Reg8(cpu, kAl);
  const bool keep = (cpu.eflags & kCarryFlag) != 0;
  const uint8_t original = static_cast<uint8_t>(Pop16(*this));
  SetReg16(cpu, x86::kEax, Pop16(*this));
  cpu.LoadRealModeSegment(x86::kDs, Pop16(*this));
  KeyboardEffect effect = KeyboardEffect::kNone;
  if (keep) {
    const uint16_t key = ProcessKeyboardScanCode(code, false, &effect);
    if (code != original) ReplaceKeystroke(original, key);
  } else {
    ReplaceKeystroke(original, 0);
  }
  if (ContinueKeyboardInterrupt(effect, true)) return;
  if (IsVirtual8086(cpu)) {
    RedirectToIrqStub(0x09);
    return;
  }
  EndKeyboardInterrupt();
  EmulateIret(0x09);
}

// The keystroke the host queued for a make code the intercept swallowed or
// changed: the oldest one of that key still waiting. It goes, or becomes
// the key of the changed code; a changed code that makes a key where the
// original made none (a release turned into a press) adds it.
void Machine::ReplaceKeystroke(uint8_t code, uint16_t key) {
  std::lock_guard<std::mutex> keys(keyboardLock);
  if ((code & 0x80) == 0) {
    for (auto it = biosKeyQueue.begin(); it != biosKeyQueue.end(); ++it) {
      if ((*it >> 8) != code) continue;
      if (key != 0) {
        *it = key;
      } else {
        biosKeyQueue.erase(it);
      }
      return;
    }
  }
  if (key != 0 && biosKeyQueue.size() < kBiosKeyQueueCapacity) biosKeyQueue.push_back(key);
}

// An INT 16h read with nothing to read waits on its BIOS entry with
// interrupts enabled, as a BIOS does with STI and HLT; the caller's FLAGS are
// in its frame. Reached by the INT instruction itself (no frame yet), the
// frame INT 16h would have pushed is built first.
void Machine::WaitForKey() {
  if (!AtTrapEntry(cpu, 0x16)) {
    Push16(*this, static_cast<uint16_t>(cpu.eflags));
    Push16(*this, cpu.selectors[x86::kCs]);
    Push16(*this, CurrentIp(cpu));
    cpu.LoadRealModeSegment(x86::kCs, kBiosSegment);
    cpu.eip = TrapEntry(0x16);
  }
  cpu.eflags = (cpu.eflags | kInterruptFlag) & ~kTrapFlag;
  cpu.halted = 1;
  cpu.keyboardWait = 1;
  keyboardWaitActive = true;
  parkedTrapVector = 0x16;
}

void Machine::EndKeyboardWait() {
  if (cpu.keyboardWait) {
    cpu.halted = 0;
    cpu.keyboardWait = 0;
  }
  keyboardWaitActive = false;
  parkedTrapVector = -1;
}

bool Machine::ServiceKeyboardInt16() {
  const uint8_t ah = Reg8(cpu, kAh);
  switch (ah) {
    case 0x00:
    case 0x10: {
      // On the entry, interrupts come first while the read can take them,
      // as in a BIOS's STI and HLT loop: a key whose scan code still waits
      // for INT 09h (and the guest's intercept, which may swallow it) is
      // not the read's yet. Only a request the processor takes on its next
      // step defers the read, so the wait always moves on.
      const bool interruptFirst = AtTrapEntry(cpu, 0x16) && (cpu.eflags & kInterruptFlag) != 0 &&
                                  interruptPending.load() != 0 && pic.HasPending();
      std::optional<uint16_t> key = interruptFirst ? std::nullopt : TakeBiosKey(true);
      if (!key) {
        // Nothing yet: AX stays as the caller set it, and the next visit of
        // the entry asks again.
        WaitForKey();
        return true;
      }
      EndKeyboardWait();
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
