// The video BIOS's pixel and colour primitives: single pixels in the CGA,
// planar and 256-colour modes, and the palette, overscan, DAC and CGA colour
// registers as INT 10h sets them.
#include "video/video_adapter.h"

namespace qel {

void VideoAdapter::WritePixel(uint32_t x, uint32_t y, uint8_t colour, bool xorMode) {
  if (biosMode >= 4 && biosMode <= 6) {
    const uint32_t w = biosMode == 6 ? 640 : 320;
    if (y >= 200 || x >= w) return;
    // CGA memory interleaves scan lines: even lines start at 0, odd lines at 0x2000, with 80 bytes
    // for each pair of lines. Mode 6 packs 8 pixels per byte and modes 4 and 5 pack 4. Example:
    // mode 4, x=5, y=3 gives 0x2000 + 80 + 1.
    uint8_t& b = cgaBuffer[(y & 1) * 0x2000 + (y >> 1) * 80 + (biosMode == 6 ? x >> 3 : x >> 2)];
    if (biosMode == 6) {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (xorMode) {
        if (colour & 1) b ^= bit;
      } else {
        b = (colour & 1) ? (b | bit) : (b & ~bit);
      }
    } else {
      // Two bits per pixel, with the leftmost pixel in bits 7-6. For x=5, x&3 is 1, so the shift
      // is 4.
      const uint32_t shift = (3 - (x & 3)) * 2;
      const uint8_t bits = static_cast<uint8_t>((colour & 3) << shift);
      b = xorMode ? (b ^ bits) : static_cast<uint8_t>((b & ~(3u << shift)) | bits);
    }
  } else if (biosMode >= 0x0D && biosMode <= 0x12) {
    if (x >= width || y >= height) return;
    // The offset wraps at 64 KiB, so `(offset << 2) | p` never indexes past four planes of 64 KiB
    // each.
    const uint32_t offset = (y * pitch + (x >> 3)) & 0xFFFF;
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    for (uint32_t p = 0; p < 4; ++p) {
      uint8_t& b = planes[(offset << 2) | p];
      const bool on = (colour >> p) & 1;
      if (xorMode) {
        if (on) b ^= bit;
      } else {
        b = on ? (b | bit) : (b & ~bit);
      }
    }
  } else if (biosMode == 0x13) {
    if (x >= 320 || y >= 200) return;
    // Interleaved planes: plane (x and 3) at (320y + x) >> 2 is byte 320y + x.
    uint8_t& b = planes[320 * y + x];
    // In xor mode only the low seven colour bits are xored in; a plain write stores all eight.
    b = xorMode ? static_cast<uint8_t>(b ^ (colour & 0x7F)) : colour;
  }
}

uint8_t VideoAdapter::ReadPixel(uint32_t x, uint32_t y) const {
  if (biosMode >= 4 && biosMode <= 6) {
    const uint32_t w = biosMode == 6 ? 640 : 320;
    if (y >= 200 || x >= w) return 0;
    const uint8_t b = cgaBuffer[(y & 1) * 0x2000 + (y >> 1) * 80 + (biosMode == 6 ? x >> 3 : x >> 2)];
    if (biosMode == 6) return (b >> (7 - (x & 7))) & 1;
    return (b >> ((3 - (x & 3)) * 2)) & 3;
  }
  if (biosMode >= 0x0D && biosMode <= 0x12) {
    if (x >= width || y >= height) return 0;
    const uint32_t offset = (y * pitch + (x >> 3)) & 0xFFFF;
    uint8_t value = 0;
    // Each plane contributes one bit of the colour, plane p becoming bit p, matching how
    // WritePixel splits it.
    for (uint32_t p = 0; p < 4; ++p) value |= ((planes[(offset << 2) | p] >> (7 - (x & 7))) & 1) << p;
    return value;
  }
  if (biosMode == 0x13) {
    if (x >= 320 || y >= 200) return 0;
    return planes[320 * y + x];
  }
  return 0;
}

// Each component passes through ExpandDac6 before it is stored in the DAC entry.
void VideoAdapter::SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  dac[index] = {ExpandDac6(red), ExpandDac6(green), ExpandDac6(blue)};
}

void VideoAdapter::SetCgaColor(uint8_t selector, uint8_t value) {
  // Outside modes 4-6 the call changes nothing.
  if (biosMode < 4 || biosMode > 6) return;
  if (selector == 0) {
    // Selector 0 replaces bits 0-4 and keeps bit 5; selector 1 sets only bit 5, from bit 0 of the
    // value.
    cgaColour = static_cast<uint8_t>((cgaColour & 0x20) | (value & 0x1F));
  } else if (selector == 1) {
    cgaColour = static_cast<uint8_t>((cgaColour & 0x1F) | ((value & 1) << 5));
  }
}

}  // namespace qel
