// Records the debugger and trainer keep inside the machine: page activity,
// trainer freezes, executed CALL edges and execution contexts.
#pragma once
#include <cstdint>

namespace qel {

struct PageActivity {
  uint32_t reads = 0;
  uint32_t writes = 0;
  uint32_t executes = 0;
  uint32_t lastReader = 0xFFFFFFFFu;
  uint32_t lastWriter = 0xFFFFFFFFu;
  uint32_t lastExecutor = 0xFFFFFFFFu;
};

struct FreezeEntry {
  uint32_t physicalAddress = 0;
  uint8_t value = 0;
};

struct CallEdge {
  uint32_t callerLinear = 0;
  uint32_t targetLinear = 0;
  uint32_t callerPhysical = 0;
  uint32_t cr3 = 0;
  uint16_t trSelector = 0;
  uint8_t cpl = 0;
  uint16_t cs = 0;
  uint16_t ds = 0;
  uint16_t ss = 0;
  uint16_t targetCs = 0;
  bool indirect = false;
  bool farCall = false;
  uint64_t count = 0;
};

struct ExecutionContext {
  uint32_t cr3 = 0;
  uint32_t processDatabase = 0;
  uint16_t trSelector = 0;
  uint8_t cpl = 0;
  uint32_t firstPc = 0;
  uint32_t lastPc = 0;
  uint64_t instructionCount = 0;
};

constexpr int kBreakpointSlots = 32;
constexpr int kFreezeSlots = 64;

}  // namespace qel
