// A small PNG encoder for 32-bit pictures (0xFFRRGGBB, top row first):
// stored deflate blocks, so it needs no compression library.
#pragma once
#include <cstdint>
#include <vector>

namespace qel {

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);

}  // namespace qel
