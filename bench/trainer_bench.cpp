// The trainer's scans over 64 MB of guest RAM: the first scan that builds
// the candidate bitmap and a next value that narrows it, both over a RAM
// copy as the Trainer page takes it; and the list's 10,000 rows with each
// candidate's byte read from the paused machine, as the page rebuilds them
// whenever the guest stops.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "debugger/trainer_scan.h"
#include "machine/machine.h"

namespace {

std::vector<uint8_t> GuestLikeRam() {
  std::vector<uint8_t> ram(size_t{64} << 20);
  std::mt19937 random(486);
  for (auto& byte : ram) byte = static_cast<uint8_t>(random() % 16);
  return ram;
}

void BM_TrainerNewScan64MB(benchmark::State& state) {
  const std::vector<uint8_t> ram = GuestLikeRam();
  qel::TrainerScan scan;
  for (auto _ : state) {
    scan.NewScan(ram, 5);
    benchmark::DoNotOptimize(scan.candidateCount);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ram.size()));
}
BENCHMARK(BM_TrainerNewScan64MB)->Unit(benchmark::kMillisecond);

// The whole New scan of a paused 64 MB machine: the RAM copy and the pass.
void BM_TrainerNewScanFromMachine64MB(benchmark::State& state) {
  qel::Machine machine(64);
  std::wstring error;
  if (!machine.Initialize(error)) {
    state.SkipWithError("machine did not initialise");
    return;
  }
  qel::TrainerScan scan;
  for (auto _ : state) {
    scan.NewScan(machine, 0, error);
    benchmark::DoNotOptimize(scan.candidateCount);
  }
}
BENCHMARK(BM_TrainerNewScanFromMachine64MB)->Unit(benchmark::kMillisecond);

void BM_TrainerNextScan64MB(benchmark::State& state) {
  const std::vector<uint8_t> ram = GuestLikeRam();
  qel::TrainerScan scan;
  for (auto _ : state) {
    state.PauseTiming();
    scan.NewScan(ram, 5);
    state.ResumeTiming();
    std::wstring error;
    scan.NextScan(ram, 5, error);
    benchmark::DoNotOptimize(scan.candidateCount);
  }
}
BENCHMARK(BM_TrainerNextScan64MB)->Unit(benchmark::kMillisecond);

void BM_TrainerRowsWithCurrentBytes64MB(benchmark::State& state) {
  qel::Machine machine(64);
  std::wstring error;
  if (!machine.Initialize(error)) {
    state.SkipWithError("machine did not initialise");
    return;
  }
  qel::TrainerScan scan;
  scan.NewScan(machine, 0, error);
  const qel::CurrentByte current = [&machine](uint32_t physical, uint8_t& value) {
    std::wstring ignored;
    return machine.DebugReadMemory(physical, false, &value, 1, ignored);
  };
  const std::vector<qel::FreezeEntry> freezes = {{0x1000, 9}};
  for (auto _ : state) benchmark::DoNotOptimize(scan.CandidateRowTexts(freezes, current));
}
BENCHMARK(BM_TrainerRowsWithCurrentBytes64MB)->Unit(benchmark::kMillisecond);

}  // namespace
