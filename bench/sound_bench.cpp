// The synthesizer's cost: one second of 44100 Hz output with all eighteen
// OPL3 channels sounding, rendered in the host stream's 512-frame buffers.
// The host stream needs it well under a second; the budget is 20 ms. Also
// the idle audio pump, which the run loop calls on every pass.
#include <benchmark/benchmark.h>

#include <array>

#include "machine/dma.h"
#include "sound/sound_blaster.h"

namespace {

void EighteenChannels(qel::SoundBlaster& sb, bool everyWaveform) {
  sb.WriteOplRegister(1, 0x05, 0x01);
  for (int channel = 0; channel < 18; ++channel) {
    const int bank = channel / 9;
    const int c = channel % 9;
    for (uint8_t slot : {qel::kOplFirstSlot[c], qel::kOplSecondSlot[c]}) {
      sb.WriteOplRegister(bank, 0x20 + slot, 0x01);
      sb.WriteOplRegister(bank, 0x40 + slot, 0x10);
      sb.WriteOplRegister(bank, 0x60 + slot, 0xF2);
      sb.WriteOplRegister(bank, 0x80 + slot, 0x22);
      sb.WriteOplRegister(bank, 0xE0 + slot, static_cast<uint8_t>(everyWaveform ? channel & 7 : 0));
    }
    sb.WriteOplRegister(bank, 0xC0 + c, static_cast<uint8_t>(0x30 | (channel & 7) << 1 | (channel & 1)));
    sb.WriteOplRegister(bank, 0xA0 + c, static_cast<uint8_t>(0x40 + 9 * channel));
    sb.WriteOplRegister(bank, 0xB0 + c, 0x32);
  }
}

// state.range(0): 0 every channel on the plain sine, 1 the eight waveforms
// in turn.
void OplSecondOfEighteenChannels(benchmark::State& state) {
  qel::GuestRam ram(1 << 20);
  qel::Dma8237 dma(&ram);
  qel::SoundBlaster sb(&dma, {}, {});
  EighteenChannels(sb, state.range(0) != 0);
  std::array<float, 512> left{}, right{};
  for (auto _ : state) {
    for (int buffer = 0; buffer < 44100 / 512 + 1; ++buffer) {
      sb.RenderOpl(512, left.data(), right.data(), 44100);
      benchmark::DoNotOptimize(left.data());
    }
  }
  state.SetLabel("one iteration = one second of sound");
}

void IdlePump(benchmark::State& state) {
  qel::GuestRam ram(1 << 20);
  qel::Dma8237 dma(&ram);
  qel::SoundBlaster sb(&dma, {}, {});
  int64_t now = 1'000'000'000;
  for (auto _ : state) {
    now += 1'000'000;
    sb.PumpAudio(now);
  }
}

}  // namespace

BENCHMARK(OplSecondOfEighteenChannels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdlePump);
