#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/machine.h"

namespace qel {
namespace {

std::shared_ptr<BlockDevice> BlankFloppy(uint64_t sectors) {
  return std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(sectors * 512), L"floppy", false);
}

class MediaSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring error;
    ASSERT_TRUE(machine.Initialize(error));
  }
  std::vector<uint8_t> DisketteTable() const {
    return std::vector<uint8_t>(machine.ram.begin() + 0xFEFC7, machine.ram.begin() + 0xFEFD2);
  }
  Machine machine{1};
};

TEST_F(MediaSlots, FloppyMountTunesTheDisketteTable) {
  const std::vector<uint8_t> standard = {0xDF, 0x03, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x08};
  struct Case {
    uint64_t sectors;
    uint8_t perTrack, gap, formatGap;
  };
  for (const Case& c : {Case{2880, 0x12, 0x1B, 0x6C}, Case{1440, 0x09, 0x2A, 0x50}, Case{2400, 0x0F, 0x1B, 0x54},
                        Case{5760, 0x24, 0x1B, 0x6C}, Case{3200, 0x14, 0x1B, 0x6C}}) {
    machine.MountFloppy(BlankFloppy(c.sectors));
    std::vector<uint8_t> expected = standard;
    expected[4] = c.perTrack;
    expected[5] = c.gap;
    expected[7] = c.formatGap;
    EXPECT_EQ(DisketteTable(), expected) << c.sectors;
  }
  machine.MountFloppy(nullptr);
  EXPECT_EQ(DisketteTable(), standard);
}

TEST_F(MediaSlots, MountResetsStatusAndControllerAndRaisesChangeLine) {
  machine.int13Status = {4, 4, 4};
  machine.fdcDor = 0x1C;
  machine.fdcResults.push_back(0x20);
  machine.fdcCommandBytes.push_back(0x46);
  auto first = BlankFloppy(2880);
  machine.MountFloppy(first);
  EXPECT_EQ(machine.floppyA, first);
  EXPECT_EQ(machine.floppyDiskChanged, 1);
  EXPECT_EQ(machine.int13Status[0], 0);
  EXPECT_EQ(machine.int13Status[1], 4);
  EXPECT_EQ(machine.fdcDor, 0x0C);
  EXPECT_TRUE(machine.fdcResults.empty());
  EXPECT_TRUE(machine.fdcCommandBytes.empty());

  auto disk = BlankFloppy(64);
  machine.MountHddC(disk);
  EXPECT_EQ(machine.int13Status[1], 0);
  EXPECT_EQ(machine.ide.Drive(0).device, disk);
  machine.MountHddD(disk);
  EXPECT_EQ(machine.int13Status[2], 0);
  EXPECT_EQ(machine.ide.Drive(1).device, disk);
  machine.MountHddC(nullptr);
  EXPECT_EQ(machine.ide.Drive(0).device, nullptr);
  EXPECT_EQ(disk.use_count(), 3);  // this test, D: and the slave drive
}

// The window's disk lamp follows the BIOS's numbering: D: alone is the
// first hard disk (80h), behind a C: it is the second.
TEST_F(MediaSlots, DiskDIsFirstOnlyWithoutC) {
  auto disk = BlankFloppy(64);
  EXPECT_FALSE(machine.MediaActivity().diskDFirst);
  machine.MountHddD(disk);
  EXPECT_TRUE(machine.MediaActivity().diskDFirst);
  machine.MountHddC(BlankFloppy(64));
  EXPECT_FALSE(machine.MediaActivity().diskDFirst);
  machine.MountHddD(nullptr);
  EXPECT_FALSE(machine.MediaActivity().diskDFirst);
}

// The lamps mark each slot that holds a write-protected disk, and only
// while it holds one.
TEST_F(MediaSlots, ReadOnlyFollowsEachSlotsDisk) {
  auto readOnly = std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(2880 * 512), L"ro", true);
  auto writable = BlankFloppy(2880);
  auto slots = [&] {
    const MediaActivityState state = machine.MediaActivity();
    return std::vector<bool>{state.floppyReadOnly, state.diskCReadOnly, state.diskDReadOnly};
  };
  EXPECT_EQ(slots(), (std::vector<bool>{false, false, false}));
  machine.MountFloppy(readOnly);
  machine.MountHddC(writable);
  machine.MountHddD(readOnly);
  EXPECT_EQ(slots(), (std::vector<bool>{true, false, true}));
  machine.MountFloppy(writable);
  machine.MountHddC(readOnly);
  machine.MountHddD(nullptr);
  EXPECT_EQ(slots(), (std::vector<bool>{false, true, false}));
}

TEST_F(MediaSlots, TableFitsInTheSmallestRam) {
  // The table sits just below 1 MB, the top of the smallest RAM size; a
  // machine never has less, so the test shows the table lands inside RAM.
  EXPECT_GE(machine.ram.size(), 0xFEFD2u);
  machine.MountFloppy(BlankFloppy(720));
  EXPECT_EQ(machine.ram[0xFEFC7 + 4], 0x09);
}

// The window thread swaps floppies while the machine thread reads through
// INT 13h: every call sees either a whole disk or none, never a released one.
TEST_F(MediaSlots, SwapsWhileTheGuestReads) {
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; i < 300; ++i) machine.MountFloppy(i % 3 == 2 ? nullptr : BlankFloppy(i % 2 ? 2880 : 1440));
    done.store(true);
  });
  int reads = 0;
  while (!done.load() || reads < 50) {
    std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
    x86::Cpu& cpu = machine.cpu;
    cpu.regs[x86::kEax] = 0x0201;
    cpu.regs[x86::kEcx] = 0x0001;
    cpu.regs[x86::kEdx] = 0x0000;
    cpu.regs[x86::kEbx] = 0x0000;
    cpu.LoadRealModeSegment(x86::kEs, 0x1000);
    machine.ServiceDiskInt13(cpu);
    const uint8_t status = static_cast<uint8_t>(cpu.regs[x86::kEax] >> 8);
    EXPECT_TRUE(status == 0x00 || status == 0x80) << int{status};  // a disk, or an empty drive
    ++reads;
  }
  swapper.join();
}

}  // namespace
}  // namespace qel
