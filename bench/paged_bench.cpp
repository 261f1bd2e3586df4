// Processor speed with paging on, on the shared protected-mode workloads:
// the boot sectors of bench-paged.img (400 million 32-bit instructions over
// 64 pages, more than the 32-entry translation cache holds) and
// bench-copy.img (1500 REP MOVSD of 64 KiB between paged buffers) run from
// 0000:7C00 until they halt.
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

void RunImage(benchmark::State& state, const char* name, double bytesPerRun) {
  const std::vector<uint8_t> sector = ReadBootSector(std::string(QEL_SHARED_DIR) + "/bench/" + name);
  if (sector.empty()) {
    state.SkipWithError("benchmark image not found");
    return;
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
    while (!cpu.halted && cpu.instructions < 1'000'000'000ull) cpu.Step();
    totalInstructions += cpu.instructions;
    if (!cpu.stopText.empty()) state.SkipWithError(cpu.stopText.c_str());
  }
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(totalInstructions), benchmark::Counter::kIsRate);
  if (bytesPerRun > 0) {
    state.counters["copied_bytes_per_second"] =
        benchmark::Counter(bytesPerRun * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}

void BM_PagedLoop(benchmark::State& state) { RunImage(state, "bench-paged.img", 0); }
void BM_PagedCopy(benchmark::State& state) { RunImage(state, "bench-copy.img", 1500.0 * 65536.0); }

BENCHMARK(BM_PagedLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PagedCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
