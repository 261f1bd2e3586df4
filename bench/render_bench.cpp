// Frame rendering speed for the three shapes of picture the window shows
// most: a 640x480 16-colour planar frame, a 320x200 256-colour frame and an
// 800x600 16-bit SVGA frame. A 60 Hz window needs each well under 16 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "video/text_screen.h"
#include "video/video_adapter.h"

namespace {

void FillPattern(qel::VideoAdapter& video) {
  for (size_t i = 0; i < video.planes.size(); ++i) video.planes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  for (size_t i = 0; i < video.vram.size(); ++i) video.vram[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
}

void RenderMode(benchmark::State& state, int type, uint8_t biosMode, bool svga16) {
  qel::VideoAdapter video;
  video.SetAdapterType(type);
  video.Reset();
  if (svga16) {
    video.VbeSetMode(800, 600, 0, 0x114, 16, false, false);
  } else {
    video.SetBiosMode(biosMode);
  }
  FillPattern(video);
  qel::VideoFrame frame;
  for (auto _ : state) {
    video.RenderFrame(frame);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(frame.pixels.size()));
}

void Planar640x480(benchmark::State& state) { RenderMode(state, 2, 0x12, false); }
void Chained320x200(benchmark::State& state) { RenderMode(state, 2, 0x13, false); }
void Svga800x600x16(benchmark::State& state) { RenderMode(state, 3, 0, true); }

// A full 640x480 16-colour screen written through the A0000h window, once
// with the plain map-mask path and once with write mode 2 and a bit mask.
void PlanarScreenWrite(benchmark::State& state) {
  qel::VideoAdapter video;
  video.SetAdapterType(2);
  video.Reset();
  video.SetBiosMode(0x12);
  if (state.range(0) != 0) {
    video.WritePort(0x3CE, 0x05);
    video.WritePort(0x3CF, 0x02);
    video.WritePort(0x3CE, 0x08);
    video.WritePort(0x3CF, 0x5A);
  }
  for (auto _ : state) {
    for (uint32_t offset = 0; offset < 38400; ++offset) video.WriteMemory8(0xA0000 + offset, static_cast<uint8_t>(offset));
  }
  state.SetBytesProcessed(state.iterations() * 38400);
}

// A full text screen of mixed characters and colours, 80 and 40 columns.
void TextScreenRender(benchmark::State& state) {
  std::vector<uint8_t> cells(qel::kTextBufferSize);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i * 11 + (i >> 7));
  qel::TextScreen screen;
  screen.cells = cells.data();
  screen.cellBytes = static_cast<uint32_t>(cells.size());
  screen.columns = static_cast<uint32_t>(state.range(0));
  screen.rows = 25;
  qel::VideoFrame frame;
  for (auto _ : state) {
    qel::RenderTextScreen(screen, frame);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(frame.pixels.size()));
}

BENCHMARK(Planar640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlanarScreenWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Chained320x200)->Unit(benchmark::kMicrosecond);
BENCHMARK(Svga800x600x16)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextScreenRender)->Arg(80)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace
