// How the live analysis reads guest structures. Every scanner reads through
// GuestReader, whose offsets are 64-bit so that no "base + length" test can
// wrap: a field whose last byte would lie at or past the end of the RAM copy
// reads as 0, and Has() tells a caller whether a whole structure fits before
// it decides to read it at all.
//
// Structures found through a linear address (a selector's base, a PE image
// seen through its alias) are read through an AddressSpace, one 4 KiB page
// at a time, so a structure that crosses a page boundary continues in the
// frame the page tables name instead of the next physical frame.
//
// The shared text routines of the scanners sit here as well.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "debugger/debug_types.h"

namespace qel {

class GuestReader {
 public:
  explicit GuestReader(const GuestRamSnapshot& snapshot)
      : data_(snapshot.data), size_(snapshot.data ? snapshot.size : 0) {}
  GuestReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  uint64_t Size() const { return size_; }
  // True when the `count` bytes from `offset` all lie inside the copy.
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  uint8_t U8(uint64_t offset) const { return offset < size_ ? data_[offset] : 0; }
  uint16_t U16(uint64_t offset) const {
    return Has(offset, 2) ? static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8)) : 0;
  }
  uint32_t U32(uint64_t offset) const {
    if (!Has(offset, 4)) return 0;
    return static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
           (static_cast<uint32_t>(data_[offset + 2]) << 16) | (static_cast<uint32_t>(data_[offset + 3]) << 24);
  }
  // Up to `count` bytes from `offset`, fewer where the copy ends; empty when
  // `offset` lies past the end.
  std::span<const uint8_t> Bytes(uint64_t offset, uint64_t count) const {
    if (offset >= size_) return {};
    const uint64_t n = count < size_ - offset ? count : size_ - offset;
    return {data_ + offset, static_cast<size_t>(n)};
  }
  const uint8_t* Data() const { return data_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// Linear to physical translation over the RAM copy: with paging off a
// linear address is its own physical address; with paging on the page
// directory at CR3 and its tables are walked in the copy (4 KiB pages; a
// PDE with the page-size bit, or any entry outside the copy, does not map).
class AddressSpace {
 public:
  AddressSpace(const GuestRamSnapshot& snapshot, bool paging, uint32_t cr3)
      : ram_(snapshot), paging_(paging), cr3_(cr3) {}
  bool Paging() const { return paging_; }
  uint32_t Cr3() const { return cr3_; }
  bool Translate(uint32_t linear, uint32_t& physical) const;
  // Reads `count` bytes from `linear` page by page; false, with `out`
  // cleared, when any byte is not mapped to RAM inside the copy.
  bool Read(uint32_t linear, uint32_t count, std::vector<uint8_t>& out) const;
  // Every present 4 KiB mapping, in linear order.
  std::vector<PageMapping> Mappings() const;

 private:
  GuestReader ram_;
  bool paging_;
  uint32_t cr3_;
};

// A copy of one guest structure read through an address space (or straight
// from the RAM copy), held in a buffer so the scanners read it with the
// same bounded helper.
struct StructureCopy {
  std::vector<uint8_t> bytes;
  GuestReader Reader() const { return GuestReader(bytes.data(), bytes.size()); }
};

// Printable form of a byte string: bytes up to the first NUL, 20h-7Eh kept,
// anything else shown as '.', trailing spaces removed.
std::wstring PrintableName(std::span<const uint8_t> bytes);
// Upper-case hexadecimal, padded with '0' to `width`; wider values keep
// every digit.
std::wstring HexText(uint32_t value, int width);
// The text after the last '\' or '/'; the whole text when there is none or
// when the separator ends the text.
std::wstring PathBaseName(const std::wstring& path);
std::wstring DecimalText(uint64_t value);

// A byte shown in a guest text: 20h-7Eh as itself, anything else as '.'.
inline wchar_t GuestTextChar(uint8_t b) { return (b >= 0x20 && b <= 0x7E) ? static_cast<wchar_t>(b) : L'.'; }

// The longest program path taken from an environment.
constexpr size_t kMaxProgramPath = 260;

// The program path DOS's EXEC (and Windows' loader after it) leaves behind
// an environment's strings: the two NULs that end them, a count word of 1,
// then the path, ended by a NUL. Only that layout counts. A shell DOS starts
// without a path (the boot shell) has other bytes there, left-over code or
// data, and so has a block a program reuses: a count other than 1, a
// control character (below 20h, or 7Fh) before the NUL, or no NUL before
// `end` gives an empty path. The path keeps its first kMaxProgramPath
// characters, each shown as GuestTextChar does. `reader` reads a byte at
// an offset (U8); the environment lies from `begin` up to `end`.
template <typename Reader>
std::wstring ProgramPathAfterEnvironment(const Reader& reader, uint64_t begin, uint64_t end) {
  uint64_t q = begin;
  while (q + 1 < end && !(reader.U8(q) == 0 && reader.U8(q + 1) == 0)) ++q;
  if (q + 4 > end) return {};
  if (reader.U8(q + 2) != 1 || reader.U8(q + 3) != 0) return {};
  std::wstring path;
  for (uint64_t i = q + 4; i < end; ++i) {
    const uint8_t b = reader.U8(i);
    if (b == 0) return path;
    if (b < 0x20 || b == 0x7F) return {};
    if (path.size() < kMaxProgramPath) path += GuestTextChar(b);
  }
  return {};  // no NUL before the end: only the path's start, or no path at all
}

}  // namespace qel
