// The code page 437 shades, blocks and line-drawing characters of the 8x16
// text font, built from a description of each character's strokes instead
// of bitmaps: every line character names the weight (none, single, double)
// of its arm towards each edge of the cell.
#include <array>

#include "video/fonts.h"

namespace qel {

namespace {

// Arms of B3h-DAh: up, down, left, right; 0 none, 1 single, 2 double.
constexpr uint8_t kArms[40][4] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0}, {2, 2, 2, 0},  // B3-B9
    {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 1, 0},                // BA-BF
    {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1},                // C0-C5
    {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2}, {0, 2, 2, 2},                // C6-CB
    {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1}, {0, 1, 2, 2},                // CC-D1
    {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1}, {2, 2, 1, 1},                // D2-D7
    {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},                                                          // D8-DA
};

// Single strokes run along column 3 and row 7; double strokes along
// columns 2 and 4 and rows 6 and 8. Where double strokes meet, each line
// stops at the one it joins, so corners and crossings stay open inside.
uint8_t ColumnBits(uint32_t from, uint32_t to) {  // columns from..to inclusive
  uint8_t bits = 0;
  for (uint32_t c = from; c <= to; ++c) bits |= static_cast<uint8_t>(0x80 >> c);
  return bits;
}

uint8_t LineRow(const uint8_t* arms, uint32_t row) {
  const uint8_t up = arms[0], down = arms[1], left = arms[2], right = arms[3];
  const bool doubleHorizontal = left == 2 || right == 2;
  const bool doubleVertical = up == 2 || down == 2;
  uint8_t bits = 0;
  if (doubleVertical) {
    if (up == 2) {
      if (row <= (left ? 6u : 8u)) bits |= 0x20;
      if (row <= (right ? 6u : 8u)) bits |= 0x08;
    }
    if (down == 2) {
      if (row >= (left ? 8u : 6u)) bits |= 0x20;
      if (row >= (right ? 8u : 6u)) bits |= 0x08;
    }
  } else {
    if (up && row <= (doubleHorizontal ? 8u : 7u)) bits |= 0x10;
    if (down && row >= (doubleHorizontal ? 6u : 7u)) bits |= 0x10;
  }
  if (doubleHorizontal) {
    if (row == 6 || row == 8) {
      const bool upperLine = row == 6;
      const bool crossed = upperLine ? up != 0 : down != 0;
      if (left) bits |= ColumnBits(0, crossed ? 2 : (right ? 7 : 4));
      if (right) bits |= ColumnBits(crossed ? 4 : (left ? 0 : 2), 7);
    }
  } else if (row == 7) {
    if (left) bits |= ColumnBits(0, doubleVertical && !right ? 4 : 3);
    if (right) bits |= ColumnBits(doubleVertical && !left ? 2 : 3, 7);
  }
  return bits;
}

}  // namespace

uint8_t Glyph8x16Row(uint8_t character, uint32_t row) {
  row &= 15;
  switch (character) {
    case 0xB0: return (row & 1) ? 0x22 : 0x88;
    case 0xB1: return (row & 1) ? 0x55 : 0xAA;
    case 0xB2: return (row & 1) ? 0xDD : 0x77;
    case 0xDB: return 0xFF;
    case 0xDC: return row >= 8 ? 0xFF : 0x00;
    case 0xDD: return 0xF0;
    case 0xDE: return 0x0F;
    case 0xDF: return row < 8 ? 0xFF : 0x00;
    case 0xFE: return (row >= 5 && row <= 10) ? 0x3C : 0x00;
    default: break;
  }
  if (character >= 0xB3 && character <= 0xDA) return LineRow(kArms[character - 0xB3], row);
  if (character >= 0x7F) return row >= 3 && row <= 12 ? (row == 3 || row == 12 ? 0x7E : 0x42) : 0x00;
  return Glyph8x8(character)[row >> 1];
}

}  // namespace qel
