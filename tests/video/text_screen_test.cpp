// Text screens drawn into pixels: colours, the cursor, line-drawing
// characters, and cell buffers shorter than the screen.
#include <gtest/gtest.h>

#include <vector>

#include "tests/video/frame_test_util.h"
#include "video/fonts.h"
#include "video/text_screen.h"

namespace qel {
namespace {

TEST(TextScreen, DrawsFramedWindow) {
  // Eighty columns by twenty-five rows at two bytes per cell; the put lambda below shows the
  // character in the even byte and its attribute in the odd byte.
  std::vector<uint8_t> cells(80 * 25 * 2);
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = 0xB1;
    cells[i + 1] = 0x17;
  }
  // Cell (row, column) starts at byte 2 * (row * 80 + column), so row 5, column 20 writes bytes
  // 840 and 841.
  const auto put = [&cells](uint32_t row, uint32_t column, uint8_t c, uint8_t attribute) {
    cells[2 * (row * 80 + column)] = c;
    cells[2 * (row * 80 + column) + 1] = attribute;
  };
  // The later assignments win, so corner codes replace edge codes, and the vertical code replaces
  // the horizontal one where both apply.
  for (uint32_t r = 5; r <= 12; ++r) {
    for (uint32_t c = 20; c <= 50; ++c) {
      uint8_t ch = ' ';
      if (r == 5 || r == 12) ch = 0xCD;
      if (c == 20 || c == 50) ch = 0xBA;
      if (r == 5 && c == 20) ch = 0xC9;
      if (r == 5 && c == 50) ch = 0xBB;
      if (r == 12 && c == 20) ch = 0xC8;
      if (r == 12 && c == 50) ch = 0xBC;
      put(r, c, ch, 0x1F);
    }
  }
  const char* title = "Single: ";
  for (uint32_t i = 0; title[i]; ++i) put(7, 22 + i, static_cast<uint8_t>(title[i]), 0x1E);
  const uint8_t single[] = {0xDA, 0xC4, 0xC2, 0xC4, 0xBF, 0xB3, 0xC3, 0xC5, 0xB4, 0xC0, 0xC1, 0xD9, 0xDB, 0xDC, 0xDF};
  for (uint32_t i = 0; i < sizeof(single); ++i) put(9, 22 + i, single[i], 0x1A);
  VideoFrame frame;
  // The cursor is given as a cell index: 9 * 80 + 40 = 760, which is row 9, column 40, the cell
  // the underline checks below read.
  RenderTextScreen({cells.data(), static_cast<uint32_t>(cells.size()), 80, 25, 9 * 80 + 40, true, {}}, frame);
  test::WriteFramePng(frame, "text_frames");
  // The pixel indexing here uses cells 8 pixels wide and 16 high: 80 * 8 = 640 and 25 * 16 = 400.
  ASSERT_EQ(frame.width, 640u);
  ASSERT_EQ(frame.height, 400);
  // The horizontal double line of CDh fills rows 6 and 8 of its cell.
  const uint32_t top = 5 * 16;
  EXPECT_EQ(frame.pixels[(top + 6) * 640 + 30 * 8], 0xFFFFFFFFu);
  EXPECT_EQ(frame.pixels[(top + 7) * 640 + 30 * 8], 0xFF0000AAu);
  EXPECT_EQ(frame.pixels[(top + 8) * 640 + 30 * 8 + 7], 0xFFFFFFFFu);
  // The cursor underlines its cell: scan lines 13 and 14 of 16 by default.
  EXPECT_EQ(frame.pixels[(9 * 16 + 13) * 640 + 40 * 8], 0xFFFFFFFFu);
  EXPECT_EQ(frame.pixels[(9 * 16 + 14) * 640 + 40 * 8], 0xFFFFFFFFu);
  // The hash covers the whole frame, and the value streamed on failure is the one actually
  // produced.
  EXPECT_EQ(test::HashFrame(frame), 0x9010ee0c9a9cfff5ull) << std::hex << test::HashFrame(frame);
}

// Ten bytes hold only five cells of a 40 by 25 screen.
TEST(TextScreen, ShortBufferDrawsBlankCells) {
  std::vector<uint8_t> cells(10, 0x41);
  VideoFrame frame;
  RenderTextScreen({cells.data(), 10, 40, 25, 0xFFFF, true, {}}, frame);
  ASSERT_EQ(frame.width, 640u);
  // Index 16 * 640 is the first pixel of the second cell row, past the buffer's five cells, and it
  // is drawn black.
  EXPECT_EQ(frame.pixels[16 * 640], 0xFF000000u);
  // The same frame is reused with a null buffer and an oversized screen; its size comes out as 132
  // columns by 60 rows of 8 by 16 pixels.
  RenderTextScreen({nullptr, 0, 500, 500, 0, false, {}}, frame);
  EXPECT_EQ(frame.width, 132u * 8);
  EXPECT_EQ(frame.height, 60 * 16);
}

}  // namespace
}  // namespace qel
