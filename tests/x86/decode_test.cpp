// Decoding: every combination of the prefix groups in front of one memory
// instruction, and every ModRM and SIB form with 16- and 32-bit addresses,
// checked against offsets and segments computed here independently.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/x86/instruction_harness.h"

namespace qel::test {
namespace {

using x86::Cpu;

// Distinct segment bases so the segment used by an access is visible.
constexpr uint16_t kSegmentValues[6] = {0x1000, 0x0000, 0x3000, 0x4000, 0x5000, 0x6000};

void SetSegments(Cpu& cpu) {
  for (int s = 0; s < 6; ++s) {
    if (s != x86::kCs) cpu.LoadRealModeSegment(s, kSegmentValues[s]);
  }
}

// MOV eAX, moffs (A1h) under every combination of a segment override (none
// or one of six), 66h, 67h, LOCK and a repeat prefix (none, F2h, F3h), in
// the order given; the operand size, the offset length and the segment must
// follow the prefixes.
TEST(Decode, EveryPrefixCombinationOnMoffsLoad) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  const uint8_t overrides[7] = {0, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
  for (int seg = 0; seg < 7; ++seg) {
    for (int opsize = 0; opsize < 2; ++opsize) {
      for (int addrsize = 0; addrsize < 2; ++addrsize) {
        for (int lock = 0; lock < 2; ++lock) {
          for (int rep = 0; rep < 3; ++rep) {
            std::vector<uint8_t> code;
            if (rep == 1) code.push_back(0xF2);
            if (rep == 2) code.push_back(0xF3);
            if (lock) code.push_back(0xF0);
            if (addrsize) code.push_back(0x67);
            if (seg) code.push_back(overrides[seg]);
            if (opsize) code.push_back(0x66);
            code.push_back(0xA1);
            const uint32_t offset = 0x0124;
            code.push_back(static_cast<uint8_t>(offset));
            code.push_back(static_cast<uint8_t>(offset >> 8));
            if (addrsize) {
              code.push_back(0);
              code.push_back(0);
            }
            code.push_back(0xF4);
            SetSegments(cpu);
            const int segmentIndex = seg == 0 ? x86::kDs : seg - 1;
            const uint32_t base = uint32_t{segmentIndex == x86::kCs ? 0u : kSegmentValues[segmentIndex]} << 4;
            const uint32_t value = 0xC0DE0000u | (seg << 8) | (opsize << 4) | (addrsize << 2) | rep;
            std::memcpy(m.ram.data() + base + offset, &value, 4);
            cpu.regs[0] = 0xFFFFFFFFu;
            harness.Run(code);
            const uint32_t expected = opsize ? value : (0xFFFF0000u | (value & 0xFFFF));
            EXPECT_EQ(cpu.regs[0], expected) << "seg " << seg << " 66 " << opsize << " 67 " << addrsize << " rep "
                                             << rep << " lock " << lock;
            EXPECT_EQ(cpu.eip, 0x7C00u + code.size() - 1) << "instruction length";
            std::memset(m.ram.data() + base + offset, 0, 4);
          }
        }
      }
    }
  }
}

TEST(Decode, RepeatedOperandSizePrefixStaysNonDefault) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  cpu.regs[0] = 0;
  harness.Run({0x66, 0x66, 0xB8, 0x78, 0x56, 0x34, 0x12});
  EXPECT_EQ(cpu.regs[0], 0x12345678u);
}

// Prefixes apply to one instruction only, also when it faults.
TEST(Decode, PrefixesDoNotLeakIntoTheNextInstruction) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  // mov eax, 12345678h ; mov bx, 1111h ; hlt
  harness.Run({0x66, 0xB8, 0x78, 0x56, 0x34, 0x12, 0xBB, 0x11, 0x11, 0xF4});
  cpu.regs[x86::kEbx] = 0xAAAA0000u;
  cpu.Step();
  EXPECT_EQ(cpu.regs[x86::kEax], 0x12345678u);
  EXPECT_EQ(cpu.regs[x86::kEbx], 0xAAAA1111u);
  EXPECT_EQ(cpu.eip, 0x7C09u);
  // A prefixed instruction that faults into a handler: the handler's first
  // instruction decodes with the defaults again.
  const uint32_t entry = 0x8000u;  // 0000:8000
  std::memcpy(m.ram.data() + 6 * 4, &entry, 4);
  const uint8_t handler[] = {0xB9, 0x22, 0x22, 0xF4};  // mov cx, 2222h ; hlt
  std::memcpy(m.ram.data() + 0x8000, handler, sizeof handler);
  cpu.regs[x86::kEsp] = 0x7000;
  cpu.regs[x86::kEcx] = 0xBBBB0000u;
  harness.Run({0x66, 0x26, 0x8E, 0xC8});  // invalid MOV CS with prefixes
  EXPECT_EQ(cpu.eip, 0x8000u);
  cpu.Step();
  EXPECT_EQ(cpu.regs[x86::kEcx], 0xBBBB2222u);
  EXPECT_EQ(cpu.eip, 0x8003u);
}

TEST(Decode, FifteenPrefixesRaiseInvalidOpcodeAtTheFirstPrefix) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  std::vector<uint8_t> code(15, 0x3E);
  code.push_back(0x90);
  harness.Run(code);
  EXPECT_TRUE(cpu.halted);
  EXPECT_EQ(cpu.stopText, "Real-mode exception: Invalid opcode");
  EXPECT_EQ(cpu.eip, 0x7C00u);
  // Fourteen prefixes still decode.
  cpu.halted = 0;
  cpu.stopText.clear();
  std::vector<uint8_t> shorter(14, 0x3E);
  shorter.push_back(0x90);
  harness.Run(shorter);
  EXPECT_FALSE(cpu.halted);
  EXPECT_EQ(cpu.eip, 0x7C00u + 15);
}

// LEA over every 16-bit ModRM form (mod 0-2, r/m 0-7), plus the default
// segment through MOV.
TEST(Decode, EverySixteenBitModRmForm) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  Machine& m = harness.GetMachine();
  const uint32_t bx = 0x1100, bp = 0x2200, si = 0x0330, di = 0x0044;
  for (int mod = 0; mod < 3; ++mod) {
    for (int rm = 0; rm < 8; ++rm) {
      std::vector<uint8_t> disp;
      int32_t displacement = 0;
      if (mod == 1) {
        disp = {0xF0};
        displacement = -16;
      } else if (mod == 2 || (mod == 0 && rm == 6)) {
        disp = {0x34, 0x12};
        displacement = 0x1234;
      }
      const uint32_t bases[8] = {bx + si, bx + di, bp + si, bp + di, si, di, bp, bx};
      uint32_t expected = (mod == 0 && rm == 6) ? 0x1234 : bases[rm] + displacement;
      expected &= 0xFFFF;
      const bool stackDefault = (rm == 2 || rm == 3 || (rm == 6 && mod != 0));
      // LEA AX, [form]
      std::vector<uint8_t> lea = {0x8D, static_cast<uint8_t>((mod << 6) | rm)};
      lea.insert(lea.end(), disp.begin(), disp.end());
      cpu.regs[x86::kEbx] = bx;
      cpu.regs[x86::kEbp] = bp;
      cpu.regs[x86::kEsi] = si;
      cpu.regs[x86::kEdi] = di;
      cpu.regs[0] = 0;
      harness.Run(lea);
      EXPECT_EQ(cpu.regs[0], expected) << "mod " << mod << " rm " << rm;
      // MOV CX, [form] reads through SS or DS by the form.
      SetSegments(cpu);
      const uint32_t linear = (uint32_t{kSegmentValues[stackDefault ? x86::kSs : x86::kDs]} << 4) + expected;
      m.ram[linear] = 0x5A;
      m.ram[linear + 1] = static_cast<uint8_t>(mod * 8 + rm);
      std::vector<uint8_t> mov = {0x8B, static_cast<uint8_t>((mod << 6) | (1 << 3) | rm)};
      mov.insert(mov.end(), disp.begin(), disp.end());
      cpu.regs[x86::kEcx] = 0;
      harness.Run(mov);
      EXPECT_EQ(cpu.regs[x86::kEcx], 0x5Au | ((mod * 8u + rm) << 8)) << "mod " << mod << " rm " << rm;
      m.ram[linear] = m.ram[linear + 1] = 0;
    }
  }
}

// LEA with 32-bit addresses over every ModRM form and, for r/m 4, every
// SIB byte.
TEST(Decode, EveryThirtyTwoBitModRmAndSibForm) {
  InstructionHarness harness;
  Cpu& cpu = harness.Cpu();
  const uint32_t values[8] = {0x10000001, 0x20000010, 0x30000100, 0x40001000,
                              0x00007000, 0x50010000, 0x60100000, 0x71000000};
  for (int mod = 0; mod < 3; ++mod) {
    for (int rm = 0; rm < 8; ++rm) {
      const int sibCount = rm == 4 ? 256 : 1;
      for (int sib = 0; sib < sibCount; ++sib) {
        std::vector<uint8_t> code = {0x66, 0x67, 0x8D, static_cast<uint8_t>((mod << 6) | (2 << 3) | rm)};
        uint32_t expected = 0;
        bool disp32Only = false;
        if (rm == 4) {
          code.push_back(static_cast<uint8_t>(sib));
          const int scale = sib >> 6, index = (sib >> 3) & 7, base = sib & 7;
          if (base == 5 && mod == 0) {
            disp32Only = true;
          } else {
            expected = values[base];
          }
          if (index != 4) expected += values[index] << scale;
        } else if (rm == 5 && mod == 0) {
          disp32Only = true;
        } else {
          expected = values[rm];
        }
        if (mod == 1) {
          code.push_back(0x80);
          expected += 0xFFFFFF80u;
        } else if (mod == 2 || disp32Only) {
          for (uint8_t b : {0x78, 0x56, 0x34, 0x12}) code.push_back(b);
          expected += 0x12345678u;
        }
        for (int r = 0; r < 8; ++r) cpu.regs[r] = values[r];
        harness.Run(code);
        EXPECT_EQ(cpu.regs[x86::kEdx], expected) << "mod " << mod << " rm " << rm << " sib " << sib;
        EXPECT_EQ(cpu.eip, 0x7C00u + code.size()) << "mod " << mod << " rm " << rm << " sib " << sib;
      }
    }
  }
}

}  // namespace
}  // namespace qel::test
