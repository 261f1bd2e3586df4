// BIOS services reached from a virtual-8086 task under a paging monitor: the
// caller's buffers are the caller's linear addresses, so they land where its
// page tables say, and a buffer page that is not present faults to the
// monitor, which maps it and restarts the service.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "storage/block_device.h"
#include "tests/x86/guest_runner.h"

namespace qel::test {
namespace {

constexpr uint32_t kResults = 0x600;

// Every byte of a sector tells the sector apart.
std::vector<uint8_t> PatternedSectors(uint32_t count) {
  std::vector<uint8_t> bytes(size_t{count} * kSectorSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i / kSectorSize) * 37 + i * 5 + 1);
  return bytes;
}

class BiosPagingTest : public ::testing::Test {
 protected:
  BiosPagingTest() : runner(4) {
    floppy = std::make_shared<MemoryBlockDevice>(PatternedSectors(2880), L"floppy", false);
    disk = std::make_shared<MemoryBlockDevice>(PatternedSectors(4096), L"disk", false);
    runner.GetMachine().MountFloppy(floppy);
    runner.GetMachine().MountHddC(disk);
  }

  uint32_t Result(uint32_t offset) const { return runner.Dword(kResults + offset); }
  bool SameBytes(uint32_t physical, const std::vector<uint8_t>& image, uint32_t lba) {
    return std::memcmp(runner.GetMachine().ram.data() + physical, image.data() + size_t{lba} * kSectorSize,
                       kSectorSize) == 0;
  }

  GuestRunner runner;
  std::shared_ptr<MemoryBlockDevice> floppy;
  std::shared_ptr<MemoryBlockDevice> disk;
};

TEST_F(BiosPagingTest, Virtual8086BuffersFollowTheMonitorsPageTables) {
  ASSERT_TRUE(runner.LoadGuest("bios_v86_paging"));
  ASSERT_TRUE(runner.Run(2'000'000)) << runner.Cpu().stopText;
  EXPECT_EQ(runner.Cpu().stopText, "");
  // The monitor ended the run at the final HLT, having met nothing it
  // does not handle.
  ASSERT_EQ(Result(0x38), 1u);
  EXPECT_EQ(Result(0x3C), 0u) << "unhandled at linear " << std::hex << Result(0x3C);
  const std::vector<uint8_t> floppyImage = PatternedSectors(2880);
  const std::vector<uint8_t> diskImage = PatternedSectors(4096);

  // INT 13h read into 2000:0000: the sector is at the mapped page 30000h,
  // the identity page 20000h stays empty.
  EXPECT_EQ(Result(0x00) & 0xFFFF, 0x0001u);
  EXPECT_EQ(Result(0x04) & 1, 0u);
  EXPECT_TRUE(SameBytes(0x30000, floppyImage, 0));
  EXPECT_EQ(runner.Dword(0x20000), 0u);

  // Into a page that was not present: one user write fault at the trap
  // entry, then the restarted read fills the page the monitor mapped.
  EXPECT_EQ(Result(0x20), 1u);
  EXPECT_EQ(Result(0x24), 0x21000u);
  EXPECT_EQ(Result(0x28), 6u);
  EXPECT_EQ(Result(0x30) & 0xFFFF, 0xF000u);
  EXPECT_EQ(Result(0x2C), 0x0100u + 4 * 0x13);
  EXPECT_EQ(Result(0x08) & 0xFFFF, 0x0001u);
  EXPECT_EQ(Result(0x0C) & 1, 0u);
  EXPECT_TRUE(SameBytes(0x31000, floppyImage, 1));
  EXPECT_EQ(runner.Dword(0x21000), 0u);

  // INT 13h write from 2500:0000 takes the bytes of 35000h.
  EXPECT_EQ(Result(0x10) & 0xFFFF, 0x0001u);
  EXPECT_EQ(floppy->Bytes()[2 * kSectorSize], 0x5A);
  EXPECT_EQ(floppy->Bytes()[3 * kSectorSize - 1], 0x5A);

  // The packet of function 42h and the buffer it names are both read
  // through the page tables: LBA 5 into 2300:0000, i.e. 33000h.
  EXPECT_EQ(Result(0x18) & 0xFF00, 0x0000u);
  EXPECT_EQ(Result(0x1C) & 1, 0u);
  EXPECT_TRUE(SameBytes(0x33000, diskImage, 5));
  EXPECT_EQ(runner.Dword(0x23000), 0u);

  // The VBE controller record for 2600:0000 is at 36000h; the extended
  // read above must not have touched 26000h either.
  EXPECT_EQ(Result(0x40) & 0xFFFF, 0x004Fu);
  EXPECT_EQ(runner.Dword(0x36000), 0x41534556u);  // "VESA"
  EXPECT_EQ(runner.Dword(0x26000), 0u);

  // INT 10h write string from 2400:0000 shows what 34000h holds.
  EXPECT_EQ(runner.GetMachine().ReadPhysical8(0xB8000), 'O');
  EXPECT_EQ(runner.GetMachine().ReadPhysical8(0xB8002), 'K');
}

}  // namespace
}  // namespace qel::test
