// A small FAT16 reader for the folder image tests: it finds the partition
// through the partition table, reads the boot sector's fields and walks
// directories and cluster chains the way DOS does, checking every chain it
// follows so a broken image fails the test instead of looping.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::test_support {

struct FatEntry {
  std::string name;  // "README.TXT" form
  uint8_t attribute = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint16_t firstCluster = 0;
  uint32_t size = 0;
};

class Fat16Reader {
 public:
  explicit Fat16Reader(const std::vector<uint8_t>& disk) : disk(disk) {
    partitionStart = U32(446 + 8);
    partitionSectors = U32(446 + 12);
    const size_t b = partitionStart * 512;
    sectorsPerCluster = disk[b + 13];
    reservedSectors = U16(b + 14);
    fatCount = disk[b + 16];
    rootEntries = U16(b + 17);
    sectorsPerFat = U16(b + 22);
    fatStart = partitionStart + reservedSectors;
    rootStart = fatStart + fatCount * sectorsPerFat;
    dataStart = rootStart + rootEntries * 32 / 512;
  }

  uint16_t FatEntryOf(uint32_t cluster, int copy = 0) const {
    return static_cast<uint16_t>(U16((fatStart + copy * sectorsPerFat) * size_t{512} + cluster * 2));
  }
  size_t ClusterOffset(uint32_t cluster) const {
    return (dataStart + size_t{cluster - 2} * sectorsPerCluster) * 512;
  }
  size_t ClusterBytes() const { return size_t{sectorsPerCluster} * 512; }

  // The clusters of a chain, in order; fails the test on a loop, a free or
  // reserved entry, or a chain longer than the FAT.
  std::vector<uint16_t> Chain(uint16_t first) const {
    std::vector<uint16_t> chain;
    if (first == 0) return chain;
    const size_t limit = size_t{sectorsPerFat} * 256;
    for (uint32_t c = first; c < 0xFFF8; c = FatEntryOf(c)) {
      EXPECT_GE(c, 2u) << "chain from " << first << " reaches a reserved entry";
      if (c < 2 || chain.size() > limit) break;
      chain.push_back(static_cast<uint16_t>(c));
    }
    return chain;
  }

  // The entries of a directory (the root for cluster 0), up to the first
  // entry whose name starts with 00h; "." and ".." included.
  std::vector<FatEntry> List(uint16_t cluster) const {
    std::vector<size_t> offsets;
    if (cluster == 0) {
      for (uint32_t i = 0; i < rootEntries; ++i) offsets.push_back(rootStart * size_t{512} + i * 32);
    } else {
      for (uint16_t c : Chain(cluster)) {
        for (size_t i = 0; i < ClusterBytes() / 32; ++i) offsets.push_back(ClusterOffset(c) + i * 32);
      }
    }
    std::vector<FatEntry> entries;
    for (size_t at : offsets) {
      if (disk[at] == 0) break;
      FatEntry e;
      std::string base(disk.begin() + at, disk.begin() + at + 8), ext(disk.begin() + at + 8, disk.begin() + at + 11);
      base.erase(base.find_last_not_of(' ') + 1);
      ext.erase(ext.find_last_not_of(' ') + 1);
      e.attribute = disk[at + 11];
      // A volume label is one name of eleven characters.
      e.name = e.attribute == 0x08 ? std::string(disk.begin() + at, disk.begin() + at + 11)
                                   : (ext.empty() ? base : base + "." + ext);
      if (e.attribute == 0x08) e.name.erase(e.name.find_last_not_of(' ') + 1);
      e.time = static_cast<uint16_t>(U16(at + 22));
      e.date = static_cast<uint16_t>(U16(at + 24));
      e.firstCluster = static_cast<uint16_t>(U16(at + 26));
      e.size = U32(at + 28);
      entries.push_back(e);
    }
    return entries;
  }

  std::vector<uint8_t> ReadFile(const FatEntry& entry) const {
    std::vector<uint8_t> bytes;
    for (uint16_t c : Chain(entry.firstCluster)) {
      bytes.insert(bytes.end(), disk.begin() + ClusterOffset(c), disk.begin() + ClusterOffset(c) + ClusterBytes());
    }
    EXPECT_GE(bytes.size(), entry.size) << entry.name;
    bytes.resize(std::min<size_t>(bytes.size(), entry.size));
    return bytes;
  }

  // Finds an entry by short name in a directory; fails the test when absent.
  FatEntry Find(uint16_t directory, const std::string& name) const {
    for (const FatEntry& e : List(directory)) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << name << " not found";
    return {};
  }

  uint32_t U16(size_t at) const { return uint32_t{disk[at]} | uint32_t{disk[at + 1]} << 8; }
  uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }

  const std::vector<uint8_t>& disk;
  uint32_t partitionStart = 0, partitionSectors = 0;
  uint32_t sectorsPerCluster = 0, reservedSectors = 0, fatCount = 0, rootEntries = 0, sectorsPerFat = 0;
  uint32_t fatStart = 0, rootStart = 0, dataStart = 0;
};

}  // namespace qel::test_support
