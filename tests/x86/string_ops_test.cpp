// Repeated string instructions under the trap flag: one element per step,
// each followed by the single-step trap, with the return address back at
// the instruction (its prefixes included) while elements remain and after
// it once the count or the compare condition ends it. The same instructions
// with the flag clear still run whole in one step.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/x86/instruction_harness.h"

namespace qel::test {
namespace {

using x86::Cpu;

constexpr uint32_t kTraceHandler = 0x9000;  // 0000:9000, a lone IRET
constexpr uint32_t kStringSource = 0x1000;
constexpr uint32_t kStringTarget = 0x2000;
constexpr uint32_t kTrapCap = 64;  // more traps than any case takes

struct TracedStringCase {
  const char* name;
  std::vector<uint8_t> code;  // the instruction alone, at 0000:7C00
  uint32_t ecx;
  uint32_t flags;  // DF or nothing
  uint32_t esi, edi, eax;
  std::vector<uint32_t> countAtTraps;  // ECX as each trap finds it
  uint32_t esiAfter, ediAfter;
  int zfAfter;  // 0 or 1; -1 where the instruction leaves the flags alone
  std::string targetAfter;  // the bytes at the target, "" where nothing is stored
  bool bulk;  // untraced, the block copy or fill takes it whole
};

void PrintTo(const TracedStringCase& c, std::ostream* os) { *os << c.name; }

class TracedString : public ::testing::TestWithParam<TracedStringCase> {
 protected:
  void SetUp() override {
    Machine& m = harness.GetMachine();
    const uint32_t vector = kTraceHandler;  // offset 9000h, segment 0
    std::memcpy(m.ram.data() + 1 * 4, &vector, 4);
    m.ram[kTraceHandler] = 0xCF;
    std::memcpy(m.ram.data() + kStringSource, "ABCDEF\0\0", 8);
    std::memcpy(m.ram.data() + kStringTarget, "ABCXEF\0\0", 8);
    Cpu& cpu = harness.Cpu();
    const TracedStringCase& c = GetParam();
    cpu.regs[x86::kEcx] = c.ecx;
    cpu.regs[x86::kEsi] = c.esi;
    cpu.regs[x86::kEdi] = c.edi;
    cpu.regs[x86::kEax] = c.eax;
    cpu.regs[x86::kEdx] = 0x0100;  // a port nothing decodes: reads all ones
    cpu.regs[x86::kEsp] = 0x7000;
  }

  void ExpectResult() {
    const TracedStringCase& c = GetParam();
    Cpu& cpu = harness.Cpu();
    EXPECT_EQ(cpu.regs[x86::kEcx], c.countAtTraps.back());
    EXPECT_EQ(cpu.regs[x86::kEsi], c.esiAfter);
    EXPECT_EQ(cpu.regs[x86::kEdi], c.ediAfter);
    if (c.zfAfter >= 0) {
      EXPECT_EQ((cpu.eflags & x86::kFlagZf) != 0, c.zfAfter == 1);
    }
    if (!c.targetAfter.empty()) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(harness.GetMachine().ram.data() + kStringTarget),
                            c.targetAfter.size()),
                c.targetAfter);
    }
  }

  InstructionHarness harness;
};

TEST_P(TracedString, TrapsAfterEveryElement) {
  const TracedStringCase& c = GetParam();
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  const uint32_t end = 0x7C00 + static_cast<uint32_t>(c.code.size());
  std::vector<uint32_t> counts;
  std::vector<uint16_t> returns;
  // The first step runs one element and delivers the trap.
  EXPECT_EQ(harness.Run(c.code, c.flags | x86::kFlagTf), 12);
  while (counts.size() < kTrapCap) {
    ASSERT_EQ(cpu.eip, kTraceHandler) << "trap " << counts.size() << " not taken: " << cpu.stopText;
    ASSERT_EQ(cpu.eflags & x86::kFlagTf, 0u) << "the handler runs untraced";
    uint16_t returnIp, returnFlags;
    std::memcpy(&returnIp, m.ram.data() + cpu.regs[x86::kEsp], 2);
    std::memcpy(&returnFlags, m.ram.data() + cpu.regs[x86::kEsp] + 4, 2);
    EXPECT_EQ(returnFlags & x86::kFlagTf, x86::kFlagTf);
    counts.push_back(cpu.regs[x86::kEcx]);
    returns.push_back(returnIp);
    cpu.Step();  // IRET, untraced: it began with TF clear
    if (returnIp != 0x7C00) break;
    ASSERT_EQ(cpu.eip, 0x7C00u);
    cpu.Step();  // the next element and its trap
  }
  EXPECT_EQ(counts, c.countAtTraps);
  std::vector<uint16_t> expectedReturns(c.countAtTraps.size(), 0x7C00);
  expectedReturns.back() = static_cast<uint16_t>(end);
  EXPECT_EQ(returns, expectedReturns) << "back at the instruction until it ends, then after it";
  EXPECT_EQ(cpu.eip, end);
  EXPECT_EQ(m.statCounters[kStatBulkStringBytes], 0u);
  ExpectResult();
}

TEST_P(TracedString, UntracedRunsWholeInOneStep) {
  const TracedStringCase& c = GetParam();
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  const uint64_t rewinds = cpu.repRewinds;
  EXPECT_EQ(harness.Run(c.code, c.flags), 2);
  EXPECT_EQ(cpu.eip, 0x7C00u + c.code.size());
  EXPECT_EQ(cpu.repRewinds, rewinds);
  const uint32_t elements = c.ecx - c.countAtTraps.back();
  const uint32_t width = (c.code.back() & 1) ? (c.code.front() == 0x66 ? 4 : 2) : 1;
  EXPECT_EQ(m.statCounters[kStatBulkStringBytes], c.bulk ? elements * width : 0u);
  ExpectResult();
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, TracedString,
    ::testing::Values(
        TracedStringCase{"RepMovsbSixBytes", {0xF3, 0xA4}, 6, 0, 0x1000, 0x2000, 0, {5, 4, 3, 2, 1, 0},
                         0x1006, 0x2006, -1, "ABCDEF", true},
        TracedStringCase{"RepMovsbOneByte", {0xF3, 0xA4}, 1, 0, 0x1003, 0x2000, 0, {0}, 0x1004, 0x2001, -1,
                         "DBCXEF", true},
        TracedStringCase{"RepMovsbZeroCountTrapsOnceAndMovesNothing", {0xF3, 0xA4}, 0, 0, 0x1000, 0x2000, 0,
                         {0}, 0x1000, 0x2000, -1, "ABCXEF", false},
        TracedStringCase{"RepMovsdRestartsAtItsFirstPrefix", {0x66, 0xF3, 0xA5}, 2, 0, 0x1000, 0x2000, 0,
                         {1, 0}, 0x1008, 0x2008, -1, "ABCDEF\0\0", true},
        TracedStringCase{"SegmentOverrideBeforeRepKeptInTheRestart", {0x26, 0xF3, 0xA4}, 3, 0, 0x1003,
                         0x2000, 0, {2, 1, 0}, 0x1006, 0x2003, -1, "DEFXEF", true},
        TracedStringCase{"RepStoswBackwards", {0xF3, 0xAB}, 2, x86::kFlagDf, 0, 0x2004, 0x5A5A, {1, 0}, 0,
                         0x2000, -1, "ABZZZZ", false},
        TracedStringCase{"RepStosbThirtyTwoBitAddresses", {0x67, 0xF3, 0xAA}, 3, 0, 0, 0x2001, 0x51, {2, 1, 0},
                         0, 0x2004, -1, "AQQQEF", true},
        TracedStringCase{"RepeCmpsbStopsAtTheFirstDifference", {0xF3, 0xA6}, 6, 0, 0x1000, 0x2000, 0,
                         {5, 4, 3, 2}, 0x1004, 0x2004, 0, "ABCXEF", false},
        TracedStringCase{"RepeCmpsbAllEqualRunsTheCount", {0xF3, 0xA6}, 3, 0, 0x1000, 0x2000, 0, {2, 1, 0},
                         0x1003, 0x2003, 1, "ABCXEF", false},
        TracedStringCase{"RepneScasbStopsAtTheMatch", {0xF2, 0xAE}, 6, 0, 0, 0x2000, 'C', {5, 4, 3}, 0, 0x2003,
                         1, "ABCXEF", false},
        TracedStringCase{"RepLodsb", {0xF3, 0xAC}, 4, 0, 0x1000, 0, 0, {3, 2, 1, 0}, 0x1004, 0, -1, "", false},
        TracedStringCase{"RepInsb", {0xF3, 0x6C}, 2, 0, 0, 0x2000, 0, {1, 0}, 0, 0x2002, -1, "\xFF\xFF" "CXEF",
                         false},
        TracedStringCase{"RepOutsb", {0xF3, 0x6E}, 2, 0, 0x1000, 0, 0, {1, 0}, 0x1002, 0, -1, "", false}),
    [](const ::testing::TestParamInfo<TracedStringCase>& info) { return std::string(info.param.name); });

// LODS leaves the last element in the accumulator, traced or not.
TEST(TracedStringLoads, LastElementStaysInAl) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  const uint32_t vector = kTraceHandler;
  std::memcpy(m.ram.data() + 4, &vector, 4);
  m.ram[kTraceHandler] = 0xCF;
  std::memcpy(m.ram.data() + kStringSource, "WXYZ", 4);
  cpu.regs[x86::kEsp] = 0x7000;
  cpu.regs[x86::kEsi] = kStringSource;
  cpu.regs[x86::kEcx] = 4;
  harness.Run({0xF3, 0xAC}, x86::kFlagTf);
  EXPECT_EQ(cpu.regs[x86::kEax] & 0xFF, uint32_t{'W'});
  for (int step = 0; step < 6; ++step) cpu.Step();  // three more elements with their IRETs
  EXPECT_EQ(cpu.regs[x86::kEax] & 0xFF, uint32_t{'Z'});
  EXPECT_EQ(cpu.regs[x86::kEcx], 0u);
}

// A hardware interrupt that comes in while a traced REP runs is taken
// between two elements: the handler runs untraced and returns to the
// instruction, which goes on with the count it left, trapping after each
// remaining element.
TEST(TracedStringInterrupts, InterruptBetweenElementsReturnsToTheInstruction) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  constexpr uint32_t kIrqHandler = 0x9100;
  const uint32_t trapVector = kTraceHandler, irqVector = kIrqHandler;
  std::memcpy(m.ram.data() + 1 * 4, &trapVector, 4);
  std::memcpy(m.ram.data() + 9 * 4, &irqVector, 4);  // IRQ 1
  m.ram[kTraceHandler] = 0xCF;
  const uint8_t irqHandler[] = {0xB0, 0x20, 0xE6, 0x20, 0xCF};  // mov al, 20h; out 20h, al; iret
  std::memcpy(m.ram.data() + kIrqHandler, irqHandler, sizeof irqHandler);
  std::memcpy(m.ram.data() + kStringSource, "ABCD", 4);
  std::memset(m.ram.data() + kStringTarget, 0, 4);
  m.WritePort(0x21, 0xFD, 8);  // only IRQ 1 unmasked
  cpu.regs[x86::kEsp] = 0x7000;
  cpu.regs[x86::kEsi] = kStringSource;
  cpu.regs[x86::kEdi] = kStringTarget;
  cpu.regs[x86::kEcx] = 4;
  auto stackWord = [&](uint32_t index) {
    uint16_t value;
    std::memcpy(&value, m.ram.data() + cpu.regs[x86::kEsp] + 2 * index, 2);
    return value;
  };
  std::vector<uint32_t> trapCounts, irqCounts;
  std::vector<uint16_t> trapReturns, irqReturns;
  harness.Run({0xF3, 0xA4}, x86::kFlagTf | x86::kFlagIf);
  for (int step = 0; step < 100 && cpu.eip != 0x7C02; ++step) {
    if (cpu.eip == kTraceHandler) {
      trapCounts.push_back(cpu.regs[x86::kEcx]);
      trapReturns.push_back(stackWord(0));
      // Raised inside the trap handler, where IF is clear: it waits for the IRET.
      if (trapCounts.size() == 2) m.RaiseIrq(1);
    } else if (cpu.eip == kIrqHandler) {
      irqCounts.push_back(cpu.regs[x86::kEcx]);
      irqReturns.push_back(stackWord(0));
      EXPECT_EQ(stackWord(2) & x86::kFlagTf, x86::kFlagTf) << "the interrupted instruction was traced";
      EXPECT_EQ(cpu.eflags & x86::kFlagTf, 0u) << "the handler runs untraced";
    }
    cpu.Step();
  }
  EXPECT_EQ(trapCounts, (std::vector<uint32_t>{3, 2, 1, 0}));
  EXPECT_EQ(trapReturns, (std::vector<uint16_t>{0x7C00, 0x7C00, 0x7C00, 0x7C02}));
  EXPECT_EQ(irqCounts, (std::vector<uint32_t>{2}));
  EXPECT_EQ(irqReturns, (std::vector<uint16_t>{0x7C00}));
  EXPECT_EQ(cpu.eip, 0x7C02u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.ram.data() + kStringTarget), 4), "ABCD");
  EXPECT_EQ(m.pic.master.isr, 0);
}

}  // namespace
}  // namespace qel::test
