// A nasm boot sector run in the headless machine prints through INT 10h,
// draws in mode 13h and in a VBE mode; the frame snapshot must show each
// picture. The guest halts after each step.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text.h"
#include "machine/machine.h"
#include "storage/block_device.h"
#include "tests/guest_programs.h"

namespace qel {
namespace {

// Runs until the processor halts; false when it never does.
bool RunToHalt(Machine& machine) {
  machine.cpu.halted = 0;
  for (int i = 0; i < 200000; ++i) {
    machine.cpu.Step();
    if (machine.cpu.halted) return true;
  }
  return false;
}

std::string Row(const FrameSnapshot& s, uint32_t row) {
  std::string text;
  for (uint32_t c = 0; c < s.columns; ++c) text += static_cast<char>(s.text[2 * (row * s.columns + c)]);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(VideoBoot, PrintsAndDrawsThroughTheVideoBios) {
  std::vector<uint8_t> image = test_support::ReadGuestProgram("video_boot.bin");
  ASSERT_EQ(image.size(), 512u) << "video_boot.bin is missing from the assembled guest programs";
  image.resize(1474560, 0);
  Machine machine(4);
  machine.floppyA = std::make_shared<MemoryBlockDevice>(std::move(image), L"video_boot", true);
  std::wstring error;
  ASSERT_TRUE(machine.Boot(true, error)) << "the machine did not boot the floppy: " << WideToUtf8(error);
  machine.StopThread();
  ASSERT_TRUE(RunToHalt(machine)) << "the guest did not halt after printing its text";
  FrameSnapshot text = machine.SnapshotFrame();
  EXPECT_EQ(text.mode, 0x03);
  EXPECT_EQ(Row(text, 0), "QEL says hi");
  EXPECT_EQ(text.cursor, 11);

  ASSERT_TRUE(RunToHalt(machine));
  FrameSnapshot mode13 = machine.SnapshotFrame();
  ASSERT_EQ(mode13.frame.width, 320u);
  ASSERT_EQ(mode13.frame.height, 200);
  EXPECT_EQ(mode13.frame.pixels[20 * 320 + 10], machine.video.DacColor(0x2A));
  EXPECT_EQ(mode13.frame.pixels[100 * 320 + 160], machine.video.DacColor(0x0F));
  EXPECT_EQ(mode13.frame.pixels[100 * 320 + 191], machine.video.DacColor(0x0F));
  EXPECT_EQ(mode13.frame.pixels[100 * 320 + 192], machine.video.DacColor(0x00));

  ASSERT_TRUE(RunToHalt(machine));
  FrameSnapshot vbe = machine.SnapshotFrame();
  ASSERT_EQ(vbe.frame.width, 640u);
  ASSERT_EQ(vbe.frame.height, 480);
  // Offset 10000h is row 102, column 256.
  EXPECT_EQ(vbe.frame.pixels[102 * 640 + 256], machine.video.DacColor(0x0C));
  EXPECT_EQ(vbe.frame.pixels[102 * 640 + 255], machine.video.DacColor(0x00));
}

}  // namespace
}  // namespace qel
