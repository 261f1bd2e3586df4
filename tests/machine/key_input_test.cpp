// Host keys through KeyInput: scan codes into the controller's output queue
// behind IRQ 1, keys into the BIOS queue, completion of a waiting BIOS read,
// and the bounds of the guest- and host-fed queues.
#include <gtest/gtest.h>

#include "machine/machine.h"

namespace qel {
namespace {

class KeyInputTest : public ::testing::Test {
 protected:
  KeyInputTest() : m(1) { m.pic.Reset(); }
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(m.ReadPort(port, 1)); }
  uint16_t Ax() const { return static_cast<uint16_t>(m.cpu.regs[x86::kEax]); }

  Machine m;
};

TEST_F(KeyInputTest, PressAndReleaseReachPort60BehindIrq1) {
  m.KeyInput(0x1E, 'a');
  m.KeyInput(0x9E, 0);
  const auto taken = m.AcknowledgeInterrupt();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->vector, 0x09);
  EXPECT_EQ(taken->irq, 1u);
  EXPECT_EQ(In(0x64), 0x15);
  EXPECT_EQ(In(0x60), 0x1E);
  // The break code still waits, so the line is raised again for it.
  m.WritePort(0x20, 0x20, 1);
  ASSERT_TRUE(m.AcknowledgeInterrupt().has_value());
  EXPECT_EQ(In(0x60), 0x9E);
  EXPECT_EQ(In(0x64), 0x14);
  m.WritePort(0x20, 0x20, 1);
  EXPECT_FALSE(m.AcknowledgeInterrupt().has_value());
  EXPECT_EQ(In(0x60), 0x00);
  ASSERT_EQ(m.biosKeyQueue.size(), 1u);
  EXPECT_EQ(m.biosKeyQueue.front(), 0x1E61);
}

TEST_F(KeyInputTest, ControllerRepliesComeBeforeScanCodes) {
  m.KeyInput(0x1C, '\r');
  m.WritePort(0x60, 0xF2, 1);
  EXPECT_EQ(In(0x60), 0xFA);
  EXPECT_EQ(In(0x60), 0xAB);
  EXPECT_EQ(In(0x60), 0x83);
  EXPECT_EQ(In(0x60), 0x1C);
}

TEST_F(KeyInputTest, ExtendedKeysArriveBehindAnE0Prefix) {
  m.KeyInput(0x48, true, true);   // grey cursor up
  m.KeyInput(0x48, false, true);
  EXPECT_EQ(In(0x60), 0xE0);
  EXPECT_EQ(In(0x60), 0x48);
  EXPECT_EQ(In(0x60), 0xE0);
  EXPECT_EQ(In(0x60), 0xC8);
  ASSERT_EQ(m.biosKeyQueue.size(), 1u);
  EXPECT_EQ(m.biosKeyQueue.front(), 0x48E0);
}

TEST_F(KeyInputTest, NullKeyGivesScanCodeButNoBiosKey) {
  m.KeyInput(0x00, 0);
  EXPECT_EQ(m.kbcOutputQueue.size(), 1u);
  EXPECT_TRUE(m.biosKeyQueue.empty());
}

TEST_F(KeyInputTest, QueuesAreBounded) {
  for (int i = 0; i < 100000; ++i) m.KeyInput(0x1E, 'a');
  EXPECT_LE(m.kbcOutputQueue.size(), Machine::kScanCodeQueueCapacity);
  EXPECT_LE(m.biosKeyQueue.size(), Machine::kBiosKeyQueueCapacity);
  EXPECT_FALSE(m.kbcOutputQueue.empty());
  // The oldest keys survive: a full buffer drops the new key, as a PC does.
  EXPECT_EQ(m.biosKeyQueue.front(), 0x1E61);
}

TEST_F(KeyInputTest, CompletesAWaitingRead) {
  m.keyboardWaitActive = true;
  m.cpu.halted = 1;
  m.cpu.keyboardWait = 1;
  m.cpu.regs[x86::kEax] = 0x12340000u;
  m.KeyInput(0x1C, '\r');
  EXPECT_EQ(m.cpu.regs[x86::kEax], 0x12341C0Du);
  EXPECT_EQ(m.cpu.halted, 0);
  EXPECT_EQ(m.cpu.keyboardWait, 0);
  EXPECT_FALSE(m.keyboardWaitActive);
  EXPECT_TRUE(m.biosKeyQueue.empty());
  EXPECT_EQ(m.kbcOutputQueue.size(), 1u);
}

TEST_F(KeyInputTest, ParkedReadCompletesAndUnparks) {
  m.keyboardWaitActive = true;
  m.parkedTrapVector = 0x16;
  m.cpu.halted = 1;
  m.cpu.keyboardWait = 1;
  m.KeyInput(0x39, ' ');
  EXPECT_EQ(Ax(), 0x3920);
  EXPECT_EQ(m.parkedTrapVector, -1);
  EXPECT_EQ(m.cpu.halted, 0);
  EXPECT_FALSE(m.keyboardWaitActive);
}

TEST_F(KeyInputTest, WaitUnderAGuestHandlerStashesTheKey) {
  m.keyboardWaitActive = true;
  m.waitReturnFrameValid = true;
  m.cpu.halted = 1;
  m.cpu.keyboardWait = 1;
  m.cpu.regs[x86::kEax] = 0;
  m.KeyInput(0x1E, 'a');
  EXPECT_TRUE(m.stashedKeyValid);
  EXPECT_EQ(m.stashedKey, 0x1E61);
  EXPECT_EQ(Ax(), 0);
  EXPECT_EQ(m.cpu.keyboardWait, 1);
}

TEST_F(KeyInputTest, ReleaseDoesNotCompleteAWait) {
  m.keyboardWaitActive = true;
  m.cpu.halted = 1;
  m.KeyInput(0x9E, 0);
  EXPECT_TRUE(m.keyboardWaitActive);
  EXPECT_EQ(m.cpu.halted, 1);
}

}  // namespace
}  // namespace qel
