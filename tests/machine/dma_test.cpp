// The DMA controller through its ports and the whole-transfer calls the
// Sound Blaster and the floppy controller make.
#include <gtest/gtest.h>

#include <vector>

#include "machine/dma.h"

namespace qel {
namespace {

// Each test programs channels through the same ports a guest driver would use, then checks the
// results against the byte pattern in the fixture's RAM.
class DmaTest : public ::testing::Test {
 protected:
  // ram is declared before dma, so it is built first and its address is valid when the controller
  // takes it. Filling byte i with i*7, truncated, makes neighbouring bytes differ: 101h holds 07h
  // and 102h holds 0Eh.
  DmaTest() : ram(0x30000), dma(&ram) {
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i * 7);
  }
  // Programs channel c with address, count, page and mode, then unmasks it.
  void Program(int c, uint16_t address, uint16_t count, uint8_t page, uint8_t mode) {
    static const uint16_t kPagePorts[4] = {0x87, 0x83, 0x81, 0x82};
    // Setting bit 2 of port 0Ah masks channel c while it is being reprogrammed. Clearing the
    // flip-flop with 0Ch makes the next byte written land in the low half.
    dma.WritePort(0x0A, static_cast<uint8_t>(4 | c));
    dma.WritePort(0x0C, 0);
    dma.WritePort(static_cast<uint16_t>(2 * c), static_cast<uint8_t>(address));
    dma.WritePort(static_cast<uint16_t>(2 * c), static_cast<uint8_t>(address >> 8));
    // The count written is one less than the number of bytes moved, as the terminal-count test
    // shows: a count of 3 moves 4 bytes.
    dma.WritePort(static_cast<uint16_t>(2 * c + 1), static_cast<uint8_t>(count));
    dma.WritePort(static_cast<uint16_t>(2 * c + 1), static_cast<uint8_t>(count >> 8));
    dma.WritePort(kPagePorts[c], page);
    // The mode register takes the channel number in bits 0-1, so the bits of mode above those pick
    // the transfer.
    dma.WritePort(0x0B, static_cast<uint8_t>(mode | c));
    dma.WritePort(0x0A, static_cast<uint8_t>(c));
  }
  // The low byte is read in its own statement so that the two reads happen in a fixed order.
  // Callers clear the flip-flop first.
  uint16_t ReadWord(uint16_t port) {
    const uint8_t low = dma.ReadPort(port);
    return static_cast<uint16_t>(low | (dma.ReadPort(port) << 8));
  }

  GuestRam ram;
  Dma8237 dma;
};

TEST_F(DmaTest, ResetMasksEveryChannel) {
  EXPECT_EQ(dma.ReadPort(0x0F), 0x0F);
  EXPECT_TRUE(dma.ReadForDevice(1, 16, false).empty());
  for (uint16_t port = 0x09; port <= 0x0E; ++port) EXPECT_EQ(dma.ReadPort(port), 0xFF);
}

TEST_F(DmaTest, RegistersReadBackThroughTheFlipFlop) {
  Program(2, 0x1234, 0x0200, 0x01, 0x46);
  dma.WritePort(0x0C, 0);
  EXPECT_EQ(ReadWord(0x04), 0x1234);
  EXPECT_EQ(ReadWord(0x05), 0x0200);
  EXPECT_EQ(dma.ReadPort(0x81), 0x01);
  // Only channel 2 is unmasked, so bit 2 is cleared from 0Fh, leaving 0Bh.
  EXPECT_EQ(dma.ReadPort(0x0F), 0x0B);
}

TEST_F(DmaTest, CountPlusOneBytesThenTerminalCountMasks) {
  Program(1, 0x0100, 3, 0x00, 0x48);
  const auto bytes = dma.ReadForDevice(1, 100, false);
  ASSERT_EQ(bytes.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], ram[0x100 + i]);
  // Reaching terminal count masks the channel again and sets bit 1 in the status register. Reading
  // the status clears that bit.
  EXPECT_EQ(dma.ReadPort(0x0F) & 0x02, 0x02);
  EXPECT_EQ(dma.ReadPort(0x08) & 0x02, 0x02);
  EXPECT_EQ(dma.ReadPort(0x08) & 0x02, 0x00);  // the status read cleared it
  EXPECT_TRUE(dma.ReadForDevice(1, 1, false).empty());
  // At terminal count the count wraps to FFFFh and the address has moved on.
  dma.WritePort(0x0C, 0);
  EXPECT_EQ(ReadWord(0x02), 0x0104);
  EXPECT_EQ(ReadWord(0x03), 0xFFFF);
}

TEST_F(DmaTest, PartialTransferResumesWhereItStopped) {
  // Count 9 means 10 bytes. After 4 of them the address is 204h and 9 - 4 = 5 counts remain.
  Program(2, 0x0200, 9, 0x00, 0x44);
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(dma.WriteFromDevice(2, data, 4, false), 4u);
  dma.WritePort(0x0C, 0);
  EXPECT_EQ(ReadWord(0x04), 0x0204);
  EXPECT_EQ(ReadWord(0x05), 5);
  EXPECT_EQ(dma.WriteFromDevice(2, data + 4, 100, false), 6u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ram[0x200 + i], i);
}

TEST_F(DmaTest, CountZeroMovesOneByte) {
  Program(2, 0x0010, 0, 0x00, 0x44);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(dma.WriteFromDevice(2, data, 4, false), 1u);
  EXPECT_EQ(ram[0x10], 1);
  EXPECT_EQ(dma.WriteFromDevice(2, data, 4, false), 0u);
}

TEST_F(DmaTest, AutoInitReloadsEveryPass) {
  // Mode 58h is 48h with auto-init added. After each 4096-byte pass the address and count reload,
  // while terminal count is still reported.
  Program(1, 0x2000, 0x0FFF, 0x00, 0x58);
  for (int pass = 0; pass < 3; ++pass) {
    const auto bytes = dma.ReadForDevice(1, 4096, false);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[0], ram[0x2000]);
    EXPECT_EQ(bytes[4095], ram[0x2FFF]);
    dma.WritePort(0x0C, 0);
    EXPECT_EQ(ReadWord(0x02), 0x2000);
    EXPECT_EQ(ReadWord(0x03), 0x0FFF);
    EXPECT_EQ(dma.ReadPort(0x08) & 0x02, 0x02);
  }
}

TEST_F(DmaTest, ForcedAutoInitOverridesMode) {
  Program(1, 0x0000, 1, 0x00, 0x48);
  // With auto-init forced, a 2-byte channel hands out 6 bytes by reloading its registers.
  EXPECT_EQ(dma.ReadForDevice(1, 6, true).size(), 6u);
}

TEST_F(DmaTest, AddressWrapsWithinThePage) {
  // Page 01h with address FFFEh starts at 1FFFEh. After two bytes the 16-bit address wraps to
  // 0000h inside the same page.
  Program(2, 0xFFFE, 3, 0x01, 0x44);
  const uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  EXPECT_EQ(dma.WriteFromDevice(2, data, 4, false), 4u);
  EXPECT_EQ(ram[0x1FFFE], 0xA1);
  EXPECT_EQ(ram[0x1FFFF], 0xA2);
  EXPECT_EQ(ram[0x10000], 0xA3);  // not 0x20000: the page does not carry
  EXPECT_EQ(ram[0x10001], 0xA4);
}

TEST_F(DmaTest, DecrementWalksDownAndWraps) {
  // Mode 64h is 44h with decrement. From 0001h the address goes down through 0000h to FFFFh of
  // page 0.
  Program(2, 0x0001, 3, 0x00, 0x64);
  const uint8_t data[4] = {0xB1, 0xB2, 0xB3, 0xB4};
  EXPECT_EQ(dma.WriteFromDevice(2, data, 4, false), 4u);
  EXPECT_EQ(ram[0x0001], 0xB1);
  EXPECT_EQ(ram[0x0000], 0xB2);
  EXPECT_EQ(ram[0xFFFF], 0xB3);
  EXPECT_EQ(ram[0xFFFE], 0xB4);
}

TEST_F(DmaTest, BeyondRamReadsOnesAndDropsWrites) {
  Program(1, 0x0000, 1, 0x40, 0x48);  // page 40h: 4 MiB, outside 192 KiB of RAM
  const auto bytes = dma.ReadForDevice(1, 2, false);
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  const std::vector<uint8_t> before(ram.begin(), ram.end());
  Program(2, 0x0000, 1, 0x40, 0x44);
  const uint8_t data[2] = {9, 9};
  EXPECT_EQ(dma.WriteFromDevice(2, data, 2, false), 2u);
  EXPECT_EQ(std::vector<uint8_t>(ram.begin(), ram.end()), before);
}

TEST_F(DmaTest, DisabledControllerOrNullDataMovesNothing) {
  Program(2, 0, 10, 0, 0x44);
  EXPECT_EQ(dma.WriteFromDevice(2, nullptr, 4, false), 0u);
  // Bit 2 of the command register disables the controller. Writing 00h turns it back on.
  dma.WritePort(0x08, 0x04);
  const uint8_t data[1] = {1};
  EXPECT_EQ(dma.WriteFromDevice(2, data, 1, false), 0u);
  dma.WritePort(0x08, 0x00);
  EXPECT_EQ(dma.WriteFromDevice(2, data, 1, false), 1u);
}

TEST_F(DmaTest, RequestAndMaskCommands) {
  // Request register value 06h sets the request bit for channel 2, which shows as status bit 6.
  // Value 02h clears it.
  dma.WritePort(0x09, 0x06);
  EXPECT_EQ(dma.ReadPort(0x08), 0x40);
  dma.WritePort(0x09, 0x02);
  EXPECT_EQ(dma.ReadPort(0x08), 0x00);
  dma.WritePort(0x0E, 0);
  EXPECT_EQ(dma.ReadPort(0x0F), 0x00);
  // Only the low four bits of the mask register hold masks, so F5h reads back as 05h.
  dma.WritePort(0x0F, 0xF5);
  EXPECT_EQ(dma.ReadPort(0x0F), 0x05);
  // A master clear masks all four channels again.
  dma.WritePort(0x0D, 0);
  EXPECT_EQ(dma.ReadPort(0x0F), 0x0F);
}

TEST_F(DmaTest, HugeAskWithoutAutoInitIsBoundedByTheChannel) {
  Program(1, 0, 0xFFFF, 0, 0x48);
  EXPECT_EQ(dma.ReadForDevice(1, uint64_t{1} << 40, false).size(), 65536u);
}

TEST_F(DmaTest, HugeAskWithAutoInitIsHandedOutInBoundedBlocks) {
  Program(1, 0, 0xFFFF, 0, 0x58);
  const auto block = dma.ReadForDevice(1, uint64_t{1} << 40, false);
  EXPECT_GE(block.size(), 65536u);
  EXPECT_LE(block.size(), 1u << 20);
}

TEST(DmaWithoutRam, MovesNothing) {
  Dma8237 dma(nullptr);
  dma.WritePort(0x0E, 0);
  const uint8_t data[1] = {1};
  EXPECT_TRUE(dma.ReadForDevice(0, 1, false).empty());
  EXPECT_EQ(dma.WriteFromDevice(0, data, 1, false), 0u);
}

}  // namespace
}  // namespace qel
