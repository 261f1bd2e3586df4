// The x87 control stub. There is no floating-point unit: the control,
// status and tag words and the environment and save-area layouts exist so
// that FPU detection and task-switch code see what they expect; arithmetic
// escapes are counted and ignored.
#include "x86/cpu_inline.h"

namespace qel::x86 {

namespace {

void LoadEnvironment(Cpu& cpu, const ModRmOperand& operand) {
  const uint32_t stride = cpu.decode.operand32 ? 4 : 2;
  const uint32_t mask = cpu.decode.address32 ? 0xFFFFFFFFu : 0xFFFFu;
  cpu.x87Control = cpu.ReadMem16(operand.segment, operand.offset);
  cpu.x87Status = cpu.ReadMem16(operand.segment, (operand.offset + stride) & mask);
  cpu.x87Tag = cpu.ReadMem16(operand.segment, (operand.offset + 2 * stride) & mask);
}

// Writes the protected-mode environment layout of the operand size and
// returns its length in bytes.
uint32_t StoreEnvironment(Cpu& cpu, const ModRmOperand& operand) {
  const uint32_t mask = cpu.decode.address32 ? 0xFFFFFFFFu : 0xFFFFu;
  auto word = [&](uint32_t at, uint16_t value) { cpu.WriteMem16(operand.segment, (operand.offset + at) & mask, value); };
  if (cpu.decode.operand32) {
    word(0, cpu.x87Control);
    word(2, 0);
    word(4, cpu.x87Status);
    word(6, 0);
    word(8, cpu.x87Tag);
    word(10, 0);
    for (uint32_t at = 12; at < 28; at += 4) cpu.WriteMem32(operand.segment, (operand.offset + at) & mask, 0);
    return 28;
  }
  word(0, cpu.x87Control);
  word(2, cpu.x87Status);
  word(4, cpu.x87Tag);
  for (uint32_t at = 6; at < 14; at += 2) word(at, 0);
  return 14;
}

void Reinitialise(Cpu& cpu) {
  cpu.x87Control = 0x037F;
  cpu.x87Status = 0;
  cpu.x87Tag = 0xFFFF;
}

}  // namespace

void Cpu::ExecuteX87(uint8_t escape, uint8_t modrm) {
  if (cr0 & 0x0C) throw CpuFault(7, 0, "x87 device not available");
  ++x87Instructions;
  const int reg = (modrm >> 3) & 7;
  if ((modrm >> 6) != 3) {
    const ModRmOperand operand = DecodeModRm(modrm);
    if (escape == 0xD9 && reg == 4) {
      LoadEnvironment(*this, operand);
    } else if (escape == 0xD9 && reg == 5) {
      x87Control = ReadMem16(operand.segment, operand.offset);
    } else if (escape == 0xD9 && reg == 6) {
      StoreEnvironment(*this, operand);
      x87Control |= 0x3F;
    } else if (escape == 0xD9 && reg == 7) {
      WriteMem16(operand.segment, operand.offset, x87Control);
    } else if (escape == 0xDD && reg == 4) {
      LoadEnvironment(*this, operand);
    } else if (escape == 0xDD && reg == 6) {
      const uint32_t length = StoreEnvironment(*this, operand);
      const uint32_t mask = decode.address32 ? 0xFFFFFFFFu : 0xFFFFu;
      for (uint32_t i = 0; i < 80; ++i) WriteMem8(operand.segment, (operand.offset + length + i) & mask, 0);
      Reinitialise(*this);
    } else if (escape == 0xDD && reg == 7) {
      WriteMem16(operand.segment, operand.offset, x87Status);
      ++x87StatusStores;
    } else {
      ++x87Ignored;
    }
    return;
  }
  if (escape == 0xDB && modrm == 0xE2) {
    x87Status &= 0x7F00;
  } else if (escape == 0xDB && modrm == 0xE3) {
    Reinitialise(*this);
  } else if (escape == 0xDF && modrm == 0xE0) {
    SetReg16(kEax, x87Status);
    ++x87StatusStores;
  } else if (escape == 0xD9 && modrm == 0xD0) {
    // FNOP.
  } else {
    ++x87Ignored;
  }
}

}  // namespace qel::x86
