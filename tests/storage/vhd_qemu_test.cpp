// Round trips through images made by qemu-img: the device must read what
// the tool wrote, and after the device has written (allocating new dynamic
// blocks on the way) the tool must still find the image sound and equal to
// the raw contents the writes should have produced.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/file_block_device.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

using test_support::Quoted;
using test_support::RunQuiet;
using test_support::TempDir;

constexpr size_t kDiskBytes = 8 * 1024 * 1024;

// Raw contents with data in the first and third 2 MiB blocks and zeros in
// the second and fourth, so a dynamic conversion leaves those unallocated.
std::vector<uint8_t> SeedContents() {
  std::vector<uint8_t> raw(kDiskBytes, 0);
  const std::vector<uint8_t> a = test_support::PatternBytes(300 * 1024, 11);
  const std::vector<uint8_t> b = test_support::PatternBytes(64 * 1024, 12);
  std::copy(a.begin(), a.end(), raw.begin() + 4096);
  std::copy(b.begin(), b.end(), raw.begin() + 4 * 1024 * 1024 + 512);
  return raw;
}

struct Edit {
  uint64_t lba;
  uint32_t count;
  uint32_t seed;
};

// Writes into a stored block, into a never-allocated block (twice, so the
// second finds it allocated), across a block boundary, and the last sector.
const Edit kEdits[] = {
    {8, 3, 21},           // inside the first block's stored data
    {4096 + 17, 5, 22},   // absent second block: allocation
    {4096 + 100, 1, 23},  // the same block again, now allocated
    {8192 - 2, 6, 24},    // spans the end of block 2 into block 3
    {12288 + 4000, 1, 25},
    {16383, 1, 26},  // last sector of the disk
};

class QemuVhd : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!test_support::ToolAvailable("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  }
};

TEST_P(QemuVhd, DeviceWritesKeepTheImageSound) {
  const std::string subformat = GetParam();
  TempDir dir;
  const auto seed = dir.File("seed.raw");
  const auto image = dir.File("disk.vhd");
  const auto expected = dir.File("expected.raw");
  std::vector<uint8_t> raw = SeedContents();
  test_support::WriteBytes(seed, raw);
  // convert skips zero blocks, so the dynamic image starts with two of
  // its four blocks unallocated.
  ASSERT_TRUE(RunQuiet("qemu-img convert -f raw -O vpc -o subformat=" + subformat + ",force_size=on " +
                       Quoted(seed) + " " + Quoted(image)));
  const uint64_t sizeBefore = test_support::ReadBytes(image).size();
  {
    FileBlockDevice device(image.wstring(), false);
    EXPECT_EQ(device.IsDynamic(), subformat == "dynamic");
    ASSERT_EQ(device.SectorCount(), kDiskBytes / 512);
    std::vector<uint8_t> all(kDiskBytes);
    ASSERT_TRUE(device.Read(0, static_cast<uint32_t>(kDiskBytes / 512), all.data()));
    ASSERT_TRUE(all == raw) << "the device reads other contents than qemu-img wrote";

    for (const Edit& edit : kEdits) {
      const std::vector<uint8_t> data = test_support::PatternBytes(size_t{edit.count} * 512, edit.seed);
      ASSERT_TRUE(device.Write(edit.lba, edit.count, data.data())) << edit.lba;
      std::copy(data.begin(), data.end(), raw.begin() + edit.lba * 512);
    }
    ASSERT_TRUE(device.Read(0, static_cast<uint32_t>(kDiskBytes / 512), all.data()));
    ASSERT_TRUE(all == raw);
    EXPECT_TRUE(device.Flush());
  }
  if (subformat == "fixed") {
    EXPECT_EQ(test_support::ReadBytes(image).size(), sizeBefore);
  } else {
    EXPECT_GT(test_support::ReadBytes(image).size(), sizeBefore);
  }
  test_support::WriteBytes(expected, raw);
  // qemu-img has no consistency check for this format and says so with
  // exit status 63; anything else but 0 is a finding. The comparison reads
  // every block through the tool's own table walk.
  const int check = test_support::RunStatus("qemu-img check -f vpc " + Quoted(image));
  EXPECT_TRUE(check == 0 || check == 63) << check;
  EXPECT_EQ(test_support::RunStatus("qemu-img compare -f vpc -F raw " + Quoted(image) + " " + Quoted(expected)), 0);
}

TEST_P(QemuVhd, EmptyImageWithChsRoundedSize) {
  // Without force_size the tool rounds the size to its CHS geometry and
  // records that geometry in the footer; the device follows the footer.
  const std::string subformat = GetParam();
  TempDir dir;
  const auto image = dir.File("disk.vhd");
  ASSERT_TRUE(RunQuiet("qemu-img create -f vpc -o subformat=" + subformat + " " + Quoted(image) + " 8M"));
  const std::vector<uint8_t> bytes = test_support::ReadBytes(image);
  const std::vector<uint8_t> footer(bytes.end() - 512, bytes.end());
  uint64_t current = 0;
  for (int i = 0; i < 8; ++i) current = (current << 8) | footer[48 + i];
  std::vector<uint8_t> raw(current, 0);
  {
    FileBlockDevice device(image.wstring(), false);
    EXPECT_EQ(device.Heads(), footer[58]);
    EXPECT_EQ(device.SectorsPerTrack(), footer[59]);
    ASSERT_EQ(device.SectorCount(), current / 512);
    std::vector<uint8_t> sector(512, 0xEE);
    ASSERT_TRUE(device.Read(device.SectorCount() - 1, 1, sector.data()));
    EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
    // Fill the empty image from the end backwards, so every dynamic block
    // is appended in the reverse of its table order.
    for (uint64_t lba = device.SectorCount(); lba >= 600;) {
      lba -= 600;
      const std::vector<uint8_t> data = test_support::PatternBytes(512, static_cast<uint32_t>(lba));
      ASSERT_TRUE(device.Write(lba, 1, data.data()));
      std::copy(data.begin(), data.end(), raw.begin() + lba * 512);
    }
  }
  test_support::WriteBytes(dir.File("expected.raw"), raw);
  const int check = test_support::RunStatus("qemu-img check -f vpc " + Quoted(image));
  EXPECT_TRUE(check == 0 || check == 63) << check;
  const std::string compare =
      "qemu-img compare -f vpc -F raw " + Quoted(image) + " " + Quoted(dir.File("expected.raw"));
  EXPECT_EQ(test_support::RunStatus(compare), 0);
}

TEST_P(QemuVhd, GeometryFromThePartitionInsideTheImage) {
  // The probe reads sector 0 and the partition's boot sector through the
  // image's own mapping, so a dynamic disk's table walk is part of it.
  const std::string subformat = GetParam();
  TempDir dir;
  std::vector<uint8_t> raw(kDiskBytes, 0);
  const uint32_t start = 2048, count = 12000;
  raw[446 + 0] = 0x80;
  raw[446 + 4] = 0x06;
  std::memcpy(raw.data() + 446 + 8, &start, 4);
  std::memcpy(raw.data() + 446 + 12, &count, 4);
  raw[510] = 0x55;
  raw[511] = 0xAA;
  uint8_t* boot = raw.data() + size_t{start} * 512;
  boot[12] = 0x02;   // 512 bytes per sector
  boot[24] = 32;     // sectors per track
  boot[26] = 8;      // heads
  std::memcpy(boot + 28, &start, 4);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  test_support::WriteBytes(dir.File("seed.raw"), raw);
  const auto image = dir.File("disk.vhd");
  ASSERT_TRUE(RunQuiet("qemu-img convert -f raw -O vpc -o subformat=" + subformat + ",force_size=on " +
                       Quoted(dir.File("seed.raw")) + " " + Quoted(image)));
  FileBlockDevice device(image.wstring(), true);
  EXPECT_EQ(device.Heads(), 8u);
  EXPECT_EQ(device.SectorsPerTrack(), 32u);
}

INSTANTIATE_TEST_SUITE_P(Subformats, QemuVhd, ::testing::Values("dynamic", "fixed"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace qel
#endif
