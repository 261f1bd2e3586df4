// Frame rendering for the CGA, planar and 256-colour modes: each renderer
// works from the mode the BIOS mode byte names and reads only the few
// registers that move the picture (start address, offset, line compare,
// attribute map, DAC). Colours are resolved into small tables once per frame
// so the pixel loops are plain table lookups.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "video/video_adapter.h"

namespace qel {

namespace {

constexpr uint32_t kCgaColours[16] = {0xFF000000u, 0xFF0000AAu, 0xFF00AA00u, 0xFF00AAAAu, 0xFFAA0000u, 0xFFAA00AAu,
                                      0xFFAA5500u, 0xFFAAAAAAu, 0xFF555555u, 0xFF5555FFu, 0xFF55FF55u, 0xFF55FFFFu,
                                      0xFFFF5555u, 0xFFFF55FFu, 0xFFFFFF55u, 0xFFFFFFFFu};

// For a plane byte, the eight pixels' bits spread one per output byte,
// leftmost pixel (bit 7) in the lowest byte.
constexpr std::array<uint64_t, 256> MakeSpreadTable() {
  std::array<uint64_t, 256> table{};
  for (uint32_t v = 0; v < 256; ++v) {
    uint64_t spread = 0;
    for (uint32_t j = 0; j < 8; ++j) spread |= uint64_t{(v >> (7 - j)) & 1u} << (8 * j);
    table[v] = spread;
  }
  return table;
}
constexpr std::array<uint64_t, 256> kSpread = MakeSpreadTable();

uint32_t Rgb8(const std::array<uint8_t, 3>& c) {
  return 0xFF000000u | (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
}

void EmptyFrame(VideoFrame& frame) {
  frame.width = 0;
  frame.height = 0;
  frame.pixels.clear();
  frame.cursorDrawn = false;
}

void SizeFrame(VideoFrame& frame, uint32_t w, uint32_t h, uint32_t fill) {
  frame.width = w;
  frame.height = static_cast<int32_t>(h);
  frame.pixels.assign(size_t{w} * h, fill);
  frame.cursorDrawn = false;
}

}  // namespace

void VideoAdapter::RenderFrame(VideoFrame& frame) {
  if (adapterType == 3 && svgaActive) {
    RenderSvga(frame);
  } else if (biosMode >= 4 && biosMode <= 6) {
    RenderCga(frame);
  } else if (biosMode == 0x13) {
    RenderChained256(frame);
  } else if (biosMode >= 0x0D && biosMode <= 0x12) {
    RenderPlanar(frame);
  } else {
    EmptyFrame(frame);
  }
}

std::array<uint8_t, 16> VideoAdapter::BuildAttributeMap() const {
  std::array<uint8_t, 16> map{};
  for (uint32_t i = 0; i < 16; ++i) {
    const uint8_t p = ar[i & ar[0x12] & 0x0F];
    const uint32_t high = (ar[0x10] & 0x80) ? (ar[0x14] & 3) : ((p >> 4) & 3);
    map[i] = static_cast<uint8_t>(((((ar[0x14] >> 2) & 3) << 6) | (high << 4) | (p & 0x0F)) & dacMask);
  }
  return map;
}

uint32_t VideoAdapter::StartAddressMultiplier() const {
  if (cr[0x14] & 0x40) return 4;
  return (cr[0x17] & 0x40) ? 1 : 2;
}

uint32_t VideoAdapter::Chained256Height() const {
  const uint32_t displayEnd = (cr[0x12] | ((cr[0x07] >> 1) & 1u) << 8 | ((cr[0x07] >> 6) & 1u) << 9) + 1;
  uint32_t h = displayEnd / ((cr[0x09] & 0x1Fu) + 1);
  h = std::clamp<uint32_t>(h, 1, 480);
  return h < 180 ? 200 : h;
}

void VideoAdapter::RenderCga(VideoFrame& frame) const {
  const bool graphics = (cgaMode & 0x02) != 0;
  const bool highRes = (cgaMode & 0x10) != 0;
  const bool twoColour = graphics && highRes && (cgaMode & 0x04);
  const uint32_t w = twoColour ? 640 : 320;
  SizeFrame(frame, w, 200, 0xFF000000u);
  if (!(cgaMode & 0x08)) return;
  uint32_t* out = frame.pixels.data();
  const auto line = [this](uint32_t y) { return cgaBuffer.data() + (y & 1) * 0x2000 + (y >> 1) * 80; };
  if (!(graphics && highRes)) {
    uint32_t palette[4];
    palette[0] = kCgaColours[cgaColour & 0x0F];
    const uint32_t intensity = (cgaColour & 0x10) ? 8 : 0;
    const uint32_t* set;
    static constexpr uint32_t kMono[3] = {3, 4, 7}, kGreen[3] = {2, 4, 6}, kCyan[3] = {3, 5, 7};
    set = (cgaMode & 0x04) ? kMono : (cgaColour & 0x20) ? kCyan : kGreen;
    for (int i = 0; i < 3; ++i) palette[i + 1] = kCgaColours[set[i] + intensity];
    for (uint32_t y = 0; y < 200; ++y) {
      const uint8_t* src = line(y);
      uint32_t* row = out + y * 320;
      for (uint32_t x = 0; x < 80; ++x) {
        const uint8_t b = src[x];
        row[4 * x] = palette[b >> 6];
        row[4 * x + 1] = palette[(b >> 4) & 3];
        row[4 * x + 2] = palette[(b >> 2) & 3];
        row[4 * x + 3] = palette[b & 3];
      }
    }
  } else if (twoColour) {
    const uint32_t on = kCgaColours[cgaColour & 0x0F];
    for (uint32_t y = 0; y < 200; ++y) {
      const uint8_t* src = line(y);
      uint32_t* row = out + y * 640;
      for (uint32_t x = 0; x < 640; ++x) row[x] = ((src[x >> 3] << (x & 7)) & 0x80) ? on : kCgaColours[0];
    }
  } else {
    // Composite colour: a byte's nibbles are four-dot colour-carrier
    // patterns that a colour monitor fed from the composite output sees as
    // sixteen hues.
    const uint32_t fg = kCgaColours[cgaColour & 0x0F];
    const double luma = std::clamp(
        (0.299 * ((fg >> 16) & 0xFF) + 0.587 * ((fg >> 8) & 0xFF) + 0.114 * (fg & 0xFF)) / 255.0, 0.0, 1.0);
    const double amplitude = std::sqrt(luma);
    uint32_t composite[16];
    for (uint32_t n = 0; n < 16; ++n) {
      double a[4];
      for (int k = 0; k < 4; ++k) a[k] = ((n >> k) & 1) ? amplitude : 0.0;
      const double yv = (a[0] + a[1] + a[2] + a[3]) * 0.25;
      const double iv = ((a[2] - a[0]) * 0.35 + (a[3] - a[1]) * 0.35) * 0.7071067811865476;
      const double qv = ((a[2] - a[0]) * 0.35 - (a[3] - a[1]) * 0.35) * 0.7071067811865476;
      const auto channel = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
      };
      composite[n] = 0xFF000000u | channel(yv + 0.956 * iv + 0.621 * qv) << 16 |
                     channel(yv - 0.272 * iv - 0.647 * qv) << 8 | channel(yv - 1.106 * iv + 1.703 * qv);
    }
    for (uint32_t y = 0; y < 200; ++y) {
      const uint8_t* src = line(y);
      uint32_t* row = out + y * 320;
      for (uint32_t x = 0; x < 160; ++x) {
        const uint8_t b = src[x >> 1];
        const uint32_t colour = composite[(x & 1) ? (b & 0x0F) : (b >> 4)];
        row[2 * x] = colour;
        row[2 * x + 1] = colour;
      }
    }
  }
}

// The line compare in frame rows: CR18 with its high bits, counted in scan
// lines, so halved under CR09 double scan and divided by the scan lines
// each row repeats.
uint32_t VideoAdapter::LineCompareRow(uint32_t scanLinesPerRow) const {
  uint32_t lineCompare = cr[0x18] | ((cr[0x07] >> 4) & 1u) << 8;
  if (adapterType >= 2) lineCompare |= ((cr[0x09] >> 6) & 1u) << 9;
  if (cr[0x09] & 0x80) lineCompare >>= 1;
  return lineCompare / std::max<uint32_t>(scanLinesPerRow, 1);
}

void VideoAdapter::RenderChained256(VideoFrame& frame) const {
  const uint32_t h = Chained256Height();
  SizeFrame(frame, 320, h, 0);
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = DacColor(i);
  const uint32_t start = ((uint32_t{cr[0x0C]} << 8) | cr[0x0D]) * StartAddressMultiplier();
  // The line compare counts scan lines, and each row here is scanned
  // (CR09 bits 0-4) + 1 times; rows below it show memory from address 0.
  const uint32_t lineCompare = LineCompareRow((cr[0x09] & 0x1Fu) + 1);
  const bool split = lineCompare + 1 < h;
  uint32_t* out = frame.pixels.data();
  if (IsChain4()) {
    // In chain-4 the interleaved plane store is the linear pixel array:
    // plane (a and 3) at a >> 2 is byte a. Only the first 64 KiB of pixels
    // are shown from each origin.
    const uint32_t first = start & 0xFFFF;
    for (uint32_t y = 0; y < h; ++y) {
      const bool lower = split && y > lineCompare;
      const uint32_t index = (lower ? y - lineCompare - 1 : y) * 320;
      if (index >= 65536) continue;
      const uint32_t base = lower ? 0 : first;
      const uint32_t count = std::min<uint32_t>(320, 65536 - index);
      uint32_t* row = out + y * 320;
      for (uint32_t x = 0; x < count; ++x) row[x] = palette[planes[(base + index + x) & 0x3FFFF]];
    }
    return;
  }
  uint32_t stride = cr[0x13] * 2u;
  if (stride == 0) stride = pitch != 0 ? pitch : 1;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t* row = out + y * 320;
    const bool lower = split && y > lineCompare;
    const uint32_t base = lower ? stride * (y - lineCompare - 1) : stride * y + start;
    for (uint32_t x = 0; x < 320; ++x) {
      row[x] = palette[planes[(((base + (x >> 2)) & 0xFFFF) << 2) | (x & 3)]];
    }
  }
}

void VideoAdapter::RenderPlanar(VideoFrame& frame) const {
  const uint32_t w = std::min<uint32_t>(width, 2048);
  const uint32_t h = std::min<uint32_t>(height, 2048);
  if (w == 0 || h == 0) {
    EmptyFrame(frame);
    return;
  }
  SizeFrame(frame, w, h, 0);
  uint32_t stride = cr[0x13] * 2u;
  if (stride == 0) stride = pitch != 0 ? pitch : 1;
  const uint32_t start = ((uint32_t{cr[0x0C]} << 8) | cr[0x0D]) * StartAddressMultiplier();
  const uint32_t lineCompare = LineCompareRow(1);

  // Four colour tables, by whether a row lies in the upper band of the
  // mode 0Dh colour split and of the palette split.
  const std::array<uint8_t, 16> attributes = BuildAttributeMap();
  const bool splitColours = biosMode == 0x0D && splitEnabled && splitArmed;
  const bool paletteSplit = topValid && bottomValid && splitLine >= 0;
  uint32_t tables[4][16];
  for (uint32_t band = 0; band < 4; ++band) {
    const bool upperColours = band & 1;
    const bool upperPalette = band & 2;
    for (uint32_t value = 0; value < 16; ++value) {
      uint32_t c = value;
      // The two-colour modes show plane 0, and mode 0Fh also its intensity
      // plane 2, through attribute entries 0, 7 (normal) and 15 (bright).
      if (colours == 2) c = !(value & 1) ? 0 : (biosMode == 0x0F && !(value & 4)) ? 7 : 15;
      if (splitColours && c >= 8) {
        tables[band][value] = Rgb8(upperColours ? secondColourSet[c - 8] : firstColourSet[c - 8]);
        continue;
      }
      c = attributes[c];
      if (paletteSplit) {
        tables[band][value] = Rgb8(upperPalette ? topPalette[c & dacMask] : bottomPalette[c & dacMask]);
      } else {
        tables[band][value] = DacColor(c);
      }
    }
  }
  const uint32_t colourBandEnd = std::min(lineCompare + 1, h - 1);
  const uint32_t* plane32 = reinterpret_cast<const uint32_t*>(planes.data());
  const uint32_t columnsShown = std::min(stride, (w + 7) / 8);
  for (uint32_t r = 0; r < h; ++r) {
    uint32_t base;
    uint32_t sourceRow;
    if (lineCompare < h - 1 && r > lineCompare) {
      sourceRow = r - lineCompare - 1;
      base = 0;
    } else {
      sourceRow = r;
      base = start;
    }
    const uint32_t band = (r <= colourBandEnd ? 1 : 0) | (splitLine >= 0 && r <= uint32_t(splitLine) ? 2 : 0);
    const uint32_t* table = tables[band];
    uint32_t* row = frame.pixels.data() + size_t{r} * w;
    uint32_t address = sourceRow * stride + base;
    for (uint32_t column = 0; column < columnsShown; ++column, ++address) {
      uint32_t word;
      std::memcpy(&word, plane32 + (address & 0xFFFF), 4);
      const uint64_t pixels = kSpread[word & 0xFF] | kSpread[(word >> 8) & 0xFF] << 1 |
                              kSpread[(word >> 16) & 0xFF] << 2 | kSpread[word >> 24] << 3;
      const uint32_t x0 = column * 8;
      if (x0 + 8 <= w) {
        for (uint32_t j = 0; j < 8; ++j) row[x0 + j] = table[(pixels >> (8 * j)) & 0x0F];
      } else {
        for (uint32_t j = 0; x0 + j < w; ++j) row[x0 + j] = table[(pixels >> (8 * j)) & 0x0F];
      }
    }
  }
}

// Text modes show the buffer from the CRTC start address on, wrapping at
// its end, so a console that scrolls by moving the start address moves.
void VideoAdapter::CopyVisibleText(uint8_t* out) const {
  const uint32_t first = 2 * TextStartCell();
  std::memcpy(out, textBuffer.data() + first, kTextBufferSize - first);
  std::memcpy(out + (kTextBufferSize - first), textBuffer.data(), first);
}

uint16_t VideoAdapter::VisibleCursorCell() const {
  constexpr uint32_t kCells = kTextBufferSize / 2;
  return static_cast<uint16_t>((cursorCell % kCells + kCells - TextStartCell()) % kCells);
}

// The cursor covers scan lines CR0A bits 0-4 to CR0B bits 0-4 of a cell of
// CR09 bits 0-4 + 1 lines. CR0A bit 5 turns it off, and a start line below
// the end line shows no cursor.
TextCursorShape VideoAdapter::CursorShape() const {
  TextCursorShape shape;
  shape.startLine = cr[0x0A] & 0x1F;
  shape.endLine = cr[0x0B] & 0x1F;
  shape.cellHeight = static_cast<uint8_t>((cr[0x09] & 0x1F) + 1);
  shape.visible = !(cr[0x0A] & 0x20) && shape.startLine <= shape.endLine && shape.startLine < shape.cellHeight;
  return shape;
}

uint32_t VideoAdapter::DisplayWidth() const {
  if (adapterType == 3 && svgaActive) return width != 0 ? width : 640;
  if (biosMode >= 4 && biosMode <= 6 && (cgaMode & 0x10)) return (cgaMode & 0x04) ? 640 : 320;
  if (biosMode <= 3) return 640;
  if (biosMode == 0x13) return 320;
  return width != 0 ? width : 640;
}

uint32_t VideoAdapter::DisplayHeight() const {
  if (adapterType == 3 && svgaActive) return height != 0 ? height : 480;
  if (biosMode <= 3) return std::max<uint32_t>(rows * 16, 400);
  if (biosMode == 0x13) return Chained256Height();
  return height != 0 ? height : 480;
}

}  // namespace qel
