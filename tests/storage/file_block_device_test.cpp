/*
 * Tests FileBlockDevice over real files in a temporary folder: which names count as VHD, how a raw
 * image maps to whole 512-byte sectors, which reads and writes are refused, and which files fail
 * to open with which message. Writes are checked in the file after the device is closed, and a
 * read-only or second writable open must leave the file unchanged. The geometry tests build MBR
 * disks with PartitionedDisk and check which partition's boot sector supplies heads and sectors
 * per track, and when the default of 16 heads by 63 sectors stays.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/file_block_device.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

using test_support::OpenError;
using test_support::TempDir;

TEST(FileBlockDevice, VhdExtensionIsTheLastDotOfTheFileName) {
  struct Case {
    const wchar_t* path;
    bool vhd;
  };
  const Case cases[] = {
      {L"disk.vhd", true},      {L"DISK.VHD", true},  {L"a/b.c/disk.Vhd", true}, {L".vhd", false},
      {L"disk.vhdx", false},    {L"disk.vhd.img", false}, {L"dir.vhd/disk", false}, {L"disk", false},
      {L"..", false},           {L"x..vhd", true},
  };
  // A name that is only ".vhd" has nothing before the dot and is not a VHD, while "x..vhd" is; a
  // ".vhd" on a folder does not count.
  for (const Case& c : cases) EXPECT_EQ(HasVhdExtension(c.path), c.vhd);
}

TEST(FileBlockDevice, RawImageIsWholeSectorsOfTheFile) {
  TempDir dir;
  const std::vector<uint8_t> bytes = test_support::PatternBytes(1000, 1);
  test_support::WriteBytes(dir.File("odd.img"), bytes);
  FileBlockDevice device(dir.WideFile("odd.img"), false);
  // 1000 bytes hold one whole sector; the last 488 bytes can never be read.
  EXPECT_EQ(device.SectorCount(), 1u);
  EXPECT_EQ(device.Path(), dir.WideFile("odd.img"));
  EXPECT_EQ(device.DisplayName(), L"odd.img");
  EXPECT_EQ(device.Heads(), 16u);
  EXPECT_EQ(device.SectorsPerTrack(), 63u);
  // The buffer holds two sectors, so the failing two-sector read below is refused because sector 1
  // is missing, not for lack of room.
  std::vector<uint8_t> sector(1024, 0xEE);
  ASSERT_TRUE(device.Read(0, 1, sector.data()));
  EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + 512, bytes.begin()));
  EXPECT_FALSE(device.Read(0, 2, sector.data()));
  EXPECT_FALSE(device.Read(1, 1, sector.data()));
  // A zero count, a null buffer and an LBA so large that lba + count wraps are all refused rather
  // than treated as empty or as in range.
  EXPECT_FALSE(device.Read(0, 0, sector.data()));
  EXPECT_FALSE(device.Read(0, 1, nullptr));
  EXPECT_FALSE(device.Write(0, 0, sector.data()));
  EXPECT_FALSE(device.Write(~uint64_t{0}, 1, sector.data()));
}

TEST(FileBlockDevice, SmallAndMissingFilesAreRefused) {
  TempDir dir;
  test_support::WriteBytes(dir.File("small.img"), std::vector<uint8_t>(511, 1));
  test_support::WriteBytes(dir.File("small.vhd"), std::vector<uint8_t>(511, 1));
  EXPECT_EQ(OpenError(dir.WideFile("small.img")), "Disk image is smaller than one sector.");
  EXPECT_EQ(OpenError(dir.WideFile("small.vhd")), "Disk image is smaller than one sector.");
  // A missing file's message ends with text from the host, so only its start is compared; rfind at
  // position 0 is a starts-with test.
  EXPECT_EQ(OpenError(dir.WideFile("empty.img")).rfind("Cannot open disk image: ", 0), 0u);
}

TEST(FileBlockDevice, CookielessFileIsRawUnlessNamedVhd) {
  TempDir dir;
  const std::vector<uint8_t> bytes = test_support::PatternBytes(64 * 512, 2);
  test_support::WriteBytes(dir.File("DISK.VHD"), bytes);
  test_support::WriteBytes(dir.File("disk.img"), bytes);
  // A .vhd file without the footer cookie fails to open, while the same bytes named .img open as a
  // raw image of 64 sectors.
  EXPECT_EQ(OpenError(dir.WideFile("DISK.VHD")), "Invalid VHD: the VHD footer was not found.");
  FileBlockDevice device(dir.WideFile("disk.img"), false);
  EXPECT_EQ(device.SectorCount(), 64u);
}

TEST(FileBlockDevice, WritesReachTheFileInPieces) {
  TempDir dir;
  // 3 MiB crosses the 1 MiB host piece size twice.
  const size_t size = 3 * 1024 * 1024 + 4096;
  test_support::WriteBytes(dir.File("big.img"), std::vector<uint8_t>(size, 0));
  const std::vector<uint8_t> data = test_support::PatternBytes(size - 1024, 9);
  {
    // The device lives in its own block so it is closed before the file is read back from disk.
    FileBlockDevice device(dir.WideFile("big.img"), false);
    // The data spans 6150 sectors from LBA 1 on a 6152-sector file, so sector 0 and the last
    // sector stay zero, which file[511] and file[size - 1] check.
    ASSERT_TRUE(device.Write(1, static_cast<uint32_t>(data.size() / 512), data.data()));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(device.Read(1, static_cast<uint32_t>(back.size() / 512), back.data()));
    EXPECT_EQ(back, data);
  }
  const std::vector<uint8_t> file = test_support::ReadBytes(dir.File("big.img"));
  ASSERT_EQ(file.size(), size);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 512));
  EXPECT_EQ(file[511], 0);
  EXPECT_EQ(file[size - 1], 0);
}

TEST(FileBlockDevice, ReadOnlyOpenLeavesTheFileAlone) {
  TempDir dir;
  const std::vector<uint8_t> bytes = test_support::PatternBytes(8 * 512, 4);
  test_support::WriteBytes(dir.File("ro.img"), bytes);
  FileBlockDevice device(dir.WideFile("ro.img"), true);
  EXPECT_TRUE(device.IsReadOnly());
  std::vector<uint8_t> sector(512, 0);
  EXPECT_FALSE(device.Write(0, 1, sector.data()));
  // Flush on a read-only device reports success even though nothing was written.
  EXPECT_TRUE(device.Flush());
  EXPECT_TRUE(device.Read(0, 1, sector.data()));
  EXPECT_EQ(test_support::ReadBytes(dir.File("ro.img")), bytes);
}

TEST(FileBlockDevice, SecondWriterFallsBackToReadOnly) {
  TempDir dir;
  const std::vector<uint8_t> bytes = test_support::PatternBytes(8 * 512, 6);
  test_support::WriteBytes(dir.File("shared.img"), bytes);
  FileBlockDevice first(dir.WideFile("shared.img"), false);
  EXPECT_FALSE(first.IsReadOnly());
  // A second writable open of a file that is already open for writing still succeeds, but as a
  // read-only device.
  FileBlockDevice second(dir.WideFile("shared.img"), false);
  EXPECT_TRUE(second.IsReadOnly());
  std::vector<uint8_t> sector(512, 0x99);
  EXPECT_FALSE(second.Write(0, 1, sector.data()));
  EXPECT_TRUE(second.Flush());
  EXPECT_EQ(test_support::ReadBytes(dir.File("shared.img")), bytes);
  ASSERT_TRUE(first.Write(1, 1, sector.data()));
  // The read-only second device sees what the first device wrote to sector 1, so it reads the file
  // instead of a copy taken when it opened.
  ASSERT_TRUE(second.Read(1, 1, sector.data()));
  EXPECT_EQ(sector, std::vector<uint8_t>(512, 0x99));
}

// A disk with an MBR whose partition entries are given, and a FAT boot
// sector at the start of each partition.
struct PartitionEntry {
  uint8_t status;
  uint8_t type;
  uint32_t start;
  uint32_t count;
  uint16_t bootHeads;
  uint16_t bootSectors;
  uint32_t hidden;
};

// Each entry's start and count are copied into the MBR slot at 446 + 16 * i; the partition's boot
// sector gets 512 bytes per sector, sectors per track at 24, heads at 26 and hidden sectors at 28.
std::vector<uint8_t> PartitionedDisk(uint32_t sectors, const std::vector<PartitionEntry>& entries) {
  std::vector<uint8_t> disk(size_t{sectors} * 512, 0);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  for (size_t i = 0; i < entries.size(); ++i) {
    const PartitionEntry& e = entries[i];
    uint8_t* entry = disk.data() + 446 + 16 * i;
    entry[0] = e.status;
    entry[4] = e.type;
    std::memcpy(entry + 8, &e.start, 4);
    std::memcpy(entry + 12, &e.count, 4);
    // An entry whose first sector lies outside the disk gets its MBR slot but no boot sector.
    if (uint64_t{e.start} + 1 > sectors) continue;
    uint8_t* boot = disk.data() + size_t{e.start} * 512;
    boot[11] = 0x00;
    boot[12] = 0x02;
    std::memcpy(boot + 24, &e.bootSectors, 2);
    std::memcpy(boot + 26, &e.bootHeads, 2);
    std::memcpy(boot + 28, &e.hidden, 4);
    boot[510] = 0x55;
    boot[511] = 0xAA;
  }
  return disk;
}

TEST(FileBlockDevice, GeometryComesFromThePartitionBootSector) {
  struct Case {
    const char* name;
    std::vector<PartitionEntry> entries;
    uint32_t heads;
    uint32_t sectors;
  };
  // The active entry is used, and the first active one ends the search; an entry of type 0 is
  // skipped even when active; a boot sector whose hidden count is neither 0 nor the partition
  // start, whose sectors per track reach 64, or whose geometry cannot cover the partition leaves
  // the default 16 by 63.
  const std::vector<Case> cases = {
      {"one partition", {{0x00, 0x06, 32, 1000, 8, 32, 32}}, 8, 32},
      {"hidden zero", {{0x00, 0x06, 32, 1000, 8, 32, 0}}, 8, 32},
      {"active second wins", {{0x00, 0x06, 32, 100, 8, 32, 32}, {0x80, 0x06, 200, 100, 4, 20, 200}}, 4, 20},
      {"first active stops", {{0x80, 0x06, 32, 100, 8, 32, 32}, {0x80, 0x06, 200, 100, 4, 20, 200}}, 8, 32},
      {"empty type skipped", {{0x80, 0x00, 32, 100, 8, 32, 32}, {0x00, 0x06, 200, 100, 4, 20, 200}}, 4, 20},
      {"start beyond disk", {{0x00, 0x06, 5000, 100, 8, 32, 5000}}, 16, 63},
      {"hidden mismatch", {{0x00, 0x06, 32, 1000, 8, 32, 31}}, 16, 63},
      {"too many sectors per track", {{0x00, 0x06, 32, 1000, 8, 64, 32}}, 16, 63},
      {"too large for the geometry", {{0x00, 0x06, 32, 2000, 1, 1, 32}}, 16, 63},
  };
  TempDir dir;
  for (const Case& c : cases) {
    test_support::WriteBytes(dir.File("p.img"), PartitionedDisk(2048, c.entries));
    FileBlockDevice device(dir.WideFile("p.img"), true);
    EXPECT_EQ(device.Heads(), c.heads) << c.name;
    EXPECT_EQ(device.SectorsPerTrack(), c.sectors) << c.name;
  }
}

TEST(FileBlockDevice, SmallDisksKeepTheDefaultGeometry) {
  TempDir dir;
  // A 63-sector disk keeps 16 heads by 63 sectors even with a partition whose boot sector says 2
  // heads by 9 sectors.
  test_support::WriteBytes(dir.File("p.img"), PartitionedDisk(63, {{0x80, 0x06, 8, 40, 2, 9, 8}}));
  FileBlockDevice device(dir.WideFile("p.img"), true);
  EXPECT_EQ(device.Heads(), 16u);
  EXPECT_EQ(device.SectorsPerTrack(), 63u);
}

}  // namespace
}  // namespace qel
