// Executes single instructions in a headless machine: the bytes go to
// 0000:7C00, the registers and flags are set by hand, and one Step runs.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/x86/guest_runner.h"

namespace qel::test {

class InstructionHarness {
 public:
  InstructionHarness() { runner.Load({0xF4}); }

  // Runs `code` once from 0000:7C00 with the given registers and flags.
  // Returns the cost Step reported.
  int Run(const std::vector<uint8_t>& code, uint32_t flags = 0x2) {
    x86::Cpu& cpu = runner.Cpu();
    std::memcpy(runner.GetMachine().ram.data() + 0x7C00, code.data(), code.size());
    cpu.halted = 0;
    cpu.LoadRealModeSegment(x86::kCs, 0);
    cpu.eip = 0x7C00;
    cpu.eflags = flags | 2;
    return cpu.Step();
  }

  x86::Cpu& Cpu() { return runner.Cpu(); }
  Machine& GetMachine() { return runner.GetMachine(); }

 private:
  GuestRunner runner;
};

}  // namespace qel::test
