// Protected and virtual-8086 behaviour run through Step on a fixture whose
// tables are written from C++: the single-step trap through the IDT, the
// flags an IRETD may load, ENTER's check of its new frame, an interrupt from
// virtual-8086 mode through a 16-bit gate and directory entries with bit 7.
#include <gtest/gtest.h>

#include <initializer_list>

#include "tests/x86/protected_fixture.h"
#include "x86/cpu_inline.h"

namespace qel::test {
namespace {

using x86::kEsp;

constexpr uint32_t kCode = 0x4000;
constexpr uint32_t kHandler = 0x5000;

class ProtectedStepTest : public ProtectedFixture {
 protected:
  void SetUp() override {
    ProtectedFixture::SetUp();
    // A 32-bit TSS whose ring-0 stack is 10:8000h.
    SetGdt(5, MakeDescriptor(0x3000, 103, 0x89, 0));
    Put32(0x3004, 0x8000);
    Put32(0x3008, 0x10);
    Ram()[kHandler] = 0xF4;
  }
  void Code(std::initializer_list<uint8_t> bytes, uint32_t at = kCode) {
    for (uint8_t b : bytes) Ram()[at++] = b;
    Cpu().eip = kCode;
  }
  // Identity-maps the first 4 MiB with user, writable pages and turns
  // paging on.
  void PagingOn() {
    for (uint32_t i = 0; i < 1024; ++i) Put32(kTable + i * 4, (i << 12) | 7);
    Put32(kDirectory, kTable | 7);
    x86::Cpu& c = Cpu();
    c.cr3 = kDirectory;
    c.WriteCr0(c.cr0 | 0x80000000u);
  }
  uint32_t Stack32(uint32_t index) { return Cpu().ReadLinear32(Cpu().regs[kEsp] + 4 * index); }
};

TEST_F(ProtectedStepTest, TrapFlagEntersInt1ThroughTheIdt) {
  x86::Cpu& c = Cpu();
  SetIdt(1, MakeGate(0x08, kHandler, 0x8F));  // 32-bit trap gate
  // The fixture's load of SS holds a trap back over one instruction.
  Code({0x90, 0x90, 0x90});
  EXPECT_EQ(c.Step(), 2);
  c.eflags |= x86::kFlagTf;
  EXPECT_EQ(c.Step(), 12);
  EXPECT_EQ(c.eip, kHandler);
  EXPECT_EQ(c.eflags & x86::kFlagTf, 0u) << "the handler runs untraced";
  EXPECT_EQ(Stack32(0), kCode + 2) << "the trap returns to the next instruction";
  EXPECT_EQ(Stack32(1), 0x08u);
  EXPECT_EQ(Stack32(2) & x86::kFlagTf, x86::kFlagTf);
}

TEST_F(ProtectedStepTest, TrapFlagWaitsOneInstructionAfterMovSs) {
  x86::Cpu& c = Cpu();
  SetIdt(1, MakeGate(0x08, kHandler, 0x8F));
  c.regs[x86::kEax] = 0x10;
  Code({0x8E, 0xD0, 0x90, 0x90});  // mov ss, ax; nop
  c.eflags |= x86::kFlagTf;
  EXPECT_EQ(c.Step(), 2);
  EXPECT_EQ(c.eip, kCode + 2);
  EXPECT_EQ(c.Step(), 12);
  EXPECT_EQ(c.eip, kHandler);
  EXPECT_EQ(Stack32(0), kCode + 3);
}

TEST_F(ProtectedStepTest, FaultingInstructionTakesTheFaultNotTheTrap) {
  x86::Cpu& c = Cpu();
  SetIdt(1, MakeGate(0x08, kHandler + 0x10, 0x8F));
  SetIdt(6, MakeGate(0x08, kHandler, 0x8E));
  Code({0x0F, 0x0B});  // UD2
  c.eflags |= x86::kFlagTf;
  c.Step();
  EXPECT_EQ(c.eip, kHandler);
  EXPECT_EQ(Stack32(0), kCode) << "the fault returns to the faulting instruction";
}

TEST_F(ProtectedStepTest, IretdLoadsOnlyTheFlagsAn80486Has) {
  x86::Cpu& c = Cpu();
  c.regs[kEsp] = 0x8000;
  Put32(0x8000, kCode + 0x100);
  Put32(0x8004, 0x08);
  Put32(0x8008, 0xFFFDFFFFu);  // every bit but VM
  Code({0xCF});
  c.Step();
  EXPECT_EQ(c.eip, kCode + 0x100);
  // Bit 1 set; bits 3, 5, 15 and 19-31 clear; RF, AC and ID as popped.
  EXPECT_EQ(c.eflags, 0x00257FD7u);
}

struct EnterCase {
  const char* name;
  bool paging;          // page 8 not present
  bool expandDownStack; // SS an expand-down segment above 8FFFh
  uint8_t vector;
  uint32_t errorCode;
};

class EnterFrameProbe : public ProtectedStepTest, public ::testing::WithParamInterface<EnterCase> {};

// ENTER 1000h, 0 with ESP 9010h: EBP would be pushed at 900Ch, which is
// fine, but the lowest byte of the new frame is at 800Ch, which is not.
TEST_P(EnterFrameProbe, FaultsBeforeChangingAnything) {
  const EnterCase& p = GetParam();
  x86::Cpu& c = Cpu();
  SetIdt(p.vector, MakeGate(0x08, kHandler, 0x8E));
  if (p.paging) {
    PagingOn();
    Put32(kTable + 8 * 4, 0);
  }
  if (p.expandDownStack) {
    SetGdt(6, MakeDescriptor(0, 0x8FFF, 0x96, 0x40));
    c.LoadSegment(x86::kSs, 0x30, 1);
  }
  c.regs[kEsp] = 0x9010;
  c.regs[x86::kEbp] = 0x1234;
  Put32(0x900C, 0xAAAAAAAA);
  Code({0xC8, 0x00, 0x10, 0x00});
  c.Step();
  ASSERT_EQ(c.eip, kHandler) << "no fault was taken";
  EXPECT_EQ(c.regs[x86::kEbp], 0x1234u);
  // The fault frame (EIP, CS, EFLAGS, error code) sits right below the
  // untouched stack pointer.
  EXPECT_EQ(c.regs[kEsp], 0x9010u - 16);
  EXPECT_EQ(Stack32(0), p.errorCode);
  EXPECT_EQ(Stack32(1), kCode);
  if (p.paging) {
    EXPECT_EQ(c.cr2, 0x800Cu);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EnterFrameProbe,
                         ::testing::Values(EnterCase{"NotPresentPage", true, false, 14, 2},
                                           EnterCase{"BelowExpandDownLimit", false, true, 12, 0}),
                         [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

TEST_F(ProtectedStepTest, Virtual8086IntThroughA16BitGatePushesWords) {
  x86::Cpu& c = Cpu();
  c.LoadTr(0x28);
  SetIdt(0x44, MakeGate(0x08, kHandler, 0xE6));  // 16-bit interrupt gate, DPL 3
  c.eflags |= x86::kFlagVm | x86::kFlagIopl;
  c.cpl = 3;
  for (int i = 0; i < 6; ++i) c.LoadRealSegment(i, static_cast<uint16_t>(0x600 + i));
  c.regs[kEsp] = 0x0FF0;
  // CS = 601h: the INT sits at linear 6010h + 20h.
  Ram()[0x6030] = 0xCD;
  Ram()[0x6031] = 0x44;
  c.eip = 0x20;
  EXPECT_EQ(c.Step(), 2);
  ASSERT_EQ(c.eip, kHandler);
  EXPECT_EQ(c.cpl, 0);
  EXPECT_EQ(c.regs[kEsp], 0x8000u - 18);
  // IP CS FLAGS SP SS ES DS FS GS, one word each.
  const uint16_t expected[9] = {0x22, 0x601, 0x3002, 0x0FF0, 0x602, 0x600, 0x603, 0x604, 0x605};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c.ReadLinear16(0x8000 - 18 + 2 * i), expected[i]) << "word " << i;
  EXPECT_FALSE(c.segs[x86::kDs].valid);
}

TEST_F(ProtectedStepTest, DirectoryEntryBit7IsIgnored) {
  x86::Cpu& c = Cpu();
  PagingOn();
  Put32(kDirectory + 4, kTable | 0x87);
  Put32(0x6000, 0xCAFEF00D);
  Code({0xA1, 0x00, 0x60, 0x40, 0x00});  // mov eax, [00406000h]
  EXPECT_EQ(c.Step(), 2);
  EXPECT_EQ(c.regs[x86::kEax], 0xCAFEF00Du);
  EXPECT_EQ(c.eip, kCode + 5);
}

}  // namespace
}  // namespace qel::test
