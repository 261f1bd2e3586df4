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

#include "bench/bench_guest.h"
#include "machine/machine.h"

namespace {

using qel::bench::MachineAtBootSector;
using qel::bench::ReadBootSector;

void RunImage(benchmark::State& state, const char* name, double bytesPerRun) {
  const std::vector<uint8_t> sector = ReadBootSector(name);
  if (sector.empty()) {
    state.SkipWithError("benchmark image not found");
    return;
  }
  uint64_t totalInstructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = MachineAtBootSector(sector);
    qel::x86::Cpu& cpu = machine->cpu;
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
