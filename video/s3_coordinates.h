// The 2D engine's coordinate registers hold 12-bit two's-complement values.
#pragma once
#include <cstdint>

namespace qel {

inline int32_t Coordinate12(uint32_t value) {
  value &= 0xFFF;
  return value >= 2048 ? int32_t(value) - 4096 : int32_t(value);
}

}  // namespace qel
