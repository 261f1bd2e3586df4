// The INT 10h text, pixel and palette primitives of the adapter, including
// cursor cells that a guest pushed outside the text buffer.
#include <gtest/gtest.h>

#include <string>

#include "tests/video/adapter_in_mode.h"
#include "tests/video/frame_test_util.h"
#include "video/fonts.h"

namespace qel {
namespace {

using test::InMode;
using test::OutIndexed;

// Characters sit at even bytes of textBuffer and attributes at odd bytes. Trailing spaces are
// trimmed. For a row of spaces, find_last_not_of gives npos, npos + 1 wraps to 0, and the result
// is empty.
std::string Row(const VideoAdapter& video, uint32_t row) {
  std::string text;
  for (uint32_t c = 0; c < video.columns; ++c) text += static_cast<char>(video.textBuffer[2 * (row * video.columns + c)]);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// `true` asks the teletype to write the attribute as well. The test below shows that false keeps
// each cell's own attribute.
void Type(VideoAdapter& video, const std::string& s, uint8_t attribute = 0) {
  for (char c : s) video.TeletypeText(static_cast<uint8_t>(c), attribute, true);
}

// The backspace moves back so that C overwrites B, and the bell draws nothing.
TEST(BiosText, TeletypeControlsAndScroll) {
  VideoAdapter video = InMode(2, 0x03);
  Type(video, "AB\bC\tD\a\r\nline2");
  EXPECT_EQ(Row(video, 0), "AC\tD");  // a tab is drawn as its glyph, a bell draws nothing
  EXPECT_EQ(Row(video, 1), "line2");
  // A tab is drawn as one glyph, so at cell 79 it takes one cell and wraps to 80, the start of row
  // 1.
  video.cursorCell = 79;
  video.TeletypeText(0x09, 0, true);
  EXPECT_EQ(video.cursorCell, 80);
  // Z is written on row 24 at column 3, and the line feed scrolls it up to row 23. The cursor
  // keeps column 4 because there is no carriage return. The new row gets attribute 07h.
  video.cursorCell = 24 * 80 + 3;
  Type(video, "Z\n");
  EXPECT_EQ(Row(video, 23), "   Z");
  EXPECT_EQ(Row(video, 24), "");
  EXPECT_EQ(video.textBuffer[2 * (24 * 80) + 1], 0x07);
  EXPECT_EQ(video.cursorCell, 24 * 80 + 4);
}

// A line feed on the last row takes the new row's attribute from the cell
// under the cursor; the teletype without attribute keeps each cell's.
TEST(BiosText, TeletypeScrollTakesTheAttributeUnderTheCursor) {
  // WriteTextCells leaves the cursor where it was, so the line feed sees the 4Eh cell at column
  // 10.
  VideoAdapter video = InMode(2, 0x03);
  video.cursorCell = 24 * 80 + 10;
  video.WriteTextCells(' ', 0x4E, 1, true);
  video.TeletypeText('\n', 0, false);
  EXPECT_EQ(video.cursorCell, 24 * 80 + 10);
  for (uint32_t c = 0; c < 80; ++c) EXPECT_EQ(video.textBuffer[2 * (24 * 80 + c) + 1], 0x4E) << c;
  EXPECT_EQ(video.textBuffer[2 * (23 * 80 + 10) + 1], 0x4E);
  EXPECT_EQ(video.textBuffer[2 * (23 * 80 + 11) + 1], 0x07);
  video.TeletypeText('k', 0x1F, false);
  EXPECT_EQ(video.textBuffer[2 * (24 * 80 + 10)], 'k');
  EXPECT_EQ(video.textBuffer[2 * (24 * 80 + 10) + 1], 0x4E);
}

// Writing FFh to both cursor registers (0Eh and 0Fh) gives cell 0xFFFF, far past the screen.
// Reading there gives 0.
TEST(BiosText, CursorOutsideBufferStaysBounded) {
  VideoAdapter video = InMode(2, 0x03);
  OutIndexed(video, 0x3D4, 0x0E, 0xFF);
  OutIndexed(video, 0x3D4, 0x0F, 0xFF);
  EXPECT_EQ(video.cursorCell, 0xFFFF);
  EXPECT_EQ(video.ReadCharAttr(), 0);
  video.WriteTextCells('X', 0x1F, 0xFFFF, true);
  video.TeletypeText('Q', 0x1E, true);  // lands off the buffer, then scrolls to the last row
  EXPECT_LT(video.cursorCell, 2000);
  // Cell 16383 is byte 0x7FFE, so a run of 500 from there writes only that cell. ReadCharAttr
  // packs the attribute above the character: 2Fh and 'Y' (59h) give 0x2F59.
  video.cursorCell = 16383;
  video.WriteTextCells('Y', 0x2F, 500, true);
  EXPECT_EQ(video.textBuffer[0x7FFE], 'Y');
  EXPECT_EQ(video.ReadCharAttr(), 0x2F59);
}

// The arguments read as 2 lines, attribute 1Fh, top 1, left 2, bottom 3, right 5, upward. Within
// columns 2 to 5, row 1 gets row 3's "3333", and rows 2 and 3 get blank cells in 1Fh, since row 4
// is outside the window.
TEST(BiosText, ScrollWindowUpAndDown) {
  VideoAdapter video = InMode(2, 0x03);
  for (uint32_t r = 0; r < 5; ++r) {
    video.cursorCell = static_cast<uint16_t>(r * 80);
    Type(video, std::string(10, static_cast<char>('0' + r)));
  }
  video.ScrollWindow(2, 0x1F, 1, 2, 3, 5, false);
  EXPECT_EQ(Row(video, 1).substr(0, 10), "1133331111");
  EXPECT_EQ(Row(video, 2).substr(0, 10), "22    2222");
  EXPECT_EQ(video.textBuffer[2 * (2 * 80 + 2) + 1], 0x1F);
  video.ScrollWindow(1, 0x07, 0, 0, 200, 200, true);  // bottom and right clamp to the screen
  EXPECT_EQ(Row(video, 0), "");
  EXPECT_EQ(Row(video, 1).substr(0, 10), "0000000000");
  // A count of zero blanks the whole window.
  video.ScrollWindow(0, 0x07, 0, 0, 24, 79, false);
  EXPECT_EQ(Row(video, 1), "");
}

// Mode 04h has 40 columns of 8x8 cells, so row 24 starts at pixel y 192 and the glyph is drawn in
// colour 3.
TEST(BiosText, GraphicsTeletypeDrawsGlyphsAndScrollsOnTheLastRow) {
  VideoAdapter video = InMode(0, 0x04);
  video.cursorCell = 24 * 40;
  video.TeletypeGraphics('A', 0x03);
  const uint8_t* glyph = Glyph8x8('A');
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(video.ReadPixel(x, 192 + y), ((glyph[y] << x) & 0x80) ? 3 : 0) << x << "," << y;
    }
  }
  video.TeletypeGraphics(0x0A, 0x03);  // the screen moves up a row, the cursor stays on row 24
  EXPECT_EQ(video.cursorCell / 40, 24);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(video.ReadPixel(x, 184 + y), ((glyph[y] << x) & 0x80) ? 3 : 0) << x << "," << y;
      EXPECT_EQ(video.ReadPixel(x, 192 + y), 0);
    }
  }
  // The cursor stays where the 'A' left it, one column into row 24, because writing the run does
  // not move it.
  video.WriteCharGraphics('B', 0x81, 1000);  // stops at row 25
  EXPECT_EQ(video.cursorCell, 24 * 40 + 1);
}

TEST(BiosText, PixelsInEachModeFamily) {
  VideoAdapter v13 = InMode(2, 0x13);
  // In mode 13h, x 321 is outside the 320-pixel row, so the write is dropped and the read gives 0.
  v13.WritePixel(321, 0, 5, false);
  EXPECT_EQ(v13.ReadPixel(321, 0), 0);
  v13.SetPlaneByte(1, 1, 0xF0);
  // The test checks pixel 5 of row 0 at plane 1, byte 1.
  v13.WritePixel(5, 0, 0x8F, true);
  EXPECT_EQ(v13.PlaneByte(1, 1), 0xFF);
  v13.WritePixel(319, 199, 0xC8, false);
  // Row 199, column 319 sits at 0xA0000 + 199 * 320 + 319 in memory.
  EXPECT_EQ(v13.ReadMemory8(0xA0000 + 199 * 320 + 319), 0xC8);

  VideoAdapter v12 = InMode(2, 0x12);
  v12.WritePixel(9, 2, 0x0A, false);
  EXPECT_EQ(v12.ReadPixel(9, 2), 0x0A);
  // With the combine flag set, 0Ah and 03h give 09h, their exclusive or.
  v12.WritePixel(9, 2, 0x03, true);
  EXPECT_EQ(v12.ReadPixel(9, 2), 0x09);
  // The 640-pixel row is 80 bytes, and x 9 is bit 40h of byte 1. Only plane 0 is checked; colour
  // 09h has bit 0 set.
  EXPECT_EQ(v12.PlaneByte(0, 2 * 80 + 1), 0x40);
  v12.WritePixel(640, 0, 0x0F, false);
  EXPECT_EQ(v12.ReadPixel(640, 0), 0);

  VideoAdapter v06 = InMode(0, 0x06);
  v06.WritePixel(9, 1, 1, false);
  // Odd rows of mode 06h start at 0x2000, so row 1, x 9 is byte 0x2001, bit 40h. Writing the same
  // pixel again with the flag set clears it.
  EXPECT_EQ(v06.cgaBuffer[0x2000 + 1], 0x40);
  v06.WritePixel(9, 1, 1, true);
  EXPECT_EQ(v06.ReadPixel(9, 1), 0);
}

// In text mode 03h, setting the colour leaves cgaColour at 0, and entering mode 04h sets it to
// 30h. Selecting palette 0 clears bit 5 (2Fh to 0Fh), palette 1 sets it again, and a selector of 2
// changes nothing.
TEST(BiosText, PaletteAndCgaColour) {
  VideoAdapter video = InMode(0, 0x03);
  video.SetCgaColor(0, 0x1F);
  EXPECT_EQ(video.cgaColour, 0x00);
  ASSERT_TRUE(video.SetBiosMode(0x04));
  EXPECT_EQ(video.cgaColour, 0x30);
  video.SetCgaColor(0, 0x2F);
  EXPECT_EQ(video.cgaColour, 0x2F);
  video.SetCgaColor(1, 0x00);
  EXPECT_EQ(video.cgaColour, 0x0F);
  video.SetCgaColor(1, 0x01);
  EXPECT_EQ(video.cgaColour, 0x2F);
  video.SetCgaColor(2, 0x00);
  EXPECT_EQ(video.cgaColour, 0x2F);
  // Register 25h lands in ar[5], and the value is cut to its low six bits, 3Fh.
  video.SetPaletteRegister(0x25, 0xFF);
  EXPECT_EQ(video.ar[5], 0x3F);
  // The 6-bit DAC values are widened to 8 bits: 3Fh becomes FFh and 15h becomes 55h. Only the low
  // six bits of 40h count, so it becomes 0.
  video.SetDacRegister(7, 0x3F, 0x15, 0x40);
  EXPECT_EQ(video.dac[7][0], 0xFF);
  EXPECT_EQ(video.dac[7][1], 0x55);
  EXPECT_EQ(video.dac[7][2], 0x00);
}

}  // namespace
}  // namespace qel
