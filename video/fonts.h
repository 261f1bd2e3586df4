// The adapter's built-in character shapes: an 8x8 font of code page 437
// (00h, 20h and FFh blank, the pictures of 01h-1Fh and 7Fh, printable ASCII,
// accented letters, line drawing, blocks, Greek and mathematical signs) for
// the BIOS's font tables and its graphics-mode text, and an 8x16 form of the
// same shapes for drawing text-mode screens.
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
// tall, with the shades and line-drawing characters drawn for the taller
// cell. Text-mode screens and the window's text painting both use it.
uint8_t Glyph8x16Row(uint8_t character, uint32_t row);

}  // namespace qel
