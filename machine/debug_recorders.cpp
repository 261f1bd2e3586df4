// The execution recorders: per-page read, write and execute counts, the
// distinct CALL edges the guest executes and the execution contexts it runs
// in (address space, task, privilege and, for Windows 9x guests, the
// process database of the running thread).
//
// The processor and the memory bus feed them on the machine thread without
// a lock. The page counters are relaxed atomics, so the window may copy
// them while the guest runs; the CALL and context tables are copied and
// reset only while the machine is inspectable and under the machine lock.
// Every table has a fixed bound so no guest can grow host memory with it.
#include <atomic>

#include "machine/machine.h"

namespace qel {

namespace {

inline uint32_t Load(const uint32_t& field) {
  return std::atomic_ref<const uint32_t>(field).load(std::memory_order_relaxed);
}

inline void Store(uint32_t& field, uint32_t value) {
  std::atomic_ref<uint32_t>(field).store(value, std::memory_order_relaxed);
}

inline void Count(uint32_t& counter) {
  const uint32_t value = Load(counter);
  if (value != 0xFFFFFFFFu) Store(counter, value + 1);
}

uint64_t Fnv1a32(uint32_t word) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < 4; ++i) {
    h ^= (word >> (8 * i)) & 0xFF;
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace

uint64_t HashCallEdgeKey(const CallEdgeKey& key) {
  const uint32_t words[6] = {key.cr3,
                             key.contextId,
                             key.callerLinear,
                             key.targetLinear,
                             (uint32_t{key.tr} << 16) | (uint32_t{key.cpl} << 8) | key.flags,
                             (uint32_t{key.ds} << 16) | key.ss};
  uint64_t h = Fnv1a32(words[0]);
  for (int i = 1; i < 6; ++i) h ^= Fnv1a32(words[i]) + 0x9E3779B9ull + (h << 6) + (h >> 2);
  return h;
}

void Machine::SetPageTracking(bool on) {
  pageTrackingEnabled.store(on);
  if (!on) currentInstructionAddress = 0xFFFFFFFFu;
}

void Machine::SetCallTracing(bool on) { callTracingEnabled.store(on); }

void Machine::NoteInstructionAddress(uint32_t linear) {
  if (pageTrackingEnabled.load(std::memory_order_relaxed)) currentInstructionAddress = linear;
}

void Machine::RecordExecute(uint32_t physical, uint32_t linear) {
  if (!pageTrackingEnabled.load(std::memory_order_relaxed) || pageActivity.empty()) return;
  currentInstructionAddress = linear;
  const uint32_t page = physical >> 12;
  if (page < pageActivity.size()) {
    Count(pageActivity[page].executes);
    Store(pageActivity[page].lastExecutor, linear);
  }
}

// Counts one access of size bytes at physical on every page it touches,
// naming the instruction that made it.
void Machine::RecordAccess(uint32_t physical, uint32_t size, bool write) {
  if (size == 0 || pageActivity.empty()) return;
  const uint32_t who = currentInstructionAddress != 0xFFFFFFFFu ? currentInstructionAddress
                                                                : cpu.segs[x86::kCs].base + cpu.eip;
  const uint64_t last = (uint64_t{physical} + size - 1) >> 12;
  for (uint64_t page = physical >> 12; page <= last && page < pageActivity.size(); ++page) {
    PageActivity& record = pageActivity[page];
    Count(write ? record.writes : record.reads);
    Store(write ? record.lastWriter : record.lastReader, who);
  }
}

void Machine::RecordReads(uint32_t physical, uint32_t size) { RecordAccess(physical, size, false); }

void Machine::RecordWrites(uint32_t physical, uint32_t size) { RecordAccess(physical, size, true); }

void Machine::TrackExecutionContext(uint32_t linear, uint32_t physical, uint32_t cr3, uint16_t tr, uint8_t cpl,
                                    uint32_t fsBase) {
  if (!callTracingEnabled.load(std::memory_order_relaxed)) return;
  uint32_t pdb = 0;
  // A Windows 9x ring-3 thread keeps a link to its process database eight
  // bytes below its FS base. The answer is cached per (CR3, FS base) and
  // checked again every 1024 instructions.
  if (cpl == 3 && fsBase >= 8 && cr3 != 0) {
    const uint64_t key = (uint64_t{cr3} << 32) | fsBase;
    bool decided = false;
    if (auto cached = processCache.find(key); cached != processCache.end()) {
      pdb = cached->second;
      uint32_t link = 0;
      if (cpu.instructions % 1024 != 0 ||
          (ReadLinearDwordInAddressSpace(cr3, fsBase - 8, link) && link == pdb)) {
        decided = true;
      } else {
        processCache.erase(cached);
      }
    }
    if (!decided) {
      pdb = 0;
      uint32_t p = 0, type = 0, marker = 0, threads = 0;
      if (ReadLinearDwordInAddressSpace(cr3, fsBase - 8, p) && p != 0 &&
          ReadLinearDwordInAddressSpace(cr3, p, type) && type == 5 &&
          ReadLinearDwordInAddressSpace(cr3, p + 0x10, marker) && marker == 0x103 &&
          ReadLinearDwordInAddressSpace(cr3, p + 0x2C, threads)) {
        const uint32_t low = threads & 0xFFFF;
        const uint32_t high = threads >> 16;
        if (low >= 1 && low <= 4096 && high >= 1 && high <= low) pdb = p;
      }
      if (processCache.size() < kMaxProcessCacheEntries) processCache[key] = pdb;
    }
  }
  currentContextId = pdb;

  auto update = [&](ExecutionContext& c) {
    c.lastLinearPc = linear;
    c.lastPhysicalPc = physical;
    c.fsBase = fsBase;
    c.processDatabase = pdb;
    if (c.instructions != ~uint64_t{0}) ++c.instructions;
  };
  if (lastContextIndex < executionContexts.size() && lastCr3 == cr3 && lastProcessDatabase == pdb &&
      lastTr == tr && lastCpl == cpl) {
    update(executionContexts[static_cast<size_t>(lastContextIndex)]);
    return;
  }
  size_t index = 0;
  while (index < executionContexts.size()) {
    const ExecutionContext& c = executionContexts[index];
    if (c.cr3 == cr3 && c.processDatabase == pdb && c.tr == tr && c.cpl == cpl) break;
    ++index;
  }
  if (index < executionContexts.size()) {
    update(executionContexts[index]);
  } else if (executionContexts.size() >= kMaxExecutionContexts) {
    return;
  } else {
    executionContexts.push_back(ExecutionContext{cr3, tr, cpl, linear, linear, physical, physical, fsBase, pdb, 1});
  }
  lastContextIndex = index;
  lastCr3 = cr3;
  lastProcessDatabase = pdb;
  lastTr = tr;
  lastCpl = cpl;
}

void Machine::RecordCallEdge(uint32_t callLinear, uint32_t targetLinear, uint32_t callPhysical, uint32_t cr3,
                             uint16_t tr, uint8_t cpl, uint16_t cs, uint16_t ds, uint16_t ss, uint16_t newCs,
                             bool indirect, bool farCall) {
  if (!callTracingEnabled.load(std::memory_order_relaxed)) return;
  const uint8_t flags = static_cast<uint8_t>((farCall ? 2 : 0) | (indirect ? 1 : 0));
  const CallEdgeKey key{cr3, currentContextId, callLinear, targetLinear, tr, ds, ss, cpl, flags};
  if (auto found = callEdgeIndex.find(key); found != callEdgeIndex.end()) {
    CallEdge& edge = callEdges[found->second];
    if (edge.count != ~uint64_t{0}) ++edge.count;
    edge.callerPhysical = callPhysical;
    edge.callerCs = cs;
    edge.targetCs = newCs;
    edge.ds = ds;
    edge.ss = ss;
    return;
  }
  if (callEdges.size() >= kMaxCallEdges) return;
  callEdgeIndex.emplace(key, callEdges.size());
  callEdges.push_back(CallEdge{cr3, tr, cpl, cs, ds, ss, newCs, callLinear, targetLinear, callPhysical,
                               currentContextId, static_cast<uint8_t>(indirect), static_cast<uint8_t>(farCall), 1});
}

void Machine::ResetPageActivity() {
  for (auto& page : pageActivity) {
    Store(page.reads, 0);
    Store(page.writes, 0);
    Store(page.executes, 0);
    Store(page.lastReader, 0xFFFFFFFFu);
    Store(page.lastWriter, 0xFFFFFFFFu);
    Store(page.lastExecutor, 0xFFFFFFFFu);
  }
  currentInstructionAddress = 0xFFFFFFFFu;
}

void Machine::ResetCallTrace() {
  std::lock_guard<MachineMutex> guard(machineLock);
  callEdges.clear();
  callEdgeIndex.clear();
  executionContexts.clear();
  processCache.clear();
  executionContexts.reserve(64);
  callEdges.reserve(8192);
  callEdgeIndex.reserve(8192);
  processCache.reserve(128);
  lastContextIndex = ~uint64_t{0};
  lastCr3 = 0xFFFFFFFFu;
  lastProcessDatabase = 0xFFFFFFFFu;
  lastTr = 0xFFFF;
  lastCpl = 0xFF;
  currentContextId = 0;
}

bool Machine::ResetCallTrace(std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before resetting the call trace.";
    return false;
  }
  ResetCallTrace();
  return true;
}

std::vector<PageActivity> Machine::CopyPageActivity() {
  // The length changes only in Initialize, under the machine lock with the
  // thread stopped; the fields are read one relaxed load at a time.
  std::lock_guard<MachineMutex> guard(machineLock);
  std::vector<PageActivity> copy(pageActivity.size());
  for (size_t i = 0; i < copy.size(); ++i) {
    const PageActivity& page = pageActivity[i];
    copy[i] = PageActivity{Load(page.reads),      Load(page.writes),     Load(page.executes),
                           Load(page.lastReader), Load(page.lastWriter), Load(page.lastExecutor)};
  }
  return copy;
}

bool Machine::CopyCallEdges(std::vector<CallEdge>& out, std::wstring& error) {
  error.clear();
  out.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before copying the call trace.";
    return false;
  }
  std::lock_guard<MachineMutex> guard(machineLock);
  out = callEdges;
  return true;
}

bool Machine::CopyExecutionContexts(std::vector<ExecutionContext>& out, std::wstring& error) {
  error.clear();
  out.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before copying the execution contexts.";
    return false;
  }
  std::lock_guard<MachineMutex> guard(machineLock);
  out = executionContexts;
  return true;
}

}  // namespace qel
