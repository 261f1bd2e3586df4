// The records every live view shares: one discovered process or task
// (ProcessIdentity), the target of one list row (AnalysisEntry), and the two
// small routines that tie recorded CALLs to a process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/debug_types.h"

namespace qel {

constexpr uint32_t kIdentityDos = 0;
constexpr uint32_t kIdentityWin16 = 1;
constexpr uint32_t kIdentityWin9x = 2;
constexpr uint32_t kIdentityContext = 3;

// A physical address the process does not have (no PSP, no stack found).
constexpr uint32_t kNone = 0xFFFFFFFFu;

// One DOS memory block a program holds.
struct DosBlock {
  uint16_t mcbSegment = 0;
  uint32_t mcbPhysical = 0;
  uint32_t dataStart = 0;  // physical
  uint32_t sizeBytes = 0;  // as MEM counts it: the data and the MCB before them
  bool environment = false;  // the environment the program's PSP names
};

struct ProcessIdentity {
  uint32_t kind = kIdentityDos;
  std::wstring name;
  std::wstring programPath;
  std::wstring commandTail;
  uint64_t selectionKey = 0;
  uint32_t dosDataStart = 0;
  uint32_t dosSizeBytes = 0;
  // Every block the DOS owner holds, in chain order, and their total, as
  // MEM /C counts a program; dosDataStart and dosSizeBytes are the block
  // holding the PSP, where the program's code runs.
  uint32_t dosTotalBytes = 0;
  std::vector<DosBlock> dosBlocks;
  uint32_t pspPhysical = 0;
  uint16_t pspSegment = 0;
  uint16_t parentPsp = 0;
  uint16_t htask = 0;
  uint16_t nextTask = 0;
  uint16_t stackSegment = 0;
  uint16_t savedSp = 0;
  uint16_t hinstance = 0;
  uint16_t hmodule = 0;
  uint16_t parentTask = 0;
  uint16_t queue = 0;
  uint16_t csAlias = 0;
  uint16_t expectedWinVersion = 0;
  uint32_t tdbLinear = 0;
  uint32_t tdbPhysical = 0xFFFFFFFFu;
  uint32_t dgroupLinear = 0;
  uint32_t dgroupPhysical = 0xFFFFFFFFu;
  uint32_t dgroupLimit = 0;
  uint32_t moduleLinear = 0;
  uint32_t modulePhysical = 0xFFFFFFFFu;
  uint32_t moduleLimit = 0;
  uint32_t stackLinear = 0;
  uint32_t stackPhysical = 0xFFFFFFFFu;
  uint32_t stackLimit = 0;
  uint32_t pdbSelectorLinear = 0;
  uint32_t pdbPhysical = 0;
  uint32_t pdbLinear = 0;
  uint32_t pspPointer = 0;
  uint32_t memoryContext = 0;
  uint32_t parentPdb = 0;
  uint32_t modrefList = 0;
  uint32_t exeModref = 0;
  uint16_t pspSelector = 0;
  uint16_t mteIndex = 0;
  uint16_t threadCount = 0;
  uint16_t win16Tdb = 0;
  uint32_t cr3 = 0;
  uint16_t tr = 0;
  uint8_t cpl = 0;
  uint32_t firstPc = 0;
  uint32_t firstPcPhysical = 0xFFFFFFFFu;
  uint64_t instructionCount = 0;
  uint8_t isCurrent = 0;
};

// Target kinds of AnalysisEntry.
constexpr uint32_t kTargetPhysicalData = 0;
constexpr uint32_t kTargetLinearCode = 1;
constexpr uint32_t kTargetPhysicalCode = 2;

struct AnalysisEntry {
  uint32_t targetKind = kTargetPhysicalData;
  uint32_t address = 0;
  uint32_t auxAddress = 0;
  std::wstring text;
};

bool ContextBelongsToProcess(const ProcessIdentity& identity, const CallEdge& edge);

struct ExecutionContextKey {
  uint32_t cr3 = 0;
  uint32_t contextId = 0;
  uint32_t target = 0;
  uint16_t tr = 0;
  uint16_t htask = 0;
  uint8_t cpl = 0;
  bool operator==(const ExecutionContextKey&) const = default;
};
uint64_t ExecutionContextKeyHash(const ExecutionContextKey& key);
struct ExecutionContextKeyHasher {
  size_t operator()(const ExecutionContextKey& key) const { return static_cast<size_t>(ExecutionContextKeyHash(key)); }
};

}  // namespace qel
