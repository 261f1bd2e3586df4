// The S3's memory-mapped register windows: where each window answers, what
// each offset reaches, and the 2D engine driven entirely through them.
#include <gtest/gtest.h>

#include <string>

#include "tests/video/frame_test_util.h"
#include "tests/video/s3_engine_fixture.h"

namespace qel {
namespace {

using test::EngineFixture;
using test::OutIndexed;

struct WindowCase {
  std::string name;
  uint8_t cr53, cr58, cr59, cr5a;
  uint16_t pciCommand;
  uint32_t address;
  // -1 means the address is outside that window; otherwise the value is the offset within it.
  int32_t oldOffset, newOffset;
  int64_t linearOffset;
};

class MmioWindows : public testing::TestWithParam<WindowCase> {};

TEST_P(MmioWindows, OffsetsFollowTheRegisters) {
  const WindowCase& c = GetParam();
  EngineFixture e;
  OutIndexed(e.video, 0x3D4, 0x53, c.cr53);
  OutIndexed(e.video, 0x3D4, 0x59, c.cr59);
  OutIndexed(e.video, 0x3D4, 0x5A, c.cr5a);
  OutIndexed(e.video, 0x3D4, 0x58, c.cr58);
  // Command value 03h opens the new window and 01h does not.
  e.video.WritePciConfig(0x04, static_cast<uint8_t>(c.pciCommand));
  EXPECT_EQ(e.video.OldMmioOffset(c.address), c.oldOffset);
  EXPECT_EQ(e.video.NewMmioOffset(c.address), c.newOffset);
  EXPECT_EQ(e.video.LinearWindowOffset(c.address), c.linearOffset);
  // An address is claimed if it hits the new window, the linear window, or the range A0000h to
  // BFFFFh.
  EXPECT_EQ(e.video.ClaimsAddress(c.address),
            c.newOffset >= 0 || c.linearOffset >= 0 || (c.address >= 0xA0000 && c.address < 0xC0000));
}

// With CR59 E0h the linear window spans E0000000h to E03FFFFFh and the new window E1000000h to
// E101FFFFh. CR53 bit 3 opens the new window and bit 4 the old one, which ends at B0000h. At base
// FF000000h the new window would pass the top of the address space, and address 100h is still not
// claimed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MmioWindows,
    testing::Values(
        WindowCase{"NewWindowStart", 0x08, 0x13, 0xE0, 0x00, 0x03, 0xE1000000u, -1, 0, -1},
        WindowCase{"NewWindowLastByte", 0x08, 0x13, 0xE0, 0x00, 0x03, 0xE101FFFFu, -1, 0x1FFFF, -1},
        WindowCase{"NewWindowEnd", 0x08, 0x13, 0xE0, 0x00, 0x03, 0xE1020000u, -1, -1, -1},
        WindowCase{"LinearLastByte", 0x08, 0x13, 0xE0, 0x00, 0x03, 0xE03FFFFFu, -1, -1, 0x3FFFFF},
        WindowCase{"NewWindowNeedsCr53Bit3", 0x00, 0x13, 0xE0, 0x00, 0x03, 0xE1000000u, -1, -1, -1},
        WindowCase{"NewWindowOffWith64K", 0x08, 0x10, 0xE0, 0x00, 0x03, 0xE0000000u + 0x1000000, -1, -1, -1},
        WindowCase{"NewWindowNeedsMemoryEnable", 0x08, 0x13, 0xE0, 0x00, 0x01, 0xE1000000u, -1, -1, -1},
        WindowCase{"BaseNearTopDoesNotWrap", 0x08, 0x13, 0xFF, 0x00, 0x03, 0x00000100u, -1, -1, -1},
        WindowCase{"BaseNearTopLinearEnd", 0x08, 0x13, 0xFF, 0x00, 0x03, 0xFF3FFFFFu, -1, -1, 0x3FFFFF},
        WindowCase{"OldWindow", 0x10, 0x13, 0xE0, 0x00, 0x03, 0xA8118, 0x8118, -1, -1},
        WindowCase{"OldWindowEndsAtB0000", 0x10, 0x13, 0xE0, 0x00, 0x03, 0xB0000, -1, -1, -1},
        WindowCase{"OldWindowOff", 0x00, 0x13, 0xE0, 0x00, 0x03, 0xA0000, -1, -1, -1}),
    [](const testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

// A fixture with both windows open: new at E1000000h, old at A0000h.
struct Windows : EngineFixture {
  static constexpr uint32_t kNew = 0xE1000000u;
  // CR53 18h opens both the new and the old window.
  Windows() { OutIndexed(video, 0x3D4, 0x53, 0x18); }
  void NewWrite(uint32_t offset, uint32_t value, uint32_t size) {
    if (size == 1) {
      video.WriteMemory8(kNew + offset, static_cast<uint8_t>(value));
    } else {
      video.WriteMemoryWide(kNew + offset, value, size);
    }
  }
  uint32_t NewRead(uint32_t offset, uint32_t size = 1) { return video.ReadMemoryWide(kNew + offset, size); }
  void OldWrite(uint32_t offset, uint32_t value, uint32_t size) {
    video.WriteMemoryWide(0xA0000 + offset, value, size);
  }
  uint32_t OldRead(uint32_t offset, uint32_t size = 1) { return video.ReadMemoryWide(0xA0000 + offset, size); }
};

TEST(MmioRegisters, PackedWritesReachTheEngineRegisters) {
  Windows w;
  // A packed dword at 8100h sends its low word to 82E8h and its high word to 86E8h.
  w.NewWrite(0x8100, 0x00640032, 4);
  EXPECT_EQ(w.video.EngineRegister16(0x82E8), 0x0032u);
  EXPECT_EQ(w.video.EngineRegister16(0x86E8), 0x0064u);
  // A dword at 8124h stores only the low word of the colour; the byte at 8126h then fills bits 16
  // to 23, giving 125678h.
  w.NewWrite(0x8124, 0x12345678, 4);
  EXPECT_EQ(w.video.EngineRegister32(0xA6E8), 0x5678u) << "only the low word of the colour";
  w.NewWrite(0x8126, 0x12, 1);
  EXPECT_EQ(w.video.EngineRegister32(0xA6E8), 0x125678u);
  w.NewWrite(0x8138, 0x00070005, 4);
  EXPECT_EQ(w.video.multifunction[1], 5);
  EXPECT_EQ(w.video.multifunction[2], 7);
  // The low word at 8144h lands in slot 14 with its index bits, E100h. The high word sets the read
  // select to 3 and slot 15 to F003h.
  w.NewWrite(0x8144, 0x00030100, 4);
  EXPECT_EQ(w.video.multifunction[14], 0xE100);
  EXPECT_EQ(w.video.readSelect, 3);
  EXPECT_EQ(w.video.multifunction[15], 0xF003);
  // At 8148h the low word is slot 0 and the high word goes to 96E8h.
  w.NewWrite(0x8148, 0x00090004, 4);
  EXPECT_EQ(w.video.multifunction[0], 4);
  EXPECT_EQ(w.video.EngineRegister16(0x96E8), 9u);
  // A byte write at 8142h passes only 23h, stored in slot 13 as D023h.
  w.NewWrite(0x8142, 0x0123, 1);
  EXPECT_EQ(w.video.multifunction[13], 0xD023) << "index 13 keeps its index bits";
  w.NewWrite(0x8100, 0x0ABC, 2);
  EXPECT_EQ(w.NewRead(0x8100, 2), 0x0ABCu);
  // Offsets from 10000h up hit no register: writes are dropped and reads return all ones.
  w.NewWrite(0x18100, 0x0123, 2);  // the upper 64 KiB holds no registers
  EXPECT_EQ(w.video.EngineRegister16(0x82E8), 0x0ABCu);
  EXPECT_EQ(w.NewRead(0x18100, 2), 0xFFFFu);
}

TEST(MmioRegisters, ControlRegistersAndReadsOfNothing) {
  Windows w;
  w.NewWrite(0x8505, 0x5A, 1);
  EXPECT_EQ(w.video.interruptEnable, 0x5A);
  EXPECT_EQ(w.NewRead(0x8505), 0x5Au);
  // Offsets 8000h and 8001h read PCI configuration bytes.
  EXPECT_EQ(w.NewRead(0x8000), 0x33u);
  EXPECT_EQ(w.NewRead(0x8001), 0x53u);
  w.video.interruptStatus = 0x0C;
  // Writing 04h clears bit 2 of status 0Ch, leaving 08h.
  w.NewWrite(0x8504, 0x04, 1);
  EXPECT_EQ(w.NewRead(0x8504), 0x08u);
  w.NewWrite(0x850C, 0x01, 1);
  EXPECT_EQ(w.video.advancedFunctionControl, 0x01);
  EXPECT_EQ(w.NewRead(0x850C), 0x01u);
  // Offsets that reach no register or memory read FFh.
  for (uint32_t offset : {0x0000u, 0x7FFFu, 0x8114u, 0x8400u, 0x9AE8u, 0x1FFFFu}) {
    EXPECT_EQ(w.NewRead(offset), 0xFFu) << std::hex << offset;
  }
  EXPECT_EQ(w.OldRead(0x9000), 0xFFu);
  EXPECT_EQ(w.OldRead(0x8504), 0xFFu) << "the interrupt registers are new-window only";
  EXPECT_EQ(w.OldRead(0x8000), 0xFFu) << "so is PCI configuration";
}

TEST(MmioRegisters, VgaPortsAndOldWindowSpecials) {
  Windows w;
  // 83B4h and 83D5h reach CRTC index and data, so index 13h takes 40h, visible again through the
  // old window.
  w.NewWrite(0x83B4, 0x13, 1);  // served as 3D4h
  w.NewWrite(0x83D5, 0x40, 1);
  EXPECT_EQ(w.video.cr[0x13], 0x40);
  EXPECT_EQ(w.OldRead(0x83D5), 0x40u);
  EXPECT_EQ(w.OldRead(0x8118), 0x00u);
  EXPECT_EQ(w.OldRead(0x8119), 0x04u);
  // In the old window 8118h reads the same as 9AE8h.
  EXPECT_EQ(w.OldRead(0x8118, 4), 0x400u);
  EXPECT_EQ(w.OldRead(0x9AE8, 2), 0x400u);
  w.OldWrite(0x82E8, 0x0123, 2);  // an engine port number in the old window
  EXPECT_EQ(w.video.EngineRegister16(0x82E8), 0x0123u);
  EXPECT_EQ(w.OldRead(0x82E8, 2), 0x0123u);
  // A low byte of 0Ah at 8146h sets read select 2 and slot 15 to F00Ah. The high byte written
  // after gives F102h and leaves the read select alone.
  w.OldWrite(0x8146, 0x0A, 1);
  EXPECT_EQ(w.video.readSelect, 2);
  EXPECT_EQ(w.video.multifunction[15], 0xF00A);
  w.OldWrite(0x8147, 0x01, 1);
  EXPECT_EQ(w.video.multifunction[15], 0xF102);
  EXPECT_EQ(w.video.readSelect, 2);
}

// The fill matches the port-driven fill: 4 by 2 at (5,3) in colour 2Bh.
TEST(MmioDrawing, FillAndMonochromeTransferThroughTheNewWindow) {
  Windows w;
  w.NewWrite(0x8124, 0x2B, 4);          // foreground colour
  w.NewWrite(0x8134, 0x00270007, 4);    // background mix, foreground mix
  w.NewWrite(0x8100, 0x00050003, 4);    // y 3, x 5
  w.NewWrite(0x8148, 0x00030001, 4);    // height 2, width 4
  w.NewWrite(0x8118, 0x40B3, 2);
  for (uint32_t y = 2; y < 6; ++y) {
    for (uint32_t x = 4; x < 10; ++x) {
      EXPECT_EQ(w.Pixel(x, y), (x >= 5 && x < 9 && y >= 3 && y < 5) ? 0x2Bu : 0u) << x << "," << y;
    }
  }
  w.NewWrite(0x8120, 0x11, 4);          // background colour
  w.NewWrite(0x8140, 0x0080, 2);        // host bits select the mix
  w.NewWrite(0x8100, 0x00000010, 4);    // y 16, x 0
  w.NewWrite(0x8148, 0x00070001, 4);    // 8 x 2
  // A monochrome transfer with dword data that waits for the host.
  w.NewWrite(0x8118, 0x4000 | 0x0400 | 0x0100 | 0xB3, 2);
  // Each dword carries one 8-pixel row in its low byte. C3h gives FFBBBBFF and 81h gives FBBBBBBF,
  // and the rest of the dword is dropped.
  w.NewWrite(0x0000, 0x000081C3, 4);    // rows: C3h, 81h (the rest of each dword dropped at the row end)
  // After one of the two rows the transfer is still open.
  EXPECT_EQ(w.video.transfer.active, 1);
  w.NewWrite(0x0004, 0x00000081, 4);
  const char* rows[2] = {"FFBBBBFF", "FBBBBBBF"};
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(w.Pixel(x, 16 + y), rows[y][x] == 'F' ? 0x2Bu : 0x11u) << x << "," << y;
    }
  }
  EXPECT_EQ(w.video.transfer.active, 0);
}

TEST(MmioDrawing, ColourTransferThroughTheOldWindow) {
  Windows w;
  w.OldWrite(0x8136, 0x47, 2);   // foreground mix: host data
  // Position y 20h, x 2; width 4 and height 1 follow.
  w.OldWrite(0x8100, 0x00020020, 4);
  w.OldWrite(0x8148, 0x00030000, 4);  // 4 x 1
  w.OldWrite(0x8118, 0x4000 | 0x0400 | 0x0100 | 0xB3, 2);
  // Transfer data also arrives at a plain memory offset in the old window: bytes 0Ah to 0Dh fill
  // the four pixels.
  w.OldWrite(0x0010, 0x0D0C0B0A, 4);
  for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(w.Pixel(2 + x, 0x20), 0x0Au + x) << x;
}

// Random offsets, widths and values through both windows and the edges of
// the address space: the sanitizers see every access stay in bounds.
TEST(MmioHostile, RandomAccessesThroughBothWindows) {
  Windows w;
  uint32_t seed = 777;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int i = 0; i < 20000; ++i) {
    const uint32_t size = 1u << (next() % 3);
    const bool registers = next() & 1;  // mostly the register area, where the effects are
    const uint32_t offset = registers ? 0x8000 + (next() & 0x7FF) : (next() & 0x1FFFF);
    const uint32_t base = (next() & 1) ? Windows::kNew : 0xA0000u;
    // The old window is 64 KiB, so its offsets are masked to sixteen bits.
    const uint32_t address = base + (base == 0xA0000u ? (offset & 0xFFFF) : offset);
    if (next() & 1) {
      w.video.WriteMemoryWide(address, next() | (next() << 24), size);
    } else {
      w.video.ReadMemoryWide(address, size);
    }
  }
  // Four-byte accesses at the bottom and top of the address space and at each edge of the new
  // window.
  for (uint32_t address : {0u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFDu, Windows::kNew - 1, Windows::kNew + 0x1FFFF}) {
    w.video.WriteMemoryWide(address, 0xFFFFFFFFu, 4);
    w.video.ReadMemoryWide(address, 4);
  }
  SUCCEED();
}

}  // namespace
}  // namespace qel
