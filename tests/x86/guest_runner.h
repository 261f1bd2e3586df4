// Runs a small guest program in a headless machine: the flat binary is
// copied to 0000:7C00 and the processor steps from there until it halts or a
// step cap is reached. Results are read back from guest memory.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/guest_programs.h"

namespace qel::test {

inline std::vector<uint8_t> ReadGuestBinary(const std::string& name) {
  return test_support::ReadGuestProgram(name + ".bin");
}

class GuestRunner {
 public:
  explicit GuestRunner(unsigned megabytes = 1) : machine(std::make_unique<Machine>(megabytes)) {
    std::wstring error;
    initialized = machine->Initialize(error);
  }

  // Loads the program at 0000:7C00 with SS:SP = 0000:7C00 and IF clear.
  bool Load(const std::vector<uint8_t>& program) {
    if (!initialized || program.empty() || 0x7C00 + program.size() > machine->ram.size()) return false;
    std::memcpy(machine->ram.data() + 0x7C00, program.data(), program.size());
    // Vectors the BIOS points at its lone IRET are emptied: an exception the
    // program does not handle then stops the processor where it happened.
    for (uint32_t vector = 0; vector < 256; ++vector) {
      uint32_t entry;
      std::memcpy(&entry, machine->ram.data() + vector * 4, 4);
      if (entry == 0xF0000920u) std::memset(machine->ram.data() + vector * 4, 0, 4);
    }
    x86::Cpu& cpu = machine->cpu;
    cpu.Reset();
    for (int seg = 0; seg < 6; ++seg) cpu.LoadRealModeSegment(seg, 0);
    cpu.eip = 0x7C00;
    cpu.regs[x86::kEsp] = 0x7C00;
    cpu.eflags = 2;
    return true;
  }

  bool LoadGuest(const std::string& name) { return Load(ReadGuestBinary(name)); }

  // Steps until halted; returns false when the cap was reached first.
  bool Run(uint64_t stepCap = 10'000'000) {
    for (uint64_t i = 0; i < stepCap; ++i) {
      machine->cpu.Step();
      if (machine->cpu.halted) return true;
    }
    return false;
  }

  uint8_t Byte(uint32_t address) const { return machine->ram[address]; }
  uint16_t Word(uint32_t address) const {
    uint16_t v;
    std::memcpy(&v, machine->ram.data() + address, 2);
    return v;
  }
  uint32_t Dword(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, machine->ram.data() + address, 4);
    return v;
  }

  Machine& GetMachine() { return *machine; }
  x86::Cpu& Cpu() { return machine->cpu; }

 private:
  std::unique_ptr<Machine> machine;
  bool initialized = false;
};

}  // namespace qel::test
