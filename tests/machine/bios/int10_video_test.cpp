// INT 10h and its VBE half, called directly after loading the processor's
// registers the way the BIOS trap would leave them; results are read back
// from the registers, guest memory, the BIOS data area and the snapshot.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "machine/machine.h"
#include "tests/video/frame_test_util.h"
#include "video/text_screen.h"

namespace qel {
namespace {

// ES is loaded with this segment in SetUp, so ES:0000 is physical 1000h * 16 = 10000h, the kBuffer
// address that tests fill before a call or read back after one.
constexpr uint16_t kBufferSegment = 0x1000;
constexpr uint32_t kBuffer = 0x10000;

// Every test starts from the same state: an initialised machine on adapter type 3, the adapter
// reset, ES on the buffer segment and mode 03h set through the service itself. Types 0 to 2 refuse
// every VBE call (VbeRefusedOnOtherAdapters), so only this type reaches the VBE half.
class Int10 : public testing::Test {
 protected:
  void SetUp() override {
    std::wstring error;
    ASSERT_TRUE(machine.Initialize(error));
    machine.video.SetAdapterType(3);
    machine.video.Reset();
    machine.cpu.LoadRealModeSegment(x86::kEs, kBufferSegment);
    // AH 00h, AL 03h: the 80 by 25 text mode that the text tests below assume, checked as 80
    // columns and 25 rows in the teletype test.
    Call(0x0003);
  }

  // Returns AX after the call.
  uint16_t Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t di = 0) {
    auto& r = machine.cpu.regs;
    r[x86::kEax] = ax;
    r[x86::kEbx] = bx;
    r[x86::kEcx] = cx;
    r[x86::kEdx] = dx;
    r[x86::kEdi] = di;
    EXPECT_TRUE(machine.ServiceVideoInt10());
    return static_cast<uint16_t>(r[x86::kEax]);
  }
  uint16_t Reg(int index) const { return static_cast<uint16_t>(machine.cpu.regs[index]); }
  uint8_t Ram(uint32_t a) const { return machine.ram[a]; }
  // Little-endian word: bytes 34h at a and 12h at a + 1 read as 1234h.
  uint16_t Ram16(uint32_t a) const { return static_cast<uint16_t>(machine.ram[a] | machine.ram[a + 1] << 8); }
  // A far pointer stored this way reads as segment:offset in one value, e.g. F000h:7100h as
  // F0007100h.
  uint32_t Ram32(uint32_t a) const { return Ram16(a) | uint32_t{Ram16(a + 2)} << 16; }

  // Text cells are character/attribute pairs, hence the 2 * index. Trailing blanks are cut; on an
  // all-blank row find_last_not_of gives npos, npos + 1 wraps to 0 and the result is "".
  std::string SnapshotRow(const FrameSnapshot& s, uint32_t row) const {
    std::string text;
    for (uint32_t c = 0; c < s.columns; ++c) text += static_cast<char>(s.text[2 * (row * s.columns + c)]);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  // Each character goes through function 0Eh; the cast to uint8_t keeps bytes above 7Fh from
  // sign-extending into AH.
  void Print(const std::string& text) {
    for (char c : text) Call(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)));
  }

  // The argument is the RAM size in megabytes, as MakeBiosMachine passes it to the same
  // constructor.
  Machine machine{1};
};

TEST_F(Int10, TeletypeWrapsAndScrollsInMode03) {
  // 85 characters: 80 fill row 0 and 5 wrap onto row 1, leaving the cursor on cell 1 * 80 + 5 =
  // 85.
  Print(std::string(85, 'x'));
  FrameSnapshot first = machine.SnapshotFrame();
  EXPECT_EQ(SnapshotRow(first, 0), std::string(80, 'x'));
  EXPECT_EQ(SnapshotRow(first, 1), "xxxxx");
  EXPECT_EQ(first.cursor, 85);
  Print("\r\n");
  for (int i = 0; i < 30; ++i) Print("Line " + std::to_string(i) + "\r\n");
  const FrameSnapshot s = machine.SnapshotFrame();
  EXPECT_EQ(s.mode, 3);
  EXPECT_EQ(s.columns, 80u);
  EXPECT_EQ(s.rows, 25u);
  EXPECT_EQ(s.frame.width, 0u);
  EXPECT_TRUE(s.frame.pixels.empty());
  EXPECT_EQ(SnapshotRow(s, 0), "Line 6");
  EXPECT_EQ(SnapshotRow(s, 23), "Line 29");
  EXPECT_EQ(SnapshotRow(s, 24), "");
  EXPECT_EQ(s.cursor, 24 * 80);
  // The data area's page-0 cursor: column at 450h, row at 451h.
  EXPECT_EQ(Ram(0x450), 0);
  EXPECT_EQ(Ram(0x451), 24);
  EXPECT_EQ(s.text[1], 0x07);

  Print("\x01 Colours: ");
  // The teletype keeps a cell's attribute in text modes, so colours come
  // from function 09h first.
  for (uint8_t a = 1; a < 16; ++a) {
    Call(static_cast<uint16_t>(0x0900 | ('A' + a)), a, 1);
    Call(static_cast<uint16_t>(0x0E00 | ('A' + a)), a);
  }
  const FrameSnapshot coloured = machine.SnapshotFrame();
  VideoFrame picture;
  // A full-height 80 by 25 render comes out 640 by 400, 8 by 16 pixels per cell.
  RenderTextScreen({coloured.text.data(), kTextBufferSize, coloured.columns, coloured.rows, coloured.cursor, true, {}},
                   picture);
  test::WriteFramePng(picture, "text03");
  EXPECT_EQ(picture.width, 640u);
  EXPECT_EQ(picture.height, 400);
  // The hash pins the rendered colours and glyphs; the failure message prints the value actually
  // produced.
  EXPECT_EQ(test::HashFrame(picture), 0xa36bbf3ec928d462ull) << std::hex << test::HashFrame(picture);
}

TEST_F(Int10, ModeSetAndDataArea) {
  // AH 00h with AL 07h: the mode is refused and AX comes back unchanged.
  EXPECT_EQ(Call(0x0007), 0x0007);  // refused: nothing changes
  EXPECT_EQ(machine.video.biosMode, 3);
  Call(0x0013);
  // Data area after mode 13h: mode byte, 40 columns, a page size of 320 * 200 = 64000 bytes and
  // the CRTC port.
  EXPECT_EQ(Ram(0x449), 0x13);
  EXPECT_EQ(Ram16(0x44A), 40);
  EXPECT_EQ(Ram16(0x44C), 64000);
  EXPECT_EQ(Ram16(0x463), 0x3D4);
  Call(0x0F00);
  // Function 0Fh answers AH = columns (28h = 40), AL = mode, BH = page 0.
  EXPECT_EQ(Reg(x86::kEax), 0x2813);
  EXPECT_EQ(Reg(x86::kEbx) >> 8, 0);
  EXPECT_EQ(Call(0x0800), 0x0000);
  EXPECT_EQ(machine.ScreenSize().width, 320u);
  EXPECT_EQ(machine.ScreenSize().height, 200u);
  Call(0x0003);
  Call(0x0F00);
  EXPECT_EQ(Reg(x86::kEax), 0x5003);
  EXPECT_EQ(machine.ScreenSize().height, 400u);
  // A guest that writes the mode byte of the data area moves the adapter's.
  machine.ram[0x449] = 0x12;
  // The service reads the mode byte back from the data area, so this call makes the adapter take
  // 12h.
  Call(0x0F00);
  EXPECT_EQ(machine.video.biosMode, 0x12);
}

TEST_F(Int10, CursorFunctions) {
  Call(0x0100, 0, 0x0B0C);
  // BH 05h; DX 1E64h asks for row 30, column 100, clamped to row 24, column 79: cell 24 * 80 + 79
  // = 1999.
  Call(0x0200, 0x0500, 0, 0x1E64);  // row 30 and column 100 clamp
  EXPECT_EQ(machine.video.cursorCell, 24 * 80 + 79);
  Call(0x0300);
  EXPECT_EQ(Reg(x86::kEcx), 0x0B0C);
  EXPECT_EQ(Reg(x86::kEdx), 0x184F);
  EXPECT_EQ(Ram(0x450), 79);
  EXPECT_EQ(Ram(0x451), 24);
}

TEST_F(Int10, CharacterWritesAndReads) {
  Call(0x0200, 0, 0, 0x0102);
  // The cursor is at row 1, column 2, cell 82. Function 09h repeats 'A' with attribute 1Eh over
  // cells 82 to 84; function 0Ah then puts 'B' on cell 82 and keeps its attribute, so function 08h
  // reads 1E42h.
  Call(0x0941, 0x001E, 3);
  Call(0x0A42, 0x0070, 1);
  EXPECT_EQ(Call(0x0800), 0x1E42);
  EXPECT_EQ(machine.video.textBuffer[2 * 82 + 4], 'A');
  EXPECT_EQ(machine.video.textBuffer[2 * 82 + 5], 0x1E);
  // Write string: characters with their attributes, cursor moved (AL bit 0).
  const char cells[] = {'H', 0x4F, 'i', 0x2F};
  for (uint32_t i = 0; i < 4; ++i) machine.ram[kBuffer + 0x20 + i] = static_cast<uint8_t>(cells[i]);
  machine.cpu.regs[x86::kEbp] = 0x20;
  // The string comes from ES:BP = 1000h:0020h, physical 10020h; DX 0500h starts at row 5, cell
  // 400, and two cells leave the cursor on 402.
  Call(0x1303, 0, 2, 0x0500);
  EXPECT_EQ(machine.video.textBuffer[2 * 400], 'H');
  EXPECT_EQ(machine.video.textBuffer[2 * 400 + 1], 0x4F);
  EXPECT_EQ(machine.video.textBuffer[2 * 401 + 1], 0x2F);
  EXPECT_EQ(machine.video.cursorCell, 402);
  // AL 00h: plain characters take BL's attribute 07h at row 6, cell 480, and the cursor stays at
  // 402.
  Call(0x1300, 0x0007, 2, 0x0600);  // AL bit 0 clear: the cursor goes back
  EXPECT_EQ(machine.video.cursorCell, 402);
  EXPECT_EQ(machine.video.textBuffer[2 * 480 + 1], 0x07);
}

TEST_F(Int10, PixelsAndScroll) {
  Call(0x0013);
  // Function 0Ch with CX = column 10 and DX = row 20 writes one byte at A0000h + 20 * 320 + 10;
  // 0Dh reads it back.
  Call(0x0C2A, 0, 10, 20);
  Call(0x0D00, 0, 10, 20);
  EXPECT_EQ(Reg(x86::kEax) & 0xFF, 0x2A);
  EXPECT_EQ(machine.ReadPhysical8(0xA0000 + 20 * 320 + 10), 0x2A);
  const FrameSnapshot s = machine.SnapshotFrame();
  ASSERT_EQ(s.frame.width, 320u);
  EXPECT_EQ(s.frame.pixels[20 * 320 + 10], machine.video.DacColor(0x2A));
  Call(0x0003);
  Print("top");
  // Function 06h scrolls the whole 25 by 80 window up one line, so "top" leaves row 0 and the new
  // bottom row takes BH's attribute 1Eh.
  Call(0x0601, 0x1E00, 0x0000, 0x184F);
  EXPECT_EQ(machine.video.textBuffer[0], ' ');
  EXPECT_EQ(machine.video.textBuffer[2 * 24 * 80 + 1], 0x1E);
}

TEST_F(Int10, PaletteFunctions) {
  // Sets DAC entry 5 from DH red, CH green, CL blue; the 6-bit values come back widened: 3Fh to
  // FFh, 20h to 82h, 10h to 41h.
  Call(0x1010, 0x0005, 0x2010, 0x3F00);
  EXPECT_EQ(machine.video.dac[5][0], 0xFF);
  EXPECT_EQ(machine.video.dac[5][1], 0x82);
  EXPECT_EQ(machine.video.dac[5][2], 0x41);
  for (uint32_t i = 0; i < 6; ++i) machine.ram[kBuffer + i] = static_cast<uint8_t>(0x10 + i);
  // Block write from entry 255 with a count of 2: the second entry is dropped rather than wrapped
  // onto entry 0, which stays 0.
  Call(0x1012, 0x00FF, 2, 0x0000);  // only entry 255 fits
  EXPECT_EQ(machine.video.dac[255][0], VideoAdapter::ExpandDac6(0x10));
  EXPECT_EQ(machine.video.dac[0][0], 0);
  for (uint32_t i = 0; i < 17; ++i) machine.ram[kBuffer + 0x40 + i] = static_cast<uint8_t>(0x30 + i);
  // 17 bytes from ES:DX: 16 palette registers, then the overscan byte, 40h, kept to six bits as
  // 00h.
  Call(0x1002, 0, 0, 0x0040);
  EXPECT_EQ(machine.video.ar[15], 0x3F);
  EXPECT_EQ(machine.video.ar[0x11], 0x00);  // 40h keeps six bits
  Call(0x1000, 0x3F02);
  EXPECT_EQ(machine.video.ar[2], 0x3F);
  // On adapter type 0 the single-register write is ignored and ar[2] keeps 3Fh.
  machine.video.SetAdapterType(0);
  Call(0x1000, 0x0102);
  EXPECT_EQ(machine.video.ar[2], 0x3F);
}

TEST_F(Int10, InformationFunctions) {
  machine.ram[0x484] = 24;
  machine.ram[0x485] = 16;
  // Font info takes CX from the character height at 485h and DL from the row byte at 484h, and
  // points ES:BP into the F000h segment.
  Call(0x1130, 0x0300);
  EXPECT_EQ(machine.cpu.selectors[x86::kEs], 0xF000);
  EXPECT_EQ(Reg(x86::kEbp), 0x4000);
  EXPECT_EQ(Reg(x86::kEcx), 16);
  EXPECT_EQ(Reg(x86::kEdx) & 0xFF, 24);
  EXPECT_EQ(Call(0x1200, 0x0010) & 0xFF, 0x12);
  EXPECT_EQ(Reg(x86::kEbx), 0x0003);
  EXPECT_EQ(Reg(x86::kEcx), 0x0009);
  machine.ram[0x489] = 0xFF;
  // Scan-line selection takes 90h out of the flags byte at 489h: FFh becomes 6Fh.
  EXPECT_EQ(Call(0x1201, 0x0030) & 0xFF, 0x12);
  EXPECT_EQ(Ram(0x489), 0x6F);
  EXPECT_EQ(Call(0x1203, 0x0030) & 0xFF, 0x00);
  EXPECT_EQ(Call(0x1A00), 0x1A1A);
  EXPECT_EQ(Reg(x86::kEbx), 0x0008);
  machine.video.SetAdapterType(1);
  // On adapter type 1 the display-combination call leaves AL 00h, unlike 1Ah above.
  EXPECT_EQ(Call(0x1A00), 0x1A00);
  EXPECT_EQ(Call(0x1B77, 0x1234), 0x1B77);
  EXPECT_EQ(Reg(x86::kEbx), 0x1234);
}

// The ROM fonts hold code page 437's frames and blocks: a line across the
// middle for C4h, one column from top to bottom for B3h and a full cell for
// DBh, so frames drawn from them join up in every cell height.
TEST_F(Int10, RomFontsCarryLineDrawingAndBlocks) {
  struct Font {
    const char* name;
    uint16_t bh;
    uint32_t height;
  };
  for (const Font& font : {Font{"8x14 (BH=02h)", 0x0200, 14}, Font{"8x8 (BH=03h)", 0x0300, 8},
                           Font{"8x8 (BH=04h)", 0x0400, 8}, Font{"8x14 (BH=05h)", 0x0500, 14},
                           Font{"8x16 (BH=06h)", 0x0600, 16}, Font{"8x16 (BH=07h)", 0x0700, 16}}) {
    Call(0x1130, font.bh);
    // ES:BP from function 1130h as a linear address; each character takes font.height bytes, so
    // row y of C4h in an 8x16 font is at base + C4h * 16 + y.
    const uint32_t base = uint32_t{machine.cpu.selectors[x86::kEs]} * 16 + Reg(x86::kEbp);
    auto row = [&](uint8_t character, uint32_t y) { return Ram(base + character * font.height + y); };
    uint32_t lineRows = 0;
    for (uint32_t y = 0; y < font.height; ++y) {
      EXPECT_TRUE(row(0xC4, y) == 0x00 || row(0xC4, y) == 0xFF) << font.name << " C4h row " << y;
      if (row(0xC4, y) == 0xFF) {
        ++lineRows;
        EXPECT_TRUE(y > 0 && y + 1 < font.height) << font.name << " C4h line at the cell's edge, row " << y;
      }
      EXPECT_EQ(row(0xB3, y), row(0xB3, 0)) << font.name << " B3h row " << y;
      EXPECT_EQ(row(0xDB, y), 0xFF) << font.name << " DBh row " << y;
    }
    EXPECT_GE(lineRows, 1u) << font.name;
    EXPECT_LE(lineRows, 2u) << font.name;
    const uint8_t column = row(0xB3, 0);
    // One bit set: c & (c - 1) clears the lowest set bit, so 10h passes and 18h does not.
    EXPECT_TRUE(column != 0 && (column & (column - 1)) == 0) << font.name << " B3h is one column: " << int(column);
    // Bit 3 or bit 4, the two middle columns of an 8-pixel row.
    EXPECT_TRUE(column & 0x18) << font.name << " B3h stands in the middle of the cell";

    // Every character from 80h to FEh has a shape of its own (FFh is a
    // blank, as 00h and 20h), and none is the hollow box that once stood
    // for all of them.
    const uint8_t hollowBox[8] = {0x7E, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7E, 0x00};
    std::set<std::string> shapes;
    for (uint32_t c = 0x80; c <= 0xFE; ++c) {
      std::string shape;
      for (uint32_t y = 0; y < font.height; ++y) shape += static_cast<char>(row(static_cast<uint8_t>(c), y));
      // insert().second is false when an identical shape is already in the set.
      EXPECT_TRUE(shapes.insert(shape).second) << font.name << " character " << std::hex << c << " repeats a shape";
      EXPECT_NE(shape.find_first_not_of('\0'), std::string::npos) << font.name << " character " << std::hex << c;
      if (font.height == 8) {
        // Only 8-row fonts are compared, as the box is 8 bytes long.
        EXPECT_NE(shape, std::string(reinterpret_cast<const char*>(hollowBox), 8)) << std::hex << c;
      }
    }
  }
}

// Calls that the services refuse or do not serve leave every register and
// the screen as they were.
TEST_F(Int10, UnservedCallsChangeNothing) {
  struct Row {
    const char* what;
    int type;
    uint8_t mode;
    uint16_t ax, bx, cx, dx;
  };
  const Row rows[] = {
      {"font info on CGA", 0, 0x03, 0x1130, 0x0300, 0x1111, 0x2222},
      {"font function other than 30h", 2, 0x03, 0x1100, 0x0000, 0x1111, 0x2222},
      {"CGA palette outside CGA modes", 2, 0x03, 0x0B00, 0x0001, 0, 0},
      {"scroll in an SVGA mode", 3, 0x2E, 0x0601, 0x0700, 0x0000, 0x184F},
      {"palette on CGA", 0, 0x04, 0x1010, 0x0001, 0x1010, 0x1000},
      {"DAC on EGA", 1, 0x0D, 0x1010, 0x0001, 0x1010, 0x1000},
      {"light pen", 2, 0x03, 0x0400, 0x1234, 0x5678, 0x9ABC},
      {"page select", 2, 0x03, 0x0501, 0x1234, 0x5678, 0x9ABC},
      {"function 1Bh", 2, 0x03, 0x1B00, 0x1234, 0x5678, 0x9ABC},
      {"function FFh", 2, 0x03, 0xFF00, 0x1234, 0x5678, 0x9ABC},
  };
  for (const Row& row : rows) {
    machine.video.SetAdapterType(row.type);
    machine.video.Reset();
    // The mode is set on the adapter directly, not through INT 10h, so the data area is refreshed
    // by hand to match it.
    ASSERT_TRUE(machine.video.SetBiosMode(row.mode));
    machine.RefreshBdaVideo();
    const std::vector<uint8_t> text = machine.video.textBuffer;
    const std::vector<uint8_t> planes = machine.video.planes;
    const auto dac = machine.video.dac;
    const auto ar = machine.video.ar;
    const uint8_t cga = machine.video.cgaColour;
    // BP gets a value that a served font-info call would overwrite, so any change shows.
    const uint32_t bp = machine.cpu.regs[x86::kEbp] = 0x4321;
    const uint16_t es = machine.cpu.selectors[x86::kEs];
    EXPECT_EQ(Call(row.ax, row.bx, row.cx, row.dx), row.ax) << row.what;
    EXPECT_EQ(Reg(x86::kEbx), row.bx) << row.what;
    EXPECT_EQ(Reg(x86::kEcx), row.cx) << row.what;
    EXPECT_EQ(Reg(x86::kEdx), row.dx) << row.what;
    EXPECT_EQ(machine.cpu.regs[x86::kEbp], bp) << row.what;
    EXPECT_EQ(machine.cpu.selectors[x86::kEs], es) << row.what;
    EXPECT_EQ(machine.video.textBuffer, text) << row.what;
    EXPECT_EQ(machine.video.planes, planes) << row.what;
    EXPECT_EQ(machine.video.dac, dac) << row.what;
    EXPECT_EQ(machine.video.ar, ar) << row.what;
    EXPECT_EQ(machine.video.cgaColour, cga) << row.what;
  }
}

TEST_F(Int10, VbeRefusedOnOtherAdapters) {
  for (int type = 0; type < 3; ++type) {
    machine.video.SetAdapterType(type);
    // Each VBE function answers AL 4Fh with AH 01h, failed.
    for (uint16_t function = 0x4F00; function <= 0x4F0A; ++function) EXPECT_EQ(Call(function), 0x014F);
  }
}

TEST_F(Int10, VbeControllerAndModeInformation) {
  const char vbe2[] = "VBE2";
  for (uint32_t i = 0; i < 512; ++i) machine.ram[kBuffer + i] = 0xCC;
  // The "VBE2" signature over a CCh fill; byte 511 reading 0 shows the whole 512-byte block was
  // written.
  for (uint32_t i = 0; i < 4; ++i) machine.ram[kBuffer + i] = static_cast<uint8_t>(vbe2[i]);
  EXPECT_EQ(Call(0x4F00), 0x004F);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&machine.ram[kBuffer]), 4), "VESA");
  EXPECT_EQ(Ram16(kBuffer + 4), 0x0200);
  EXPECT_EQ(Ram32(kBuffer + 14), 0xF0007100u);
  // Memory in 64 KiB blocks: 64 * 64 KiB = 4 MiB.
  EXPECT_EQ(Ram16(kBuffer + 18), 64);
  EXPECT_EQ(Ram32(kBuffer + 30), 0xF0007280u);
  EXPECT_EQ(Ram(kBuffer + 511), 0);

  EXPECT_EQ(Call(0x4F01, 0, 0x0102), 0x014F);
  // Bit 14 in CX: mode 114h is described with 1600 bytes per line (800 pixels * 2 bytes) and its
  // frame buffer at E0000000h; 1600 * 600 lines = 960000 bytes per page.
  EXPECT_EQ(Call(0x4F01, 0, 0x4114), 0x004F);
  EXPECT_EQ(Ram16(kBuffer + 16), 1600);
  EXPECT_EQ(Ram16(kBuffer + 18), 800);
  EXPECT_EQ(Ram(kBuffer + 25), 16);
  EXPECT_EQ(Ram(kBuffer + 27), 0x06);
  EXPECT_EQ(Ram(kBuffer + 29), 3);  // 4 MiB / 960 KiB pages - 1
  EXPECT_EQ(Ram(kBuffer + 32), 11);
  EXPECT_EQ(Ram32(kBuffer + 40), 0xE0000000u);
}

TEST_F(Int10, VbeModeSetAndQueries) {
  EXPECT_EQ(Call(0x4F02, 0x0102), 0x014F);
  EXPECT_EQ(Call(0x4F02, 0x4101), 0x004F);
  // The regen size stays at 65535, the most its 16-bit field holds.
  EXPECT_EQ(Ram(0x449), 0x69);
  EXPECT_EQ(Ram16(0x44A), 80);
  EXPECT_EQ(Ram16(0x44C), 65535);
  Call(0x4F03);
  EXPECT_EQ(Reg(x86::kEbx), 0x4101);
  EXPECT_EQ(Call(0x4F05, 0x0000, 0, 1), 0x034F);  // no window in a linear mode
  EXPECT_EQ(Call(0x4F02, 0x8111), 0x004F);
  Call(0x4F03);
  EXPECT_EQ(Reg(x86::kEbx), 0x8111);
  // DL 00h returns the state buffer size in BX; DL 01h is refused.
  EXPECT_EQ(Call(0x4F04, 0, 0, 0x0000), 0x004F);
  EXPECT_EQ(Reg(x86::kEbx), 0x0024);
  EXPECT_EQ(Call(0x4F04, 0, 0, 0x0001), 0x014F);
  // Window control.
  EXPECT_EQ(Call(0x4F05, 0x0000, 0, 63), 0x004F);
  EXPECT_EQ(Call(0x4F05, 0x0000, 0, 64), 0x014F);
  EXPECT_EQ(Call(0x4F05, 0x0100), 0x004F);
  EXPECT_EQ(Reg(x86::kEdx), 63);
  EXPECT_EQ(Call(0x4F05, 0x0001), 0x014F);
  EXPECT_EQ(Call(0x4F05, 0x0200), 0x014F);
  EXPECT_EQ(Call(0x4F0A), 0x014F);
}

TEST_F(Int10, VbeLineLengthAndDisplayStart) {
  ASSERT_EQ(Call(0x4F02, 0x0111), 0x004F);  // 640 x 480 x 16 bits
  // CX 1000 pixels at 2 bytes each: 2000 bytes per line, and 4194304 / 2000 = 2097 lines fit.
  EXPECT_EQ(Call(0x4F06, 0x0000, 1000), 0x004F);
  EXPECT_EQ(Reg(x86::kEbx), 2000);
  EXPECT_EQ(Reg(x86::kEcx), 1000);
  EXPECT_EQ(Reg(x86::kEdx), 4194304 / 2000);
  EXPECT_EQ(Call(0x4F06, 0x0003), 0x004F);
  EXPECT_EQ(Reg(x86::kEbx), 8184);
  // 9000 bytes is above the 8184 maximum reported just before.
  EXPECT_EQ(Call(0x4F06, 0x0002, 9000), 0x024F);
  EXPECT_EQ(Call(0x4F06, 0x0004), 0x014F);
  EXPECT_EQ(Call(0x4F07, 0x0000, 360, 10), 0x004F);
  // Start 10 * 2000 + 360 * 2 = 20720 bytes.
  EXPECT_EQ(machine.video.displayStart, 10u * 2000 + 720);
  EXPECT_EQ(Call(0x4F07, 0x0001), 0x004F);
  EXPECT_EQ(Reg(x86::kEcx), 360);
  EXPECT_EQ(Reg(x86::kEdx), 10);
  // 361 + 640 visible pixels = 1001 exceeds the 1000-pixel line.
  EXPECT_EQ(Call(0x4F07, 0x0000, 361, 10), 0x024F);  // the line would run past its end
  EXPECT_EQ(Call(0x4F07, 0x0080, 0, 1620), 0x024F);  // past display memory
  EXPECT_EQ(Call(0x4F07, 0x0002), 0x014F);
  EXPECT_EQ(Call(0x4F08, 0x0000), 0x034F);  // no palette above 8 bits
}

// In a mode without scan lines nothing may be divided by the line length or
// the pixel width: the functions answer "invalid in this mode".
TEST_F(Int10, VbeWithoutSvgaModeRefusesDivisions) {
  Call(0x0003);
  // Queries answer 034Fh in a text mode while sets answer 024Fh; neither divides by a zero line
  // length.
  EXPECT_EQ(Call(0x4F06, 0x0001), 0x034F);
  EXPECT_EQ(Call(0x4F07, 0x0001), 0x034F);
  EXPECT_EQ(Call(0x4F07, 0x0000, 0, 0), 0x024F);
  EXPECT_EQ(Call(0x4F06, 0x0000, 100), 0x024F);
}

TEST_F(Int10, VbePalette) {
  ASSERT_EQ(Call(0x4F02, 0x0101), 0x004F);
  // BH asks for an 8-bit DAC; the width stays 6, reported in BH.
  EXPECT_EQ(Call(0x4F08, 0x0800), 0x004F);  // asks for 8 bits, stays at 6
  EXPECT_EQ(Reg(x86::kEbx) >> 8, 6);
  EXPECT_EQ(Call(0x4F08, 0x0001), 0x004F);
  EXPECT_EQ(Reg(x86::kEbx) >> 8, 6);
  EXPECT_EQ(Call(0x4F08, 0x0002), 0x014F);
  const uint8_t entries[8] = {0x3F, 0x20, 0x10, 0x00, 0x01, 0x02, 0x03, 0x77};
  for (uint32_t i = 0; i < 8; ++i) machine.ram[kBuffer + i] = entries[i];
  // Each entry is blue, green, red, then an ignored byte: entry 254 takes 3Fh, 20h, 10h as
  // dac[254][2], [1], [0], and entry 255's red 03h widens to 0Ch.
  EXPECT_EQ(Call(0x4F09, 0x0000, 2, 254), 0x004F);
  EXPECT_EQ(machine.video.dac[254][2], 0xFF);
  EXPECT_EQ(machine.video.dac[254][1], 0x82);
  EXPECT_EQ(machine.video.dac[254][0], 0x41);
  EXPECT_EQ(machine.video.dac[255][0], 0x0C);
  // Reading back into ES:DI = 1000h:0100h uses the same order and writes the fourth byte as 0.
  EXPECT_EQ(Call(0x4F09, 0x0001, 2, 254, 0x100), 0x004F);
  EXPECT_EQ(Ram(kBuffer + 0x100), 0x3F);
  EXPECT_EQ(Ram(kBuffer + 0x102), 0x10);
  EXPECT_EQ(Ram(kBuffer + 0x107), 0x00);
  EXPECT_EQ(Call(0x4F09, 0x0000, 5, 300), 0x004F);  // nothing left past 256
  EXPECT_EQ(Call(0x4F09, 0x0002), 0x024F);
  EXPECT_EQ(Call(0x4F09, 0x0005), 0x014F);
}

TEST_F(Int10, VirtualModeSetReplaysRegisterWrites) {
  EXPECT_FALSE(machine.FastSetVideoModeV86(0x13));
  // Bit 17 of EFLAGS is the virtual-8086 flag; without it the fast path answers false, and mode
  // 04h is refused even with it.
  machine.cpu.eflags |= 0x20000;
  EXPECT_FALSE(machine.FastSetVideoModeV86(0x04));
  ASSERT_TRUE(machine.FastSetVideoModeV86(0x93));
  const uint8_t head[] = {0x50, 0x52, 0xBA, 0xC2, 0x03, 0xB0, 0x63, 0xEE};
  // The stub is written at F000h:0A00h and CS:IP is left on its first byte.
  for (uint32_t i = 0; i < sizeof(head); ++i) EXPECT_EQ(Ram(0xF0A00 + i), head[i]);
  EXPECT_EQ(machine.cpu.selectors[x86::kCs], 0xF000);
  EXPECT_EQ(machine.cpu.eip, 0x0A00u);
  // Misc output, 39 indexed registers, the status read, 21 attribute pairs
  // and the final index: the stub ends
  // with POP DX, POP AX, IRET.
  const uint32_t end = 0xF0A00 + 2 + 6 + 39 * 12 + 4 + 21 * 12 + 6;
  EXPECT_EQ(Ram(end), 0x5A);
  EXPECT_EQ(Ram(end + 1), 0x58);
  EXPECT_EQ(Ram(end + 2), 0xCF);
}

}  // namespace
}  // namespace qel
