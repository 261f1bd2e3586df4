// What the screen window receives for one paint: the text screen, the
// rendered graphics frame and the mouse pointer, copied together under the
// machine lock so they always belong to the same moment.
#pragma once
#include <array>
#include <cstdint>

#include "video/video_adapter.h"

namespace qel {

struct FrameSnapshot {
  uint8_t mode = 3;
  uint16_t cursor = 0;
  uint32_t columns = 80;
  uint32_t rows = 25;
  std::array<uint8_t, kTextBufferSize> text{};  // from the CRTC start address on
  TextCursorShape cursorShape;                   // cursor is relative to the start address
  VideoFrame frame;
  int32_t pointerX = 0, pointerY = 0;
  int32_t minimumX = 0, maximumX = 639;
  int32_t minimumY = 0, maximumY = 199;
  uint8_t buttons = 0;
  bool pointerVisible = false;
};

struct ScreenDimensions {
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace qel
