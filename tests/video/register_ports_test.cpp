// Register ports and DAC of each adapter type, driven through the ports in
// the sequences guest programs use.
#include <gtest/gtest.h>

#include "tests/video/frame_test_util.h"

namespace qel {
namespace {

using test::InIndexed;
using test::MakeAdapter;
using test::OutIndexed;

// The type-3 adapter starts with misc output 67h, the 25 CRTC values listed here, and a text
// buffer cleared to spaces on attribute 07h.
TEST(RegisterPorts, ResetLoadsTextRegistersAndBlankScreen) {
  VideoAdapter video = MakeAdapter(3);
  EXPECT_EQ(video.ReadPort(0x3CC), 0x67u);
  static constexpr uint8_t kCrtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                                        0x00, 0x00, 0x50, 0x9C, 0x0E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
  for (uint8_t i = 0; i < 25; ++i) EXPECT_EQ(InIndexed(video, 0x3D4, i), kCrtc[i]) << "CR" << int(i);
  // 2000 cells of two bytes each, the character then the attribute, fill bytes 0-3999; byte 4000
  // lies past them and stays zero.
  for (uint32_t cell = 0; cell < 2000; ++cell) {
    ASSERT_EQ(video.textBuffer[2 * cell], 0x20);
    ASSERT_EQ(video.textBuffer[2 * cell + 1], 0x07);
  }
  EXPECT_EQ(video.textBuffer[4000], 0);
}

TEST(RegisterPorts, DefaultDacReadsBackAsSixBitValues) {
  VideoAdapter video = MakeAdapter(2);
  struct Row {
    uint8_t index, r, g, b;
  };
  // Each entry reads back through 3C9h as red, green and blue in turn, the port stepping one
  // component per read.
  for (const Row& row : {Row{1, 0x00, 0x00, 0x2A}, Row{15, 0x2A, 0x2A, 0x3F}, Row{63, 0x3F, 0x3F, 0x3F},
                         Row{255, 0x3F, 0x3F, 0x3F}, Row{232, 0, 0, 0}, Row{115, 0x0C, 0x19, 0x26}}) {
    video.WritePort(0x3C7, row.index);
    EXPECT_EQ(video.ReadPort(0x3C9), row.r) << int(row.index);
    EXPECT_EQ(video.ReadPort(0x3C9), row.g) << int(row.index);
    EXPECT_EQ(video.ReadPort(0x3C9), row.b) << int(row.index);
  }
}

TEST(RegisterPorts, DacWritesExpandSixBitsToEight) {
  VideoAdapter video = MakeAdapter(2);
  video.WritePort(0x3C8, 5);
  for (int i = 0; i < 3; ++i) video.WritePort(0x3C9, 0x3F);
  video.WritePort(0x3C7, 5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(video.ReadPort(0x3C9), 0x3Fu);
  EXPECT_EQ(video.dac[5][0], 0xFF);
  // The write index moved on to entry 6: bits above the sixth are dropped
  // by the shift, and the two top bits refill the bottom.
  video.WritePort(0x3C9, 0x40);
  video.WritePort(0x3C9, 0x15);
  video.WritePort(0x3C9, 0x20);
  // A 6-bit value v is stored as (v << 2) | (v >> 4): 40h keeps no low six bits and gives 00h, 15h
  // gives 54h | 1 = 55h, and 20h gives 80h | 2 = 82h.
  EXPECT_EQ(video.dac[6][0], 0x00);
  EXPECT_EQ(video.dac[6][1], 0x55);
  EXPECT_EQ(video.dac[6][2], 0x82);
  // Index 255 wraps to 0 after its third component.
  video.WritePort(0x3C8, 255);
  for (int i = 0; i < 4; ++i) video.WritePort(0x3C9, 0x01);
  // Three writes fill entry 255, so the fourth lands as red of entry 0: 01h becomes 04h, and the
  // write index now reads 0.
  EXPECT_EQ(video.dac[0][0], 0x04);
  EXPECT_EQ(video.ReadPort(0x3C8), 0u);
}

TEST(RegisterPorts, WideWriteSplitsIntoBytes) {
  VideoAdapter video = MakeAdapter(2);
  // The low byte 05h goes to 3C8h and the high byte 3Fh to 3C9h, so only red of entry 5 is written
  // and one component is pending.
  video.WritePort(0x3C8, 0x3F05, 2);
  EXPECT_EQ(video.dac[5][0], 0xFF);
  EXPECT_EQ(video.dacWriteComponent, 1);
  // Clearing CR0E leaves the cursor cell equal to CR0Fh's value alone.
  OutIndexed(video, 0x3D4, 0x0E, 0);
  video.WritePort(0x3D4, 0x120F, 2);  // index 0Fh, data 12h
  EXPECT_EQ(video.cursorCell, 0x0012);
  // A two-byte read pairs the index port (low byte) with the data port (high byte) the same way.
  EXPECT_EQ(video.ReadPort(0x3D4, 2), 0x120Fu);
}

// Which ports answer on which adapter type: the value read back after
// writing 5Ah, or FFh when the type lacks the register.
TEST(RegisterPorts, PortAvailabilityByType) {
  struct Row {
    const char* what;
    uint16_t indexPort;  // 0 for a plain port
    uint16_t dataPort;
    uint8_t expected[4];
  };
  const Row rows[] = {
      {"CGA mode", 0, 0x3D8, {0x5A, 0x5A, 0x5A, 0x5A}},
      {"CGA colour", 0, 0x3D9, {0x5A, 0x5A, 0x5A, 0x5A}},
      {"misc output", 0, 0x3C2, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"sequencer", 0x3C4, 0x3C5, {0x5A, 0x5A, 0x5A, 0x5A}},
      {"graphics", 0x3CE, 0x3CF, {0xFF, 0x5A, 0x5A, 0x5A}},
      {"DAC mask", 0, 0x3C6, {0xFF, 0xFF, 0x5A, 0x5A}},
      {"CRTC mono", 0x3B4, 0x3B5, {0x5A, 0x5A, 0x5A, 0x5A}},
  };
  // A fresh adapter per row keeps a write from one port from showing in another row's read; the
  // index ports get 03h first.
  for (int type = 0; type < 4; ++type) {
    for (const Row& row : rows) {
      VideoAdapter video = MakeAdapter(type);
      if (row.indexPort) video.WritePort(row.indexPort, 0x03);
      video.WritePort(row.dataPort, 0x5A);
      EXPECT_EQ(video.ReadPort(row.dataPort), row.expected[type]) << row.what << " type " << type;
    }
    // Misc output is written at 3C2h and read at 3CCh on every type, while 3C2h itself reads FFh.
    VideoAdapter video = MakeAdapter(type);
    video.WritePort(0x3C2, 0xE3);
    EXPECT_EQ(video.ReadPort(0x3CC), 0xE3u);
    // The status read resets the flip-flop, so 02h is taken as the index and 3Ch as its data; type
    // 0 has no readable attribute data port, and 3C0h reads FFh on every type.
    video.ReadPort(0x3DA);
    video.WritePort(0x3C0, 0x02);
    video.WritePort(0x3C0, 0x3C);
    EXPECT_EQ(video.ReadPort(0x3C1), type == 0 ? 0xFFu : 0x3Cu);
    EXPECT_EQ(video.ReadPort(0x3C0), 0xFFu);
  }
}

TEST(RegisterPorts, InputStatusReadResetsAttributeFlipFlop) {
  VideoAdapter video = MakeAdapter(2);
  video.WritePort(0x3C0, 0x01);  // index written, data expected next
  video.ReadPort(0x3DA);
  video.WritePort(0x3C0, 0x22);  // an index again: bit 5 and index 2
  // AR1 keeps 01h because the abandoned index write carried no data.
  EXPECT_EQ(video.arIndex, 0x02);
  EXPECT_EQ(video.paletteAddressSource, 1);
  video.WritePort(0x3C0, 0x07);
  EXPECT_EQ(video.ar[2], 0x07);
  EXPECT_EQ(video.ar[1], 0x01);
}

// SR11 takes no writes until SR08 holds 06h, and then keeps seven bits, so FFh reads back 7Fh;
// successive SR17 reads step through four values and start again.
TEST(RegisterPorts, S3SequencerLockAndIdentification) {
  VideoAdapter video = MakeAdapter(3);
  OutIndexed(video, 0x3C4, 0x08, 0x00);
  EXPECT_EQ(InIndexed(video, 0x3C4, 0x10), 0x00);
  EXPECT_EQ(InIndexed(video, 0x3C4, 0x20), 0x20);
  OutIndexed(video, 0x3C4, 0x11, 0xFF);  // ignored while locked
  OutIndexed(video, 0x3C4, 0x08, 0x06);
  EXPECT_EQ(InIndexed(video, 0x3C4, 0x11), 0x00);
  OutIndexed(video, 0x3C4, 0x11, 0xFF);
  EXPECT_EQ(InIndexed(video, 0x3C4, 0x11), 0x7F);
  const uint8_t sequence[5] = {0x7B, 0xC0, 0x00, 0xDA, 0x7B};
  for (uint8_t expected : sequence) EXPECT_EQ(InIndexed(video, 0x3C4, 0x17), expected);
}

TEST(RegisterPorts, S3CrtcFixedReadsAndIndexMask) {
  VideoAdapter video = MakeAdapter(3);
  struct Row {
    uint8_t index, value;
  };
  for (const Row& row : {Row{0x2D, 0x88}, Row{0x2E, 0x11}, Row{0x2F, 0x00}, Row{0x30, 0xE1}, Row{0x36, 0x1A},
                         Row{0x37, 0x2B}, Row{0x42, 0x0D}, Row{0x6C, 0x00}, Row{0x59, 0xE0}}) {
    EXPECT_EQ(InIndexed(video, 0x3D4, row.index), row.value) << std::hex << int(row.index);
  }
  // ADh masked to seven bits is 2Dh, so the read returns CR2D's fixed 88h.
  video.WritePort(0x3D4, 0xAD);  // the index keeps seven bits on the S3
  EXPECT_EQ(video.ReadPort(0x3D5), 0x88u);
  // On a VGA the same indexes are plain storage.
  VideoAdapter vga = MakeAdapter(2);
  OutIndexed(vga, 0x3D4, 0x2D, 0x44);
  EXPECT_EQ(InIndexed(vga, 0x3D4, 0x2D), 0x44);
}

TEST(RegisterPorts, S3BankRegistersAndKey) {
  VideoAdapter video = MakeAdapter(3);
  // CR35 writes are ignored until CR38 holds 48h; then its low four bits (35h gives 5) set the
  // bank.
  OutIndexed(video, 0x3D4, 0x35, 0x05);
  EXPECT_EQ(video.bank, 0);
  OutIndexed(video, 0x3D4, 0x38, 0x48);
  OutIndexed(video, 0x3D4, 0x35, 0x35);
  EXPECT_EQ(video.bank, 5);
  EXPECT_EQ(InIndexed(video, 0x3D4, 0x35), 0x35);
  // CR51 bits 2-3 become bank bits 4-5: 0Ch gives 3, so the bank is 30h | 5 = 35h; CR6A reads the
  // whole bank and keeps seven bits of a write.
  OutIndexed(video, 0x3D4, 0x51, 0x0C);  // bank bits 4-5
  EXPECT_EQ(video.bank, 0x35);
  EXPECT_EQ(InIndexed(video, 0x3D4, 0x6A), 0x35);
  OutIndexed(video, 0x3D4, 0x6A, 0xFF);
  EXPECT_EQ(video.bank, 0x7F);
}

TEST(RegisterPorts, S3CursorColourStack) {
  VideoAdapter video = MakeAdapter(3);
  // The byte pointer wraps after three writes: 11h and 22h fill bytes 0 and 1, 33h byte 2, and 44h
  // overwrites byte 0.
  for (uint8_t v : {0x11, 0x22, 0x33, 0x44}) OutIndexed(video, 0x3D4, 0x4A, v);
  EXPECT_EQ(video.cursorForeground, 0x00332244u);
  // Reading CR45 resets the pointer, so the next write lands in byte 0.
  InIndexed(video, 0x3D4, 0x45);
  OutIndexed(video, 0x3D4, 0x4A, 0x99);
  EXPECT_EQ(video.cursorForeground & 0xFF, 0x99u);
}

TEST(RegisterPorts, SetAdapterTypeFallsBackToTextWhenModeMissing) {
  struct Row {
    uint8_t mode;
    int fromType, toType;
    uint8_t expected;
  };
  // A mode the new type takes is kept (10h on an EGA, 04h on a CGA); any other falls back to 03h.
  for (const Row& row : {Row{0x12, 2, 0, 0x03}, Row{0x10, 2, 1, 0x10}, Row{0x38, 3, 2, 0x03}, Row{0x04, 2, 0, 0x04},
                         Row{0x13, 3, 1, 0x03}}) {
    VideoAdapter video = MakeAdapter(row.fromType);
    ASSERT_TRUE(video.SetBiosMode(row.mode));
    video.SetAdapterType(row.toType);
    EXPECT_EQ(video.biosMode, row.expected) << std::hex << int(row.mode);
  }
}

TEST(RegisterPorts, CrtcWriteInSvgaModeReDerivesGeometry) {
  VideoAdapter video = MakeAdapter(3);
  ASSERT_TRUE(video.VbeSetMode(800, 600, 0, 0x114, 16, false, false));
  // C8h is 200 units of 8 bytes, giving 1600-byte lines.
  OutIndexed(video, 0x3D4, 0x13, 0xC8);  // 1600-byte lines
  EXPECT_EQ(video.pitch, 1600u);
  // The depth change moves the mode number to the 800x600 15-bit entry.
  OutIndexed(video, 0x3D4, 0x67, 0x30);  // 15 bits
  EXPECT_EQ(video.bitsPerPixel, 15);
  EXPECT_EQ(video.vbeModeNumber, 0x113);
}

}  // namespace
}  // namespace qel
