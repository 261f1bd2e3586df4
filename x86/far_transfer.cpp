// Protected-mode control transfers that change CS: far CALL and JMP to code
// segments, calls through call gates with the stack switch to an inner ring
// and the parameter copy, transfers to tasks, far RET with the return to an
// outer ring, and IRET including the return to virtual-8086 mode and the
// nested-task return. Every one takes a snapshot first and puts it back when
// a check fails half-way, so a refused transfer leaves the registers as the
// instruction found them (guest memory already written by pushes stays).
#include <algorithm>

#include "x86/cpu_inline.h"

namespace qel::x86 {

namespace {

// Pops a doubleword when size is 32 and otherwise a word, so any size other than 32 takes the
// 16-bit pop.
uint32_t PopSized(Cpu& cpu, int size) { return size == 32 ? cpu.Pop32() : cpu.Pop16(); }

}  // namespace

// Splits on the descriptor's S bit: a code segment is entered directly at the same privilege,
// while system descriptors go to a call gate, a task gate or a TSS. A refused transfer restores
// every register from the snapshot before the fault is rethrown.
void Cpu::ProtectedFarTransfer(uint16_t selector, uint32_t offset, bool call, int size) {
  const TransferSnapshot snapshot = TakeSnapshot();
  // Cleared so the catch can tell whether a SwitchTask inside the try got past its commit point;
  // after that point a later fault is rethrown without restoring the snapshot.
  taskSwitchCommitted = false;
  try {
    // Error code for every fault below: the selector with its RPL bits cleared, so 0x001B reports
    // 0x0018.
    const uint32_t code = selector & 0xFFFCu;
    std::optional<Descriptor> d = FetchDescriptor(selector);
    // An empty descriptor is treated as a null selector and reported with error code 0 instead of
    // the selector.
    if (!d) throw CpuFault(13, 0, "Null far-transfer selector");
    if (!d->present) throw CpuFault(11, code, "Far-transfer segment not present");
    const int rpl = selector & 3;
    if (d->s) {
      if (!d->code) throw CpuFault(13, code, "Far transfer to non-code segment");
      // While modeSwitch is nonzero the checks run as ring 0, whatever CurrentPrivilege reports.
      const int level = modeSwitch ? 0 : CurrentPrivilege();
      // A conforming segment accepts any DPL numerically at or below the level; a nonconforming
      // one needs DPL equal to it and RPL no higher. At level 3, conforming DPL 0 passes and
      // nonconforming DPL 0 is refused.
      if (d->conforming) {
        if (d->dpl > level) throw CpuFault(13, code, "Conforming-code privilege violation");
      } else if (d->dpl != level || rpl > level) {
        throw CpuFault(13, code, "Far-transfer privilege violation");
      }
      // A 16-bit target truncates the offset before the limit check, so 0x12345 is checked and
      // used as 0x2345.
      if (!d->db) offset &= 0xFFFF;
      if (offset > d->limit) throw CpuFault(13, code, "Code segment limit exceeded");
      // CS goes first and EIP second, so a far RET pops EIP first; both are pushed at the caller's
      // operand size before CS changes.
      if (call) {
        PushSized(*this, selectors[kCs], size);
        PushSized(*this, eip, size);
      }
      // The current level is passed, so the privilege does not change even for a conforming
      // segment with a lower DPL.
      LoadCsFromDescriptor(selector, *d, level);
      eip = segs[kCs].db ? offset : (offset & 0xFFFF);
      return;
    }
    // The numerically larger of CPL and RPL, the less privileged of the two, is what the gate or
    // TSS DPL has to admit.
    const int effective = std::max(CurrentPrivilege(), rpl);
    switch (d->type) {
      case 4:
      case 12:
        // CallGate takes its own snapshot and does its own privilege checks; if it throws, this
        // catch restores the earlier snapshot again.
        CallGate(selector, *d, call, size);
        return;
      case 5: {
        if (effective > d->dpl) throw CpuFault(13, code, "Task-gate privilege violation");
        // The TSS selector sits in bytes 2 and 3 of the task-gate descriptor.
        const uint16_t tss = ReadLinear16(d->address + 2);
        SwitchTask(tss, call ? TaskSwitchKind::kCall : TaskSwitchKind::kJump, std::nullopt);
        return;
      }
      case 1:
      case 9:
        if (d->dpl < effective) throw CpuFault(13, code, "TSS transfer privilege violation");
        SwitchTask(selector, call ? TaskSwitchKind::kCall : TaskSwitchKind::kJump, std::nullopt);
        return;
      // Types 3 and 11 are TSS descriptors already marked busy, and both are refused.
      case 3:
      case 11:
        throw CpuFault(13, code, "Task is already busy");
      default:
        throw CpuFault(13, code, "Unsupported system far transfer");
    }
  } catch (...) {
    // After a committed task switch the registers belong to the new task, so restoring the old
    // snapshot would mix the two tasks.
    if (taskSwitchCommitted) throw;
    RestoreSnapshot(snapshot);
    throw;
  }
}

void Cpu::CallGate(uint16_t gateSelector, const Descriptor& gate, bool call, int size) {
  const TransferSnapshot snapshot = TakeSnapshot();
  taskSwitchCommitted = false;
  try {
    const uint32_t gateCode = gateSelector & 0xFFFCu;
    if (!call) throw CpuFault(13, gateCode, "JMP through a call gate is unsupported by this path");
    // Gate layout: offset bits 0 to 15 at +0, target selector at +2, parameter count at +4, and
    // offset bits 16 to 31 at +6, which only a type 12 gate uses.
    const uint16_t target = ReadLinear16(gate.address + 2);
    uint32_t offset = ReadLinear16(gate.address);
    const bool gate32 = gate.type == 12;
    if (gate32) offset |= uint32_t{ReadLinear16(gate.address + 6)} << 16;
    // Five bits give 0 to 31 parameters, which always fits the 32-entry array below.
    const uint32_t count = ReadLinear8(gate.address + 4) & 0x1F;
    const int level = CurrentPrivilege();
    // The gate's DPL must admit both CPL and the RPL of the gate selector.
    if (std::max(level, gateSelector & 3) > gate.dpl) throw CpuFault(13, gateCode, "Call-gate privilege violation");
    const uint32_t targetCode = target & 0xFFFCu;
    std::optional<Descriptor> d = FetchDescriptor(target);
    if (!d || !d->s || !d->code) throw CpuFault(13, targetCode, "Invalid call-gate target");
    if (!d->present) throw CpuFault(11, targetCode, "Call-gate target not present");
    // A conforming target keeps the caller's ring and a nonconforming one runs at its DPL; a call
    // can only stay at the same ring or move inward.
    const int newLevel = d->conforming ? level : d->dpl;
    if (newLevel > level) throw CpuFault(13, targetCode, "Call gate to outer privilege");
    if (!d->db) offset &= 0xFFFF;
    if (offset > d->limit) throw CpuFault(13, targetCode, "Code segment limit exceeded");
    const int gateSize = gate32 ? 32 : 16;
    const uint16_t oldCs = selectors[kCs];
    const uint32_t returnEip = eip;
    // The frame belongs to the ring the call enters: its pushes are user
    // accesses exactly when that ring is 3.
    const std::optional<bool> frameUser = newLevel == 3;
    if (newLevel < level) {
      const uint16_t oldSs = selectors[kSs];
      // The old ESP is taken at the old SS width: a 16-bit SS with ESP 0x0001FFF0 yields 0xFFF0.
      const uint32_t oldEsp = segs[kSs].db ? regs[kEsp] : (regs[kEsp] & 0xFFFF);
      // The inner SS:ESP comes from the TSS entry for newLevel and is validated before SS is
      // touched, so a bad entry raises vector 10 or 12 with the old stack still loaded.
      const StackPointer inner = TssStackPointer(newLevel);
      const Descriptor stack = CheckTssStack(inner.ss, newLevel);
      uint32_t parameters[32];
      const uint32_t entry = gate32 ? 4 : 2;
      // Parameters are read from the old stack before SS switches. With a 32-bit gate, count 3 and
      // oldEsp 0x1000, they come from 0x1000, 0x1004 and 0x1008; a 16-bit SS wraps each address to
      // 16 bits.
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = oldEsp + i * entry;
        if (!segs[kSs].db) at &= 0xFFFF;
        parameters[i] = ReadStack(at, static_cast<int>(entry));
      }
      LoadSsFromDescriptor(inner.ss, stack, newLevel);
      SetStackPointer(inner.esp);
      PushSized(*this, oldSs, gateSize, frameUser);
      PushSized(*this, oldEsp, gateSize, frameUser);
      // Pushing from the last parameter down leaves parameter 0 at the lowest address, in the same
      // order as on the caller's stack; every slot uses the gate width, not the caller's operand
      // size.
      for (uint32_t i = count; i-- > 0;) PushSized(*this, parameters[i], gateSize, frameUser);
    }
    PushSized(*this, oldCs, gateSize, frameUser);
    PushSized(*this, returnEip, gateSize, frameUser);
    LoadCsFromDescriptor(target, *d, newLevel);
    eip = offset;
    // Counted only after every step has succeeded.
    ++callGateTransfers;
  } catch (...) {
    if (taskSwitchCommitted) throw;
    RestoreSnapshot(snapshot);
    throw;
  }
}

Descriptor Cpu::CheckReturnStack(uint16_t selector, int level) {
  if ((selector & 0xFFFC) == 0) throw CpuFault(13, 0, "Null return stack selector");
  const uint32_t code = selector & 0xFFFCu;
  std::optional<Descriptor> d = FetchDescriptor(selector);
  // The return stack must be a writable data segment whose DPL and selector RPL both equal the
  // ring being returned to.
  if (!d->s || d->code || !d->writable || d->dpl != level || (selector & 3) != level) {
    throw CpuFault(13, code, "Invalid return stack selector");
  }
  if (!d->present) throw CpuFault(12, code, "Return stack not present");
  return *d;
}

void Cpu::FarReturn(int size, uint16_t release) {
  const TransferSnapshot snapshot = TakeSnapshot();
  taskSwitchCommitted = false;
  try {
    // EIP is popped before CS; a 32-bit CS slot is truncated to its low word.
    uint32_t newEip = PopSized(*this, size);
    const uint16_t cs = static_cast<uint16_t>(PopSized(*this, size));
    const int rpl = cs & 3;
    const uint32_t code = cs & 0xFFFCu;
    std::optional<Descriptor> d = FetchDescriptor(cs);
    if (!d || !d->s || !d->code) throw CpuFault(13, code, "Invalid far return selector");
    if (!d->present) throw CpuFault(11, code, "Far return target not present");
    const int level = CurrentPrivilege();
    // A far RET may stay at the same ring or move outward, never inward.
    if (rpl < level) throw CpuFault(13, code, "Far return to inner privilege");
    if (d->conforming) {
      if (d->dpl > rpl) throw CpuFault(13, code, "Conforming far-return privilege violation");
    } else if (d->dpl != rpl) {
      throw CpuFault(13, code, "Far-return code privilege violation");
    }
    if (!d->db) newEip &= 0xFFFF;
    if (newEip > d->limit) throw CpuFault(13, code, "Code segment limit exceeded");
    if (rpl == level) {
      LoadCsFromDescriptor(cs, *d, level);
      eip = newEip;
      AdjustStackPointer(release);
      return;
    }
    // Release skips the callee's parameters on the inner stack before the outer ESP and SS are
    // popped. For a 32-bit RET 8 the outer ESP becomes the popped value plus 8.
    AdjustStackPointer(release);
    const uint32_t newEsp = PopSized(*this, size);
    const uint16_t ss = static_cast<uint16_t>(PopSized(*this, size));
    // SS is validated before CS or SS is loaded, so a bad selector leaves both registers
    // untouched.
    const Descriptor stack = CheckReturnStack(ss, rpl);
    LoadCsFromDescriptor(cs, *d, rpl);
    eip = newEip;
    LoadSsFromDescriptor(ss, stack, rpl);
    SetStackPointer(segs[kSs].db ? newEsp + release : ((newEsp + release) & 0xFFFF));
    // Runs with the outer ring after CS and SS hold their new values.
    ClearInaccessibleSegments(rpl);
  } catch (...) {
    if (taskSwitchCommitted) throw;
    RestoreSnapshot(snapshot);
    throw;
  }
}

void Cpu::Iret(int size) {
  const TransferSnapshot snapshot = TakeSnapshot();
  taskSwitchCommitted = false;
  try {
    // IRET has three paths: inside virtual-8086 mode, a nested-task return through the back link,
    // or a protected-mode frame that may itself return to virtual-8086 mode.
    if (eflags & kFlagVm) {
      if (((eflags & kFlagIopl) >> 12) < 3) throw CpuFault(13, 0, "IRET privilege violation in virtual-8086 mode");
      const uint32_t newEip = PopSized(*this, size);
      const uint16_t cs = static_cast<uint16_t>(PopSized(*this, size));
      const uint32_t flags = PopSized(*this, size) & kDefinedFlags;
      // A 16-bit IRET keeps the upper half of EFLAGS; in both widths IOPL stays as it was and VM
      // stays set.
      uint32_t newFlags = size == 32 ? flags : ((eflags & 0xFFFF0000u) | (flags & 0xFFFF));
      newFlags = (newFlags & ~kFlagIopl) | (eflags & kFlagIopl) | kFlagVm | kFlagReserved1;
      eflags = newFlags;
      LoadRealModeSegment(kCs, cs);
      eip = newEip & 0xFFFF;
      halted = 0;
      fetchCount = 0;
      return;
    }
    if (eflags & kFlagNt) {
      if (tr.access == 0) throw CpuFault(10, 0, "Nested-task IRET without a current TSS");
      // The back link is the first word of the current TSS, and a null back link raises vector 10.
      const uint16_t backLink = ReadLinear16(tr.base);
      if ((backLink & 0xFFFC) == 0) throw CpuFault(10, 0, "Nested-task IRET has a null backlink");
      SwitchTask(backLink, TaskSwitchKind::kIret, std::nullopt);
      return;
    }
    uint32_t newEip = PopSized(*this, size);
    const uint16_t cs = static_cast<uint16_t>(PopSized(*this, size));
    // Reserved bits read as the 80486 keeps them: bit 1 set, bits 3, 5, 15
    // and 19 up clear, whatever the frame holds.
    const uint32_t flags = PopSized(*this, size) & kDefinedFlags;
    // For a 16-bit IRET with EFLAGS 0x00040202 and a popped 0x0046, the new value is 0x00040046.
    uint32_t newFlags = (size == 32 ? flags : ((eflags & 0xFFFF0000u) | (flags & 0xFFFF))) | kFlagReserved1;
    const int level = CurrentPrivilege();
    // A return to virtual-8086 mode needs a 32-bit IRET from ring 0 with VM in the popped flags.
    // It then pops ESP and five selectors from doubleword slots, keeping only each low word.
    if (size == 32 && (flags & kFlagVm) && level == 0) {
      const uint32_t newEsp = Pop32();
      uint16_t popped[5];
      for (uint16_t& value : popped) value = static_cast<uint16_t>(Pop32());
      eflags = newFlags | kFlagVm | kFlagReserved1;
      cpl = 3;
      modeSwitch = 0;
      // With VM set these take the virtual-8086 templates (DPL 3).
      LoadRealModeSegment(kCs, cs);
      // The order matches the pops: SS first, then ES, DS, FS and GS.
      static constexpr int kOrder[5] = {kSs, kEs, kDs, kFs, kGs};
      for (int i = 0; i < 5; ++i) LoadRealModeSegment(kOrder[i], popped[i]);
      // ESP takes all 32 popped bits, assigned directly rather than through SetStackPointer.
      regs[kEsp] = newEsp;
      eip = newEip & 0xFFFF;
      halted = 0;
      fetchCount = 0;
      SyncHostCacheClass();
      return;
    }
    // VM in the popped flags of a 32-bit IRET below ring 0 raises vector 13 with error code 0.
    if (flags & kFlagVm && size == 32) throw CpuFault(13, 0, "Invalid virtual-8086 IRET");
    const int rpl = cs & 3;
    const uint32_t code = cs & 0xFFFCu;
    std::optional<Descriptor> d = FetchDescriptor(cs);
    if (!d || !d->s || !d->code) throw CpuFault(13, code, "Invalid IRET code selector");
    if (!d->present) throw CpuFault(11, code, "IRET target not present");
    if (rpl < level) throw CpuFault(13, code, "IRET to inner privilege");
    if (d->conforming) {
      if (d->dpl > rpl) throw CpuFault(13, code, "Conforming IRET privilege violation");
    } else if (d->dpl != rpl) {
      throw CpuFault(13, code, "IRET code privilege violation");
    }
    if (!d->db) newEip &= 0xFFFF;
    if (newEip > d->limit) throw CpuFault(13, code, "Code segment limit exceeded");
    uint32_t newEsp = 0;
    uint16_t ss = 0;
    Descriptor stack;
    // The outer SS:ESP is popped and checked before any flag or segment changes.
    if (rpl > level) {
      newEsp = PopSized(*this, size);
      ss = static_cast<uint16_t>(PopSized(*this, size));
      stack = CheckReturnStack(ss, rpl);
    }
    // IOPL can only be changed at ring 0.
    if (level != 0) newFlags = (newFlags & ~kFlagIopl) | (eflags & kFlagIopl);
    // IF can only change when IOPL is at least CPL; at CPL 3 with IOPL 0 the old IF stays.
    if (static_cast<int>((eflags & kFlagIopl) >> 12) < level) newFlags = (newFlags & ~kFlagIf) | (eflags & kFlagIf);
    if (rpl > level) {
      LoadCsFromDescriptor(cs, *d, rpl);
      eip = newEip;
      LoadSsFromDescriptor(ss, stack, rpl);
      // Unlike a far RET, no release is added; the popped ESP is used as it stands.
      SetStackPointer(newEsp);
      ClearInaccessibleSegments(rpl);
    } else {
      LoadCsFromDescriptor(cs, *d, level);
      eip = newEip;
    }
    // The protected-mode path always leaves with VM clear and bit 1 set.
    eflags = (newFlags & ~kFlagVm) | kFlagReserved1;
    halted = 0;
  } catch (...) {
    if (taskSwitchCommitted) throw;
    RestoreSnapshot(snapshot);
    throw;
  }
}

}  // namespace qel::x86
