// Two-byte system instructions and control registers as real mode sees
// them, and the invalid two-byte opcodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/x86/instruction_harness.h"

namespace qel::test {
namespace {

using x86::Cpu;

TEST(SystemInstructions, CpuidLeaves) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  // Leaf 0 must report 1 as the highest leaf in EAX; regs 3, 2 and 1 are EBX, EDX and ECX in x86
  // encoding order.
  cpu.regs[0] = 0;
  harness.Run({0x0F, 0xA2});
  EXPECT_EQ(cpu.regs[0], 1u);
  EXPECT_EQ(cpu.regs[3], 0x756E6547u);
  EXPECT_EQ(cpu.regs[2], 0x49656E69u);
  EXPECT_EQ(cpu.regs[1], 0x6C65746Eu);
  cpu.regs[0] = 1;
  harness.Run({0x0F, 0xA2});
  EXPECT_EQ(cpu.regs[0], 0x480u);
  cpu.regs[0] = 2;
  // Leaf 2 lies past the highest leaf, and the preset 5s mean the OR below is 0 only if every
  // register was cleared.
  cpu.regs[1] = cpu.regs[2] = cpu.regs[3] = 5;
  harness.Run({0x0F, 0xA2});
  EXPECT_EQ(cpu.regs[0] | cpu.regs[1] | cpu.regs[2] | cpu.regs[3], 0u);
}

TEST(SystemInstructions, RdtscAsSecondInstructionAfterResetReadsTwo) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  // Steps by hand from a fresh reset, so only the NOP and RDTSC at 0000:7C00 run; EDX:EAX then
  // reads 2 with a zero high half.
  cpu.Reset();
  const uint8_t code[] = {0x90, 0x0F, 0x31};
  std::memcpy(m.ram.data() + 0x7C00, code, sizeof code);
  cpu.LoadRealModeSegment(x86::kCs, 0);
  cpu.eip = 0x7C00;
  cpu.Step();
  cpu.Step();
  EXPECT_EQ(cpu.regs[0], 2u);
  EXPECT_EQ(cpu.regs[2], 0u);
}

TEST(SystemInstructions, ControlAndDebugRegisterMoves) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  cpu.regs[0] = 0x12345FFF;
  // ModRM D8 selects CR3 and EAX; the low 12 bits are dropped, so 0x12345FFF reads back as
  // 0x12345000.
  harness.Run({0x0F, 0x22, 0xD8});  // MOV CR3, EAX
  EXPECT_EQ(cpu.cr3, 0x12345000u);
  cpu.regs[0] = 0;
  // A write of 0 to DR6 still reads back as 0xFFFF0FF0.
  harness.Run({0x0F, 0x23, 0xF0});  // MOV DR6, EAX
  harness.Run({0x0F, 0x21, 0xF3});  // MOV EBX, DR6
  EXPECT_EQ(cpu.regs[3], 0xFFFF0FF0u);
  harness.Run({0x0F, 0x23, 0xF8});  // MOV DR7, EAX
  // DR5 reads DR7, which returns the 0 written above as 0x400.
  harness.Run({0x0F, 0x21, 0xEB});  // MOV EBX, DR5 (reads DR7)
  EXPECT_EQ(cpu.regs[3], 0x400u);
  harness.Run({0x0F, 0x20, 0xC1});  // MOV ECX, CR0
  EXPECT_EQ(cpu.regs[1], cpu.cr0);
}

TEST(SystemInstructions, LmswCannotClearProtectionEnable) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  // PE is set first so that LMSW with AX = 0 has a PE bit it could clear; PE must stay set, yet
  // the write still counts.
  cpu.WriteCr0(cpu.cr0 | 1);
  cpu.regs[0] = 0;
  const uint64_t writes = cpu.cr0Writes;
  harness.Run({0x0F, 0x01, 0xF0});  // LMSW AX
  EXPECT_EQ(cpu.cr0 & 1, 1u);
  EXPECT_EQ(cpu.cr0Writes, writes + 1);
}

TEST(SystemInstructions, ModeSwitchesAreCounted) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  cpu.WriteCr0(cpu.cr0 | 1);
  EXPECT_EQ(cpu.realToProtectedSwitches, 1u);
  // VM and the instruction count are set before PE is cleared, so the switch can be seen to clear
  // VM and record 1234.
  cpu.eflags |= x86::kFlagVm;
  cpu.instructions = 1234;
  cpu.WriteCr0(cpu.cr0 & ~1u);
  EXPECT_EQ(cpu.protectedToRealSwitches, 1u);
  EXPECT_EQ(cpu.lastRealModeEntry, 1234);
  EXPECT_EQ(cpu.eflags & x86::kFlagVm, 0u);
}

TEST(SystemInstructions, LgdtWithSixteenBitOperandsKeepsTwentyFourBits) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  const uint8_t image[6] = {0x17, 0x00, 0x11, 0x22, 0x33, 0x44};
  std::memcpy(m.ram.data() + 0x600, image, sizeof image);
  cpu.LoadRealModeSegment(x86::kDs, 0);
  // ModRM 16 is LGDT with a 16-bit displacement; without 66h only 24 bits of the base are kept, so
  // bytes 11 22 33 44 give 0x00332211.
  harness.Run({0x0F, 0x01, 0x16, 0x00, 0x06});  // LGDT [600h]
  EXPECT_EQ(cpu.gdtr.limit, 0x17u);
  EXPECT_EQ(cpu.gdtr.base, 0x00332211u);
  harness.Run({0x66, 0x0F, 0x01, 0x1E, 0x00, 0x06});  // LIDT [600h], 32-bit
  EXPECT_EQ(cpu.idtr.base, 0x44332211u);
  // SGDT stores the limit at 610h and the base at 612h, where the 24-bit base loaded above must be
  // found.
  harness.Run({0x0F, 0x01, 0x06, 0x10, 0x06});  // SGDT [610h]
  uint32_t base;
  std::memcpy(&base, m.ram.data() + 0x612, 4);
  EXPECT_EQ(base, 0x00332211u);
}

class InvalidTwoByte : public ::testing::TestWithParam<std::vector<uint8_t>> {};

TEST_P(InvalidTwoByte, RaisesInvalidOpcode) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  // EIP must still be 0x7C00, the start of the faulting instruction.
  harness.Run(GetParam());
  EXPECT_TRUE(cpu.halted);
  EXPECT_EQ(cpu.eip, 0x7C00u);
  EXPECT_EQ(cpu.stopText.rfind("Real-mode exception: ", 0), 0u) << cpu.stopText;
}

// 0xE0 & 0xC7 clears the reg field, leaving /0 of the 0F BA group, which defines only /4 to /7.
INSTANTIATE_TEST_SUITE_P(Opcodes, InvalidTwoByte,
                         ::testing::Values(std::vector<uint8_t>{0x0F, 0x0B}, std::vector<uint8_t>{0x0F, 0x30},
                                           std::vector<uint8_t>{0x0F, 0x32}, std::vector<uint8_t>{0x0F, 0x40, 0xC0},
                                           std::vector<uint8_t>{0x0F, 0xC7, 0x08},
                                           std::vector<uint8_t>{0x0F, 0xBA, 0xE0 & 0xC7, 0x01},
                                           std::vector<uint8_t>{0xC6, 0xC8, 0x00},
                                           std::vector<uint8_t>{0xFF, 0xF8}, std::vector<uint8_t>{0xF1},
                                           std::vector<uint8_t>{0x0F, 0x20, 0x20}),
                         // Each case is named by its bytes: 0F_0B.
                         [](const ::testing::TestParamInfo<std::vector<uint8_t>>& info) {
                           std::string name;
                           for (uint8_t byte : info.param) {
                             char hex[4];
                             // Four bytes hold an underscore, two hex digits and the terminator;
                             // the underscore comes before every byte but the first.
                             std::snprintf(hex, sizeof hex, "%s%02X", name.empty() ? "" : "_", byte);
                             name += hex;
                           }
                           return name;
                         });

// HLT with TF set halts without the trap (the IVT entry of INT 1 is empty
// here, so a trap would stop the processor).
TEST(SystemInstructions, HltUnderTheTrapFlagHaltsUntrapped) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  // EIP 0x7C01 lies just past HLT, and the empty stop text shows that no exception was raised.
  EXPECT_EQ(harness.Run({0xF4}, x86::kFlagTf), 2);
  EXPECT_TRUE(cpu.halted);
  EXPECT_EQ(cpu.stopText, "");
  EXPECT_EQ(cpu.eip, 0x7C01u);
}

TEST(SystemInstructions, StiDelaysInterruptsByOneInstruction) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  harness.Run({0xFB});
  EXPECT_EQ(cpu.eflags & x86::kFlagIf, x86::kFlagIf);
  // The shadow records the instruction count at STI, from which the one-instruction delay is
  // measured.
  EXPECT_EQ(cpu.interruptShadow, static_cast<int64_t>(cpu.instructions));
}

}  // namespace
}  // namespace qel::test
