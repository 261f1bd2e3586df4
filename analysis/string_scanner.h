// Printable strings in the RAM copy (ASCII and UTF-16LE) and the places in
// RAM that hold a value pointing at the start of one: a 32-bit pointer, a
// real-mode far pointer, or a 16-bit offset into the current data or code
// segment.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/debug_types.h"

namespace qel {

struct GuestStringInfo {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint8_t kind = 0;  // 0 ASCII, 1 UTF-16LE
  std::wstring preview;
};

struct PointerXref {
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t kind = 0;  // 0 PTR32, 1 FAR16, 2 DS:OFF, 3 CS:OFF
};

struct StringScanStats {
  bool asciiTruncated = false;
  bool utf16Truncated = false;
};

// The ASCII pass and the UTF-16LE passes each keep up to `maxCount`
// strings, so a RAM full of ASCII text cannot crowd out the UTF-16 strings;
// the result holds at most twice the maximum.
std::vector<GuestStringInfo> ScanStrings(const GuestRamSnapshot& snapshot, uint32_t minLength, size_t maxCount,
                                         StringScanStats* stats = nullptr);

// The acceptance test's state: the string starts as a bitmap over the copy
// and the references found so far.
struct PointerXrefScan {
  std::vector<uint64_t> targets;
  uint64_t targetLimit = 0;
  size_t maxCount = 0;
  bool truncated = false;
  std::vector<PointerXref> found;
  bool IsTarget(uint64_t address) const {
    return address < targetLimit && (targets[address >> 6] >> (address & 63)) & 1;
  }
};
bool AcceptPointerXref(PointerXrefScan& scan, uint32_t from, uint64_t to, uint32_t kind);

std::vector<PointerXref> ScanPointerXrefs(const GuestRamSnapshot& snapshot, const std::vector<GuestStringInfo>& strings,
                                          uint32_t dsBase, uint32_t csBase, size_t maxCount,
                                          bool* truncated = nullptr);
const wchar_t* PointerKindName(uint32_t kind);

}  // namespace qel
