// The adapter's built-in character shapes: an 8x8 font for drawing text in
// the CGA graphics modes (characters 00h-20h blank, 21h-7Eh printable ASCII,
// 7Fh-FFh a hollow box, as the video BIOS's own table has them), and an
// 8x16 form of the same shapes for drawing text-mode screens.
#pragma once
#include <cstdint>

namespace qel {

// Eight bytes, top row first, bit 7 the leftmost pixel.
const uint8_t* Glyph8x8(uint8_t character);

// Row of the ROM font of cellHeight lines (8, 14 or 16): the 8x8 shapes,
// rows repeated to fill the taller cells, as the BIOS's font tables hold
// them and its graphics-mode character output draws them.
uint8_t RomGlyphRow(uint8_t character, uint32_t row, uint32_t cellHeight);

// Row 0-15 of the 8x16 shape of a character: the 8x8 shapes drawn twice as
// tall, plus the code page 437 shades, blocks and line-drawing characters
// (B0h-DFh) that text-mode programs build their frames from.
uint8_t Glyph8x16Row(uint8_t character, uint32_t row);

}  // namespace qel
