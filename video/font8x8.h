// The 8x8 character font of code page 437: 256 glyphs of 8 bytes, glyph c at
// bytes 8c to 8c + 7, top row first, bit 7 the leftmost pixel. The BIOS copies
// it into its ROM area (and stretches the 14- and 16-line fonts from it); the
// display adapter draws graphics-mode text with it.
#pragma once
#include <cstdint>

namespace qel {

extern const uint8_t kFont8x8[256 * 8];

}  // namespace qel
