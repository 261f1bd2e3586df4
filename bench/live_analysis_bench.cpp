// The Live Analysis scans over a 64 MB guest: process discovery with the
// processes view, the string and pointer scans, and the pause a refresh
// costs a paused machine (the copy it takes before the guest runs on).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "analysis/live_analysis.h"
#include "machine/machine.h"

namespace {

// 64 MB of mostly small values with a page of text every 64 KiB and a DOS
// arena in conventional memory.
qel::LiveGuestState GuestLikeState() {
  qel::LiveGuestState state;
  state.ram.resize(size_t{64} << 20);
  std::mt19937 random(486);
  for (auto& byte : state.ram) byte = static_cast<uint8_t>(random() % 16);
  for (size_t page = 0; page < state.ram.size(); page += 0x10000) {
    for (size_t i = 0; i < 4096; ++i) state.ram[page + i] = static_cast<uint8_t>(i % 64 == 63 ? 0 : 'a' + i % 26);
  }
  auto put16 = [&](size_t at, uint16_t v) {
    state.ram[at] = v & 0xFF;
    state.ram[at + 1] = v >> 8;
  };
  uint32_t s = 0x0100;
  for (int i = 0; i < 40; ++i) {
    state.ram[s * 16] = i == 39 ? 'Z' : 'M';
    put16(s * 16 + 1, static_cast<uint16_t>(s + 1));
    put16(s * 16 + 3, 0x0100);
    state.ram[(s + 1) * 16] = 0xCD;
    state.ram[(s + 1) * 16 + 1] = 0x20;
    s += 0x101;
  }
  state.snapshot.valid = 1;
  return state;
}

void BM_ProcessesView64MB(benchmark::State& bench) {
  const qel::LiveGuestState state = GuestLikeState();
  for (auto _ : bench) {
    const qel::DiscoveryResult discovery = qel::DiscoverProcesses(state, std::nullopt);
    const qel::LiveView view = qel::BuildProcessListView(discovery);
    benchmark::DoNotOptimize(view.rows.size());
  }
}
BENCHMARK(BM_ProcessesView64MB)->Unit(benchmark::kMillisecond);

void BM_StringsAndPointerXrefs64MB(benchmark::State& bench) {
  const qel::LiveGuestState state = GuestLikeState();
  for (auto _ : bench) {
    std::vector<qel::GuestStringInfo> strings;
    std::vector<qel::PointerXref> xrefs;
    const qel::LiveView view = qel::BuildStringsView(state, strings, xrefs);
    benchmark::DoNotOptimize(view.rows.size());
  }
}
BENCHMARK(BM_StringsAndPointerXrefs64MB)->Unit(benchmark::kMillisecond);

void BM_ImagesView64MB(benchmark::State& bench) {
  const qel::LiveGuestState state = GuestLikeState();
  for (auto _ : bench) benchmark::DoNotOptimize(qel::BuildImagesView(state).rows.size());
}
BENCHMARK(BM_ImagesView64MB)->Unit(benchmark::kMillisecond);

// A refresh of the processes view on a paused 64 MB machine; "pause_ms" is
// how long the guest stayed paused in it.
void BM_RefreshPause64MB(benchmark::State& bench) {
  qel::Machine machine(64);
  std::wstring error;
  if (!machine.Initialize(error)) {
    bench.SkipWithError("machine did not initialise");
    return;
  }
  qel::MachineLiveSource source(machine);
  qel::LiveAnalysis live;
  live.Refresh(source, qel::kViewProcesses, true);
  double pause = 0;
  for (auto _ : bench) {
    live.Refresh(source, qel::kViewProcesses, true);
    pause += static_cast<double>(live.LastPauseMicroseconds()) / 1000.0;
  }
  bench.counters["pause_ms"] = benchmark::Counter(pause / static_cast<double>(bench.iterations()));
}
BENCHMARK(BM_RefreshPause64MB)->Unit(benchmark::kMillisecond);

}  // namespace
