// COM1 and the serial mouse, through the port map as a guest driver sees
// them: identification on DTR and RTS, packets for motion and buttons, and
// the interrupt identification and line status after every read.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/guest_programs.h"
#include "tests/machine/bios/bios_test_support.h"

namespace qel::test_support {
namespace {

// The six COM1 registers a guest driver touches; 0x3FA reads as the interrupt identification but
// is written as the FIFO control register, and with LCR bit 7 set 0x3F8 and 0x3F9 become the
// divisor latch.
constexpr uint16_t kData = 0x3F8;
constexpr uint16_t kIer = 0x3F9;
constexpr uint16_t kIir = 0x3FA;
constexpr uint16_t kLcr = 0x3FB;
constexpr uint16_t kMcr = 0x3FC;
constexpr uint16_t kLsr = 0x3FD;

// Each test starts from a BIOS machine made in SetUp, which the table tests call again per row to
// start each case fresh.
class SerialMouseTest : public ::testing::Test {
 protected:
  void SetUp() override { machine = MakeBiosMachine(); }

  // Single-byte port accesses, cast to a byte because ReadPort returns a wider value.
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(machine->ReadPort(port, 1)); }
  void Out(uint16_t port, uint8_t value) { machine->WritePort(port, value, 1); }

  // DTR and RTS up, the identification read away.
  void OpenMouse() {
    // Both lines are dropped first, so the write of 0x0B (DTR, RTS and OUT2) is a rise and makes
    // the mouse send its 'M'.
    Out(kMcr, 0x00);
    Out(kMcr, 0x0B);
    ASSERT_EQ(In(kData), 'M');
  }

  // Reads while LSR bit 0 (data ready) is set, so it stops exactly when the receive FIFO is empty.
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> bytes;
    while (In(kLsr) & 1) bytes.push_back(In(kData));
    return bytes;
  }

  // COM1 raises IRQ 4, which is bit 4 of the master controller's request register.
  bool Line4Requested() { return (machine->pic.master.irr & 0x10) != 0; }

  std::unique_ptr<Machine> machine;
};

TEST_F(SerialMouseTest, IdentifiesWhenDtrAndRtsRiseTogether) {
  Out(kIer, 0x01);
  Out(kMcr, 0x00);
  Out(kMcr, 0x03);
  // 0x04 means received data is waiting; after the 'M' is read, 0x01 means no interrupt is
  // pending, and LSR 0x60 shows the transmitter empty with no data.
  EXPECT_EQ(In(kIir), 0x04);
  EXPECT_EQ(machine->uartRxFifo.size(), 1u);
  EXPECT_EQ(In(kData), 'M');
  EXPECT_EQ(In(kIir), 0x01);
  Out(kMcr, 0x03);  // still up: nothing
  EXPECT_EQ(In(kLsr), 0x60);
  Out(kMcr, 0x01);  // RTS dropped and raised again: identifies again
  Out(kMcr, 0x03);
  EXPECT_EQ(In(kData), 'M');
  // Dropping DTR alone and raising it again also counts as a rise.
  Out(kMcr, 0x02);
  Out(kMcr, 0x0F);
  EXPECT_EQ(In(kData), 'M');
}

TEST_F(SerialMouseTest, PacketTable) {
  struct Motion {
    int32_t dx, dy;
    uint8_t buttons;
  };
  struct Case {
    const char* name;
    std::vector<Motion> motions;
    std::vector<uint8_t> bytes;
  };
  // Expected packets are three bytes: 0x40 plus left (0x20), right (0x10), the top two bits of dy
  // (bits 3-2) and of dx (bits 1-0), then the low six bits of dx and of dy. Each packet carries at
  // most 127 or -127, so 300 goes as 127, 127 and 46 (0x2E), and -200 as -127 (0x48, 0x01) and -73
  // (0x48, 0x37).
  const Case cases[] = {
      {"OneLeft", {{-1, 0, 0}}, {0x43, 0x3F, 0x00}},
      {"OneDown", {{0, 1, 0}}, {0x40, 0x00, 0x01}},
      {"OneUp", {{0, -1, 0}}, {0x4C, 0x00, 0x3F}},
      {"Right300InThreePackets",
       {{300, 0, 0}},
       {0x41, 0x3F, 0x00, 0x41, 0x3F, 0x00, 0x40, 0x2E, 0x00}},
      {"Up200InTwoPackets", {{0, -200, 0}}, {0x48, 0x00, 0x01, 0x48, 0x00, 0x37}},
      {"LeftButton", {{0, 0, 1}}, {0x60, 0x00, 0x00}},
      {"RightButton", {{0, 0, 2}}, {0x50, 0x00, 0x00}},
      {"BothButtonsWithMotion", {{5, -3, 3}}, {0x7C, 0x05, 0x3D}},
      {"MiddleButtonIsNotSent", {{0, 0, 4}}, {}},
      {"PressAndReleaseBeforeThePump", {{0, 0, 1}, {0, 0, 0}}, {}},
      {"MotionsAddUp", {{100, 0, 0}, {100, 10, 0}}, {0x41, 0x3F, 0x0A, 0x41, 0x09, 0x00}},
  };
  for (const Case& c : cases) {
    // Replaces the machine so no queued motion or identification state carries over from the
    // previous row.
    SetUp();
    OpenMouse();
    for (const Motion& m : c.motions) machine->SerialMouseMotion(m.dx, m.dy, m.buttons);
    machine->PumpSerialMouse();
    EXPECT_EQ(Drain(), c.bytes) << c.name;
  }
}

TEST_F(SerialMouseTest, SilentUntilTheDriverRaisesDtrAndRts) {
  machine->SerialMouseMotion(50, 50, 1);
  machine->PumpSerialMouse();
  EXPECT_TRUE(machine->uartRxFifo.empty());
  // Motion queued before DTR and RTS rise is discarded, so the pump afterwards finds nothing to
  // send.
  Out(kMcr, 0x03);
  // The identification drops what was pending before the driver came.
  EXPECT_EQ(Drain(), std::vector<uint8_t>{'M'});
  machine->PumpSerialMouse();
  EXPECT_TRUE(machine->uartRxFifo.empty());
}

TEST_F(SerialMouseTest, InterruptIdentificationAndLineStatusAfterEachRead) {
  OpenMouse();
  Out(kIer, 0x01);
  machine->SerialMouseMotion(1, 0, 0);
  machine->PumpSerialMouse();
  EXPECT_TRUE(Line4Requested());
  struct Step {
    uint8_t data, iir, lsr;
  };
  // Motion (1, 0) gives the packet 0x40, 0x01, 0x00; the interrupt stays identified and LSR bit 0
  // stays set until the third byte is read, and a read of the empty FIFO gives 0.
  const Step steps[] = {{0x40, 0x04, 0x61}, {0x01, 0x04, 0x61}, {0x00, 0x01, 0x60}, {0x00, 0x01, 0x60}};
  for (const Step& s : steps) {
    EXPECT_EQ(In(kData), s.data);
    EXPECT_EQ(In(kIir), s.iir);
    EXPECT_EQ(In(kLsr), s.lsr);
  }
  EXPECT_FALSE(Line4Requested());
  // Without IER bit 0 the data is there but no interrupt is asked for.
  Out(kIer, 0x00);
  machine->SerialMouseMotion(1, 0, 0);
  machine->PumpSerialMouse();
  EXPECT_EQ(In(kIir), 0x01);
  EXPECT_EQ(In(kLsr), 0x61);
  // FIFO reset through FCR bit 1.
  Out(kIir, 0x02);
  // Writing 0x02 to the FIFO control register empties the receive FIFO, so data ready drops.
  EXPECT_EQ(In(kLsr), 0x60);
}

TEST_F(SerialMouseTest, DivisorLatchLeavesFifoAndIerAlone) {
  OpenMouse();
  Out(kIer, 0x05);
  machine->SerialMouseMotion(1, 0, 0);
  machine->PumpSerialMouse();
  // Setting DLAB shows the divisor 0x0060; writes then go to the divisor, and clearing DLAB brings
  // back IER 0x05 and the three queued bytes untouched.
  Out(kLcr, 0x83);
  EXPECT_EQ(In(kData), 0x60);
  EXPECT_EQ(In(kIer), 0x00);
  Out(kData, 0x0C);
  Out(kIer, 0x01);
  EXPECT_EQ(In(kData), 0x0C);
  EXPECT_EQ(In(kIer), 0x01);
  Out(kLcr, 0x03);
  EXPECT_EQ(In(kIer), 0x05);
  EXPECT_EQ(machine->uartRxFifo.size(), 3u);
  // A word access splits into bytes at consecutive ports.
  Out(kLcr, 0x83);
  // 0x3F8 gives the low byte 0x0C and 0x3F9 the high byte 0x01.
  EXPECT_EQ(machine->ReadPort(kData, 2), 0x010Cu);
}

TEST_F(SerialMouseTest, FifoAndMoveQueueStayBoundedWhenNobodyReads) {
  OpenMouse();
  for (int i = 0; i < 1000; ++i) {
    machine->SerialMouseMotion(100000, -100000, static_cast<uint8_t>(i & 3));
    machine->PointerInput((i % 10) / 9.0, 0.5, static_cast<uint8_t>(i & 3), i % 3 == 0);
    machine->PumpSerialMouse();
    ASSERT_LE(machine->uartRxFifo.size(), Machine::kUartFifoCapacity);
    ASSERT_LE(machine->serialMoveQueue.size(), Machine::kSerialMoveQueueCapacity);
    ASSERT_LE(std::abs(machine->serialPendingX), 4096);
    ASSERT_LE(std::abs(machine->serialPendingY), 4096);
  }
  // After a thousand unread packets the FIFO is within one packet of full, so extra bytes are
  // dropped rather than growing it.
  EXPECT_GT(machine->uartRxFifo.size(), Machine::kUartFifoCapacity - 3);
}

TEST_F(SerialMouseTest, AbsolutePointerHomesThroughTheCorner) {
  OpenMouse();
  const double w = machine->video.DisplayWidth();
  const double h = machine->video.DisplayHeight();
  // An absolute position first drives the pointer 2048 counts into the top-left corner, then out
  // by two thirds of its pixel position; for a width of 640 the x sum would be -2048 + round(639 *
  // 0.5 * 2 / 3) = -1835.
  machine->PointerInput(0.5, 0.25, 0, true);
  int32_t sumX = 0;
  int32_t sumY = 0;
  for (int pass = 0; pass < 4; ++pass) {
    machine->PumpSerialMouse();
    const std::vector<uint8_t> bytes = Drain();
    ASSERT_EQ(bytes.size() % 3, 0u);
    for (size_t i = 0; i < bytes.size(); i += 3) {
      ASSERT_EQ(bytes[i] & 0x40, 0x40);
      // The top two bits from byte 0 are rejoined with the low six, and the int8_t cast
      // sign-extends the value.
      sumX += static_cast<int8_t>(((bytes[i] & 0x03) << 6) | bytes[i + 1]);
      sumY += static_cast<int8_t>(((bytes[i] & 0x0C) << 4) | bytes[i + 2]);
    }
  }
  EXPECT_EQ(sumX, -2048 + static_cast<int32_t>(std::lround((w - 1) * 0.5 * 2 / 3)));
  EXPECT_EQ(sumY, -2048 + static_cast<int32_t>(std::lround((h - 1) * 0.25 * 2 / 3)));
  // Relative motion afterwards: two thirds of the screen points, the
  // fraction carried from one input to the next.
  machine->PointerInput(0.5 + 3.0 / (w - 1), 0.25, 0, false);
  machine->PointerInput(0.5 + 6.0 / (w - 1), 0.25, 0, false);
  machine->PointerInput(0.5 + 9.0 / (w - 1), 0.25, 0, false);
  // Nine screen points in three steps give 9 * 2 / 3 = 6 counts, sent as the single packet 0x40,
  // 6, 0.
  machine->PumpSerialMouse();
  const std::vector<uint8_t> bytes = Drain();
  ASSERT_EQ(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], 0x40);
  EXPECT_EQ(bytes[1], 6);
  EXPECT_EQ(bytes[2], 0);
}

TEST_F(SerialMouseTest, BiosInitialisationIdentifiesTheMouse) {
  machine->SerialMouseMotion(10, 10, 0);
  machine->cpu.regs[x86::kEax] = 0x00E3;
  // INT 14h function 0 sets the line, raises DTR and RTS, and returns the line status in AH; the
  // motion queued beforehand is dropped, leaving only the 'M'.
  EXPECT_TRUE(machine->ServiceBiosInterrupt(0x14));
  EXPECT_EQ(machine->uartLineControl, 0x02);
  EXPECT_EQ(machine->uartModemControl & 0x03, 0x03);
  EXPECT_EQ(Ah(*machine) & 0x01, 0x01);
  EXPECT_EQ(Drain(), std::vector<uint8_t>{'M'});
}

// A guest driver: detection through the line status, then the packets
// through the receive interrupt, one byte per interrupt.
TEST(SerialMouseGuestTest, DriverFindsTheMouseAndTakesPacketsByInterrupt) {
  const std::vector<uint8_t> code = ReadGuestProgram("serial_mouse_driver.bin");
  ASSERT_EQ(code.size(), kSectorSize);
  auto machine = MakeBiosMachine(2, AdapterType::kVga, MakeFloppy(2880, code, true));
  std::wstring error;
  ASSERT_TRUE(machine->Boot(true, error));
  // Runs the guest until the condition holds or a million steps pass, pumping the mouse every 500
  // steps so bytes arrive while the driver runs.
  auto run = [&](const std::function<bool()>& done) {
    for (int step = 0; step < 1'000'000; ++step) {
      if (done()) return true;
      machine->cpu.Step();
      if (step % 500 == 499) machine->PumpSerialMouse();
    }
    return done();
  };
  ASSERT_TRUE(run([&] { return machine->ReadPhysical16(0x4F0) == 1; })) << "the mouse was not found";
  EXPECT_EQ(machine->ReadPhysical8(0x500), 'M');
  machine->SerialMouseMotion(300, -5, 1);
  // Motion (300, -5) with the left button: the whole -5 goes in the first packet (0x6D, 0x3F,
  // 0x3B), then dx 127 and 46 follow with the button still held.
  const std::vector<uint8_t> expected = {0x6D, 0x3F, 0x3B, 0x61, 0x3F, 0x00, 0x60, 0x2E, 0x00};
  ASSERT_TRUE(run([&] { return machine->ReadPhysical16(0x502) >= expected.size(); }))
      << machine->ReadPhysical16(0x502) << " bytes arrived";
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(machine->ReadPhysical8(0x600 + static_cast<uint32_t>(i)), expected[i]) << "byte " << i;
  }
  EXPECT_EQ(machine->ReadPhysical16(0x502), expected.size());
  // After the guest has read every byte, no interrupt is left pending.
  EXPECT_EQ(machine->uartInterruptId, 0x01);
}

}  // namespace
}  // namespace qel::test_support
