// The S3 2D engine at 1024x768 with 256 colours: a screen-sized solid fill
// and a screen-sized screen-to-screen copy, each started by one command
// write as a display driver would. Each should take well under a
// millisecond so an accelerated desktop redraws at the guest's pace.
#include <benchmark/benchmark.h>

#include "video/video_adapter.h"

namespace {

struct Engine {
  qel::VideoAdapter video;
  Engine() {
    video.SetAdapterType(3);
    video.Reset();
    video.VbeSetMode(1024, 768, 0, 0, 8, false, true);
  }
  void Out(uint16_t port, uint32_t value) { video.WritePort(port, value, 2); }
  void Rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    Out(0x86E8, x);
    Out(0x82E8, y);
    Out(0x96E8, width - 1);
    Out(0xBEE8, height - 1);
  }
};

void ScreenFill(benchmark::State& state) {
  Engine e;
  e.Out(0xBAE8, 0x27);
  uint32_t colour = 0;
  for (auto _ : state) {
    e.Out(0xA6E8, ++colour & 0xFF);
    e.Rect(0, 0, 1024, 768);
    e.Out(0x9AE8, 0x40B3);
    benchmark::DoNotOptimize(e.video.vram.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024 * 768);
}

// A whole-screen copy one row down: the source and destination overlap
// almost entirely, so the copy must run bottom-up.
void ScreenCopy(benchmark::State& state) {
  Engine e;
  for (size_t i = 0; i < e.video.vram.size(); ++i) e.video.vram[i] = static_cast<uint8_t>(i * 7);
  e.Out(0xBAE8, 0x67);
  for (auto _ : state) {
    e.Rect(0, 0, 1024, 767);
    e.Out(0x8EE8, 0);
    e.Out(0x8AE8, 1);
    e.Out(0x9AE8, 0xC0B3);
    benchmark::DoNotOptimize(e.video.vram.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024 * 767);
}

}  // namespace

BENCHMARK(ScreenFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScreenCopy)->Unit(benchmark::kMicrosecond);
