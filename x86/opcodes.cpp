// The one-byte opcodes the dispatch table (dispatch.cpp) has no handler of
// its own for: the ALU rows, INC/DEC, PUSH/POP of registers, Jcc, MOV, the
// shifts, TEST, LEA, near transfers and LOOP are there and never come here.
// Step has already read the prefixes; each case fetches its own ModRM,
// displacement and immediate bytes in that order. Handlers are templates on
// the operand width so the 8-, 16- and 32-bit forms share one body.
#include "x86/transfer_ops.h"

namespace qel::x86 {

using namespace ops;

// Picks the width instantiation: 8 and 16 choose their own forms, and every other width, not only
// 32, runs the 32-bit form. eflags is passed along with the operation, value and count.
uint32_t Cpu::ShiftRotate(int operation, uint32_t value, uint32_t count, int width) {
  if (width == 8) return ShiftRotateW<8>(eflags, operation, value, count);
  if (width == 16) return ShiftRotateW<16>(eflags, operation, value, count);
  return ShiftRotateW<32>(eflags, operation, value, count);
}

// F6 is the byte form; F7 follows the operand-size prefix. The ModRM byte and any SIB or
// displacement bytes are fetched and decoded here, before the template reads the reg field, so
// they are consumed whichever operation is chosen.
void Cpu::ExecuteGroup3(uint8_t opcode) {
  const uint8_t modrm = FetchCode8();
  const ModRmOperand rm = DecodeModRm(modrm);
  if (opcode == 0xF6) {
    ExecuteGroup3W<8>(*this, modrm, rm);
  } else if (decode.operand32) {
    ExecuteGroup3W<32>(*this, modrm, rm);
  } else {
    ExecuteGroup3W<16>(*this, modrm, rm);
  }
}

// Chooses only between the 32- and 16-bit forms by operand size, so byte opcodes such as 86h call
// their handler directly. The do/while(0) keeps the expansion a single statement after a case
// label or an if.
#define QEL_BY_SIZE(handler, ...) \
  do {                                \
    if (decode.operand32) {                  \
      handler<32>(__VA_ARGS__);       \
    } else {                          \
      handler<16>(__VA_ARGS__);       \
    }                                 \
  } while (0)

void Cpu::ExecuteOpcode(uint8_t opcode) {
  switch (opcode) {
    case 0x06: case 0x0E: case 0x16: case 0x1E: {
      // opcode >> 3 gives the segment index: 06h→0, 0Eh→1, 16h→2, 1Eh→3. With a 32-bit operand
      // size the 16-bit selector is pushed zero-extended as a doubleword.
      const uint16_t selector = selectors[opcode >> 3];
      if (decode.operand32) Push32(selector); else Push16(selector);
      return;
    }
    case 0x07: case 0x17: case 0x1F: {
      // Covers POP ES (07h→0), POP SS (17h→2) and POP DS (1Fh→3). If the pop or the segment load
      // faults, ESP is put back, so the restarted instruction finds the stack as it was. Only SS
      // gets 1 as the third argument.
      const uint32_t savedEsp = regs[kEsp];
      try {
        const uint16_t selector = static_cast<uint16_t>(decode.operand32 ? Pop32() : Pop16());
        LoadSegment(opcode >> 3, selector, opcode == 0x17 ? 1 : 0);
      } catch (...) {
        regs[kEsp] = savedEsp;
        throw;
      }
      return;
    }
    case 0x0F: ExecuteTwoByte(); return;
    // DAA, DAS, AAA and AAS share one helper, which tells them apart by the opcode.
    case 0x27: case 0x2F: case 0x37: case 0x3F: DecimalAdjust(*this, opcode); return;
    case 0x60: QEL_BY_SIZE(Pusha, *this); return;
    case 0x61: QEL_BY_SIZE(Popa, *this); return;
    case 0x62: QEL_BY_SIZE(Bound, *this); return;
    case 0x63: Arpl(*this); return;
    case 0x68:
      if (decode.operand32) Push32(FetchCode32()); else Push16(FetchCode16());
      return;
    case 0x6A: {
      // The byte is sign-extended before the size choice: FEh becomes FFFFFFFEh, or FFFEh when
      // pushed as a word.
      const uint32_t value = SignExtendW<8>(FetchCode8());
      if (decode.operand32) Push32(value); else Push16(static_cast<uint16_t>(value));
      return;
    }
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
      // Odd opcodes are the word or doubleword forms and even ones the byte forms. The source
      // segment is DS unless overridden, and the instruction's start address is passed along.
      ExecuteString(opcode, (opcode & 1) ? (decode.operand32 ? 32 : 16) : 8, decode.address32, decode.repeat,
                    decode.segmentOverride >= 0 ? int{decode.segmentOverride} : int{kDs}, instructionStart);
      return;
    case 0x86: Exchange<8>(*this); return;
    case 0x87: QEL_BY_SIZE(Exchange, *this); return;
    case 0x8C: {
      const uint8_t modrm = FetchCode8();
      const int reg = (modrm >> 3) & 7;
      // Only ES through GS (0 to 5) are valid in the reg field, so 6 and 7 are refused.
      if (reg > 5) InvalidOpcode("Invalid segment register");
      const ModRmOperand rm = DecodeModRm(modrm);
      // A register destination takes 16 or 32 bits by operand size; a memory destination is always
      // written as 16 bits.
      if (rm.isRegister) {
        SetReg(rm.reg, decode.operand32 ? 32 : 16, selectors[reg]);
      } else {
        WriteMem16(rm.segment, rm.offset, selectors[reg]);
      }
      return;
    }
    case 0x8E: {
      const uint8_t modrm = FetchCode8();
      const int reg = (modrm >> 3) & 7;
      // MOV to CS is refused as an invalid opcode, and the source is always read as 16 bits.
      if (reg > 5 || reg == kCs) InvalidOpcode("Invalid segment register");
      const ModRmOperand rm = DecodeModRm(modrm);
      const uint16_t selector = static_cast<uint16_t>(ReadOperand(rm, 16));
      LoadSegment(reg, selector, reg == kSs ? 1 : 0);
      return;
    }
    case 0x8F: {
      const uint8_t modrm = FetchCode8();
      if (((modrm >> 3) & 7) != 0) InvalidOpcode("Invalid POP r/m group");
      // The pop comes before the ModRM decode, so an ESP-based address is formed with the ESP
      // already incremented. A fault in the pop, the decode or the store restores ESP and counts
      // the restore.
      const uint32_t savedEsp = regs[kEsp];
      try {
        const uint32_t value = decode.operand32 ? Pop32() : Pop16();
        const ModRmOperand rm = DecodeModRm(modrm);
        WriteOperand(rm, decode.operand32 ? 32 : 16, value);
      } catch (...) {
        regs[kEsp] = savedEsp;
        ++machine->statCounters[kStatPopStackRestored];
        throw;
      }
      return;
    }
    case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97: {
      const int n = opcode & 7;
      if (decode.operand32) {
        std::swap(regs[kEax], regs[n]);
      } else {
        const uint16_t a = static_cast<uint16_t>(regs[kEax]);
        SetReg16(kEax, static_cast<uint16_t>(regs[n]));
        SetReg16(n, a);
      }
      return;
    }
    case 0x98:
      // CWDE takes AX 8000h to EAX FFFF8000h; CBW takes AL 80h to AX FF80h.
      if (decode.operand32) regs[kEax] = SignExtendW<16>(regs[kEax]);
      else SetReg16(kEax, static_cast<uint16_t>(SignExtendW<8>(regs[kEax])));
      return;
    case 0x99:
      // EDX (or DX) becomes all ones or all zeros, copying the sign bit of EAX (or AX).
      if (decode.operand32) regs[kEdx] = (regs[kEax] & 0x80000000u) ? 0xFFFFFFFFu : 0;
      else SetReg16(kEdx, (regs[kEax] & 0x8000) ? 0xFFFF : 0);
      return;
    case 0x9A: case 0xEA: {
      // The offset is fetched before the selector, in encoding order. Only the far call (9Ah)
      // records a branch.
      const uint32_t offset = decode.operand32 ? FetchCode32() : FetchCode16();
      const uint16_t selector = FetchCode16();
      FarTransfer(*this, selector, offset, opcode == 0x9A, decode.operand32);
      if (opcode == 0x9A) RecordBranch(false, true);
      return;
    }
    case 0x9B: return;
    case 0x9C:
      // In virtual-8086 mode with IOPL below 3, PUSHF raises #GP(0). The 32-bit form pushes the
      // flags with RF and VM cleared.
      if ((cr0 & 1) && (eflags & kFlagVm) && ((eflags & kFlagIopl) >> 12) < 3) {
        throw CpuFault(13, 0, "PUSHF privilege violation in virtual-8086 mode");
      }
      if (decode.operand32) Push32(eflags & ~(kFlagRf | kFlagVm)); else Push16(static_cast<uint16_t>(eflags));
      return;
    case 0x9D: {
      const uint32_t savedEsp = regs[kEsp];
      try {
        QEL_BY_SIZE(Popf, *this);
      } catch (...) {
        regs[kEsp] = savedEsp;
        throw;
      }
      return;
    }
    case 0x9E:
      // D5h selects SF, ZF, AF, PF and CF from AH; every other flag is kept, and reserved bit 1
      // stays set.
      eflags = (eflags & ~0xD5u) | ((regs[kEax] >> 8) & 0xD5u) | kFlagReserved1;
      return;
    // Register 4 in the byte encoding is AH, which receives the low byte of eflags.
    case 0x9F: SetReg8(4, static_cast<uint8_t>(eflags)); return;
    case 0xC4: QEL_BY_SIZE(LoadFarPointer, *this, kEs, "Invalid LES/LDS"); return;
    case 0xC5: QEL_BY_SIZE(LoadFarPointer, *this, kDs, "Invalid LES/LDS"); return;
    case 0xC8: QEL_BY_SIZE(Enter, *this); return;
    case 0xC9: {
      // ESP takes EBP's value first. If the pop of EBP then faults, the old ESP comes back.
      const uint32_t savedEsp = regs[kEsp];
      SetStackPointer(regs[kEbp]);
      try {
        if (decode.operand32) regs[kEbp] = Pop32(); else SetReg16(kEbp, Pop16());
      } catch (...) {
        regs[kEsp] = savedEsp;
        throw;
      }
      return;
    }
    case 0xCA: case 0xCB: {
      const uint16_t release = opcode == 0xCA ? FetchCode16() : 0;
      // Only protected mode outside V86 goes to FarReturn. The real and V86 path restores ESP
      // itself on a fault. release is the imm16 of CAh and 0 for CBh.
      if ((cr0 & 1) && !(eflags & kFlagVm)) {
        FarReturn(decode.operand32 ? 32 : 16, release);
        return;
      }
      const uint32_t savedEsp = regs[kEsp];
      try {
        QEL_BY_SIZE(RealModeFarReturn, *this, release);
      } catch (...) {
        regs[kEsp] = savedEsp;
        throw;
      }
      return;
    }
    case 0xCC: Interrupt(3, true, std::nullopt); return;
    case 0xCD: {
      const uint8_t vector = FetchCode8();
      Interrupt(vector, true, std::nullopt);
      return;
    }
    case 0xCE:
      // INTO raises vector 4 only when OF is set; otherwise it does nothing.
      if (eflags & kFlagOf) Interrupt(4, true, std::nullopt);
      return;
    case 0xCF: {
      if (cr0 & 1) {
        Iret(decode.operand32 ? 32 : 16);
        return;
      }
      const uint32_t savedEsp = regs[kEsp];
      try {
        QEL_BY_SIZE(RealModeIret, *this);
      } catch (...) {
        regs[kEsp] = savedEsp;
        throw;
      }
      return;
    }
    case 0xD4: {
      const uint8_t base = FetchCode8();
      // AAM 0 divides by zero on the 80486.
      if (base == 0) throw CpuFault(0, 0, "Divide error");
      // With AL=25h (37) and base 10, AH becomes 3 and AL becomes 7. ZF, SF and PF come from the
      // remainder.
      const uint8_t al = static_cast<uint8_t>(regs[kEax]);
      SetReg16(kEax, static_cast<uint16_t>(((al / base) << 8) | (al % base)));
      eflags = (eflags & ~(kFlagZf | kFlagSf | kFlagPf)) | SzpFlags<8>(al % base) | kFlagReserved1;
      return;
    }
    case 0xD5: {
      // The base is used as given: AAD 0 leaves AL as it is (AH x 0 + AL).
      const uint8_t base = FetchCode8();
      // The 8-bit truncation wraps the sum, and SetReg16 clears AH. AH=3, AL=7 and base 10 give
      // AX=0025h.
      const uint8_t al = static_cast<uint8_t>(GetReg8(4) * base + GetReg8(0));
      SetReg16(kEax, al);
      eflags = (eflags & ~(kFlagZf | kFlagSf | kFlagPf)) | SzpFlags<8>(al) | kFlagReserved1;
      return;
    }
    // AL becomes FFh when CF is set and 00h otherwise. No flag changes.
    case 0xD6: SetReg8(0, (eflags & kFlagCf) ? 0xFF : 0x00); return;
    case 0xD7: {
      const int segment = decode.segmentOverride >= 0 ? int{decode.segmentOverride} : int{kDs};
      // Without 32-bit addressing the sum wraps at 16 bits: BX=FFFFh and AL=02h read offset 0001h.
      const uint32_t offset = decode.address32 ? regs[kEbx] + (regs[kEax] & 0xFF) : ((regs[kEbx] + (regs[kEax] & 0xFF)) & 0xFFFF);
      SetReg8(0, ReadMem8(segment, offset));
      return;
    }
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: {
      const uint8_t modrm = FetchCode8();
      ExecuteX87(opcode, modrm);
      return;
    }
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xEC: case 0xED: case 0xEE: case 0xEF:
      InOut(*this, opcode);
      return;
    case 0xF4:
      // In protected mode only CPL 0 may halt; real mode always can. The flag set here stops the
      // CPU from executing.
      if ((cr0 & 1) && CurrentPrivilege() != 0) throw CpuFault(13, 0, "HLT privilege violation");
      halted = 1;
      return;
    case 0xF5: eflags ^= kFlagCf; return;
    case 0xF6: case 0xF7: ExecuteGroup3(opcode); return;
    case 0xF8: eflags &= ~kFlagCf; return;
    case 0xF9: eflags |= kFlagCf; return;
    case 0xFA:
      // CLI and STI fault when CPL is above IOPL in protected mode, and that includes V86, where
      // CurrentPrivilege decides.
      if ((cr0 & 1) && CurrentPrivilege() > static_cast<int>((eflags & kFlagIopl) >> 12)) {
        throw CpuFault(13, 0, "CLI privilege violation");
      }
      eflags &= ~kFlagIf;
      return;
    case 0xFB:
      if ((cr0 & 1) && CurrentPrivilege() > static_cast<int>((eflags & kFlagIopl) >> 12)) {
        throw CpuFault(13, 0, "STI privilege violation");
      }
      eflags |= kFlagIf;
      // Records the count one past this instruction as the end of the one-instruction interrupt
      // shadow that follows STI.
      interruptShadow = static_cast<int64_t>(instructions) + 1;
      return;
    case 0xFC: eflags &= ~kFlagDf; return;
    case 0xFD: eflags |= kFlagDf; return;
    case 0xFE: {
      const uint8_t modrm = FetchCode8();
      const int reg = (modrm >> 3) & 7;
      // Only INC (reg 0) and DEC (reg 1) exist in group FE; any other reg value is refused.
      if (reg > 1) InvalidOpcode("Invalid FE group");
      const ModRmOperand rm = DecodeModRm(modrm);
      const uint32_t value = ReadOperandW<8>(*this, rm);
      // eflags is saved before IncDec changes it and handed to the write-back along with the
      // result.
      const uint32_t saved = eflags;
      const uint32_t result = IncDec<8>(reg == 1, value, eflags);
      WriteBackKeepFlags<8>(*this, rm, result, saved);
      return;
    }
    case 0xFF: QEL_BY_SIZE(Group5, *this); return;
    default:
      // F1h and prefix bytes taken as the opcode (the table's own opcodes
      // never reach this map).
      InvalidOpcode("Invalid opcode");
  }
}

}  // namespace qel::x86
