// Builds small VHD images in memory for the tests: a dynamic disk with its
// footer copy, sparse header, table and blocks laid out the usual way, and a
// fixed disk. Tests then damage single fields to make hostile images.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace qel::test_support {

inline void PutBigEndian32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

inline void PutBigEndian64(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value) {
  PutBigEndian32(bytes, offset, static_cast<uint32_t>(value >> 32));
  PutBigEndian32(bytes, offset + 4, static_cast<uint32_t>(value));
}

inline uint32_t GetBigEndian32(const std::vector<uint8_t>& bytes, uint64_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
         bytes[offset + 3];
}

inline std::vector<uint8_t> VhdFooter(uint64_t currentSize, uint32_t diskType, uint64_t headerOffset, uint8_t heads,
                                      uint8_t sectorsPerTrack) {
  std::vector<uint8_t> footer(512, 0);
  std::memcpy(footer.data(), "conectix", 8);
  PutBigEndian64(footer, 16, headerOffset);
  PutBigEndian64(footer, 40, currentSize);
  PutBigEndian64(footer, 48, currentSize);
  footer[58] = heads;
  footer[59] = sectorsPerTrack;
  PutBigEndian32(footer, 60, diskType);
  return footer;
}

// A dynamic disk of 16 KiB in 4 KiB blocks. The usual layout: footer copy
// at 0, header at 512, a 4-entry table at 1536, block 0 at 2048 (bitmap
// sector + 4096 data bytes) with sectors 0-3 stored and 4-7 absent, blocks
// 1-3 unallocated, footer at 6656. Stored data sector i of block 0 is
// filled with 0x10 + i. A layout may move the header, the table and block 0.
struct DynamicVhdLayout {
  uint64_t headerOffset = 512;
  uint64_t tableOffset = 1536;
  uint64_t block0 = 2048;
  uint64_t fileSize = 2048 + 512 + 4096 + 512;
};

struct DynamicVhd {
  static constexpr uint64_t kCurrentSize = 16 * 1024;
  static constexpr uint32_t kBlockSize = 4096;
  static constexpr uint32_t kEntries = 4;
  static constexpr uint64_t kHeaderOffset = 512;
  static constexpr uint64_t kTableOffset = 1536;
  static constexpr uint64_t kBlock0 = 2048;
  static constexpr uint64_t kFileSize = kBlock0 + 512 + kBlockSize + 512;

  static std::vector<uint8_t> Build(const DynamicVhdLayout& layout = {}) {
    std::vector<uint8_t> bytes(layout.fileSize, 0);
    // Block contents first, so that metadata a bad layout puts inside the
    // block still reads as metadata.
    if (layout.block0 + 512 + kBlockSize <= bytes.size()) {
      bytes[layout.block0] = 0xF0;
      for (uint64_t i = 0; i < 4; ++i) std::memset(bytes.data() + layout.block0 + 512 + i * 512, int(0x10 + i), 512);
    }
    const std::vector<uint8_t> footer = VhdFooter(kCurrentSize, 3, layout.headerOffset, 4, 17);
    std::memcpy(bytes.data(), footer.data(), 512);
    std::memcpy(bytes.data() + layout.fileSize - 512, footer.data(), 512);
    std::memset(bytes.data() + layout.headerOffset, 0, 1024);
    std::memcpy(bytes.data() + layout.headerOffset, "cxsparse", 8);
    PutBigEndian64(bytes, layout.headerOffset + 8, ~uint64_t{0});
    PutBigEndian64(bytes, layout.headerOffset + 16, layout.tableOffset);
    PutBigEndian32(bytes, layout.headerOffset + 28, kEntries);
    PutBigEndian32(bytes, layout.headerOffset + 32, kBlockSize);
    for (uint32_t k = 0; k < kEntries; ++k) PutBigEndian32(bytes, layout.tableOffset + 4 * k, 0xFFFFFFFFu);
    PutBigEndian32(bytes, layout.tableOffset, static_cast<uint32_t>(layout.block0 / 512));
    return bytes;
  }

  // Changes a footer field in both copies.
  static void SetFooter32(std::vector<uint8_t>& bytes, uint64_t field, uint32_t value) {
    PutBigEndian32(bytes, field, value);
    PutBigEndian32(bytes, bytes.size() - 512 + field, value);
  }
  static void SetFooter64(std::vector<uint8_t>& bytes, uint64_t field, uint64_t value) {
    PutBigEndian64(bytes, field, value);
    PutBigEndian64(bytes, bytes.size() - 512 + field, value);
  }
};

// A fixed disk: the payload followed by a type-2 footer.
inline std::vector<uint8_t> FixedVhd(const std::vector<uint8_t>& payload, uint8_t heads, uint8_t sectorsPerTrack) {
  std::vector<uint8_t> bytes = payload;
  const std::vector<uint8_t> footer = VhdFooter(payload.size(), 2, ~uint64_t{0}, heads, sectorsPerTrack);
  bytes.insert(bytes.end(), footer.begin(), footer.end());
  return bytes;
}

// A dynamic disk holding raw (whole sectors), in blocks of blockSize bytes:
// footer copy at 0, header at 512, the table at 1536, the blocks after it
// and the footer at the end. A block of zeros stays unallocated; in an
// allocated block only the sectors that hold a byte other than zero are
// marked stored, and the data area of the others is filled with 0xEE, so a
// reader that ignores the bitmap reads wrong bytes.
inline std::vector<uint8_t> DynamicVhdOf(const std::vector<uint8_t>& raw, uint32_t blockSize = 64 * 1024) {
  const uint32_t sectorsPerBlock = blockSize / 512;
  const uint64_t bitmapArea = ((sectorsPerBlock + 7) / 8 + 511) / 512 * 512;
  const uint32_t entries = static_cast<uint32_t>((raw.size() + blockSize - 1) / blockSize);
  const uint64_t tableOffset = 1536;
  uint64_t next = tableOffset + (uint64_t{entries} * 4 + 511) / 512 * 512;
  std::vector<uint8_t> bytes(next, 0);
  for (uint32_t k = 0; k < entries; ++k) {
    PutBigEndian32(bytes, tableOffset + 4 * uint64_t{k}, 0xFFFFFFFFu);
    std::vector<uint8_t> block(bitmapArea + blockSize, 0xEE);
    std::memset(block.data(), 0, bitmapArea);
    bool stored = false;
    for (uint32_t i = 0; i < sectorsPerBlock; ++i) {
      const uint64_t at = uint64_t{k} * blockSize + uint64_t{i} * 512;
      if (at >= raw.size()) break;
      bool zero = true;
      for (uint32_t j = 0; j < 512 && zero; ++j) zero = raw[at + j] == 0;
      if (zero) continue;
      std::memcpy(block.data() + bitmapArea + uint64_t{i} * 512, raw.data() + at, 512);
      block[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
      stored = true;
    }
    if (!stored) continue;
    PutBigEndian32(bytes, tableOffset + 4 * uint64_t{k}, static_cast<uint32_t>(next / 512));
    bytes.insert(bytes.end(), block.begin(), block.end());
    next += block.size();
  }
  const std::vector<uint8_t> footer = VhdFooter(raw.size(), 3, 512, 16, 63);
  std::memcpy(bytes.data(), footer.data(), 512);
  std::memcpy(bytes.data() + 512, "cxsparse", 8);
  PutBigEndian64(bytes, 512 + 8, ~uint64_t{0});
  PutBigEndian64(bytes, 512 + 16, tableOffset);
  PutBigEndian32(bytes, 512 + 28, entries);
  PutBigEndian32(bytes, 512 + 32, blockSize);
  bytes.insert(bytes.end(), footer.begin(), footer.end());
  return bytes;
}

}  // namespace qel::test_support
