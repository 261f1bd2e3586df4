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

namespace qel::test {
namespace {

TEST_F(ProtectedGuestTest, Virtual8086FrameAndReturn) {
  RunGuest("pm_v86");
  // The V86 segments are real-mode style and reach their linear addresses.
  EXPECT_EQ(Result(0x30), 0x80u);
  EXPECT_EQ(Result(0x44) & 0xFFFF, 0xBEEFu);
  // INT 30h with IOPL 0 is a #GP(0); the ring-0 stack holds the whole frame.
  EXPECT_EQ(Result(0x00), 0u);
  EXPECT_EQ(Result(0x08), 0u);
  EXPECT_EQ(Result(0x0C) & 0x23000u, 0x20000u);
  EXPECT_EQ(Result(0x10), 0x6000u);
  EXPECT_EQ(Result(0x14), 0u);
  EXPECT_EQ(Result(0x18), 0x80u);
  EXPECT_EQ(Result(0x1C), 0u);
  EXPECT_EQ(Result(0x20), 0x70u);
  EXPECT_EQ(Result(0x24), 0x90u);
  EXPECT_EQ(Result(0x2C), 0x7000u - 40);
  EXPECT_EQ(Result(0x28), 0u);  // DS was null on entry
  // IRETD went back to V86 past the INT; with IOPL 3 the next INT went
  // through the IDT.
  EXPECT_EQ(Result(0x34) & 0xFFFF, 1u);
  EXPECT_EQ(Result(0x38) & 0x23000u, 0x23000u);
  EXPECT_EQ(Result(0x3C), 0u);
  EXPECT_EQ(Result(0x40), 1u);
  EXPECT_EQ(runner.Cpu().v86Interrupts, 2u);
}

TEST_F(ProtectedGuestTest, TaskSwitchesByCallGateAndJump) {
  RunGuest("pm_task");
  // Inside the called task: NT set, back link to A, both TSSs busy.
  EXPECT_EQ(Result(0x00) & 0x4000, 0x4000u);
  EXPECT_EQ(Result(0x04), 0x28u);
  EXPECT_EQ(Result(0x08), 0x8Bu);
  EXPECT_EQ(Result(0x0C), 0x8Bu);
  EXPECT_EQ(Result(0x10), 0x30u);
  // Back in A: registers came back from A's TSS, B is available again.
  EXPECT_EQ(Result(0x38), 0xA0A0A0A0u);
  EXPECT_EQ(Result(0x14), 0x8Bu);
  EXPECT_EQ(Result(0x18), 0x89u);
  // The #GP through the task gate: a word error code on the 16-bit task's
  // stack, FS and GS null, CR0.TS set.
  EXPECT_EQ(Result(0x1C), 0x5000u - 2);
  EXPECT_EQ(Result(0x20), 0x1F8u);
  EXPECT_EQ(Result(0x24), 0u);
  EXPECT_EQ(Result(0x28) & 8, 8u);
  // JMP to B: NT clear, A available, B busy.
  EXPECT_EQ(Result(0x2C) & 0x4000, 0u);
  EXPECT_EQ(Result(0x30), 0x89u);
  EXPECT_EQ(Result(0x34), 0x8Bu);
  EXPECT_EQ(Result(0x3C), 1u);
  const x86::Cpu& c = runner.Cpu();
  EXPECT_EQ(c.taskSwitches, 5u);
  EXPECT_EQ(c.backLinkTaskSwitches, 2u);
  EXPECT_EQ(c.interruptTaskSwitches, 1u);
}

TEST_F(ProtectedGuestTest, PagingBitsInvlpgAndWriteProtect) {
  RunGuest("pm_paging");
  EXPECT_EQ(Result(0x00) & 0x60, 0x20u);  // read: A set, D clear
  EXPECT_EQ(Result(0x04) & 0x60, 0x60u);  // write: D set
  EXPECT_EQ(Result(0x08), 0x55555555u);   // stale until INVLPG
  EXPECT_EQ(Result(0x0C), 0x66666666u);
  EXPECT_EQ(Result(0x18), 0x77777777u);   // MOV CR3 flushed
  EXPECT_EQ(Result(0x10), 0x53008u);
  EXPECT_EQ(Result(0x14), 3u);
  EXPECT_EQ(Result(0x1C), 1u);
}

TEST_F(ProtectedGuestTest, HardwareInterruptAtRing3SwitchesStacks) {
  ASSERT_TRUE(runner.LoadGuest("pm_irq"));
  x86::Cpu& c = runner.Cpu();
  for (int i = 0; i < 100000 && runner.Dword(kResults + 0x18) == 0; ++i) c.Step();
  ASSERT_EQ(runner.Dword(kResults + 0x18), 1u) << c.stopText;
  for (int i = 0; i < 50; ++i) c.Step();
  EXPECT_EQ(runner.Dword(kResults), 0u);
  runner.GetMachine().RaiseIrq(3);
  ASSERT_TRUE(runner.Run(100000)) << c.stopText;
  runner.GetMachine().LowerIrq(3);
  EXPECT_EQ(c.stopText, "");
  EXPECT_EQ(Result(0x04), 0x1Bu);
  EXPECT_EQ(Result(0x08) & 0x200, 0x200u);
  EXPECT_EQ(Result(0x0C), 0x23u);
  EXPECT_EQ(Result(0x10), 0u);  // an interrupt gate clears IF
  EXPECT_EQ(Result(0x14), 1u);
  EXPECT_EQ(runner.GetMachine().irqCounters[3].load(), 1u);
}

}  // namespace
}  // namespace qel::test
