// The screen child's pixel work: text planning, cursor, stretching, the
// guest pointer's polygon and the CRT looks.
#include "frontend/screen_paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "video/text_screen.h"

namespace qel {
namespace {

// Text is stored two bytes per cell, character then attribute, row after row of 2 * columns bytes.
// For example, row 1, column 0 on an 80-column screen is at offset 160. The snapshot's text buffer
// must already be large enough.
void PutCell(FrameSnapshot& s, uint32_t row, uint32_t column, uint8_t character, uint8_t attribute) {
  const size_t offset = size_t(row) * 2 * s.columns + 2 * column;
  s.text[offset] = character;
  s.text[offset + 1] = attribute;
}

// Modes 0 to 3 are text whatever the frame holds. Other modes draw graphics only when the frame
// has at least width * height pixels (4 * 2 = 8 here) and a positive height; otherwise the screen
// is blank.
TEST(ScreenContent, ModeAndFrameDecideWhatIsDrawn) {
  FrameSnapshot s;
  for (uint8_t mode : {0, 1, 2, 3}) {
    s.mode = mode;
    EXPECT_EQ(ClassifySnapshot(s), ScreenContent::kText) << int(mode);
  }
  s.mode = 7;  // a text mode above 3 takes the graphics path
  EXPECT_EQ(ClassifySnapshot(s), ScreenContent::kBlank);
  s.frame.width = 4;
  s.frame.height = 2;
  s.frame.pixels.assign(7, 0);
  EXPECT_EQ(ClassifySnapshot(s), ScreenContent::kBlank) << "a frame shorter than its size is not read";
  s.frame.pixels.assign(8, 0);
  EXPECT_EQ(ClassifySnapshot(s), ScreenContent::kGraphics);
  s.frame.height = -2;
  EXPECT_EQ(ClassifySnapshot(s), ScreenContent::kBlank);

  // The guest pointer is overlaid only when it is visible and the frame has not already drawn a
  // cursor itself.
  s.pointerVisible = true;
  EXPECT_TRUE(DrawsGuestPointer(s));
  s.frame.cursorDrawn = true;
  EXPECT_FALSE(DrawsGuestPointer(s));
  s.frame.cursorDrawn = false;
  s.pointerVisible = false;
  EXPECT_FALSE(DrawsGuestPointer(s));
}

// Attribute 0x1F is foreground 15 (0xFFFFFF) on background 1 (0x0000AA), and 0x1E is foreground 14
// (0xFFFF55). That makes four runs: "AB", "C", "D" at column 4, and "E" on row 1. Backgrounds are
// indexed row * columns + column, so index 80 is row 1, column 0. The default 80x25 screen with
// 8x16 cells is 640x400 pixels.
TEST(TextPlan, RunsBackgroundsAndColours) {
  FrameSnapshot s;
  PutCell(s, 0, 0, 'A', 0x1F);
  PutCell(s, 0, 1, 'B', 0x1F);
  PutCell(s, 0, 2, 'C', 0x1E);  // another colour starts a new run
  PutCell(s, 0, 4, 'D', 0x1E);  // a blank cell between ends the run
  PutCell(s, 1, 0, 'E', 0xC7);  // blink bit: background red (4), not bright red
  TextScreenPlan plan;
  PlanTextScreen(s, false, plan);
  EXPECT_EQ(plan.PixelWidth(), 640);
  EXPECT_EQ(plan.PixelHeight(), 400);
  ASSERT_EQ(plan.runs.size(), 4u);
  EXPECT_EQ(plan.glyphs, L"ABCDE");
  EXPECT_EQ(plan.runs[0].length, 2u);
  EXPECT_EQ(plan.runs[0].color, 0xFFFFFFu);
  EXPECT_EQ(plan.runs[1].color, 0xFFFF55u);
  EXPECT_EQ(plan.runs[2].column, 4u);
  EXPECT_EQ(plan.runs[3].row, 1u);
  EXPECT_EQ(plan.backgrounds[0], 0x0000AAu);
  EXPECT_EQ(plan.backgrounds[80], 0xAA0000u);
  EXPECT_FALSE(plan.cursorShown);
}

// The window paints a text screen with the very glyphs the adapter's text
// mode draws: every character of the code page, in every colour pair.
TEST(TextPlan, WindowPaintAgreesWithTheTextModePicture) {
  // Character codes run 0 to 255 in order, then repeat. Every block of 256 cells takes the next
  // colour pair, and the 0x7F mask clears the blink bit. For example, cell 300 gets (1 * 0x11 +
  // 0x0F) = 0x20, black on green.
  FrameSnapshot s;
  for (uint32_t i = 0; i < 80 * 25; ++i) {
    const uint8_t attribute = static_cast<uint8_t>((i / 256) * 0x11 + 0x0F);
    PutCell(s, i / 80, i % 80, static_cast<uint8_t>(i), attribute & 0x7F);
  }
  TextScreenPlan plan;
  PlanTextScreen(s, false, plan);
  // Backgrounds are painted before glyphs, the order the window uses, so glyph pixels overwrite
  // cell backgrounds.
  std::vector<uint32_t> painted(640 * 400, 0);
  FillTextBackgrounds(plan, painted.data(), 640);
  DrawTextGlyphs(plan, painted.data(), 640);

  // The adapter's own renderer draws the same cells with the cursor off. Only the low 24 colour
  // bits are compared, so a different top byte does not count.
  TextScreen screen;
  screen.cells = s.text.data();
  screen.cellBytes = static_cast<uint32_t>(s.text.size());
  screen.cursorVisible = false;
  VideoFrame rendered;
  RenderTextScreen(screen, rendered);
  ASSERT_EQ(rendered.width, 640u);
  ASSERT_EQ(rendered.height, 400);
  for (size_t i = 0; i < painted.size(); ++i) {
    // Each pixel maps back to its cell as (pixel row / 16) * 80 + column / 8, and cell % 256 is
    // the character code written there.
    const uint32_t cell = uint32_t(i / 640 / 16 * 80 + i % 640 / 8);
    ASSERT_EQ(painted[i] & 0xFFFFFF, rendered.pixels[i] & 0xFFFFFF)
        << "character " << std::hex << cell % 256 << " at pixel row " << std::dec << (i / 640) % 16;
  }
}

// The cases show the cursor on at 0 ms, off at 350 ms and on again at 700 ms. It is never shown
// while paused or stopped, even when a pause request remains after stopping.
TEST(TextPlan, CursorBlinksOnlyWhileTheGuestRuns) {
  struct Case {
    const char* name;
    bool running, paused;
    uint64_t milliseconds;
    bool shown;
  };
  for (const Case& c : {Case{"running, on phase", true, false, 0, true},
                        Case{"running, off phase", true, false, 350, false},
                        Case{"running, next on phase", true, false, 700, true},
                        Case{"paused", true, true, 0, false},
                        Case{"stopped", false, false, 0, false},
                        Case{"stopped with a pause request left", false, true, 700, false}}) {
    EXPECT_EQ(TextCursorBlinkOn(c.running, c.paused, c.milliseconds), c.shown) << c.name;
  }
}

// The cases show 40x25 kept as it is, zero rows raised to one, and 80x50 and 132x43 both planned
// as 80x25.
TEST(TextPlan, ShapeOfTheScreen) {
  struct Shape {
    uint32_t columns, rows, planColumns, planRows;
  };
  for (const Shape& c : {Shape{40, 25, 40, 25}, Shape{80, 0, 80, 1}, Shape{80, 50, 80, 25}, Shape{132, 43, 80, 25}}) {
    FrameSnapshot s;
    s.columns = c.columns;
    s.rows = c.rows;
    TextScreenPlan plan;
    PlanTextScreen(s, true, plan);
    EXPECT_EQ(plan.columns, c.planColumns);
    EXPECT_EQ(plan.rows, c.planRows);
  }
}

// Control codes and the high half map to their Unicode pictures: U+263A smiling face, U+2665
// heart, U+2192 arrow, U+2302 house, U+2502 box-drawing vertical line. A printable ASCII letter
// stays itself.
TEST(TextPlan, ControlCodesShowTheirPictures) {
  EXPECT_EQ(TextCellGlyph(0x01), L'\u263A');
  EXPECT_EQ(TextCellGlyph(0x03), L'\u2665');
  EXPECT_EQ(TextCellGlyph(0x1A), L'\u2192');
  EXPECT_EQ(TextCellGlyph(0x7F), L'\u2302');
  EXPECT_EQ(TextCellGlyph(0xB3), L'\u2502');
  EXPECT_EQ(TextCellGlyph('x'), L'x');
}

TEST(TextPlan, CursorOnlyWhileBlinkingAndOnScreen) {
  FrameSnapshot s;
  s.cursor = 2 * 80 + 5;
  TextScreenPlan plan;
  PlanTextScreen(s, true, plan);
  EXPECT_TRUE(plan.cursorShown);
  EXPECT_EQ(plan.cursorRow, 2u);
  EXPECT_EQ(plan.cursorColumn, 5u);
  PlanTextScreen(s, false, plan);
  EXPECT_FALSE(plan.cursorShown);
  s.cursor = 80 * 25;
  PlanTextScreen(s, true, plan);
  EXPECT_FALSE(plan.cursorShown);

  s.cursor = 1 * 80 + 0;
  PlanTextScreen(s, true, plan);
  std::vector<uint32_t> pixels(640 * 400, 0);
  FillTextBackgrounds(plan, pixels.data(), 640);
  DrawTextCursor(plan, pixels.data(), 640);
  EXPECT_EQ(pixels[(16 + 13) * 640 + 0], 0u);
  EXPECT_EQ(pixels[(16 + 14) * 640 + 0], 0xAAAAAAu);
  EXPECT_EQ(pixels[(16 + 15) * 640 + 7], 0xAAAAAAu);
  EXPECT_EQ(pixels[(16 + 15) * 640 + 8], 0u);
}

// At 40 columns the screen is 320 pixels wide. Cell (0, 1) with attribute 0x20 fills x 8 to 15 and
// y 0 to 15 with green 0x00AA00. The zero attribute of its neighbours paints them black over the
// 0x123456 fill.
TEST(TextPlan, BackgroundsFillWholeCells) {
  FrameSnapshot s;
  s.columns = 40;
  PutCell(s, 0, 1, ' ', 0x20);
  TextScreenPlan plan;
  PlanTextScreen(s, false, plan);
  std::vector<uint32_t> pixels(320 * 400, 0x123456);
  FillTextBackgrounds(plan, pixels.data(), 320);
  EXPECT_EQ(pixels[0 * 320 + 7], 0u);
  EXPECT_EQ(pixels[0 * 320 + 8], 0x00AA00u);
  EXPECT_EQ(pixels[15 * 320 + 15], 0x00AA00u);
  EXPECT_EQ(pixels[16 * 320 + 8], 0u);
}

// The arguments are source, width, height, pitch, then the same for the target. Enlarging 2x2 to
// 4x4 doubles each pixel both ways.
TEST(PixelStretcher, NearestNeighbourBothWays) {
  const uint32_t source[2 * 2] = {1, 2, 3, 4};
  std::vector<uint32_t> target(4 * 4, 0);
  PixelStretcher stretcher;
  stretcher.Stretch(source, 2, 2, 2, target.data(), 4, 4, 4);
  EXPECT_EQ(target, (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));

  // Shrinking 6x3 to 3x2 keeps every second column of source rows 0 and 1. The trailing 99 shows
  // that nothing is written past three words times two rows.
  std::vector<uint32_t> big(6 * 3);
  for (uint32_t i = 0; i < big.size(); ++i) big[i] = i;
  std::vector<uint32_t> small(3 * 2 + 1, 99);  // pitch 3, one spare word
  stretcher.Stretch(big.data(), 6, 3, 6, small.data(), 3, 2, 3);
  EXPECT_EQ(small, (std::vector<uint32_t>{0, 2, 4, 6, 8, 10, 99}));
}

// In a 640x400 rectangle, a pointer at the origin puts point 0 at the corner and point 3 at (8,
// 21), with a pen width of 3.
TEST(GuestPointer, PolygonFollowsThePointerAndScales) {
  FrameSnapshot s;
  s.pointerX = 0;
  s.pointerY = 0;
  PointerPolygon p = GuestPointerPolygon(s, {0, 0, 640, 400});
  EXPECT_EQ(p.points[0], (std::array<int32_t, 2>{0, 0}));
  EXPECT_EQ(p.points[3], (std::array<int32_t, 2>{8, 21}));
  EXPECT_EQ(p.penWidth, 3);  // round(2 * 1.5)

  // Doubling the rectangle's width to 1280 doubles the pen to 6 and the offsets, such as point 6's
  // (26, 22). The rectangle's corner (10, 20) is added to every point.
  s.pointerX = 639;
  s.pointerY = 199;
  p = GuestPointerPolygon(s, {10, 20, 1290, 820});  // 1280 wide: scale 2
  EXPECT_EQ(p.points[0], (std::array<int32_t, 2>{10 + 1279, 20 + 799}));
  EXPECT_EQ(p.points[6], (std::array<int32_t, 2>{10 + 1279 + 26, 20 + 799 + 22}));
  EXPECT_EQ(p.penWidth, 6);

  // A degenerate range from the guest divides by one, not by zero.
  s.minimumX = s.maximumX = 100;
  s.pointerX = 100;
  p = GuestPointerPolygon(s, {0, 0, 0, 0});
  EXPECT_EQ(p.points[0][0], 0);
}

// On 14x14 pixels the edge bands are 14 / 7 = 2 pixels. Row 3, x 0: 244 * 240 / 256 = 228, and 228
// * 128 / 256 = 114 (0x72). At x 1 the fade is 12 * 1 / 2 + 244 = 250, giving 234 and 117 (0x75).
// Row 1: 250 * 255 / 256 = 249, and 124 (0x7C).
TEST(CrtEffect, SubtleLookOnKnownRows) {
  const int w = 14, h = 14;
  std::vector<uint32_t> pixels(w * h, 0xFF808080u);
  CrtEffect effect;
  effect.Apply(3, pixels.data(), w, h, w);
  // Row 3 is the fourth line: darkened to 240/256, edges fading to 244/256.
  EXPECT_EQ(pixels[3 * w + 0], 0xFF727272u);
  EXPECT_EQ(pixels[3 * w + 1], 0xFF757575u);
  EXPECT_EQ(pixels[3 * w + 7], 0xFF787878u);
  // Row 1 is bright (255) but inside the top fade.
  EXPECT_EQ(pixels[1 * w + 7], 0xFF7C7C7Cu);
  // Row 6 is neither: only 255/256 of the value.
  EXPECT_EQ(pixels[6 * w + 7], 0xFF7F7F7Fu);
}

// The looks as a plain per-pixel formula, to hold the fast path to.
uint32_t ReferenceCrtPixel(uint32_t mode, uint32_t p, int x, int y, int w, int h) {
  // Only modes 1 to 3 are passed here, so the preset lookup is dereferenced directly.
  const CrtPreset& c = *FindCrtPreset(mode);
  // Edge bands are a seventh of each side, at least one pixel, so 1x1 and 7-wide pictures still
  // get a band.
  const int ew = std::max(w / 7, 1), eh = std::max(h / 7, 1);
  // The last row of each period gets the line factor; the other rows get the bright factor.
  const uint32_t row = (uint32_t(y) % c.period == c.period - 1) ? c.line : c.bright;
  const int dy = std::min(h - y - 1, y), dx = std::min(w - x - 1, x);
  // Inside a band the factor rises linearly from the edge value at the border toward 256, measured
  // from the nearest side.
  const uint32_t vertical = dy < eh ? (256 - c.edge) * uint32_t(dy) / uint32_t(eh) + c.edge : 256;
  const uint32_t horizontal = dx < ew ? (256 - c.edge) * uint32_t(dx) / uint32_t(ew) + c.edge : 256;
  // The weaker of the two edge factors is combined with the row factor. Each colour channel is
  // then scaled by k / 256, and alpha is kept.
  const uint32_t k = std::min(vertical, horizontal) * row / 256;
  uint32_t out = p & 0xFF000000u;
  for (int shift : {0, 8, 16}) out |= (k * ((p >> shift) & 0xFF) / 256) << shift;
  return out;
}

// A linear congruential sequence, seeded per mode, fills every channel and the alpha byte with
// varied values. The fast path must then match the formula on every pixel of each size.
TEST(CrtEffect, EveryLookMatchesThePerPixelFormula) {
  for (uint32_t mode : {1u, 2u, 3u}) {
    for (auto [w, h] : {std::pair{13, 11}, {640, 480}, {1, 1}, {7, 100}}) {
      std::vector<uint32_t> pixels(size_t(w) * h);
      uint32_t seed = 12345 + mode;
      for (uint32_t& p : pixels) p = seed = seed * 1664525u + 1013904223u;
      const std::vector<uint32_t> original = pixels;
      CrtEffect effect;
      effect.Apply(mode, pixels.data(), w, h, w);
      int mismatches = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          mismatches += pixels[size_t(y) * w + x] != ReferenceCrtPixel(mode, original[size_t(y) * w + x], x, y, w, h);
      EXPECT_EQ(mismatches, 0) << "mode " << mode << " " << w << "x" << h;
    }
  }
}

// Mode 0 and the unknown mode 4 change nothing, and neither do a null buffer or a zero width.
TEST(CrtEffect, OffAndUnknownModesLeaveThePicture) {
  std::vector<uint32_t> pixels(16 * 16, 0x00ABCDEFu);
  CrtEffect effect;
  effect.Apply(0, pixels.data(), 16, 16, 16);
  effect.Apply(4, pixels.data(), 16, 16, 16);
  effect.Apply(1, nullptr, 16, 16, 16);
  effect.Apply(1, pixels.data(), 0, 16, 16);
  EXPECT_EQ(pixels, std::vector<uint32_t>(16 * 16, 0x00ABCDEFu));
}

// At 70x70 the centre is outside the 10-pixel bands. Row 33 gets the bright factor, 246 * 255 /
// 256 = 245, and row 35, the third line of its period, gets 174 * 255 / 256 = 173.
TEST(CrtEffect, VgaLookDarkensEveryThirdLine) {
  const int w = 70, h = 70;
  std::vector<uint32_t> pixels(w * h, 0x00FFFFFFu);
  CrtEffect effect;
  effect.Apply(1, pixels.data(), w, h, w);
  // Centre pixels: bright rows 246/256, every third row 174/256.
  EXPECT_EQ(pixels[33 * w + 35] & 0xFF, 246u * 255 / 256);
  EXPECT_EQ(pixels[35 * w + 35] & 0xFF, 174u * 255 / 256);
}

}  // namespace
}  // namespace qel
