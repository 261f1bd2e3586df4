// Arithmetic instruction bodies of the one-byte map: the ALU rows and
// group 1, shifts, group 3 (multiply and divide), IMUL with an immediate,
// INC/DEC and decimal adjust. Templates on the operand width, shared by the
// dispatch table and the full opcode map.
#pragma once
#include "x86/handlers.h"

namespace qel::x86::ops {

// Raises vector 6 with error code 0; the message becomes the CpuFault's text. It never returns, so
// callers need no value after it.
[[noreturn]] inline void InvalidOpcode(const char* message) { throw CpuFault(6, 0, message); }

// The register forms (mod 3) are taken first and whole: most arithmetic on
// registers never builds an operand record. The memory forms are out of line
// so the register forms stay small where the dispatch inlines them.
template <int W, int operation, bool toRegister>
QEL_INLINE void AluRmRegMemoryBody(Cpu& cpu, uint8_t modrm) {
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  // With toRegister the register is the destination and memory the source; otherwise memory is
  // read, combined with the register and written back, except for CMP, whose result is dropped so
  // a CMP with a memory destination never stores.
  if (toRegister) {
    const uint32_t a = GetRegW<W>(cpu, reg);
    const uint32_t b = ReadMemW<W>(cpu, rm.segment, rm.offset);
    const uint32_t result = AluCompute<W>(operation, a, b, cpu.eflags);
    if (operation != kCmp) SetRegW<W>(cpu, reg, result);
    return;
  }
  const uint32_t a = ReadMemW<W>(cpu, rm.segment, rm.offset);
  // The flags from before AluCompute replaced them are handed to the write along with the result.
  const uint32_t saved = cpu.eflags;
  const uint32_t result = AluCompute<W>(operation, a, GetRegW<W>(cpu, reg), cpu.eflags);
  if (operation != kCmp) WriteMemKeepFlags<W>(cpu, rm, result, saved);
}

template <int W, int operation, bool toRegister>
QEL_NOINLINE void AluRmRegMemory(Cpu& cpu, uint8_t modrm) {
  AluRmRegMemoryBody<W, operation, toRegister>(cpu, modrm);
}

template <int W, int operation, bool toRegister>
QEL_INLINE void AluRmReg(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  // A ModR/M byte below C0h has a mod field other than 3, so the r/m operand is in memory; C1h,
  // for example, is mod 3, reg 0, rm 1, a register form.
  if (QEL_UNLIKELY(modrm < 0xC0)) {
    // A word or doubleword operand read from memory into a register, the
    // common memory form of compiled code, is compiled into the caller.
    if constexpr (toRegister && W != 8) return AluRmRegMemoryBody<W, operation, toRegister>(cpu, modrm);
    return AluRmRegMemory<W, operation, toRegister>(cpu, modrm);
  }
  const int reg = (modrm >> 3) & 7;
  const int rm = modrm & 7;
  // The destination is reg when toRegister, else rm. Example: ADD r/m, reg with ModR/M D8h (mod 3,
  // reg 3, rm 0) has toRegister false, so a = EAX, b = EBX and the sum goes to EAX.
  const int destination = toRegister ? reg : rm;
  const uint32_t a = GetRegW<W>(cpu, destination);
  const uint32_t b = GetRegW<W>(cpu, toRegister ? rm : reg);
  const uint32_t result = AluCompute<W>(operation, a, b, cpu.eflags);
  if (operation != kCmp) SetRegW<W>(cpu, destination, result);
}

// Reads an immediate of the operand width from the code stream: one, two or four bytes for W 8, 16
// or 32, zero-extended into the return value.
template <int W>
QEL_INLINE uint32_t FetchImmediate(Cpu& cpu) {
  if constexpr (W == 8) return cpu.FetchCode8();
  if constexpr (W == 16) return cpu.FetchCode16();
  if constexpr (W == 32) return cpu.FetchCode32();
}

template <int W>
QEL_INLINE void AluAccumulator(Cpu& cpu, int operation) {
  // The operation comes at run time rather than as a template argument; the result goes to AL, AX
  // or EAX unless the operation is CMP, which only sets flags.
  const uint32_t b = FetchImmediate<W>(cpu);
  const uint32_t result = AluCompute<W>(operation, GetRegW<W>(cpu, kEax), b, cpu.eflags);
  if (operation != kCmp) SetRegW<W>(cpu, kEax, result);
}

// TEST r/m, r (84h, 85h) and TEST eAX, imm (A8h, A9h).
template <int W>
QEL_NOINLINE void TestRmRegMemory(Cpu& cpu, uint8_t modrm) {
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  // TEST is an AND whose result is discarded: only the flags change, so no write and no saved
  // flags are needed.
  AluCompute<W>(kAnd, ReadMemW<W>(cpu, rm.segment, rm.offset), GetRegW<W>(cpu, (modrm >> 3) & 7), cpu.eflags);
}

template <int W>
QEL_INLINE void TestRmReg(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  if (QEL_UNLIKELY(modrm < 0xC0)) return TestRmRegMemory<W>(cpu, modrm);
  // The rm and reg registers are ANDed; AND is symmetric, so the operand order does not change the
  // flags.
  AluCompute<W>(kAnd, GetRegW<W>(cpu, modrm & 7), GetRegW<W>(cpu, (modrm >> 3) & 7), cpu.eflags);
}

template <int W>
QEL_INLINE void TestAccumulator(Cpu& cpu) {
  AluCompute<W>(kAnd, GetRegW<W>(cpu, kEax), FetchImmediate<W>(cpu), cpu.eflags);
}

// Group 1: 80h-83h. 83h sign-extends its imm8.

template <int W>
QEL_NOINLINE void Group1Memory(Cpu& cpu, bool signExtendedByte, uint8_t modrm) {
  // The reg field is the operation, numbered as AluOperation (0 ADD through 7 CMP), so it goes
  // straight to AluCompute.
  const int operation = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  uint32_t b;
  // The immediate is fetched after DecodeModRm and before the memory read, since it follows any
  // addressing bytes in the instruction.
  if (signExtendedByte) {
    // For 83h an imm8 of FEh becomes FFFFFFFEh; AluCompute masks it to the width, so at W 16 it
    // acts as FFFEh, that is -2.
    b = SignExtendW<8>(cpu.FetchCode8());
  } else {
    b = FetchImmediate<W>(cpu);
  }
  const uint32_t a = ReadMemW<W>(cpu, rm.segment, rm.offset);
  const uint32_t saved = cpu.eflags;
  const uint32_t result = AluCompute<W>(operation, a, b, cpu.eflags);
  if (operation != kCmp) WriteMemKeepFlags<W>(cpu, rm, result, saved);
}

template <int W>
QEL_INLINE void Group1(Cpu& cpu, bool signExtendedByte) {
  const uint8_t modrm = cpu.FetchCode8();
  if (QEL_UNLIKELY(modrm < 0xC0)) return Group1Memory<W>(cpu, signExtendedByte, modrm);
  const int operation = (modrm >> 3) & 7;
  const int r = modrm & 7;
  const uint32_t b = signExtendedByte ? SignExtendW<8>(cpu.FetchCode8()) : FetchImmediate<W>(cpu);
  const uint32_t result = AluCompute<W>(operation, GetRegW<W>(cpu, r), b, cpu.eflags);
  if (operation != kCmp) SetRegW<W>(cpu, r, result);
}

// The count of a shift: an immediate byte (form 0), 1 (form 1) or CL.
QEL_INLINE uint32_t ShiftCount(Cpu& cpu, int countForm) {
  // Form 0 fetches a byte from the code stream, form 1 is a constant 1, any other form takes CL.
  // The count is not masked here; ShiftRotateW receives all eight bits.
  if (countForm == 0) return cpu.FetchCode8();
  if (countForm == 1) return 1;
  return cpu.regs[kEcx] & 0xFF;
}

template <int W>
QEL_NOINLINE void ShiftGroupMemory(Cpu& cpu, int countForm, uint8_t modrm) {
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  const uint32_t count = ShiftCount(cpu, countForm);
  const uint32_t value = ReadMemW<W>(cpu, rm.segment, rm.offset);
  // A count whose low five bits are 0 changes neither operand nor flags: CL = 20h does nothing,
  // just as CL = 0. The memory operand has already been read, so an unreadable address still
  // faults at count 0.
  if ((count & 31) == 0) return;
  const uint32_t saved = cpu.eflags;
  // The reg field picks the shift or rotate; ShiftRotateW updates cpu.eflags itself, so the flags
  // from before it go to the write.
  const uint32_t result = ShiftRotateW<W>(cpu.eflags, (modrm >> 3) & 7, value, count);
  WriteMemKeepFlags<W>(cpu, rm, result, saved);
}

template <int W>
QEL_INLINE void ShiftGroup(Cpu& cpu, int countForm) {
  const uint8_t modrm = cpu.FetchCode8();
  if (QEL_UNLIKELY(modrm < 0xC0)) return ShiftGroupMemory<W>(cpu, countForm, modrm);
  const int r = modrm & 7;
  const uint32_t count = ShiftCount(cpu, countForm);
  // The count is read, and any immediate fetched, before the zero test, so the instruction bytes
  // are consumed even when nothing changes.
  if ((count & 31) == 0) return;
  SetRegW<W>(cpu, r, ShiftRotateW<W>(cpu.eflags, (modrm >> 3) & 7, GetRegW<W>(cpu, r), count));
}

// The reg field selects TEST (0 and 1), NOT, NEG, MUL, IMUL, DIV and IDIV; MUL through IDIV work
// on AL, AX or EAX, with AH, DX or EDX holding the upper half or the remainder.
template <int W>
void ExecuteGroup3W(Cpu& cpu, uint8_t modrm, const ModRmOperand& rm) {
  constexpr uint32_t mask = Width<W>::kMask;
  const int reg = (modrm >> 3) & 7;
  // Reg field 1 is an undocumented second encoding of TEST on the 80486.
  if (reg <= 1) {
    const uint32_t value = ReadOperandW<W>(cpu, rm);
    AluCompute<W>(kAnd, value, FetchImmediate<W>(cpu), cpu.eflags);
    return;
  }
  const uint32_t value = ReadOperandW<W>(cpu, rm);
  switch (reg) {
    case 2:
      // NOT changes no flags; the mask drops the bits above the width, so at W 8 the value 0Fh
      // becomes F0h.
      WriteOperandW<W>(cpu, rm, ~value & mask);
      return;
    case 3: {
      const uint32_t saved = cpu.eflags;
      // NEG is 0 minus the operand: value 1 at W 8 gives FFh with CF set, value 0 gives 0 with CF
      // clear, and 80h gives 80h with OF set.
      const uint32_t result = AluCompute<W>(kSub, 0, value, cpu.eflags);
      WriteBackKeepFlags<W>(cpu, rm, result, saved);
      return;
    }
    case 4: {  // MUL
      // The product is formed in 64 bits so the double-width result fits. At W 8 AX takes both
      // halves: AL 10h times 20h gives AX 0200h, and as the upper byte is non-zero CF and OF set;
      // other flags keep their old values.
      const uint64_t product = uint64_t{GetRegW<W>(cpu, kEax)} * value;
      const bool upper = (product >> W) != 0;
      if constexpr (W == 8) {
        cpu.SetReg16(kEax, static_cast<uint16_t>(product));
      } else {
        SetRegW<W>(cpu, kEax, static_cast<uint32_t>(product));
        SetRegW<W>(cpu, kEdx, static_cast<uint32_t>(product >> W));
      }
      cpu.eflags = (cpu.eflags & ~(kFlagCf | kFlagOf)) | (upper ? (kFlagCf | kFlagOf) : 0);
      return;
    }
    case 5: {  // IMUL
      // Both factors are sign-extended from the width, and fits compares the full product with its
      // low half sign-extended. At W 8, AL F0h (-16) times 08h gives -128: low byte 80h extends
      // back to -128, so CF and OF clear; times 09h gives -144, which does not fit, so both set.
      const int64_t product = int64_t{static_cast<int32_t>(SignExtendW<W>(GetRegW<W>(cpu, kEax)))} *
                              static_cast<int32_t>(SignExtendW<W>(value));
      const uint32_t low = static_cast<uint32_t>(product) & mask;
      const bool fits = static_cast<int64_t>(static_cast<int32_t>(SignExtendW<W>(low))) == product;
      if constexpr (W == 8) {
        cpu.SetReg16(kEax, static_cast<uint16_t>(product));
      } else {
        SetRegW<W>(cpu, kEax, low);
        // The upper half is the signed product shifted right by W and read as unsigned, so a
        // negative product fills DX or EDX with its sign bits.
        SetRegW<W>(cpu, kEdx, static_cast<uint32_t>(static_cast<uint64_t>(product) >> W));
      }
      cpu.eflags = (cpu.eflags & ~(kFlagCf | kFlagOf)) | (fits ? 0 : (kFlagCf | kFlagOf));
      return;
    }
    case 6: {  // DIV
      // Both divide errors are thrown before any register is written, so the guest sees the
      // operands unchanged.
      if (value == 0) throw CpuFault(0, 0, "Divide error");
      uint64_t dividend;
      if constexpr (W == 8) {
        dividend = cpu.regs[kEax] & 0xFFFF;
      } else {
        dividend = (uint64_t{GetRegW<W>(cpu, kEdx)} << W) | GetRegW<W>(cpu, kEax);
      }
      const uint64_t quotient = dividend / value;
      const uint64_t remainder = dividend % value;
      // A quotient wider than the destination is a divide error too: at W 8, AX 1000h divided by
      // 10h gives 100h, more than FFh.
      if (quotient > mask) throw CpuFault(0, 0, "Divide error");
      if constexpr (W == 8) {
        cpu.SetReg16(kEax, static_cast<uint16_t>(quotient | (remainder << 8)));
      } else {
        SetRegW<W>(cpu, kEax, static_cast<uint32_t>(quotient));
        SetRegW<W>(cpu, kEdx, static_cast<uint32_t>(remainder));
      }
      return;
    }
    default: {  // IDIV
      // The divisor is sign-extended from the width, so an 8-bit FFh divides by -1.
      const int64_t divisor = static_cast<int32_t>(SignExtendW<W>(value));
      if (divisor == 0) throw CpuFault(0, 0, "Divide error");
      int64_t dividend;
      if constexpr (W == 8) {
        dividend = static_cast<int16_t>(cpu.regs[kEax] & 0xFFFF);
      } else if constexpr (W == 16) {
        // DX:AX is joined in 32 bits and read as signed, so DX FFFFh makes the dividend negative.
        dividend = static_cast<int32_t>((GetRegW<16>(cpu, kEdx) << 16) | GetRegW<16>(cpu, kEax));
      } else {
        dividend = static_cast<int64_t>((uint64_t{cpu.regs[kEdx]} << 32) | cpu.regs[kEax]);
      }
      // The most negative dividend over -1 overflows every width; the test
      // below catches it before the host divides.
      constexpr int64_t maxQuotient = int64_t{Width<W>::kSign} - 1;
      constexpr int64_t minQuotient = -int64_t{Width<W>::kSign};
      // Only W 32 can reach this value (EDX:EAX 8000000000000000h); with a divisor of magnitude at
      // most 2^31 its quotient is at least 2^32 in magnitude, outside the range tested below
      // anyway.
      if (dividend == INT64_MIN) throw CpuFault(0, 0, "Divide error");
      const int64_t quotient = dividend / divisor;
      const int64_t remainder = dividend % divisor;
      // The quotient must fit the signed width: at W 8, AX 8000h (-32768) over 1 gives -32768,
      // below -128, a divide error. C++ division truncates toward zero, so the remainder takes the
      // dividend's sign.
      if (quotient > maxQuotient || quotient < minQuotient) throw CpuFault(0, 0, "Divide error");
      if constexpr (W == 8) {
        // AL takes the low byte of the quotient and AH the low byte of the remainder, both in
        // two's complement.
        cpu.SetReg16(kEax, static_cast<uint16_t>((static_cast<uint32_t>(quotient) & 0xFF) |
                                                 ((static_cast<uint32_t>(remainder) & 0xFF) << 8)));
      } else {
        SetRegW<W>(cpu, kEax, static_cast<uint32_t>(quotient));
        SetRegW<W>(cpu, kEdx, static_cast<uint32_t>(remainder));
      }
      return;
    }
  }
}

// Computes reg = r/m times immediate: only the register named by the reg field is written, and
// only CF and OF change, both set when the signed product does not fit the width.
template <int W>
QEL_INLINE void ImulImmediateWith(Cpu& cpu, bool byteImmediate, uint8_t modrm, const ModRmOperand& rm) {
  constexpr uint32_t mask = Width<W>::kMask;
  // The immediate follows any addressing bytes, so it is fetched before the operand is read; an
  // imm8 is sign-extended to 32 bits first.
  const uint32_t immediate = byteImmediate ? SignExtendW<8>(cpu.FetchCode8()) : FetchImmediate<W>(cpu);
  const uint32_t source = ReadOperandW<W>(cpu, rm);
  const int64_t product = int64_t{static_cast<int32_t>(SignExtendW<W>(source))} *
                          static_cast<int32_t>(SignExtendW<W>(immediate & mask));
  const uint32_t low = static_cast<uint32_t>(product) & mask;
  const bool fits = static_cast<int64_t>(static_cast<int32_t>(SignExtendW<W>(low))) == product;
  SetRegW<W>(cpu, (modrm >> 3) & 7, low);
  cpu.eflags = (cpu.eflags & ~(kFlagCf | kFlagOf)) | (fits ? 0 : (kFlagCf | kFlagOf));
}

template <int W>
QEL_NOINLINE void ImulImmediateMemory(Cpu& cpu, bool byteImmediate, uint8_t modrm) {
  ImulImmediateWith<W>(cpu, byteImmediate, modrm, cpu.DecodeModRm(modrm));
}

template <int W>
QEL_INLINE void ImulImmediate(Cpu& cpu, bool byteImmediate) {
  const uint8_t modrm = cpu.FetchCode8();
  if (QEL_UNLIKELY(modrm < 0xC0)) return ImulImmediateMemory<W>(cpu, byteImmediate, modrm);
  // The register form builds its operand record by hand, leaving segment and offset at their
  // defaults, instead of calling DecodeModRm.
  ModRmOperand rm;
  rm.isRegister = true;
  rm.reg = static_cast<uint8_t>(modrm & 7);
  ImulImmediateWith<W>(cpu, byteImmediate, modrm, rm);
}

template <int W>
QEL_INLINE void IncDecRegister(Cpu& cpu, int n, bool decrement) {
  // IncDec replaces every arithmetic flag but CF, which keeps the guest's value.
  SetRegW<W>(cpu, n, IncDec<W>(decrement, GetRegW<W>(cpu, n), cpu.eflags));
}

// The opcode selects DAA (27h), DAS (2Fh), AAA (37h) or AAS (3Fh); any other opcode leaves AL and
// the flags as they were apart from bit 1. OF is never changed.
inline void DecimalAdjust(Cpu& cpu, uint8_t opcode) {
  uint32_t al = cpu.regs[kEax] & 0xFF;
  const uint32_t oldAl = al;
  const uint32_t oldCf = cpu.eflags & kFlagCf;
  uint32_t flags = cpu.eflags;
  switch (opcode) {
    case 0x27:  // DAA
    case 0x2F: {  // DAS
      const bool add = opcode == 0x27;
      uint32_t cf = 0;
      // DAA of AL 9Ah with AF and CF clear: the low nibble Ah exceeds 9, so AL becomes A0h and AF
      // sets; then the original 9Ah exceeds 99h, so AL becomes 00h and CF sets, and SzpFlags sets
      // ZF.
      if ((al & 0x0F) > 9 || (flags & kFlagAf)) {
        // The carry or borrow of the low adjustment is kept in CF.
        cf = oldCf | ((add ? (al > 0xF9) : (al < 6)) ? 1 : 0);
        al = (add ? al + 6 : al - 6) & 0xFF;
        flags |= kFlagAf;
      } else {
        flags &= ~kFlagAf;
      }
      // This test reads AL and CF from before the low adjustment, not the adjusted values.
      if (oldAl > 0x99 || oldCf) {
        al = (add ? al + 0x60 : al - 0x60) & 0xFF;
        cf = 1;
      }
      // CF, ZF, SF and PF are replaced here; AF was already set or cleared above.
      flags = (flags & ~(kFlagCf | kFlagZf | kFlagSf | kFlagPf)) | cf | SzpFlags<8>(al);
      cpu.SetReg8(0, static_cast<uint8_t>(al));
      break;
    }
    case 0x37:  // AAA
    case 0x3F: {  // AAS
      // The 80486 adjusts AX as a whole (AX + 106h, AX - 106h), so the
      // carry of AL + 6 reaches AH as well: AL = FCh gives AH + 2.
      const bool add = opcode == 0x37;
      uint16_t ax = static_cast<uint16_t>(cpu.regs[kEax]);
      if ((al & 0x0F) > 9 || (flags & kFlagAf)) {
        // AAA of AX 010Bh: low nibble Bh exceeds 9, so AX becomes 0211h with AF and CF set; ZF, SF
        // and PF keep their old values.
        ax = static_cast<uint16_t>(add ? ax + 0x106 : ax - 0x106);
        flags |= kFlagAf | kFlagCf;
      } else {
        flags &= ~(kFlagAf | kFlagCf);
      }
      // The mask clears the high nibble of AL and keeps AH, so 0211h becomes 0201h.
      cpu.SetReg16(kEax, static_cast<uint16_t>(ax & 0xFF0F));
      break;
    }
    default:
      break;
  }
  // Bit 1 of EFLAGS is set on every path, unknown opcodes included.
  cpu.eflags = flags | kFlagReserved1;
}

}  // namespace qel::x86::ops
