// Saving and loading a 64 MB machine: the image is built in memory, hashed
// and written in one call, and a load reads it whole and parses it twice
// (once to prove it, once into the machine). Both should stay well under a
// second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "machine/machine.h"

namespace {

std::filesystem::path StatePath() {
  return std::filesystem::temp_directory_path() / "qel_state_bench.qst";
}

std::unique_ptr<qel::Machine> BusyMachine() {
  auto machine = std::make_unique<qel::Machine>(64);
  std::wstring error;
  if (!machine->Initialize(error)) return nullptr;
  for (size_t i = 0; i < machine->ram.size(); ++i) machine->ram[i] = static_cast<uint8_t>(i * 31 + (i >> 13));
  return machine;
}

void SaveState64MB(benchmark::State& state) {
  auto machine = BusyMachine();
  std::wstring error;
  for (auto _ : state) {
    if (!machine->SaveState(StatePath().wstring(), error)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(StatePath())));
}
BENCHMARK(SaveState64MB)->Unit(benchmark::kMillisecond);

void LoadState64MB(benchmark::State& state) {
  auto source = BusyMachine();
  std::wstring error;
  if (!source->SaveState(StatePath().wstring(), error)) state.SkipWithError("save failed");
  source.reset();
  qel::Machine machine(1);
  machine.Initialize(error);
  for (auto _ : state) {
    if (!machine.LoadState(StatePath().wstring(), error)) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(StatePath())));
  std::filesystem::remove(StatePath());
}
BENCHMARK(LoadState64MB)->Unit(benchmark::kMillisecond);

}  // namespace
