// The video BIOS's text primitives in host code: window scrolling, teletype
// output and character writes in the text buffer, and character drawing with
// the built-in 8x8 font in the CGA graphics modes. The cursor cell can be
// set by a guest through the CRTC to any 16-bit value, so every cell index is
// checked against the text buffer before it is used.
#include <algorithm>

#include "video/fonts.h"
#include "video/video_adapter.h"

namespace qel {

namespace {
constexpr uint32_t kTextCells = kTextBufferSize / 2;
}

void VideoAdapter::ScrollWindow(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                                uint8_t right, bool down) {
  if (biosMode > 3 || rows == 0 || columns == 0) return;
  const uint32_t last = std::min<uint32_t>(bottom, rows - 1);
  const uint32_t lastColumn = std::min<uint32_t>(right, columns - 1);
  if (last < top || lastColumn < left) return;
  const uint32_t height = last - top + 1;
  const auto cell = [this](uint32_t row, uint32_t column) { return 2 * (row * columns + column); };
  const auto clearRow = [&](uint32_t row) {
    for (uint32_t c = left; c <= lastColumn; ++c) {
      textBuffer[cell(row, c)] = 0x20;
      textBuffer[cell(row, c) + 1] = attribute;
    }
  };
  const auto copyRow = [&](uint32_t to, uint32_t from) {
    std::copy_n(textBuffer.begin() + cell(from, left), 2 * (lastColumn - left + 1), textBuffer.begin() + cell(to, left));
  };
  if (lines == 0 || lines >= height) {
    for (uint32_t r = top; r <= last; ++r) clearRow(r);
    return;
  }
  if (!down) {
    for (uint32_t r = top; r + lines <= last; ++r) copyRow(r, r + lines);
    for (uint32_t r = last - lines + 1; r <= last; ++r) clearRow(r);
  } else {
    for (uint32_t r = last; r >= top + lines; --r) copyRow(r, r - lines);
    for (uint32_t r = top; r < top + lines; ++r) clearRow(r);
  }
}

namespace {

// Bell, backspace, tab, line feed and carriage return move the cursor and
// draw nothing; false for a character that is drawn.
bool MoveForControlCharacter(uint8_t character, uint32_t cols, uint32_t& row, uint32_t& column) {
  switch (character) {
    case 0x07:
      return true;
    case 0x08:
      if (column > 0) --column;
      return true;
    case 0x09:
      column = (column / 8 + 1) * 8;
      if (column >= cols) {
        column = 0;
        ++row;
      }
      return true;
    case 0x0A:
      ++row;
      return true;
    case 0x0D:
      column = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace

void VideoAdapter::TeletypeText(uint8_t character, uint8_t attribute) {
  if (biosMode > 3) return;
  const uint32_t cols = std::max<uint32_t>(columns, 1);
  const uint32_t rowCount = std::max<uint32_t>(rows, 1);
  uint32_t row = cursorCell / cols;
  uint32_t column = cursorCell % cols;
  if (!MoveForControlCharacter(character, cols, row, column)) {
    const uint32_t cell = row * cols + column;
    if (cell < kTextCells) {
      textBuffer[2 * cell] = character;
      textBuffer[2 * cell + 1] = attribute != 0 ? attribute : 0x07;
    }
    if (++column >= cols) {
      column = 0;
      ++row;
    }
  }
  if (row >= rowCount) {
    ScrollWindow(1, 0x07, 0, 0, static_cast<uint8_t>(rowCount - 1), static_cast<uint8_t>(cols - 1), false);
    row = rowCount - 1;
  }
  cursorCell = static_cast<uint16_t>(row * cols + column);
}

void VideoAdapter::WriteTextCells(uint8_t character, uint8_t attribute, uint16_t count, bool withAttribute) {
  if (biosMode > 3) return;
  for (uint32_t cell = cursorCell, n = 0; n < count && cell < kTextCells; ++n, ++cell) {
    textBuffer[2 * cell] = character;
    if (withAttribute) textBuffer[2 * cell + 1] = attribute;
  }
}

uint16_t VideoAdapter::ReadCharAttr() const {
  if (biosMode > 3 || cursorCell >= kTextCells) return 0;
  return static_cast<uint16_t>(textBuffer[2 * cursorCell] | textBuffer[2 * cursorCell + 1] << 8);
}

void VideoAdapter::DrawGlyphGraphics(uint8_t character, uint8_t colour, uint32_t column, uint32_t row) {
  if (row >= 25) return;
  const uint8_t* glyph = Glyph8x8(character);
  const bool xorMode = (colour & 0x80) != 0;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const bool set = (glyph[y] << x) & 0x80;
      if (xorMode) {
        if (set) WritePixel(8 * column + x, 8 * row + y, colour & 0x7F, true);
      } else {
        WritePixel(8 * column + x, 8 * row + y, set ? (colour & 0x7F) : 0, false);
      }
    }
  }
}

void VideoAdapter::TeletypeGraphics(uint8_t character, uint8_t colour) {
  if (biosMode < 4 || biosMode > 6) return;
  const uint32_t cols = biosMode == 6 ? 80 : 40;
  uint32_t row = std::min<uint32_t>(cursorCell / std::max<uint32_t>(columns, 1), 24);
  uint32_t column = cursorCell % std::max<uint32_t>(columns, 1);
  column = std::min(column, cols - 1);
  if (!MoveForControlCharacter(character, cols, row, column)) {
    DrawGlyphGraphics(character, colour, column, row);
    if (++column >= cols) {
      column = 0;
      ++row;
    }
  }
  row = std::min<uint32_t>(row, 24);
  cursorCell = static_cast<uint16_t>(row * cols + column);
}

void VideoAdapter::WriteCharGraphics(uint8_t character, uint8_t colour, uint16_t count) {
  if (biosMode < 4 || biosMode > 6) return;
  const uint32_t cols = biosMode == 6 ? 80 : 40;
  uint32_t cell = cursorCell;
  for (uint32_t n = 0; n < count; ++n, ++cell) {
    const uint32_t row = cell / cols;
    if (row >= 25) break;
    DrawGlyphGraphics(character, colour, cell % cols, row);
  }
}

}  // namespace qel
