// The instruction step: one unit of work per call (a BIOS service, an
// accepted interrupt, a delivered fault or one instruction). The ordinary
// step makes a single "attention" test that folds every reason for the
// careful path into one branch: soft restart, keyboard wait, halted, a
// pending interrupt with IF set, debugger tracking, a CS:IP in the BIOS
// trap range, an A20 change and a stale code window.
#include "x86/cpu_inline.h"

namespace qel::x86 {

namespace {

constexpr int kPrefixLimit = 15;

}  // namespace

bool Cpu::NeedsAttention() const {
  const Machine& m = *machine;
  uint32_t reasons = halted | keyboardWait;
  reasons |= m.interruptPending.load(std::memory_order_relaxed) & (eflags >> 9);
  reasons |= static_cast<uint32_t>(m.softRestartPending.load(std::memory_order_relaxed));
  reasons |= static_cast<uint32_t>(m.pageTrackingEnabled) | static_cast<uint32_t>(m.callTracingEnabled);
  reasons |= static_cast<uint32_t>(m.a20Generation != seenA20Generation);
  reasons |= static_cast<uint32_t>((m.freezeCount != 0) != hostWritesBlocked);
  // The BIOS entries and return stubs all lie in F0000h-10FFEFh; only real
  // and virtual-8086 mode test them.
  const bool realOrV86 = !(cr0 & 1) || (eflags & kFlagVm);
  reasons |= static_cast<uint32_t>(realOrV86 && (segs[kCs].base + eip - 0xF0000u) < 0x20000u);
  return reasons != 0;
}

int Cpu::Step() {
  if (QEL_UNLIKELY(NeedsAttention())) return SlowStep();
  instructionStart = eip;
  return ExecuteGuarded();
}

int Cpu::SlowStep() {
  Machine& m = *machine;
  instructionStart = eip;
  if (m.a20Generation != seenA20Generation) FlushAddressCaches();
  const bool blockWrites = m.freezeCount != 0 || m.pageTrackingEnabled;
  if (blockWrites != hostWritesBlocked) {
    FlushAddressCaches();
    hostWritesBlocked = blockWrites;
  }
  const uint32_t linearStart = segs[kCs].base + (segs[kCs].db ? eip : (eip & 0xFFFF));
  try {
    if (m.pageTrackingEnabled) m.NoteInstructionAddress(linearStart);
    if (m.IsSoftRestartPending()) {
      m.PerformSoftRestart();
      FlushAddressCaches();
      cycles += 12;
      return 12;
    }
    const bool realMode = !(cr0 & 1);
    const uint16_t cs = selectors[kCs];
    if (realMode) {
      if (m.IsResetVector(cs, eip)) {
        m.PerformSoftRestart();
        FlushAddressCaches();
        cycles += 12;
        return 12;
      }
      if (m.IsEoiReturnStub(cs, eip)) {
        m.EoiAndIret();
        fetchCount = 0;
        ++instructions;
        cycles += 10;
        return 10;
      }
      if (m.IsMouseCallbackReturn(cs, eip)) {
        m.RestoreAfterMouseCallback();
        fetchCount = 0;
        ++instructions;
        cycles += 10;
        return 10;
      }
    }
    if (keyboardWait && AcceptHardwareInterrupt()) {
      cycles += 10;
      return 10;
    }
    const bool v86 = (cr0 & 1) && (eflags & kFlagVm);
    if (realMode || v86) {
      const int vector = m.BiosTrapVector(cs, eip);
      if (vector >= 0) {
        const uint16_t ax = static_cast<uint16_t>(regs[kEax]);
        const bool wasWaiting = keyboardWait != 0;
        m.ServiceBiosInterrupt(vector);
        fetchCount = 0;
        ++instructions;
        cycles += 10;
        if (vector == 8 && !(selectors[kCs] == 0xF000 && (eip & 0xFFFF) == 0x0120)) return 10;
        if (v86 && vector == 0x10 && (ax >> 8) == 0 && m.FastSetVideoModeV86(static_cast<uint8_t>(ax))) return 10;
        if (v86 && (vector == 8 || vector == 9)) {
          m.RedirectToIrqStub(vector);
          return 10;
        }
        if (keyboardWait && !wasWaiting) {
          m.parkedTrapVector = vector;
          return 10;
        }
        m.EmulateIret(vector);
        fetchCount = 0;
        return 10;
      }
    }
    if (AcceptHardwareInterrupt()) {
      cycles += 10;
      return 10;
    }
  } catch (const CpuFault& fault) {
    // A fault while accepting an interrupt or inside a BIOS service is
    // delivered like any other, at the current CS:EIP.
    return HandleFault(fault);
  } catch (const std::exception& e) {
    stopText = e.what();
    halted = 1;
    m.SetStatusText(stopText);
    return 1;
  }
  if (halted) return 1;
  instructionStart = eip;
  return ExecuteGuarded();
}

int Cpu::ExecuteGuarded() {
  Machine& m = *machine;
  try {
    operand32 = segs[kCs].db != 0;
    address32 = operand32;
    segmentOverride = -1;
    repeat = RepeatMode::kNone;
    lockPrefix = false;
    if (QEL_UNLIKELY(m.pageTrackingEnabled || m.callTracingEnabled)) {
      const uint32_t linearStart = segs[kCs].base + (eip & EipMask());
      const uint32_t physical = TranslateFetch(eip, 1);
      if (m.pageTrackingEnabled) m.RecordExecute(physical, linearStart);
      if (m.callTracingEnabled) {
        m.TrackExecutionContext(linearStart, physical, cr3, tr.selector, static_cast<uint8_t>(CurrentPrivilege()),
                                segs[kFs].base);
      }
    }
    uint8_t opcode = FetchCode8();
    for (int prefixes = 1;; ++prefixes) {
      bool isPrefix = true;
      switch (opcode) {
        case 0x26: segmentOverride = kEs; break;
        case 0x2E: segmentOverride = kCs; break;
        case 0x36: segmentOverride = kSs; break;
        case 0x3E: segmentOverride = kDs; break;
        case 0x64: segmentOverride = kFs; break;
        case 0x65: segmentOverride = kGs; break;
        case 0x66: operand32 = !segs[kCs].db; break;
        case 0x67: address32 = !segs[kCs].db; break;
        case 0xF0: lockPrefix = true; break;
        case 0xF2: repeat = RepeatMode::kRepne; break;
        case 0xF3: repeat = RepeatMode::kRepe; break;
        default: isPrefix = false; break;
      }
      if (!isPrefix) break;
      // The fifteenth prefix byte is taken as the opcode and is invalid.
      if (prefixes == kPrefixLimit) throw CpuFault(6, 0, "Invalid opcode");
      opcode = FetchCode8();
    }
    if (lockPrefix) ++m.statCounters[kStatLockPrefixes];
    ExecuteOneByte(opcode);
  } catch (const CpuFault& fault) {
    return HandleFault(fault);
  } catch (const ControlFlowTrap&) {
    halted = 1;
    return 1;
  } catch (const std::exception& e) {
    stopText = e.what();
    halted = 1;
    m.SetStatusText(stopText);
    return 1;
  }
  ++instructions;
  cycles += 2;
  return 2;
}

int Cpu::HandleFault(const CpuFault& fault) {
  Machine& m = *machine;
  eip = instructionStart;
  const std::string message = fault.what()[0] ? fault.what() : "Unknown exception";
  if (cr0 & 1) {
    ++protectedFaults;
    try {
      DeliverFault(fault);
    } catch (const std::exception& e) {
      stopText = "Triple fault after " + std::string(fault.what()) + ": " + e.what();
      halted = 1;
      m.SetStatusText(stopText);
      return 1;
    }
    ++instructions;
    cycles += 10;
    return 10;
  }
  const uint32_t entry = uint32_t{fault.vector} * 4;
  const uint16_t offset = m.ReadPhysical16(entry);
  const uint16_t segment = m.ReadPhysical16(entry + 2);
  if (offset == 0 && segment == 0) {
    stopText = "Real-mode exception: " + message;
    halted = 1;
    m.SetStatusText(stopText);
    return 1;
  }
  try {
    Interrupt(fault.vector, false, std::nullopt);
  } catch (const std::exception& e) {
    stopText = std::string("Real-mode exception delivery failed: ") + e.what();
    halted = 1;
    m.SetStatusText(stopText);
    return 1;
  }
  ++instructions;
  cycles += 10;
  return 10;
}

}  // namespace qel::x86
