// A guest-RAM builder for the scanner tests: places DOS memory control
// blocks, PSPs with command tails and environments, Win16 task databases,
// Win9x process databases, executable headers and strings in a byte vector
// that stands for the RAM copy.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/live_state.h"
#include "debugger/debug_types.h"

namespace qel::test_support {

class GuestRamBuilder {
 public:
  explicit GuestRamBuilder(size_t size) : ram(size, 0) {}

  GuestRamSnapshot Snapshot() const { return {ram.data(), ram.size()}; }

  void Put8(uint64_t at, uint8_t v) { ram.at(at) = v; }
  void Put16(uint64_t at, uint16_t v) {
    Put8(at, v & 0xFF);
    Put8(at + 1, v >> 8);
  }
  void Put32(uint64_t at, uint32_t v) {
    Put16(at, v & 0xFFFF);
    Put16(at + 2, v >> 16);
  }
  void PutText(uint64_t at, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) Put8(at + i, static_cast<uint8_t>(text[i]));
  }
  void PutUtf16(uint64_t at, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) Put16(at + 2 * i, static_cast<uint8_t>(text[i]));
  }

  // One MCB at paragraph `segment`.
  void Mcb(uint32_t segment, char signature, uint16_t owner, uint16_t paragraphs, const std::string& name = "") {
    const uint64_t at = uint64_t{segment} * 16;
    Put8(at, static_cast<uint8_t>(signature));
    Put16(at + 1, owner);
    Put16(at + 3, paragraphs);
    PutText(at + 8, name.substr(0, 8));
  }
  // A PSP at `segment` with INT 20h, parent, environment segment and tail.
  void Psp(uint32_t segment, uint16_t parent, uint16_t environment, const std::string& tail) {
    const uint64_t at = uint64_t{segment} * 16;
    Put8(at, 0xCD);
    Put8(at + 1, 0x20);
    Put16(at + 0x16, parent);
    Put16(at + 0x2C, environment);
    Put8(at + 0x80, static_cast<uint8_t>(tail.size()));
    PutText(at + 0x81, tail);
    Put8(at + 0x81 + tail.size(), 0x0D);
  }
  // An environment block: the strings, an empty one, a count of 1 and the
  // program path.
  void Environment(uint64_t at, const std::vector<std::string>& strings, const std::string& path) {
    for (const std::string& s : strings) {
      PutText(at, s);
      at += s.size();
      Put8(at++, 0);
    }
    Put8(at++, 0);
    Put16(at, 1);
    PutText(at + 2, path);
    Put8(at + 2 + path.size(), 0);
  }

  // Page tables for the first 4 MiB: the directory at `directory`, its one
  // table in the page after it, the first MiB mapped to itself.
  void IdentityPaging(uint32_t directory) {
    Put32(directory, (directory + 0x1000) | 1);
    for (uint32_t page = 0; page < 256; ++page) MapPage(directory, page << 12, page << 12);
  }
  // The page at `linear` (below 4 MiB) mapped to `physical`; `entry` bits
  // other than the frame's are the present bit unless given.
  void MapPage(uint32_t directory, uint32_t linear, uint32_t physical, uint32_t flags = 1) {
    Put32(directory + 0x1000 + (linear >> 12) * 4, (physical & 0xFFFFF000u) | flags);
  }

  // A Win9x process database at `at` that passes every test.
  void Win9xPdb(uint64_t at, uint32_t pspPointer, uint16_t win16Tdb = 0) {
    Put32(at + 0x00, 5);
    Put32(at + 0x04, 1);
    Put32(at + 0x10, 0x103);
    Put32(at + 0x1C, 0xC1000000);
    Put32(at + 0x24, pspPointer);
    Put16(at + 0x28, 0x1237);
    Put16(at + 0x2A, 0x0042);
    Put16(at + 0x2C, 2);
    Put16(at + 0x2E, 1);
    Put16(at + 0x38, win16Tdb);
    Put32(at + 0x48, 0xC1001000);
    Put32(at + 0x4C, 0xC1002000);
    Put32(at + 0x50, 0xC1003000);
    Put32(at + 0x98, 0xC1004000);
  }

  // A task database at physical `at` for the task whose handle is `htask`.
  void Tdb(uint64_t at, uint16_t htask, uint16_t hinstance, uint16_t hmodule, uint16_t pdbSelector,
           const std::string& moduleName, uint16_t stackSegment = 0) {
    Put16(at + 0x00, 0);
    Put16(at + 0x02, 0x1FF0);
    Put16(at + 0x04, stackSegment);
    Put16(at + 0x0C, htask);
    Put16(at + 0x1A, 0x030A);
    Put16(at + 0x1C, hinstance);
    Put16(at + 0x1E, hmodule);
    Put16(at + 0x20, 0x0555);
    Put16(at + 0x60, pdbSelector);
    PutText(at + 0xF2, moduleName.substr(0, 8));
    Put16(at + 0xFA, 0x4454);
  }

  // An MZ header at `at`; `lfanew` 0 leaves no new header.
  void Mz(uint64_t at, uint16_t pages, uint16_t lastPage, uint16_t headerParagraphs, uint32_t lfanew = 0) {
    PutText(at, "MZ");
    Put16(at + 2, lastPage);
    Put16(at + 4, pages);
    Put16(at + 8, headerParagraphs);
    Put32(at + 0x3C, lfanew);
  }
  void Pe(uint64_t at, uint16_t sections, uint16_t magic, uint32_t entry, uint32_t imageSize,
          uint16_t optionalSize = 0xE0) {
    PutText(at, std::string("PE\0\0", 4));
    Put16(at + 4, 0x014C);
    Put16(at + 6, sections);
    Put16(at + 0x14, optionalSize);
    Put16(at + 0x18, magic);
    Put32(at + 0x28, entry);
    Put32(at + 0x50, imageSize);
  }
  // One section header of a PE whose new header is at `pe`.
  void PeSection(uint64_t pe, int index, uint32_t virtualAddress, uint32_t virtualSize, uint32_t characteristics,
                 uint16_t optionalSize = 0xE0) {
    const uint64_t s = pe + 0x18 + optionalSize + uint64_t(index) * 40;
    PutText(s, ".text");
    Put32(s + 8, virtualSize);
    Put32(s + 0x0C, virtualAddress);
    Put32(s + 0x10, virtualSize);
    Put32(s + 36, characteristics);
  }

  std::vector<uint8_t> ram;
};

inline SelectorInfo Descriptor(uint16_t selector, uint32_t base, uint32_t limit, uint8_t access = 0x93,
                               uint8_t is32 = 0) {
  return SelectorInfo{selector, base, base, limit, access, 1, is32};
}

// A state over the builder's RAM with a real-mode processor snapshot.
inline LiveGuestState StateOver(const GuestRamBuilder& builder) {
  LiveGuestState state;
  state.ram = builder.ram;
  state.snapshot.valid = 1;
  return state;
}

}  // namespace qel::test_support
