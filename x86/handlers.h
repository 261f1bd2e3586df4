// Width-templated instruction bodies shared by the one-byte and the 0Fh
// opcode maps: ALU forms with their write-back rules, shifts and rotates,
// and the small control-transfer helpers.
#pragma once
#include "x86/alu.h"
#include "x86/cpu_inline.h"

namespace qel::x86 {

// Writes an arithmetic result to r/m; a faulting memory write puts EFLAGS
// back as it was before the instruction.
template <int W>
QEL_INLINE void WriteBackKeepFlags(Cpu& cpu, const ModRmOperand& operand, uint32_t value, uint32_t savedFlags) {
  if (operand.isRegister) {
    SetRegW<W>(cpu, operand.reg, value);
    return;
  }
  try {
    WriteMemW<W>(cpu, operand.segment, operand.offset, value);
  } catch (...) {
    cpu.eflags = savedFlags;
    ++cpu.Board().statCounters[kStatFlagsRestored];
    throw;
  }
}

// The same for an operand known to be in memory.
template <int W>
QEL_INLINE void WriteMemKeepFlags(Cpu& cpu, const ModRmOperand& operand, uint32_t value, uint32_t savedFlags) {
  try {
    WriteMemW<W>(cpu, operand.segment, operand.offset, value);
  } catch (...) {
    cpu.eflags = savedFlags;
    ++cpu.Board().statCounters[kStatFlagsRestored];
    throw;
  }
}

// The shift and rotate group. The count is masked to five bits for every
// width, as the 80486 does; RCL and RCR rotate through CF over W + 1 bits.
// HostFlags false forces the portable formulas (a test compares the two).
template <int W, bool HostFlags = QEL_HOST_FLAGS != 0>
QEL_INLINE uint32_t ShiftRotateW(uint32_t& flags, int operation, uint32_t value, uint32_t count) {
  constexpr uint32_t mask = Width<W>::kMask;
  count &= 31;
  value &= mask;
  if (count == 0) return value;
#if QEL_HOST_FLAGS
  // SHL, SHR and SAR by less than the width: the host's shift gives CF, ZF,
  // SF and PF, and OF where it is defined (a count of 1). AF is left alone.
  if (HostFlags && operation >= 4 && count < W) {
    uint32_t host;
#define QEL_HOST_SHIFT(insn)                                                                                   \
  do {                                                                                                         \
    if constexpr (W == 8) {                                                                                    \
      asm(insn "b %%cl, %b[v]" QEL_READ_HOST_FLAGS : [v] "+q"(value), "=&a"(host) : "c"(count) : "cc");        \
    } else if constexpr (W == 16) {                                                                            \
      asm(insn "w %%cl, %w[v]" QEL_READ_HOST_FLAGS : [v] "+r"(value), "=&a"(host) : "c"(count) : "cc");        \
    } else {                                                                                                   \
      asm(insn "l %%cl, %[v]" QEL_READ_HOST_FLAGS : [v] "+r"(value), "=&a"(host) : "c"(count) : "cc");         \
    }                                                                                                          \
  } while (0)
    if (operation == 5) {
      QEL_HOST_SHIFT("shr");
    } else if (operation == 7) {
      QEL_HOST_SHIFT("sar");
    } else {
      QEL_HOST_SHIFT("shl");
    }
#undef QEL_HOST_SHIFT
    const uint32_t set = kFlagCf | kFlagZf | kFlagSf | kFlagPf | (count == 1 ? kFlagOf : 0);
    flags = (flags & ~set) | (host & (set | kFlagReserved1));
    return value;
  }
#endif
  uint32_t cf = flags & kFlagCf;
  uint32_t of = flags & kFlagOf;
  uint32_t result;
  switch (operation) {
    case 0: {  // ROL
      const uint32_t c = count % W;
      result = c ? ((value << c) | (value >> (W - c))) & mask : value;
      cf = result & 1;
      if (count == 1) of = (((result >> (W - 1)) ^ cf) & 1) << 11;
      flags = (flags & ~(kFlagCf | kFlagOf)) | cf | of;
      return result;
    }
    case 1: {  // ROR
      const uint32_t c = count % W;
      result = c ? ((value >> c) | (value << (W - c))) & mask : value;
      cf = (result >> (W - 1)) & 1;
      if (count == 1) of = (((result >> (W - 1)) ^ (result >> (W - 2))) & 1) << 11;
      flags = (flags & ~(kFlagCf | kFlagOf)) | cf | of;
      return result;
    }
    case 2:    // RCL
    case 3: {  // RCR
      const uint32_t n = count % (W + 1);
      constexpr uint64_t wideMask = (uint64_t{1} << (W + 1)) - 1;
      const uint64_t combined = (uint64_t{cf} << W) | value;
      uint64_t rotated = combined;
      if (n != 0) {
        rotated = operation == 2 ? ((combined << n) | (combined >> (W + 1 - n))) & wideMask
                                 : ((combined >> n) | (combined << (W + 1 - n))) & wideMask;
      }
      result = static_cast<uint32_t>(rotated) & mask;
      cf = static_cast<uint32_t>(rotated >> W) & 1;
      if (count == 1) {
        of = operation == 2 ? (((result >> (W - 1)) ^ cf) & 1) << 11
                            : (((result >> (W - 1)) ^ (result >> (W - 2))) & 1) << 11;
      }
      flags = (flags & ~(kFlagCf | kFlagOf)) | cf | of;
      return result;
    }
    case 4:
    case 6: {  // SHL, SAL
      const uint64_t wide = uint64_t{value} << count;
      result = static_cast<uint32_t>(wide) & mask;
      cf = static_cast<uint32_t>(wide >> W) & 1;
      if (count == 1) of = (((result >> (W - 1)) ^ cf) & 1) << 11;
      break;
    }
    case 5:  // SHR
      result = value >> count;
      cf = (value >> (count - 1)) & 1;
      if (count == 1) of = ((value >> (W - 1)) & 1) << 11;
      break;
    default: {  // SAR
      const int64_t signedValue = static_cast<int64_t>(static_cast<int32_t>(SignExtendW<W>(value)));
      result = static_cast<uint32_t>(signedValue >> count) & mask;
      cf = static_cast<uint32_t>(signedValue >> (count - 1)) & 1;
      if (count == 1) of = 0;
      break;
    }
  }
  flags = (flags & ~(kFlagCf | kFlagOf | kFlagZf | kFlagSf | kFlagPf)) | cf | of | SzpFlags<W>(result) |
          kFlagReserved1;
  return result;
}

}  // namespace qel::x86
