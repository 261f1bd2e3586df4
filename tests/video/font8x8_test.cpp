#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "video/font8x8.h"

namespace qel {
namespace {

std::vector<uint8_t> Glyph(int c) { return {kFont8x8 + c * 8, kFont8x8 + c * 8 + 8}; }

TEST(Font8x8Test, BlankAndFullCells) {
  EXPECT_EQ(Glyph(0x00), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(Glyph(0x20), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(Glyph(0xFF), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(Glyph(0xDB), std::vector<uint8_t>(8, 0xFF));
  EXPECT_EQ(Glyph(0xDD), std::vector<uint8_t>(8, 0xF0));
  EXPECT_EQ(Glyph(0xDE), std::vector<uint8_t>(8, 0x0F));
}

TEST(Font8x8Test, EveryVisibleCharacterHasItsOwnGlyph) {
  std::set<std::vector<uint8_t>> seen;
  for (int c = 0x01; c <= 0xFE; ++c) {
    if (c == 0x20) continue;
    const std::vector<uint8_t> g = Glyph(c);
    EXPECT_NE(g, std::vector<uint8_t>(8, 0)) << std::hex << c;
    EXPECT_TRUE(seen.insert(g).second) << "glyph " << std::hex << c << " repeats another";
  }
}

// Line-drawing characters must reach the cell edges on exactly the sides
// they connect, so that neighbouring cells join into unbroken frames.
TEST(Font8x8Test, LineDrawingJoinsAtTheEdges) {
  struct Case {
    int c;
    bool up, down, left, right;
  };
  const Case cases[] = {
      {0xB3, true, true, false, false}, {0xC4, false, false, true, true}, {0xC5, true, true, true, true},
      {0xDA, false, true, false, true}, {0xBF, false, true, true, false}, {0xC0, true, false, false, true},
      {0xD9, true, false, true, false}, {0xBA, true, true, false, false}, {0xCD, false, false, true, true},
      {0xC9, false, true, false, true}, {0xBC, true, false, true, false}, {0xCE, true, true, true, true},
      {0xB5, true, true, true, false},  {0xD2, false, true, true, true},
  };
  for (const Case& k : cases) {
    const std::vector<uint8_t> g = Glyph(k.c);
    uint8_t leftColumn = 0, rightColumn = 0;
    for (uint8_t row : g) {
      leftColumn = static_cast<uint8_t>((leftColumn << 1) | (row >> 7));
      rightColumn = static_cast<uint8_t>((rightColumn << 1) | (row & 1));
    }
    EXPECT_EQ(g[0] != 0, k.up) << std::hex << k.c;
    EXPECT_EQ(g[7] != 0, k.down) << std::hex << k.c;
    EXPECT_EQ(leftColumn != 0, k.left) << std::hex << k.c;
    EXPECT_EQ(rightColumn != 0, k.right) << std::hex << k.c;
  }
  // The single horizontal line lies on the row where the vertical one
  // crosses it, so the two meet in a cross.
  EXPECT_EQ(Glyph(0xC4)[3], 0xFF);
  for (uint8_t row : Glyph(0xB3)) EXPECT_EQ(row, 0x10);
}

}  // namespace
}  // namespace qel
