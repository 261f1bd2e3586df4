// The executable image scanner: DOS MZ headers on every 16-byte boundary of
// the RAM copy, with the PE, NE, LE or LX header behind them decoded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/debug_types.h"

namespace qel {

struct ExecutableImageInfo {
  uint32_t address = 0;
  uint32_t imageSize = 0;
  uint32_t entry = 0;
  uint32_t bits = 0;
  std::wstring kind;
  std::wstring title;
  std::wstring detail;
};

constexpr size_t kMaxImages = 1024;

// `truncated`, when given, is set when more headers were found than the
// maximum.
std::vector<ExecutableImageInfo> ScanExecutableImages(const GuestRamSnapshot& snapshot, size_t maxCount,
                                                      bool* truncated = nullptr);

// The PE headers of the image whose MZ header is at the start of `image`,
// checked the way the subroutine sweep needs them: e_lfanew of at least 40h,
// "PE\0\0", 1 to 96 sections, and the section table inside the bytes given.
struct PeSections {
  bool valid = false;
  uint64_t headerOffset = 0;  // offset of "PE\0\0" from the MZ header
  uint64_t sectionTable = 0;  // offset of the first section header
  uint32_t sectionCount = 0;
};
PeSections ReadPeSections(const GuestRamSnapshot& image);

}  // namespace qel
