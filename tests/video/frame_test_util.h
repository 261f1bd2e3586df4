// Helpers for display tests: a frame hash, a small PNG writer (stored
// deflate blocks, no compression library) for looking at rendered frames,
// and port shortcuts that drive the adapter as a guest program would.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "video/video_adapter.h"

namespace qel::test {

// FNV-1a over the width, the height and every pixel, each fed as four bytes low byte first.
// Because the size is mixed in first, the same pixel values in a frame of another shape give a
// different hash. A golden value therefore changes if any pixel, or either dimension, changes.
inline uint64_t HashFrame(const VideoFrame& frame) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  mix(frame.width);
  mix(static_cast<uint32_t>(frame.height));
  for (uint32_t p : frame.pixels) mix(p);
  return h;
}

// Bitwise CRC-32 with the reflected polynomial, as PNG chunks need. The input and output are
// inverted, so passing an earlier result back in as crc continues that checksum over more data.
inline uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Writes the frame as an RGB PNG when QEL_FRAME_PNG_DIR names a folder;
// otherwise does nothing. Returns the path written, or an empty string.
inline std::string WriteFramePng(const VideoFrame& frame, const std::string& name) {
  const char* folder = std::getenv("QEL_FRAME_PNG_DIR");
  // A missing folder or an empty frame writes nothing. A negative height counts as empty.
  if (!folder || frame.width == 0 || frame.height <= 0) return {};
  std::vector<uint8_t> raw;
  for (int32_t y = 0; y < frame.height; ++y) {
    // Every scanline starts with filter type 0 (none), so the pixel bytes follow unchanged. A
    // 640x480 frame gives 480 * (1 + 1920) = 922080 raw bytes.
    raw.push_back(0);
    for (uint32_t x = 0; x < frame.width; ++x) {
      const uint32_t p = frame.pixels[size_t(y) * frame.width + x];
      // Pixels are taken as 0x00RRGGBB. The top byte is dropped and red, green and blue are
      // written in that order.
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  // A zlib header for deflate with no compression. The data that follows is made of stored blocks
  // only.
  std::vector<uint8_t> zlib = {0x78, 0x01};
  // Stored blocks hold at most 65535 bytes each, so 922080 bytes become 14 full blocks and one of
  // 4590. The at == 0 test makes sure at least one block is written, even for empty data.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    // The first header byte is BFINAL, set on the last block only. It is followed by LEN and its
    // complement NLEN, both low byte first.
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(n));
    zlib.push_back(static_cast<uint8_t>(n >> 8));
    zlib.push_back(static_cast<uint8_t>(~n));
    zlib.push_back(static_cast<uint8_t>(~n >> 8));
    zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
    if (last) break;
  }
  // The Adler-32 of the uncompressed bytes, reduced mod 65521 at each step. It is appended high
  // byte first to end the zlib stream.
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  for (int i = 3; i >= 0; --i) zlib.push_back(static_cast<uint8_t>(adler >> (8 * i)));

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Each chunk is a big-endian length followed by the type and data. The CRC covers the type and
  // data but not the length.
  const auto chunk = [&png](const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 3; i >= 0; --i) png.push_back(static_cast<uint8_t>(n >> (8 * i)));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    const uint32_t crc = Crc32(body.data(), body.size());
    for (int i = 3; i >= 0; --i) png.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  };
  std::vector<uint8_t> header;
  for (uint32_t v : {frame.width, static_cast<uint32_t>(frame.height)}) {
    for (int i = 3; i >= 0; --i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods 0.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", zlib);
  chunk("IEND", {});
  const std::string path = std::string(folder) + "/" + name + ".png";
  // If the file cannot be opened, the function returns an empty string, as it does when the output
  // is switched off.
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    return path;
  }
  return {};
}

// An adapter of the given type, just reset.
inline VideoAdapter MakeAdapter(int type) {
  VideoAdapter video;
  video.SetAdapterType(type);
  video.Reset();
  return video;
}

// Writes the register index to indexPort and the value to the data port just above it. This is how
// the 3C4h, 3CEh and 3D4h pairs work; the attribute port 3C0h does not follow this pattern.
inline void OutIndexed(VideoAdapter& video, uint16_t indexPort, uint8_t index, uint8_t value) {
  video.WritePort(indexPort, index);
  video.WritePort(static_cast<uint16_t>(indexPort + 1), value);
}

inline uint8_t InIndexed(VideoAdapter& video, uint16_t indexPort, uint8_t index) {
  video.WritePort(indexPort, index);
  return static_cast<uint8_t>(video.ReadPort(static_cast<uint16_t>(indexPort + 1)));
}

}  // namespace qel::test
