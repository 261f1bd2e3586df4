// Display-memory speed: the boot sector of bench-vbe.asm (assembled at build
// time) sets VBE mode 112h with its linear window and writes 64 MiB in one
// phase per benchmark, through the linear window, the bank window or, for
// comparison, to RAM. Each phase reports bytes written per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_guest.h"
#include "machine/machine.h"

namespace {

constexpr double kBytesPerPhase = 64.0 * 1024 * 1024;
// The phase mask's place in the sector (after the two-byte jump and a NOP).
constexpr size_t kPhaseMaskOffset = 3;

std::vector<uint8_t> ReadGuest() {
  std::vector<uint8_t> sector(512);
  FILE* f = std::fopen(QEL_BENCH_GUEST_DIR "/bench-vbe.bin", "rb");
  if (!f) return {};
  const size_t n = std::fread(sector.data(), 1, sector.size(), f);
  std::fclose(f);
  if (n != sector.size()) return {};
  return sector;
}

void RunPhase(benchmark::State& state, int phase) {
  std::vector<uint8_t> sector = ReadGuest();
  if (sector.empty()) {
    state.SkipWithError("bench-vbe.bin not found");
    return;
  }
  const uint32_t mask = 1u << (phase - 1);
  std::memcpy(sector.data() + kPhaseMaskOffset, &mask, 4);
  uint64_t totalInstructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = qel::bench::MachineAtBootSector(sector);
    qel::x86::Cpu& cpu = machine->cpu;
    state.ResumeTiming();
    while (!cpu.halted && cpu.instructions < 1'000'000'000ull) cpu.RunSteps(4096);
    totalInstructions += cpu.instructions;
    if (!cpu.stopText.empty()) state.SkipWithError(cpu.stopText.c_str());
  }
  state.counters["instructions_per_second"] =
      benchmark::Counter(static_cast<double>(totalInstructions), benchmark::Counter::kIsRate);
  state.counters["bytes_per_second"] =
      benchmark::Counter(kBytesPerPhase * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LinearWindowRepStosd(benchmark::State& state) { RunPhase(state, 1); }
void BM_LinearWindowMovLoop(benchmark::State& state) { RunPhase(state, 2); }
void BM_LinearWindowRepMovsd(benchmark::State& state) { RunPhase(state, 3); }
void BM_BankWindowRepStosd(benchmark::State& state) { RunPhase(state, 4); }
void BM_RamRepStosd(benchmark::State& state) { RunPhase(state, 5); }
void BM_RamMovLoop(benchmark::State& state) { RunPhase(state, 6); }
void BM_RamRepMovsd(benchmark::State& state) { RunPhase(state, 7); }

BENCHMARK(BM_LinearWindowRepStosd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RamRepStosd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LinearWindowMovLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RamMovLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LinearWindowRepMovsd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RamRepMovsd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BankWindowRepStosd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
