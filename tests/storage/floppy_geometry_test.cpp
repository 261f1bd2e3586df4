/*
 * Checks DetectFloppyGeometry and FloppyCmosType: the heads, sectors per track, cylinders and CMOS
 * drive type found for a floppy image from its size and, where the boot sector's BPB is accepted,
 * from that BPB. The devices are in-memory disks, a blank device that claims any size, bare zero
 * files for each row of kFloppyFormats and, off Windows, images made by mformat. The CMOS type
 * depends only on the sector count, and ExpectedType restates that rule for the table-driven
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/file_block_device.h"
#include "storage/floppy_geometry.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

struct Geometry {
  uint32_t heads;
  uint32_t sectors;
  uint32_t cylinders;
  uint8_t type;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.heads << "/" << g.sectors << "/" << g.cylinders << " type " << int{g.type};
}

// Geometry starts zeroed and is filled through DetectFloppyGeometry's out parameters.
Geometry Detect(const std::shared_ptr<BlockDevice>& device) {
  Geometry g{};
  DetectFloppyGeometry(device, g.heads, g.sectors, g.cylinders, g.type);
  return g;
}

// The boot sector is copied only when both it and the disk are non-empty, so MemoryDisk(0) stays
// an empty image.
std::shared_ptr<BlockDevice> MemoryDisk(uint64_t sectors, std::vector<uint8_t> bootSector = {}) {
  std::vector<uint8_t> bytes(sectors * 512, 0);
  if (!bootSector.empty() && !bytes.empty()) std::copy(bootSector.begin(), bootSector.end(), bytes.begin());
  return std::make_shared<MemoryBlockDevice>(std::move(bytes), L"floppy", false);
}

// A device of any size whose sectors all read as zeros.
class BlankDevice final : public BlockDevice {
 public:
  explicit BlankDevice(uint64_t sectors) : sectors(sectors) {}
  uint64_t SectorCount() override { return sectors; }
  // Reads fill the buffer with zeros and never hold the claimed size in memory, so 40000 * 37
  // sectors (about 758 MB) costs nothing.
  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
    if (!SectorRangeInside(lba, count, sectors)) return false;
    std::memset(buffer, 0, size_t{count} * 512);
    return true;
  }
  bool Write(uint64_t, uint32_t, const uint8_t*) override { return false; }
  bool IsReadOnly() override { return true; }
  bool Flush() override { return true; }
  std::wstring DisplayName() override { return L"blank"; }
  std::wstring Path() override { return {}; }
  uint32_t Heads() override { return 16; }
  uint32_t SectorsPerTrack() override { return 63; }

 private:
  uint64_t sectors;
};

// Only the BPB fields are set: bytes per sector at 11, the 16-bit total at 19, sectors per track
// at 24, heads at 26 and the 32-bit total at 32; everything else is zero.
std::vector<uint8_t> BootSector(uint16_t bytesPerSector, uint16_t spt, uint16_t heads, uint16_t total16,
                                uint32_t total32) {
  std::vector<uint8_t> boot(512, 0);
  std::memcpy(boot.data() + 11, &bytesPerSector, 2);
  std::memcpy(boot.data() + 19, &total16, 2);
  std::memcpy(boot.data() + 24, &spt, 2);
  std::memcpy(boot.data() + 26, &heads, 2);
  std::memcpy(boot.data() + 32, &total32, 4);
  return boot;
}

// For example, 720 gives type 1, 1440 gives 3, 2400 is singled out as 2, 2880 gives 4 and 5760
// gives 5.
uint8_t ExpectedType(uint32_t sectors) {
  if (sectors < 801) return 1;
  if (sectors == 2400) return 2;
  if (sectors < 1601) return 3;
  return sectors >= 4001 ? 5 : 4;
}

TEST(FloppyGeometry, SpecialCases) {
  struct Case {
    const char* name;
    std::shared_ptr<BlockDevice> device;
    Geometry expected;
  };
  // Size alone gives 3000 sectors 2/18/84, since 2 * 18 * 84 = 3024 covers them, and 880 sectors
  // 2/11/40; a huge blank device is held to 1024 cylinders. A BPB is used only when its total
  // matches the image, with the 32-bit total when the 16-bit one is 0; 17 heads, 64 sectors,
  // 1024-byte sectors or 1050 cylinders send detection back to the size, giving 1/25/84 for 2100
  // sectors.
  const std::vector<Case> cases = {
      {"empty slot", nullptr, {2, 18, 80, 4}},
      {"empty image", MemoryDisk(0), {1, 9, 1, 1}},
      {"no row, no candidate", MemoryDisk(3000), {2, 18, 84, 4}},
      {"candidate 82 cylinders", MemoryDisk(2 * 82 * 18), {2, 18, 82, 4}},
      {"single-sided candidate", MemoryDisk(1 * 80 * 11), {2, 11, 40, 3}},
      {"small fallback", MemoryDisk(7), {1, 9, 1, 1}},
      {"huge fallback clamps", std::make_shared<BlankDevice>(40000 * 37), {2, 18, 1024, 5}},
      {"BPB wins", MemoryDisk(2880, BootSector(512, 9, 2, 2880, 0)), {2, 9, 160, 4}},
      {"BPB 32-bit total", MemoryDisk(2880, BootSector(512, 36, 2, 0, 2880)), {2, 36, 40, 4}},
      {"BPB wrong total", MemoryDisk(2880, BootSector(512, 9, 2, 1440, 0)), {2, 18, 80, 4}},
      {"BPB 17 heads", MemoryDisk(2880, BootSector(512, 9, 17, 2880, 0)), {2, 18, 80, 4}},
      {"BPB 64 sectors", MemoryDisk(2880, BootSector(512, 64, 2, 2880, 0)), {2, 18, 80, 4}},
      {"BPB 1024-byte sectors", MemoryDisk(2880, BootSector(1024, 9, 2, 2880, 0)), {2, 18, 80, 4}},
      {"BPB too many cylinders", MemoryDisk(2100, BootSector(512, 1, 2, 2100, 0)), {1, 25, 84, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.device), c.expected) << c.name;
}

TEST(FloppyGeometry, CmosTypeDependsOnlyOnSize) {
  struct Case {
    uint32_t sectors;
    uint8_t type;
  };
  // The cases sit on each side of the 800/801, 1600/1601 and 4000/4001 boundaries, with 2400 as
  // the one size inside 1601 to 4000 that gives type 2.
  for (const Case& c : {Case{720, 1}, Case{800, 1}, Case{801, 3}, Case{1440, 3}, Case{1600, 3}, Case{1601, 4},
                        Case{2400, 2}, Case{2880, 4}, Case{4000, 4}, Case{4001, 5}, Case{5760, 5}}) {
    EXPECT_EQ(FloppyCmosType(c.sectors), c.type) << c.sectors;
    EXPECT_EQ(Detect(MemoryDisk(c.sectors)).type, c.type) << c.sectors;
  }
}

// Every size of the table, as a bare file of zeros: no BPB, so the size
// alone decides.
TEST(FloppyGeometry, BareFilesOfEveryKnownSize) {
  test_support::TempDir dir;
  for (const FloppyFormat& format : kFloppyFormats) {
    const auto path = dir.File("bare.img");
    // A file of zeros has 0 bytes per sector in its BPB, so the BPB is ignored and the table row
    // must decide.
    test_support::WriteBytes(path, std::vector<uint8_t>(size_t{format.sectors} * 512, 0));
    auto device = std::make_shared<FileBlockDevice>(path.wstring(), true);
    const Geometry expected{format.heads, format.sectorsPerTrack, format.cylinders, ExpectedType(format.sectors)};
    EXPECT_EQ(Detect(device), expected) << format.sectors;
  }
}

#ifndef _WIN32
// Every size of the table, formatted by mformat, whose BPB then describes
// the same geometry.
TEST(FloppyGeometry, MformatImagesOfEveryKnownSize) {
  if (!test_support::ToolAvailable("mformat")) GTEST_SKIP() << "mtools is not installed";
  test_support::TempDir dir;
  for (const FloppyFormat& format : kFloppyFormats) {
    const auto path = dir.File("formatted.img");
    // The same path is used for each format, so the previous image is removed before mformat -C
    // creates the next one.
    std::filesystem::remove(path);
    ASSERT_TRUE(test_support::RunQuiet("mformat -C -t " + std::to_string(format.cylinders) + " -h " +
                                  std::to_string(format.heads) + " -s " + std::to_string(format.sectorsPerTrack) +
                                  " -i " + test_support::Quoted(path) + " ::"))
        << format.sectors;
    ASSERT_EQ(test_support::ReadBytes(path).size(), size_t{format.sectors} * 512);
    auto device = std::make_shared<FileBlockDevice>(path.wstring(), true);
    const Geometry expected{format.heads, format.sectorsPerTrack, format.cylinders, ExpectedType(format.sectors)};
    EXPECT_EQ(Detect(device), expected) << format.sectors;
  }
}

TEST(FloppyGeometry, MformatBpbOverridesTheTable) {
  // 1440 sectors formatted as 80 cylinders x 1 head x 18 sectors: the table
  // row for 1440 says 2 heads x 9 sectors, the boot sector knows better.
  if (!test_support::ToolAvailable("mformat")) GTEST_SKIP() << "mtools is not installed";
  test_support::TempDir dir;
  const auto path = dir.File("odd.img");
  ASSERT_TRUE(test_support::RunQuiet("mformat -C -t 80 -h 1 -s 18 -i " + test_support::Quoted(path) + " ::"));
  auto device = std::make_shared<FileBlockDevice>(path.wstring(), true);
  // Type 3 follows from the 1440 sectors, not from the 1 by 18 geometry the BPB describes.
  EXPECT_EQ(Detect(device), (Geometry{1, 18, 80, 3}));
}
#endif

}  // namespace
}  // namespace qel
