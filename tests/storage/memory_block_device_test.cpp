/*
 * Checks the in-memory disk that FaultyDisk wraps. Its size rounds up to whole 512-byte sectors
 * padded with zeros, and reads and writes move whole sectors. Ranges past the end, ranges that
 * overflow and null buffers are refused. A read-only device refuses writes yet still reads and
 * flushes, and its name, path and geometry are fixed. Each test builds its own device from
 * MakeDevice's pattern, so tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "storage/block_device.h"

namespace qel {
namespace {

MemoryBlockDevice MakeDevice(size_t bytes, bool readOnly = false) {
  std::vector<uint8_t> data(bytes);
  // Byte i holds i * 7 + 1 truncated to 8 bits, so a test can predict any byte's original value.
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  return MemoryBlockDevice(std::move(data), L"mem", readOnly);
}

TEST(MemoryBlockDevice, GrowsToWholeSectorsWithZeros) {
  struct Case {
    size_t bytes;
    uint64_t sectors;
  };
  // 1000 bytes become 2 sectors, or 1024 bytes, with bytes 1000-1023 zero; 0 bytes stay 0 sectors.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{512, 1}, Case{1000, 2}, Case{1024, 2}, Case{1025, 3}}) {
    MemoryBlockDevice device = MakeDevice(c.bytes);
    EXPECT_EQ(device.SectorCount(), c.sectors) << c.bytes;
    EXPECT_EQ(device.Bytes().size(), c.sectors * 512) << c.bytes;
    for (size_t i = c.bytes; i < device.Bytes().size(); ++i) ASSERT_EQ(device.Bytes()[i], 0) << c.bytes;
  }
}

TEST(MemoryBlockDevice, RangeChecksNeverWrap) {
  MemoryBlockDevice device = MakeDevice(4 * 512);
  std::vector<uint8_t> buffer(5 * 512, 0xEE);
  struct Case {
    uint64_t lba;
    uint32_t count;
    bool ok;
  };
  // A range may end exactly at the end, so {4, 0} succeeds while {5, 0} starts past it. ~0 + 1 and
  // (~0 - 2) + 4 wrap past zero in 64 bits, yet both must fail.
  const Case cases[] = {
      {0, 4, true},  {3, 1, true},  {4, 0, true},  {0, 0, true},   {4, 1, false},
      {0, 5, false}, {5, 0, false}, {2, 3, false}, {~uint64_t{0}, 1, false}, {~uint64_t{0} - 2, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device.Read(c.lba, c.count, buffer.data()), c.ok) << c.lba << "+" << c.count;
    EXPECT_EQ(device.Write(c.lba, c.count, buffer.data()), c.ok) << c.lba << "+" << c.count;
  }
  // A null buffer fails even for an in-range sector.
  EXPECT_FALSE(device.Read(0, 1, nullptr));
  EXPECT_FALSE(device.Write(0, 1, nullptr));
}

TEST(MemoryBlockDevice, EmptyDeviceReadsZeroSectorsOnly) {
  MemoryBlockDevice device = MakeDevice(0);
  uint8_t sector[512];
  EXPECT_FALSE(device.Read(0, 1, sector));
  EXPECT_TRUE(device.Read(0, 0, sector));
}

TEST(MemoryBlockDevice, ReadAndWriteMoveWholeSectors) {
  MemoryBlockDevice device = MakeDevice(3 * 512);
  std::vector<uint8_t> out(2 * 512);
  ASSERT_TRUE(device.Read(1, 2, out.data()));
  // Sector 1 starts at byte 512, whose value is 512 * 7 + 1 truncated.
  EXPECT_EQ(out[0], static_cast<uint8_t>(512 * 7 + 1));
  std::vector<uint8_t> in(512, 0x5A);
  ASSERT_TRUE(device.Write(2, 1, in.data()));
  ASSERT_TRUE(device.Read(2, 1, out.data()));
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(out[511], 0x5A);
  // The last byte of sector 1 keeps its value, so the write touched sector 2 only.
  EXPECT_EQ(device.Bytes()[2 * 512 - 1], static_cast<uint8_t>((2 * 512 - 1) * 7 + 1));
}

TEST(MemoryBlockDevice, ReadOnlyRefusesWritesButReads) {
  MemoryBlockDevice device = MakeDevice(512, true);
  const std::vector<uint8_t> before = device.Bytes();
  std::vector<uint8_t> in(512, 0x11);
  EXPECT_TRUE(device.IsReadOnly());
  EXPECT_FALSE(device.Write(0, 1, in.data()));
  EXPECT_EQ(device.Bytes(), before);
  uint8_t out[512];
  EXPECT_TRUE(device.Read(0, 1, out));
  EXPECT_TRUE(device.Flush());
}

TEST(MemoryBlockDevice, FixedIdentity) {
  // Geometry stays 16 heads and 63 sectors per track, and Path stays empty, whatever the size.
  for (size_t bytes : {size_t{0}, size_t{512}, size_t{40 * 1024 * 1024}}) {
    MemoryBlockDevice device(std::vector<uint8_t>(bytes), L"folder", false);
    EXPECT_EQ(device.Path(), L"");
    EXPECT_EQ(device.DisplayName(), L"folder");
    EXPECT_EQ(device.Heads(), 16u);
    EXPECT_EQ(device.SectorsPerTrack(), 63u);
  }
}

}  // namespace
}  // namespace qel
