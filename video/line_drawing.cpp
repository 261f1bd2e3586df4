// The 8x16 text font: the 8x8 shapes drawn twice as tall, except the shades,
// blocks and line-drawing characters, which are drawn for the taller cell so
// that they fill it and join their neighbours on the middle row.
#include "video/fonts.h"
#include "video/line_drawing.h"

namespace qel {

uint8_t Glyph8x16Row(uint8_t character, uint32_t row) {
  row &= 15;
  switch (character) {
    case 0xB0: return (row & 1) ? 0x22 : 0x88;
    case 0xB1: return (row & 1) ? 0x55 : 0xAA;
    case 0xB2: return (row & 1) ? 0xDD : 0x77;
    default: break;
  }
  if (IsLineDrawing(character)) return LineDrawingRow(character, row, 16);
  return Glyph8x8(character)[row >> 1];
}

}  // namespace qel
