// The whole road from a boot sector to a second stage: the machine loads
// sector 0 of a floppy image, the guest calls INT 13h through the BIOS, and
// the sectors it asked for run. Needs the processor; while the processor is
// only a placeholder that executes nothing, the test is skipped.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "storage/file_block_device.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

TEST(BootSecondStage, FloppyBootSectorLoadsItsSecondStage) {
  const std::vector<uint8_t> program =
      test_support::ReadBytes(std::filesystem::path(QEL_GUEST_DIR) / "boot_second_stage.bin");
  ASSERT_EQ(program.size(), 2048u);
  test_support::TempDir dir;
  std::vector<uint8_t> image(2880 * 512, 0xF6);
  std::copy(program.begin(), program.end(), image.begin());
  test_support::WriteBytes(dir.File("boot.img"), image);

  Machine machine(1);
  machine.MountFloppy(std::make_shared<FileBlockDevice>(dir.WideFile("boot.img"), false));
  std::wstring error;
  ASSERT_TRUE(machine.Boot(true, error));

  std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
  ASSERT_TRUE(std::equal(program.begin(), program.begin() + 512, machine.ram.begin() + 0x7C00));
  machine.cpu.Step();
  if (machine.cpu.instructions == 0) GTEST_SKIP() << "the processor does not execute instructions yet";
  if (!machine.IsHostServicedVector(0x13)) GTEST_SKIP() << "the BIOS does not serve INT 13h yet";
  for (int i = 0; i < 1'000'000 && !machine.cpu.halted; ++i) machine.cpu.Step();
  EXPECT_TRUE(machine.cpu.halted);
  EXPECT_EQ(machine.ReadPhysical16(0x500), 0x600Du);
  EXPECT_EQ(machine.ReadPhysical16(0x502), 0x4F12u);
  EXPECT_EQ(machine.ReadPhysical16(0x504), 0x0101u);
  EXPECT_EQ(machine.ReadPhysical16(0x506), 0x4321u);
}

}  // namespace
}  // namespace qel
