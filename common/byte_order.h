// Little-endian fields of on-disk and in-memory structures, read byte by
// byte so neither alignment nor the host's byte order matters.
#pragma once

#include <cstdint>

namespace qel {

inline uint32_t LittleEndian16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }

inline uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace qel
