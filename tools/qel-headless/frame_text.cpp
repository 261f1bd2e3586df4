/*
 * Recovers text from a frame by cutting it into cells 8 pixels wide and reducing each cell that
 * holds exactly two colours to a bit pattern of its minority colour. The pattern is then looked up
 * in a table built from the font. CellHeightForFrame gives the font height to pass for a frame of
 * a given height. A 400-line frame is read on every other line, so the doubled lines of a 200-line
 * mode fall onto an 8-line font. An unusable font or a pixel buffer smaller than width by height
 * gives no lines.
 */
#include "frame_text.h"

#include <unordered_map>

#include "common/cp437.h"

namespace qel::headless {

uint32_t CellHeightForFrame(uint32_t frameHeight) {
  if (frameHeight <= 200 || frameHeight == 400) return 8;
  if (frameHeight == 350) return 14;
  return 16;
}

std::vector<std::string> ReadFrameText(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                                       const GlyphFont& font) {
  std::vector<std::string> lines;
  const uint32_t cellHeight = font.height;
  // Rejects a font taller than 32 lines, one with fewer rows than 256 glyphs need, and a short
  // pixel buffer before any indexing.
  if (cellHeight == 0 || cellHeight > 32 || font.rows.size() < size_t{256} * cellHeight ||
      pixels.size() < size_t{width} * height) {
    return lines;
  }
  // Pattern of a glyph -> its code; the printable characters are filed
  // first so that a shape two codes share reads as the printable one.
  std::unordered_map<std::string, uint8_t> glyphs;
  auto file = [&](uint32_t code) {
    const auto* first = font.rows.data() + size_t{code} * cellHeight;
    glyphs.emplace(std::string(first, first + cellHeight), static_cast<uint8_t>(code));
  };
  for (uint32_t code = 0x21; code < 0x7F; ++code) file(code);
  // emplace leaves an existing key alone, so this pass only adds shapes not filed yet, and a shape
  // shared among the other codes keeps the lowest code; code 0 is never filed.
  for (uint32_t code = 1; code < 256; ++code) file(code);

  const uint32_t scale = height == 400 ? 2 : 1;  // doubled lines of a 200-line mode
  const uint32_t columns = width / 8;
  // A 400-line frame with an 8-line font gives 400 / 16 = 25 rows; any lines left below the last
  // whole cell are not read.
  const uint32_t rows = height / (cellHeight * scale);
  std::string pattern(cellHeight, '\0');
  for (uint32_t row = 0; row < rows; ++row) {
    std::string line;
    for (uint32_t column = 0; column < columns; ++column) {
      const uint32_t* origin = pixels.data() + size_t{row} * cellHeight * scale * width + column * 8;
      // The two colours of the cell; the one with fewer pixels is the ink.
      uint32_t colours[2] = {origin[0], 0};
      uint32_t counts[2] = {0, 0};
      bool twoColours = true;
      bool secondSeen = false;
      // A third colour ends the scan at once, and the cell then reads as a blank.
      for (uint32_t y = 0; y < cellHeight && twoColours; ++y) {
        const uint32_t* p = origin + size_t{y} * scale * width;
        for (uint32_t x = 0; x < 8; ++x) {
          if (p[x] == colours[0]) {
            ++counts[0];
          } else if (!secondSeen || p[x] == colours[1]) {
            colours[1] = p[x];
            secondSeen = true;
            ++counts[1];
          } else {
            twoColours = false;
            break;
          }
        }
      }
      char32_t character = U' ';
      if (twoColours && secondSeen) {
        // On a tie the second colour seen is taken as the ink.
        const uint32_t ink = counts[1] <= counts[0] ? colours[1] : colours[0];
        for (uint32_t y = 0; y < cellHeight; ++y) {
          const uint32_t* p = origin + size_t{y} * scale * width;
          uint8_t bits = 0;
          for (uint32_t x = 0; x < 8; ++x) {
            if (p[x] == ink) bits |= static_cast<uint8_t>(0x80u >> x);
          }
          pattern[y] = static_cast<char>(bits);
        }
        // A two-colour pattern that matches no glyph, such as part of a picture, stays a blank.
        if (const auto found = glyphs.find(pattern); found != glyphs.end()) {
          character = Cp437ToUnicode(found->second);
        }
      }
      AppendUtf8(line, character);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace qel::headless
