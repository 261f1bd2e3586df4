// The processor keeps host addresses of display memory behind the S3 linear
// window and the SVGA bank window, as it does for RAM. A guest stores
// through both while they move (bank switches through the ports and the
// memory-mapped registers, the linear window switched off and on, paging
// remapped), and every store must land where the window showed at that
// moment: display memory and the rendered frame are checked afterwards, so
// a store the frame misses fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/x86/guest_runner.h"

namespace qel {
namespace {

struct Expected {
  const char* name;
  uint32_t vramOffset;
  uint32_t value;
};

// Where each store of direct_windows.asm must have landed in display memory.
constexpr Expected kStores[] = {
    {"LinearStore", 0x0000, 0x111111},
    {"LinearStoreThroughCachedPage", 0x0004, 0x111112},
    {"LinearFillFirst", 0x1000, 0x222222},
    {"LinearFillLast", 0x1FFC, 0x222222},
    {"LinearCopyFirst", 0x2000, 0x333333},
    {"LinearCopyLast", 0x2FFC, 0x333333},
    {"BankOne", 0x10000, 0x444444},
    {"BankTwoAfterPortSwitch", 0x20000, 0x555555},
    {"BankTwoBeforeRegisterWindowSwitch", 0x20004, 0x565656},
    {"BankThreeAfterRegisterWindowSwitch", 0x30000, 0x666666},
    {"OverlappingCopyRepeatsFirstElement0", 0x10104, 1},
    {"OverlappingCopyRepeatsFirstElement1", 0x10108, 1},
    {"OverlappingCopyRepeatsFirstElement2", 0x1010C, 1},
    {"StoreBeforeWindowOff", 0x3000, 0x999999},
    {"StoreAfterWindowOn", 0x3004, 0x888888},
    {"FillWhileWindowOffMissesDisplayMemory", 0x3100, 0},
    {"PagedStore", 0x4000, 0xAAAAAA},
    {"PagedFill", 0x4010, 0xBBBBBB},
    {"PagedFillLast", 0x401C, 0xBBBBBB},
    {"PagedStoreAfterRemap", 0x5000, 0xCCCCCC},
    {"PagedBankFour", 0x40000, 0xDDDDDD},
    {"PagedBankFive", 0x50000, 0xEEEEEE},
    {"PagedBankFiveFill", 0x5010C, 0xF0F0F0},
};

uint32_t VramDword(const Machine& machine, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, machine.video.vram.data() + offset, 4);
  return value;
}

class DirectWindows : public ::testing::TestWithParam<bool> {};

TEST_P(DirectWindows, StoresLandWhereTheWindowShowedThem) {
  test::GuestRunner runner(16);
  ASSERT_TRUE(runner.LoadGuest("direct_windows"));
  Machine& machine = runner.GetMachine();
  x86::Cpu& cpu = runner.Cpu();
  if (GetParam()) {
    for (int i = 0; i < 10000 && !cpu.halted; ++i) cpu.RunSteps(64);
  } else {
    ASSERT_TRUE(runner.Run(1'000'000));
  }
  ASSERT_TRUE(cpu.halted);
  ASSERT_TRUE(cpu.stopText.empty()) << cpu.stopText;
  EXPECT_EQ(runner.Dword(0x500), 0x111112u) << "read back through the linear window";
  for (const Expected& e : kStores) {
    EXPECT_EQ(VramDword(machine, e.vramOffset), e.value) << e.name;
  }

  // The frame shows what the stores left: the pixel holding each stored
  // byte has the colour of its bytes in display memory.
  VideoFrame frame;
  machine.video.RenderFrame(frame);
  ASSERT_EQ(frame.width, 640u);
  ASSERT_EQ(frame.height, 480);
  const uint32_t bytesPerPixel = machine.video.BytesPerPixel();
  const uint32_t lineBytes = machine.video.LineBytes();
  ASSERT_GE(bytesPerPixel, 3u);
  for (const Expected& e : kStores) {
    const uint32_t y = e.vramOffset / lineBytes;
    const uint32_t x = e.vramOffset % lineBytes / bytesPerPixel;
    const uint32_t start = y * lineBytes + x * bytesPerPixel;
    const uint32_t colour = VramDword(machine, start) & 0xFFFFFFu;
    EXPECT_EQ(frame.pixels[y * frame.width + x] & 0xFFFFFFu, colour) << e.name << " in the frame";
  }
}

INSTANTIATE_TEST_SUITE_P(RunModes, DirectWindows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Chunked" : "SingleSteps");
                         });

}  // namespace
}  // namespace qel
