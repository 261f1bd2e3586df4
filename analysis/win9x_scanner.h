// The Win9x process scanner: every 4-byte-aligned offset of the RAM copy is
// tested against the shape of a live KERNEL32 process database (PDB).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/debug_types.h"

namespace qel {

struct Win9xProcessInfo {
  uint32_t pdbPhysical = 0;
  uint32_t memoryContext = 0;
  uint32_t pspPointer = 0;
  uint16_t pspSegment = 0;
  uint16_t pspSelector = 0;
  uint16_t mteIndex = 0;
  uint16_t threadCount = 0;
  uint16_t threadCount2 = 0;
  uint16_t win16Tdb = 0;
  uint32_t parentPdb = 0;
  uint32_t modrefList = 0;
  uint32_t exeModref = 0;
  std::wstring name;
  std::wstring programPath;
  std::wstring commandTail;
  std::wstring description;
};

// `truncated`, when given, is set when more processes were found than the
// maximum.
std::vector<Win9xProcessInfo> ScanWin9xProcesses(const GuestRamSnapshot& snapshot, size_t maxCount,
                                                 bool* truncated = nullptr);
bool Win9xProcessOrder(const Win9xProcessInfo& a, const Win9xProcessInfo& b);

}  // namespace qel
