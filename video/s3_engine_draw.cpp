// The 2D engine's drawing operations: lines (radial and error-term),
// rectangle fills, screen-to-screen copies, 8x8 pattern fills and image
// transfers from the host through the pixel-transfer register.
//
// The guest chooses every size, step and error term, so each loop is
// bounded by the operation's own pixel count, each span is clipped to the
// scissors and to display memory before it is touched, and a copy reads its
// source before it draws, which makes overlapping copies come out right
// whatever the direction.
#include <algorithm>
#include <cstring>

#include "video/s3_coordinates.h"
#include "video/video_adapter.h"

namespace qel {

namespace {

// The most source pixels one copy reads; a larger copy draws only these.
constexpr uint32_t kMaxCopyPixels = 1048576;

int32_t Signed13(uint32_t value) {
  value &= 0x1FFF;
  return value >= 4096 ? int32_t(value) - 8192 : int32_t(value);
}

void StoreRegister16(std::vector<uint8_t>& image, uint32_t port, uint32_t value) {
  image[port] = static_cast<uint8_t>(value);
  image[port + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// The mix a copy or pattern fill uses for one source pixel: the foreground
// mix, or with mix select 3 the background mix for pixels that do not
// match the read mask. Mix selects 1 and 2 draw nothing (returns 0).
uint8_t VideoAdapter::ChooseCopyMix(uint32_t pixel, uint8_t& mix) const {
  const uint32_t select = (multifunction[10] >> 6) & 3;
  if (select == 1 || select == 2) return 0;
  mix = static_cast<uint8_t>(engineImage[0xBAE8] & 0x7F);
  if (select == 3) {
    const uint32_t readMask = EngineRegister32(0xAEE8) & EnginePixelMask();
    if ((pixel & readMask) != readMask) mix = static_cast<uint8_t>(engineImage[0xB6E8] & 0x7F);
  }
  return 1;
}

uint32_t VideoAdapter::MixSourceValue(uint8_t mix, uint32_t pixel) const {
  switch ((mix >> 5) & 3) {
    case 0: return EngineRegister32(0xA2E8);
    case 1: return EngineRegister32(0xA6E8);
    case 2: return 0;
    default: return pixel;
  }
}

// ---- lines ----

void VideoAdapter::EngineLine(uint16_t cmd) {
  if ((cmd & 0x0100) || ((multifunction[10] >> 6) & 3) != 0) return;
  uint32_t n = EngineRegister16(0x96E8) & 0xFFF;
  int32_t x = Coordinate12(EngineRegister16(0x86E8));
  int32_t y = Coordinate12(EngineRegister16(0x82E8));
  const uint32_t colour = EngineRegister32(0xA6E8);
  const uint8_t mix = static_cast<uint8_t>(engineImage[0xBAE8] & 0x7F);
  if (cmd & 0x08) {
    // Radial: one of eight directions from command bits 5-7.
    static constexpr int8_t kDirection[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1},
                                                {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    if (cmd & 0x04) {
      if (n == 0) return;
      n -= 1;
    }
    const int32_t dx = kDirection[(cmd >> 5) & 7][0];
    const int32_t dy = kDirection[(cmd >> 5) & 7][1];
    for (uint32_t i = 0; i <= n; ++i, x += dx, y += dy) EnginePutPixel(x, y, colour, mix, 0, true);
    StoreRegister16(engineImage, 0x86E8, uint32_t(x - 1) & 0xFFF);
    StoreRegister16(engineImage, 0x82E8, uint32_t(y) & 0xFFF);
    return;
  }
  // Error-term line. Whatever the error terms, each pixel takes at most one
  // minor step, so the loop runs exactly its pixel count.
  const int64_t axial = Signed13(EngineRegister16(0x8AE8)) & ~1;
  const int64_t diagonal = Signed13(EngineRegister16(0x8EE8));
  const int64_t d = (axial - diagonal) & ~int64_t{1};
  int64_t e = Signed13(EngineRegister16(0x92E8));
  const int32_t xStep = (cmd & 0x20) ? 1 : -1;
  const int32_t yStep = (cmd & 0x80) ? 1 : -1;
  const bool yMajor = (cmd & 0x40) != 0;
  int32_t& major = yMajor ? y : x;
  int32_t& minor = yMajor ? x : y;
  const int32_t majorStep = yMajor ? yStep : xStep;
  const int32_t minorStep = yMajor ? xStep : yStep;
  const uint32_t count = (cmd & 0x04) ? n : n + 1;
  for (uint32_t i = 0; i < count; ++i) {
    EnginePutPixel(x, y, colour, mix, 0, true);
    if (e > 0) {
      minor += minorStep;
      e -= d;
    }
    major += majorStep;
    e += axial;
  }
  StoreRegister16(engineImage, 0x86E8, uint32_t(x) & 0xFFF);
  StoreRegister16(engineImage, 0x82E8, uint32_t(y) & 0xFFF);
}

// ---- rectangle fill ----

void VideoAdapter::EngineRectFill(uint16_t cmd, int32_t x, int32_t y, int32_t width, int32_t height) {
  if ((cmd & 0x11) != 0x11 || multifunction[10] >= 0x40) return;
  const int32_t xStep = (cmd & 0x20) ? 1 : -1;
  const int32_t yStep = (cmd & 0x80) ? 1 : -1;
  const int32_t far = x + (width - 1) * xStep;
  const int32_t left = std::max({0, int32_t(multifunction[2] & 0xFFF), std::min(x, far)});
  const int32_t right = std::min(std::max(x, far), int32_t(multifunction[4] & 0xFFF));
  if (left > right) return;
  const int32_t top = multifunction[1] & 0xFFF;
  const int32_t bottom = multifunction[3] & 0xFFF;
  const uint32_t colour = EngineRegister32(0xA6E8);
  const uint8_t mix = static_cast<uint8_t>(engineImage[0xBAE8] & 0x7F);
  const uint32_t m = EnginePixelMask();
  const bool direct = (EngineRegister32(0xAAE8) & m) == m && (mix & 0x0F) == 7;
  uint32_t source = 0;
  switch ((mix >> 5) & 3) {
    case 0: source = EngineRegister32(0xA2E8) & m; break;
    case 1: source = colour & m; break;
    default: break;  // host data and the screen are 0 in a fill
  }
  const uint32_t bytes = EngineBytesPerPixel();
  for (int32_t r = 0; r < height; ++r) {
    const int32_t row = y + r * yStep;
    if (row < 0 || row < top || row > bottom) continue;
    if (!direct) {
      for (int32_t column = left; column <= right; ++column) EnginePutPixel(column, row, colour, mix, 0, false);
      continue;
    }
    const int64_t start = EnginePixelAddress(left, row);
    if (start < 0) continue;
    // Clip the span to the end of display memory.
    const uint64_t pixels = std::min<uint64_t>(uint64_t(right - left) + 1, (kVramSize - uint64_t(start)) / bytes);
    uint8_t* out = vram.data() + start;
    if (bytes == 1) {
      std::memset(out, static_cast<int>(source), pixels);
    } else {
      for (uint64_t i = 0; i < pixels; ++i) std::memcpy(out + i * bytes, &source, bytes);
    }
  }
}

// ---- screen-to-screen copy ----

bool VideoAdapter::FastBlitCopy(int32_t x, int32_t y, int32_t destX, int32_t destY, int32_t width, int32_t height) {
  const uint8_t mix = static_cast<uint8_t>(engineImage[0xBAE8] & 0x7F);
  const uint32_t m = EnginePixelMask();
  if ((lastCommand & 0x11) != 0x11 || ((multifunction[10] >> 6) & 3) != 0 || (multifunction[14] & 0x100) ||
      ((mix >> 5) & 3) != 3 || (mix & 0x0F) != 7 || (EngineRegister32(0xAAE8) & m) != m) {
    return false;
  }
  if (x < 0 || y < 0 || destX < 0 || destY < 0) return false;
  // The given corner is the right edge with x step -1 and the bottom edge
  // with y step -1; from here on the rectangles are left/top based.
  const int32_t sx = (lastCommand & 0x20) ? x : x - (width - 1);
  const int32_t sy = (lastCommand & 0x80) ? y : y - (height - 1);
  const int32_t dx = (lastCommand & 0x20) ? destX : destX - (width - 1);
  const int32_t dy = (lastCommand & 0x80) ? destY : destY - (height - 1);
  if (sx < 0 || sy < 0 || dx < 0 || dy < 0) return false;
  if (dx < int32_t(multifunction[2] & 0xFFF) || dx + width - 1 > int32_t(multifunction[4] & 0xFFF) ||
      dy < int32_t(multifunction[1] & 0xFFF) || dy + height - 1 > int32_t(multifunction[3] & 0xFFF)) {
    return false;
  }
  for (const auto& [cx, cy] : {std::pair{sx, sy}, std::pair{sx + width - 1, sy + height - 1}, std::pair{dx, dy},
                               std::pair{dx + width - 1, dy + height - 1}, std::pair{sx + width - 1, sy},
                               std::pair{sx, sy + height - 1}, std::pair{dx + width - 1, dy},
                               std::pair{dx, dy + height - 1}}) {
    if (EnginePixelAddress(cx, cy) < 0) return false;
  }
  // Rows go in the order that never overwrites a source row before it is
  // read; within a row memmove handles the overlap.
  const size_t rowBytes = size_t(width) * EngineBytesPerPixel();
  const bool upward = dy > sy;
  for (int32_t i = 0; i < height; ++i) {
    const int32_t r = upward ? height - 1 - i : i;
    std::memmove(vram.data() + EnginePixelAddress(dx, dy + r), vram.data() + EnginePixelAddress(sx, sy + r),
                 rowBytes);
  }
  return true;
}

void VideoAdapter::EngineBitBlt(uint16_t cmd) {
  const int32_t x = Coordinate12(EngineRegister16(0x86E8));
  const int32_t y = Coordinate12(EngineRegister16(0x82E8));
  const int32_t destX = Coordinate12(EngineRegister16(0x8EE8));
  const int32_t destY = Coordinate12(EngineRegister16(0x8AE8));
  const int32_t width = int32_t(EngineRegister16(0x96E8) & 0xFFF) + 1;
  const int32_t height = int32_t(multifunction[0] & 0xFFF) + 1;
  const int32_t xStep = (cmd & 0x20) ? 1 : -1;
  const int32_t yStep = (cmd & 0x80) ? 1 : -1;
  if (FastBlitCopy(x, y, destX, destY, width, height)) return;
  const uint32_t select = (multifunction[10] >> 6) & 3;
  if (select == 1 || select == 2) return;
  const uint32_t total = static_cast<uint32_t>(std::min<int64_t>(int64_t(width) * height, kMaxCopyPixels));
  copyScratch.resize(total);
  uint32_t i = 0;
  for (int32_t r = 0; r < height && i < total; ++r) {
    for (int32_t c = 0; c < width && i < total; ++c) copyScratch[i++] = ReadEnginePixel(x + c * xStep, y + r * yStep);
  }
  i = 0;
  for (int32_t r = 0; r < height && i < total; ++r) {
    for (int32_t c = 0; c < width && i < total; ++c) {
      const uint32_t pixel = copyScratch[i++];
      uint8_t mix = 0;
      if (!ChooseCopyMix(pixel, mix)) continue;
      if (!ColorComparePasses(MixSourceValue(mix, pixel))) continue;
      EnginePutPixel(destX + c * xStep, destY + r * yStep, pixel, mix, 0, true);
    }
  }
}

// ---- pattern fill ----

void VideoAdapter::EnginePatternFill(uint16_t cmd) {
  const int32_t x = Coordinate12(EngineRegister16(0x86E8));
  const int32_t y = Coordinate12(EngineRegister16(0x82E8));
  const int32_t destX = Coordinate12(EngineRegister16(0x8EE8));
  const int32_t destY = Coordinate12(EngineRegister16(0x8AE8));
  const int32_t width = int32_t(EngineRegister16(0x96E8) & 0xFFF) + 1;
  const int32_t height = int32_t(multifunction[0] & 0xFFF) + 1;
  const int32_t xStep = (cmd & 0x20) ? 1 : -1;
  const int32_t yStep = (cmd & 0x80) ? 1 : -1;
  const uint32_t select = (multifunction[10] >> 6) & 3;
  if (select == 1 || select == 2) return;
  // The 8x8 pattern is fetched once, before any pixel is drawn; a pattern
  // pixel outside display memory reads 0.
  uint32_t pattern[8][8];
  for (int32_t j = 0; j < 8; ++j) {
    for (int32_t i = 0; i < 8; ++i) pattern[j][i] = ReadEnginePixel(x + i, y + j);
  }
  // Only destination pixels inside the scissors can be drawn, so the loops
  // visit just those.
  const int32_t left = multifunction[2] & 0xFFF, right = multifunction[4] & 0xFFF;
  const int32_t top = multifunction[1] & 0xFFF, bottom = multifunction[3] & 0xFFF;
  const int32_t firstColumn = std::max(0, xStep > 0 ? left - destX : destX - right);
  const int32_t lastColumn = std::min(width - 1, xStep > 0 ? right - destX : destX - left);
  for (int32_t r = 0; r < height; ++r) {
    const int32_t py = destY + r * yStep;
    if (py < top || py > bottom) continue;
    for (int32_t c = firstColumn; c <= lastColumn; ++c) {
      const int32_t px = destX + c * xStep;
      const uint32_t pixel = pattern[py & 7][px & 7];
      uint8_t mix = 0;
      if (!ChooseCopyMix(pixel, mix)) continue;
      if (!ColorComparePasses(MixSourceValue(mix, pixel))) continue;
      EnginePutPixel(px, py, pixel, mix, 0, true);
    }
  }
}

// ---- image transfer ----

void VideoAdapter::BeginImageTransfer(uint16_t cmd) {
  ImageTransfer t;
  t.active = 1;
  t.command = cmd;
  t.x = Coordinate12(EngineRegister16(0x86E8));
  t.y = Coordinate12(EngineRegister16(0x82E8));
  t.width = int32_t(EngineRegister16(0x96E8) & 0xFFF) + 1;
  t.height = int32_t(multifunction[0] & 0xFFF) + 1;
  t.xStep = (cmd & 0x20) ? 1 : -1;
  t.yStep = (cmd & 0x80) ? 1 : -1;
  t.foregroundMix = engineImage[0xBAE8] & 0x7F;
  t.backgroundMix = engineImage[0xB6E8] & 0x7F;
  t.pixelControl = multifunction[10] & 0xFFF;
  t.hostSelectsMix = (t.pixelControl & 0xC0) == 0x80 ? 1 : 0;
  const uint32_t bus = (cmd >> 9) & 3;
  t.busWidth = bus == 0 ? 1 : bus == 1 ? 2 : 4;
  t.byteSwap = (cmd & 0x0200) && !(cmd & 0x1000) ? 1 : 0;
  t.bytesPerPixel = EngineBytesPerPixel();
  transfer = t;
}

// Draws the next pixel of the transfer; true when that pixel ended a row
// (or the whole transfer, or the transfer was already over).
bool VideoAdapter::PlaceTransferPixel(uint32_t host, uint8_t mix) {
  ImageTransfer& t = transfer;
  if (!t.active) return true;
  EnginePutPixel(t.x + t.column * t.xStep, t.y + t.row * t.yStep, 0, mix, host, false);
  ++t.pixelCounter;
  bool rowEnd = false;
  if (++t.column >= t.width) {
    t.column = 0;
    ++t.row;
    rowEnd = true;
  }
  if (int64_t{t.pixelCounter} >= int64_t{t.width} * t.height) {
    t.active = 0;
    rowEnd = true;
  }
  return rowEnd;
}

void VideoAdapter::WritePixelTransfer(uint32_t data, uint32_t widthBytes) {
  ImageTransfer& t = transfer;
  if (!t.active) return;
  if (widthBytes != 2 && widthBytes != 4) widthBytes = 1;
  if (t.byteSwap && widthBytes >= 2) data = ((data & 0x00FF00FFu) << 8) | ((data >> 8) & 0x00FF00FFu);
  const auto byteAt = [data](uint32_t i) { return static_cast<uint8_t>(data >> (8 * i)); };
  const uint32_t bus = (t.command >> 9) & 3;
  const uint8_t fgMix = static_cast<uint8_t>(t.foregroundMix);

  if (t.hostSelectsMix) {
    // Monochrome: bits most significant first within each byte. A row end
    // drops the rest of the current group of bits.
    uint32_t groupBytes;
    switch (bus) {
      case 0: groupBytes = 1; widthBytes = 1; break;
      case 1: groupBytes = std::min<uint32_t>(widthBytes, 2); break;
      case 2: groupBytes = widthBytes; break;
      default: groupBytes = 1; break;
    }
    for (uint32_t first = 0; first < widthBytes; first += groupBytes) {
      bool rowEnd = false;
      for (uint32_t b = first; b < first + groupBytes && !rowEnd; ++b) {
        for (int bit = 7; bit >= 0 && !rowEnd; --bit) {
          if (!t.active) return;
          const bool set = (byteAt(b) >> bit) & 1;
          rowEnd = PlaceTransferPixel(0, static_cast<uint8_t>(set ? fgMix : t.backgroundMix));
        }
      }
    }
    return;
  }
  if (((t.pixelControl >> 6) & 3) != 0 || ((fgMix >> 5) & 3) != 2) return;

  switch (t.bytesPerPixel) {
    case 1:
      if (bus == 0) {
        PlaceTransferPixel(byteAt(0), fgMix);
      } else if (bus == 1) {
        for (uint32_t i = 0; i < widthBytes; ++i) {
          if (PlaceTransferPixel(byteAt(i), fgMix)) break;
        }
      } else {
        for (uint32_t i = 0; i < widthBytes && t.active; ++i) PlaceTransferPixel(byteAt(i), fgMix);
      }
      break;
    case 2:
      if (!PlaceTransferPixel(data & 0xFFFF, fgMix) && bus >= 2 && widthBytes == 4) {
        PlaceTransferPixel(data >> 16, fgMix);
      }
      break;
    case 4:
      if (bus >= 2 || widthBytes == 4) {
        PlaceTransferPixel(data, fgMix);
      } else if (!t.pendingHalfValid) {
        t.pendingHalf = data & 0xFFFF;
        t.pendingHalfValid = 1;
      } else {
        PlaceTransferPixel(t.pendingHalf | ((data & 0xFFFF) << 16), fgMix);
        t.pendingHalfValid = 0;
      }
      break;
    default:
      for (uint32_t i = 0; i < widthBytes && t.active; ++i) {
        t.assemblyValue |= uint32_t{byteAt(i)} << (8 * t.assemblyCount);
        if (++t.assemblyCount == 3) {
          PlaceTransferPixel(t.assemblyValue, fgMix);
          t.assemblyCount = 0;
          t.assemblyValue = 0;
        }
      }
      break;
  }
}

}  // namespace qel
