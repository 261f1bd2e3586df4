// The instruction step: one unit of work per call (a BIOS service, an
// accepted interrupt, a delivered fault or one instruction). The ordinary
// step makes a single "attention" test that folds every reason for the
// careful path into one branch: soft restart, keyboard wait, halted, a
// pending interrupt with IF set, debugger tracking and a CS:IP in the BIOS
// trap range.
#include "x86/cpu_inline.h"

namespace qel::x86 {

int Cpu::SlowStep() {
  Machine& m = *machine;
  ++carefulSteps;
  eip &= EipMask();
  RefreshDecodeDefaults();
  instructionStart = eip;
  SyncMemoryMap();
  const uint8_t blocks = kDebugHooks ? (m.debugHooks.load(std::memory_order_relaxed) & 3) : 0;
  if (blocks != hostBlocks) {
    FlushAddressCaches();
    hostBlocks = blocks;
    hostWritesBlocked = (blocks & 1) != 0;
    hostReadsBlocked = (blocks & 2) != 0;
  }
  const uint32_t linearStart = segs[kCs].base + (segs[kCs].db ? eip : (eip & 0xFFFF));
  try {
    if (kDebugHooks && m.pageTrackingEnabled) m.NoteInstructionAddress(linearStart);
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
        RefreshAfterMachineCall();
        ++instructions;
        cycles += 10;
        return 10;
      }
    }
    // The mouse handler's far return, in real mode or in the virtual-8086
    // task it was called in.
    if ((realMode || (eflags & kFlagVm)) && m.IsMouseCallbackReturn(cs, eip)) {
      m.RestoreAfterMouseCallback();
      RefreshAfterMachineCall();
      ++instructions;
      cycles += 10;
      return 10;
    }
    if (keyboardWait && AcceptHardwareInterrupt()) {
      cycles += 10;
      return 10;
    }
    const bool v86 = (cr0 & 1) && (eflags & kFlagVm);
    if ((realMode || v86) && m.ServiceBiosTrap(cs, eip)) {
      // The machine served the BIOS entry and decided how it returns.
      RefreshAfterMachineCall();
      ++instructions;
      cycles += 10;
      return 10;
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
  // An instruction that begins with TF set ends with the single-step trap;
  // one that sets TF (POPF, IRET) runs untrapped, and one that clears it is
  // still trapped. One that leaves the processor halted (HLT, a BIOS
  // keyboard read that waits) is not: the interrupt or key that ends the
  // halt returns with TF restored, and the next instruction is traced.
  const bool singleStep = (eflags & kFlagTf) != 0;
  const int cost = ExecuteGuarded(kDebugHooks && (m.pageTrackingEnabled || m.callTracingEnabled));
  if (singleStep && cost == 2 && !halted) return SingleStepTrap();
  return cost;
}

// The debug exception of the trap flag, taken after an instruction retired:
// INT 1 through the IVT or the IDT, returning to the next instruction. A
// load of SS (MOV SS, POP SS) holds the trap back over one instruction, as
// it holds back interrupts, so a stack switch of two instructions is never
// split; the trap then follows the next instruction, which begins with TF
// still set.
int Cpu::SingleStepTrap() {
  if (static_cast<int64_t>(instructions) == stackLoadShadow) return 2;
  instructionStart = eip;
  const int cost = HandleFault(CpuFault(1, 0, "Single-step trap"));
  return cost == 1 ? 1 : 2 + cost;
}

int Cpu::HandleFault(const CpuFault& fault) {
  Machine& m = *machine;
  eip = instructionStart;
  RefreshAfterMachineCall();
  if (cr0 & 1) {
    ++protectedFaults;
    try {
      DeliverFault(fault);
    } catch (const std::exception& e) {
      // Shutdown: the board answers it with the reset line, taken on the
      // next step.
      m.RequestBoardReset("triple fault after " + std::string(fault.what()) + ": " + e.what());
      return 1;
    }
    ++instructions;
    cycles += 10;
    return 10;
  }
  // A vector beyond the IDT register's limit raises a general protection
  // fault, one of those beyond it a double fault, and a double fault beyond
  // it shuts the processor down: a zero limit and any exception reset the
  // machine.
  uint8_t vector = fault.vector;
  if (RealModeVectorBeyondLimit(vector)) vector = RealModeVectorBeyondLimit(13) ? 8 : 13;
  if (RealModeVectorBeyondLimit(vector)) {
    m.RequestBoardReset("triple fault after " + std::string(fault.what()) +
                        ": Double fault vector beyond the IDT limit");
    return 1;
  }
  const uint32_t entry = uint32_t{vector} * 4;
  const uint16_t offset = m.ReadPhysical16(entry);
  const uint16_t segment = m.ReadPhysical16(entry + 2);
  if (offset == 0 && segment == 0) {
    stopText = std::string("Real-mode exception: ") + (fault.what()[0] ? fault.what() : "Unknown exception");
    halted = 1;
    m.SetStatusText(stopText);
    return 1;
  }
  try {
    Interrupt(vector, false, std::nullopt);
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
