// The hardware task switch of far CALL/JMP to a TSS or task gate, of an
// interrupt through a task gate and of IRET with NT set. The outgoing
// registers go to the current TSS, busy bits and the back link are updated,
// and the incoming task's registers, CR3, LDT and segments are loaded from
// its TSS. Both the 80286 (16-bit) and the 80386 (32-bit) layouts are used.
// Once TR names the new task there is no way back: a fault in loading the
// new segments is delivered in the new task, as the processor does.
#include "x86/cpu_inline.h"

namespace qel::x86 {

namespace {

bool Is32(uint8_t type) { return type == 9 || type == 11; }

constexpr int kTssOrder[6] = {kEs, kCs, kSs, kDs, kFs, kGs};

}  // namespace

Descriptor Cpu::ValidateTaskTarget(uint16_t selector, bool backLinkReturn) {
  const uint32_t code = selector & 0xFFFCu;
  if ((selector & 0xFFFC) == 0 || (selector & 4)) throw CpuFault(10, code, "Invalid TSS selector");
  std::optional<Descriptor> d = FetchDescriptor(selector);
  if (d->s) throw CpuFault(10, code, "Selector is not a TSS");
  if (backLinkReturn) {
    if (d->type != 3 && d->type != 11) throw CpuFault(10, code, "Backlink task is not busy");
  } else if (d->type != 1 && d->type != 9) {
    throw CpuFault(10, code, "Target task is not available");
  }
  if (!d->present) throw CpuFault(11, code, "TSS not present");
  if (d->limit < (Is32(d->type) ? 103u : 43u)) throw CpuFault(10, code, "TSS limit is too small");
  return *d;
}

void Cpu::WriteTssImage(const Descriptor& current, uint32_t flags) {
  const uint32_t base = current.base;
  if (Is32(current.type)) {
    WriteLinear32(base + 28, cr3);
    WriteLinear32(base + 32, eip);
    WriteLinear32(base + 36, flags | kFlagReserved1);
    for (int i = 0; i < 8; ++i) WriteLinear32(base + 40 + 4 * static_cast<uint32_t>(i), regs[i]);
    for (int i = 0; i < 6; ++i) WriteLinear16(base + 72 + 4 * static_cast<uint32_t>(i), selectors[kTssOrder[i]]);
    WriteLinear16(base + 96, ldtr.selector);
    return;
  }
  WriteLinear16(base + 14, static_cast<uint16_t>(eip));
  WriteLinear16(base + 16, static_cast<uint16_t>(flags | kFlagReserved1));
  for (int i = 0; i < 8; ++i) WriteLinear16(base + 18 + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(regs[i]));
  for (int i = 0; i < 4; ++i) WriteLinear16(base + 34 + 2 * static_cast<uint32_t>(i), selectors[kTssOrder[i]]);
  WriteLinear16(base + 42, ldtr.selector);
}

TaskState Cpu::ReadTssImage(const Descriptor& incoming) {
  TaskState state;
  const uint32_t base = incoming.base;
  state.is32 = Is32(incoming.type);
  if (state.is32) {
    state.cr3 = ReadLinear32(base + 28);
    state.eip = ReadLinear32(base + 32);
    state.eflags = ReadLinear32(base + 36);
    for (int i = 0; i < 8; ++i) state.regs[i] = ReadLinear32(base + 40 + 4 * static_cast<uint32_t>(i));
    for (int i = 0; i < 6; ++i) state.selectors[kTssOrder[i]] = ReadLinear16(base + 72 + 4 * static_cast<uint32_t>(i));
    state.ldt = ReadLinear16(base + 96);
    return state;
  }
  state.cr3 = cr3;
  state.eip = ReadLinear16(base + 14);
  state.eflags = ReadLinear16(base + 16);
  for (int i = 0; i < 8; ++i) state.regs[i] = ReadLinear16(base + 18 + 2 * static_cast<uint32_t>(i));
  for (int i = 0; i < 4; ++i) state.selectors[kTssOrder[i]] = ReadLinear16(base + 34 + 2 * static_cast<uint32_t>(i));
  state.ldt = ReadLinear16(base + 42);
  return state;
}

void Cpu::LoadTaskState(uint16_t selector, const Descriptor& incoming, const TaskState& state) {
  (void)selector;
  (void)incoming;
  if (state.is32) {
    cr3 = state.cr3 & 0xFFFFF000u;
    FlushTlb();
  }
  for (int i = 0; i < 8; ++i) regs[i] = state.regs[i];
  eip = state.is32 ? state.eip : (state.eip & 0xFFFF);
  // The image is guest memory: only the flags a 486 has are taken from it.
  eflags = ((state.is32 ? state.eflags : (state.eflags & 0xFFFF)) & kDefinedFlags) | kFlagReserved1;
  modeSwitch = 0;
  halted = 0;
  keyboardWait = 0;
  // Until the new segments are loaded the old caches would describe the old
  // task; the selectors already name the new one.
  for (int i = 0; i < 6; ++i) selectors[i] = state.selectors[i];
  fetchCount = 0;
  LoadLdtr(state.ldt);
  if (state.is32 && (eflags & kFlagVm)) {
    cpl = 3;
    for (int i = 0; i < 6; ++i) LoadRealModeSegment(i, state.selectors[i]);
    eip = state.eip & 0xFFFF;
    SyncHostCacheClass();
    return;
  }
  eflags &= ~kFlagVm;
  const uint16_t cs = state.selectors[kCs];
  const uint32_t csCode = cs & 0xFFFCu;
  const int rpl = cs & 3;
  std::optional<Descriptor> code = FetchDescriptor(cs);
  if (!code || !code->present || !code->s || !code->code) throw CpuFault(10, csCode, "Invalid task CS");
  if (!code->conforming && code->dpl != rpl) throw CpuFault(10, csCode, "Task CS privilege mismatch");
  if (code->conforming && code->dpl > rpl) throw CpuFault(10, csCode, "Invalid conforming task CS");
  LoadCsFromDescriptor(cs, *code, rpl);
  const uint32_t newEip = segs[kCs].db ? state.eip : (state.eip & 0xFFFF);
  if (newEip > segs[kCs].limit) throw CpuFault(13, csCode, "Code segment limit exceeded");
  eip = newEip;
  const Descriptor stack = CheckTssStack(state.selectors[kSs], rpl);
  LoadSsFromDescriptor(state.selectors[kSs], stack, rpl);
  SetStackPointer(state.regs[kEsp]);
  LoadProtectedSegment(kEs, state.selectors[kEs], 0);
  LoadProtectedSegment(kDs, state.selectors[kDs], 0);
  if (state.is32) {
    LoadProtectedSegment(kFs, state.selectors[kFs], 0);
    LoadProtectedSegment(kGs, state.selectors[kGs], 0);
  } else {
    LoadNullSegment(kFs, 0);
    LoadNullSegment(kGs, 0);
  }
}

bool Cpu::SwitchTask(uint16_t selector, TaskSwitchKind kind, std::optional<uint32_t> errorCode) {
  const bool backLinkReturn = kind == TaskSwitchKind::kIret;
  Descriptor incoming = ValidateTaskTarget(selector, backLinkReturn);
  if (tr.access == 0) throw CpuFault(10, 0, "No current task for task switch");
  std::optional<Descriptor> current = FetchDescriptor(tr.selector & 0xFFFC);
  if (!current || current->s || (current->type != 3 && current->type != 11)) {
    throw CpuFault(10, tr.selector & 0xFFFCu, "Current task is not busy");
  }
  WriteTssImage(*current, backLinkReturn ? (eflags & ~kFlagNt) : eflags);
  const bool nests = kind == TaskSwitchKind::kCall || kind == TaskSwitchKind::kInterrupt;
  if (nests) WriteLinear16(incoming.base, static_cast<uint16_t>(tr.selector & 0xFFFC));
  if (kind == TaskSwitchKind::kJump || backLinkReturn) SetTssBusy(*current, false);
  if (kind != TaskSwitchKind::kIret) SetTssBusy(incoming, true);
  TaskState state = ReadTssImage(incoming);
  if (nests) {
    state.eflags |= kFlagNt;
  } else if (kind == TaskSwitchKind::kJump) {
    state.eflags &= ~kFlagNt;
  }
  tr = {static_cast<uint16_t>(selector & 0xFFFC), incoming.base, incoming.limit, 1, incoming.type};
  cr0 |= 8;
  taskSwitchCommitted = true;
  try {
    LoadTaskState(selector, incoming, state);
  } catch (...) {
    // The fault belongs to the new task: it is raised at the new task's
    // first instruction, not at the instruction that switched.
    instructionStart = eip;
    throw;
  }
  if (errorCode) {
    if (state.is32) {
      Push32(*errorCode);
    } else {
      Push16(static_cast<uint16_t>(*errorCode));
    }
  }
  ++taskSwitches;
  if (backLinkReturn) ++backLinkTaskSwitches;
  if (kind == TaskSwitchKind::kInterrupt) ++interruptTaskSwitches;
  return true;
}

}  // namespace qel::x86
