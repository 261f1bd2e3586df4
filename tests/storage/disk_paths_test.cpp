// A guest program reads the same sectors through INT 13h, through the floppy
// controller with DMA and IRQ 6, and through the IDE ports with IRQ 14, and
// compares what each path delivered.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "machine/machine.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

TEST(DiskPaths, ControllersAndBiosDeliverTheSameSectors) {
  const std::vector<uint8_t> program =
      test_support::ReadBytes(std::filesystem::path(QEL_GUEST_DIR) / "disk_paths.bin");
  // 2560 bytes is five sectors of program at the start of the floppy.
  ASSERT_EQ(program.size(), 2560u);
  const std::vector<uint8_t> data = test_support::PatternBytes(3 * 512, 77);

  std::vector<uint8_t> floppy = test_support::PatternBytes(2880 * 512, 1);
  std::copy(program.begin(), program.end(), floppy.begin());
  // On a 2-head, 18-sector floppy, cylinder 1, head 1, sector 5 is LBA (1 * 2 + 1) * 18 + (5 - 1)
  // = 58.
  std::copy(data.begin(), data.end(), floppy.begin() + 58 * 512);  // C1 H1 S5
  std::vector<uint8_t> disk = test_support::PatternBytes(2048 * 512, 2);
  // The same three sectors sit at LBA 100 of the hard disk, while the surrounding bytes use a
  // different pattern seed, so a read from the wrong sector would not compare equal.
  std::copy(data.begin(), data.end(), disk.begin() + 100 * 512);

  Machine machine(1);
  machine.MountFloppy(std::make_shared<MemoryBlockDevice>(std::move(floppy), L"a.img", false));
  machine.MountHddC(std::make_shared<MemoryBlockDevice>(std::move(disk), L"c.img", false));
  std::wstring error;
  ASSERT_TRUE(machine.Boot(true, error));

  std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
  // The loop stops only on a halt with IF (bit 9, 0x200) clear; a halt with interrupts enabled is
  // the guest waiting for IRQ 6 or IRQ 14 and must keep stepping so the interrupt can arrive.
  for (int i = 0; i < 2'000'000 && !(machine.cpu.halted && (machine.cpu.eflags & 0x200) == 0); ++i) {
    machine.cpu.Step();
  }
  ASSERT_EQ(machine.ReadPhysical16(0x500), 0x600Du) << "the program did not finish; EIP " << std::hex
                                                     << machine.cpu.eip;
  EXPECT_EQ(machine.ReadPhysical8(0x502), 0x00) << "INT 13h floppy status";
  EXPECT_EQ(machine.ReadPhysical8(0x503), 0x00) << "INT 13h hard disk status";
  EXPECT_EQ(machine.ReadPhysical8(0x504), 0x04) << "ST0: normal end, head 1";
  EXPECT_EQ(machine.ReadPhysical8(0x505), 0x00) << "ST1";
  // Three sectors read from sector 5 end after sector 7, so the controller reports sector 8.
  EXPECT_EQ(machine.ReadPhysical8(0x506), 0x08) << "the sector after the last one read";
  EXPECT_EQ(machine.ReadPhysical8(0x507), 0x50) << "IDE status";
  EXPECT_EQ(machine.ReadPhysical8(0x510), 0x01) << "cylinder after the seek";
  EXPECT_EQ(machine.ReadPhysical8(0x508), 0x00) << "INT 13h and the floppy controller differ";
  EXPECT_EQ(machine.ReadPhysical8(0x509), 0x00) << "INT 13h and the IDE ports differ";
  EXPECT_EQ(machine.ReadPhysical8(0x50A), 0x00) << "floppy and hard disk differ";
  EXPECT_EQ(machine.ReadPhysical16(0x50C), 2u) << "IRQ 6 interrupts: the seek and the read";
  // The three sectors read through the IDE ports raise one IRQ 14 each, so a count other than 3
  // means a block was missed or signalled twice.
  EXPECT_EQ(machine.ReadPhysical16(0x50E), 3u) << "IRQ 14 interrupts: one per block";
  // The guest leaves the floppy controller's copy of the three sectors at 0x20000, and it must
  // equal the bytes placed on both images.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), machine.ram.begin() + 0x20000));
}

}  // namespace
}  // namespace qel
