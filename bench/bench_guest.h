// What the processor benchmarks share: the boot sector of a benchmark
// image, and a machine with it loaded at 0000:7C00 ready to step.
#pragma once
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/guest_folders.h"

namespace qel::bench {

// Sector 0 of the benchmark guest NAME (../shared/bench, or the folder
// QEL_BENCH_GUESTS names); empty when it cannot be read.
inline std::vector<uint8_t> ReadBootSector(const std::string& name) {
  std::vector<uint8_t> sector(512);
  FILE* f = std::fopen(test_support::BenchGuestImage(name).string().c_str(), "rb");
  if (!f) return {};
  const size_t n = std::fread(sector.data(), 1, sector.size(), f);
  std::fclose(f);
  if (n != sector.size()) return {};
  return sector;
}

inline std::unique_ptr<Machine> MachineAtBootSector(const std::vector<uint8_t>& sector) {
  auto machine = std::make_unique<Machine>(16);
  std::wstring error;
  machine->Initialize(error);
  std::memcpy(machine->ram.data() + 0x7C00, sector.data(), sector.size());
  x86::Cpu& cpu = machine->cpu;
  for (int seg = 0; seg < 6; ++seg) cpu.LoadRealModeSegment(seg, 0);
  cpu.eip = 0x7C00;
  cpu.regs[x86::kEsp] = 0x7C00;
  return machine;
}

}  // namespace qel::bench
