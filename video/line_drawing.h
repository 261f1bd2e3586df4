// The code page 437 line-drawing characters (B3h-DAh), built from a
// description of each character's strokes instead of bitmaps: every
// character names the weight (none, single, double) of its arm towards each
// edge of the cell. Both fonts draw them from here, the 8x8 one around row 3
// and the 8x16 text font around row 7, so frames join across cells in each.
#pragma once
#include <cstdint>

namespace qel {

namespace line_drawing {

// Arms of B3h-DAh: up, down, left, right; 0 none, 1 single, 2 double.
inline constexpr uint8_t kArms[40][4] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0}, {2, 2, 2, 0},  // B3-B9
    {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 1, 0},                // BA-BF
    {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1},                // C0-C5
    {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2}, {0, 2, 2, 2},                // C6-CB
    {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1}, {0, 1, 2, 2},                // CC-D1
    {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1}, {2, 2, 1, 1},                // D2-D7
    {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},                                                          // D8-DA
};

constexpr uint8_t ColumnBits(uint32_t from, uint32_t to) {  // columns from..to inclusive
  uint8_t bits = 0;
  for (uint32_t c = from; c <= to; ++c) bits |= static_cast<uint8_t>(0x80 >> c);
  return bits;
}

}  // namespace line_drawing

constexpr bool IsLineDrawing(uint8_t character) { return character >= 0xB3 && character <= 0xDA; }

// Row `row` of a line-drawing character in a cell of cellHeight lines (8 or
// 16). Single strokes run along column 3 and the middle row; double strokes
// along columns 2 and 4 and the rows either side of the middle. Where double
// strokes meet, each line stops at the one it joins, so corners and
// crossings stay open inside.
constexpr uint8_t LineDrawingRow(uint8_t character, uint32_t row, uint32_t cellHeight) {
  using line_drawing::ColumnBits;
  const uint8_t* arms = line_drawing::kArms[character - 0xB3];
  const uint32_t middle = cellHeight / 2 - 1;
  const uint32_t above = middle - 1, below = middle + 1;
  const uint8_t up = arms[0], down = arms[1], left = arms[2], right = arms[3];
  const bool doubleHorizontal = left == 2 || right == 2;
  const bool doubleVertical = up == 2 || down == 2;
  uint8_t bits = 0;
  if (doubleVertical) {
    if (up == 2) {
      if (row <= (left ? above : below)) bits |= 0x20;
      if (row <= (right ? above : below)) bits |= 0x08;
    }
    if (down == 2) {
      if (row >= (left ? below : above)) bits |= 0x20;
      if (row >= (right ? below : above)) bits |= 0x08;
    }
  } else {
    if (up && row <= (doubleHorizontal ? below : middle)) bits |= 0x10;
    if (down && row >= (doubleHorizontal ? above : middle)) bits |= 0x10;
  }
  if (doubleHorizontal) {
    if (row == above || row == below) {
      const bool upperLine = row == above;
      const bool crossed = upperLine ? up != 0 : down != 0;
      if (left) bits |= ColumnBits(0, crossed ? 2 : (right ? 7 : 4));
      if (right) bits |= ColumnBits(crossed ? 4 : (left ? 0 : 2), 7);
    }
  } else if (row == middle) {
    if (left) bits |= ColumnBits(0, doubleVertical && !right ? 4 : 3);
    if (right) bits |= ColumnBits(doubleVertical && !left ? 2 : 3, 7);
  }
  return bits;
}

}  // namespace qel
