// What the machine keeps for the debugger and trainer: page-activity
// recorders, the CALL trace, frozen bytes, breakpoint continuation and the
// single step. The recorders run inside processor steps with the machine
// lock held and take no lock of their own.
#include "machine/machine.h"

namespace qel {

namespace {

inline void Saturate(uint32_t& counter) {
  if (counter != 0xFFFFFFFFu) ++counter;
}

}  // namespace

void Machine::NoteInstructionAddress(uint32_t linear) {
  if (pageTrackingEnabled) currentInstructionAddress = linear;
}

void Machine::RecordExecute(uint32_t physical, uint32_t linear) {
  if (!pageTrackingEnabled || pageActivity.empty()) return;
  currentInstructionAddress = linear;
  const uint32_t page = physical >> 12;
  if (page < pageActivity.size()) {
    Saturate(pageActivity[page].executes);
    pageActivity[page].lastExecutor = linear;
  }
}

// Counts one access of size bytes at physical on every page it touches,
// naming the instruction that made it.
void Machine::RecordAccess(uint32_t physical, uint32_t size, bool write) {
  if (size == 0 || pageActivity.empty()) return;
  const uint32_t who = currentInstructionAddress != 0xFFFFFFFFu
                           ? currentInstructionAddress
                           : cpu.segs[x86::kCs].base + cpu.eip;
  const uint64_t last = (uint64_t{physical} + size - 1) >> 12;
  for (uint64_t page = physical >> 12; page <= last && page < pageActivity.size(); ++page) {
    PageActivity& record = pageActivity[page];
    Saturate(write ? record.writes : record.reads);
    (write ? record.lastWriter : record.lastReader) = who;
  }
}

void Machine::RecordReads(uint32_t physical, uint32_t size) { RecordAccess(physical, size, false); }

void Machine::RecordWrites(uint32_t physical, uint32_t size) { RecordAccess(physical, size, true); }

void Machine::TrackExecutionContext(uint32_t linear, uint32_t physical, uint32_t cr3, uint16_t tr, uint8_t cpl,
                                    uint32_t fsBase) {
  // Contexts are keyed by address space, task and privilege; the table is
  // bounded so a guest that keeps creating address spaces cannot grow it.
  constexpr size_t kMaxContexts = 4096;
  if (currentExecutionContext >= 0) {
    ExecutionContext& c = executionContexts[static_cast<size_t>(currentExecutionContext)];
    if (c.cr3 == cr3 && c.trSelector == tr && c.cpl == cpl) {
      c.lastPc = linear;
      ++c.instructionCount;
      return;
    }
  }
  for (size_t i = 0; i < executionContexts.size(); ++i) {
    ExecutionContext& c = executionContexts[i];
    if (c.cr3 == cr3 && c.trSelector == tr && c.cpl == cpl) {
      currentExecutionContext = static_cast<int>(i);
      c.lastPc = linear;
      ++c.instructionCount;
      return;
    }
  }
  if (executionContexts.size() >= kMaxContexts) return;
  ExecutionContext c;
  c.cr3 = cr3;
  c.trSelector = tr;
  c.cpl = cpl;
  c.firstPc = c.lastPc = linear;
  c.instructionCount = 1;
  executionContexts.push_back(c);
  currentExecutionContext = static_cast<int>(executionContexts.size() - 1);
}

void Machine::RecordCallEdge(uint32_t callLinear, uint32_t targetLinear, uint32_t callPhysical, uint32_t cr3,
                             uint16_t tr, uint8_t cpl, uint16_t cs, uint16_t ds, uint16_t ss, uint16_t newCs,
                             bool indirect, bool farCall) {
  if (!callTracingEnabled) return;
  constexpr size_t kMaxEdges = 1 << 18;
  const uint64_t key = (uint64_t{callLinear} << 32) ^ targetLinear ^ (uint64_t{cr3} << 12);
  auto found = callEdgeIndex.find(key);
  if (found != callEdgeIndex.end()) {
    ++callEdges[found->second].count;
    return;
  }
  if (callEdges.size() >= kMaxEdges) return;
  CallEdge edge{callLinear, targetLinear, callPhysical, cr3, tr, cpl, cs, ds, ss, newCs, indirect, farCall, 1};
  callEdgeIndex.emplace(key, callEdges.size());
  callEdges.push_back(edge);
}

void Machine::ResetPageActivity() {
  for (auto& page : pageActivity) page = PageActivity{};
  currentInstructionAddress = 0xFFFFFFFFu;
}

void Machine::ResetCallTrace() {
  callEdges.clear();
  callEdgeIndex.clear();
  executionContexts.clear();
  currentExecutionContext = -1;
}

bool Machine::IsFrozenRange(uint32_t start, uint32_t count) const {
  if (count == 0 || freezeCount == 0) return false;
  const uint32_t n = freezeCount < kFreezeSlots ? freezeCount : kFreezeSlots;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t address = freezes[i].physicalAddress;
    if (address >= start && uint64_t{address} < uint64_t{start} + count) return true;
  }
  return false;
}

bool Machine::AddBreakpoint(uint32_t linear, std::wstring& error) {
  error.clear();
  if (linear == 0xFFFFFFFFu) {
    error = L"FFFFFFFF is reserved internally and cannot be used as a breakpoint.";
    return false;
  }
  const uint32_t stored = breakpointCount.load(std::memory_order_relaxed);
  const uint32_t n = stored < kBreakpointSlots ? stored : kBreakpointSlots;
  for (uint32_t i = 0; i < n; ++i) {
    if (breakpoints[i].load(std::memory_order_relaxed) == linear) return true;
  }
  if (n >= kBreakpointSlots) {
    error = L"The debugger supports up to 32 simultaneous breakpoints.";
    return false;
  }
  breakpoints[n].store(linear, std::memory_order_relaxed);
  breakpointCount.store(n + 1, std::memory_order_release);
  return true;
}

void Machine::RemoveBreakpoint(uint32_t linear) {
  const uint32_t stored = breakpointCount.load(std::memory_order_relaxed);
  const uint32_t n = stored < kBreakpointSlots ? stored : kBreakpointSlots;
  uint32_t i = 0;
  while (i < n && breakpoints[i].load(std::memory_order_relaxed) != linear) ++i;
  if (i == n) return;
  for (; i + 1 < n; ++i) {
    breakpoints[i].store(breakpoints[i + 1].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  breakpoints[n - 1].store(0xFFFFFFFFu, std::memory_order_relaxed);
  breakpointCount.store(n - 1, std::memory_order_release);
}

std::vector<uint32_t> Machine::GetBreakpoints() const {
  const uint32_t stored = breakpointCount.load(std::memory_order_acquire);
  const uint32_t n = stored < kBreakpointSlots ? stored : kBreakpointSlots;
  std::vector<uint32_t> list;
  list.reserve(n);
  for (uint32_t i = 0; i < n; ++i) list.push_back(breakpoints[i].load(std::memory_order_relaxed));
  return list;
}

void Machine::ContinueExecution() {
  {
    std::lock_guard<MachineMutex> guard(machineLock);
    const uint32_t pc = cpu.segs[x86::kCs].base + cpu.eip;
    uint32_t passOnce = 0xFFFFFFFFu;
    for (uint32_t slot : GetBreakpoints()) {
      if (slot == pc) passOnce = pc;
    }
    passOnceAddress.store(passOnce, std::memory_order_relaxed);
    std::lock_guard<std::mutex> message(breakMessageLock);
    breakMessage.clear();
  }
  SetPaused(false);
}

int Machine::SingleStep() {
  std::lock_guard<MachineMutex> guard(machineLock);
  cpu.halted = 0;
  return cpu.Step();
}

}  // namespace qel
