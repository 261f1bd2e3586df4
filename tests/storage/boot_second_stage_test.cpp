// The whole road from a boot sector to a second stage: the machine loads
// sector 0 of a floppy image, the guest calls INT 13h through the BIOS, and
// the sectors it asked for run.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "machine/machine.h"
#include "storage/file_block_device.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

TEST(BootSecondStage, FloppyBootSectorLoadsItsSecondStage) {
  const std::vector<uint8_t> program =
      test_support::ReadBytes(std::filesystem::path(QEL_GUEST_DIR) / "boot_second_stage.bin");
  // The program must be four whole 512-byte sectors; only the first is placed at 0x7C00 by the
  // machine, so any later ones must be read by the guest itself.
  ASSERT_EQ(program.size(), 2048u) << "boot_second_stage.bin is missing from the assembled guest programs";
  test_support::TempDir dir;
  // The 2880 sectors of 512 bytes make a 1.44 MB image, and filling the unused sectors with 0xF6
  // means a read from the wrong place brings back F6 bytes instead of zeros.
  std::vector<uint8_t> image(2880 * 512, 0xF6);
  std::copy(program.begin(), program.end(), image.begin());
  test_support::WriteBytes(dir.File("boot.img"), image);

  Machine machine(1);
  machine.MountFloppy(std::make_shared<FileBlockDevice>(dir.WideFile("boot.img"), false));
  std::wstring error;
  ASSERT_TRUE(machine.Boot(true, error)) << "the machine did not boot the floppy: " << WideToUtf8(error);

  std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
  ASSERT_TRUE(std::equal(program.begin(), program.begin() + 512, machine.ram.begin() + 0x7C00));
  // The step cap ends a guest that never halts, so the test fails with the CS:EIP report below
  // instead of hanging.
  for (int i = 0; i < 1'000'000 && !machine.cpu.halted; ++i) machine.cpu.Step();
  ASSERT_TRUE(machine.cpu.halted) << "the guest did not reach the halt at the end of its second stage, stopped at "
                                  << std::hex << machine.cpu.selectors[x86::kCs] << ":" << machine.cpu.eip
                                  << " after " << std::dec << machine.cpu.instructions << " instructions"
                                  << (machine.cpu.stopText.empty() ? "" : ": " + machine.cpu.stopText);
  // 0x600D at 0x500 is the value the guest programs write when they finish, the same word
  // disk_paths_test waits for; the words after it are compared as the guest left them.
  EXPECT_EQ(machine.ReadPhysical16(0x500), 0x600Du);
  EXPECT_EQ(machine.ReadPhysical16(0x502), 0x4F12u);
  EXPECT_EQ(machine.ReadPhysical16(0x504), 0x0101u);
  EXPECT_EQ(machine.ReadPhysical16(0x506), 0x4321u);
}

}  // namespace
}  // namespace qel
