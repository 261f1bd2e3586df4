// The trap side of the host-code BIOS: which CS:IP values are BIOS entries,
// the host IRET that ends a serviced interrupt, the end-of-interrupt return
// of the timer chain, the bookkeeping of a keyboard read that waits while
// other interrupts come and go, and the soft restart.
//
// A waiting INT 16h read keeps the processor halted with its keyboard-wait
// flag set. Hardware interrupts are still taken; every return from them
// (a host IRET here, or a guest IRET the processor reports through
// CheckHaltedIrqReturn) either lands back in the wait, halted again, or
// completes the read when a key has arrived meanwhile.
#include <limits>

#include "common/text.h"
#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

namespace {

constexpr uint32_t kResetAddress = 0xFFFF0;
constexpr uint64_t kWin95RestartWindow = 250000;
constexpr uint32_t kServiceResultFlags = 0x08D5;  // CF, PF, AF, ZF, SF, OF
constexpr uint32_t kIoplFlags = 0x3000;

// What the processor knows about its last return from protected to real
// mode. Read through constraints so the BIOS builds against any stage of the
// processor; without the counters the Windows 95 detection never fires.
template <typename Processor>
bool HasLeftProtectedMode(const Processor& cpu) {
  if constexpr (requires { cpu.protectedToRealSwitches; }) {
    return cpu.protectedToRealSwitches > 0;
  } else {
    return false;
  }
}

template <typename Processor>
std::optional<uint64_t> LastRealModeEntry(const Processor& cpu) {
  if constexpr (requires { cpu.lastRealModeEntry; }) {
    const auto value = static_cast<uint64_t>(cpu.lastRealModeEntry);
    if (value == std::numeric_limits<uint64_t>::max()) return std::nullopt;
    return value;
  } else {
    return std::nullopt;
  }
}

}  // namespace

bool Machine::IsHostServicedVector(uint8_t vector) const { return IsServicedVector(vector); }

int Machine::BiosTrapVector(uint16_t cs, uint32_t eip) const {
  if (cs != kBiosSegment || eip < kTrapEntryBase || eip > 0xFFFF) return -1;
  const uint32_t delta = eip - kTrapEntryBase;
  if (delta % 4 != 0) return -1;
  const uint32_t vector = delta / 4;
  if (vector > 0xFF || !IsServicedVector(vector)) return -1;
  return static_cast<int>(vector);
}

bool Machine::IsResetVector(uint16_t cs, uint32_t eip) const {
  return (uint32_t{cs} << 4) + eip == kResetAddress;
}

bool Machine::IsEoiReturnStub(uint16_t cs, uint32_t eip) const {
  return cs == kBiosSegment && eip == kTimerEoiReturn;
}

bool Machine::IsMouseCallbackReturn(uint16_t cs, uint32_t eip) const {
  return mouseCallbackActive && cs == kBiosSegment && eip == kMouseCallbackReturn;
}

void Machine::EmulateIret(int vector) {
  if (iretAfterServiceCancelled) {
    // The service rebooted the machine: the stack the frame was on is gone.
    iretAfterServiceCancelled = false;
    return;
  }
  const uint16_t ip = Pop16(*this);
  const uint16_t cs = Pop16(*this);
  const uint16_t flags = Pop16(*this);
  cpu.LoadRealModeSegment(x86::kCs, cs);
  cpu.eip = ip;
  const uint32_t old = cpu.eflags;
  uint32_t next;
  if (vector == 0x08 || vector == 0x09 || vector == 0x1C) {
    next = (old & 0xFFFF0000u) | flags;
  } else {
    next = (flags & ~kServiceResultFlags & 0xFFFFu) | (old & kServiceResultFlags) | (old & 0xFFFF0000u);
  }
  // A virtual-8086 program cannot raise its own I/O privilege by an IRET.
  if (IsVirtual8086(cpu)) next = (next & ~kIoplFlags) | (old & kIoplFlags);
  cpu.eflags = next | 2u;

  if (!keyboardWaitActive) {
    cpu.halted = 0;
    cpu.keyboardWait = 0;
    return;
  }
  if (!waitReturnFrameValid) {
    // Nothing of the guest lies between this interrupt and the waiting read:
    // the return lands back in the wait.
    cpu.halted = 1;
    cpu.keyboardWait = 1;
    return;
  }
  // A guest handler interrupted the wait; this return either ends that
  // handler (the recorded frame) or stays inside it.
  cpu.halted = 0;
  CheckHaltedIrqReturn(cpu);
}

void Machine::EoiAndIret() {
  iretAfterServiceCancelled = false;
  pic.WritePort(0x20, 0x20);
  interruptPending.store(pic.HasPending() ? 1 : 0);
  EmulateIret(0x08);
}

void Machine::RedirectToIrqStub(int) {
  cpu.LoadRealModeSegment(x86::kCs, kBiosSegment);
  cpu.eip = kMasterEoiStub;
  cpu.halted = 0;
  cpu.keyboardWait = 0;
}

void Machine::NoteHaltedIrqEntry(x86::Cpu& processor, uint8_t vector) {
  if (!IsRealMode(processor) || !processor.keyboardWait || waitReturnFrameValid) return;
  const uint16_t segment = ReadPhysical16(uint32_t{vector} * 4 + 2);
  if (segment == kBiosSegment && IsServicedVector(vector)) return;
  waitReturnFrame[0] = processor.selectors[x86::kCs];
  waitReturnFrame[1] = CurrentIp(processor);
  waitReturnFrame[2] = (uint32_t{processor.selectors[x86::kSs]} << 16) | Reg16(processor, x86::kEsp);
  waitReturnFrameValid = true;
}

void Machine::CheckHaltedIrqReturn(x86::Cpu& processor) {
  if (!waitReturnFrameValid) return;
  const uint32_t stack = (uint32_t{processor.selectors[x86::kSs]} << 16) | Reg16(processor, x86::kEsp);
  if (waitReturnFrame[0] != processor.selectors[x86::kCs] || waitReturnFrame[1] != CurrentIp(processor) ||
      waitReturnFrame[2] != stack) {
    return;
  }
  waitReturnFrameValid = false;
  if (keyboardWaitActive && TakeBiosKey(false)) {
    CompleteKeyboardWait();
  } else if (processor.keyboardWait) {
    processor.halted = 1;
  }
}

// Ends a waiting INT 16h read with the first key of the ring. The function
// that started the wait is still in AH: the wait leaves AX alone.
void Machine::CompleteKeyboardWait() {
  if (!keyboardWaitActive) return;
  std::optional<uint16_t> key = TakeBiosKey(true);
  if (!key) return;
  const uint16_t value = Reg8(cpu, kAh) == 0x10 ? *key : ToLegacyKey(*key);
  keyboardWaitActive = false;
  stashedKeyValid = false;
  waitReturnFrameValid = false;
  SetReg16(cpu, x86::kEax, value);
  cpu.halted = 0;
  cpu.keyboardWait = 0;
  if (parkedTrapVector >= 0) {
    const int vector = parkedTrapVector;
    parkedTrapVector = -1;
    iretAfterServiceCancelled = false;
    EmulateIret(vector);
  }
}

bool Machine::DetectWin95SoftRestart(x86::Cpu& processor, uint16_t segment, uint16_t offset) {
  if (!IsRealMode(processor) || !HasLeftProtectedMode(processor)) return false;
  const std::optional<uint64_t> entry = LastRealModeEntry(processor);
  if (!entry || processor.instructions < *entry || processor.instructions - *entry > kWin95RestartWindow) return false;
  if ((((uint32_t{segment} << 4) + offset) & 0xFFFFF) >= 0x400) return false;
  if (bootText.empty()) return false;
  softRestartReason = "Windows 95 soft restart after protected-mode exit";
  softRestartPending.store(true);
  return true;
}

void Machine::PerformSoftRestart() {
  softRestartPending.exchange(false);
  std::wstring error;
  if (!BootInternal(lastBootFromFloppy, error)) HaltAfterFailedReboot(error);
}

// A reboot that failed after the boot routine cleared memory leaves nothing
// to return to: the processor stops for good, with the reason shown.
void Machine::HaltAfterFailedReboot(const std::wstring& error) {
  const std::string text = WideToUtf8(error);
  SetStatusText(text);
  cpu.stopText = text;
  cpu.eflags &= ~kInterruptFlag;
  cpu.halted = 1;
  cpu.keyboardWait = 0;
}

}  // namespace qel
