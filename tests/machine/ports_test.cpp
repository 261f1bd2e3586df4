// The port map: PCI configuration cycles, the A20 gate, the keyboard
// controller's commands and replies, the CMOS registers on a fixed local
// time, the game port and undecoded ports.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/machine.h"

namespace qel {
namespace {

class PortsTest : public ::testing::Test {
 protected:
  PortsTest() : m(16) {}
  void Out(uint16_t port, uint32_t value, uint32_t width = 1) { m.WritePort(port, value, width); }
  uint32_t In(uint16_t port, uint32_t width = 1) { return m.ReadPort(port, width); }

  Machine m;
};

struct PciCase {
  uint32_t address;
  uint16_t port;
  uint32_t width;
  uint32_t expected;
};

TEST_F(PortsTest, PciConfigurationReads) {
  const PciCase cases[] = {
      {0x80000000u, 0xCFC, 4, 0x04838086u},  // host bridge identity
      {0x80000800u, 0xCFC, 4, 0x04848086u},  // ISA bridge identity
      {0x80000800u, 0xCFE, 2, 0x0484u},      // the device word alone
      {0x80000808u, 0xCFC, 4, 0x06010002u},  // ISA bridge class and revision
      {0x80000004u, 0xCFC, 2, 0x0006u},      // host bridge command
      {0x80000050u, 0xCFC, 2, 0x8083u},
      {0x80004000u, 0xCFC, 4, 0x88115333u},  // the S3 display device
      {0x80001000u, 0xCFC, 4, 0xFFFFFFFFu},  // empty slot
      {0x80010000u, 0xCFC, 4, 0xFFFFFFFFu},  // bus 1
      {0x00000000u, 0xCFC, 4, 0xFFFFFFFFu},  // enable bit clear
      {0x80000000u, 0xCFD, 1, 0x80u},        // byte 1 of register 0
      {0x80000003u, 0xCFC, 1, 0x86u},        // the register's low bits are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " port " << c.port);
    Out(0xCF8, c.address, 4);
    EXPECT_EQ(In(c.port, c.width), c.expected);
  }
}

TEST_F(PortsTest, PciAddressRegisterBytes) {
  Out(0xCF8, 0x80001234u, 32);
  EXPECT_EQ(In(0xCF8, 32), 0x80001234u);
  EXPECT_EQ(In(0xCFA, 16), 0x8000u);
  EXPECT_EQ(In(0xCFA, 4), 0x8000u);  // only bytes 2 and 3 exist from there
  EXPECT_EQ(In(0xCFB, 1), 0x80u);
  Out(0xCFA, 0xABCD, 2);
  EXPECT_EQ(m.pciAddress, 0xABCD1234u);
  Out(0xCFB, 0x11223344u, 4);  // only byte 3 is written
  EXPECT_EQ(m.pciAddress, 0x44CD1234u);
}

TEST_F(PortsTest, PciBridgeWritesKeepOnlyTheirBits) {
  Out(0xCF8, 0x80000004u, 4);
  Out(0xCFC, 0xFF, 1);
  EXPECT_EQ(m.hostBridgeCommand & 0xFF, 0x46);
  Out(0xCFD, 0xFF, 1);
  EXPECT_EQ(m.hostBridgeCommand, 0x0146);
  Out(0xCFC, 0x00, 1);
  EXPECT_EQ(m.hostBridgeCommand & 0xFF, 0x04);  // memory access stays on
  Out(0xCF8, 0x8000000Cu, 4);
  Out(0xCFC, 0xFFFFFFFFu, 4);
  EXPECT_EQ(m.hostBridgeLatency, 0xF0);
  Out(0xCF8, 0x8000080Cu, 4);
  Out(0xCFD, 0xFF, 1);
  EXPECT_EQ(m.isaBridgeLatency, 0xF8);
  Out(0xCF8, 0x80000804u, 4);
  Out(0xCFC, 0xFFFF, 2);
  EXPECT_EQ(m.isaBridgeCommand, 0x0147);
  // Read-only registers ignore writes.
  Out(0xCF8, 0x80000000u, 4);
  Out(0xCFC, 0, 4);
  EXPECT_EQ(In(0xCFC, 4), 0x04838086u);
  EXPECT_FALSE(m.WritePciConfig(0, 0x10, 0, 0));
  EXPECT_FALSE(m.WritePciConfig(1, 0x00, 4, 0));
  EXPECT_TRUE(m.WritePciConfig(0, 0x00, 4, 0));
}

TEST_F(PortsTest, WritesWithEnableClearAreIgnored) {
  Out(0xCF8, 0x00000004u, 4);
  Out(0xCFC, 0x00, 1);
  EXPECT_EQ(m.hostBridgeCommand, 0x0006);
}

TEST_F(PortsTest, UndecodedPortsFloat) {
  EXPECT_EQ(In(0x43, 1), 0xFFu);
  EXPECT_EQ(In(0x43, 8), 0xFFu);
  EXPECT_EQ(In(0x2F0, 2), 0xFFFFu);
  EXPECT_EQ(In(0x2F0, 16), 0xFFFFu);
  EXPECT_EQ(In(0x2F0, 4), 0xFFFFFFFFu);
  EXPECT_EQ(In(0x2F0, 32), 0xFFFFFFFFu);
  const uint8_t before = m.cmosIndex;
  Out(0x71, 0x55);
  EXPECT_EQ(m.cmosIndex, before);
}

TEST_F(PortsTest, PrivateVbePortsCountBankAndStartWrites) {
  Out(0x565A, 0x1234, 2);
  EXPECT_EQ(m.vbeStartX, 0x1234);
  EXPECT_EQ(m.vbePortWrites, 0u);
  Out(0x5658, 3, 2);
  Out(0x565C, 0x0002, 2);
  EXPECT_EQ(m.vbePortWrites, 2u);
  Out(0x565A, 0xABCDEF, 4);  // only the low word is kept
  EXPECT_EQ(m.vbeStartX, 0xCDEF);
}

TEST_F(PortsTest, DiskActivityOnlyForTransferCommands) {
  const int64_t before = m.lastDiskAccessMs;
  Out(0x1F7, 0xEC);
  EXPECT_EQ(m.lastDiskAccessMs, before);
  Out(0x1F7, 0x30);
  EXPECT_NE(m.lastDiskAccessMs, before);
}

TEST_F(PortsTest, WideDmaAccessIsSplitIntoBytes) {
  m.dma.Reset();
  Out(0x0C, 0);
  Out(0x04, 0x1234, 2);  // two byte writes: 04h then 05h
  EXPECT_EQ(m.dma.currentAddress[2] & 0xFF, 0x34);
  EXPECT_EQ(m.dma.currentCount[2], 0x1200);  // the flip-flop moved on to the high byte
}

TEST_F(PortsTest, A20ThroughPort92) {
  const uint32_t generation = m.memoryMapGeneration;
  Out(0x92, 0x00);
  EXPECT_NE(m.memoryMapGeneration, generation);
  EXPECT_FALSE(m.a20Enabled);
  EXPECT_EQ(In(0x92), 0x00u);
  EXPECT_EQ(m.kbcOutputPort & 0x02, 0);
  Out(0x92, 0x01);  // the fast reset bit does nothing
  EXPECT_FALSE(m.a20Enabled);
  Out(0x92, 0x02);
  EXPECT_TRUE(m.a20Enabled);
  EXPECT_EQ(In(0x92), 0x02u);
  EXPECT_EQ(m.kbcOutputPort, 0xDF);
}

TEST_F(PortsTest, A20ThroughControllerOutputPort) {
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error));
  m.WritePhysical8(0x000000, 0x11);
  m.WritePhysical8(0x100000, 0x22);
  const uint32_t generation = m.memoryMapGeneration;
  Out(0x64, 0xD1);
  Out(0x60, 0xDD);
  EXPECT_FALSE(m.a20Enabled);
  EXPECT_NE(m.memoryMapGeneration, generation);
  EXPECT_EQ(m.ReadPhysical8(0x100000), 0x11);  // the address wraps to 0
  Out(0x64, 0xD0);
  EXPECT_EQ(In(0x60), 0xDDu);
  Out(0x64, 0xD1);
  Out(0x60, 0xDF);
  EXPECT_TRUE(m.a20Enabled);
  EXPECT_EQ(m.ReadPhysical8(0x100000), 0x22);
  Out(0x64, 0xD0);
  EXPECT_EQ(In(0x60), 0xDFu);
}

struct KbcCase {
  const char* name;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  std::vector<uint8_t> replies;
};

TEST_F(PortsTest, ControllerCommandsAndKeyboardReplies) {
  const KbcCase cases[] = {
      {"read command byte", {{0x64, 0x20}}, {0x45}},
      {"write command byte", {{0x64, 0x60}, {0x60, 0x61}, {0x64, 0x20}}, {0x61}},
      {"self test", {{0x64, 0xAA}}, {0x55}},
      {"interface test", {{0x64, 0xAB}}, {0x00}},
      {"disable and enable", {{0x64, 0xAD}, {0x64, 0x20}, {0x64, 0xAE}, {0x64, 0x20}}, {0x55, 0x45}},
      {"echo", {{0x60, 0xEE}}, {0xEE}},
      {"identify", {{0x60, 0xF2}}, {0xFA, 0xAB, 0x83}},
      {"reset", {{0x60, 0xFF}}, {0xFA, 0xAA}},
      {"set leds and parameter", {{0x60, 0xED}, {0x60, 0x02}}, {0xFA, 0xFA}},
      {"reset pulse ignored", {{0x64, 0xFE}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.kbcCommandByte = 0x45;
    for (const auto& [port, value] : c.writes) Out(port, value);
    const uint8_t before = m.kbcLastData;
    for (uint8_t expected : c.replies) {
      EXPECT_EQ(In(0x64), 0x15u);
      EXPECT_EQ(In(0x60), expected);
    }
    EXPECT_EQ(In(0x64), 0x14u);
    // Once empty, port 60h repeats the last byte it gave.
    EXPECT_EQ(In(0x60), c.replies.size() == 0 ? before : *(c.replies.end() - 1));
  }
}

// No PS/2 mouse: every byte sent through D4h times out at once with FEh,
// flagged by the time-out and auxiliary-data bits; the keyboard is not
// involved, and the next command or keyboard byte is served as usual.
TEST_F(PortsTest, AuxiliaryDeviceTimesOutAtOnce) {
  const uint8_t mouseCommands[] = {0xFF, 0xF2, 0xF4, 0xE8, 0x00};
  for (uint8_t command : mouseCommands) {
    SCOPED_TRACE(command);
    Out(0x64, 0xD4);
    EXPECT_EQ(In(0x64), 0x14u) << "nothing answered before the byte";
    Out(0x60, command);
    EXPECT_EQ(In(0x64), 0x75u);
    EXPECT_EQ(In(0x60), 0xFEu);
    EXPECT_EQ(In(0x64), 0x14u);
  }
  Out(0x64, 0xD4);
  Out(0x64, 0x20);  // a command in place of the byte
  EXPECT_EQ(In(0x64), 0x15u);
  EXPECT_EQ(In(0x60), 0x45u);
  Out(0x60, 0xF2);  // goes to the keyboard again
  for (uint8_t expected : {0xFA, 0xAB, 0x83}) {
    EXPECT_EQ(In(0x64), 0x15u);
    EXPECT_EQ(In(0x60), expected);
  }
  EXPECT_EQ(In(0x64), 0x14u);
}

TEST_F(PortsTest, ReplyQueueIsBounded) {
  for (int i = 0; i < 100000; ++i) Out(0x60, 0xF2);
  EXPECT_LE(m.kbcReplyQueue.size(), Machine::kReplyQueueCapacity);
  for (int i = 0; i < 100000; ++i) Out(0x64, 0x20);
  EXPECT_LE(m.kbcReplyQueue.size(), Machine::kReplyQueueCapacity);
}

TEST_F(PortsTest, CmosIndexReadsBack) {
  Out(0x70, 0x8F);
  EXPECT_EQ(In(0x70), 0x8Fu);
}

class CmosTest : public PortsTest {
 protected:
  CmosTest() {
    m.SetLocalTimeSource([] {
      platform::LocalTime t;
      t.year = 2026;
      t.month = 12;
      t.day = 13;
      t.dayOfWeek = 0;  // Sunday
      t.hour = 23;
      t.minute = 59;
      t.second = 58;
      return t;
    });
  }
  uint8_t Cmos(uint8_t index) {
    Out(0x70, index);
    return static_cast<uint8_t>(In(0x71));
  }
};

TEST_F(CmosTest, RegistersOnAFixedLocalTime) {
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0x00, 0x58}, {0x02, 0x59}, {0x04, 0x23}, {0x06, 0x01}, {0x07, 0x13}, {0x08, 0x12},
      {0x09, 0x26}, {0x32, 0x20}, {0x0A, 0x26}, {0x0B, 0x02}, {0x0D, 0x80}, {0x15, 0x80},
      {0x16, 0x02}, {0x17, 0x00}, {0x18, 0x3C}, {0x30, 0x00}, {0x31, 0x3C}, {0x0C, 0x00},
      {0x0E, 0x00}, {0x14, 0x00}, {0x10, 0x00}, {0x12, 0x00}, {0x84, 0x23},  // the NMI bit is not an address bit
  };
  for (const auto& [index, expected] : cases) {
    EXPECT_EQ(Cmos(index), expected) << std::hex << "register " << int{index};
  }
}

TEST_F(CmosTest, ExtendedMemoryFollowsRamSize) {
  const std::tuple<unsigned, uint8_t, uint8_t> cases[] = {{1, 0x00, 0x00}, {16, 0x3C, 0x00}, {64, 0xFC, 0x00}};
  for (const auto& [megabytes, high, low] : cases) {
    Machine machine(megabytes);
    machine.WritePort(0x70, 0x18, 1);
    EXPECT_EQ(machine.ReadPort(0x71, 1), high) << megabytes;
    machine.WritePort(0x70, 0x17, 1);
    EXPECT_EQ(machine.ReadPort(0x71, 1), low) << megabytes;
  }
}

TEST_F(CmosTest, DriveTypesFromMountedImages) {
  const std::pair<size_t, uint8_t> floppies[] = {
      {720, 0x10}, {800, 0x10}, {1440, 0x30}, {2400, 0x20}, {2880, 0x40}, {5760, 0x50}};
  for (const auto& [sectors, expected] : floppies) {
    m.floppyA = std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(sectors * kSectorSize), L"A", true);
    EXPECT_EQ(Cmos(0x10), expected) << sectors;
  }
  auto disk = std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(kSectorSize), L"C", true);
  m.diskC = disk;
  EXPECT_EQ(Cmos(0x12), 0xF0);
  m.diskD = disk;
  EXPECT_EQ(Cmos(0x12), 0xFF);
  // Alone, D: is the BIOS's first hard disk.
  m.diskC.reset();
  EXPECT_EQ(Cmos(0x12), 0xF0);
}

TEST_F(CmosTest, GuestWritesAboveTheClockReadBackAndOutliveABoot) {
  // Configuration bytes and free ones alike take the guest's byte; the
  // clock keeps the host's time and the status registers their rules.
  const std::pair<uint8_t, uint8_t> writes[] = {
      {0x0E, 0x11}, {0x10, 0x22}, {0x18, 0x33}, {0x2E, 0x44}, {0x40, 0x55}, {0x7F, 0x66}, {0xC1, 0x77}};
  for (const auto& [index, value] : writes) {
    Out(0x70, index);
    Out(0x71, value);
  }
  for (const auto& [index, value] : writes) EXPECT_EQ(Cmos(index), value) << std::hex << int{index};
  Out(0x70, 0x00);
  Out(0x71, 0x12);
  EXPECT_EQ(Cmos(0x00), 0x58) << "seconds from the host";
  Out(0x70, 0x0D);
  Out(0x71, 0x00);
  EXPECT_EQ(Cmos(0x0D), 0x80);
  Out(0x70, 0x0B);
  Out(0x71, 0x46);
  EXPECT_EQ(Cmos(0x0B), 0x42) << "register B as before: BCD, 24-hour";
  // A boot keeps the CMOS memory but clears the shutdown byte it reads.
  Out(0x70, 0x0F);
  Out(0x71, 0x0A);
  EXPECT_EQ(Cmos(0x0F), 0x0A);
  std::vector<uint8_t> boot(kSectorSize * 2880, 0);
  boot[0] = 0xF4;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  m.floppyA = std::make_shared<MemoryBlockDevice>(std::move(boot), L"A", true);
  std::wstring error;
  ASSERT_TRUE(m.Boot(true, error));
  EXPECT_EQ(Cmos(0x40), 0x55);
  EXPECT_EQ(Cmos(0x0F), 0x00);
}

TEST_F(PortsTest, GamePortWithoutJoystickFloats) { EXPECT_EQ(In(0x201), 0xFFu); }

TEST_F(PortsTest, GamePortOneShotsCountReads) {
  const std::pair<uint16_t, int> cases[] = {{0, 8}, {0x8000, 124}, {65535, 240}};
  for (const auto& [x, reads] : cases) {
    SCOPED_TRACE(x);
    m.SetJoystickState(true, x, 65535, 0x05);
    Out(0x201, 0);
    for (int i = 0; i < reads; ++i) ASSERT_EQ(In(0x201) & 0x01, 0x01u) << "read " << i + 1;
    const uint32_t after = In(0x201);
    EXPECT_EQ(after & 0x01, 0u);
    EXPECT_EQ(after & 0x02, reads < 240 ? 0x02u : 0u);  // y at 65535 times out after 240 reads
    EXPECT_EQ(after & 0xFC, 0xACu);  // buttons 1 and 3 pressed clear bits 4 and 6
  }
}

}  // namespace
}  // namespace qel
