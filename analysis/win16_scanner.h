// The Win16 task scanner: every listed descriptor whose segment holds a
// task database (TDB) yields one task, with its module name, links, PSP
// (PDB) and the program path from its environment.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "debugger/debug_types.h"

namespace qel {

class AddressSpace;

struct Win16TaskInfo {
  uint16_t htask = 0;
  uint16_t selfSelector = 0;
  uint16_t nextTask = 0;
  uint16_t savedSp = 0;
  uint16_t stackSegment = 0;
  uint16_t tdbWord16h = 0;
  uint16_t expectedWinVersion = 0;
  uint16_t hinstance = 0;
  uint16_t hmodule = 0;
  uint16_t queue = 0;
  uint16_t parentTask = 0;
  uint16_t pdbSelector = 0;
  uint16_t csAlias = 0;
  uint32_t tdbLinear = 0;
  uint32_t tdbPhysical = 0;
  uint32_t instanceLinear = 0;
  uint32_t instancePhysical = 0;
  uint32_t moduleLinear = 0;
  uint32_t modulePhysical = 0;
  uint32_t pdbLinear = 0;
  uint32_t pdbPhysical = 0;
  std::wstring name;
  std::wstring programPath;
  std::wstring commandTail;
  std::wstring description;
};

using DescriptorMap = std::unordered_map<uint16_t, SelectorInfo>;

DescriptorMap BuildDescriptorMap(const GuestRamSnapshot& snapshot, const std::vector<SelectorInfo>& selectors);
std::optional<SelectorInfo> LookupSelectorRange(const DescriptorMap& map, uint16_t selector);
std::optional<SelectorInfo> FindSelectorInfo(const std::vector<SelectorInfo>& selectors, uint16_t selector);

// `space`, when given with paging on, is how the segments' bytes are read:
// through their linear bases, page by page. Without it a segment is read
// from its physical base onwards. `truncated`, when given, is set when more
// tasks were found than the maximum.
std::vector<Win16TaskInfo> ScanWin16Tasks(const GuestRamSnapshot& snapshot, const std::vector<SelectorInfo>& selectors,
                                          size_t maxCount, const AddressSpace* space = nullptr,
                                          bool* truncated = nullptr);

}  // namespace qel
