// Drawing a text-mode screen into pixels: the window and the headless
// runner's screenshots turn the snapshot's character/attribute cells into a
// picture with the 8x16 font and the sixteen standard text colours.
#pragma once
#include <cstdint>

#include "video/video_adapter.h"

namespace qel {

struct TextScreen {
  const uint8_t* cells = nullptr;  // character then attribute per cell
  uint32_t cellBytes = 0;          // bytes available at cells
  uint32_t columns = 80;
  uint32_t rows = 25;
  uint16_t cursor = 0;  // row x columns + column
  bool cursorVisible = true;
  TextCursorShape cursorShape;
};

// Fills the frame with columns x 8 by rows x 16 pixels, or columns x 16 for
// 40-column screens so they fill the same 640-pixel width. Cells beyond the
// buffer draw as blank; the cursor fills its scan lines, scaled from the
// CRTC's cell height to the 16-line font, in the cell's colour.
void RenderTextScreen(const TextScreen& screen, VideoFrame& frame);

}  // namespace qel
