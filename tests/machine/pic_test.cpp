// The interrupt controller pair driven through the port map, the machine's
// raise and lower, and the processor's acknowledge. Each case is a small
// script of port writes, line changes and expected acknowledges.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "machine/machine.h"

namespace qel {
namespace {

// One table row: name becomes the instance's test name, and script is the word list RunScript runs
// against a fresh machine.
struct PicCase {
  const char* name;
  const char* script;
};

// Script words: "out PP VV" writes VV to port PP (hex); "in PP VV" expects
// VV from port PP; "raise N" / "lower N" drive line N (decimal); "ack VV LL"
// expects vector VV (hex) for line LL (decimal); "none" expects no
// acknowledge; "pending B" expects the pending byte.
void RunScript(Machine& m, const std::string& script) {
  std::istringstream in(script);
  std::string word;
  while (in >> word) {
    SCOPED_TRACE(word);
    // out takes both port and value in hex and writes one byte wide.
    if (word == "out") {
      unsigned port, value;
      in >> std::hex >> port >> value >> std::dec;
      m.WritePort(static_cast<uint16_t>(port), value, 1);
    } else if (word == "in") {
      unsigned port, value;
      in >> std::hex >> port >> value >> std::dec;
      EXPECT_EQ(m.ReadPort(static_cast<uint16_t>(port), 1), value) << "port " << std::hex << port;
    } else if (word == "raise" || word == "lower") {
      unsigned line;
      in >> line;
      word == "raise" ? m.RaiseIrq(line) : m.LowerIrq(line);
    } else if (word == "ack") {
      unsigned vector, line;
      in >> std::hex >> vector >> std::dec >> line;
      const auto taken = m.AcknowledgeInterrupt();
      // ASSERT returns from RunScript on a missing acknowledge, ending the script before taken is
      // dereferenced.
      ASSERT_TRUE(taken.has_value()) << "expected vector " << std::hex << vector;
      EXPECT_EQ(unsigned{taken->vector}, vector);
      EXPECT_EQ(taken->irq, line);
      EXPECT_EQ(taken->fromSlave, line >= 8);
    } else if (word == "none") {
      const auto taken = m.AcknowledgeInterrupt();
      EXPECT_FALSE(taken.has_value()) << "vector " << std::hex << (taken ? taken->vector : 0);
    } else if (word == "pending") {
      unsigned expected;
      in >> expected;
      EXPECT_EQ(m.interruptPending.load(), expected);
    } else {
      // An unknown word fails the case, so a mistyped script cannot pass by skipping steps.
      FAIL() << "bad script word " << word;
    }
  }
}

class PicScript : public ::testing::TestWithParam<PicCase> {};

TEST_P(PicScript, Runs) {
  Machine m(1);
  // Reset puts the pair in the state checked by ResetGivesPcVectorBases: bases 08h and 70h, both
  // masks clear.
  m.pic.Reset();
  RunScript(m, GetParam().script);
}

const PicCase kPicCases[] = {
    {"MasterLineGivesBasePlusLine", "raise 0 pending 1 ack 08 0 pending 0 in 20 00 out 20 0B in 20 01"},
    {"SlaveLineCascadesThroughLineTwo", "raise 14 ack 76 14 out 20 0B in 20 04 out A0 0B in A0 40"},
    {"InServiceBlocksLowerPriority", "raise 0 ack 08 0 raise 1 none out 20 20 ack 09 1"},
    {"InServiceBlocksItsOwnLine", "raise 0 ack 08 0 raise 0 none out 20 20 ack 08 0"},
    {"HigherPriorityNestsOverLower", "raise 3 ack 0B 3 raise 1 ack 09 1 out 20 0B in 20 0A"},
    {"NonSpecificEoiClearsLowestOnly", "raise 3 ack 0B 3 raise 1 ack 09 1 out 20 20 out 20 0B in 20 08"},
    {"SpecificEoiClearsNamedLevel", "raise 3 ack 0B 3 raise 1 ack 09 1 out 20 63 out 20 0B in 20 02"},
    {"LineTwoAloneIsOnlyTheCascade", "raise 2 none"},
    {"EoiWithEmptyIsrChangesNothing", "out 20 20 raise 3 out 20 20 ack 0B 3"},
    {"MaskHoldsRequest", "out 21 01 raise 0 none raise 1 ack 09 1 in 21 01 out 21 00 ack 08 0"},
    {"MasterMaskOfCascadeHoldsSlave", "out 21 04 raise 9 none out 21 00 ack 71 9"},
    {"SlaveMaskHoldsItsLine", "out A1 02 raise 9 none raise 10 ack 72 10"},
    {"PriorityLowestLineFirst", "raise 7 raise 5 raise 12 ack 74 12 none out A0 20 out 20 20 ack 0D 5 out 20 20 ack 0F 7"},
    {"FullInitialisation", "out 20 11 out 21 20 out 21 04 out 21 01 out A0 11 out A1 28 out A1 02 out A1 01 "
                           "raise 0 ack 20 0 out 20 20 raise 8 ack 28 8 out 21 FF in 21 FF"},
    {"SingleModeWithoutIcw4ReturnsAtOnce", "out 20 12 out 21 20 out 21 FE in 21 FE raise 0 ack 20 0"},
    {"AutoEoiLeavesIsrClear", "out 20 11 out 21 08 out 21 04 out 21 03 raise 0 ack 08 0 out 20 0B in 20 00 "
                              "raise 0 ack 08 0"},
    {"Icw1ForgetsRequestsAndMask", "out 21 FF raise 1 out 20 11 out 21 08 out 21 04 out 21 01 in 21 00 none"},
    {"Ocw3SelectsIrrOrIsr", "raise 1 raise 4 ack 09 1 in 20 10 out 20 0B in 20 02 out 20 0A in 20 10"},
    {"LoweredLineIsNoLongerRequested", "raise 5 lower 5 pending 0 none"},
    {"LoweredSlaveLineWithdrawsCascade", "raise 12 lower 12 pending 0 none in 20 00"},
    {"LinesAboveFifteenIgnored", "raise 16 raise 200 none in 20 00 in A0 00"},
};

// The lambda names each instance after its row, so a failure reports the case name.
INSTANTIATE_TEST_SUITE_P(Table, PicScript, ::testing::ValuesIn(kPicCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PicCounters, CountsOnlyRealLines) {
  Machine m(1);
  m.CountInterrupt(0);
  m.CountInterrupt(15);
  m.CountInterrupt(16);
  m.CountInterrupt(0xFFFFFFFFu);
  EXPECT_EQ(m.irqCounters[0].load(), 1u);
  EXPECT_EQ(m.irqCounters[15].load(), 1u);
  uint64_t total = 0;
  for (auto& counter : m.irqCounters) total += counter.load();
  EXPECT_EQ(total, 2u);
}

TEST(PicCounters, ResetGivesPcVectorBases) {
  Pic8259Pair pic;
  pic.Reset();
  EXPECT_EQ(pic.master.vectorBase, 0x08);
  EXPECT_EQ(pic.slave.vectorBase, 0x70);
  EXPECT_EQ(pic.master.imr, 0);
  EXPECT_EQ(pic.slave.imr, 0);
}

}  // namespace
}  // namespace qel
