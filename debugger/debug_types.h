// The plain records the machine's debugging operations hand to the
// debugger and the live analysis: the processor snapshot, descriptors, page
// mappings, the RAM copy view, page activity, CALL edges, execution
// contexts and trainer freezes. Each is a value; nothing in one points back
// into the machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

struct DebugCpuSnapshot {
  uint8_t valid = 0;
  uint8_t running = 0;
  uint8_t pauseRequested = 0;
  uint8_t protectedMode = 0;
  uint8_t vm86 = 0;
  uint8_t paging = 0;
  uint8_t code32 = 0;
  uint32_t gpr[8] = {};
  uint16_t selectors[6] = {};
  uint32_t dr[8] = {};
  uint32_t eip = 0;
  uint32_t eflags = 2;
  uint32_t cr0 = 0;
  uint32_t cr2 = 0;
  uint32_t cr3 = 0;
  uint32_t csBase = 0;
  uint32_t csLimit = 0;
  uint32_t segmentBase[6] = {};
  uint32_t segmentLimit[6] = {};
  uint32_t linearPc = 0;
  uint32_t gdtrBase = 0;
  uint32_t gdtrLimit = 0;
  uint32_t idtrBase = 0;
  uint32_t idtrLimit = 0;
  uint16_t ldtr = 0;
  uint16_t tr = 0;
  uint8_t cpl = 0;
  uint64_t cycles = 0;
  uint64_t instructions = 0;
  std::wstring breakMessage;
};

struct SelectorInfo {
  uint16_t selector = 0;
  uint32_t linearBase = 0;
  uint32_t physicalBase = 0;
  uint32_t limit = 0;
  uint8_t access = 0;
  uint8_t table = 0;
  uint8_t is32 = 0;
};

struct PageMapping {
  uint32_t linear = 0;
  uint32_t physical = 0;
};

struct GuestRamSnapshot {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The six fields are written by the machine thread and may be copied by the
// window thread as the guest runs; both sides use relaxed atomic access.
struct PageActivity {
  uint32_t reads = 0;
  uint32_t writes = 0;
  uint32_t executes = 0;
  uint32_t lastReader = 0xFFFFFFFFu;
  uint32_t lastWriter = 0xFFFFFFFFu;
  uint32_t lastExecutor = 0xFFFFFFFFu;
};

struct CallEdge {
  uint32_t cr3 = 0;
  uint16_t tr = 0;
  uint8_t cpl = 0;
  uint16_t callerCs = 0;
  uint16_t ds = 0;
  uint16_t ss = 0;
  uint16_t targetCs = 0;
  uint32_t callerLinear = 0;
  uint32_t targetLinear = 0;
  uint32_t callerPhysical = 0;
  uint32_t contextId = 0;
  uint8_t indirect = 0;
  uint8_t far = 0;
  uint64_t count = 0;
};

struct CallEdgeKey {
  uint32_t cr3 = 0;
  uint32_t contextId = 0;
  uint32_t callerLinear = 0;
  uint32_t targetLinear = 0;
  uint16_t tr = 0;
  uint16_t ds = 0;
  uint16_t ss = 0;
  uint8_t cpl = 0;
  uint8_t flags = 0;  // (far << 1) | indirect
  bool operator==(const CallEdgeKey&) const = default;
};

uint64_t HashCallEdgeKey(const CallEdgeKey& key);

struct CallEdgeKeyHash {
  size_t operator()(const CallEdgeKey& key) const { return static_cast<size_t>(HashCallEdgeKey(key)); }
};

struct ExecutionContext {
  uint32_t cr3 = 0;
  uint16_t tr = 0;
  uint8_t cpl = 0;
  uint32_t firstLinearPc = 0;
  uint32_t lastLinearPc = 0;
  uint32_t firstPhysicalPc = 0;
  uint32_t lastPhysicalPc = 0;
  uint32_t fsBase = 0;
  uint32_t processDatabase = 0;
  uint64_t instructions = 0;
};

struct FreezeEntry {
  uint32_t address = 0;
  uint8_t value = 0;
};

constexpr int kBreakpointSlots = 32;
constexpr int kFreezeSlots = 64;
constexpr size_t kMaxCallEdges = 100000;
constexpr size_t kMaxExecutionContexts = 512;
constexpr size_t kMaxProcessCacheEntries = 4096;

}  // namespace qel
