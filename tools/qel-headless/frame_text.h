// Text that a program drew with the BIOS font in a graphics mode, read back
// from the picture, so the runner can wait for it as it waits for text-mode
// screens.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qel::headless {

// A character generator: glyph c occupies rows[c * height] to
// rows[c * height + height - 1], one byte per 8-pixel row, leftmost pixel
// in bit 7.
struct GlyphFont {
  uint32_t height = 8;
  std::vector<uint8_t> rows;
};

// The character-cell height the BIOS uses for a graphics frame of this
// height: 8 lines up to 200 (and 400, the doubled 200-line modes), 14 for
// 350, 16 otherwise.
uint32_t CellHeightForFrame(uint32_t frameHeight);

// Reads the frame in cells of 8 pixels by font.height lines. A cell of one
// colour is a blank; a cell of two colours whose minority colour forms a
// glyph of the font is that character; anything else (pictures) is a blank.
// Lines come back as UTF-8 with trailing blanks trimmed.
std::vector<std::string> ReadFrameText(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                                       const GlyphFont& font);

}  // namespace qel::headless
