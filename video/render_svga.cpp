// Rendering of the S3 enhanced modes (8, 15, 16, 24 and 32 bits per pixel)
// from display memory at the display start, and the S3 hardware cursor
// drawn over the result. A row that crosses the end of display memory wraps
// byte by byte, as the CRTC's address counter does.
#include <algorithm>
#include <array>
#include <cstring>

#include "video/video_adapter.h"

namespace qel {

namespace {

template <uint32_t Max>
constexpr std::array<uint32_t, Max + 1> MakeScale() {
  std::array<uint32_t, Max + 1> table{};
  for (uint32_t v = 0; v <= Max; ++v) table[v] = v * 255 / Max;
  return table;
}
constexpr std::array<uint32_t, 32> kScale5 = MakeScale<31>();
constexpr std::array<uint32_t, 64> kScale6 = MakeScale<63>();

// Bits 14-10 are red, 9-5 green and 4-0 blue, and bit 15 is ignored. For example, 0x7C00 gives red
// 31, which scales to 255, so the result is 0xFFFF0000.
inline uint32_t Rgb15(uint32_t v) {
  return 0xFF000000u | kScale5[(v >> 10) & 31] << 16 | kScale5[(v >> 5) & 31] << 8 | kScale5[v & 31];
}
// The layout is 5-6-5, with green taking the six bits 10-5. For example, 0x07E0 gives green 63,
// which scales to 255, so the result is 0xFF00FF00.
inline uint32_t Rgb16(uint32_t v) {
  return 0xFF000000u | kScale5[(v >> 11) & 31] << 16 | kScale6[(v >> 5) & 63] << 8 | kScale5[v & 31];
}

}  // namespace

// Turns one pixel value into opaque ARGB for the current depth. The 24- and 32-bit values are
// already 0xRRGGBB, and their top byte is forced to 0xFF. Any other depth looks up its low byte in
// the DAC.
uint32_t VideoAdapter::PixelToRgb(uint32_t value) const {
  switch (bitsPerPixel) {
    case 15: return Rgb15(value);
    case 16: return Rgb16(value);
    case 24: case 32: return value | 0xFF000000u;
    default: return DacColor(value & 0xFF);
  }
}

// A zero width or height is treated as 1, so a frame that passes the size check has at least one
// pixel.
void VideoAdapter::RenderSvga(VideoFrame& frame) const {
  const uint32_t w = width != 0 ? width : 1;
  const uint32_t h = height != 0 ? height : 1;
  // A mode never holds more pixels than display memory has bytes; the
  // bound keeps a frame within that whatever the registers say.
  if (uint64_t{w} * h > kVramSize) {
    frame.width = 0;
    frame.height = 0;
    frame.pixels.clear();
    frame.cursorDrawn = false;
    return;
  }
  frame.width = w;
  frame.height = static_cast<int32_t>(h);
  // No fill value is needed, because each row's loop below writes every pixel from 0 to w-1 for
  // each pixel size.
  frame.pixels.resize(size_t{w} * h);
  frame.cursorDrawn = false;
  const uint32_t bytes = BytesPerPixel();
  // Rows are spaced by the wider of the packed row and the logical line, so a short logical line
  // cannot make rows overlap. For example, 640 pixels at 2 bytes is 1280, and a 2048-byte logical
  // line gives a pitch of 2048.
  const uint32_t linePitch = std::max(w * bytes, logicalLineBytes);
  const uint8_t* memory = vram.data();
  uint32_t palette[256];
  // The DAC is read once per frame, and only when pixels are palette indices.
  if (bytes == 1) {
    for (uint32_t i = 0; i < 256; ++i) palette[i] = DacColor(i);
  }
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t* row = frame.pixels.data() + size_t{y} * w;
    // The address is formed in 64 bits and reduced modulo display memory, so a large display start
    // plus a late row wraps to the beginning.
    const uint32_t rowStart = static_cast<uint32_t>((uint64_t{y} * linePitch + displayStart) % kVramSize);
    // If the whole row lies before the end of memory, it is read through a plain pointer.
    // Otherwise byteAt wraps each byte on its own.
    const bool contiguous = uint64_t{rowStart} + uint64_t{w} * bytes <= kVramSize;
    const uint8_t* src = memory + rowStart;
    const auto byteAt = [&](uint32_t i) { return memory[(uint64_t{rowStart} + i) % kVramSize]; };
    switch (bytes) {
      case 1:
        if (contiguous) {
          for (uint32_t x = 0; x < w; ++x) row[x] = palette[src[x]];
        } else {
          for (uint32_t x = 0; x < w; ++x) row[x] = palette[byteAt(x)];
        }
        break;
      // Two-byte pixels are little-endian, with the low byte first.
      case 2:
        if (contiguous && bitsPerPixel == 16) {
          for (uint32_t x = 0; x < w; ++x) row[x] = Rgb16(src[2 * x] | uint32_t{src[2 * x + 1]} << 8);
        } else if (contiguous) {
          for (uint32_t x = 0; x < w; ++x) row[x] = Rgb15(src[2 * x] | uint32_t{src[2 * x + 1]} << 8);
        } else {
          for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = byteAt(2 * x) | uint32_t{byteAt(2 * x + 1)} << 8;
            row[x] = bitsPerPixel == 15 ? Rgb15(v) : Rgb16(v);
          }
        }
        break;
      // This covers 3- and 4-byte pixels, stored blue, green, red. Any fourth byte is ignored.
      default:
        if (contiguous) {
          for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = src + x * bytes;
            row[x] = 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
          }
        } else {
          for (uint32_t x = 0; x < w; ++x) {
            const uint32_t i = x * bytes;
            row[x] = 0xFF000000u | uint32_t{byteAt(i + 2)} << 16 | uint32_t{byteAt(i + 1)} << 8 | byteAt(i);
          }
        }
        break;
    }
  }
  // The cursor is drawn after the picture, so it overlays it. Bit 0 of CR45 enables it.
  if (s3cr[0x45] & 1) DrawHardwareCursor(frame);
}

void VideoAdapter::DrawHardwareCursor(VideoFrame& frame) const {
  frame.cursorDrawn = true;
  // The pattern is 64 rows of 16 bytes each, at a 1 KiB-aligned address taken from the 12-bit
  // value in CR4C/CR4D.
  const uint32_t patternBase = (((uint32_t{s3cr[0x4C]} << 8) | s3cr[0x4D]) & 0xFFF) * 1024;
  const int32_t x = static_cast<int32_t>(((uint32_t{s3cr[0x46]} << 8) | s3cr[0x47]) & 0x7FF);
  const int32_t y = static_cast<int32_t>(((uint32_t{s3cr[0x48]} << 8) | s3cr[0x49]) & 0x7FF);
  // The Y offset drops the first yOffset pattern rows from the top. The X offset shifts the whole
  // pattern left, and columns that fall off screen are clipped.
  const int32_t xOffset = s3cr[0x4E] & 63;
  const int32_t yOffset = s3cr[0x4F] & 63;
  const uint32_t foreground = PixelToRgb(cursorForeground);
  const uint32_t background = PixelToRgb(cursorBackground);
  // In this mode, a set AND bit paints the XOR choice of foreground or background, and a clear one
  // leaves the pixel alone. Otherwise a clear AND bit paints, AND=1 with XOR=1 inverts the RGB,
  // and AND=1 with XOR=0 leaves the pixel unchanged.
  const bool windowsMode = (s3cr[0x55] & 0x10) != 0;
  const int32_t frameWidth = static_cast<int32_t>(frame.width);
  for (int32_t k = 0; k <= 63 - yOffset; ++k) {
    const int32_t screenRow = y + k;
    if (screenRow < 0 || screenRow >= frame.height) continue;
    const uint32_t patternRow = static_cast<uint32_t>(yOffset + k);
    const uint32_t rowAddress = patternBase + 16 * patternRow;
    uint32_t* row = frame.pixels.data() + size_t(screenRow) * frame.width;
    for (int32_t g = 0; g < 4; ++g) {
      // Each 16-pixel group is an AND word followed by an XOR word, both high byte first. Reads
      // wrap around display memory.
      const auto at = [&](uint32_t i) { return uint32_t{vram[(rowAddress + 4 * g + i) % kVramSize]}; };
      const uint32_t andWord = at(0) << 8 | at(1);
      const uint32_t xorWord = at(2) << 8 | at(3);
      for (int32_t j = 0; j < 16; ++j) {
        const int32_t column = x - xOffset + 16 * g + j;
        if (column < 0 || column >= frameWidth) continue;
        const bool andBit = (andWord >> (15 - j)) & 1;
        const bool xorBit = (xorWord >> (15 - j)) & 1;
        uint32_t& pixel = row[column];
        if (windowsMode) {
          if (andBit) pixel = xorBit ? foreground : background;
        } else if (!andBit) {
          pixel = xorBit ? foreground : background;
        } else if (xorBit) {
          pixel ^= 0x00FFFFFFu;
        }
      }
    }
  }
}

}  // namespace qel
