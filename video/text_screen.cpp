// Text-mode screens drawn with the 8x16 font. Attribute bits 0-3 choose the
// foreground and bits 4-6 the background of the sixteen text colours; bit 7
// (blink) is shown as a steady background.
#include "video/text_screen.h"

#include <algorithm>

#include "video/fonts.h"

namespace qel {

namespace {
constexpr uint32_t kTextColours[16] = {0xFF000000u, 0xFF0000AAu, 0xFF00AA00u, 0xFF00AAAAu, 0xFFAA0000u, 0xFFAA00AAu,
                                       0xFFAA5500u, 0xFFAAAAAAu, 0xFF555555u, 0xFF5555FFu, 0xFF55FF55u, 0xFF55FFFFu,
                                       0xFFFF5555u, 0xFFFF55FFu, 0xFFFFFF55u, 0xFFFFFFFFu};
constexpr uint32_t kMaxColumns = 132;
constexpr uint32_t kMaxRows = 60;
}  // namespace

void RenderTextScreen(const TextScreen& screen, VideoFrame& frame) {
  const uint32_t columns = std::clamp<uint32_t>(screen.columns, 1, kMaxColumns);
  const uint32_t rows = std::clamp<uint32_t>(screen.rows, 1, kMaxRows);
  // A 40-column screen is as wide as an 80-column one: each font pixel
  // shows twice.
  const uint32_t cellWidth = columns <= 40 ? 16 : 8;
  const uint32_t width = columns * cellWidth;
  frame.width = width;
  frame.height = static_cast<int32_t>(rows * 16);
  frame.pixels.assign(size_t{width} * rows * 16, kTextColours[0]);
  frame.cursorDrawn = false;
  // The font rows the cursor covers, from its scan lines in a cell of the
  // CRTC's height.
  uint32_t cursorRows = 0;
  const TextCursorShape& shape = screen.cursorShape;
  if (screen.cursorVisible && shape.visible && shape.cellHeight != 0) {
    for (uint32_t y = 0; y < 16; ++y) {
      const uint32_t line = y * shape.cellHeight / 16;
      if (line >= shape.startLine && line <= shape.endLine) cursorRows |= 1u << y;
    }
  }
  for (uint32_t row = 0; row < rows; ++row) {
    for (uint32_t column = 0; column < columns; ++column) {
      const uint32_t cell = row * columns + column;
      if (!screen.cells || 2 * cell + 1 >= screen.cellBytes) continue;
      const uint8_t character = screen.cells[2 * cell];
      const uint8_t attribute = screen.cells[2 * cell + 1];
      const uint32_t colours[2] = {kTextColours[(attribute >> 4) & 0x07], kTextColours[attribute & 0x0F]};
      const uint32_t cursorMask = cell == screen.cursor ? cursorRows : 0;
      uint32_t* out = frame.pixels.data() + size_t{row * 16} * width + column * cellWidth;
      for (uint32_t y = 0; y < 16; ++y, out += width) {
        const uint32_t bits = (cursorMask >> y) & 1 ? 0xFFu : Glyph8x16Row(character, y);
        if (cellWidth == 8) {
          for (uint32_t x = 0; x < 8; ++x) out[x] = colours[(bits >> (7 - x)) & 1];
        } else {
          for (uint32_t x = 0; x < 8; ++x) out[2 * x] = out[2 * x + 1] = colours[(bits >> (7 - x)) & 1];
        }
      }
    }
  }
}

}  // namespace qel
