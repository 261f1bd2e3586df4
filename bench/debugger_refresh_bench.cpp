// The debugger window's refresh of a paused 64 MB guest, without the Win32
// calls: the 180 ms tick (snapshot, enable table, status line, register
// panel), the rebuild when the guest becomes paused (96-row listing with
// annotations, HEX page), and the memory map and RAM search, which run only
// on demand.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "debugger/debugger_view.h"
#include "debugger/machine_access.h"
#include "machine/machine.h"

namespace {

// When initialisation fails, the benchmark is marked skipped and false tells the caller to return
// before its loop.
bool PrepareMachine(qel::Machine& machine, benchmark::State& state) {
  std::wstring error;
  if (!machine.Initialize(error)) {
    state.SkipWithError("machine did not initialise");
    return false;
  }
  // The fixed seed gives the same RAM on every run. Every seventh byte gets a value from 0 to 15,
  // and the other bytes are left as Initialize set them.
  std::mt19937 random(486);
  for (size_t i = 0; i < machine.ram.size(); i += 7) machine.ram[i] = static_cast<uint8_t>(random() % 16);
  return true;
}

void BM_DebuggerTick64MB(benchmark::State& state) {
  qel::Machine machine(64);
  if (!PrepareMachine(machine, state)) return;
  std::wstring shown;
  qel::DebuggerWindowFacts facts;
  for (auto _ : state) {
    const qel::DebugCpuSnapshot snapshot = machine.GetDebugSnapshot();
    benchmark::DoNotOptimize(qel::ControlEnableTable(snapshot, facts));
    benchmark::DoNotOptimize(qel::StatusLineText(snapshot, true));
    const std::wstring registers = qel::RegisterPanelText(snapshot);
    // The panel text is copied only when it differs from what was last shown.
    if (registers != shown) shown = registers;
    benchmark::DoNotOptimize(machine.GetBreakpoints());
  }
}
BENCHMARK(BM_DebuggerTick64MB)->Unit(benchmark::kMicrosecond);

void BM_DebuggerPauseRebuild64MB(benchmark::State& state) {
  qel::Machine machine(64);
  if (!PrepareMachine(machine, state)) return;
  std::vector<qel::ListingString> strings;
  // Adds 2000 listing strings 97 bytes apart, spanning offsets 0 to 193903, for the annotation
  // pass to match.
  for (uint32_t i = 0; i < 2000; ++i) strings.push_back({i * 97, 8, 0, L"STRING"});
  for (auto _ : state) {
    const qel::DebugCpuSnapshot snapshot = machine.GetDebugSnapshot();
    qel::MachineByteSource source(machine);
    const auto records = qel::DecodeListing(source, snapshot.linearPc, snapshot.code32 != 0, snapshot.csBase);
    const auto annotations = qel::BuildAnnotations(records, strings, snapshot);
    for (const auto& record : records) {
      benchmark::DoNotOptimize(qel::ListingRowText(record, snapshot.linearPc, L"", L""));
    }
    qel::MemoryPage page{};
    std::wstring error;
    // Reads the 256-byte-aligned block holding the PC, so linearPc 7C23h reads from 7C00h. The
    // error text is not checked.
    machine.DebugReadMemory(snapshot.linearPc & ~0xFFu, true, page.data(), page.size(), error);
    benchmark::DoNotOptimize(qel::RenderMemoryPage(snapshot.linearPc & ~0xFFu, page));
    benchmark::DoNotOptimize(annotations.size());
  }
}
BENCHMARK(BM_DebuggerPauseRebuild64MB)->Unit(benchmark::kMicrosecond);

void BM_MemoryMapBuild64MB(benchmark::State& state) {
  qel::Machine machine(64);
  if (!PrepareMachine(machine, state)) return;
  std::vector<uint8_t> ram;
  std::wstring error;
  for (auto _ : state) {
    // The same vector is refilled on each pass, and the copy is part of the timed work.
    machine.CopyPhysicalRam(ram, error);
    benchmark::DoNotOptimize(qel::BuildMapContent(ram));
    benchmark::DoNotOptimize(qel::BuildMapActivity(machine.CopyPageActivity(), ram.size()));
  }
}
BENCHMARK(BM_MemoryMapBuild64MB)->Unit(benchmark::kMillisecond);

// The worst pattern for a naive search: 4096 zero bytes over zeroed RAM.
void BM_SearchZeroPattern64MB(benchmark::State& state) {
  // 64 MB of zero bytes.
  const std::vector<uint8_t> ram(size_t{64} << 20, 0);
  const std::vector<uint8_t> pattern(4096, 0);
  for (auto _ : state) benchmark::DoNotOptimize(qel::SearchPattern(ram, pattern).matchCount);
  // Throughput counts the whole RAM once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ram.size()));
}
BENCHMARK(BM_SearchZeroPattern64MB)->Unit(benchmark::kMillisecond);

}  // namespace
