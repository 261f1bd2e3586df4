// Putting a file into a FAT12 floppy image in memory, so a test can run its
// own program under a stock FreeDOS floppy.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace qel::test_support {

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint16_t FatLe16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Puts a file into the root folder of a FAT12 floppy image in memory; false
// when the image has no room for it.
inline bool AddFileToFat12(std::vector<uint8_t>& image, const char (&name83)[12], const std::vector<uint8_t>& data) {
  // 512 bytes is one boot sector, enough to hold every boot-sector field read below.
  if (image.size() < 512) return false;
  // The fields come from the standard FAT boot sector: 512-byte sectors, one reserved sector, two
  // FATs of 9 sectors and 224 root entries give fatStart 512, fatBytes 4608, rootStart 9728 and
  // dataStart 16896.
  const uint32_t bytesPerSector = FatLe16(image, 11);
  const uint32_t clusterBytes = bytesPerSector * image[13];
  const uint32_t fatStart = FatLe16(image, 14) * bytesPerSector;
  const uint32_t fatCount = image[16];
  const uint32_t rootEntries = FatLe16(image, 17);
  const uint32_t fatBytes = FatLe16(image, 22) * bytesPerSector;
  const uint32_t rootStart = fatStart + fatCount * fatBytes;
  const uint32_t dataStart = rootStart + rootEntries * 32;
  // A zero cluster size would divide by zero below.
  if (clusterBytes == 0 || dataStart >= image.size()) return false;
  // Cluster numbers start at 2, so the bound is the data-cluster count plus 2: a 1474560-byte
  // image with the layout above has 2847 data clusters, giving 2849.
  const uint32_t clusters = static_cast<uint32_t>((image.size() - dataStart) / clusterBytes) + 2;
  auto entry = [&](uint32_t n) {
    // Entries are 12 bits, two per three bytes: entry 2 is the low 12 bits of the word at offset
    // 3, entry 3 the high 12 bits of the word at offset 4.
    const uint16_t pair = FatLe16(image, fatStart + n * 3 / 2);
    return (n & 1) ? pair >> 4 : pair & 0xFFF;
  };
  auto setEntry = [&](uint32_t n, uint32_t value) {
    // Every FAT copy gets the same value, so the copies agree.
    for (uint32_t f = 0; f < fatCount; ++f) {
      const size_t at = fatStart + f * fatBytes + n * 3 / 2;
      uint32_t pair = FatLe16(image, at);
      pair = (n & 1) ? ((pair & 0x000F) | (value << 4)) : ((pair & 0xF000) | value);
      image[at] = static_cast<uint8_t>(pair);
      image[at + 1] = static_cast<uint8_t>(pair >> 8);
    }
  };
  std::vector<uint32_t> chain;
  // Rounded up: 1000 bytes in 512-byte clusters needs 2.
  const size_t needed = (data.size() + clusterBytes - 1) / clusterBytes;
  for (uint32_t n = 2; n < clusters && chain.size() < needed; ++n) {
    if (entry(n) == 0) chain.push_back(n);
  }
  // Empty data needs no cluster and is refused as well.
  if (chain.size() < needed || chain.empty()) return false;
  for (size_t i = 0; i < chain.size(); ++i) {
    // Each cluster points to the next; the last gets 0xFFF, the end of the chain.
    setEntry(chain[i], i + 1 < chain.size() ? chain[i + 1] : 0xFFF);
    const size_t from = i * clusterBytes;
    // The last cluster takes only the remaining bytes; the rest of it keeps what was there.
    const size_t count = std::min<size_t>(clusterBytes, data.size() - from);
    std::memcpy(&image[dataStart + (chain[i] - 2) * clusterBytes], &data[from], count);
  }
  for (uint32_t e = 0; e < rootEntries; ++e) {
    const size_t at = rootStart + e * 32;
    // 0x00 marks a never-used entry and 0xE5 a deleted one; either may be taken.
    if (image[at] != 0x00 && image[at] != 0xE5) continue;
    // Zeroing first leaves the time, date and other unset fields at zero.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + 32), 0);
    std::memcpy(&image[at], name83, 11);
    image[at + 11] = 0x20;  // archive
    image[at + 26] = static_cast<uint8_t>(chain[0]);
    image[at + 27] = static_cast<uint8_t>(chain[0] >> 8);
    for (int i = 0; i < 4; ++i) image[at + 28 + i] = static_cast<uint8_t>(data.size() >> (8 * i));
    return true;
  }
  return false;
}

}  // namespace qel::test_support
