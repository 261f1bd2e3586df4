// Arithmetic and logic with the 80486 flag rules. Flags are computed at once
// (no deferred evaluation) so that EFLAGS is always exact for the BIOS, the
// debugger and save states. On an x86-64 host compiled with GCC or Clang the
// host's own instruction computes them (its ADD, SUB, logic, INC and DEC set
// the defined flags exactly as the 80486 does, and LAHF/SETO read them in the
// guest's bit positions); elsewhere the portable branch-free formulas do.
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QEL_PORTABLE_FLAGS)
#define QEL_HOST_FLAGS 1
#else
#define QEL_HOST_FLAGS 0
#endif

// Computes one of the eight ALU operations and replaces the six arithmetic
// flags in `flags`. The result is masked to the width.
template <int W>
QEL_ALU_INLINE uint32_t AluComputePortable(int operation, uint32_t a, uint32_t b, uint32_t& flags) {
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

#if QEL_HOST_FLAGS
// After the host instruction, the flags it set in their EFLAGS positions
// in EAX: LAHF puts SF, ZF, AF, PF and CF (and bit 1, always set, as EFLAGS
// has it) into AH, SETO puts OF into AL, where a shift by 3 and a rotate of
// AX by 8 leave it at bit 11 and the other flags in bits 0-7. PUSHF would
// read them in one step, but it is several times slower on common hosts.
#define QEL_READ_HOST_FLAGS "\n\tlahf\n\tseto %%al\n\tshlb $3, %%al\n\trolw $8, %%ax"

// The bits of QEL_READ_HOST_FLAGS' result that are flags.
inline constexpr uint32_t kHostFlagBits = kArithmeticFlags | kFlagReserved1;

// One host instruction of the width on `a` and `b`, and its flags into
// `host` (bits beyond kHostFlagBits undefined).
#define QEL_HOST_OP(W, insn, a, b, host)                                                                     \
  do {                                                                                                       \
    if constexpr (W == 8) {                                                                                  \
      asm(insn "b %b[bv], %b[av]" QEL_READ_HOST_FLAGS : [av] "+q"(a), "=&a"(host) : [bv] "q"(b) : "cc");     \
    } else if constexpr (W == 16) {                                                                          \
      asm(insn "w %w[bv], %w[av]" QEL_READ_HOST_FLAGS : [av] "+r"(a), "=&a"(host) : [bv] "r"(b) : "cc");     \
    } else {                                                                                                 \
      asm(insn "l %[bv], %[av]" QEL_READ_HOST_FLAGS : [av] "+r"(a), "=&a"(host) : [bv] "r"(b) : "cc");       \
    }                                                                                                        \
  } while (0)

// The same for ADC and SBB, with the guest's carry loaded into the host's
// CF first.
#define QEL_HOST_OP_CARRY(W, insn, a, b, carry, host)                                                        \
  do {                                                                                                       \
    if constexpr (W == 8) {                                                                                  \
      asm("btl $0, %[cv]\n\t" insn "b %b[bv], %b[av]" QEL_READ_HOST_FLAGS                                    \
          : [av] "+q"(a), "=&a"(host) : [bv] "q"(b), [cv] "r"(carry) : "cc");                                \
    } else if constexpr (W == 16) {                                                                          \
      asm("btl $0, %[cv]\n\t" insn "w %w[bv], %w[av]" QEL_READ_HOST_FLAGS                                    \
          : [av] "+r"(a), "=&a"(host) : [bv] "r"(b), [cv] "r"(carry) : "cc");                                \
    } else {                                                                                                 \
      asm("btl $0, %[cv]\n\t" insn "l %[bv], %[av]" QEL_READ_HOST_FLAGS                                      \
          : [av] "+r"(a), "=&a"(host) : [bv] "r"(b), [cv] "r"(carry) : "cc");                                \
    }                                                                                                        \
  } while (0)

template <int W>
QEL_ALU_INLINE uint32_t AluCompute(int operation, uint32_t a, uint32_t b, uint32_t& flags) {
  constexpr uint32_t mask = Width<W>::kMask;
  a &= mask;
  b &= mask;
  uint32_t host;
  // Logic operations clear CF and OF, as the host's do, and AF (which the
  // host leaves undefined).
  uint32_t kept = kHostFlagBits;
  switch (operation) {
    case kAdd: QEL_HOST_OP(W, "add", a, b, host); break;
    case kAdc: {
      const uint32_t carry = flags & kFlagCf;
      QEL_HOST_OP_CARRY(W, "adc", a, b, carry, host);
      break;
    }
    case kSbb: {
      const uint32_t carry = flags & kFlagCf;
      QEL_HOST_OP_CARRY(W, "sbb", a, b, carry, host);
      break;
    }
    case kOr: QEL_HOST_OP(W, "or", a, b, host); kept &= ~kFlagAf; break;
    case kAnd: QEL_HOST_OP(W, "and", a, b, host); kept &= ~kFlagAf; break;
    case kXor: QEL_HOST_OP(W, "xor", a, b, host); kept &= ~kFlagAf; break;
    default: QEL_HOST_OP(W, "sub", a, b, host); break;
  }
  flags = (flags & ~kArithmeticFlags) | (host & kept);
  return a;
}

// INC and DEC: ADD or SUB of 1 with CF kept (the host's INC and DEC keep it
// too, but it holds the host's carry, not the guest's).
template <int W>
QEL_ALU_INLINE uint32_t IncDec(bool decrement, uint32_t a, uint32_t& flags) {
  a &= Width<W>::kMask;
  const uint32_t one = 1;
  uint32_t host;
  if (decrement) {
    QEL_HOST_OP(W, "sub", a, one, host);
  } else {
    QEL_HOST_OP(W, "add", a, one, host);
  }
  flags = (flags & ~(kArithmeticFlags & ~kFlagCf)) | (host & (kHostFlagBits & ~kFlagCf));
  return a;
}
#undef QEL_HOST_OP_CARRY
#undef QEL_HOST_OP
#else
template <int W>
QEL_ALU_INLINE uint32_t AluCompute(int operation, uint32_t a, uint32_t b, uint32_t& flags) {
  return AluComputePortable<W>(operation, a, b, flags);
}
#endif

inline uint32_t AluComputeWidth(int width, int operation, uint32_t a, uint32_t b, uint32_t& flags) {
  if (width == 8) return AluCompute<8>(operation, a, b, flags);
  if (width == 16) return AluCompute<16>(operation, a, b, flags);
  return AluCompute<32>(operation, a, b, flags);
}

// INC and DEC: ADD or SUB of 1 with CF kept.
template <int W>
QEL_ALU_INLINE uint32_t IncDecPortable(bool decrement, uint32_t a, uint32_t& flags) {
  const uint32_t carry = flags & kFlagCf;
  const uint32_t result = AluComputePortable<W>(decrement ? kSub : kAdd, a, 1, flags);
  flags = (flags & ~kFlagCf) | carry;
  return result;
}

#if !QEL_HOST_FLAGS
template <int W>
QEL_ALU_INLINE uint32_t IncDec(bool decrement, uint32_t a, uint32_t& flags) {
  return IncDecPortable<W>(decrement, a, flags);
}
#endif

}  // namespace qel::x86
