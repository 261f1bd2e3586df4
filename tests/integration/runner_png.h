// The pictures the headless runner writes with --frame: an 8-bit RGB PNG
// whose one zlib stream is stored deflate blocks, filter 0 on every row.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qel::test_support {

// Decoded picture; when it comes from DecodeRunnerPng, pixels holds exactly width × height
// entries, because the raw data size is checked before any pixel is added.
struct RunnerPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row after row

  // The product is widened to size_t before indexing, so y × width cannot wrap in 32 bits; there
  // is no bounds check, so x must be below width and y below height.
  uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
  // Shifting out the low 16 bits leaves red: 0x123456 gives 0x12.
  uint8_t Red(uint32_t x, uint32_t y) const { return static_cast<uint8_t>(At(x, y) >> 16); }
};

// The picture in a PNG of that form; nothing when the file is not one.
inline std::optional<RunnerPicture> DecodeRunnerPng(const std::vector<uint8_t>& png) {
  const auto be32 = [&png](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  RunnerPicture picture;
  std::vector<uint8_t> zlib;
  // Starts at 8, past the signature, which is not compared; each chunk is a 4-byte length, a
  // 4-byte type, its data and a 4-byte CRC that is stepped over, hence 12 + length; a trailing
  // partial chunk ends the loop.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = be32(at);
    if (at + 12 + length > png.size()) return std::nullopt;
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    // Only width and height are read from IHDR; bit depth and colour type are not, so 8-bit RGB is
    // taken as given.
    if (type == "IHDR" && length >= 8) {
      picture.width = be32(at + 8);
      picture.height = be32(at + 12);
    } else if (type == "IDAT") {
      zlib.insert(zlib.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  std::vector<uint8_t> raw;
  // Skips the 2-byte zlib header; each stored block has a header byte whose low bit marks the last
  // block, then a little-endian length and its complement, which is skipped: 01 00 80 FF 7F is a
  // last block of 0x8000 bytes.
  for (size_t at = 2; at + 5 <= zlib.size();) {
    const bool last = zlib[at] & 1;
    const size_t length = zlib[at + 1] | zlib[at + 2] << 8;
    at += 5;
    if (at + length > zlib.size()) return std::nullopt;
    raw.insert(raw.end(), zlib.begin() + static_cast<std::ptrdiff_t>(at),
               zlib.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if (last) break;
  }
  // Each row is a filter byte plus 3 bytes a pixel: width 320 gives 961.
  const size_t stride = size_t{picture.width} * 3 + 1;
  if (picture.width == 0 || raw.size() != stride * picture.height) return std::nullopt;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      // The +1 steps over the filter byte, which is never read.
      const uint8_t* p = &raw[y * stride + 1 + x * 3];
      picture.pixels.push_back(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return picture;
}

inline std::optional<RunnerPicture> ReadRunnerPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, so width stays 0 and the result is
  // nothing.
  return DecodeRunnerPng(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace qel::test_support
