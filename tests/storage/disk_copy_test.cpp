// Reading a whole disk into memory: an image file gives the disk the guest
// sees (a VHD the disk it decodes to), the file stays as it was, and a disk
// too large or unreadable is refused with a message before or instead of a
// partial copy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/block_device.h"
#include "storage/file_block_device.h"
#include "tests/storage/storage_test_support.h"
#include "tests/storage/vhd_builder.h"

namespace qel {
namespace {

using test_support::PatternBytes;
using test_support::TempDir;

// 256 KiB of pattern with a block of zeros and single zero sectors inside
// blocks that hold data, so a dynamic image has absent blocks and absent
// sectors in present ones.
std::vector<uint8_t> SparseContents() {
  std::vector<uint8_t> raw = PatternBytes(256 * 1024, 7);
  std::memset(raw.data() + 64 * 1024, 0, 64 * 1024);
  std::memset(raw.data() + 3 * 512, 0, 512);
  std::memset(raw.data() + 200 * 1024, 0, 2 * 512);
  return raw;
}

struct ImageCase {
  const char* name;
  const char* fileName;
  std::function<std::vector<uint8_t>()> file;  // the image file's bytes
  std::function<std::vector<uint8_t>()> disk;  // what the guest sees
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

const ImageCase kImageCases[] = {
    {"RawImage", "disk.img", [] { return PatternBytes(96 * 1024, 3); }, [] { return PatternBytes(96 * 1024, 3); }},
    {"RawImageCutAtTheLastWholeSector", "disk.img", [] { return PatternBytes(4 * 512 + 100, 4); },
     [] { return PatternBytes(4 * 512, 4); }},
    {"FixedVhd", "disk.vhd", [] { return test_support::FixedVhd(PatternBytes(80 * 1024, 5), 16, 63); },
     [] { return PatternBytes(80 * 1024, 5); }},
    {"DynamicVhd", "disk.vhd", [] { return test_support::DynamicVhdOf(SparseContents()); }, SparseContents},
    {"DynamicVhdWithSmallBlocks", "DISK.VHD", [] { return test_support::DynamicVhdOf(SparseContents(), 4096); },
     SparseContents},
    // Block 0 holds sectors 0-3 and leaves 4-7 absent; blocks 1-3 are absent.
    {"HandMadeDynamicVhd", "disk.vhd", [] { return test_support::DynamicVhd::Build(); },
     [] {
       std::vector<uint8_t> disk(test_support::DynamicVhd::kCurrentSize, 0);
       for (int i = 0; i < 4; ++i) std::memset(disk.data() + i * 512, 0x10 + i, 512);
       return disk;
     }},
};

class WholeDiskOfAnImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(WholeDiskOfAnImage, IsTheDiskTheGuestSeesAndTheFileStaysAsItWas) {
  TempDir dir;
  const auto path = dir.File(GetParam().fileName);
  const std::vector<uint8_t> file = GetParam().file();
  test_support::WriteBytes(path, file);
  int64_t timeBefore = 0;
  ASSERT_TRUE(platform::GetFileWriteTime(path.wstring(), timeBefore));
  {
    FileBlockDevice device(path.wstring(), true);
    const std::vector<uint8_t> disk = ReadWholeDisk(device, uint64_t{1} << 20);
    EXPECT_TRUE(disk == GetParam().disk()) << "the copy is not the disk the image holds";
  }
  EXPECT_TRUE(test_support::ReadBytes(path) == file) << "the image file changed";
  int64_t timeAfter = 0;
  ASSERT_TRUE(platform::GetFileWriteTime(path.wstring(), timeAfter));
  EXPECT_EQ(timeAfter, timeBefore);
}

INSTANTIATE_TEST_SUITE_P(Images, WholeDiskOfAnImage, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk of any claimed size that answers every read with its sector
// number in each byte pair, or fails from one sector on.
class ClaimedDisk final : public BlockDevice {
 public:
  ClaimedDisk(uint64_t sectors, uint64_t failFrom = std::numeric_limits<uint64_t>::max())
      : sectors(sectors), failFrom(failFrom) {}
  uint64_t SectorCount() override { return sectors; }
  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
    if (!SectorRangeInside(lba, count, sectors) || lba + count > failFrom) return false;
    for (uint32_t i = 0; i < count; ++i) {
      for (uint32_t j = 0; j < kSectorSize; j += 2) {
        buffer[i * kSectorSize + j] = static_cast<uint8_t>(lba + i);
        buffer[i * kSectorSize + j + 1] = static_cast<uint8_t>((lba + i) >> 8);
      }
    }
    return true;
  }
  bool Write(uint64_t, uint32_t, const uint8_t*) override { return false; }
  bool IsReadOnly() override { return true; }
  bool Flush() override { return true; }
  std::wstring DisplayName() override { return L"claimed"; }
  std::wstring Path() override { return {}; }
  uint32_t Heads() override { return 16; }
  uint32_t SectorsPerTrack() override { return 63; }

 private:
  uint64_t sectors;
  uint64_t failFrom;
};

// Read in pieces: every sector lands at its own place, also past the first
// pieces and in a short last one.
TEST(WholeDisk, EverySectorLandsAtItsPlace) {
  ClaimedDisk device(5000);
  const std::vector<uint8_t> disk = ReadWholeDisk(device, uint64_t{5000} * kSectorSize);
  ASSERT_EQ(disk.size(), uint64_t{5000} * kSectorSize);
  for (uint64_t lba : {uint64_t{0}, uint64_t{2047}, uint64_t{2048}, uint64_t{4096}, uint64_t{4999}}) {
    EXPECT_EQ(disk[lba * kSectorSize + 510], static_cast<uint8_t>(lba)) << lba;
    EXPECT_EQ(disk[lba * kSectorSize + 511], static_cast<uint8_t>(lba >> 8)) << lba;
  }
}

struct RefusalCase {
  const char* name;
  uint64_t sectors;
  uint64_t failFrom;
  uint64_t largest;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WholeDiskRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WholeDiskRefusal, NamesWhy) {
  ClaimedDisk device(GetParam().sectors, GetParam().failFrom);
  try {
    ReadWholeDisk(device, GetParam().largest);
    FAIL() << "the disk was read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

constexpr uint64_t kNoFailure = std::numeric_limits<uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Disks, WholeDiskRefusal,
    ::testing::Values(
        RefusalCase{"OneSectorTooMany", 2049, kNoFailure, uint64_t{1} << 20,
                    "The disk is larger than the 1 MiB that can be held in memory."},
        // The byte count of this claim would wrap to a small number.
        RefusalCase{"SizeThatWouldWrap", (uint64_t{1} << 55) + 1, kNoFailure, uint64_t{4} << 30,
                    "The disk is larger than the 4096 MiB that can be held in memory."},
        RefusalCase{"UnreadableFirstPiece", 100, 50, uint64_t{1} << 20, "Sector 0 of the disk could not be read."},
        RefusalCase{"UnreadableLaterPiece", 4100, 4099, uint64_t{4} << 20,
                    "Sector 4096 of the disk could not be read."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
