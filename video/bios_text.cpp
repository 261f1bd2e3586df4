// The video BIOS's character primitives in host code: window scrolling,
// teletype output and character writes, in the text buffer for the text
// modes and as glyphs of the ROM font in the CGA, planar and 256-colour
// graphics modes. The BIOS lays a grid of character cells over every mode;
// the cursor cell counts cells of that grid. The cursor cell can be set by
// a guest through the CRTC to any 16-bit value, so every cell is checked
// against the memory it lands in before it is used.
#include <algorithm>
#include <cstring>

#include "video/fonts.h"
#include "video/video_adapter.h"

namespace qel {

namespace {
constexpr uint32_t kTextCells = kTextBufferSize / 2;

bool IsCgaGraphics(uint8_t mode) { return mode >= 4 && mode <= 6; }
bool IsPlanar(uint8_t mode) { return mode >= 0x0D && mode <= 0x12; }

// Bell, backspace, line feed and carriage return move the cursor and draw
// nothing; false for a character that is drawn. The BIOS draws a tab as
// its glyph like any other character.
bool MoveForControlCharacter(uint8_t character, uint32_t& row, uint32_t& column) {
  switch (character) {
    case 0x07:
      return true;
    case 0x08:
      if (column > 0) --column;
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

CharacterGrid VideoAdapter::Grid() const {
  if (biosMode <= 3) {
    return {std::max<uint32_t>(columns, 1), std::max<uint32_t>(rows, 1), 16, false};
  }
  switch (biosMode) {
    case 0x04: case 0x05: case 0x0D: case 0x13: return {40, 25, 8, true};
    case 0x06: case 0x0E: return {80, 25, 8, true};
    case 0x0F: case 0x10: return {80, 25, 14, true};
    default: return {80, 30, 16, true};
  }
}

void VideoAdapter::ScrollWindow(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                                uint8_t right, bool down) {
  if (svgaActive || !HasCharacterGrid()) return;
  const CharacterGrid grid = Grid();
  const uint32_t last = std::min<uint32_t>(bottom, grid.rows - 1);
  const uint32_t lastColumn = std::min<uint32_t>(right, grid.columns - 1);
  if (last < top || lastColumn < left) return;
  const uint32_t height = last - top + 1;
  const uint32_t n = (lines == 0 || lines >= height) ? height : lines;
  if (!down) {
    for (uint32_t r = top; r + n <= last; ++r) CopyCellRow(r, r + n, left, lastColumn);
    for (uint32_t r = last - n + 1; r <= last; ++r) FillCellRow(r, left, lastColumn, attribute);
  } else {
    for (uint32_t r = last; r >= top + n; --r) CopyCellRow(r, r - n, left, lastColumn);
    for (uint32_t r = top; r < top + n; ++r) FillCellRow(r, left, lastColumn, attribute);
  }
}

// One row of character cells, columns left to right, moved to another row:
// the cells of the text buffer, or the scan lines of the glyphs in the
// graphics modes.
void VideoAdapter::CopyCellRow(uint32_t to, uint32_t from, uint32_t left, uint32_t right) {
  const CharacterGrid grid = Grid();
  const uint32_t count = right - left + 1;
  if (!grid.graphics) {
    const uint32_t target = to * grid.columns + left, source = from * grid.columns + left;
    if (std::max(target, source) + count > kTextCells) return;
    std::memmove(textBuffer.data() + 2 * target, textBuffer.data() + 2 * source, 2 * count);
    return;
  }
  for (uint32_t y = 0; y < grid.cellHeight; ++y) {
    const uint32_t lineTo = to * grid.cellHeight + y, lineFrom = from * grid.cellHeight + y;
    if (IsCgaGraphics(biosMode)) {
      const uint32_t bytesPerCell = biosMode == 6 ? 1 : 2;
      const auto at = [&](uint32_t line) { return (line & 1) * 0x2000 + (line >> 1) * 80 + left * bytesPerCell; };
      std::memmove(cgaBuffer.data() + at(lineTo), cgaBuffer.data() + at(lineFrom), count * bytesPerCell);
    } else if (IsPlanar(biosMode)) {
      // Interleaved planes: the four plane bytes of an offset are adjacent.
      const uint32_t target = lineTo * pitch + left, source = lineFrom * pitch + left;
      if (std::max(target, source) + count > kPlaneSize) return;
      std::memmove(planes.data() + 4 * target, planes.data() + 4 * source, 4 * count);
    } else {
      std::memmove(planes.data() + lineTo * 320 + 8 * left, planes.data() + lineFrom * 320 + 8 * left, 8 * count);
    }
  }
}

// One row of cells cleared: spaces in the fill attribute in text modes,
// every pixel in the fill colour in the graphics modes.
void VideoAdapter::FillCellRow(uint32_t row, uint32_t left, uint32_t right, uint8_t colour) {
  const CharacterGrid grid = Grid();
  const uint32_t count = right - left + 1;
  if (!grid.graphics) {
    const uint32_t first = row * grid.columns + left;
    for (uint32_t cell = first; cell < first + count && cell < kTextCells; ++cell) {
      textBuffer[2 * cell] = 0x20;
      textBuffer[2 * cell + 1] = colour;
    }
    return;
  }
  for (uint32_t y = 0; y < grid.cellHeight; ++y) {
    const uint32_t line = row * grid.cellHeight + y;
    if (IsCgaGraphics(biosMode)) {
      const uint32_t bytesPerCell = biosMode == 6 ? 1 : 2;
      const uint8_t pattern = biosMode == 6 ? ((colour & 1) ? 0xFF : 0x00) : static_cast<uint8_t>(0x55 * (colour & 3));
      std::memset(cgaBuffer.data() + (line & 1) * 0x2000 + (line >> 1) * 80 + left * bytesPerCell, pattern,
                  count * bytesPerCell);
    } else if (IsPlanar(biosMode)) {
      const uint32_t first = line * pitch + left;
      if (first + count > kPlaneSize) return;
      uint8_t* out = planes.data() + 4 * first;
      for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t p = 0; p < 4; ++p) out[4 * i + p] = ((colour >> p) & 1) ? 0xFF : 0x00;
      }
    } else {
      std::memset(planes.data() + line * 320 + 8 * left, colour, 8 * count);
    }
  }
}

// Teletype output in the text modes. AH = 0Eh writes only the character and
// keeps the cell's attribute; the string output writes the attribute too. A
// line feed on the last row scrolls the screen, the new row taking the
// attribute of the cell under the cursor.
void VideoAdapter::TeletypeText(uint8_t character, uint8_t attribute, bool withAttribute) {
  if (biosMode > 3) return;
  const CharacterGrid grid = Grid();
  uint32_t row = cursorCell / grid.columns;
  uint32_t column = cursorCell % grid.columns;
  if (!MoveForControlCharacter(character, row, column)) {
    const uint32_t cell = row * grid.columns + column;
    if (cell < kTextCells) {
      textBuffer[2 * cell] = character;
      if (withAttribute) textBuffer[2 * cell + 1] = attribute != 0 ? attribute : 0x07;
    }
    if (++column >= grid.columns) {
      column = 0;
      ++row;
    }
  }
  if (row >= grid.rows) {
    const uint32_t under = (grid.rows - 1) * grid.columns + column;
    const uint8_t fill = under < kTextCells ? textBuffer[2 * under + 1] : 0x07;
    ScrollWindow(1, fill, 0, 0, static_cast<uint8_t>(grid.rows - 1), static_cast<uint8_t>(grid.columns - 1), false);
    row = grid.rows - 1;
  }
  cursorCell = static_cast<uint16_t>(row * grid.columns + column);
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

// One glyph of the ROM font in a graphics-mode cell: set bits take the
// colour and clear bits 0, or with colour bit 7 in the CGA and planar modes
// the set bits are xored in and the rest stays. Mode 13h has 256 colours,
// so there the colour is drawn as given.
void VideoAdapter::DrawGlyphGraphics(uint8_t character, uint8_t colour, uint32_t column, uint32_t row) {
  const CharacterGrid grid = Grid();
  if (row >= grid.rows || column >= grid.columns) return;
  const bool xorMode = (colour & 0x80) != 0 && biosMode != 0x13;
  for (uint32_t y = 0; y < grid.cellHeight; ++y) {
    const uint8_t bits = RomGlyphRow(character, y, grid.cellHeight);
    const uint32_t line = row * grid.cellHeight + y;
    if (IsCgaGraphics(biosMode)) {
      for (uint32_t x = 0; x < 8; ++x) {
        const bool set = (bits << x) & 0x80;
        if (xorMode) {
          if (set) WritePixel(8 * column + x, line, colour & 0x7F, true);
        } else {
          WritePixel(8 * column + x, line, set ? (colour & 0x7F) : 0, false);
        }
      }
    } else if (IsPlanar(biosMode)) {
      const uint32_t offset = line * pitch + column;
      if (offset >= kPlaneSize) return;
      uint8_t* out = planes.data() + 4 * offset;
      for (uint32_t p = 0; p < 4; ++p) {
        const uint8_t ink = ((colour >> p) & 1) ? bits : 0;
        out[p] = xorMode ? static_cast<uint8_t>(out[p] ^ ink) : ink;
      }
    } else {
      uint8_t* out = planes.data() + line * 320 + 8 * column;
      for (uint32_t x = 0; x < 8; ++x) out[x] = ((bits << x) & 0x80) ? colour : 0;
    }
  }
}

// Teletype output in the graphics modes: the same control characters as in
// text; a line feed on the last row scrolls the screen up, the new row in
// colour 0.
void VideoAdapter::TeletypeGraphics(uint8_t character, uint8_t colour) {
  if (svgaActive || biosMode <= 3 || !HasCharacterGrid()) return;
  const CharacterGrid grid = Grid();
  uint32_t row = std::min<uint32_t>(cursorCell / grid.columns, grid.rows - 1);
  uint32_t column = cursorCell % grid.columns;
  if (!MoveForControlCharacter(character, row, column)) {
    DrawGlyphGraphics(character, colour, column, row);
    if (++column >= grid.columns) {
      column = 0;
      ++row;
    }
  }
  if (row >= grid.rows) {
    ScrollWindow(1, 0, 0, 0, static_cast<uint8_t>(grid.rows - 1), static_cast<uint8_t>(grid.columns - 1), false);
    row = grid.rows - 1;
  }
  cursorCell = static_cast<uint16_t>(row * grid.columns + column);
}

void VideoAdapter::WriteCharGraphics(uint8_t character, uint8_t colour, uint16_t count) {
  if (svgaActive || biosMode <= 3 || !HasCharacterGrid()) return;
  const CharacterGrid grid = Grid();
  uint32_t cell = cursorCell;
  for (uint32_t n = 0; n < count; ++n, ++cell) {
    const uint32_t row = cell / grid.columns;
    if (row >= grid.rows) break;
    DrawGlyphGraphics(character, colour, cell % grid.columns, row);
  }
}

}  // namespace qel
