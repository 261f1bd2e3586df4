// The trap side of the host-code BIOS: which CS:IP values are BIOS entries,
// the one decision how control goes back to the guest after a service
// reached through an entry, the end-of-interrupt return of the timer chain,
// the return of the keyboard intercept, the keyboard read that waits, and
// the soft restart and the board's reset line.
//
// A waiting INT 16h read always waits on the INT 16h entry with its caller's
// IRET frame on the stack: the processor stays halted there with its
// keyboard-wait flag set and meets the entry again on every step, which
// either finds a key and returns through the frame or goes on waiting. An
// interrupt taken meanwhile leaves the entry and its return lands on it
// again, so whatever runs on top of the wait (a guest hook, a protected-mode
// monitor) has finished before the read can complete, and keys reach the
// read only through the keystroke queue.
#include <limits>

#include "common/text.h"
#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

namespace {

constexpr uint32_t kResetAddress = 0xFFFF0;
// The far pointer a guest leaves for the BIOS to resume it at after a
// reset, and the two shutdown byte values that ask for the resume.
constexpr uint32_t kBdaResumePointer = 0x467;
constexpr uint8_t kShutdownResumeWithEoi = 0x05;
constexpr uint8_t kShutdownResume = 0x0A;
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

// The one place that decides how a service reached through a BIOS entry
// returns: the host IRET through the caller's frame, or nothing because the
// service went on elsewhere. False when CS:IP is no entry at all.
bool Machine::ServiceBiosTrap(uint16_t cs, uint32_t eip) {
  if (IsKeyboardInterceptReturn(cs, eip)) {
    FinishKeyboardIntercept();
    return true;
  }
  const int vector = BiosTrapVector(cs, eip);
  if (vector < 0) return false;
  const uint16_t ax = Reg16(cpu, x86::kEax);
  ServiceBiosInterrupt(vector);

  if (iretAfterServiceCancelled) {
    // The service rebooted the machine or stopped it for good.
    iretAfterServiceCancelled = false;
    return true;
  }
  // A service that moved CS:IP goes on in guest code (the timer's INT 1Ch
  // hook, the keyboard intercept) and returns from there.
  if (!AtTrapEntry(cpu, vector)) return true;
  const bool v86 = IsVirtual8086(cpu);
  if (v86 && vector == 0x10 && (ax >> 8) == 0x00 && FastSetVideoModeV86(static_cast<uint8_t>(ax))) return true;
  if (v86 && (vector == 0x08 || vector == 0x09)) {
    // The interrupt controller may belong to the monitor: the end of
    // interrupt is the guest's own OUT in the stub, where the monitor sees it.
    RedirectToIrqStub(vector);
    return true;
  }
  // A read that waits stays on its entry.
  if (cpu.keyboardWait) return true;
  EmulateIret(vector);
  return true;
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
  cpu.halted = 0;
  cpu.keyboardWait = 0;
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

// An interrupt accepted while a read waits takes the processor off the
// INT 16h entry; its frame returns there, and the entry resumes the read.
void Machine::NoteHaltedIrqEntry(x86::Cpu& processor, uint8_t) {
  if (!processor.keyboardWait) return;
  processor.halted = 0;
  processor.keyboardWait = 0;
  keyboardWaitActive = false;
  parkedTrapVector = -1;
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

// The reset line is taken on the next step, never inside the instruction
// or service that pulsed it. A second pulse before then is the same reset.
void Machine::RequestBoardReset(std::string reason) {
  if (boardResetPending) return;
  softRestartReason = "Restart: " + reason;
  boardResetPending = true;
  softRestartPending.store(true);
}

void Machine::PerformSoftRestart() {
  if (boardResetPending) {
    PerformBoardReset();
    return;
  }
  softRestartPending.exchange(false);
  std::wstring error;
  if (!BootInternal(lastBootFromFloppy, error)) HaltAfterFailedReboot(error);
}

// The processor starts over as at power-on and the devices and RAM stay as
// they are. The BIOS start-up then reads the CMOS shutdown byte, clearing
// it so that it decides this reset only: 05h and 0Ah resume the guest at
// the far pointer in 0040:0067h (05h after an end of interrupt to both
// controllers and with the keyboard flushed, as a protected-mode program
// returning to real mode expects), anything else boots again.
void Machine::PerformBoardReset() {
  softRestartPending.store(false);
  boardResetPending = false;
  const std::string reason = softRestartReason;
  std::lock_guard<MachineMutex> guard(machineLock);
  port92Reset = false;
  const uint8_t shutdown = TakeShutdownByte();
  if (shutdown != kShutdownResumeWithEoi && shutdown != kShutdownResume) {
    std::wstring error;
    if (!BootInternal(lastBootFromFloppy, error)) {
      HaltAfterFailedReboot(error);
      return;
    }
    SetStatusText(reason);
    return;
  }
  const uint16_t offset = ReadPhysical16(kBdaResumePointer);
  const uint16_t segment = ReadPhysical16(kBdaResumePointer + 2);
  cpu.Reset();
  cpu.LoadRealModeSegment(x86::kCs, segment);
  cpu.eip = offset;
  if (shutdown == kShutdownResumeWithEoi) {
    pic.WritePort(0xA0, 0x20);
    pic.WritePort(0x20, 0x20);
    interruptPending.store(pic.HasPending() ? 1 : 0);
    FlushKeyboard();
  }
  // Whatever the BIOS was in the middle of for the old run is over.
  parkedTrapVector = -1;
  keyboardWaitActive = false;
  iretAfterServiceCancelled = false;
  mouseCallbackActive = false;
  SetStatusText(reason);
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
