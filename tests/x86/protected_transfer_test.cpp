// IDT delivery and far transfers called directly: the checks and their
// faults, the rollback of a refused transfer, double and triple faults, and
// the flag rules of IRET.
#include <gtest/gtest.h>

#include "tests/x86/protected_fixture.h"
#include "x86/cpu_inline.h"

namespace qel::test {
namespace {

using x86::kCs;
using x86::kEsp;
using x86::kSs;

class TransferTest : public ProtectedFixture {
 protected:
  void SetUp() override {
    ProtectedFixture::SetUp();
    // A 32-bit TSS whose ring-0 stack is 10:8000h.
    SetGdt(5, MakeDescriptor(0x3000, 103, 0x89, 0));
    Put32(0x3004, 0x8000);
    Put32(0x3008, 0x10);
    SetGdt(6, MakeDescriptor(0, 0xFFFF, 0x9A, 0x00));  // 30: 16-bit ring-0 code
  }
  void EnterRing3() {
    x86::Cpu& c = Cpu();
    c.LoadSegment(kCs, 0x08, 2);
    c.cpl = 3;
    c.selectors[kCs] = 0x1B;
    c.segs[kCs].dpl = 3;
    c.selectors[kSs] = 0x23;
    c.segs[kSs].dpl = 3;
    c.regs[kEsp] = 0x6000;
    c.eip = 0x1234;
  }
};

TEST_F(TransferTest, IdtLimitAndGateChecks) {
  x86::Cpu& c = Cpu();
  c.idtr.limit = 0x3FF;
  FaultSeen seen = Catch([&] { c.Interrupt(0x80, true, std::nullopt); });
  EXPECT_EQ(seen.vector, 13);
  EXPECT_EQ(seen.code, 0x402u);
  EXPECT_EQ(seen.message, "Interrupt vector exceeds IDT limit");
  SetIdt(0x20, MakeGate(0x08, 0x5000, 0x0E));
  seen = Catch([&] { c.Interrupt(0x20, false, std::nullopt); });
  EXPECT_EQ(seen.vector, 11);
  EXPECT_EQ(seen.code, 0x20u * 8 + 2);
  SetIdt(0x21, MakeGate(0x08, 0x5000, 0x8C));
  EXPECT_EQ(Catch([&] { c.Interrupt(0x21, false, std::nullopt); }).message, "Unsupported IDT gate type");
}

TEST_F(TransferTest, SoftwareIntFromRing3NeedsGateDpl) {
  SetIdt(0x40, MakeGate(0x08, 0x5000, 0x8E));
  x86::Cpu& c = Cpu();
  EnterRing3();
  c.LoadLdtr(0);
  c.LoadTr(0x28);
  const FaultSeen seen = Catch([&] { c.Interrupt(0x40, true, std::nullopt); });
  EXPECT_EQ(seen.code, 0x40u * 8 + 2);
  EXPECT_EQ(seen.message, "Software interrupt privilege violation");
  // As a hardware interrupt the same vector is delivered onto the ring-0 stack.
  EXPECT_TRUE(c.Interrupt(0x40, false, std::nullopt));
  EXPECT_EQ(c.cpl, 0);
  EXPECT_EQ(c.selectors[kSs], 0x10);
  EXPECT_EQ(c.regs[kEsp], 0x8000u - 20);
  EXPECT_EQ(c.eip, 0x5000u);
  EXPECT_EQ(c.ReadLinear32(0x8000 - 20), 0x1234u);
  EXPECT_EQ(c.ReadLinear32(0x8000 - 16), 0x1Bu);
  EXPECT_EQ(c.ReadLinear32(0x8000 - 8), 0x6000u);
  EXPECT_EQ(c.ReadLinear32(0x8000 - 4), 0x23u);
}

TEST_F(TransferTest, NoTssGivesTsButTargetChecksComeFirst) {
  x86::Cpu& c = Cpu();
  EnterRing3();
  SetIdt(0x41, MakeGate(0x08, 0x5000, 0xEE));
  FaultSeen seen = Catch([&] { c.Interrupt(0x41, false, std::nullopt); });
  EXPECT_EQ(seen.vector, 10);
  EXPECT_EQ(seen.message, "No task-state segment loaded");
  SetGdt(7, MakeDescriptor(0, 0xFFFF, 0x1A, 0));  // not-present code
  SetIdt(0x41, MakeGate(0x38, 0x5000, 0xEE));
  seen = Catch([&] { c.Interrupt(0x41, false, std::nullopt); });
  EXPECT_EQ(seen.vector, 11);
  EXPECT_EQ(seen.code, 0x38u);
}

TEST_F(TransferTest, FailedDeliveryRollsBack) {
  x86::Cpu& c = Cpu();
  SetGdt(7, MakeDescriptor(0, 0x0FFF, 0x9A, 0x40));
  SetIdt(0x42, MakeGate(0x38, 0x5000, 0x8E));  // entry beyond the 4 KiB limit
  c.eip = 0x4444;
  const uint32_t esp = c.regs[kEsp];
  const uint32_t flags = c.eflags | x86::kFlagIf;
  c.eflags = flags;
  const FaultSeen seen = Catch([&] { c.Interrupt(0x42, false, std::nullopt); });
  EXPECT_EQ(seen.message, "Code segment limit exceeded");
  EXPECT_EQ(seen.code, 0x38u);
  EXPECT_EQ(c.regs[kEsp], esp);
  EXPECT_EQ(c.eip, 0x4444u);
  EXPECT_EQ(c.selectors[kCs], 0x08);
  EXPECT_EQ(c.eflags, flags);
  EXPECT_EQ(c.interruptRollbacks, 1u);
}

TEST_F(TransferTest, ThirtyTwoBitGateIntoSixteenBitCodeUsesLowOffset) {
  x86::Cpu& c = Cpu();
  SetIdt(0x43, MakeGate(0x30, 0x00011234, 0x8E));
  EXPECT_TRUE(c.Interrupt(0x43, false, std::nullopt));
  EXPECT_EQ(c.eip, 0x1234u);
  EXPECT_EQ(c.eflags & x86::kFlagIf, 0u);
}

TEST_F(TransferTest, FaultPairsEscalate) {
  x86::Cpu& c = Cpu();
  // #GP handler not present: delivering the #GP raises #NP, a contributory
  // pair, so a #DF is delivered through its own gate.
  SetIdt(8, MakeGate(0x08, 0x6600, 0x8E));
  SetIdt(13, MakeGate(0x08, 0x6500, 0x0E));
  c.DeliverFault(x86::CpuFault(13, 0, "test"));
  EXPECT_EQ(c.eip, 0x6600u);
  EXPECT_EQ(c.doubleFaults, 1u);
  EXPECT_EQ(c.ReadLinear32(c.regs[kEsp]), 0u);  // #DF pushes error code 0
  // A #GP while delivering a #PF escalates too; a #PF while delivering a #GP
  // does not.
  EXPECT_TRUE(x86::Cpu::IsDoubleFault(14, 13));
  EXPECT_FALSE(x86::Cpu::IsDoubleFault(13, 14));
  EXPECT_FALSE(x86::Cpu::IsDoubleFault(6, 13));
  // With the #DF gate gone as well, the step reports a triple fault.
  SetIdt(8, 0);
  EXPECT_THROW(c.DeliverFault(x86::CpuFault(13, 0, "test")), x86::CpuFault);
  EXPECT_EQ(c.doubleFaultDeliveryFaults, 1u);
}

TEST_F(TransferTest, TripleFaultPulsesTheResetLine) {
  x86::Cpu& c = Cpu();
  // 0F 0B (UD2) with an empty IDT.
  c.idtr.limit = 0;
  Ram()[0x5000] = 0x0F;
  Ram()[0x5001] = 0x0B;
  c.eip = 0x5000;
  c.Step();
  const Machine& m = runner.GetMachine();
  EXPECT_FALSE(c.halted);
  EXPECT_TRUE(m.IsSoftRestartPending());
  EXPECT_EQ(m.softRestartReason.rfind("Restart: triple fault after ", 0), 0u) << m.softRestartReason;
}

TEST_F(TransferTest, FarTransferChecksAndRollback) {
  x86::Cpu& c = Cpu();
  SetGdt(7, MakeDescriptor(0, 0xFFFF, 0x1A, 0));  // 38: not present
  SetGdt(8, MakeGate(0x08, 0x5000, 0xEC, 0));     // 40: call gate
  SetGdt(9, MakeDescriptor(0x3000, 103, 0x8B, 0));  // 48: busy TSS
  c.eip = 0x2222;
  const uint32_t esp = c.regs[kEsp];
  FaultSeen seen = Catch([&] { c.ProtectedFarTransfer(0x38, 0x10, true, 32); });
  EXPECT_EQ(seen.vector, 11);
  EXPECT_EQ(seen.message, "Far-transfer segment not present");
  EXPECT_EQ(c.regs[kEsp], esp);
  EXPECT_EQ(c.eip, 0x2222u);
  seen = Catch([&] { c.ProtectedFarTransfer(0x40, 0, false, 32); });
  EXPECT_EQ(seen.code, 0x40u);
  EXPECT_EQ(seen.message, "JMP through a call gate is unsupported by this path");
  EXPECT_EQ(Catch([&] { c.ProtectedFarTransfer(0x48, 0, true, 32); }).message, "Task is already busy");
  EXPECT_EQ(Catch([&] { c.ProtectedFarTransfer(0x10, 0, false, 32); }).message, "Far transfer to non-code segment");
  EXPECT_EQ(Catch([&] { c.ProtectedFarTransfer(0, 0, false, 32); }).message, "Null far-transfer selector");
  // A good far call pushes CS:EIP and lands.
  c.ProtectedFarTransfer(0x30, 0x12345, true, 32);
  EXPECT_EQ(c.eip, 0x2345u);
  EXPECT_EQ(c.selectors[kCs], 0x30);
  EXPECT_EQ(c.regs[kEsp], esp - 8);
}

TEST_F(TransferTest, IretFlagRules) {
  x86::Cpu& c = Cpu();
  EnterRing3();
  c.eflags = 0x0002;  // IOPL 0, IF clear
  // Frame for a same-ring IRETD at ring 3: EIP, CS, EFLAGS with IOPL 3 and IF.
  c.regs[kEsp] = 0x6000;
  Put32(0x6000, 0x7777);
  Put32(0x6004, 0x1B);
  Put32(0x6008, 0x3202);
  c.Iret(32);
  EXPECT_EQ(c.eip, 0x7777u);
  EXPECT_EQ(c.eflags & x86::kFlagIopl, 0u);
  EXPECT_EQ(c.eflags & x86::kFlagIf, 0u);
}

TEST_F(TransferTest, IretToVirtual8086NeedsRing0AndDwords) {
  x86::Cpu& c = Cpu();
  const uint32_t frame[9] = {0x0100, 0x2000, 0x20202, 0x0FFE, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
  for (int i = 0; i < 9; ++i) Put32(0x6000 + 4 * i, frame[i]);
  c.regs[kEsp] = 0x6000;
  c.Iret(32);
  EXPECT_TRUE(c.eflags & x86::kFlagVm);
  EXPECT_EQ(c.CurrentPrivilege(), 3);
  EXPECT_EQ(c.segs[kCs].base, 0x20000u);
  EXPECT_EQ(c.segs[kSs].base, 0x30000u);
  EXPECT_EQ(c.segs[x86::kGs].base, 0x70000u);
  EXPECT_EQ(c.regs[kEsp], 0x0FFEu);
  EXPECT_EQ(c.eip, 0x100u);
}

TEST_F(TransferTest, NestedIretWithNullBackLink) {
  x86::Cpu& c = Cpu();
  c.LoadTr(0x28);
  c.eflags |= x86::kFlagNt;
  const FaultSeen seen = Catch([&] { c.Iret(32); });
  EXPECT_EQ(seen.vector, 10);
  EXPECT_EQ(seen.code, 0u);
  EXPECT_EQ(seen.message, "Nested-task IRET has a null backlink");
}

TEST_F(TransferTest, FarReturnToOuterRingClearsInnerDataSegments) {
  x86::Cpu& c = Cpu();
  // RETF 8 frame on the ring-0 stack: EIP, CS 1Bh, 8 bytes of parameters,
  // ESP, SS 23h.
  c.regs[kEsp] = 0x7000;
  Put32(0x7000, 0x4321);
  Put32(0x7004, 0x1B);
  Put32(0x7010, 0x5FF8);
  Put32(0x7014, 0x23);
  c.LoadSegment(x86::kEs, 0x23, 0);
  c.FarReturn(32, 8);
  EXPECT_EQ(c.cpl, 3);
  EXPECT_EQ(c.eip, 0x4321u);
  EXPECT_EQ(c.regs[kEsp], 0x6000u);
  EXPECT_EQ(c.selectors[x86::kDs], 0);
  EXPECT_FALSE(c.segs[x86::kDs].valid);
  EXPECT_EQ(c.selectors[x86::kEs], 0x23);
}

TEST_F(TransferTest, FaultWhileLoadingTheNewTaskBelongsToIt) {
  x86::Cpu& c = Cpu();
  c.LoadTr(0x28);
  // Task B's CS names a data segment.
  SetGdt(7, MakeDescriptor(0x3200, 103, 0x89, 0));
  Put32(0x3200 + 32, 0x5555);       // EIP
  Put32(0x3200 + 36, 2);            // EFLAGS
  Put16(0x3200 + 76, 0x10);         // CS
  Put16(0x3200 + 80, 0x10);         // SS
  c.eip = 0x1111;
  const FaultSeen seen = Catch([&] { c.ProtectedFarTransfer(0x38, 0, false, 32); });
  EXPECT_EQ(seen.vector, 10);
  EXPECT_EQ(seen.code, 0x10u);
  EXPECT_EQ(seen.message, "Invalid task CS");
  EXPECT_EQ(c.tr.selector, 0x38);
  EXPECT_EQ(c.eip, 0x5555u);
  EXPECT_EQ(c.instructionStart, 0x5555u);
  // The JMP left the old task available and the new one busy.
  EXPECT_EQ(Ram()[kGdtBase + 5 * 8 + 5], 0x89);
  EXPECT_EQ(Ram()[kGdtBase + 7 * 8 + 5], 0x8B);
}

// A TSS image is guest memory and may hold any bits in its EFLAGS; the
// new task's flags keep only those a 486 has (bit 1 set, the reserved
// bits clear), as after IRET or POPF. A JMP leaves NT clear.
TEST_F(TransferTest, TheNewTasksFlagsKeepOnlyTheDefinedBits) {
  x86::Cpu& c = Cpu();
  c.LoadTr(0x28);
  SetGdt(7, MakeDescriptor(0x3200, 103, 0x89, 0));
  Put32(0x3200 + 32, 0x5555);                   // EIP
  Put32(0x3200 + 36, ~x86::kFlagVm);           // EFLAGS: every bit but VM
  Put16(0x3200 + 76, 0x08);                     // CS
  Put16(0x3200 + 80, 0x10);                     // SS
  c.ProtectedFarTransfer(0x38, 0, false, 32);
  EXPECT_EQ(c.tr.selector, 0x38);
  EXPECT_EQ(c.eip, 0x5555u);
  EXPECT_EQ(c.eflags, (~(x86::kFlagVm | x86::kFlagNt) & x86::kDefinedFlags) | x86::kFlagReserved1);
}

TEST_F(TransferTest, Virtual8086Through16BitGatePushesAWordFrame) {
  x86::Cpu& c = Cpu();
  c.LoadTr(0x28);
  SetIdt(0x44, MakeGate(0x08, 0x5000, 0x86));  // 16-bit interrupt gate
  c.eflags |= x86::kFlagVm;
  c.cpl = 3;
  for (int i = 0; i < 6; ++i) c.LoadRealSegment(i, 0x100 + i);
  c.regs[kEsp] = 0x0FF0;
  c.eip = 0x0234;
  EXPECT_TRUE(c.Interrupt(0x44, false, std::nullopt));
  // GS FS DS ES SS SP FLAGS CS IP, one word each, on the ring-0 stack.
  EXPECT_EQ(c.regs[kEsp], 0x8000u - 18);
  const uint16_t expected[9] = {0x0234, 0x101, 0x0002, 0x0FF0, 0x102, 0x100, 0x103, 0x104, 0x105};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c.ReadLinear16(0x8000 - 18 + 2 * i), expected[i]) << "word " << i;
  EXPECT_FALSE(c.eflags & x86::kFlagVm);
  EXPECT_EQ(c.eip, 0x5000u);
  EXPECT_FALSE(c.segs[x86::kDs].valid);
}

}  // namespace
}  // namespace qel::test
