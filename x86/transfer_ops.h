// Data-movement, stack and control-transfer bodies of the one-byte map:
// PUSH/POP forms, PUSHA/POPA, ENTER, POPF, the real-mode far return and
// IRET, near and far CALL/JMP, MOV and XCHG, far-pointer loads, BOUND, ARPL
// and port I/O. Instructions that pop or push several items put ESP back
// when they fault part-way, so they can be restarted.
#pragma once
#include "x86/arithmetic_ops.h"

namespace qel::x86::ops {

// The flags a real-mode POPF or IRET may change.
constexpr uint32_t kRealModeFlagMask = kFlagCf | kFlagPf | kFlagAf | kFlagZf | kFlagSf | kFlagTf | kFlagIf | kFlagDf |
                                       kFlagOf | kFlagIopl | kFlagNt | kFlagAc | kFlagId;

// Pushes at the operand width W chosen at compile time; for W == 16 only the low 16 bits are
// pushed, so ESP moves by 2 instead of 4.
template <int W>
QEL_INLINE void PushW(Cpu& cpu, uint32_t value) {
  if constexpr (W == 16) {
    cpu.Push16(static_cast<uint16_t>(value));
  } else {
    cpu.Push32(value);
  }
}

// Pops one item of width W; a 16-bit pop comes back zero-extended in the 32-bit result.
template <int W>
QEL_INLINE uint32_t PopW(Cpu& cpu) {
  if constexpr (W == 16) {
    return cpu.Pop16();
  } else {
    return cpu.Pop32();
  }
}

// Far CALL and JMP. Protected mode goes through descriptors and gates
// (far_transfer.cpp); elsewhere the new CS is a paragraph.
inline void FarTransfer(Cpu& cpu, uint16_t selector, uint32_t offset, bool isCall, bool wide) {
  // Protected mode outside virtual-8086 hands the whole transfer to the descriptor path with the
  // width as 16 or 32; real and virtual-8086 mode fall through to the paragraph form below.
  if ((cpu.cr0 & 1) && !(cpu.eflags & kFlagVm)) {
    cpu.ProtectedFarTransfer(selector, offset, isCall, wide ? 32 : 16);
    return;
  }
  // CS is pushed before EIP so that a far return pops EIP first. If the second push faults, ESP
  // goes back to its value before the first, so the instruction can be restarted.
  if (isCall) {
    const uint32_t savedEsp = cpu.regs[kEsp];
    try {
      if (wide) {
        cpu.Push32(cpu.selectors[kCs]);
        cpu.Push32(cpu.eip);
      } else {
        cpu.Push16(cpu.selectors[kCs]);
        cpu.Push16(static_cast<uint16_t>(cpu.eip));
      }
    } catch (...) {
      cpu.regs[kEsp] = savedEsp;
      throw;
    }
  }
  // CS and EIP change only after the pushes succeeded; a 16-bit transfer keeps just the low 16
  // bits of the offset, e.g. 0x12345 becomes 0x2345.
  cpu.LoadRealSegment(kCs, selector);
  cpu.eip = wide ? offset : (offset & 0xFFFF);
}

template <int W>
void Pusha(Cpu& cpu) {
  const uint32_t savedEsp = cpu.regs[kEsp];
  const uint32_t original = cpu.regs[kEsp];
  try {
    // Pushes the eight registers in index order; the ESP slot receives ESP as it was before the
    // first push, not its value after the earlier pushes.
    for (int n = 0; n < 8; ++n) PushW<W>(cpu, n == kEsp ? original : cpu.regs[n]);
  } catch (...) {
    cpu.regs[kEsp] = savedEsp;
    throw;
  }
}

template <int W>
void Popa(Cpu& cpu) {
  const uint32_t savedEsp = cpu.regs[kEsp];
  uint32_t values[8] = {};
  try {
    // Pops in reverse register order, so index 7 comes off first, mirroring Pusha. The ESP image
    // is popped and dropped: the loop below skips kEsp, and ESP ends eight items higher.
    for (int n = 7; n >= 0; --n) {
      const uint32_t value = PopW<W>(cpu);
      values[n] = value;
    }
  } catch (...) {
    cpu.regs[kEsp] = savedEsp;
    throw;
  }
  // Registers change only once every pop has succeeded, so a fault can be
  // restarted with the original register file.
  for (int n = 0; n < 8; ++n) {
    if (n != kEsp) SetRegW<W>(cpu, n, values[n]);
  }
}

template <int W>
void Enter(Cpu& cpu) {
  const uint16_t size = cpu.FetchCode16();
  // The nesting level keeps only its low five bits, so a level byte of 33 acts as 1.
  const int level = cpu.FetchCode8() & 31;
  const uint32_t savedEsp = cpu.regs[kEsp];
  // The 80486 first checks that the lowest byte of the new frame can be
  // written, so a frame that reaches a stack guard page faults there before
  // anything is pushed or any register changes.
  const uint32_t frameBytes = uint32_t{W / 8} * (1 + static_cast<uint32_t>(level)) + size;
  // Example with W = 32, level 2, size 8 and a 32-bit stack: frameBytes is 4 * 3 + 8 = 20, so with
  // ESP = 0x1000 the probe goes to 0xFEC; on a 16-bit stack the subtraction wraps within 64K.
  const uint32_t lowest = cpu.segs[kSs].db ? cpu.regs[kEsp] - frameBytes : ((cpu.regs[kEsp] - frameBytes) & 0xFFFF);
  cpu.ProbeStackWrite(lowest);
  try {
    PushW<W>(cpu, GetRegW<W>(cpu, kEbp));
    // frame is the stack pointer just after EBP was pushed; it becomes the new EBP and, for a
    // nonzero level, is also pushed as the last display entry.
    const uint32_t frame = cpu.segs[kSs].db ? cpu.regs[kEsp] : (cpu.regs[kEsp] & 0xFFFF);
    if (level > 0) {
      uint32_t copy = GetRegW<W>(cpu, kEbp);
      if (!cpu.segs[kSs].db) copy &= 0xFFFF;
      // Copies level - 1 frame pointers from the caller's display, walking down from the old EBP
      // one item at a time.
      for (int i = 1; i < level; ++i) {
        copy = cpu.segs[kSs].db ? copy - W / 8 : ((copy - W / 8) & 0xFFFF);
        PushW<W>(cpu, ReadMemW<W>(cpu, kSs, copy));
      }
      PushW<W>(cpu, frame);
    }
    SetRegW<W>(cpu, kEbp, frame);
    const uint32_t sp = cpu.segs[kSs].db ? cpu.regs[kEsp] - size : ((cpu.regs[kEsp] - size) & 0xFFFF);
    cpu.SetStackPointer(sp);
  } catch (...) {
    // EBP is written only at the end of the try block, so a fault while pushing leaves EBP
    // unchanged and ESP as it was before ENTER.
    cpu.regs[kEsp] = savedEsp;
    throw;
  }
}

template <int W>
void Popf(Cpu& cpu) {
  const uint32_t value = PopW<W>(cpu);
  const uint32_t widthMask = W == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint32_t old = cpu.eflags;
  // Real mode lets every flag in kRealModeFlagMask change, limited to the low 16 bits for a 16-bit
  // POPF; bit 1 is always forced on.
  if (!(cpu.cr0 & 1)) {
    const uint32_t mask = kRealModeFlagMask & widthMask;
    cpu.eflags = (old & ~mask) | (value & mask) | kFlagReserved1;
    return;
  }
  // In virtual-8086 mode POPF needs IOPL 3; below that it raises fault 13.
  if ((old & kFlagVm) && ((old & kFlagIopl) >> 12) < 3) {
    throw CpuFault(13, 0, "POPF privilege violation in virtual-8086 mode");
  }
  // In protected mode IOPL changes only at privilege 0 and IF only when the privilege is at most
  // IOPL; at CPL 3 with IOPL 0 both keep their old values. RF is writable here but not in real
  // mode.
  uint32_t changeable = (kRealModeFlagMask | kFlagRf) & widthMask;
  const int privilege = cpu.CurrentPrivilege();
  if (privilege != 0) changeable &= ~kFlagIopl;
  if (privilege > static_cast<int>((old & kFlagIopl) >> 12)) changeable &= ~kFlagIf;
  cpu.eflags = (old & ~changeable) | (value & changeable) | kFlagReserved1;
}

template <int W>
void RealModeIret(Cpu& cpu) {
  // Pops EIP, CS and FLAGS in that order, each at width W; a selector popped as 32 bits keeps its
  // low 16.
  const uint32_t offset = PopW<W>(cpu);
  const uint16_t selector = static_cast<uint16_t>(PopW<W>(cpu));
  const uint32_t flags = PopW<W>(cpu);
  cpu.LoadRealSegment(kCs, selector);
  cpu.eip = W == 16 ? (offset & 0xFFFF) : offset;
  // The same flag rule as a real-mode POPF.
  const uint32_t mask = kRealModeFlagMask & (W == 16 ? 0xFFFFu : 0xFFFFFFFFu);
  cpu.eflags = (cpu.eflags & ~mask) | (flags & mask) | kFlagReserved1;
}

template <int W>
void RealModeFarReturn(Cpu& cpu, uint16_t release) {
  // release is the byte count of a far RET with an immediate; those bytes are dropped after CS:IP
  // has been popped.
  const uint32_t offset = PopW<W>(cpu);
  const uint16_t selector = static_cast<uint16_t>(PopW<W>(cpu));
  cpu.LoadRealSegment(kCs, selector);
  cpu.eip = W == 16 ? (offset & 0xFFFF) : offset;
  cpu.AdjustStackPointer(release);
}

template <int W>
void Group5(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  // reg 7 of FFh is undefined, and far CALL/JMP need a memory operand holding the pointer, so both
  // raise invalid opcode before anything is read.
  if (reg == 7) InvalidOpcode("Invalid FF group");
  if ((reg == 3 || reg == 5) && rm.isRegister) InvalidOpcode(reg == 3 ? "Invalid far call" : "Invalid far jump");
  // Read once for every form: the INC/DEC operand, a near target, the offset of a far pointer or
  // the value to push.
  const uint32_t value = ReadOperandW<W>(cpu, rm);
  switch (reg) {
    case 0:
    case 1: {
      const uint32_t saved = cpu.eflags;
      const uint32_t result = IncDec<W>(reg == 1, value, cpu.eflags);
      WriteBackKeepFlags<W>(cpu, rm, result, saved);
      return;
    }
    case 2: {
      // The pushed return address is eip at this point, the instruction after the CALL; the target
      // is masked to the current EIP width.
      PushW<W>(cpu, cpu.eip);
      cpu.eip = value & cpu.EipMask();
      cpu.RecordBranch(true, false);
      return;
    }
    case 3:
    case 5: {
      // The selector word follows the offset, W / 8 bytes on; with 16-bit addressing its offset
      // wraps at 64K, e.g. 0xFFFE + 2 becomes 0.
      const uint32_t selectorOffset = rm.offset + W / 8;
      const uint16_t selector = cpu.ReadMem16(rm.segment, cpu.decode.address32 ? selectorOffset : (selectorOffset & 0xFFFF));
      FarTransfer(cpu, selector, value, reg == 3, W == 32);
      if (reg == 3) cpu.RecordBranch(true, true);
      return;
    }
    case 4:
      cpu.eip = value & cpu.EipMask();
      return;
    default:
      // reg 6 is PUSH r/m.
      PushW<W>(cpu, value);
      return;
  }
}

template <int W>
QEL_INLINE void MoveRmMemoryBody(Cpu& cpu, bool toRegister, uint8_t modrm) {
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (toRegister) {
    SetRegW<W>(cpu, reg, ReadMemW<W>(cpu, rm.segment, rm.offset));
  } else {
    WriteMemW<W>(cpu, rm.segment, rm.offset, GetRegW<W>(cpu, reg));
  }
}

template <int W>
QEL_NOINLINE void MoveRmMemory(Cpu& cpu, bool toRegister, uint8_t modrm) {
  MoveRmMemoryBody<W>(cpu, toRegister, modrm);
}

template <int W>
QEL_INLINE void MoveRm(Cpu& cpu, bool toRegister) {
  const uint8_t modrm = cpu.FetchCode8();
  // ModRM values below 0xC0 have mod 0, 1 or 2 and name memory; 0xC0 and above name two registers
  // directly.
  if (QEL_UNLIKELY(modrm < 0xC0)) {
    // Word and doubleword moves between a register and memory, the most
    // common memory instructions, are compiled into the caller.
    if constexpr (W != 8) return MoveRmMemoryBody<W>(cpu, toRegister, modrm);
    return MoveRmMemory<W>(cpu, toRegister, modrm);
  }
  const int reg = (modrm >> 3) & 7;
  const int rm = modrm & 7;
  // With two registers the reg field is the destination when toRegister, otherwise the r/m field
  // is.
  SetRegW<W>(cpu, toRegister ? reg : rm, GetRegW<W>(cpu, toRegister ? rm : reg));
}

// MOV r/m, imm (C6h, C7h). Only reg field 0 is MOV; the 80486 refuses the
// other seven.
template <int W>
QEL_NOINLINE void MoveRmImmediateMemory(Cpu& cpu, uint8_t modrm) {
  // The ModRM displacement precedes the immediate in the instruction bytes, so the operand is
  // decoded before FetchImmediate reads the immediate.
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  WriteMemW<W>(cpu, rm.segment, rm.offset, FetchImmediate<W>(cpu));
}

template <int W>
QEL_INLINE void MoveRmImmediate(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  // Bits 3-5 of ModRM are the reg field; any nonzero value there raises invalid opcode before any
  // operand is decoded.
  if (QEL_UNLIKELY(modrm & 0x38)) InvalidOpcode("Invalid C6/C7 group");
  if (QEL_UNLIKELY(modrm < 0xC0)) return MoveRmImmediateMemory<W>(cpu, modrm);
  SetRegW<W>(cpu, modrm & 7, FetchImmediate<W>(cpu));
}

// MOV between the accumulator and a direct offset (A0h-A3h).
template <int W, bool Store>
QEL_INLINE void MoveAccumulatorOffset(Cpu& cpu) {
  // The offset has the address size, 2 or 4 bytes, whatever W is; DS is used unless a segment
  // prefix set decode.segmentOverride.
  const uint32_t offset = cpu.decode.address32 ? cpu.FetchCode32() : cpu.FetchCode16();
  const int segment = cpu.decode.segmentOverride >= 0 ? int{cpu.decode.segmentOverride} : int{kDs};
  if constexpr (Store) {
    WriteMemW<W>(cpu, segment, offset, GetRegW<W>(cpu, kEax));
  } else {
    SetRegW<W>(cpu, kEax, ReadMemW<W>(cpu, segment, offset));
  }
}

// LEA: the offset of a memory operand; a register operand is invalid.
inline QEL_NOINLINE void LoadEffectiveAddress(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  if (modrm >= 0xC0) InvalidOpcode("Invalid LEA register source");
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  // With a 32-bit operand size the whole offset goes to the register; with 16 only the low half is
  // written and the upper 16 bits stay.
  if (cpu.decode.operand32) {
    cpu.regs[(modrm >> 3) & 7] = rm.offset;
  } else {
    cpu.SetReg16((modrm >> 3) & 7, static_cast<uint16_t>(rm.offset));
  }
}

template <int W>
void Exchange(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (!rm.isRegister) ++cpu.Board().statCounters[kStatXchgMemory];
  // The old r/m value is read first and the register written last, so a fault on the write leaves
  // the register unchanged.
  const uint32_t a = ReadOperandW<W>(cpu, rm);
  WriteOperandW<W>(cpu, rm, GetRegW<W>(cpu, reg));
  SetRegW<W>(cpu, reg, a);
}

template <int W>
void LoadFarPointer(Cpu& cpu, int segment, const char* message) {
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (rm.isRegister) InvalidOpcode(message);
  const uint32_t offset = ReadMemW<W>(cpu, rm.segment, rm.offset);
  uint32_t selectorOffset = rm.offset + W / 8;
  if (!cpu.decode.address32 && W == 16) selectorOffset &= 0xFFFF;
  const uint16_t selector = cpu.ReadMem16(rm.segment, selectorOffset);
  // The segment register is loaded before the destination register is written, so a fault in the
  // segment load leaves that register as it was.
  cpu.LoadSegment(segment, selector, segment == kSs ? 1 : 0);
  SetRegW<W>(cpu, (modrm >> 3) & 7, offset);
}

template <int W>
void Bound(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (rm.isRegister) throw CpuFault(6, 0, "BOUND requires memory");
  // The lower bound is at the operand and the upper bound W / 8 bytes later, both signed; with W =
  // 16 and bounds 0 and 9, an index of 10 or of 0xFFFF (-1) raises fault 5 and 9 passes.
  const int32_t lower = static_cast<int32_t>(SignExtendW<W>(ReadMemW<W>(cpu, rm.segment, rm.offset)));
  uint32_t upperOffset = rm.offset + W / 8;
  if (!cpu.decode.address32) upperOffset &= 0xFFFF;
  const int32_t upper = static_cast<int32_t>(SignExtendW<W>(ReadMemW<W>(cpu, rm.segment, upperOffset)));
  const int32_t index = static_cast<int32_t>(SignExtendW<W>(GetRegW<W>(cpu, (modrm >> 3) & 7)));
  if (index < lower || index > upper) throw CpuFault(5, 0, "BOUND range exceeded");
}

inline void Arpl(Cpu& cpu) {
  // Outside protected native mode ARPL is undefined; the board first gets to recognize the
  // instruction at CS:IP as a soft-restart sequence, and if it does the instruction ends with no
  // other effect.
  if (!(cpu.cr0 & 1) || (cpu.eflags & kFlagVm)) {
    if (cpu.Board().DetectWin95SoftRestart(cpu, cpu.selectors[kCs], static_cast<uint16_t>(cpu.instructionStart))) {
      return;
    }
    InvalidOpcode("ARPL is invalid outside protected native mode");
  }
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  const uint32_t destination = ReadOperandW<16>(cpu, rm);
  const uint32_t source = GetRegW<16>(cpu, (modrm >> 3) & 7);
  // Raises the destination's RPL to the source's: destination 0x0008 with source 0x001B has RPL 0
  // < 3, so it becomes 0x000B and ZF is set; otherwise nothing is written and ZF is cleared.
  if ((destination & 3) < (source & 3)) {
    WriteOperandW<16>(cpu, rm, (destination & ~3u) | (source & 3));
    cpu.eflags |= kFlagZf;
  } else {
    cpu.eflags &= ~kFlagZf;
  }
}

inline void InOut(Cpu& cpu, uint8_t opcode) {
  // E4h-E7h carry an 8-bit port immediate and ECh-EFh take the port from DX. Odd opcodes use 16 or
  // 32 bits by operand size, even ones a byte; bit 1 clear is IN, set is OUT, so E6h writes AL to
  // an immediate port.
  const bool immediatePort = opcode < 0xE8;
  const uint16_t port = immediatePort ? cpu.FetchCode8() : static_cast<uint16_t>(cpu.regs[kEdx]);
  const int width = (opcode & 1) ? (cpu.decode.operand32 ? 32 : 16) : 8;
  cpu.CheckIoPermission(port, width);
  Machine& m = cpu.Board();
  if ((opcode & 2) == 0) {
    const uint32_t value = m.ReadPort(port, width / 8);
    cpu.SetReg(kEax, width, value);
  } else {
    m.WritePort(port, cpu.GetReg(kEax, width), width / 8);
  }
  // A port access may have switched the A20 gate.
  cpu.RefreshAfterMachineCall();
}

// Near CALL, JMP and RET, LOOP/LOOPE/LOOPNE and JCXZ: shared by the full
// opcode map and the run loop's table.
QEL_INLINE void CallNear(Cpu& cpu) {
  // The displacement is fetched first, so eip already points past the instruction: it is both the
  // pushed return address and the base of the target. A 16-bit displacement is sign-extended, so
  // 0xFFFE steps back 2.
  const uint32_t displacement = cpu.decode.operand32 ? cpu.FetchCode32() : SignExtendW<16>(cpu.FetchCode16());
  if (cpu.decode.operand32) {
    cpu.Push32(cpu.eip);
  } else {
    cpu.Push16(static_cast<uint16_t>(cpu.eip));
  }
  cpu.eip = (cpu.eip + displacement) & cpu.EipMask();
  cpu.RecordBranch(false, false);
}

QEL_INLINE void JumpNear(Cpu& cpu) {
  const uint32_t displacement = cpu.decode.operand32 ? cpu.FetchCode32() : SignExtendW<16>(cpu.FetchCode16());
  cpu.eip = (cpu.eip + displacement) & cpu.EipMask();
}

QEL_INLINE void ReturnNear(Cpu& cpu, bool release) {
  // The release count is fetched before the pop, while eip still points at the immediate.
  const uint16_t bytes = release ? cpu.FetchCode16() : 0;
  const uint32_t target = cpu.decode.operand32 ? cpu.Pop32() : cpu.Pop16();
  cpu.eip = target & cpu.EipMask();
  cpu.AdjustStackPointer(bytes);
}

QEL_INLINE void Loop(Cpu& cpu, uint8_t opcode) {
  const uint32_t displacement = SignExtendW<8>(cpu.FetchCode8());
  uint32_t count;
  // Address size, not operand size, chooses CX or ECX, and the 16-bit case keeps ECX's upper half.
  // The count drops whether or not the branch is taken, and flags are untouched.
  if (cpu.decode.address32) {
    count = --cpu.regs[kEcx];
  } else {
    count = (cpu.regs[kEcx] - 1) & 0xFFFF;
    cpu.SetReg16(kEcx, static_cast<uint16_t>(count));
  }
  bool jump = count != 0;
  // E0h also needs ZF clear and E1h needs ZF set; E2h needs only a nonzero count. CX = 1 becomes 0
  // and falls through.
  if (opcode == 0xE0 && (cpu.eflags & kFlagZf)) jump = false;
  if (opcode == 0xE1 && !(cpu.eflags & kFlagZf)) jump = false;
  if (jump) cpu.eip = (cpu.eip + displacement) & cpu.EipMask();
}

QEL_INLINE void JumpIfCxZero(Cpu& cpu) {
  const uint32_t displacement = SignExtendW<8>(cpu.FetchCode8());
  // Tests CX or ECX by address size without changing it.
  const uint32_t count = cpu.decode.address32 ? cpu.regs[kEcx] : (cpu.regs[kEcx] & 0xFFFF);
  if (count == 0) cpu.eip = (cpu.eip + displacement) & cpu.EipMask();
}

}  // namespace qel::x86::ops
