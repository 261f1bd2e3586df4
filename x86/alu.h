// Arithmetic and logic with the 80486 flag rules. Flags are computed at once
// (no deferred evaluation) so that EFLAGS is always exact for the BIOS, the
// debugger and save states; the formulas are branch-free so this stays cheap.
#pragma once
#include <array>
#include <cstdint>

#include "x86/cpu.h"

#if defined(__GNUC__) && defined(__OPTIMIZE__) && !defined(QEL_SANITIZE)
#define QEL_ALU_INLINE __attribute__((always_inline)) inline
#else
#define QEL_ALU_INLINE inline
#endif

namespace qel::x86 {

// PF for every low byte: set for an even number of one bits.
inline constexpr std::array<uint8_t, 256> kParityTable = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int bits = 0;
    for (int b = 0; b < 8; ++b) bits += (i >> b) & 1;
    table[i] = (bits & 1) ? 0 : kFlagPf;
  }
  return table;
}();

template <int W>
struct Width {
  static constexpr uint32_t kMask = W == 8 ? 0xFFu : (W == 16 ? 0xFFFFu : 0xFFFFFFFFu);
  static constexpr uint32_t kSign = W == 8 ? 0x80u : (W == 16 ? 0x8000u : 0x80000000u);
};

template <int W>
QEL_ALU_INLINE uint32_t SignExtendW(uint32_t value) {
  if constexpr (W == 8) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
  if constexpr (W == 16) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
  return value;
}

// ZF, SF and PF of a result already masked to the width.
template <int W>
QEL_ALU_INLINE uint32_t SzpFlags(uint32_t result) {
  return (result == 0 ? kFlagZf : 0) | ((result >> (W - 8)) & kFlagSf) | kParityTable[result & 0xFF];
}

enum AluOperation : int { kAdd = 0, kOr = 1, kAdc = 2, kSbb = 3, kAnd = 4, kSub = 5, kXor = 6, kCmp = 7 };

// Computes one of the eight ALU operations and replaces the six arithmetic
// flags in `flags`. The result is masked to the width.
template <int W>
QEL_ALU_INLINE uint32_t AluCompute(int operation, uint32_t a, uint32_t b, uint32_t& flags) {
  constexpr uint32_t mask = Width<W>::kMask;
  a &= mask;
  b &= mask;
  uint32_t result;
  uint32_t newFlags;
  switch (operation) {
    case kAdd:
    case kAdc: {
      const uint64_t carryIn = operation == kAdc ? (flags & kFlagCf) : 0;
      const uint64_t wide = uint64_t{a} + b + carryIn;
      result = static_cast<uint32_t>(wide) & mask;
      newFlags = static_cast<uint32_t>(wide >> W) & 1;
      newFlags |= (((a ^ result) & (b ^ result)) >> (W - 1) & 1) << 11;
      newFlags |= (a ^ b ^ result) & kFlagAf;
      break;
    }
    case kSub:
    case kSbb:
    case kCmp: {
      const uint64_t borrowIn = operation == kSbb ? (flags & kFlagCf) : 0;
      const uint64_t wide = uint64_t{a} - b - borrowIn;
      result = static_cast<uint32_t>(wide) & mask;
      newFlags = uint64_t{a} < uint64_t{b} + borrowIn ? kFlagCf : 0;
      newFlags |= (((a ^ b) & (a ^ result)) >> (W - 1) & 1) << 11;
      newFlags |= (a ^ b ^ result) & kFlagAf;
      break;
    }
    case kOr:
      result = a | b;
      newFlags = 0;
      break;
    case kAnd:
      result = a & b;
      newFlags = 0;
      break;
    default:
      result = a ^ b;
      newFlags = 0;
      break;
  }
  flags = (flags & ~kArithmeticFlags) | newFlags | SzpFlags<W>(result) | kFlagReserved1;
  return result;
}

inline uint32_t AluComputeWidth(int width, int operation, uint32_t a, uint32_t b, uint32_t& flags) {
  if (width == 8) return AluCompute<8>(operation, a, b, flags);
  if (width == 16) return AluCompute<16>(operation, a, b, flags);
  return AluCompute<32>(operation, a, b, flags);
}

// INC and DEC: ADD or SUB of 1 with CF kept.
template <int W>
QEL_ALU_INLINE uint32_t IncDec(bool decrement, uint32_t a, uint32_t& flags) {
  const uint32_t carry = flags & kFlagCf;
  const uint32_t result = AluCompute<W>(decrement ? kSub : kAdd, a, 1, flags);
  flags = (flags & ~kFlagCf) | carry;
  return result;
}

}  // namespace qel::x86
