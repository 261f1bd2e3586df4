// What one repaint of the screen child costs the window thread, without the
// final blit: the frame snapshot (render under the machine lock), the
// stretch into the back buffer at the "fit" size of the default window, and
// optionally a CRT look. The snapshot and every buffer are kept from frame
// to frame, and the benchmark counts heap allocations per frame to show
// that a steady picture allocates nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "frontend/layout.h"
#include "frontend/screen_paint.h"
#include "machine/machine.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The pairing is right: every operator new here takes its block from malloc.
// GCC 12 inlines these into a delete expression, still sees the block as the
// new expression's, and warns that free is the wrong way to give it back.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The screen child's size at scale "fit" in the default 1180 x 820 window.
qel::LayoutRect FitScreen(uint32_t guestWidth, uint32_t guestHeight) {
  return qel::ComputeLayout(1164, 761, guestWidth, guestHeight, 0).screen;
}

void FillVram(qel::Machine& machine) {
  for (size_t i = 0; i < machine.video.vram.size(); ++i)
    machine.video.vram[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
}

void PaintSvga(benchmark::State& state, uint8_t bits, uint32_t crtMode) {
  qel::Machine machine(4);
  std::wstring error;
  if (!machine.Initialize(error) || !machine.video.VbeSetMode(1024, 768, 0, 0, bits, false, false)) {
    state.SkipWithError("cannot set 1024x768");
    return;
  }
  FillVram(machine);
  const qel::LayoutRect screen = FitScreen(1024, 768);
  const int w = screen.Width(), h = screen.Height();
  std::vector<uint32_t> backBuffer(size_t(w) * h);
  qel::FrameSnapshot snapshot;
  qel::PixelStretcher stretcher;
  qel::CrtEffect crt;
  uint64_t allocated = 0;
  for (auto _ : state) {
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    machine.SnapshotFrame(snapshot);
    stretcher.Stretch(snapshot.frame.pixels.data(), int(snapshot.frame.width), snapshot.frame.height,
                      int(snapshot.frame.width), backBuffer.data(), w, h, w);
    crt.Apply(crtMode, backBuffer.data(), w, h, w);
    benchmark::DoNotOptimize(backBuffer.data());
    allocated += allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["screen_w"] = w;
  state.counters["screen_h"] = h;
  // The first frame grows the snapshot's pixels; every later one reuses them.
  state.counters["allocs_per_frame"] = benchmark::Counter(double(allocated) / double(state.iterations()));
}

void Svga1024x768x8Fit(benchmark::State& state) { PaintSvga(state, 8, 0); }
void Svga1024x768x16Fit(benchmark::State& state) { PaintSvga(state, 16, 0); }
void Svga1024x768x8FitCrt(benchmark::State& state) { PaintSvga(state, 8, 1); }

// Only the window's own work on a 1024x768 frame already in the snapshot.
void StretchOnly1024x768Fit(benchmark::State& state) {
  std::vector<uint32_t> frame(1024 * 768);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint32_t(i * 2654435761u);
  const qel::LayoutRect screen = FitScreen(1024, 768);
  const int w = screen.Width(), h = screen.Height();
  std::vector<uint32_t> backBuffer(size_t(w) * h);
  qel::PixelStretcher stretcher;
  for (auto _ : state) {
    stretcher.Stretch(frame.data(), 1024, 768, 1024, backBuffer.data(), w, h, w);
    benchmark::DoNotOptimize(backBuffer.data());
  }
}

// The CRT look alone over a fit-sized back buffer.
void CrtOnlyFit(benchmark::State& state) {
  const qel::LayoutRect screen = FitScreen(1024, 768);
  const int w = screen.Width(), h = screen.Height();
  std::vector<uint32_t> backBuffer(size_t(w) * h, 0x00A0B0C0u);
  qel::CrtEffect crt;
  for (auto _ : state) {
    crt.Apply(static_cast<uint32_t>(state.range(0)), backBuffer.data(), w, h, w);
    benchmark::DoNotOptimize(backBuffer.data());
  }
}

// The text path without the font: plan, backgrounds, cursor and the stretch
// of the 640x400 text buffer to the fit size of a 720x400 text mode.
void Text80x25Fit(benchmark::State& state) {
  qel::FrameSnapshot snapshot;
  for (size_t i = 0; i < 80 * 25; ++i) {
    snapshot.text[2 * i] = static_cast<uint8_t>(i % 3 ? 'A' + i % 26 : ' ');
    snapshot.text[2 * i + 1] = static_cast<uint8_t>(0x17 + (i / 80) % 4);
  }
  const qel::LayoutRect screen = FitScreen(720, 400);
  const int w = screen.Width(), h = screen.Height();
  std::vector<uint32_t> textBuffer(640 * 400), backBuffer(size_t(w) * h);
  qel::TextScreenPlan plan;
  qel::PixelStretcher stretcher;
  uint64_t allocated = 0;
  for (auto _ : state) {
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    qel::PlanTextScreen(snapshot, true, plan);
    qel::FillTextBackgrounds(plan, textBuffer.data(), 640);
    qel::DrawTextCursor(plan, textBuffer.data(), 640);
    stretcher.Stretch(textBuffer.data(), plan.PixelWidth(), plan.PixelHeight(), 640, backBuffer.data(), w, h, w);
    benchmark::DoNotOptimize(backBuffer.data());
    allocated += allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocs_per_frame"] = benchmark::Counter(double(allocated) / double(state.iterations()));
}

BENCHMARK(Svga1024x768x8Fit)->Unit(benchmark::kMicrosecond);
BENCHMARK(Svga1024x768x16Fit)->Unit(benchmark::kMicrosecond);
BENCHMARK(Svga1024x768x8FitCrt)->Unit(benchmark::kMicrosecond);
BENCHMARK(StretchOnly1024x768Fit)->Unit(benchmark::kMicrosecond);
BENCHMARK(CrtOnlyFit)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Text80x25Fit)->Unit(benchmark::kMicrosecond);

}  // namespace
