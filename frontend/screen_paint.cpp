// The pixel work behind the screen child's paint.
#include "frontend/screen_paint.h"

#include <algorithm>
#include <cmath>

#include "common/cp437.h"
#include "video/fonts.h"

namespace qel {

// Indexed by a 4-bit attribute nibble: bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity. Entry
// 6 is 0xAA5500, not an even dark yellow.
const std::array<uint32_t, 16> kTextPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

constexpr uint32_t kCursorColour = 0xAAAAAA;

// Fields are line, edge, bright and period, and each factor is out of 256. The first preset
// darkens every third line to 174/256, fades borders to 205/256 and scales the other lines to
// 246/256.
constexpr CrtPreset kCrtPresets[] = {
    {174, 205, 246, 3},
    {218, 228, 255, 3},
    {240, 244, 255, 4},
};

// No bounds check; the caller keeps the rectangle inside the buffer.
void FillCell(uint32_t* pixels, int pitch, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t colour) {
  for (uint32_t row = 0; row < height; ++row) {
    uint32_t* line = pixels + size_t(y + row) * pitch + x;
    std::fill(line, line + width, colour);
  }
}

}  // namespace

// Modes 0-3 are text whatever the frame holds. Any other mode needs a frame with at least width ×
// height pixels (640 × 480 needs 307,200), or the screen is painted blank.
ScreenContent ClassifySnapshot(const FrameSnapshot& snapshot) {
  if (snapshot.mode < 4) return ScreenContent::kText;
  const VideoFrame& frame = snapshot.frame;
  if (frame.width == 0 || frame.height <= 0 || frame.pixels.size() < size_t(frame.width) * size_t(frame.height)) {
    return ScreenContent::kBlank;
  }
  return ScreenContent::kGraphics;
}

wchar_t TextCellGlyph(uint8_t code) { return static_cast<wchar_t>(Cp437ToUnicode(code)); }

bool TextCursorBlinkOn(bool running, bool paused, uint64_t milliseconds) {
  return running && !paused && (milliseconds / 350) % 2 == 0;
}

void PlanTextScreen(const FrameSnapshot& snapshot, bool blinkOn, TextScreenPlan& plan) {
  // Any column count other than 40 is treated as 80, and rows are clamped to 1..25, so reads stay
  // within 80 × 25 × 2 = 4,000 bytes of text.
  const uint32_t c = snapshot.columns == 40 ? 40 : 80;
  const uint32_t r = std::clamp<uint32_t>(snapshot.rows, 1, kMaxTextRows);
  plan.columns = c;
  plan.rows = r;
  // Only resized, not cleared, because every cell is written below.
  plan.backgrounds.resize(size_t(c) * r);
  plan.runs.clear();
  plan.glyphs.clear();
  plan.codes.clear();
  // 80 x 25 cells of two bytes fit the snapshot's 32 KiB text copy.
  const uint8_t* text = snapshot.text.data();
  for (uint32_t row = 0; row < r; ++row) {
    // Runs never cross a row. A NUL or space ends the open run, so runs hold only drawn
    // characters, and a colour change starts a new one.
    TextRun* open = nullptr;
    for (uint32_t column = 0; column < c; ++column) {
      // Row 1, column 3 at 80 columns is byte 166: 160 for the row plus 6 for the column.
      const size_t offset = size_t(row) * 2 * c + 2 * column;
      const uint8_t character = text[offset];
      const uint8_t attribute = text[offset + 1];
      // Bit 7 of the attribute is blink (or bright background on some
      // adapters); the window shows neither.
      plan.backgrounds[size_t(row) * c + column] = kTextPalette[(attribute >> 4) & 7];
      if (character == 0 || character == 0x20) {
        open = nullptr;
        continue;
      }
      const uint32_t colour = kTextPalette[attribute & 15];
      if (!open || open->color != colour) {
        plan.runs.push_back({row, column, colour, static_cast<uint32_t>(plan.glyphs.size()), 0});
        // The pointer into runs is set again right after every push_back, so a reallocation never
        // leaves it dangling.
        open = &plan.runs.back();
      }
      plan.glyphs.push_back(TextCellGlyph(character));
      plan.codes.push_back(static_cast<char>(character));
      ++open->length;
    }
  }
  // The cursor is a cell index. At 80 columns, 165 is row 2, column 5; row and column are set even
  // when the cursor is hidden.
  plan.cursorShown = blinkOn && snapshot.cursor < r * c;
  plan.cursorRow = snapshot.cursor / c;
  plan.cursorColumn = snapshot.cursor % c;
}

void FillTextBackgrounds(const TextScreenPlan& plan, uint32_t* pixels, int pitch) {
  for (uint32_t row = 0; row < plan.rows; ++row) {
    const uint32_t* colours = plan.backgrounds.data() + size_t(row) * plan.columns;
    uint32_t* line = pixels + size_t(row) * kCellHeight * pitch;
    // Build the cell row's first scan line, then copy it down the cell.
    for (uint32_t column = 0; column < plan.columns; ++column) {
      std::fill(line + column * kCellWidth, line + (column + 1) * kCellWidth, colours[column]);
    }
    // Copies only the cells' width, columns × 8 pixels, and leaves anything right of it in the
    // scan line untouched.
    for (int y = 1; y < kCellHeight; ++y) std::copy(line, line + plan.columns * kCellWidth, line + size_t(y) * pitch);
  }
}

void DrawTextGlyphs(const TextScreenPlan& plan, uint32_t* pixels, int pitch) {
  for (const TextRun& run : plan.runs) {
    // Glyphs come from the code page 437 bytes in codes, not the Unicode text. Each font row's
    // leftmost pixel is bit 7, and only set bits are painted, so the background shows through.
    for (uint32_t i = 0; i < run.length && run.column + i < plan.columns; ++i) {
      const uint8_t character = static_cast<uint8_t>(plan.codes[run.first + i]);
      uint32_t* cell = pixels + size_t(run.row) * kCellHeight * pitch + size_t(run.column + i) * kCellWidth;
      for (int y = 0; y < kCellHeight; ++y, cell += pitch) {
        const uint8_t bits = Glyph8x16Row(character, uint32_t(y));
        for (int x = 0; x < kCellWidth; ++x) {
          if (bits & (0x80u >> x)) cell[x] = run.color;
        }
      }
    }
  }
}

void DrawTextCursor(const TextScreenPlan& plan, uint32_t* pixels, int pitch) {
  if (!plan.cursorShown) return;
  FillCell(pixels, pitch, plan.cursorColumn * kCellWidth, plan.cursorRow * kCellHeight + 14, kCellWidth, 2,
           kCursorColour);
}

// The column map is kept between calls and rebuilt only when either width changes. From 320 to
// 640, columnMap[x] is x/2 and rows repeat in pairs; lastSourceRow starts at -1, so the first row
// is never a copy.
void PixelStretcher::Stretch(const uint32_t* source, int sourceWidth, int sourceHeight, int sourcePitch,
                             uint32_t* target, int targetWidth, int targetHeight, int targetPitch) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
  if (mappedSource != sourceWidth || mappedTarget != targetWidth) {
    columnMap.resize(size_t(targetWidth));
    for (int x = 0; x < targetWidth; ++x) columnMap[x] = uint32_t(uint64_t(x) * sourceWidth / targetWidth);
    mappedSource = sourceWidth;
    mappedTarget = targetWidth;
  }
  const uint32_t* map = columnMap.data();
  int lastSourceRow = -1;
  for (int y = 0; y < targetHeight; ++y) {
    const int sourceRow = int(int64_t(y) * sourceHeight / targetHeight);
    uint32_t* out = target + size_t(y) * targetPitch;
    if (sourceRow == lastSourceRow) {
      // Rows that repeat a source row copy the finished row above.
      std::copy(out - targetPitch, out - targetPitch + targetWidth, out);
      continue;
    }
    const uint32_t* in = source + size_t(sourceRow) * sourcePitch;
    if (targetWidth == sourceWidth) {
      std::copy(in, in + targetWidth, out);
    } else {
      for (int x = 0; x < targetWidth; ++x) out[x] = in[map[x]];
    }
    lastSourceRow = sourceRow;
  }
}

// Maps the driver's range linearly onto left..right-1. With range 0..639 and a 1280-wide target,
// pointer 639 lands at left + 1279. A span of at least 1 keeps the division finite, and the arrow
// grows with width/640 up to twice its size.
PointerPolygon GuestPointerPolygon(const FrameSnapshot& snapshot, const LayoutRect& target) {
  static constexpr int kShape[7][2] = {{0, 0}, {0, 17}, {4, 13}, {8, 21}, {11, 19}, {7, 11}, {13, 11}};
  const double tw = std::max(target.right - target.left, 1);
  const double th = std::max(target.bottom - target.top, 1);
  const double spanX = std::max(double(snapshot.maximumX) - snapshot.minimumX, 1.0);
  const double spanY = std::max(double(snapshot.maximumY) - snapshot.minimumY, 1.0);
  const double px = target.left + std::round((double(snapshot.pointerX) - snapshot.minimumX) * (tw - 1) / spanX);
  const double py = target.top + std::round((th - 1) * (double(snapshot.pointerY) - snapshot.minimumY) / spanY);
  const double s = std::clamp(tw / 640.0, 1.0, 2.0);
  PointerPolygon polygon;
  for (int i = 0; i < 7; ++i) {
    // The driver keeps its position inside its range; clamping here keeps
    // a wild value from overflowing the window's coordinates.
    polygon.points[i] = {static_cast<int32_t>(std::clamp(px + std::round(s * kShape[i][0]), -1e6, 1e6)),
                         static_cast<int32_t>(std::clamp(py + std::round(s * kShape[i][1]), -1e6, 1e6))};
  }
  // The width is 1.5 pixels per 320 of target width, rounded, and never below 1: 3 at 640 wide, 2
  // at 320 wide or narrower.
  polygon.penWidth = std::max(static_cast<int32_t>(std::round(std::max(tw / 320.0, 1.0) * 1.5)), 1);
  return polygon;
}

// Modes 1-3 select presets 0-2; 0 and anything above 3 give null, which makes Apply do nothing.
const CrtPreset* FindCrtPreset(uint32_t crtMode) {
  return crtMode >= 1 && crtMode <= 3 ? &kCrtPresets[crtMode - 1] : nullptr;
}

void CrtEffect::Apply(uint32_t crtMode, uint32_t* pixels, int width, int height, int pitch) {
  const CrtPreset* preset = FindCrtPreset(crtMode);
  if (!preset || !pixels || width <= 0 || height <= 0) return;
  const uint32_t edge = preset->edge;
  // The border fade covers a seventh of each dimension, and at least one pixel.
  const int ew = std::max(width / 7, 1);
  const int eh = std::max(height / 7, 1);
  horizontal.resize(size_t(width));
  for (int x = 0; x < width; ++x) {
    const int dx = std::min(width - x - 1, x);
    // The factor ramps from edge at the border to 256 at the band's inner end. With width 700, the
    // band is 100 wide; with edge 205, x = 50 gets 51 × 50 / 100 + 205 = 230.
    horizontal[x] = dx < ew ? (256 - edge) * uint32_t(dx) / uint32_t(ew) + edge : 256;
  }
  // Rows away from the top and bottom fade take one of two factor rows.
  lineFactors.resize(size_t(width));
  brightFactors.resize(size_t(width));
  for (int x = 0; x < width; ++x) {
    lineFactors[x] = horizontal[x] * preset->line / 256;
    brightFactors[x] = horizontal[x] * preset->bright / 256;
  }
  for (int y = 0; y < height; ++y) {
    // The last row of each period is dark. With period 3, those are rows 2, 5, 8 and so on.
    const bool darkLine = uint32_t(y) % preset->period == preset->period - 1;
    const uint32_t rowFactor = darkLine ? preset->line : preset->bright;
    const int dy = std::min(height - y - 1, y);
    uint32_t* line = pixels + size_t(y) * pitch;
    if (dy >= eh) {
      ScaleRow(line, darkLine ? lineFactors.data() : brightFactors.data(), width);
      continue;
    }
    // Inside the top or bottom band, the smaller of the vertical and horizontal fades is used, so
    // corners take the darker one, and it is then scaled by the row's line or bright factor.
    const uint32_t vertical = (256 - edge) * uint32_t(dy) / uint32_t(eh) + edge;
    rowScratch.resize(size_t(width));
    for (int x = 0; x < width; ++x) rowScratch[x] = std::min(vertical, horizontal[x]) * rowFactor / 256;
    ScaleRow(line, rowScratch.data(), width);
  }
}

void CrtEffect::ScaleRow(uint32_t* line, const uint32_t* factors, int width) {
  // Red and blue share one multiply: each product is below 2^16, so the two
  // never carry into each other, and each channel ends as k * value / 256.
  for (int x = 0; x < width; ++x) {
    const uint32_t k = factors[x];
    const uint32_t p = line[x];
    // After the shift, red's low bits fall into the green byte; the mask drops them. The fourth
    // byte is kept as it was.
    const uint32_t redBlue = (((p & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu;
    const uint32_t green = (((p & 0x0000FF00u) * k) >> 8) & 0x0000FF00u;
    line[x] = (p & 0xFF000000u) | redBlue | green;
  }
}

}  // namespace qel
