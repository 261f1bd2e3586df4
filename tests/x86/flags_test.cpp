// Flag results of the ALU, shift and rotate, multiply and divide and
// bit-scan families at 8, 16 and 32 bits over boundary operands, with the
// host processor as the reference. Flags the 80486 leaves undefined are
// masked per case.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/x86/instruction_harness.h"

#if defined(__x86_64__) && !defined(_WIN32)

namespace qel::test {
namespace {

// These are the EFLAGS bits of the six arithmetic flags; comparing through kArith ignores IF, TF,
// DF and reserved bit 1.
constexpr uint32_t kCf = 0x001, kPf = 0x004, kAf = 0x010, kZf = 0x040, kSf = 0x080, kOf = 0x800;
constexpr uint32_t kArith = kCf | kPf | kAf | kZf | kSf | kOf;

// value holds the result or low half, high holds the upper half of a multiply (AH, DX or EDX), and
// flags holds the host RFLAGS read by pushfq.
struct HostResult {
  uint64_t value = 0;
  uint64_t high = 0;
  uint32_t flags = 0;
};

// Host ALU: op 0 ADD ... 7 CMP, with CF preset to carryIn.
template <typename T>
HostResult HostAlu(int op, T a, T b, bool carryIn) {
  // 0x202 sets bits 1 and 9, and bit 0 is CF from carryIn, so the host ADC and SBB see the same
  // carry the emulated run is given.
  uint64_t in = 0x202 | (carryIn ? 1 : 0);
  uint64_t out = 0;
  // r starts as a and is the destination. In AT&T order the instruction computes r = r op b, so
  // for CMP r stays a.
  T r = a;
// The flags are read with pushfq right after the instruction, before any other instruction can
// change them. The "q" constraint restricts r and b to registers that have byte forms, so T can be
// uint8_t.
#define QEL_HOST_ALU(insn)                                                                             \
  asm volatile("push %[in]\n\tpopfq\n\t" insn " %[b], %[r]\n\tpushfq\n\tpop %[out]"                    \
               : [r] "+q"(r), [out] "=r"(out)                                                          \
               : [b] "q"(b), [in] "r"(in)                                                              \
               : "cc")
  switch (op) {
    case 0: QEL_HOST_ALU("add"); break;
    case 1: QEL_HOST_ALU("or"); break;
    case 2: QEL_HOST_ALU("adc"); break;
    case 3: QEL_HOST_ALU("sbb"); break;
    case 4: QEL_HOST_ALU("and"); break;
    case 5: QEL_HOST_ALU("sub"); break;
    case 6: QEL_HOST_ALU("xor"); break;
    default: QEL_HOST_ALU("cmp"); break;
  }
#undef QEL_HOST_ALU
  return {static_cast<uint64_t>(r), 0, static_cast<uint32_t>(out)};
}

template <typename T>
HostResult HostShift(int op, T a, uint8_t count, bool carryIn, uint32_t otherFlags) {
  // otherFlags presets OF and AF, so a shift that leaves them unchanged shows them still set.
  uint64_t in = 0x202 | (carryIn ? 1 : 0) | otherFlags;
  uint64_t out = 0;
  T r = a;
// The count must be in CL. The host masks it to five bits for 8, 16 and 32-bit operands, just as
// the emulated CPU is expected to.
#define QEL_HOST_SHIFT(insn)                                                                           \
  asm volatile("push %[in]\n\tpopfq\n\t" insn " %%cl, %[r]\n\tpushfq\n\tpop %[out]"                    \
               : [r] "+q"(r), [out] "=r"(out)                                                          \
               : "c"(count), [in] "r"(in)                                                              \
               : "cc")
  switch (op) {
    case 0: QEL_HOST_SHIFT("rol"); break;
    case 1: QEL_HOST_SHIFT("ror"); break;
    case 2: QEL_HOST_SHIFT("rcl"); break;
    case 3: QEL_HOST_SHIFT("rcr"); break;
    case 4: QEL_HOST_SHIFT("shl"); break;
    case 5: QEL_HOST_SHIFT("shr"); break;
    case 6: QEL_HOST_SHIFT("sal"); break;
    default: QEL_HOST_SHIFT("sar"); break;
  }
#undef QEL_HOST_SHIFT
  return {static_cast<uint64_t>(r), 0, static_cast<uint32_t>(out)};
}

// One-operand multiply with the accumulator (8: AX = AL * b).
template <typename T>
HostResult HostMultiply(bool signedForm, T a, T b) {
  uint64_t out = 0;
  HostResult result;
  // The byte form multiplies AL by b into AX. The "+a" constraint binds ax to AX with AL = a.
  if constexpr (sizeof(T) == 1) {
    uint16_t ax = a;
    if (signedForm) {
      asm volatile("imulb %[b]\n\tpushfq\n\tpop %[out]" : "+a"(ax), [out] "=r"(out) : [b] "q"(b) : "cc");
    } else {
      asm volatile("mulb %[b]\n\tpushfq\n\tpop %[out]" : "+a"(ax), [out] "=r"(out) : [b] "q"(b) : "cc");
    }
    result.value = ax & 0xFF;
    result.high = ax >> 8;
  } else {
    // The 16 and 32-bit forms write the product to DX:AX or EDX:EAX; hi is output only.
    T lo = a;
    T hi = 0;
    if (signedForm) {
      asm volatile("imul %[b]\n\tpushfq\n\tpop %[out]" : "+a"(lo), "=d"(hi), [out] "=r"(out) : [b] "r"(b) : "cc");
    } else {
      asm volatile("mul %[b]\n\tpushfq\n\tpop %[out]" : "+a"(lo), "=d"(hi), [out] "=r"(out) : [b] "r"(b) : "cc");
    }
    result.value = lo;
    result.high = hi;
  }
  result.flags = static_cast<uint32_t>(out);
  return result;
}

// There are twelve values around zero, the sign bit and the top value, plus two patterns. For
// width 16: mask FFFFh, sign 8000h, giving 7FFFh, 8000h, 8001h, FFFEh, FFFFh, 5A5Ah and 5678h.
std::vector<uint32_t> Boundaries(int width) {
  const uint32_t mask = width == 8 ? 0xFFu : (width == 16 ? 0xFFFFu : 0xFFFFFFFFu);
  const uint32_t sign = (mask >> 1) + 1;
  std::vector<uint32_t> values = {0, 1, 2, 0x0F, 0x10, sign - 1, sign, sign + 1, mask - 1, mask, 0x5A5A5A5Au & mask,
                                  0x12345678u & mask};
  return values;
}

uint32_t Mask(int width) { return width == 8 ? 0xFFu : (width == 16 ? 0xFFFFu : 0xFFFFFFFFu); }

// Without 66h the harness decodes 16-bit operands, so only the 32-bit width adds the prefix. Width
// 8 differs by taking the even opcode instead.
std::vector<uint8_t> WithSize(int width, std::vector<uint8_t> bytes) {
  if (width == 32) bytes.insert(bytes.begin(), 0x66);
  return bytes;
}

// One harness is reused for every case of a width; each case sets the registers it reads.
class FlagsTest : public ::testing::TestWithParam<int> {
 protected:
  InstructionHarness harness;
};

TEST_P(FlagsTest, AluMatchesHost) {
  const int width = GetParam();
  for (int op = 0; op < 8; ++op) {
    for (uint32_t a : Boundaries(width)) {
      for (uint32_t b : Boundaries(width)) {
        for (bool carry : {false, true}) {
          HostResult host;
          if (width == 8) host = HostAlu<uint8_t>(op, static_cast<uint8_t>(a), static_cast<uint8_t>(b), carry);
          if (width == 16) host = HostAlu<uint16_t>(op, static_cast<uint16_t>(a), static_cast<uint16_t>(b), carry);
          if (width == 32) host = HostAlu<uint32_t>(op, a, b, carry);
          x86::Cpu& cpu = harness.Cpu();
          // The bits above the operand hold a pattern, and only the operand width is compared
          // below.
          cpu.regs[0] = (0xA5A5A5A5u & ~Mask(width)) | a;
          cpu.regs[3] = b;
          // op r/m, reg with AL/AX/EAX as r/m and BL/BX/EBX as reg.
          harness.Run(WithSize(width, {static_cast<uint8_t>(op * 8 + (width == 8 ? 0 : 1)), 0xD8}), carry ? 1 : 0);
          // CMP writes no result, so the accumulator must still hold a.
          const uint32_t expected = op == 7 ? a : static_cast<uint32_t>(host.value);
          EXPECT_EQ(cpu.regs[0] & Mask(width), expected) << "op " << op << " a " << a << " b " << b;
          EXPECT_EQ(cpu.eflags & kArith, host.flags & kArith) << "op " << op << " a " << a << " b " << b << " cf "
                                                              << carry;
        }
      }
    }
  }
}

TEST_P(FlagsTest, ShiftsAndRotatesMatchHost) {
  const int width = GetParam();
  for (int op = 0; op < 8; ++op) {
    for (uint32_t a : Boundaries(width)) {
      // Count 0 changes no flags and count 1 defines OF. The counts 8, 16 and 32 sit at the
      // widths, and 32 and 33 mask to 0 and 1.
      for (uint8_t count : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33}) {
        for (bool carry : {false, true}) {
          // OF and AF preset so "unchanged" is visible.
          const uint32_t preset = kOf | kAf;
          HostResult host;
          if (width == 8) host = HostShift<uint8_t>(op, static_cast<uint8_t>(a), count, carry, preset);
          if (width == 16) host = HostShift<uint16_t>(op, static_cast<uint16_t>(a), count, carry, preset);
          if (width == 32) host = HostShift<uint32_t>(op, a, count, carry, preset);
          x86::Cpu& cpu = harness.Cpu();
          cpu.regs[0] = a;
          cpu.regs[1] = count;
          harness.Run(WithSize(width, {static_cast<uint8_t>(width == 8 ? 0xD2 : 0xD3),
                                       static_cast<uint8_t>(0xC0 | (op << 3))}),
                      preset | (carry ? 1 : 0));
          // The count is masked to five bits: 33 acts as 1.
          const uint32_t masked = count & 31;
          uint32_t compare = kArith;
          const bool rotate = op < 4;
          // With a zero count every arithmetic flag must stay as preset.
          if (masked == 0) {
            compare = kArith;
          } else {
            compare &= ~kAf;  // AF is undefined after a non-zero shift.
            if (masked != 1) compare &= ~kOf;
            // Rotates affect only CF and OF, and OF is already excluded unless the count is 1. For
            // example, ROL by 9 compares CF alone.
            if (rotate) compare &= kCf | kOf;
            // A plain shift by at least the width leaves CF undefined.
            if (!rotate && static_cast<int>(masked) >= width) compare &= ~kCf;
          }
          EXPECT_EQ(cpu.regs[0] & Mask(width), static_cast<uint32_t>(host.value) & Mask(width))
              << "op " << op << " a " << a << " count " << int(count);
          EXPECT_EQ(cpu.eflags & compare, host.flags & compare)
              << "op " << op << " a " << a << " count " << int(count) << " cf " << carry;
        }
      }
    }
  }
}

TEST_P(FlagsTest, MultiplyMatchesHost) {
  const int width = GetParam();
  for (bool signedForm : {false, true}) {
    for (uint32_t a : Boundaries(width)) {
      for (uint32_t b : Boundaries(width)) {
        HostResult host;
        if (width == 8) host = HostMultiply<uint8_t>(signedForm, static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        if (width == 16) host = HostMultiply<uint16_t>(signedForm, static_cast<uint16_t>(a), static_cast<uint16_t>(b));
        if (width == 32) host = HostMultiply<uint32_t>(signedForm, a, b);
        x86::Cpu& cpu = harness.Cpu();
        cpu.regs[0] = a;
        // EDX is cleared so that the high half checked below must come from the multiply.
        cpu.regs[2] = 0;
        cpu.regs[3] = b;
        harness.Run(WithSize(width, {static_cast<uint8_t>(width == 8 ? 0xF6 : 0xF7),
                                     static_cast<uint8_t>(signedForm ? 0xEB : 0xE3)}));
        if (width == 8) {
          EXPECT_EQ(cpu.regs[0] & 0xFFFF, host.value | (host.high << 8));
        } else {
          EXPECT_EQ(cpu.regs[0] & Mask(width), host.value);
          EXPECT_EQ(cpu.regs[2] & Mask(width), host.high);
        }
        // Only CF and OF are defined after MUL and IMUL.
        EXPECT_EQ(cpu.eflags & (kCf | kOf), host.flags & (kCf | kOf)) << "a " << a << " b " << b;
      }
    }
  }
}

TEST_P(FlagsTest, DivideMatchesHostOrRaisesDivideError) {
  const int width = GetParam();
  for (bool signedForm : {false, true}) {
    // The high halves are zero, one (which overflows a divisor of 1) and all ones (negative when
    // signed).
    for (uint32_t high : {0u, 1u, Mask(width)}) {
      for (uint32_t low : Boundaries(width)) {
        for (uint32_t divisor : Boundaries(width)) {
          x86::Cpu& cpu = harness.Cpu();
          // A previous case may have stopped on a divide error, so the stop state is reset.
          cpu.halted = 0;
          cpu.stopText.clear();
          cpu.regs[3] = divisor;
          // The byte form divides AX, so high goes to AH and low to AL; the wider forms take high
          // from DX or EDX.
          const uint32_t saveA = width == 8 ? ((high & 0xFF) << 8) | low : low;
          cpu.regs[0] = saveA;
          cpu.regs[2] = width == 8 ? 0 : high;
          // F3h is reg 6 (DIV) and FBh is reg 7 (IDIV), dividing by BL, BX or EBX.
          harness.Run(WithSize(width, {static_cast<uint8_t>(width == 8 ? 0xF6 : 0xF7),
                                       static_cast<uint8_t>(signedForm ? 0xFB : 0xF3)}));
          // Reference by host arithmetic in 128-bit-safe form.
          const int shift = width;
          bool fault = (divisor & Mask(width)) == 0;
          uint64_t q = 0, r = 0;
          if (!fault && !signedForm) {
            // The dividend has up to 64 bits, so it is built in 128 bits. At width 16, high 1, low
            // 0 and divisor 1 give quotient 10000h > FFFFh, a fault.
            const unsigned __int128 dividend = (static_cast<unsigned __int128>(high & Mask(width)) << shift) | low;
            const unsigned __int128 quotient = dividend / divisor;
            fault = quotient > Mask(width);
            q = static_cast<uint64_t>(quotient);
            r = static_cast<uint64_t>(dividend % divisor);
          } else if (!fault) {
            // Shifting left by 32 - width puts the operand's top bit in bit 31, and the arithmetic
            // right shift copies it back down. At width 8, high FFh becomes -1.
            const __int128 h = static_cast<int64_t>(static_cast<int32_t>(high << (32 - width)) >> (32 - width));
            const __int128 dividend = h * (static_cast<__int128>(1) << shift) + low;
            const __int128 d = static_cast<int32_t>(divisor << (32 - width)) >> (32 - width);
            // C++ division truncates toward zero and the remainder takes the dividend's sign,
            // matching IDIV.
            const __int128 quotient = dividend / d;
            const __int128 limit = static_cast<__int128>(1) << (width - 1);
            // A signed quotient must lie in [-2^(w-1), 2^(w-1) - 1]; at width 8, 128 faults and
            // -128 fits.
            fault = quotient >= limit || quotient < -limit;
            q = static_cast<uint64_t>(quotient) & Mask(width);
            r = static_cast<uint64_t>(dividend % d) & Mask(width);
          }
          // On a fault the run stops with the divide-error text, EIP still at the instruction, and
          // the accumulator unchanged.
          if (fault) {
            EXPECT_TRUE(cpu.halted);
            EXPECT_EQ(cpu.stopText, "Real-mode exception: Divide error");
            EXPECT_EQ(cpu.eip, 0x7C00u);
            EXPECT_EQ(cpu.regs[0], saveA);
          } else if (width == 8) {
            // For the byte form, AL holds the quotient and AH the remainder.
            EXPECT_EQ(cpu.regs[0] & 0xFFFF, q | (r << 8)) << low << "/" << divisor;
          } else {
            EXPECT_EQ(cpu.regs[0] & Mask(width), q) << high << ":" << low << "/" << divisor;
            EXPECT_EQ(cpu.regs[2] & Mask(width), r);
          }
        }
      }
    }
  }
}

// BSF and BSR have no byte form, so their table holds 16 and 32 bits only.
class BitScanFlagsTest : public FlagsTest {};

TEST_P(BitScanFlagsTest, MatchesHost) {
  const int width = GetParam();
  for (bool reverse : {false, true}) {
    for (uint32_t value : Boundaries(width)) {
      uint64_t out = 0;
      // 7777h is a sentinel; the host result is used only for a non-zero source.
      uint32_t host = 0x7777;
      if (width == 16) {
        uint16_t r = 0x7777;
        const uint16_t v = static_cast<uint16_t>(value);
        if (reverse) {
          asm volatile("bsr %[v], %[r]\n\tpushfq\n\tpop %[o]" : [r] "+r"(r), [o] "=r"(out) : [v] "r"(v) : "cc");
        } else {
          asm volatile("bsf %[v], %[r]\n\tpushfq\n\tpop %[o]" : [r] "+r"(r), [o] "=r"(out) : [v] "r"(v) : "cc");
        }
        host = r;
      } else {
        uint32_t r = 0x7777;
        if (reverse) {
          asm volatile("bsr %[v], %[r]\n\tpushfq\n\tpop %[o]" : [r] "+r"(r), [o] "=r"(out) : [v] "r"(value) : "cc");
        } else {
          asm volatile("bsf %[v], %[r]\n\tpushfq\n\tpop %[o]" : [r] "+r"(r), [o] "=r"(out) : [v] "r"(value) : "cc");
        }
        host = r;
      }
      x86::Cpu& cpu = harness.Cpu();
      cpu.regs[0] = 0x7777;
      cpu.regs[3] = value;
      // ModRM C3h is mod 3, reg 0 (AX/EAX destination) and r/m 3 (BX/EBX source).
      harness.Run(WithSize(width, {0x0F, static_cast<uint8_t>(reverse ? 0xBD : 0xBC), 0xC3}));
      // ZF is the only flag compared; it shows whether the source was zero.
      EXPECT_EQ(cpu.eflags & kZf, out & kZf) << value;
      // A zero source leaves the destination unchanged on the 80486.
      const uint32_t expected = value != 0 ? host & Mask(width) : 0x7777u;
      EXPECT_EQ(cpu.regs[0] & Mask(width), expected) << value;
    }
  }
}

std::string WidthName(const ::testing::TestParamInfo<int>& info) { return "W" + std::to_string(info.param); }

// The parameter names come out as W8, W16 and W32.
INSTANTIATE_TEST_SUITE_P(Widths, FlagsTest, ::testing::Values(8, 16, 32), WidthName);
INSTANTIATE_TEST_SUITE_P(Widths, BitScanFlagsTest, ::testing::Values(16, 32), WidthName);

}  // namespace
}  // namespace qel::test

#endif

// The ALU and shifts the interpreter runs (the host's own instructions on an x86-64
// build) against the portable formulas, which other hosts compile: both must
// give the same result and the same EFLAGS for every operation and width,
// whatever the flags held before.
#include "x86/alu.h"
#include "x86/handlers.h"

namespace qel::test {
namespace {

// Both paths start from the same flags, and the whole flag word must match, so bits an operation
// must leave alone are checked too.
template <int W>
void CompareAluWithPortable(uint32_t a, uint32_t b, uint32_t before) {
  for (int op = 0; op < 8; ++op) {
    uint32_t fast = before;
    uint32_t portable = before;
    const uint32_t r1 = x86::AluCompute<W>(op, a, b, fast);
    const uint32_t r2 = x86::AluComputePortable<W>(op, a, b, portable);
    ASSERT_EQ(r1, r2) << "W" << W << " op " << op << " " << a << " " << b;
    ASSERT_EQ(fast, portable) << "W" << W << " op " << op << " " << a << " " << b << " flags " << before;
  }
  for (int op = 0; op < 8; ++op) {
    uint32_t fast = before;
    uint32_t portable = before;
    const uint32_t r1 = x86::ShiftRotateW<W>(fast, op, a, b);
    // The false template argument selects the form compared against the default one; b & 31 in the
    // messages is the effective count.
    const uint32_t r2 = x86::ShiftRotateW<W, false>(portable, op, a, b);
    ASSERT_EQ(r1, r2) << "W" << W << " shift " << op << " " << a << " by " << (b & 31);
    ASSERT_EQ(fast, portable) << "W" << W << " shift " << op << " " << a << " by " << (b & 31) << " flags " << before;
  }
  // INC and DEC keep CF, so the starting flags with CF set and with it clear both check this.
  for (const bool decrement : {false, true}) {
    uint32_t fast = before;
    uint32_t portable = before;
    ASSERT_EQ(x86::IncDec<W>(decrement, a, fast), x86::IncDecPortable<W>(decrement, a, portable));
    ASSERT_EQ(fast, portable) << "W" << W << (decrement ? " DEC " : " INC ") << a << " flags " << before;
  }
}

TEST(AluFlags, InterpreterAluMatchesPortableFormulas) {
  const uint32_t edges[] = {0,          1,          2,          3,          7,          8,          9,
                            15,         16,         17,         31,         32,         33,          0x0F,       0x10,       0x7F,       0x80,
                            0xFF,       0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                            0x80000000, 0xFFFFFFFF, 0x12345678, 0xEDCBA987, 0x00FF00FF, 0xFF00FF01};
  // Unrelated bits set and clear (IF, DF, TF) and both states of CF.
  const uint32_t befores[] = {0x002, 0x003, 0x8D7, 0xFD7, 0x702, 0x2 | 0x10 | 0x40};
  for (uint32_t before : befores) {
    for (uint32_t a : edges) {
      for (uint32_t b : edges) {
        CompareAluWithPortable<8>(a, b, before);
        CompareAluWithPortable<16>(a, b, before);
        CompareAluWithPortable<32>(a, b, before);
      }
    }
  }
  // This is a xorshift32 generator with a fixed non-zero seed, so the sequence never reaches zero
  // and a failure repeats from run to run.
  uint32_t seed = 0x2468ACE1u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (int i = 0; i < 20000; ++i) {
    // Masking with FD5h keeps CF, PF, AF, ZF, SF, TF, IF, DF and OF, and then sets reserved bit 1.
    const uint32_t a = next(), b = next(), before = (next() & 0xFD5) | 2;
    CompareAluWithPortable<8>(a, b, before);
    CompareAluWithPortable<16>(a, b, before);
    CompareAluWithPortable<32>(a, b, before);
  }
}

}  // namespace
}  // namespace qel::test
