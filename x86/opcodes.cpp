// The one-byte opcode map. Step has already read the prefixes; each case
// fetches its own ModRM, displacement and immediate bytes in that order.
// Handlers are templates on the operand width so the 8-, 16- and 32-bit
// forms share one body and compile to straight-line code.
#include <array>
#include <utility>

#include "x86/handlers.h"

namespace qel::x86 {

namespace {

constexpr uint32_t kRealModeFlagMask = kFlagCf | kFlagPf | kFlagAf | kFlagZf | kFlagSf | kFlagTf | kFlagIf | kFlagDf |
                                       kFlagOf | kFlagIopl | kFlagNt | kFlagAc | kFlagId;

[[noreturn]] void InvalidOpcode(const char* message) { throw CpuFault(6, 0, message); }

template <int W>
QEL_INLINE void AluRmReg(Cpu& cpu, int operation, bool toRegister) {
  const uint8_t modrm = cpu.FetchCode8();
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (toRegister) {
    const uint32_t a = GetRegW<W>(cpu, reg);
    const uint32_t b = ReadOperandW<W>(cpu, rm);
    const uint32_t result = AluCompute<W>(operation, a, b, cpu.eflags);
    if (operation != kCmp) SetRegW<W>(cpu, reg, result);
    return;
  }
  const uint32_t a = ReadOperandW<W>(cpu, rm);
  const uint32_t saved = cpu.eflags;
  const uint32_t result = AluCompute<W>(operation, a, GetRegW<W>(cpu, reg), cpu.eflags);
  if (operation != kCmp) WriteBackKeepFlags<W>(cpu, rm, result, saved);
}

template <int W>
QEL_INLINE uint32_t FetchImmediate(Cpu& cpu) {
  if constexpr (W == 8) return cpu.FetchCode8();
  if constexpr (W == 16) return cpu.FetchCode16();
  if constexpr (W == 32) return cpu.FetchCode32();
}

template <int W>
QEL_INLINE void AluAccumulator(Cpu& cpu, int operation) {
  const uint32_t b = FetchImmediate<W>(cpu);
  const uint32_t result = AluCompute<W>(operation, GetRegW<W>(cpu, kEax), b, cpu.eflags);
  if (operation != kCmp) SetRegW<W>(cpu, kEax, result);
}

// Group 1: 80h-83h. 83h sign-extends its imm8.
template <int W>
QEL_INLINE void Group1(Cpu& cpu, bool signExtendedByte) {
  const uint8_t modrm = cpu.FetchCode8();
  const int operation = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  uint32_t b;
  if (signExtendedByte) {
    b = SignExtendW<8>(cpu.FetchCode8());
  } else {
    b = FetchImmediate<W>(cpu);
  }
  const uint32_t a = ReadOperandW<W>(cpu, rm);
  const uint32_t saved = cpu.eflags;
  const uint32_t result = AluCompute<W>(operation, a, b, cpu.eflags);
  if (operation != kCmp) WriteBackKeepFlags<W>(cpu, rm, result, saved);
}

template <int W>
QEL_INLINE void ShiftGroup(Cpu& cpu, int countForm) {
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  uint32_t count;
  if (countForm == 0) {
    count = cpu.FetchCode8();
  } else if (countForm == 1) {
    count = 1;
  } else {
    count = cpu.regs[kEcx] & 0xFF;
  }
  const uint32_t value = ReadOperandW<W>(cpu, rm);
  if ((count & 31) == 0) return;
  const uint32_t saved = cpu.eflags;
  const uint32_t result = ShiftRotateW<W>(cpu.eflags, (modrm >> 3) & 7, value, count);
  WriteBackKeepFlags<W>(cpu, rm, result, saved);
}

template <int W>
QEL_INLINE void PushW(Cpu& cpu, uint32_t value) {
  if constexpr (W == 16) {
    cpu.Push16(static_cast<uint16_t>(value));
  } else {
    cpu.Push32(value);
  }
}

template <int W>
QEL_INLINE uint32_t PopW(Cpu& cpu) {
  if constexpr (W == 16) {
    return cpu.Pop16();
  } else {
    return cpu.Pop32();
  }
}

void RecordBranch(Cpu& cpu, bool indirect, bool far, uint16_t oldCs, uint32_t oldCsBase) {
  Machine& m = cpu.Board();
  if (!m.callTracingEnabled) return;
  const uint32_t callLinear = oldCsBase + cpu.instructionStart;
  const uint32_t target = cpu.segs[kCs].base + (cpu.eip & cpu.EipMask());
  m.RecordCallEdge(callLinear, target, m.ApplyA20Mask(callLinear), cpu.cr3, cpu.tr.selector,
                   static_cast<uint8_t>(cpu.CurrentPrivilege()), oldCs, cpu.selectors[kDs], cpu.selectors[kSs],
                   cpu.selectors[kCs], indirect, far);
}

// Far CALL and JMP outside protected mode: the new CS is a paragraph.
void FarTransfer(Cpu& cpu, uint16_t selector, uint32_t offset, bool isCall, bool wide) {
  if ((cpu.cr0 & 1) && !(cpu.eflags & kFlagVm)) {
    throw CpuFault(13, selector & 0xFFFCu, "Protected-mode far transfer is not available");
  }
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
  cpu.LoadRealSegment(kCs, selector);
  cpu.eip = wide ? offset : (offset & 0xFFFF);
}

template <int W>
void ExecuteGroup3W(Cpu& cpu, uint8_t modrm, const ModRmOperand& rm) {
  constexpr uint32_t mask = Width<W>::kMask;
  const int reg = (modrm >> 3) & 7;
  if (reg == 1) InvalidOpcode("Invalid F6/F7 group");
  if (reg == 0) {
    const uint32_t value = ReadOperandW<W>(cpu, rm);
    AluCompute<W>(kAnd, value, FetchImmediate<W>(cpu), cpu.eflags);
    return;
  }
  const uint32_t value = ReadOperandW<W>(cpu, rm);
  switch (reg) {
    case 2:
      WriteOperandW<W>(cpu, rm, ~value & mask);
      return;
    case 3: {
      const uint32_t saved = cpu.eflags;
      const uint32_t result = AluCompute<W>(kSub, 0, value, cpu.eflags);
      WriteBackKeepFlags<W>(cpu, rm, result, saved);
      return;
    }
    case 4: {  // MUL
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
      const int64_t product = int64_t{static_cast<int32_t>(SignExtendW<W>(GetRegW<W>(cpu, kEax)))} *
                              static_cast<int32_t>(SignExtendW<W>(value));
      const uint32_t low = static_cast<uint32_t>(product) & mask;
      const bool fits = static_cast<int64_t>(static_cast<int32_t>(SignExtendW<W>(low))) == product;
      if constexpr (W == 8) {
        cpu.SetReg16(kEax, static_cast<uint16_t>(product));
      } else {
        SetRegW<W>(cpu, kEax, low);
        SetRegW<W>(cpu, kEdx, static_cast<uint32_t>(static_cast<uint64_t>(product) >> W));
      }
      cpu.eflags = (cpu.eflags & ~(kFlagCf | kFlagOf)) | (fits ? 0 : (kFlagCf | kFlagOf));
      return;
    }
    case 6: {  // DIV
      if (value == 0) throw CpuFault(0, 0, "Divide error");
      uint64_t dividend;
      if constexpr (W == 8) {
        dividend = cpu.regs[kEax] & 0xFFFF;
      } else {
        dividend = (uint64_t{GetRegW<W>(cpu, kEdx)} << W) | GetRegW<W>(cpu, kEax);
      }
      const uint64_t quotient = dividend / value;
      const uint64_t remainder = dividend % value;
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
      const int64_t divisor = static_cast<int32_t>(SignExtendW<W>(value));
      if (divisor == 0) throw CpuFault(0, 0, "Divide error");
      int64_t dividend;
      if constexpr (W == 8) {
        dividend = static_cast<int16_t>(cpu.regs[kEax] & 0xFFFF);
      } else if constexpr (W == 16) {
        dividend = static_cast<int32_t>((GetRegW<16>(cpu, kEdx) << 16) | GetRegW<16>(cpu, kEax));
      } else {
        dividend = static_cast<int64_t>((uint64_t{cpu.regs[kEdx]} << 32) | cpu.regs[kEax]);
      }
      // The most negative dividend over -1 overflows every width; the test
      // below catches it before the host divides.
      constexpr int64_t maxQuotient = int64_t{Width<W>::kSign} - 1;
      constexpr int64_t minQuotient = -int64_t{Width<W>::kSign};
      if (dividend == INT64_MIN) throw CpuFault(0, 0, "Divide error");
      const int64_t quotient = dividend / divisor;
      const int64_t remainder = dividend % divisor;
      if (quotient > maxQuotient || quotient < minQuotient) throw CpuFault(0, 0, "Divide error");
      if constexpr (W == 8) {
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

template <int W>
void ImulImmediate(Cpu& cpu, bool byteImmediate) {
  constexpr uint32_t mask = Width<W>::kMask;
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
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
QEL_INLINE void IncDecRegister(Cpu& cpu, int n, bool decrement) {
  SetRegW<W>(cpu, n, IncDec<W>(decrement, GetRegW<W>(cpu, n), cpu.eflags));
}

template <int W>
void Pusha(Cpu& cpu) {
  const uint32_t savedEsp = cpu.regs[kEsp];
  const uint32_t original = cpu.regs[kEsp];
  try {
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
  const int level = cpu.FetchCode8() & 31;
  const uint32_t savedEsp = cpu.regs[kEsp];
  try {
    PushW<W>(cpu, GetRegW<W>(cpu, kEbp));
    const uint32_t frame = cpu.segs[kSs].db ? cpu.regs[kEsp] : (cpu.regs[kEsp] & 0xFFFF);
    if (level > 0) {
      uint32_t copy = GetRegW<W>(cpu, kEbp);
      if (!cpu.segs[kSs].db) copy &= 0xFFFF;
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
    cpu.regs[kEsp] = savedEsp;
    throw;
  }
}

template <int W>
void Popf(Cpu& cpu) {
  const uint32_t value = PopW<W>(cpu);
  const uint32_t widthMask = W == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint32_t old = cpu.eflags;
  if (!(cpu.cr0 & 1)) {
    const uint32_t mask = kRealModeFlagMask & widthMask;
    cpu.eflags = (old & ~mask) | (value & mask) | kFlagReserved1;
    return;
  }
  if ((old & kFlagVm) && ((old & kFlagIopl) >> 12) < 3) {
    throw CpuFault(13, 0, "POPF privilege violation in virtual-8086 mode");
  }
  uint32_t changeable = (kRealModeFlagMask | kFlagRf) & widthMask;
  const int privilege = cpu.CurrentPrivilege();
  if (privilege != 0) changeable &= ~kFlagIopl;
  if (privilege > static_cast<int>((old & kFlagIopl) >> 12)) changeable &= ~kFlagIf;
  cpu.eflags = (old & ~changeable) | (value & changeable) | kFlagReserved1;
}

template <int W>
void RealModeIret(Cpu& cpu) {
  const uint32_t offset = PopW<W>(cpu);
  const uint16_t selector = static_cast<uint16_t>(PopW<W>(cpu));
  const uint32_t flags = PopW<W>(cpu);
  cpu.LoadRealSegment(kCs, selector);
  cpu.eip = W == 16 ? (offset & 0xFFFF) : offset;
  const uint32_t mask = kRealModeFlagMask & (W == 16 ? 0xFFFFu : 0xFFFFFFFFu);
  cpu.eflags = (cpu.eflags & ~mask) | (flags & mask) | kFlagReserved1;
  cpu.Board().CheckHaltedIrqReturn(cpu);
}

template <int W>
void RealModeFarReturn(Cpu& cpu, uint16_t release) {
  const uint32_t offset = PopW<W>(cpu);
  const uint16_t selector = static_cast<uint16_t>(PopW<W>(cpu));
  cpu.LoadRealSegment(kCs, selector);
  cpu.eip = W == 16 ? (offset & 0xFFFF) : offset;
  const uint32_t sp = cpu.segs[kSs].db ? cpu.regs[kEsp] + release : ((cpu.regs[kEsp] + release) & 0xFFFF);
  cpu.SetStackPointer(sp);
}

template <int W>
void Group5(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (reg == 7) InvalidOpcode("Invalid FF group");
  if ((reg == 3 || reg == 5) && rm.isRegister) InvalidOpcode(reg == 3 ? "Invalid far call" : "Invalid far jump");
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
      const uint16_t oldCs = cpu.selectors[kCs];
      const uint32_t oldBase = cpu.segs[kCs].base;
      PushW<W>(cpu, cpu.eip);
      cpu.eip = value & cpu.EipMask();
      RecordBranch(cpu, true, false, oldCs, oldBase);
      return;
    }
    case 3:
    case 5: {
      const uint32_t selectorOffset = rm.offset + W / 8;
      const uint16_t selector = cpu.ReadMem16(rm.segment, cpu.decode.address32 ? selectorOffset : (selectorOffset & 0xFFFF));
      const uint16_t oldCs = cpu.selectors[kCs];
      const uint32_t oldBase = cpu.segs[kCs].base;
      FarTransfer(cpu, selector, value, reg == 3, W == 32);
      if (reg == 3) RecordBranch(cpu, true, true, oldCs, oldBase);
      return;
    }
    case 4:
      cpu.eip = value & cpu.EipMask();
      return;
    default:
      PushW<W>(cpu, value);
      return;
  }
}

template <int W>
QEL_INLINE void MoveRm(Cpu& cpu, bool toRegister) {
  const uint8_t modrm = cpu.FetchCode8();
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (toRegister) {
    SetRegW<W>(cpu, reg, ReadOperandW<W>(cpu, rm));
  } else {
    WriteOperandW<W>(cpu, rm, GetRegW<W>(cpu, reg));
  }
}

template <int W>
void Exchange(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const int reg = (modrm >> 3) & 7;
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (!rm.isRegister) ++cpu.Board().statCounters[kStatXchgMemory];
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
  cpu.LoadSegment(segment, selector, segment == kSs ? 1 : 0);
  SetRegW<W>(cpu, (modrm >> 3) & 7, offset);
}

template <int W>
void Bound(Cpu& cpu) {
  const uint8_t modrm = cpu.FetchCode8();
  const ModRmOperand rm = cpu.DecodeModRm(modrm);
  if (rm.isRegister) throw CpuFault(6, 0, "BOUND requires memory");
  const int32_t lower = static_cast<int32_t>(SignExtendW<W>(ReadMemW<W>(cpu, rm.segment, rm.offset)));
  uint32_t upperOffset = rm.offset + W / 8;
  if (!cpu.decode.address32) upperOffset &= 0xFFFF;
  const int32_t upper = static_cast<int32_t>(SignExtendW<W>(ReadMemW<W>(cpu, rm.segment, upperOffset)));
  const int32_t index = static_cast<int32_t>(SignExtendW<W>(GetRegW<W>(cpu, (modrm >> 3) & 7)));
  if (index < lower || index > upper) throw CpuFault(5, 0, "BOUND range exceeded");
}

void Arpl(Cpu& cpu) {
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
  if ((destination & 3) < (source & 3)) {
    WriteOperandW<16>(cpu, rm, (destination & ~3u) | (source & 3));
    cpu.eflags |= kFlagZf;
  } else {
    cpu.eflags &= ~kFlagZf;
  }
}

void DecimalAdjust(Cpu& cpu, uint8_t opcode) {
  uint32_t al = cpu.regs[kEax] & 0xFF;
  const uint32_t oldAl = al;
  const uint32_t oldCf = cpu.eflags & kFlagCf;
  uint32_t flags = cpu.eflags;
  switch (opcode) {
    case 0x27:  // DAA
    case 0x2F: {  // DAS
      const bool add = opcode == 0x27;
      uint32_t cf = 0;
      if ((al & 0x0F) > 9 || (flags & kFlagAf)) {
        // The carry or borrow of the low adjustment is kept in CF.
        cf = oldCf | ((add ? (al > 0xF9) : (al < 6)) ? 1 : 0);
        al = (add ? al + 6 : al - 6) & 0xFF;
        flags |= kFlagAf;
      } else {
        flags &= ~kFlagAf;
      }
      if (oldAl > 0x99 || oldCf) {
        al = (add ? al + 0x60 : al - 0x60) & 0xFF;
        cf = 1;
      }
      flags = (flags & ~(kFlagCf | kFlagZf | kFlagSf | kFlagPf)) | cf | SzpFlags<8>(al);
      cpu.SetReg8(0, static_cast<uint8_t>(al));
      break;
    }
    case 0x37:  // AAA
    case 0x3F: {  // AAS
      const bool add = opcode == 0x37;
      if ((al & 0x0F) > 9 || (flags & kFlagAf)) {
        al = (add ? al + 6 : al - 6) & 0x0F;
        const uint8_t ah = cpu.GetReg8(4);
        cpu.SetReg8(4, static_cast<uint8_t>(add ? ah + 1 : ah - 1));
        flags |= kFlagAf | kFlagCf;
      } else {
        al &= 0x0F;
        flags &= ~(kFlagAf | kFlagCf);
      }
      cpu.SetReg8(0, static_cast<uint8_t>(al));
      break;
    }
    default:
      break;
  }
  cpu.eflags = flags | kFlagReserved1;
}

void InOut(Cpu& cpu, uint8_t opcode) {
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

template <int W>
QEL_INLINE void JumpRelative(Cpu& cpu, uint32_t displacement) {
  cpu.eip = (cpu.eip + displacement) & cpu.EipMask();
}

}  // namespace

bool Cpu::TestCondition(int condition) const {
  const uint32_t f = eflags;
  bool result;
  switch (condition >> 1) {
    case 0: result = f & kFlagOf; break;
    case 1: result = f & kFlagCf; break;
    case 2: result = f & kFlagZf; break;
    case 3: result = f & (kFlagCf | kFlagZf); break;
    case 4: result = f & kFlagSf; break;
    case 5: result = f & kFlagPf; break;
    case 6: result = ((f >> 7) ^ (f >> 11)) & 1; break;
    default: result = (f & kFlagZf) || (((f >> 7) ^ (f >> 11)) & 1); break;
  }
  return (condition & 1) ? !result : result;
}

uint32_t Cpu::ShiftRotate(int operation, uint32_t value, uint32_t count, int width) {
  if (width == 8) return ShiftRotateW<8>(eflags, operation, value, count);
  if (width == 16) return ShiftRotateW<16>(eflags, operation, value, count);
  return ShiftRotateW<32>(eflags, operation, value, count);
}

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
#define QEL_ALU_ROW(base)                                                   \
  case base + 0: AluRmReg<8>(*this, (base) >> 3, false); return;            \
  case base + 1:                                                            \
    if (decode.operand32) AluRmReg<32>(*this, (base) >> 3, false);                 \
    else AluRmReg<16>(*this, (base) >> 3, false);                           \
    return;                                                                 \
  case base + 2: AluRmReg<8>(*this, (base) >> 3, true); return;             \
  case base + 3:                                                            \
    if (decode.operand32) AluRmReg<32>(*this, (base) >> 3, true);                  \
    else AluRmReg<16>(*this, (base) >> 3, true);                            \
    return;                                                                 \
  case base + 4: AluAccumulator<8>(*this, (base) >> 3); return;             \
  case base + 5:                                                            \
    if (decode.operand32) AluAccumulator<32>(*this, (base) >> 3);                  \
    else AluAccumulator<16>(*this, (base) >> 3);                            \
    return;
    QEL_ALU_ROW(0x00)
    QEL_ALU_ROW(0x08)
    QEL_ALU_ROW(0x10)
    QEL_ALU_ROW(0x18)
    QEL_ALU_ROW(0x20)
    QEL_ALU_ROW(0x28)
    QEL_ALU_ROW(0x30)
    QEL_ALU_ROW(0x38)
#undef QEL_ALU_ROW

    case 0x06: case 0x0E: case 0x16: case 0x1E: {
      const uint16_t selector = selectors[opcode >> 3];
      if (decode.operand32) Push32(selector); else Push16(selector);
      return;
    }
    case 0x07: case 0x17: case 0x1F: {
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
    case 0x27: case 0x2F: case 0x37: case 0x3F: DecimalAdjust(*this, opcode); return;

    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
    case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
      if (decode.operand32) IncDecRegister<32>(*this, opcode & 7, opcode & 8);
      else IncDecRegister<16>(*this, opcode & 7, opcode & 8);
      return;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
      if (decode.operand32) Push32(regs[opcode & 7]); else Push16(static_cast<uint16_t>(regs[opcode & 7]));
      return;
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
      if (decode.operand32) {
        const uint32_t value = Pop32();
        regs[opcode & 7] = value;
      } else {
        const uint16_t value = Pop16();
        SetReg16(opcode & 7, value);
      }
      return;
    case 0x60: QEL_BY_SIZE(Pusha, *this); return;
    case 0x61: QEL_BY_SIZE(Popa, *this); return;
    case 0x62: QEL_BY_SIZE(Bound, *this); return;
    case 0x63: Arpl(*this); return;
    case 0x68:
      if (decode.operand32) Push32(FetchCode32()); else Push16(FetchCode16());
      return;
    case 0x6A: {
      const uint32_t value = SignExtendW<8>(FetchCode8());
      if (decode.operand32) Push32(value); else Push16(static_cast<uint16_t>(value));
      return;
    }
    case 0x69: QEL_BY_SIZE(ImulImmediate, *this, false); return;
    case 0x6B: QEL_BY_SIZE(ImulImmediate, *this, true); return;
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
      ExecuteString(opcode, (opcode & 1) ? (decode.operand32 ? 32 : 16) : 8, decode.address32, decode.repeat,
                    decode.segmentOverride >= 0 ? int{decode.segmentOverride} : int{kDs}, instructionStart);
      return;
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F: {
      const uint32_t displacement = SignExtendW<8>(FetchCode8());
      if (TestCondition(opcode & 15)) eip = (eip + displacement) & EipMask();
      return;
    }
    case 0x80: case 0x82: Group1<8>(*this, false); return;
    case 0x81: QEL_BY_SIZE(Group1, *this, false); return;
    case 0x83: QEL_BY_SIZE(Group1, *this, true); return;
    case 0x84: case 0x85: {
      const uint8_t modrm = FetchCode8();
      const ModRmOperand rm = DecodeModRm(modrm);
      const int width = opcode == 0x84 ? 8 : (decode.operand32 ? 32 : 16);
      AluComputeWidth(width, kAnd, ReadOperand(rm, width), GetReg((modrm >> 3) & 7, width), eflags);
      return;
    }
    case 0x86: Exchange<8>(*this); return;
    case 0x87: QEL_BY_SIZE(Exchange, *this); return;
    case 0x88: MoveRm<8>(*this, false); return;
    case 0x89: QEL_BY_SIZE(MoveRm, *this, false); return;
    case 0x8A: MoveRm<8>(*this, true); return;
    case 0x8B: QEL_BY_SIZE(MoveRm, *this, true); return;
    case 0x8C: {
      const uint8_t modrm = FetchCode8();
      const int reg = (modrm >> 3) & 7;
      if (reg > 5) InvalidOpcode("Invalid segment register");
      const ModRmOperand rm = DecodeModRm(modrm);
      if (rm.isRegister) {
        SetReg(rm.reg, decode.operand32 ? 32 : 16, selectors[reg]);
      } else {
        WriteMem16(rm.segment, rm.offset, selectors[reg]);
      }
      return;
    }
    case 0x8D: {
      const uint8_t modrm = FetchCode8();
      const ModRmOperand rm = DecodeModRm(modrm);
      if (rm.isRegister) InvalidOpcode("Invalid LEA register source");
      SetReg((modrm >> 3) & 7, decode.operand32 ? 32 : 16, rm.offset);
      return;
    }
    case 0x8E: {
      const uint8_t modrm = FetchCode8();
      const int reg = (modrm >> 3) & 7;
      if (reg > 5 || reg == kCs) InvalidOpcode("Invalid segment register");
      const ModRmOperand rm = DecodeModRm(modrm);
      const uint16_t selector = static_cast<uint16_t>(ReadOperand(rm, 16));
      LoadSegment(reg, selector, reg == kSs ? 1 : 0);
      return;
    }
    case 0x8F: {
      const uint8_t modrm = FetchCode8();
      if (((modrm >> 3) & 7) != 0) InvalidOpcode("Invalid POP r/m group");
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
    case 0x90: return;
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
      if (decode.operand32) regs[kEax] = SignExtendW<16>(regs[kEax]);
      else SetReg16(kEax, static_cast<uint16_t>(SignExtendW<8>(regs[kEax])));
      return;
    case 0x99:
      if (decode.operand32) regs[kEdx] = (regs[kEax] & 0x80000000u) ? 0xFFFFFFFFu : 0;
      else SetReg16(kEdx, (regs[kEax] & 0x8000) ? 0xFFFF : 0);
      return;
    case 0x9A: case 0xEA: {
      const uint32_t offset = decode.operand32 ? FetchCode32() : FetchCode16();
      const uint16_t selector = FetchCode16();
      const uint16_t oldCs = selectors[kCs];
      const uint32_t oldBase = segs[kCs].base;
      FarTransfer(*this, selector, offset, opcode == 0x9A, decode.operand32);
      if (opcode == 0x9A) RecordBranch(*this, false, true, oldCs, oldBase);
      return;
    }
    case 0x9B: return;
    case 0x9C:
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
      eflags = (eflags & ~0xD5u) | ((regs[kEax] >> 8) & 0xD5u) | kFlagReserved1;
      return;
    case 0x9F: SetReg8(4, static_cast<uint8_t>(eflags)); return;
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: {
      const uint32_t offset = decode.address32 ? FetchCode32() : FetchCode16();
      const int segment = decode.segmentOverride >= 0 ? int{decode.segmentOverride} : int{kDs};
      const int width = (opcode & 1) ? (decode.operand32 ? 32 : 16) : 8;
      if (opcode < 0xA2) {
        const uint32_t value = width == 8 ? ReadMem8(segment, offset)
                               : width == 16 ? ReadMem16(segment, offset)
                                             : ReadMem32(segment, offset);
        SetReg(kEax, width, value);
      } else if (width == 8) {
        WriteMem8(segment, offset, static_cast<uint8_t>(regs[kEax]));
      } else if (width == 16) {
        WriteMem16(segment, offset, static_cast<uint16_t>(regs[kEax]));
      } else {
        WriteMem32(segment, offset, regs[kEax]);
      }
      return;
    }
    case 0xA8: AluCompute<8>(kAnd, regs[kEax], FetchCode8(), eflags); return;
    case 0xA9:
      if (decode.operand32) AluCompute<32>(kAnd, regs[kEax], FetchCode32(), eflags);
      else AluCompute<16>(kAnd, regs[kEax], FetchCode16(), eflags);
      return;
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
      SetReg8(opcode & 7, FetchCode8());
      return;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
      if (decode.operand32) regs[opcode & 7] = FetchCode32(); else SetReg16(opcode & 7, FetchCode16());
      return;
    case 0xC0: ShiftGroup<8>(*this, 0); return;
    case 0xC1: QEL_BY_SIZE(ShiftGroup, *this, 0); return;
    case 0xD0: ShiftGroup<8>(*this, 1); return;
    case 0xD1: QEL_BY_SIZE(ShiftGroup, *this, 1); return;
    case 0xD2: ShiftGroup<8>(*this, 2); return;
    case 0xD3: QEL_BY_SIZE(ShiftGroup, *this, 2); return;
    case 0xC2: case 0xC3: {
      const uint16_t release = opcode == 0xC2 ? FetchCode16() : 0;
      const uint32_t target = decode.operand32 ? Pop32() : Pop16();
      eip = target & EipMask();
      if (release) SetStackPointer(segs[kSs].db ? regs[kEsp] + release : ((regs[kEsp] + release) & 0xFFFF));
      return;
    }
    case 0xC4: QEL_BY_SIZE(LoadFarPointer, *this, kEs, "Invalid LES/LDS"); return;
    case 0xC5: QEL_BY_SIZE(LoadFarPointer, *this, kDs, "Invalid LES/LDS"); return;
    case 0xC6: case 0xC7: {
      const uint8_t modrm = FetchCode8();
      const ModRmOperand rm = DecodeModRm(modrm);
      if (opcode == 0xC6) {
        WriteOperandW<8>(*this, rm, FetchCode8());
      } else if (decode.operand32) {
        WriteOperandW<32>(*this, rm, FetchCode32());
      } else {
        WriteOperandW<16>(*this, rm, FetchCode16());
      }
      return;
    }
    case 0xC8: QEL_BY_SIZE(Enter, *this); return;
    case 0xC9: {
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
      if ((cr0 & 1) && !(eflags & kFlagVm)) {
        throw CpuFault(13, 0, "Protected-mode far return is not available");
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
      if (eflags & kFlagOf) Interrupt(4, true, std::nullopt);
      return;
    case 0xCF: {
      if (cr0 & 1) throw CpuFault(13, 0, "Protected-mode IRET is not available");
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
      const uint8_t al = static_cast<uint8_t>(regs[kEax]);
      SetReg16(kEax, static_cast<uint16_t>(((al / base) << 8) | (al % base)));
      eflags = (eflags & ~(kFlagZf | kFlagSf | kFlagPf)) | SzpFlags<8>(al % base) | kFlagReserved1;
      return;
    }
    case 0xD5: {
      uint8_t base = FetchCode8();
      if (base == 0) base = 10;
      const uint8_t al = static_cast<uint8_t>(GetReg8(4) * base + GetReg8(0));
      SetReg16(kEax, al);
      eflags = (eflags & ~(kFlagZf | kFlagSf | kFlagPf)) | SzpFlags<8>(al) | kFlagReserved1;
      return;
    }
    case 0xD6: SetReg8(0, (eflags & kFlagCf) ? 0xFF : 0x00); return;
    case 0xD7: {
      const int segment = decode.segmentOverride >= 0 ? int{decode.segmentOverride} : int{kDs};
      const uint32_t offset = decode.address32 ? regs[kEbx] + (regs[kEax] & 0xFF) : ((regs[kEbx] + (regs[kEax] & 0xFF)) & 0xFFFF);
      SetReg8(0, ReadMem8(segment, offset));
      return;
    }
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: {
      const uint8_t modrm = FetchCode8();
      ExecuteX87(opcode, modrm);
      return;
    }
    case 0xE0: case 0xE1: case 0xE2: {
      const uint32_t displacement = SignExtendW<8>(FetchCode8());
      uint32_t count;
      if (decode.address32) {
        count = --regs[kEcx];
      } else {
        count = (regs[kEcx] - 1) & 0xFFFF;
        SetReg16(kEcx, static_cast<uint16_t>(count));
      }
      bool jump = count != 0;
      if (opcode == 0xE0 && (eflags & kFlagZf)) jump = false;
      if (opcode == 0xE1 && !(eflags & kFlagZf)) jump = false;
      if (jump) eip = (eip + displacement) & EipMask();
      return;
    }
    case 0xE3: {
      const uint32_t displacement = SignExtendW<8>(FetchCode8());
      const uint32_t count = decode.address32 ? regs[kEcx] : (regs[kEcx] & 0xFFFF);
      if (count == 0) eip = (eip + displacement) & EipMask();
      return;
    }
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xEC: case 0xED: case 0xEE: case 0xEF:
      InOut(*this, opcode);
      return;
    case 0xE8: {
      const uint32_t displacement = decode.operand32 ? FetchCode32() : SignExtendW<16>(FetchCode16());
      const uint16_t oldCs = selectors[kCs];
      const uint32_t oldBase = segs[kCs].base;
      if (decode.operand32) Push32(eip); else Push16(static_cast<uint16_t>(eip));
      eip = (eip + displacement) & EipMask();
      RecordBranch(*this, false, false, oldCs, oldBase);
      return;
    }
    case 0xE9: {
      const uint32_t displacement = decode.operand32 ? FetchCode32() : SignExtendW<16>(FetchCode16());
      eip = (eip + displacement) & EipMask();
      return;
    }
    case 0xEB: {
      const uint32_t displacement = SignExtendW<8>(FetchCode8());
      eip = (eip + displacement) & EipMask();
      return;
    }
    case 0xF4:
      if ((cr0 & 1) && CurrentPrivilege() != 0) throw CpuFault(13, 0, "HLT privilege violation");
      halted = 1;
      return;
    case 0xF5: eflags ^= kFlagCf; return;
    case 0xF6: case 0xF7: ExecuteGroup3(opcode); return;
    case 0xF8: eflags &= ~kFlagCf; return;
    case 0xF9: eflags |= kFlagCf; return;
    case 0xFA:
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
      interruptShadow = static_cast<int64_t>(instructions) + 1;
      return;
    case 0xFC: eflags &= ~kFlagDf; return;
    case 0xFD: eflags |= kFlagDf; return;
    case 0xFE: {
      const uint8_t modrm = FetchCode8();
      const int reg = (modrm >> 3) & 7;
      if (reg > 1) InvalidOpcode("Invalid FE group");
      const ModRmOperand rm = DecodeModRm(modrm);
      const uint32_t value = ReadOperandW<8>(*this, rm);
      const uint32_t saved = eflags;
      const uint32_t result = IncDec<8>(reg == 1, value, eflags);
      WriteBackKeepFlags<8>(*this, rm, result, saved);
      return;
    }
    case 0xFF: QEL_BY_SIZE(Group5, *this); return;
    default:
      // F1h and prefix bytes taken as the opcode.
      InvalidOpcode("Invalid opcode");
  }
}

// The dispatch table. Every opcode has an entry; the common ones get a
// handler compiled for their operation and form, the rest go to the full
// map in ExecuteOpcode. Both call the same helper templates, so the two
// paths cannot disagree.
namespace {

using OneByteHandler = void (*)(Cpu&, uint8_t);

void GenericHandler(Cpu& cpu, uint8_t opcode) { cpu.ExecuteOpcode(opcode); }

// Forms of the eight ALU rows: r/m8,r8; r/m,r; r8,r/m8; r,r/m; AL,imm8; eAX,imm.
template <int Operation, int Form>
void AluHandler(Cpu& cpu, uint8_t) {
  if constexpr (Form == 0) AluRmReg<8>(cpu, Operation, false);
  if constexpr (Form == 2) AluRmReg<8>(cpu, Operation, true);
  if constexpr (Form == 4) AluAccumulator<8>(cpu, Operation);
  if constexpr (Form == 1 || Form == 3) {
    if (cpu.decode.operand32) {
      AluRmReg<32>(cpu, Operation, Form == 3);
    } else {
      AluRmReg<16>(cpu, Operation, Form == 3);
    }
  }
  if constexpr (Form == 5) {
    if (cpu.decode.operand32) {
      AluAccumulator<32>(cpu, Operation);
    } else {
      AluAccumulator<16>(cpu, Operation);
    }
  }
}

template <int N>
void IncDecHandler(Cpu& cpu, uint8_t) {
  if (cpu.decode.operand32) {
    IncDecRegister<32>(cpu, N & 7, N >= 8);
  } else {
    IncDecRegister<16>(cpu, N & 7, N >= 8);
  }
}

template <int N>
void PushPopHandler(Cpu& cpu, uint8_t) {
  constexpr int reg = N & 7;
  if constexpr (N < 8) {
    if (cpu.decode.operand32) {
      cpu.Push32(cpu.regs[reg]);
    } else {
      cpu.Push16(static_cast<uint16_t>(cpu.regs[reg]));
    }
  } else {
    if (cpu.decode.operand32) {
      const uint32_t value = cpu.Pop32();
      cpu.regs[reg] = value;
    } else {
      const uint16_t value = cpu.Pop16();
      cpu.SetReg16(reg, value);
    }
  }
}

template <int Condition>
void JccHandler(Cpu& cpu, uint8_t) {
  const uint32_t displacement = SignExtendW<8>(cpu.FetchCode8());
  if (cpu.TestCondition(Condition)) cpu.eip = (cpu.eip + displacement) & cpu.EipMask();
}

template <int N>
void MovImmediateHandler(Cpu& cpu, uint8_t) {
  if constexpr (N < 8) {
    cpu.SetReg8(N, cpu.FetchCode8());
  } else if (cpu.decode.operand32) {
    cpu.regs[N & 7] = cpu.FetchCode32();
  } else {
    cpu.SetReg16(N & 7, cpu.FetchCode16());
  }
}

template <int Wide, bool SignExtendedByte>
void Group1Handler(Cpu& cpu, uint8_t) {
  if constexpr (!Wide) {
    Group1<8>(cpu, false);
  } else if (cpu.decode.operand32) {
    Group1<32>(cpu, SignExtendedByte);
  } else {
    Group1<16>(cpu, SignExtendedByte);
  }
}

template <int Wide, bool ToRegister>
void MoveHandler(Cpu& cpu, uint8_t) {
  if constexpr (!Wide) {
    MoveRm<8>(cpu, ToRegister);
  } else if (cpu.decode.operand32) {
    MoveRm<32>(cpu, ToRegister);
  } else {
    MoveRm<16>(cpu, ToRegister);
  }
}

template <int Wide, int CountForm>
void ShiftHandler(Cpu& cpu, uint8_t) {
  if constexpr (!Wide) {
    ShiftGroup<8>(cpu, CountForm);
  } else if (cpu.decode.operand32) {
    ShiftGroup<32>(cpu, CountForm);
  } else {
    ShiftGroup<16>(cpu, CountForm);
  }
}

template <size_t... I>
constexpr void FillRows(std::array<OneByteHandler, 256>& table, std::index_sequence<I...>) {
  ((table[(I / 6) * 8 + I % 6] = &AluHandler<static_cast<int>(I / 6), static_cast<int>(I % 6)>), ...);
  ((I < 16 ? (table[0x40 + I] = &IncDecHandler<static_cast<int>(I)>) : nullptr), ...);
  ((I < 16 ? (table[0x50 + I] = &PushPopHandler<static_cast<int>(I)>) : nullptr), ...);
  ((I < 16 ? (table[0x70 + I] = &JccHandler<static_cast<int>(I)>) : nullptr), ...);
  ((I < 16 ? (table[0xB0 + I] = &MovImmediateHandler<static_cast<int>(I)>) : nullptr), ...);
}

constexpr std::array<OneByteHandler, 256> kOneByteHandlers = [] {
  std::array<OneByteHandler, 256> table{};
  for (auto& entry : table) entry = &GenericHandler;
  FillRows(table, std::make_index_sequence<48>{});
  table[0x80] = &Group1Handler<0, false>;
  table[0x81] = &Group1Handler<1, false>;
  table[0x82] = &Group1Handler<0, false>;
  table[0x83] = &Group1Handler<1, true>;
  table[0x88] = &MoveHandler<0, false>;
  table[0x89] = &MoveHandler<1, false>;
  table[0x8A] = &MoveHandler<0, true>;
  table[0x8B] = &MoveHandler<1, true>;
  table[0xC0] = &ShiftHandler<0, 0>;
  table[0xC1] = &ShiftHandler<1, 0>;
  table[0xD0] = &ShiftHandler<0, 1>;
  table[0xD1] = &ShiftHandler<1, 1>;
  table[0xD2] = &ShiftHandler<0, 2>;
  table[0xD3] = &ShiftHandler<1, 2>;
  table[0xA1] = [](Cpu& cpu, uint8_t) {
    const uint32_t offset = cpu.decode.address32 ? cpu.FetchCode32() : cpu.FetchCode16();
    const int segment = cpu.decode.segmentOverride >= 0 ? int{cpu.decode.segmentOverride} : int{kDs};
    if (cpu.decode.operand32) {
      cpu.regs[kEax] = cpu.ReadMem32(segment, offset);
    } else {
      cpu.SetReg16(kEax, cpu.ReadMem16(segment, offset));
    }
  };
  table[0xA3] = [](Cpu& cpu, uint8_t) {
    const uint32_t offset = cpu.decode.address32 ? cpu.FetchCode32() : cpu.FetchCode16();
    const int segment = cpu.decode.segmentOverride >= 0 ? int{cpu.decode.segmentOverride} : int{kDs};
    if (cpu.decode.operand32) {
      cpu.WriteMem32(segment, offset, cpu.regs[kEax]);
    } else {
      cpu.WriteMem16(segment, offset, static_cast<uint16_t>(cpu.regs[kEax]));
    }
  };
  table[0x90] = [](Cpu&, uint8_t) {};
  table[0xEB] = [](Cpu& cpu, uint8_t) {
    const uint32_t displacement = SignExtendW<8>(cpu.FetchCode8());
    cpu.eip = (cpu.eip + displacement) & cpu.EipMask();
  };
  return table;
}();

constexpr int kPrefixLimit = 15;

inline constexpr std::array<bool, 256> kIsPrefix = [] {
  std::array<bool, 256> table{};
  for (int b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) table[b] = true;
  return table;
}();

}  // namespace

void Cpu::ExecuteOneByte(uint8_t opcode) { kOneByteHandlers[opcode](*this, opcode); }

// Reads the prefix bytes that follow `first` and returns the opcode.
uint8_t Cpu::ReadPrefixes(uint8_t opcode) {
  for (int prefixes = 1; kIsPrefix[opcode]; ++prefixes) {
    switch (opcode) {
      case 0x26: decode.segmentOverride = kEs; break;
      case 0x2E: decode.segmentOverride = kCs; break;
      case 0x36: decode.segmentOverride = kSs; break;
      case 0x3E: decode.segmentOverride = kDs; break;
      case 0x64: decode.segmentOverride = kFs; break;
      case 0x65: decode.segmentOverride = kGs; break;
      case 0x66: decode.operand32 = !segs[kCs].db; break;
      case 0x67: decode.address32 = !segs[kCs].db; break;
      case 0xF0: decode.lockPrefix = true; break;
      case 0xF2: decode.repeat = RepeatMode::kRepne; break;
      default: decode.repeat = RepeatMode::kRepe; break;
    }
    // The fifteenth prefix byte is taken as the opcode and is invalid.
    if (prefixes == kPrefixLimit) throw CpuFault(6, 0, "Invalid opcode");
    opcode = FetchCode8();
  }
  if (decode.lockPrefix) ++machine->statCounters[kStatLockPrefixes];
  return opcode;
}

QEL_INLINE int Cpu::ExecuteInstruction(bool record) {
  Machine& m = *machine;
  try {
    static constexpr DecodeState kDefaults[2] = {{false, false, -1, RepeatMode::kNone, false},
                                                 {true, true, -1, RepeatMode::kNone, false}};
    decode = kDefaults[segs[kCs].db & 1];
    if (QEL_UNLIKELY(record)) {
      const uint32_t linearStart = segs[kCs].base + (eip & EipMask());
      const uint32_t physical = TranslateFetch(eip, 1);
      if (m.pageTrackingEnabled) m.RecordExecute(physical, linearStart);
      if (m.callTracingEnabled) {
        m.TrackExecutionContext(linearStart, physical, cr3, tr.selector, static_cast<uint8_t>(CurrentPrivilege()),
                                segs[kFs].base);
      }
    }
    uint8_t opcode = FetchCode8();
    if (QEL_UNLIKELY(kIsPrefix[opcode])) opcode = ReadPrefixes(opcode);
    kOneByteHandlers[opcode](*this, opcode);
  } catch (const CpuFault& fault) {
    return HandleFault(fault);
  } catch (const ControlFlowTrap&) {
    halted = 1;
    return 1;
  } catch (const std::exception& e) {
    stopText = e.what();
    halted = 1;
    m.SetStatusText(stopText);
    return 1;
  }
  ++instructions;
  cycles += 2;
  return 2;
}

int Cpu::ExecuteGuarded(bool record) { return ExecuteInstruction(record); }

int Cpu::Step() {
  if (QEL_UNLIKELY(NeedsAttention())) return SlowStep();
  instructionStart = eip;
  return ExecuteInstruction(false);
}

}  // namespace qel::x86
