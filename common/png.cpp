/*
 * Encodes a picture as an uncompressed PNG. Pixels are unpacked into filtered RGB scan lines,
 * which are wrapped in a zlib stream of stored deflate blocks ending in an Adler-32 sum. That
 * stream is framed by the signature and the IHDR, IDAT and IEND chunks. Each chunk carries its
 * data length and a CRC-32 taken from a table that is built once and shared.
 */
#include "common/png.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qel {

namespace {

// The table is built by a lambda on the first call and kept in a function-local static, so every
// later chunk reuses it.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// The length field counts only the data. The CRC starts after it and covers the four type bytes
// and the data.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = start; i < out.size(); ++i) crc = CrcTable()[(crc ^ out[i]) & 0xFF] ^ (crc >> 8);
  PutBigEndian(out, crc ^ 0xFFFFFFFFu);
}

}  // namespace

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
  // Raw scan lines: filter byte 0, then RGB.
  std::vector<uint8_t> raw;
  // Each row needs one filter byte plus three bytes per pixel, so a 2x2 picture needs 2 * (2 * 3 +
  // 1) = 14 bytes.
  raw.reserve(size_t{height} * (size_t{width} * 3 + 1));
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = size_t{y} * width + x;
      // Pixels missing from a short vector are written as black. The top byte of each pixel is
      // never stored.
      const uint32_t p = i < pixels.size() ? pixels[i] : 0;
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  // zlib stream of stored blocks.
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  // A do-while is used so that a picture with no rows still emits one final block of length 0.
  do {
    // A stored block holds at most 65535 bytes, so 100,000 raw bytes become one block of 65535
    // followed by a final block of 34465.
    const size_t len = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + len == raw.size();
    // A first byte of 1 marks the last block. The length then follows low byte first, and after it
    // its ones' complement.
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(len));
    z.push_back(static_cast<uint8_t>(len >> 8));
    z.push_back(static_cast<uint8_t>(~len));
    z.push_back(static_cast<uint8_t>(~len >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < raw.size());
  // The Adler-32 sums are reduced at every byte so that neither overflows 32 bits. They are stored
  // big-endian after the last block.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian(z, (b << 16) | a);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", z);
  PutChunk(out, "IEND", {});
  return out;
}

}  // namespace qel
