// The disk controllers as the machine wires them: their ports in the port
// map, IRQ 14 and IRQ 15 through the interrupt controller pair, the shared
// port 3F7h, and the CD-ROM mount and eject.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/machine.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

class DiskWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring error;
    ASSERT_TRUE(m.Initialize(error));
  }
  uint32_t In(uint16_t port, uint32_t width = 1) { return m.ReadPort(port, width); }
  void Out(uint16_t port, uint32_t value) { m.WritePort(port, value, 1); }
  std::shared_ptr<BlockDevice> Disk(uint32_t sectors) {
    return std::make_shared<MemoryBlockDevice>(test_support::PatternBytes(size_t{sectors} * 512, 6), L"c.img", false);
  }

  // The folder outlives the machine, which holds the CD-ROM image open.
  test_support::TempDir dir;
  Machine m{1};
};

TEST_F(DiskWiring, IdeInterruptArrivesAsIrq14) {
  m.MountHddC(Disk(64));
  Out(0x1F6, 0xA0);
  Out(0x1F7, 0xEC);
  const auto taken = m.AcknowledgeInterrupt();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->irq, 14u);
  EXPECT_EQ(taken->vector, 0x76);
  EXPECT_EQ(In(0x1F7), 0x58u);
  EXPECT_EQ(m.pic.slave.irr & 0x40, 0) << "reading the status lowers the line";
  EXPECT_EQ(In(0x1F0, 2), 0x0040u);
  EXPECT_EQ(In(0x1F0, 4) & 0xFFFFu, 1u) << "word 1: 64 sectors make no whole cylinder, clamped to 1";
}

TEST_F(DiskWiring, BootKeepsTheDisksAttached) {
  auto disk = Disk(64);
  m.MountHddC(disk);
  m.MountHddD(Disk(32));
  std::vector<uint8_t> sector(512, 0);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  disk->Write(0, 1, sector.data());
  std::wstring error;
  ASSERT_TRUE(m.Boot(false, error));
  Out(0x1F6, 0xB0);
  EXPECT_EQ(In(0x1F7), 0x50u);
  EXPECT_EQ(In(0x3F7), 0xB0u);
}

TEST_F(DiskWiring, CdromDriveAnswersOnTheSecondaryChannel) {
  // The drive is there before any disc.
  EXPECT_EQ(In(0x177), 0x50u);
  EXPECT_EQ(In(0x377), 0x01u);
  test_support::WriteBytes(dir.File("disc.iso"), std::vector<uint8_t>(16 * 2048, 0x42));
  std::wstring error;
  ASSERT_TRUE(m.MountCdromIso(dir.WideFile("disc.iso"), error)) << dir.File("disc.iso").string();
  EXPECT_EQ(In(0x177), 0x50u);
  EXPECT_EQ(In(0x174), 0x14u);
  EXPECT_EQ(In(0x175), 0xEBu);
  Out(0x177, 0xA1);
  const auto taken = m.AcknowledgeInterrupt();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->irq, 15u);
  EXPECT_EQ(taken->vector, 0x77);
  EXPECT_EQ(In(0x170, 2), 0x85C0u);

  // A medium that stays in the drive survives a reboot of the machine.
  std::wstring bootError;
  ASSERT_TRUE(m.Initialize(bootError));
  EXPECT_EQ(In(0x177), 0x50u);

  EXPECT_FALSE(m.MountCdromIso(dir.WideFile("missing.iso"), error));
  EXPECT_EQ(error.rfind(L"Cannot open ISO image: ", 0), 0u);
  EXPECT_EQ(In(0x177), 0x50u) << "a refused image leaves the disc in the drive";
  m.EjectCdrom();
  EXPECT_EQ(In(0x177), 0x50u) << "eject empties the drive; the drive stays";
  EXPECT_EQ(In(0x174), 0x14u);
  EXPECT_EQ(In(0x171), 0x01u);
}

// Port 3F7h: the IDE drive address in bits 0-6, the floppy's disk-change
// line in bit 7.
TEST_F(DiskWiring, Port3F7SharesBitSevenWithTheFloppy) {
  m.MountHddC(Disk(64));
  m.MountFloppy(Disk(2880));
  EXPECT_EQ(In(0x3F7), 0xA0u);
  Out(0x3F5, 0x07);
  Out(0x3F5, 0x00);
  EXPECT_EQ(In(0x3F5), 0x00u) << "no result byte waits after RECALIBRATE";
  EXPECT_EQ(In(0x3F7), 0x20u);
  m.MountFloppy(nullptr);
  EXPECT_EQ(In(0x3F7), 0xA0u);
}

}  // namespace
}  // namespace qel
