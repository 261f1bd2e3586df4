// Processor speed on the shared real-mode workload: the boot sector of
// bench-real.img runs from 0000:7C00 through its first phase, a tight
// real-mode loop of 400 million instructions, which ends where the program
// reads port 92h to leave for protected mode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace {

std::vector<uint8_t> ReadBootSector(const std::string& path) {
  std::vector<uint8_t> sector(512);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const size_t n = std::fread(sector.data(), 1, sector.size(), f);
  std::fclose(f);
  if (n != sector.size()) return {};
  return sector;
}

void BM_RealModePhase(benchmark::State& state) {
  const std::vector<uint8_t> sector = ReadBootSector(std::string(QEL_SHARED_DIR) + "/bench/bench-real.img");
  if (sector.empty()) {
    state.SkipWithError("bench-real.img not found");
    return;
  }
  // The first phase ends at "in al, 92h" (E4h 92h).
  uint32_t phaseEnd = 0;
  for (uint32_t i = 0; i + 1 < sector.size(); ++i) {
    if (sector[i] == 0xE4 && sector[i + 1] == 0x92) {
      phaseEnd = 0x7C00 + i;
      break;
    }
  }
  uint64_t totalInstructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = std::make_unique<qel::Machine>(16);
    std::wstring error;
    machine->Initialize(error);
    std::memcpy(machine->ram.data() + 0x7C00, sector.data(), sector.size());
    qel::x86::Cpu& cpu = machine->cpu;
    for (int seg = 0; seg < 6; ++seg) cpu.LoadRealModeSegment(seg, 0);
    cpu.eip = 0x7C00;
    cpu.regs[qel::x86::kEsp] = 0x7C00;
    state.ResumeTiming();
    while (!cpu.halted && cpu.eip != phaseEnd && cpu.instructions < 400'000'000ull) cpu.Step();
    totalInstructions += cpu.instructions;
    if (cpu.halted) state.SkipWithError(cpu.stopText.c_str());
  }
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(totalInstructions), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RealModePhase)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
