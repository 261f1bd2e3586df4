// Interrupt and exception delivery through the IDT: interrupt, trap and task
// gates, the stack switch to an inner ring through the TSS, the frame of an
// interrupt taken in virtual-8086 mode, and a rollback of every register
// when delivery fails half-way so the fault that stopped it is delivered from
// the state the interrupted instruction left.
#include "x86/cpu_inline.h"

namespace qel::x86 {

Cpu::StackPointer Cpu::TssStackPointer(int level) {
  if (tr.access == 0) throw CpuFault(10, 0, "No task-state segment loaded");
  if (tr.type == 9 || tr.type == 11) {
    const uint32_t at = tr.base + static_cast<uint32_t>(level) * 8;
    return {ReadLinear32(at + 4), ReadLinear16(at + 8)};
  }
  const uint32_t at = tr.base + static_cast<uint32_t>(level) * 4;
  return {ReadLinear16(at + 2), ReadLinear16(at + 4)};
}

Descriptor Cpu::CheckTssStack(uint16_t selector, int level) {
  if ((selector & 0xFFFC) == 0) throw CpuFault(10, 0, "Null TSS stack selector");
  const uint32_t code = selector & 0xFFFCu;
  std::optional<Descriptor> d;
  try {
    d = FetchDescriptor(selector);
  } catch (const CpuFault& fault) {
    if (fault.vector == 13 || fault.vector == 11) throw CpuFault(10, code, "Invalid TSS stack selector");
    throw;
  }
  if (!d->s || d->code || !d->writable || d->dpl != level || (selector & 3) != level) {
    throw CpuFault(10, code, "Invalid TSS privilege stack");
  }
  if (!d->present) throw CpuFault(12, code, "TSS stack not present");
  return *d;
}

bool Cpu::DeliverProtectedInterrupt(uint8_t vector, bool software, std::optional<uint32_t> errorCode) {
  const TransferSnapshot snapshot = TakeSnapshot();
  taskSwitchCommitted = false;
  try {
    const uint32_t idtCode = uint32_t{vector} * 8 + 2;
    if (uint32_t{vector} * 8 + 7 > idtr.limit) throw CpuFault(13, idtCode, "Interrupt vector exceeds IDT limit");
    const uint32_t gateAddress = idtr.base + uint32_t{vector} * 8;
    const uint32_t low = ReadLinear32(gateAddress);
    const uint32_t high = ReadLinear32(gateAddress + 4);
    const int gateDpl = (high >> 13) & 3;
    const int type = (high >> 8) & 0x0F;
    if (software && CurrentPrivilege() > gateDpl) throw CpuFault(13, idtCode, "Software interrupt privilege violation");
    if (!(high & 0x8000)) throw CpuFault(11, idtCode, "Interrupt gate not present");
    const uint16_t selector = static_cast<uint16_t>(low >> 16);
    if (type == 5) return SwitchTask(selector, TaskSwitchKind::kInterrupt, errorCode);
    int gateSize;
    uint32_t offset = low & 0xFFFF;
    if (type == 6 || type == 7) {
      gateSize = 16;
    } else if (type == 14 || type == 15) {
      gateSize = 32;
      offset |= high & 0xFFFF0000u;
    } else {
      throw CpuFault(13, idtCode, "Unsupported IDT gate type");
    }
    const uint32_t code = selector & 0xFFFCu;
    std::optional<Descriptor> d = FetchDescriptor(selector);
    if (!d || !d->s || !d->code) throw CpuFault(13, code, "Invalid interrupt target");
    if (!d->present) throw CpuFault(11, code, "Interrupt target not present");
    const int level = CurrentPrivilege();
    if (d->dpl > level) throw CpuFault(13, code, "Interrupt target DPL exceeds CPL");
    const int newLevel = d->conforming ? level : d->dpl;
    uint16_t oldSelectors[6];
    for (int i = 0; i < 6; ++i) oldSelectors[i] = selectors[i];
    const uint32_t oldEsp = (gateSize == 16 && !segs[kSs].db) ? (regs[kEsp] & 0xFFFF) : regs[kEsp];
    const uint32_t oldEip = eip;
    const uint32_t oldFlags = eflags;
    const bool fromV86 = (eflags & kFlagVm) != 0;
    if (fromV86) {
      // A 16-bit gate takes the same frame in words, as the 80486 builds
      // it (the saved FLAGS then lose VM).
      eflags &= ~kFlagVm;
      if (newLevel != 0) throw CpuFault(13, code, "VM86 interrupt target must be ring 0");
    }
    if (newLevel > level) throw CpuFault(13, code, "Interrupt to outer privilege");
    // Without a stack switch the frame is pushed as the current ring's;
    // with one, as an access of the ring entered (user exactly for ring 3).
    std::optional<bool> frameUser;
    if (newLevel < level) {
      const StackPointer inner = TssStackPointer(newLevel);
      const Descriptor stack = CheckTssStack(inner.ss, newLevel);
      LoadSsFromDescriptor(inner.ss, stack, newLevel);
      SetStackPointer(inner.esp);
      frameUser = newLevel == 3;
      if (fromV86) {
        PushSized(*this, oldSelectors[kGs], gateSize, frameUser);
        PushSized(*this, oldSelectors[kFs], gateSize, frameUser);
        PushSized(*this, oldSelectors[kDs], gateSize, frameUser);
        PushSized(*this, oldSelectors[kEs], gateSize, frameUser);
      }
      PushSized(*this, oldSelectors[kSs], gateSize, frameUser);
      PushSized(*this, oldEsp, gateSize, frameUser);
      if (fromV86) {
        ++v86Interrupts;
        if (oldEsp & 0xFFFF0000u) ++v86InterruptsHighEsp;
      }
    }
    PushSized(*this, oldFlags, gateSize, frameUser);
    PushSized(*this, oldSelectors[kCs], gateSize, frameUser);
    PushSized(*this, oldEip, gateSize, frameUser);
    if (errorCode) PushSized(*this, *errorCode, gateSize, frameUser);
    LoadCsFromDescriptor(selector, *d, newLevel);
    if (!segs[kCs].db) offset &= 0xFFFF;
    if (offset > segs[kCs].limit) throw CpuFault(13, code, "Code segment limit exceeded");
    eip = offset;
    if (fromV86) {
      for (int index : {kEs, kDs, kFs, kGs}) LoadNullSegment(index, 0);
    }
    eflags &= 0xFFFCBEFFu;
    if (type == 6 || type == 14) eflags &= ~kFlagIf;
    halted = 0;
    return true;
  } catch (...) {
    if (taskSwitchCommitted) throw;
    RestoreSnapshot(snapshot);
    ++interruptRollbacks;
    throw;
  }
}

}  // namespace qel::x86
