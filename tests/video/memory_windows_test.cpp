// Display memory through the A0000h-BFFFFh windows: text and CGA buffers,
// the planar read and write modes with the latches, chain-4 and the memory
// map select.
#include <gtest/gtest.h>

#include "tests/video/adapter_in_mode.h"
#include "tests/video/frame_test_util.h"

namespace qel {
namespace {

using test::InMode;
using test::OutIndexed;

TEST(MemoryWindows, TextModeUsesTextBufferOnly) {
  VideoAdapter video = InMode(2, 0x03);
  // In text mode only the text buffer at B8000h answers. A write to A0000h is dropped, reads there
  // return FFh, and plane 0 stays 0.
  video.WriteMemory8(0xB8000, 0x41);
  EXPECT_EQ(video.ReadMemory8(0xB8000), 0x41);
  EXPECT_EQ(video.textBuffer[0], 0x41);
  video.WriteMemory8(0xA0000, 0x55);
  EXPECT_EQ(video.ReadMemory8(0xA0000), 0xFF);
  EXPECT_EQ(video.PlaneByte(0, 0), 0);
  // The text buffer covers B8000h-BFFFFh, 32 KiB, so the last byte of the window is its index
  // 7FFFh.
  EXPECT_EQ(video.ReadMemory8(0xBFFFF), video.textBuffer[0x7FFF]);
}

TEST(MemoryWindows, CgaHasNoPlanesAtA0000) {
  VideoAdapter video = InMode(0, 0x04);
  // The CGA buffer is 16 KiB at B8000h-BBFFFh, so BC000h is outside it and reads as FFh.
  video.WriteMemory8(0xBBFFF, 0x12);
  EXPECT_EQ(video.cgaBuffer[0x3FFF], 0x12);
  EXPECT_EQ(video.ReadMemory8(0xBC000), 0xFF);
  EXPECT_EQ(video.ReadMemory8(0xA0000), 0xFF);
  // A type 0 adapter still has no planes at A0000h after switching to a text mode.
  ASSERT_TRUE(video.SetBiosMode(0x03));
  EXPECT_EQ(video.ReadMemory8(0xA0000), 0xFF);
}

TEST(MemoryWindows, Chain4SpreadsBytesOverPlanesAndLoadsLatches) {
  VideoAdapter video = InMode(2, 0x13);
  // Under chain-4, A0005h selects plane 5 & 3 = 1 at plane offset 5 >> 2 = 1.
  video.WriteMemory8(0xA0005, 0x77);
  EXPECT_EQ(video.PlaneByte(1, 1), 0x77);
  video.SetPlaneByte(0, 1, 0x10);
  video.SetPlaneByte(2, 1, 0x12);
  video.SetPlaneByte(3, 1, 0x13);
  EXPECT_EQ(video.ReadMemory8(0xA0005), 0x77);
  // The latches pack plane p into bits 8p to 8p+7: 13h, 12h, 77h, 10h for planes 3 to 0.
  EXPECT_EQ(video.latches, 0x13127710u);
}

TEST(MemoryWindows, WriteMode2WithBitMaskKeepsLatchedBits) {
  VideoAdapter video = InMode(2, 0x12);
  for (uint32_t p = 0; p < 4; ++p) video.SetPlaneByte(p, 0, static_cast<uint8_t>(0xA0 + p));
  // This read loads the latches with A0h-A3h, which supply the bits the mask 0Fh protects.
  video.ReadMemory8(0xA0000);
  OutIndexed(video, 0x3CE, 0x05, 0x02);
  OutIndexed(video, 0x3CE, 0x08, 0x0F);
  // Colour 05h sets planes 0 and 2. Bits set in the mask take FFh or 00h; the rest come from the
  // latch, so plane 0 becomes A0h | 0Fh = AFh and plane 1 becomes A0h.
  video.WriteMemory8(0xA0000, 0x05);
  EXPECT_EQ(video.PlaneByte(0, 0), 0xAF);
  EXPECT_EQ(video.PlaneByte(1, 0), 0xA0);
  EXPECT_EQ(video.PlaneByte(2, 0), 0xAF);
  EXPECT_EQ(video.PlaneByte(3, 0), 0xA0);
}

// One row per write-path feature: registers set before the write, the
// latched planes, the byte written and the four planes after.
TEST(MemoryWindows, PlanarWritePaths) {
  struct Row {
    const char* what;
    uint8_t gr0, gr1, gr3, gr5, gr8, sr2;
    uint32_t latched;
    uint8_t value;
    uint32_t expected;
  };
  const Row rows[] = {
      {"mode 0 plain", 0, 0, 0, 0, 0xFF, 0x0F, 0x44332211, 0x5A, 0x5A5A5A5A},
      {"mode 0 map mask", 0, 0, 0, 0, 0xFF, 0x05, 0x44332211, 0x5A, 0x445A225A},
      {"mode 0 rotate 4", 0, 0, 0x04, 0, 0xFF, 0x0F, 0, 0x12, 0x21212121},
      {"mode 0 set/reset", 0x05, 0x0F, 0, 0, 0xFF, 0x0F, 0, 0x00, 0x00FF00FF},
      {"mode 0 partial enable", 0x0F, 0x03, 0, 0, 0xFF, 0x0F, 0, 0x3C, 0x3C3CFFFF},
      {"mode 0 AND", 0, 0, 0x08, 0, 0xFF, 0x0F, 0xF00FFF00, 0x3C, 0x300C3C00},
      {"mode 0 OR", 0, 0, 0x10, 0, 0xFF, 0x0F, 0xF00FFF00, 0x3C, 0xFC3FFF3C},
      {"mode 0 XOR", 0, 0, 0x18, 0, 0xFF, 0x0F, 0xF00FFF00, 0x3C, 0xCC33C33C},
      {"mode 0 bit mask", 0, 0, 0, 0, 0xF0, 0x0F, 0x11111111, 0xFF, 0xF1F1F1F1},
      {"mode 1 copies latches", 0, 0, 0, 1, 0x00, 0x0F, 0x44332211, 0x00, 0x44332211},
      {"mode 3", 0x09, 0, 0, 3, 0xFF, 0x0F, 0x00000000, 0xF0, 0xF00000F0},
      {"mode 3 rotated mask", 0x0F, 0, 0x01, 3, 0x0F, 0x0F, 0x00000000, 0xF0, 0x08080808},
  };
  for (const Row& row : rows) {
    VideoAdapter video = InMode(2, 0x12);
    // Plane bytes are loaded at offset 7 and latched by the read below, before any of this row's
    // registers are written. Every row therefore starts from the same latch value.
    for (uint32_t p = 0; p < 4; ++p) video.SetPlaneByte(p, 7, static_cast<uint8_t>(row.latched >> (8 * p)));
    video.ReadMemory8(0xA0007);
    OutIndexed(video, 0x3CE, 0x00, row.gr0);
    OutIndexed(video, 0x3CE, 0x01, row.gr1);
    OutIndexed(video, 0x3CE, 0x03, row.gr3);
    OutIndexed(video, 0x3CE, 0x05, row.gr5);
    OutIndexed(video, 0x3CE, 0x08, row.gr8);
    OutIndexed(video, 0x3C4, 0x02, row.sr2);
    video.WriteMemory8(0xA0007, row.value);
    uint32_t planes = 0;
    // The result is packed like latched (plane p at bits 8p), so "map mask 05h" leaves planes 1
    // and 3 at 22h and 44h.
    for (uint32_t p = 0; p < 4; ++p) planes |= uint32_t{video.PlaneByte(p, 7)} << (8 * p);
    EXPECT_EQ(planes, row.expected) << row.what << std::hex << " got " << planes;
  }
}

// Registers restored without the ports (as a save-state load does) take
// effect on the next write once the plan is invalidated.
TEST(MemoryWindows, InvalidatedWritePlanFollowsRestoredRegisters) {
  VideoAdapter video = InMode(2, 0x12);
  // The first write builds the cached plan for write mode 0. Changing gr[0x05] directly does not
  // touch that plan, so the invalidation is what makes the next write use mode 2.
  video.WriteMemory8(0xA0000, 0x05);  // builds the plan for write mode 0
  video.gr[0x05] = 0x02;              // write mode 2
  video.InvalidateWritePlan();
  video.WriteMemory8(0xA0001, 0x05);
  // In mode 2, value 05h sets planes 0 and 2 to FFh and clears plane 1. The default bit mask lets
  // every bit through.
  EXPECT_EQ(video.PlaneByte(0, 1), 0xFF);
  EXPECT_EQ(video.PlaneByte(1, 1), 0x00);
  EXPECT_EQ(video.PlaneByte(2, 1), 0xFF);
}

TEST(MemoryWindows, ReadModes) {
  VideoAdapter video = InMode(2, 0x12);
  video.SetPlaneByte(0, 3, 0xF0);
  video.SetPlaneByte(1, 3, 0xCC);
  video.SetPlaneByte(2, 3, 0xAA);
  video.SetPlaneByte(3, 3, 0x0F);
  OutIndexed(video, 0x3CE, 0x04, 0x02);
  // With the read map select at 2, read mode 0 returns plane 2's byte, AAh.
  EXPECT_EQ(video.ReadMemory8(0xA0003), 0xAA);
  OutIndexed(video, 0x3CE, 0x05, 0x08);  // read mode 1
  OutIndexed(video, 0x3CE, 0x07, 0x00);
  // When colour don't care is 0, no plane is compared, so every bit matches and the read gives
  // FFh.
  EXPECT_EQ(video.ReadMemory8(0xA0003), 0xFF);
  OutIndexed(video, 0x3CE, 0x07, 0x0F);
  OutIndexed(video, 0x3CE, 0x02, 0x07);  // colour 7: planes 0-2 set, plane 3 clear
  // The bit positions of planes 0-3 are F0h, CCh, AAh, 0Fh. Only bit 7 reads 1,1,1,0, which
  // matches colour 7.
  EXPECT_EQ(video.ReadMemory8(0xA0003), 0x80);
  OutIndexed(video, 0x3CE, 0x07, 0x03);  // compare planes 0 and 1 only
  // Only planes 0 and 1 are compared against 1,1, so the result is F0h & CCh = C0h.
  EXPECT_EQ(video.ReadMemory8(0xA0003), 0xC0);
}

TEST(MemoryWindows, MemoryMapSelect) {
  VideoAdapter video = InMode(2, 0x12);
  OutIndexed(video, 0x3CE, 0x06, 0x01);  // map 0: 128 KiB, both halves the same
  video.WriteMemory8(0xB0010, 0x3C);
  // With map 0 the byte written at B0010h is read back at A0010h.
  EXPECT_EQ(video.ReadMemory8(0xA0010), 0x3C);
  OutIndexed(video, 0x3CE, 0x06, 0x09);  // map 2: B0000h-B7FFFh
  EXPECT_EQ(video.ReadMemory8(0xA0010), 0xFF);
  EXPECT_EQ(video.ReadMemory8(0xB0010), 0x3C);
  // Map 3 shows the same offset 10h at B8010h, where the earlier byte is read again.
  EXPECT_EQ(video.ReadMemory8(0xB8010), 0xFF);
  OutIndexed(video, 0x3CE, 0x06, 0x0D);  // map 3: B8000h-BFFFFh
  EXPECT_EQ(video.ReadMemory8(0xB8010), 0x3C);
}

TEST(MemoryWindows, SvgaBankWindowAndWideAccess) {
  VideoAdapter video = InMode(3, 0x03);
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0x2E, 0x101, 8, false, false));
  ASSERT_TRUE(video.VbeSetBank(3));
  // Bank 3 puts the window over display memory 30000h-3FFFFh, so AFFFEh lands at 3FFFEh. The two
  // low bytes fill the last two bytes of the bank.
  video.WriteMemoryWide(0xAFFFE, 0x44332211u, 4);  // runs past the window end into B0000h
  EXPECT_EQ(video.vram[0x3FFFE], 0x11);
  EXPECT_EQ(video.vram[0x3FFFF], 0x22);
  EXPECT_EQ(video.ReadMemoryWide(0xAFFFE, 2), 0x2211u);
  // The 4 MiB of display memory holds 64 banks of 64 KiB, so 63 is the highest bank accepted.
  EXPECT_FALSE(video.VbeSetBank(64));
  EXPECT_TRUE(video.VbeSetBank(63));
}

TEST(MemoryWindows, LinearWindowFollowsCr58) {
  VideoAdapter video = InMode(3, 0x03);
  EXPECT_FALSE(video.ClaimsAddress(0xE0000000u));
  // With CR58 at 13h the window covers E0000000h-E03FFFFFh, and each offset maps to the same
  // offset in display memory.
  OutIndexed(video, 0x3D4, 0x58, 0x13);
  EXPECT_TRUE(video.ClaimsAddress(0xE0000000u));
  EXPECT_TRUE(video.ClaimsAddress(0xE03FFFFFu));
  EXPECT_FALSE(video.ClaimsAddress(0xE0400000u));
  video.WriteMemory8(0xE0123456u, 0x9C);
  EXPECT_EQ(video.vram[0x123456], 0x9C);
  OutIndexed(video, 0x3D4, 0x58, 0x10);  // 64 KiB: the window is off
  EXPECT_FALSE(video.ClaimsAddress(0xE0000000u));
  // Adapter type 2 never claims the linear window, even with the same CR58 value.
  VideoAdapter vga = InMode(2, 0x03);
  OutIndexed(vga, 0x3D4, 0x58, 0x13);
  EXPECT_FALSE(vga.ClaimsAddress(0xE0000000u));
}

TEST(MemoryWindows, ResetClearsDisplayMemory) {
  VideoAdapter video = InMode(3, 0x03);
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0x2E, 0x101, 8, false, true));
  video.WriteMemory8(0xE0001234u, 0x77);
  // Reset zeroes display memory, leaves the SVGA mode and returns to BIOS mode 3.
  video.Reset();
  EXPECT_EQ(video.vram[0x1234], 0);
  EXPECT_EQ(video.svgaActive, 0);
  EXPECT_EQ(video.biosMode, 3);
}

TEST(MemoryWindows, OldMmioWindowAnswersEngineStatus) {
  VideoAdapter video = InMode(3, 0x03);
  // With CR53 at 10h, the A0000h window holds registers. Reads at A8118h return this status value,
  // and writes there never reach display memory.
  OutIndexed(video, 0x3D4, 0x53, 0x10);
  EXPECT_EQ(video.ReadMemoryWide(0xA8118, 4), 0x00000400u);
  video.WriteMemory8(0xA0000, 0x12);  // registers, not display memory
  EXPECT_EQ(video.vram[0], 0);
}

TEST(MemoryWindows, PciConfigurationSpace) {
  VideoAdapter video = InMode(3, 0x03);
  // Assembles a 32-bit register from four byte reads, low byte first.
  const auto read32 = [&video](uint32_t reg) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{video.ReadPciConfig(reg + i)} << (8 * i);
    return v;
  };
  const auto write32 = [&video](uint8_t reg, uint32_t v) {
    for (uint8_t i = 0; i < 4; ++i) video.WritePciConfig(static_cast<uint8_t>(reg + i), static_cast<uint8_t>(v >> (8 * i)));
  };
  EXPECT_EQ(read32(0x00), 0x88115333u);
  EXPECT_EQ(read32(0x04), 0x02800023u);
  EXPECT_EQ(read32(0x08), 0x03000000u);
  EXPECT_EQ(read32(0x10), 0xE0000008u);
  // Writing all ones sizes the BAR. Address bits below 8 MiB read back as zero, while the low flag
  // bits keep 8.
  write32(0x10, 0xFFFFFFFFu);
  EXPECT_EQ(read32(0x10), 0xFF800008u);  // 8 MiB, prefetchable
  write32(0x10, 0xD0000000u);
  EXPECT_EQ(read32(0x10), 0xD0000008u);
  // The ROM BAR is sized the same way, to 32 KiB, and its low bit (enable) is written back as
  // given.
  write32(0x30, 0xFFFFFFFFu);
  EXPECT_EQ(read32(0x30), 0xFFFF8000u);  // 32 KiB
  write32(0x30, 0x000C0001u);
  EXPECT_EQ(read32(0x30), 0x000C0001u);
  // Writing FFh to the command register still reads back 23h.
  video.WritePciConfig(0x04, 0xFF);
  EXPECT_EQ(video.ReadPciConfig(0x04), 0x23);
  // Clearing the memory decoding bit keeps the linear window off even when CR58 asks for it.
  video.WritePciConfig(0x04, 0x01);  // memory decoding off: no linear window
  OutIndexed(video, 0x3D4, 0x58, 0x13);
  EXPECT_FALSE(video.ClaimsAddress(0xE0000000u));
  VideoAdapter vga = InMode(2, 0x03);
  // Adapter type 2 has no configuration space, so the read returns FFh.
  EXPECT_EQ(vga.ReadPciConfig(0x00), 0xFF);
}

}  // namespace
}  // namespace qel
