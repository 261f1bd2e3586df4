// The opcodes behind 0Fh: system groups, control and debug registers, the
// 80386 extensions (near Jcc, SETcc, bit tests and scans, double shifts,
// MOVZX/MOVSX, far-pointer loads, FS and GS) and the 80486 additions.
// Descriptor-table work (LLDT, LTR, LAR and friends) is done by the
// protected-mode segment unit; these cases only decode and hand over.
#include <bit>

#include "x86/handlers.h"

namespace qel::x86 {

namespace {

// Raises fault 6, invalid opcode, for 0Fh opcodes this decoder does not take.
[[noreturn]] void InvalidTwoByte() { throw CpuFault(6, 0, "Invalid 0F opcode"); }

void RequirePrivilege(Cpu& cpu, const char* message) {
  // Any current privilege other than 0 raises fault 13 with error code 0 and the given message.
  if (cpu.CurrentPrivilege() != 0) throw CpuFault(13, 0, message);
}

template <int W>
void BitTest(Cpu& cpu, int operation, bool immediateForm, uint8_t modrm) {
  ModRmOperand rm = cpu.DecodeModRm(modrm);
  uint32_t bitIndex;
  if (immediateForm) {
    // The immediate selects a bit inside the operand itself; it never moves
    // the address.
    bitIndex = cpu.FetchCode8() & (W - 1);
  } else {
    const uint32_t bitOffset = GetRegW<W>(cpu, (modrm >> 3) & 7);
    if (rm.isRegister) {
      bitIndex = bitOffset & (W - 1);
    } else {
      // With a memory operand the register offset is signed and may leave the operand: floor
      // division splits it into a whole-operand step and a bit inside it. W = 16, offset -1 gives
      // displacement -1, bitIndex 15, address 2 bytes lower; W = 32, offset 35 gives displacement
      // 1, bitIndex 3, address 4 bytes higher.
      const int32_t signedOffset = static_cast<int32_t>(SignExtendW<W>(bitOffset));
      int32_t displacement = signedOffset >= 0 ? signedOffset / W : -((-(static_cast<int64_t>(signedOffset)) + W - 1) / W);
      bitIndex = static_cast<uint32_t>(signedOffset - displacement * W);
      rm.offset += static_cast<uint32_t>(displacement * (W / 8));
      if (!cpu.decode.address32) rm.offset &= 0xFFFF;
    }
  }
  const uint32_t value = ReadOperandW<W>(cpu, rm);
  const uint32_t bit = (value >> bitIndex) & 1;
  const uint32_t saved = cpu.eflags;
  // CF is EFLAGS bit 0, so the bit can be OR-ed in unshifted; other flags stay.
  cpu.eflags = (cpu.eflags & ~kFlagCf) | bit;
  uint32_t result;
  switch (operation) {
    case 1: result = value | (1u << bitIndex); break;
    case 2: result = value & ~(1u << bitIndex); break;
    case 3: result = value ^ (1u << bitIndex); break;
    // BT writes nothing back.
    default: return;
  }
  WriteBackKeepFlags<W>(cpu, rm, result, saved);
}

template <int W>
void DoubleShift(Cpu& cpu, bool left, bool immediateCount) {
  constexpr uint32_t mask = Width<W>::kMask;
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  // The count keeps five bits for both widths; the destination is read even when the count is
  // zero, and then nothing else changes.
  uint32_t count = (immediateCount ? cpu.FetchCode8() : cpu.regs[kEcx]) & 31;
  const uint32_t destination = ReadOperandW<W>(cpu, rm);
  const uint32_t source = GetRegW<W>(cpu, (modrm >> 3) & 7);
  if (count == 0) return;
  // For 16-bit operands a count above 16 is reduced modulo 16, and one that lands on 0 changes
  // nothing.
  if (W == 16 && count > 16) {
    count %= 16;
    if (count == 0) return;
  }
  uint32_t result;
  uint32_t cf;
  if (left) {
    // The destination is the high half of a 2W-bit value with the source below it. W = 16,
    // destination 0x1234, source 0xABCD, count 4: 0x1234ABCD shifted left 4 gives result 0x234A,
    // and CF is bit 12 of the destination, 1.
    const uint64_t wide = (uint64_t{destination} << W) | source;
    result = static_cast<uint32_t>((wide << count) >> W) & mask;
    cf = static_cast<uint32_t>((uint64_t{destination} >> (W - count)) & 1);
  } else {
    // The source sits above the destination and the low W bits after the shift are the result; CF
    // is the last bit shifted out, bit count - 1 of the destination.
    const uint64_t wide = (uint64_t{source} << W) | destination;
    result = static_cast<uint32_t>(wide >> count) & mask;
    cf = (destination >> (count - 1)) & 1;
  }
  WriteOperandW<W>(cpu, rm, result);
  uint32_t flags = (cpu.eflags & ~(kFlagCf | kFlagZf | kFlagSf | kFlagPf)) | cf | SzpFlags<W>(result);
  // OF changes only for a count of 1: for a left shift it is the new sign xor CF, for a right
  // shift whether the sign changed.
  if (count == 1) {
    const uint32_t of = left ? (((result >> (W - 1)) ^ cf) & 1) : (((destination ^ result) >> (W - 1)) & 1);
    flags = (flags & ~kFlagOf) | (of << 11);
  }
  cpu.eflags = flags | kFlagReserved1;
}

template <int W>
void ImulRegister(Cpu& cpu) {
  constexpr uint32_t mask = Width<W>::kMask;
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  const int reg = (modrm >> 3) & 7;
  // Both operands are sign-extended and multiplied in 64 bits, so the full product is exact.
  const int64_t product = int64_t{static_cast<int32_t>(SignExtendW<W>(GetRegW<W>(cpu, reg)))} *
                          static_cast<int32_t>(SignExtendW<W>(ReadOperandW<W>(cpu, rm)));
  const uint32_t low = static_cast<uint32_t>(product) & mask;
  // CF and OF are set when the truncated result, sign-extended again, differs from the product:
  // with W = 16, 0x4000 * 2 = 32768 truncates to 0x8000, which reads back as -32768, so both are
  // set.
  const bool fits = static_cast<int64_t>(static_cast<int32_t>(SignExtendW<W>(low))) == product;
  SetRegW<W>(cpu, reg, low);
  cpu.eflags = (cpu.eflags & ~(kFlagCf | kFlagOf)) | (fits ? 0 : (kFlagCf | kFlagOf));
}

template <int W>
void CompareExchange(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  Machine& m = cpu.Board();
  const uint32_t destination = ReadOperandW<W>(cpu, rm);
  const uint32_t accumulator = GetRegW<W>(cpu, kEax);
  const uint32_t source = GetRegW<W>(cpu, (modrm >> 3) & 7);
  ++m.statCounters[kStatCmpxchg];
  if (!rm.isRegister) ++m.statCounters[kStatCmpxchgMemory];
  if (cpu.decode.lockPrefix) ++m.statCounters[kStatCmpxchgLocked];
  const uint32_t saved = cpu.eflags;
  // Flags come out as for CMP of the accumulator with the destination; ZF decides the case.
  AluCompute<W>(kSub, accumulator, destination, cpu.eflags);
  const bool equal = (cpu.eflags & kFlagZf) != 0;
  // With a register operand, equal puts the source in the r/m register; otherwise the accumulator
  // takes the destination.
  if (rm.isRegister) {
    if (equal) {
      SetRegW<W>(cpu, rm.reg, source);
    } else {
      SetRegW<W>(cpu, kEax, destination);
    }
    return;
  }
  try {
    // Memory is written in both cases, the unchanged destination when unequal; if that write
    // faults the flags return to their pre-instruction value and the accumulator is untouched,
    // since it is set only afterwards.
    WriteMemW<W>(cpu, rm.segment, rm.offset, equal ? source : destination);
  } catch (...) {
    cpu.eflags = saved;
    ++m.statCounters[kStatFlagsRestored];
    ++m.statCounters[kStatFlagsRestoredTwoByte];
    throw;
  }
  if (!equal) {
    ++m.statCounters[kStatCmpxchgMismatch];
    SetRegW<W>(cpu, kEax, destination);
  }
}

template <int W>
void ExchangeAdd(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  Machine& m = cpu.Board();
  ++m.statCounters[kStatXadd];
  if (!rm.isRegister) ++m.statCounters[kStatXaddMemory];
  if (cpu.decode.lockPrefix) ++m.statCounters[kStatXaddLocked];
  const int reg = (modrm >> 3) & 7;
  const uint32_t destination = ReadOperandW<W>(cpu, rm);
  const uint32_t source = GetRegW<W>(cpu, reg);
  const uint32_t saved = cpu.eflags;
  const uint32_t sum = AluCompute<W>(kAdd, destination, source, cpu.eflags);
  if (rm.isRegister) {
    // The source register takes the old destination first, so XADD of a
    // register with itself leaves the sum, as the hardware does.
    SetRegW<W>(cpu, reg, destination);
    SetRegW<W>(cpu, rm.reg, sum);
    return;
  }
  // The sum is written before the source register takes the old destination, so a faulting write
  // leaves the register unchanged.
  WriteBackKeepFlags<W>(cpu, rm, sum, saved);
  SetRegW<W>(cpu, reg, destination);
}

template <int W>
void LoadFarPointer(Cpu& cpu, int segment) {
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (rm.isRegister) throw CpuFault(6, 0, "Invalid far-pointer load");
  const uint32_t offset = ReadMemW<W>(cpu, rm.segment, rm.offset);
  uint32_t selectorOffset = rm.offset + W / 8;
  if (!cpu.decode.address32 && W == 16) selectorOffset &= 0xFFFF;
  const uint16_t selector = cpu.ReadMem16(rm.segment, selectorOffset);
  // The segment is loaded before the offset register, so a faulting selector leaves the register
  // unchanged.
  cpu.LoadSegment(segment, selector, segment == kSs ? 1 : 0);
  SetRegW<W>(cpu, (modrm >> 3) & 7, offset);
}

template <int W>
void BitScan(Cpu& cpu, bool reverse) {
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  const uint32_t value = ReadOperandW<W>(cpu, rm);
  // A zero source sets ZF and leaves the destination register as it was.
  if (value == 0) {
    cpu.eflags |= kFlagZf;
    return;
  }
  cpu.eflags &= ~kFlagZf;
  int index = 0;
  if (reverse) {
    // value is zero-extended to 32 bits, so 31 minus its leading zeros is the top set bit for
    // either width; 0x8001 gives 15 here and 0 for the forward scan.
    index = 31 - std::countl_zero(value);
  } else {
    index = std::countr_zero(value);
  }
  SetRegW<W>(cpu, (modrm >> 3) & 7, static_cast<uint32_t>(index));
}

void SystemGroup0(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  switch (reg) {
    // reg 0 and 1 store LDTR's or TR's selector to a register or to 16-bit memory.
    case 0:
    case 1:
      WriteOperandW<16>(cpu, rm, reg == 0 ? cpu.ldtr.selector : cpu.tr.selector);
      return;
    case 2:
    case 3: {
      // reg 2 and 3 need privilege 0; the selector is checked and loaded by the segment unit.
      RequirePrivilege(cpu, reg == 2 ? "LLDT privilege violation" : "LTR privilege violation");
      const uint16_t selector = static_cast<uint16_t>(ReadOperandW<16>(cpu, rm));
      if (reg == 2) {
        cpu.LoadLdtr(selector);
      } else {
        cpu.LoadTr(selector);
      }
      return;
    }
    case 4:
    case 5: {
      const uint16_t selector = static_cast<uint16_t>(ReadOperandW<16>(cpu, rm));
      // reg 4 and 5 report through ZF only whether the selector could be read (4) or written (5).
      const bool ok = cpu.ProbeAccess(selector, reg == 5);
      cpu.eflags = ok ? (cpu.eflags | kFlagZf) : (cpu.eflags & ~kFlagZf);
      return;
    }
    default:
      throw CpuFault(6, 0, "Invalid 0F 00 group");
  }
}

void SystemGroup1(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  // reg 0 to 3 move a 6-byte table image and need memory; this check comes before any privilege
  // check.
  if (reg <= 3 && rm.isRegister) throw CpuFault(6, 0, "Descriptor-table instruction requires memory");
  // The base follows the 16-bit limit; with 16-bit addressing its offset wraps at 64K.
  const uint32_t nextOffset = cpu.decode.address32 ? rm.offset + 2 : ((rm.offset + 2) & 0xFFFF);
  switch (reg) {
    case 0:
    case 1: {
      const TableRegister& table = reg == 0 ? cpu.gdtr : cpu.idtr;
      cpu.WriteMem16(rm.segment, rm.offset, static_cast<uint16_t>(table.limit));
      cpu.WriteMem32(rm.segment, nextOffset, table.base);
      return;
    }
    case 2:
    case 3: {
      RequirePrivilege(cpu, reg == 2 ? "LGDT privilege violation" : "LIDT privilege violation");
      uint32_t base = cpu.ReadMem32(rm.segment, nextOffset);
      // With a 16-bit operand size only 24 bits of the base are kept, e.g. 0x12345678 loads as
      // 0x00345678.
      if (!cpu.decode.operand32) base &= 0x00FFFFFFu;
      const uint16_t limit = cpu.ReadMem16(rm.segment, rm.offset);
      TableRegister& table = reg == 2 ? cpu.gdtr : cpu.idtr;
      table.base = base;
      table.limit = limit;
      return;
    }
    case 4:
      WriteOperandW<16>(cpu, rm, cpu.cr0 & 0xFFFF);
      return;
    case 6: {
      RequirePrivilege(cpu, "LMSW privilege violation");
      const uint32_t value = ReadOperandW<16>(cpu, rm);
      // Only CR0's low four bits come from the operand. PE (bit 0) stays set once set and is set
      // when the operand sets it, so LMSW can enter protected mode but never leave it.
      cpu.WriteCr0((cpu.cr0 & ~0x0Eu) | (value & 0x0F) | (cpu.cr0 & 1));
      return;
    }
    case 7: {
      RequirePrivilege(cpu, "INVLPG privilege violation");
      if (rm.isRegister) throw CpuFault(6, 0, "INVLPG requires memory");
      // The linear address of the memory operand selects the TLB entry to drop.
      cpu.InvalidatePage(cpu.LinearAddress(kSegmentReference + rm.segment, rm.offset, 1, false, false, false));
      return;
    }
    default:
      throw CpuFault(6, 0, "Invalid 0F 01 group");
  }
}

void MoveControlOrDebug(Cpu& cpu, uint8_t opcode) {
  const uint8_t modrm = cpu.FetchCode8();
  const int n = (modrm >> 3) & 7;
  const int reg = modrm & 7;
  const bool debug = opcode == 0x21 || opcode == 0x23;
  const bool toSpecial = opcode == 0x22 || opcode == 0x23;
  // Only mod 3 is accepted; opcodes 20h to 23h pick messages 0 to 3 in that order.
  if ((modrm >> 6) != 3) {
    static constexpr const char* kMessages[4] = {
        "MOV from control register requires a register operand", "MOV from debug register requires a register operand",
        "MOV to control register requires a register operand", "MOV to debug register requires a register operand"};
    throw CpuFault(6, 0, kMessages[opcode - 0x20]);
  }
  if (debug) {
    // Debug registers are open in real mode and at privilege 0 in protected mode; virtual-8086
    // mode or any other privilege raises fault 13.
    if ((cpu.cr0 & 1) && ((cpu.eflags & kFlagVm) || cpu.cpl != 0)) {
      throw CpuFault(13, 0, "Privileged debug-register access");
    }
    if (!toSpecial) {
      // Reads of DR4 and DR5 return DR6 and DR7.
      const int source = n == 4 ? 6 : (n == 5 ? 7 : n);
      cpu.regs[reg] = cpu.dr[source];
    } else if (n <= 3) {
      cpu.dr[n] = cpu.regs[reg];
    } else if (n == 4 || n == 6) {
      // DR4 and DR6 writes land in DR6 with bit 12 cleared and the bits of 0xFFFF0FF0 forced on;
      // DR5 and DR7 writes land in DR7 with bits 12, 14 and 15 cleared and bit 10 forced on.
      cpu.dr[6] = (cpu.regs[reg] & ~0x1000u) | 0xFFFF0FF0u;
    } else {
      cpu.dr[7] = (cpu.regs[reg] & ~0xD000u) | 0x400u;
    }
    return;
  }
  // Privilege 0 is checked first; only CR0, CR2 and CR3 exist here, any other number raises fault
  // 6.
  RequirePrivilege(cpu, "Privileged control-register access");
  if (n != 0 && n != 2 && n != 3) throw CpuFault(6, 0, "Unsupported control register");
  if (!toSpecial) {
    cpu.regs[reg] = n == 0 ? cpu.cr0 : (n == 2 ? cpu.cr2 : cpu.cr3);
    return;
  }
  const uint32_t value = cpu.regs[reg];
  if (n == 0) {
    cpu.WriteCr0(value);
  } else if (n == 2) {
    cpu.cr2 = value;
  } else {
    // CR3 keeps its page-aligned part, and every load flushes the TLB even when the value is
    // unchanged.
    cpu.cr3 = value & 0xFFFFF000u;
    cpu.FlushTlb();
  }
}

}  // namespace

// Picks the 32- or 16-bit instantiation of handler by operand size; it reads the member decode, so
// it works only inside Cpu members, and do/while(0) makes it one statement.
#define QEL_BY_SIZE(handler, ...) \
  do {                                \
    if (decode.operand32) {                  \
      handler<32>(__VA_ARGS__);       \
    } else {                          \
      handler<16>(__VA_ARGS__);       \
    }                                 \
  } while (0)

void Cpu::ExecuteTwoByte() {
  const uint8_t opcode = FetchCode8();
  // In 80h-8Fh the low nibble is the condition; the displacement is fetched even when the branch
  // is not taken, so eip moves past the instruction either way.
  if (opcode >= 0x80 && opcode <= 0x8F) {
    const uint32_t displacement = decode.operand32 ? FetchCode32() : SignExtendW<16>(FetchCode16());
    if (TestCondition(opcode & 15)) eip = (eip + displacement) & EipMask();
    return;
  }
  if (opcode >= 0x90 && opcode <= 0x9F) {
    const uint8_t modrm = FetchCode8();
    const ModRmOperand rm = DecodeModRm(modrm);
    // SETcc writes 1 or 0 to a byte operand.
    WriteOperandW<8>(*this, rm, TestCondition(opcode & 15) ? 1 : 0);
    return;
  }
  if (opcode >= 0xC8 && opcode <= 0xCF) {
    // Reverses the bytes of a 32-bit register whatever the operand size, e.g. 0x12345678 becomes
    // 0x78563412.
    const uint32_t v = regs[opcode & 7];
    regs[opcode & 7] = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    return;
  }
  switch (opcode) {
    case 0x00: SystemGroup0(*this); return;
    case 0x01: SystemGroup1(*this); return;
    case 0x02:
    case 0x03: {
      const uint8_t modrm = FetchCode8();
      const ModRmOperand rm = DecodeModRm(modrm);
      const uint16_t selector = static_cast<uint16_t>(ReadOperandW<16>(*this, rm));
      // The register and ZF change only when the probe succeeds; otherwise only ZF is cleared.
      const ProbeResult result = opcode == 0x02 ? AccessRights(selector) : SegmentLimit(selector);
      if (result.ok) {
        SetReg((modrm >> 3) & 7, decode.operand32 ? 32 : 16, result.value);
        eflags |= kFlagZf;
      } else {
        eflags &= ~kFlagZf;
      }
      return;
    }
    case 0x06:
      RequirePrivilege(*this, "CLTS privilege violation");
      // Bit 3 of CR0 is TS.
      cr0 &= ~0x8u;
      return;
    case 0x08:
    case 0x09:
      // 08h and 09h are accepted and do nothing.
      return;
    case 0x20: case 0x21: case 0x22: case 0x23:
      MoveControlOrDebug(*this, opcode);
      return;
    case 0x31:
      // The cycle counter is returned as EDX:EAX, high half in EDX.
      regs[kEax] = static_cast<uint32_t>(cycles);
      regs[kEdx] = static_cast<uint32_t>(cycles >> 32);
      return;
    case 0xA2: {
      const uint32_t leaf = regs[kEax];
      // Leaf 0 reports 1 as the highest leaf plus the vendor string; leaf 1 returns a fixed
      // signature in EAX with EBX, ECX and EDX zero; any other leaf zeroes all four.
      if (leaf == 0) {
        regs[kEax] = 1;
        regs[kEbx] = 0x756E6547u;  // "Genu"
        regs[kEdx] = 0x49656E69u;  // "ineI"
        regs[kEcx] = 0x6C65746Eu;  // "ntel"
      } else if (leaf == 1) {
        regs[kEax] = 0x480;
        regs[kEbx] = regs[kEcx] = regs[kEdx] = 0;
      } else {
        regs[kEax] = regs[kEbx] = regs[kEcx] = regs[kEdx] = 0;
      }
      return;
    }
    case 0xA0: case 0xA8: {
      const uint16_t selector = selectors[opcode == 0xA0 ? kFs : kGs];
      // A 32-bit push writes the 16-bit selector as a full doubleword.
      if (decode.operand32) Push32(selector); else Push16(selector);
      return;
    }
    case 0xA1: case 0xA9: {
      // If the pop or the segment load faults, ESP goes back so the instruction can be restarted.
      const uint32_t savedEsp = regs[kEsp];
      try {
        const uint16_t selector = static_cast<uint16_t>(decode.operand32 ? Pop32() : Pop16());
        LoadSegment(opcode == 0xA1 ? kFs : kGs, selector, 0);
      } catch (...) {
        regs[kEsp] = savedEsp;
        throw;
      }
      return;
    }
    case 0xA3: case 0xAB: case 0xB3: case 0xBB: {
      const uint8_t modrm = FetchCode8();
      // A3h, ABh, B3h and BBh map to operations 0 to 3: test, set, clear, complement.
      const int operation = opcode == 0xA3 ? 0 : (opcode == 0xAB ? 1 : (opcode == 0xB3 ? 2 : 3));
      QEL_BY_SIZE(BitTest, *this, operation, false, modrm);
      return;
    }
    case 0xBA: {
      const uint8_t modrm = FetchCode8();
      const int reg = (modrm >> 3) & 7;
      // In BAh only reg 4 to 7 are defined, mapping to the same operations 0 to 3; the bit number
      // is an immediate.
      if (reg < 4) throw CpuFault(6, 0, "Invalid 0F BA group");
      QEL_BY_SIZE(BitTest, *this, reg - 4, true, modrm);
      return;
    }
    case 0xA4: QEL_BY_SIZE(DoubleShift, *this, true, true); return;
    case 0xA5: QEL_BY_SIZE(DoubleShift, *this, true, false); return;
    case 0xAC: QEL_BY_SIZE(DoubleShift, *this, false, true); return;
    case 0xAD: QEL_BY_SIZE(DoubleShift, *this, false, false); return;
    case 0xAF: QEL_BY_SIZE(ImulRegister, *this); return;
    case 0xB0: CompareExchange<8>(*this); return;
    case 0xB1: QEL_BY_SIZE(CompareExchange, *this); return;
    case 0xB2: QEL_BY_SIZE(LoadFarPointer, *this, kSs); return;
    case 0xB4: QEL_BY_SIZE(LoadFarPointer, *this, kFs); return;
    case 0xB5: QEL_BY_SIZE(LoadFarPointer, *this, kGs); return;
    case 0xB6: case 0xB7: case 0xBE: case 0xBF: {
      const uint8_t modrm = FetchCode8();
      const ModRmOperand rm = DecodeModRm(modrm);
      const bool wordSource = opcode & 1;
      // Odd opcodes read a word and even ones a byte; B6h/B7h zero-extend, BEh/BFh sign-extend,
      // and the result fills a 16- or 32-bit register by operand size.
      uint32_t value = wordSource ? ReadOperandW<16>(*this, rm) : ReadOperandW<8>(*this, rm);
      if (opcode >= 0xBE) value = wordSource ? SignExtendW<16>(value) : SignExtendW<8>(value);
      SetReg((modrm >> 3) & 7, decode.operand32 ? 32 : 16, value);
      return;
    }
    case 0xBC: QEL_BY_SIZE(BitScan, *this, false); return;
    case 0xBD: QEL_BY_SIZE(BitScan, *this, true); return;
    case 0xC0: ExchangeAdd<8>(*this); return;
    case 0xC1: QEL_BY_SIZE(ExchangeAdd, *this); return;
    default:
      // Every other 0Fh opcode raises fault 6.
      InvalidTwoByte();
  }
}

}  // namespace qel::x86
