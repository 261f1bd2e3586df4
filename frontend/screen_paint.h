// What the screen child draws, as plain pixel work: the text screen planned
// cell by cell (backgrounds, runs of glyphs in one colour drawn with the
// adapter's own 8x16 text font, the cursor bar), nearest-neighbour stretching
// of a 32-bit picture onto the window, the guest pointer's polygon and the
// CRT looks. The window only adds the final blit. Pixels are 32-bit
// 0x00RRGGBB words, as in a top-down BI_RGB DIB section and in the adapter's
// frames; the fourth byte is left as it is. Every buffer here is reused from
// paint to paint.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/layout.h"
#include "machine/frame_snapshot.h"

namespace qel {

// What one paint shows: the text screen for BIOS modes 0-3, the rendered
// frame for every other mode that has one, or black.
enum class ScreenContent { kText, kGraphics, kBlank };
ScreenContent ClassifySnapshot(const FrameSnapshot& snapshot);
// The window draws its own guest pointer only when the driver shows one and
// the adapter has not drawn its hardware cursor into the frame.
inline bool DrawsGuestPointer(const FrameSnapshot& snapshot) {
  return !snapshot.frame.cursorDrawn && snapshot.pointerVisible;
}

// The text-mode colours by attribute nibble.
extern const std::array<uint32_t, 16> kTextPalette;

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kMaxTextColumns = 80;
constexpr int kMaxTextRows = 25;

// Glyphs of one row that share a colour, drawn with one text call.
struct TextRun {
  uint32_t row = 0, column = 0;
  uint32_t color = 0;
  uint32_t first = 0, length = 0;  // range in TextScreenPlan::glyphs
};

struct TextScreenPlan {
  uint32_t columns = 80, rows = 25;
  std::vector<uint32_t> backgrounds;  // one colour per cell, row by row
  std::vector<TextRun> runs;
  std::wstring glyphs;  // the characters of all runs, as Unicode
  std::string codes;    // the same characters as the guest's code page 437 bytes
  bool cursorShown = false;
  uint32_t cursorRow = 0, cursorColumn = 0;
  int PixelWidth() const { return int(columns) * kCellWidth; }
  int PixelHeight() const { return int(rows) * kCellHeight; }
};

// The character a text cell shows: code page 437 as Unicode, with the
// pictures (faces, arrows, the house) for 01h-1Fh and 7Fh.
wchar_t TextCellGlyph(uint8_t code);
// Whether the blinking cursor is in its visible phase: only while the guest
// runs and is not paused, for 350 ms of every 700.
bool TextCursorBlinkOn(bool running, bool paused, uint64_t milliseconds);
// Plans one text screen; the cursor is shown when blinkOn and its cell is on
// the screen.
void PlanTextScreen(const FrameSnapshot& snapshot, bool blinkOn, TextScreenPlan& plan);
// Fills every cell's background (8x16 each) of a buffer at least the plan's
// size; pitch in pixels.
void FillTextBackgrounds(const TextScreenPlan& plan, uint32_t* pixels, int pitch);
// Draws every run's characters over the backgrounds with the glyphs the
// adapter's text modes use, so the window shows what the guest's screen
// shows, pictures, accents and line drawing included.
void DrawTextGlyphs(const TextScreenPlan& plan, uint32_t* pixels, int pitch);
// The cursor: rows 14 and 15 of its cell in light grey.
void DrawTextCursor(const TextScreenPlan& plan, uint32_t* pixels, int pitch);

// Nearest-neighbour stretch of a whole source picture onto a whole target,
// as StretchBlt does in COLORONCOLOR mode.
class PixelStretcher {
 public:
  void Stretch(const uint32_t* source, int sourceWidth, int sourceHeight, int sourcePitch, uint32_t* target,
               int targetWidth, int targetHeight, int targetPitch);

 private:
  std::vector<uint32_t> columnMap;
  int mappedSource = -1, mappedTarget = -1;
};

// The guest mouse pointer: an arrow of seven points and its outline width.
struct PointerPolygon {
  std::array<std::array<int32_t, 2>, 7> points{};
  int32_t penWidth = 1;
};
PointerPolygon GuestPointerPolygon(const FrameSnapshot& snapshot, const LayoutRect& target);

// CRT looks by crt_mode: 1 "vga_crt", 2 "soft_phosphor", 3 "subtle".
struct CrtPreset {
  uint32_t line, edge, bright, period;
};
const CrtPreset* FindCrtPreset(uint32_t crtMode);
// Darkens every period-th line and fades the borders; nothing for mode 0 or
// an unknown mode.
class CrtEffect {
 public:
  void Apply(uint32_t crtMode, uint32_t* pixels, int width, int height, int pitch);

 private:
  static void ScaleRow(uint32_t* line, const uint32_t* factors, int width);
  std::vector<uint32_t> horizontal, lineFactors, brightFactors, rowScratch;
};

}  // namespace qel
