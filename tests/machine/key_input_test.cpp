// Host keys through KeyInput: scan codes into the controller's output queue
// behind IRQ 1, read back through ports 60h and 64h, and the bound of the
// queue.
#include <gtest/gtest.h>

#include "machine/machine.h"

namespace qel {
namespace {

class KeyInputTest : public ::testing::Test {
 protected:
  KeyInputTest() : m(1) { m.pic.Reset(); }
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(m.ReadPort(port, 1)); }

  Machine m;
};

TEST_F(KeyInputTest, PressAndReleaseReachPort60BehindIrq1) {
  m.KeyInput(0x1E, true, false);
  m.KeyInput(0x1E, false, false);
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
  // Read again, the empty controller still shows its last byte, so a guest
  // handler that chains to the BIOS leaves the code for the BIOS to read.
  EXPECT_EQ(In(0x60), 0x9E);
}

TEST_F(KeyInputTest, ControllerRepliesComeBeforeScanCodes) {
  m.KeyInput(0x1C, true, false);
  m.WritePort(0x60, 0xF2, 1);
  EXPECT_EQ(In(0x60), 0xFA);
  EXPECT_EQ(In(0x60), 0xAB);
  EXPECT_EQ(In(0x60), 0x83);
  EXPECT_EQ(In(0x60), 0x1C);
}

TEST_F(KeyInputTest, RepliesRaiseIrq1WhileTheCommandByteEnablesIt) {
  m.WritePort(0x60, 0xF4, 1);  // enable scanning
  const auto taken = m.AcknowledgeInterrupt();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->irq, 1u);
  EXPECT_EQ(In(0x60), 0xFA);
  m.WritePort(0x20, 0x20, 1);
  EXPECT_FALSE(m.AcknowledgeInterrupt().has_value());
  // With the keyboard interrupt off in the command byte the echo waits for
  // a poll.
  m.WritePort(0x64, 0x60, 1);
  m.WritePort(0x60, 0x44, 1);
  m.WritePort(0x60, 0xEE, 1);
  EXPECT_FALSE(m.AcknowledgeInterrupt().has_value());
  EXPECT_EQ(In(0x64), 0x15);
  EXPECT_EQ(In(0x60), 0xEE);
}

TEST_F(KeyInputTest, AScanCodeNeverWaitsBehindAReplyTheGuestDidNotRead) {
  m.WritePort(0x21, 0x02, 1);  // IRQ 1 masked: nobody reads the acknowledge
  m.WritePort(0x60, 0xF4, 1);
  EXPECT_FALSE(m.AcknowledgeInterrupt().has_value());
  m.WritePort(0x21, 0x00, 1);
  m.KeyInput(0x1E, true, false);
  ASSERT_TRUE(m.AcknowledgeInterrupt().has_value());
  // A handler reads one byte per interrupt: the stale reply first, and the
  // key gets an interrupt of its own.
  EXPECT_EQ(In(0x60), 0xFA);
  m.WritePort(0x20, 0x20, 1);
  const auto again = m.AcknowledgeInterrupt();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->irq, 1u);
  EXPECT_EQ(In(0x60), 0x1E);
}

TEST_F(KeyInputTest, TheAuxiliaryDevicesTimeOutRaisesNoKeyboardInterrupt) {
  m.WritePort(0x64, 0xD4, 1);
  m.WritePort(0x60, 0xF4, 1);
  EXPECT_FALSE(m.AcknowledgeInterrupt().has_value());
  EXPECT_EQ(In(0x60), 0xFE);
}

TEST_F(KeyInputTest, ExtendedKeysArriveBehindAnE0Prefix) {
  m.KeyInput(0x48, true, true);  // grey cursor up
  m.KeyInput(0xC8, false, true);  // a release keeps bit 7 whatever the caller passed
  const uint8_t expected[] = {0xE0, 0x48, 0xE0, 0xC8};
  for (uint8_t byte : expected) EXPECT_EQ(In(0x60), byte);
}

TEST_F(KeyInputTest, PressClearsBit7) {
  m.KeyInput(0x9E, true, false);
  EXPECT_EQ(In(0x60), 0x1E);
}

TEST_F(KeyInputTest, QueueIsBoundedAndNeverSplitsAnExtendedKey) {
  for (int i = 0; i < 100000; ++i) m.KeyInput(0x1E, true, false);
  EXPECT_EQ(m.kbcOutputQueue.size(), Machine::kScanCodeQueueCapacity);
  m.KeyInput(0x48, true, true);
  EXPECT_EQ(m.kbcOutputQueue.back(), 0x1E);
  // Room for one byte only: an extended key still does not go in half.
  m.ReadPort(0x60, 1);
  m.KeyInput(0x48, true, true);
  EXPECT_EQ(m.kbcOutputQueue.back(), 0x1E);
  m.KeyInput(0x1F, true, false);
  EXPECT_EQ(m.kbcOutputQueue.back(), 0x1F);
}

}  // namespace
}  // namespace qel
