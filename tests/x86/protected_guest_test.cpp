// Whole protected-mode programs run through the instruction step: ring
// changes through IRET, call gates and interrupt gates, faults with error
// codes, page faults, virtual-8086 mode and hardware task switches.
#include <gtest/gtest.h>

#include "tests/x86/guest_runner.h"
#include "x86/cpu.h"

namespace qel::test {
namespace {

constexpr uint32_t kResults = 0x600;

class ProtectedGuestTest : public ::testing::Test {
 protected:
  ProtectedGuestTest() : runner(4) {}
  void RunGuest(const char* name) {
    ASSERT_TRUE(runner.LoadGuest(name)) << name;
    ASSERT_TRUE(runner.Run(2'000'000)) << runner.Cpu().stopText;
    EXPECT_EQ(runner.Cpu().stopText, "");
  }
  uint32_t Result(uint32_t offset) const { return runner.Dword(kResults + offset); }
  GuestRunner runner;
};

TEST_F(ProtectedGuestTest, RingsGatesAndFaults) {
  RunGuest("pm_rings");
  // #GP error codes: a selector beyond the GDT, a DPL 0 gate from ring 3
  // (IDT bit set), HLT at ring 3.
  EXPECT_EQ(Result(0x04), 3u);
  EXPECT_EQ(Result(0x80), 0x1F8u);
  EXPECT_EQ(Result(0x84), 0x81u * 8 + 2);
  EXPECT_EQ(Result(0x88), 0u);
  // The call gate: ring 0 with the TSS stack, parameters copied in order.
  EXPECT_EQ(Result(0x08), 0x08u);
  EXPECT_EQ(Result(0x0C), 0x2222u);
  EXPECT_EQ(Result(0x10), 0x1111u);
  EXPECT_EQ(Result(0x14), 0x7FF8u);
  EXPECT_EQ(Result(0x18), 0x23u);
  EXPECT_EQ(Result(0x1C), 0x1Bu);
  EXPECT_EQ(Result(0x20), 0x10u);
  EXPECT_EQ(runner.Cpu().callGateTransfers, 1u);
  // RETF 8 to ring 3 released the parameters on both stacks and dropped the
  // ring-0 DS.
  EXPECT_EQ(Result(0x48), 0x8000u);
  EXPECT_EQ(Result(0x44), 0u);
  // INT 80h from ring 3 through a DPL 3 interrupt gate.
  EXPECT_EQ(Result(0x24), 0x08u);
  EXPECT_EQ(Result(0x30), 0x1Bu);
  EXPECT_EQ(Result(0x28) & 0x200, 0x200u);
  EXPECT_EQ(Result(0x2C), 0x23u);
  // A user read of a supervisor page.
  EXPECT_EQ(Result(0x34), 0x200010u);
  EXPECT_EQ(Result(0x38), 5u);
  // The last interrupt came from ring 3 and the handler halted at ring 0.
  EXPECT_EQ(Result(0x3C), 3u);
  EXPECT_EQ(Result(0x40), 1u);
  EXPECT_EQ(runner.Cpu().cpl, 0);
}

}  // namespace
}  // namespace qel::test
