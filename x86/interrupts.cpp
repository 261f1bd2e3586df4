// Interrupts and exceptions. Real mode goes through the interrupt vector
// table at physical 0; vectors that still point into the F000h BIOS segment
// and are served in host code go straight to the machine's BIOS dispatcher.
// Protected and virtual-8086 mode go through the IDT (interrupts_protected).
#include "x86/cpu_inline.h"

namespace qel::x86 {

bool Cpu::Interrupt(uint8_t vector, bool software, std::optional<uint32_t> errorCode) {
  Machine& m = *machine;
  if (software && vector == 0x21) {
    const uint8_t ah = GetReg8(4);
    if (ah == 0x4C || ah == 0x31) ++dosTerminations;
  }
  if ((cr0 & 1) && (eflags & kFlagVm) && software && ((eflags & kFlagIopl) >> 12) < 3) {
    throw CpuFault(13, 0, "Software interrupt privilege violation in virtual-8086 mode");
  }
  if (cr0 & 1) return DeliverProtectedInterrupt(vector, software, errorCode);
  if (RealModeVectorBeyondLimit(vector)) throw CpuFault(13, 0, kVectorBeyondIdtLimit);
  if (software && vector == 0x33) {
    m.ServiceMouseInt33();
    RefreshAfterMachineCall();
    return true;
  }
  const uint32_t entry = uint32_t{vector} * 4;
  const uint16_t offset = m.ReadPhysical16(entry);
  const uint16_t segment = m.ReadPhysical16(entry + 2);
  if (software && vector == 0x68 && offset == 0 && segment == 0) return true;
  if (segment == 0xF000 && m.IsHostServicedVector(vector)) {
    m.ServiceBiosInterrupt(vector);
    RefreshAfterMachineCall();
    return true;
  }
  // Real-mode pushes cannot fault (no limits, no paging), so the frame is
  // built without a rollback.
  Push16(static_cast<uint16_t>(eflags));
  eflags &= ~(kFlagIf | kFlagTf);
  Push16(selectors[kCs]);
  Push16(static_cast<uint16_t>(eip));
  LoadRealSegment(kCs, segment);
  eip = offset;
  halted = 0;
  return true;
}

bool Cpu::AcceptHardwareInterrupt() {
  if (static_cast<int64_t>(instructions) <= interruptShadow || !(eflags & kFlagIf)) return false;
  Machine& m = *machine;
  const std::optional<InterruptAcknowledge> acknowledge = m.AcknowledgeInterrupt();
  if (!acknowledge) return false;
  const uint8_t vector = acknowledge->vector;
  m.NoteHaltedIrqEntry(*this, vector);
  if (!(cr0 & 1) && vector == 8 && m.ReadPhysical16(0x22) == 0xF000 && m.IsHostServicedVector(8)) {
    // The timer enters its F000h stub as a guest frame so the host-code
    // service runs when the step reaches the stub.
    Push16(static_cast<uint16_t>(eflags));
    eflags &= ~(kFlagIf | kFlagTf);
    Push16(selectors[kCs]);
    Push16(static_cast<uint16_t>(eip));
    LoadRealSegment(kCs, 0xF000);
    eip = m.ReadPhysical16(0x20);
    halted = 0;
  } else {
    Interrupt(vector, false, std::nullopt);
  }
  m.CountInterrupt(acknowledge->irq);
  return true;
}

void Cpu::DeliverFault(const CpuFault& fault) {
  CpuFault current = fault;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::optional<uint32_t> code;
    const uint8_t v = current.vector;
    if (v == 8) {
      code = 0;
    } else if (v == 10 || v == 11 || v == 12 || v == 13 || v == 14 || v == 17) {
      code = current.errorCode;
    }
    try {
      Interrupt(v, false, code);
      return;
    } catch (const CpuFault& next) {
      ++nestedFaults;
      if (current.vector == 8) {
        ++doubleFaultDeliveryFaults;
        throw;
      }
      if (IsDoubleFault(current.vector, next.vector)) {
        ++doubleFaults;
        current = CpuFault(8, 0, "Double fault");
      } else {
        current = next;
      }
    }
  }
  ++doubleFaultDeliveryFaults;
  throw CpuFault(8, 0, "Exception delivery recursion");
}

bool Cpu::IsDoubleFault(uint8_t first, uint8_t second) {
  auto contributory = [](uint8_t v) { return v == 0 || (v >= 10 && v <= 13); };
  if (contributory(first) && contributory(second)) return true;
  return first == 14 && (contributory(second) || second == 14);
}

}  // namespace qel::x86
