// The step's bookkeeping (costs, counters, halted and restart paths), the
// REP slice and bulk rules, and the restartable state after faults raised
// part-way through an instruction. Faults are provoked with paging: the
// page at 9000h is left not present.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/x86/instruction_harness.h"

namespace qel::test {
namespace {

using x86::Cpu;

constexpr uint32_t kMissingPage = 0x9000;

// Identity-maps the first 4 MiB except kMissingPage and turns on protected
// mode and paging with the real-mode segment caches still loaded.
void EnableIdentityPaging(InstructionHarness& harness) {
  Machine& m = harness.GetMachine();
  const uint32_t directory = 0x10000, table = 0x11000;
  const uint32_t pde = table | 7;
  std::memcpy(m.ram.data() + directory, &pde, 4);
  for (uint32_t i = 0; i < 1024; ++i) {
    const uint32_t pte = (i * 0x1000) == kMissingPage ? 0 : ((i * 0x1000) | 7);
    std::memcpy(m.ram.data() + table + i * 4, &pte, 4);
  }
  Cpu& cpu = harness.Cpu();
  cpu.cr3 = directory;
  cpu.WriteCr0(0x80000011);
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A fault that cannot be delivered shuts the processor down, which pulses
// the board's reset line; the reset itself waits for the next step, so the
// registers still show the faulting instruction.
std::string PendingReset(Machine& m) { return m.IsSoftRestartPending() ? m.softRestartReason : std::string(); }

TEST(Step, SoftRestartWinsAndCountsNoInstruction) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  harness.GetMachine().softRestartPending.store(true);
  const uint64_t instructions = cpu.instructions;
  const uint64_t cycles = cpu.cycles;
  EXPECT_EQ(harness.Run({0x90}), 12);
  EXPECT_EQ(cpu.instructions, instructions);
  EXPECT_EQ(cpu.cycles, cycles + 12);
}

TEST(Step, HaltedStepCostsOneAndCountsNothing) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  EXPECT_EQ(harness.Run({0xF4}), 2);
  EXPECT_TRUE(cpu.halted);
  const uint64_t instructions = cpu.instructions;
  const uint64_t cycles = cpu.cycles;
  EXPECT_EQ(cpu.Step(), 1);
  EXPECT_EQ(cpu.instructions, instructions);
  EXPECT_EQ(cpu.cycles, cycles);
}

TEST(Step, RealModeExceptionWithEmptyVectorStops) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  // MOV CS, AX is invalid: #UD through an empty IVT entry 6.
  EXPECT_EQ(harness.Run({0x8E, 0xC8}), 1);
  EXPECT_TRUE(cpu.halted);
  EXPECT_EQ(cpu.stopText, "Real-mode exception: Invalid segment register");
  EXPECT_EQ(cpu.eip, 0x7C00u);
}

TEST(Step, RealModeExceptionIsDeliveredThroughTheVectorTable) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  const uint32_t entry = 0x1234u | (0x0500u << 16);
  std::memcpy(m.ram.data() + 6 * 4, &entry, 4);
  cpu.regs[x86::kEsp] = 0x7000;
  EXPECT_EQ(harness.Run({0x8E, 0xC8}, 0x202), 10);
  EXPECT_FALSE(cpu.halted);
  EXPECT_EQ(cpu.selectors[x86::kCs], 0x0500);
  EXPECT_EQ(cpu.eip, 0x1234u);
  EXPECT_EQ(cpu.eflags & 0x200, 0u);
  // The frame holds the faulting instruction's address and the old flags.
  uint16_t frame[3];
  std::memcpy(frame, m.ram.data() + 0x7000 - 6, 6);
  EXPECT_EQ(frame[0], 0x7C00);
  EXPECT_EQ(frame[1], 0);
  EXPECT_EQ(frame[2] & 0x200, 0x200);
}

TEST(Step, ProtectedModeFaultNeverEscapesStep) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  cpu.WriteCr0(cpu.cr0 | 1);
  int cost = 0;
  EXPECT_NO_THROW(cost = harness.Run({0xCC}));
  EXPECT_EQ(cost, 1);
  EXPECT_FALSE(cpu.halted);
  EXPECT_TRUE(StartsWith(PendingReset(harness.GetMachine()), "Restart: triple fault after "))
      << harness.GetMachine().softRestartReason;
  // The reset boots again; with nothing to boot the processor stops.
  EXPECT_NO_THROW(cpu.Step());
  EXPECT_TRUE(cpu.halted);
  EXPECT_EQ(cpu.stopText, "Mount a floppy or HDD image first.");
}

TEST(Step, RepMovsWithZeroCountCostsOnlyTheInstruction) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  cpu.regs[x86::kEcx] = 0;
  const uint64_t cycles = cpu.cycles;
  harness.Run({0xF3, 0xA4});
  EXPECT_EQ(cpu.cycles, cycles + 2);
  EXPECT_EQ(cpu.eip, 0x7C02u);
}

TEST(Step, RepInswChargesTwoCyclesPerIteration) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  cpu.regs[x86::kEcx] = 10;
  cpu.regs[x86::kEdi] = 0x2000;
  cpu.regs[x86::kEdx] = 0x0100;  // a port nothing decodes: all ones
  const uint64_t cycles = cpu.cycles;
  harness.Run({0xF3, 0x6D});
  EXPECT_EQ(cpu.cycles, cycles + 22);
  EXPECT_EQ(cpu.regs[x86::kEdi], 0x2014u);
  EXPECT_EQ(harness.GetMachine().ram[0x2000], 0xFF);
}

TEST(Step, RepStosdRunsInBulkSlicesAndRewinds) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  cpu.LoadRealModeSegment(x86::kEs, 0x2000);
  cpu.regs[x86::kEdi] = 0;
  cpu.regs[x86::kEcx] = 20000;
  cpu.regs[x86::kEax] = 0x11223344;
  harness.Run({0x67, 0xF3, 0x66, 0xAB});
  EXPECT_EQ(cpu.regs[x86::kEcx], 20000u - 16384u);
  EXPECT_EQ(cpu.eip, 0x7C00u);
  EXPECT_EQ(cpu.repRewinds, 1u);
  EXPECT_EQ(m.statCounters[kStatBulkStringBytes], 16384u * 4);
  cpu.Step();
  EXPECT_EQ(cpu.regs[x86::kEcx], 0u);
  EXPECT_EQ(cpu.regs[x86::kEdi], 80000u);
  EXPECT_EQ(cpu.eip, 0x7C04u);
  uint32_t last;
  std::memcpy(&last, m.ram.data() + 0x20000 + 79996, 4);
  EXPECT_EQ(last, 0x11223344u);
}

TEST(Step, RepStosdWithDirectionFlagRunsSlicesOfIterations) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  cpu.LoadRealModeSegment(x86::kEs, 0x2000);
  cpu.regs[x86::kEdi] = 80000 - 4;
  cpu.regs[x86::kEcx] = 20000;
  harness.Run({0x67, 0xF3, 0x66, 0xAB}, 0x400);
  EXPECT_EQ(cpu.regs[x86::kEcx], 20000u - 16384u);
  EXPECT_EQ(cpu.eip, 0x7C00u);
  EXPECT_EQ(harness.GetMachine().statCounters[kStatBulkStringBytes], 0u);
  cpu.Step();
  EXPECT_EQ(cpu.regs[x86::kEcx], 0u);
  EXPECT_EQ(cpu.regs[x86::kEdi], 0xFFFFFFFCu);
}

TEST(Step, FaultMidRepLeavesCompletedIterations) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  for (uint32_t i = 0; i < 0x200; ++i) m.ram[0x8000 + i] = static_cast<uint8_t>(i);
  EnableIdentityPaging(harness);
  cpu.regs[x86::kEsi] = 0x8000;
  cpu.regs[x86::kEdi] = 0x8F00;
  cpu.regs[x86::kEcx] = 0x200;
  harness.Run({0xF3, 0xA4});
  EXPECT_TRUE(StartsWith(PendingReset(harness.GetMachine()), "Restart: triple fault after Page table entry not present"))
      << harness.GetMachine().softRestartReason;
  EXPECT_EQ(cpu.regs[x86::kEcx], 0x100u);
  EXPECT_EQ(cpu.regs[x86::kEsi], 0x8100u);
  EXPECT_EQ(cpu.regs[x86::kEdi], 0x9000u);
  EXPECT_EQ(cpu.eip, 0x7C00u);
  EXPECT_EQ(cpu.cr2, kMissingPage);
  EXPECT_EQ(m.ram[0x8FFF], 0xFF);
}

struct RestartCase {
  const char* name;
  std::vector<uint8_t> code;
  uint32_t esp;
  uint32_t ebp;
};

class RestartableFault : public ::testing::TestWithParam<RestartCase> {};

// PUSHA, POPA and ENTER that fault part-way put ESP back and leave the
// registers as they were, so the instruction can be restarted.
TEST_P(RestartableFault, StackPointerAndRegistersAreRestored) {
  const RestartCase& c = GetParam();
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  EnableIdentityPaging(harness);
  const uint32_t values[8] = {0x11, 0x22, 0x33, 0x44, c.esp, c.ebp, 0x77, 0x88};
  for (int r = 0; r < 8; ++r) cpu.regs[r] = values[r];
  harness.Run(c.code);
  EXPECT_TRUE(StartsWith(PendingReset(harness.GetMachine()), "Restart: triple fault after Page table entry not present"))
      << harness.GetMachine().softRestartReason;
  for (int r = 0; r < 8; ++r) EXPECT_EQ(cpu.regs[r], values[r]) << c.name << " register " << r;
  EXPECT_EQ(cpu.eip, 0x7C00u);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, RestartableFault,
    ::testing::Values(RestartCase{"Pusha", {0x60}, 0xA008, 0x66},
                      RestartCase{"Pushad", {0x66, 0x60}, 0xA010, 0x66},
                      RestartCase{"Popa", {0x61}, 0x8FF8, 0x66},
                      RestartCase{"EnterNested", {0xC8, 0x10, 0x00, 0x02}, 0xA002, 0x9002},
                      RestartCase{"EnterPushFaults", {0xC8, 0x10, 0x00, 0x00}, 0xA000, 0x66}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

TEST(Step, InsChecksTheDestinationBeforeReadingThePort) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  EnableIdentityPaging(harness);
  cpu.regs[x86::kEdi] = kMissingPage + 0x10;
  cpu.regs[x86::kEdx] = 0x60;
  harness.Run({0x6C});
  EXPECT_TRUE(StartsWith(PendingReset(harness.GetMachine()), "Restart: triple fault after Page table entry not present"))
      << harness.GetMachine().softRestartReason;
  EXPECT_EQ(cpu.regs[x86::kEdi], kMissingPage + 0x10);
  EXPECT_EQ(cpu.eip, 0x7C00u);
}

TEST(Step, PagedWordWriteAcrossIntoMissingPageChangesNothing) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  EnableIdentityPaging(harness);
  m.ram[0x8FFE] = 0xAA;
  m.ram[0x8FFF] = 0xBB;
  cpu.regs[x86::kEax] = 0x12345678;
  cpu.regs[x86::kEbx] = 0x8FFE;
  harness.Run({0x66, 0x89, 0x07});  // MOV [BX], EAX
  EXPECT_EQ(m.ram[0x8FFE], 0xAA);
  EXPECT_EQ(m.ram[0x8FFF], 0xBB);
  EXPECT_EQ(m.statCounters[kStatSplitWrites], 0u);
}

TEST(Step, PagingWithoutProtectedModeIsRefused) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  const uint32_t before = cpu.cr0;
  EXPECT_THROW(cpu.WriteCr0(0x80000000u), x86::CpuFault);
  EXPECT_EQ(cpu.cr0, before);
}

// Code in the BIOS segment runs without a code window (the trap entries
// live there), byte by byte through the full fetch path.
TEST(Step, CodeInTheBiosSegmentRunsThroughTheCarefulPath) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  const uint8_t code[] = {0xB8, 0x34, 0x12, 0x40, 0xEB, 0x00, 0xF4};  // mov ax,1234h; inc ax; jmp $+2; hlt
  std::memcpy(m.ram.data() + 0xF1000, code, sizeof code);
  harness.Run({0xEA, 0x00, 0x10, 0x00, 0xF0});  // jmp F000:1000
  for (int i = 0; i < 4 && !cpu.halted; ++i) cpu.Step();
  EXPECT_TRUE(cpu.halted);
  EXPECT_EQ(cpu.regs[0] & 0xFFFF, 0x1235u);
  EXPECT_EQ(cpu.selectors[x86::kCs], 0xF000);
  EXPECT_EQ(cpu.eip, 0x1007u);
}

// A program that rewrites the instruction it is about to execute sees the
// new bytes: the code window reads guest RAM directly.
TEST(Step, SelfModifyingCodeIsSeen) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  // mov byte [7C06h], 42h ; mov al, 00h  (the immediate is rewritten to 42h)
  const std::vector<uint8_t> code = {0xC6, 0x06, 0x06, 0x7C, 0x42, 0xB0, 0x00, 0xF4};
  cpu.LoadRealModeSegment(x86::kDs, 0);
  harness.Run(code);
  cpu.Step();
  EXPECT_EQ(cpu.regs[0] & 0xFF, 0x42u);
}

TEST(Step, ResetValues) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  cpu.Reset();
  EXPECT_EQ(cpu.eflags, 2u);
  EXPECT_EQ(cpu.cr0, 0x60000010u);
  EXPECT_EQ(cpu.dr[6], 0xFFFF1FF0u);
  EXPECT_EQ(cpu.dr[7], 0x400u);
  EXPECT_EQ(cpu.segs[x86::kCs].limit, 0xFFFFu);
  cpu.regs[0] = 0xAABBCCDD;
  cpu.SetReg8(4, 0x12);
  EXPECT_EQ(cpu.regs[0], 0xAABB12DDu);
  cpu.SetReg16(0, 0x3456);
  EXPECT_EQ(cpu.regs[0], 0xAABB3456u);
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// The run loop makes its whole care test (pending interrupt with IF, the
// trap flag, a restart) only after instructions that can change what it
// looks at. These guests change it in every way an instruction can and
// must see the same as the one-step path: an interrupt unmasked by a port
// write is taken right after the OUT, one enabled by STI after the next
// instruction, and a trap flag set by POPF traps each following one.
TEST(RunSteps, NoticesWhatAnInstructionChangesAsSingleStepsDo) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    bool startWithInterruptsOn;
    uint16_t expectedAx;     // AX as the IRQ 1 handler found it (0 when none ran)
    uint16_t expectedTraps;  // single-step traps taken
  };
  const Case cases[] = {
      // sti; xor ax,ax; mov al,FDh; out 21h,al (unmask IRQ 1); inc ax x8; hlt
      {"unmasked by a port write",
       {0xFB, 0x31, 0xC0, 0xB0, 0xFD, 0xE6, 0x21, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xF4},
       false, 0x00FD, 0},
      // xor ax,ax; mov al,FDh; out 21h,al (IF still clear); inc ax; sti; inc ax x4; hlt
      {"enabled by STI",
       {0x31, 0xC0, 0xB0, 0xFD, 0xE6, 0x21, 0x40, 0xFB, 0x40, 0x40, 0x40, 0x40, 0xF4},
       false, 0x00FF, 0},
      // pushf; pop ax; or ah,1; push ax; popf; inc cx x3; hlt
      {"trap flag set by POPF",
       {0x9C, 0x58, 0x80, 0xCC, 0x01, 0x50, 0x9D, 0x41, 0x41, 0x41, 0xF4},
       false, 0, 3},
      // pushf; pop ax; or ah,1; push ax; popf; mov cx,3; rep movsb; hlt
      {"trap flag over REP MOVSB",
       {0x9C, 0x58, 0x80, 0xCC, 0x01, 0x50, 0x9D, 0xB9, 0x03, 0x00, 0xF3, 0xA4, 0xF4},
       false, 0, 4},
  };
  // IRQ 1 handler at 0000:0500: mov [600h],ax; hlt.
  const std::vector<uint8_t> irqHandler = {0xA3, 0x00, 0x06, 0xF4};
  // Single-step handler at 0000:0520: inc word [602h]; iret.
  const std::vector<uint8_t> trapHandler = {0xFF, 0x06, 0x02, 0x06, 0xCF};
  for (const Case& c : cases) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (chunked ? " (RunSteps)" : " (Step)"));
      GuestRunner runner;
      ASSERT_TRUE(runner.Load(c.code));
      Machine& m = runner.GetMachine();
      std::memcpy(m.ram.data() + 0x500, irqHandler.data(), irqHandler.size());
      std::memcpy(m.ram.data() + 0x520, trapHandler.data(), trapHandler.size());
      const uint32_t irqVector = 0x00000500, trapVector = 0x00000520;
      std::memcpy(m.ram.data() + 9 * 4, &irqVector, 4);
      std::memcpy(m.ram.data() + 1 * 4, &trapVector, 4);
      std::memset(m.ram.data() + 0x600, 0, 4);
      m.WritePort(0x21, 0xFF, 8);  // every line masked
      m.RaiseIrq(1);
      Cpu& cpu = runner.Cpu();
      if (c.startWithInterruptsOn) cpu.eflags |= 0x200;
      for (int i = 0; i < 1000 && !cpu.halted; ++i) {
        if (chunked) {
          cpu.RunSteps(64);
        } else {
          cpu.Step();
        }
      }
      ASSERT_TRUE(cpu.halted);
      EXPECT_EQ(runner.Word(0x600), c.expectedAx);
      EXPECT_EQ(runner.Word(0x602), c.expectedTraps);
    }
  }
}

}  // namespace
}  // namespace qel::test
