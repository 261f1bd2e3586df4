// Guest programs in nasm run from 0000:7C00 until HLT; each keeps its own
// failure count and the line of the last failing check in guest memory.
#include <gtest/gtest.h>

#include <string>

#include "tests/x86/guest_runner.h"

namespace qel::test {
namespace {

constexpr uint32_t kFailCount = 0x500;
constexpr uint32_t kFailLine = 0x502;
constexpr uint32_t kDoneFlag = 0x504;

void RunChecked(const char* name) {
  GuestRunner runner;
  ASSERT_TRUE(runner.LoadGuest(name)) << name;
  ASSERT_TRUE(runner.Run()) << "no HLT within the step cap";
  EXPECT_EQ(runner.Cpu().stopText, "");
  EXPECT_EQ(runner.Word(kDoneFlag), 0xD0E5) << "stopped early at " << std::hex << runner.Cpu().eip;
  std::string failures;
  for (uint32_t i = 0; i < runner.Word(kFailCount) && i < 16; ++i) failures += " " + std::to_string(runner.Word(0x510 + 2 * i));
  EXPECT_EQ(runner.Word(kFailCount), 0) << name << ": failing checks" << failures;
}

TEST(GuestPrograms, RealModeSweep) { RunChecked("cpu_sweep"); }
TEST(GuestPrograms, FaultMends) { RunChecked("cpu_mends"); }
TEST(GuestPrograms, TrapFlag) { RunChecked("cpu_trap_flag"); }
TEST(GuestPrograms, StringInstructions) { RunChecked("cpu_strings"); }
TEST(GuestPrograms, X87Probe) { RunChecked("cpu_x87"); }

}  // namespace
}  // namespace qel::test
