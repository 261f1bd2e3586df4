// The card as the machine wires it: the speaker gate of port 61h and timer
// channel 2 heard in the capture, the card's ports at 220h through the
// machine's port map (word accesses split into bytes), and its interrupt
// reaching the interrupt controller on IRQ 7; the speaker's spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/wave_output.h"
#include "tests/machine/machine_test_support.h"
#include "tests/sound/card_fixture.h"

namespace qel {
namespace {

using testing_sound::RisingZeroCrossings;
using testing_sound::kMs;
using testing_support::TestClock;

struct WiredMachine {
  WiredMachine() : m(1) {
    m.SetClock(&clock);
    std::wstring error;
    EXPECT_TRUE(m.Initialize(error));
    auto sink = std::make_unique<platform::WaveCapture>(44100 * 4);
    capture = sink.get();
    m.soundBlaster.SetWaveOutput(std::move(sink));
  }
  void Run(int64_t ns) {
    for (int64_t t = 0; t < ns; t += 2 * kMs) {
      clock.Advance(2 * kMs);
      std::lock_guard<MachineMutex> guard(m.machineLock);
      m.soundBlaster.PumpAudio(clock.NowNs());
    }
  }
  TestClock clock;
  Machine m;
  platform::WaveCapture* capture = nullptr;
};

TEST(MachineSound, SpeakerGateAndTimerChannel2Sound437Hz) {
  WiredMachine w;
  {
    std::lock_guard<MachineMutex> guard(w.m.machineLock);
    w.m.WritePort(0x43, 0xB6, 1);  // channel 2, low then high, square wave
    w.m.WritePort(0x42, 2726 & 0xFF, 1);
    w.m.WritePort(0x42, 2726 >> 8, 1);
    w.m.WritePort(0x61, 0x03, 1);
  }
  w.Run(1100 * kMs);
  std::vector<int16_t> left;
  for (size_t i = 0; i < w.capture->Samples().size(); i += 2) left.push_back(w.capture->Samples()[i]);
  // The band-limited onset rings about zero for a few samples.
  constexpr size_t kOnset = 100;
  ASSERT_GE(left.size(), 44100u + kOnset);
  left.erase(left.begin(), left.begin() + kOnset);
  left.resize(44100);
  // 1193182 / 2726 Hz.
  EXPECT_NEAR(RisingZeroCrossings(left), 437.7, 1.5);
  {
    std::lock_guard<MachineMutex> guard(w.m.machineLock);
    w.m.WritePort(0x61, 0x00, 1);
  }
  EXPECT_FALSE(w.m.soundBlaster.SpeakerOn());
}

// The amplitude of the component at `hz` in the left channel, through a
// four-term Blackman-Harris window so that strong components elsewhere do
// not leak into it.
double Amplitude(const std::vector<int16_t>& left, double hz, double rate) {
  const size_t n = left.size();
  double re = 0.0;
  double im = 0.0;
  double windowSum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w0 = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w = 0.35875 - 0.48829 * std::cos(w0) + 0.14128 * std::cos(2 * w0) - 0.01168 * std::cos(3 * w0);
    const double angle = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    re += w * left[i] * std::cos(angle);
    im -= w * left[i] * std::sin(angle);
    windowSum += w;
  }
  return 2.0 * std::hypot(re, im) / windowSum;
}

struct SpeakerSpectrumCase {
  const char* name;
  uint16_t divisor;
  bool audible;
};

class SpeakerSpectrum : public ::testing::TestWithParam<SpeakerSpectrumCase> {};

// The square wave's odd harmonics are all that may sound below 16 kHz: no
// harmonic above the host's Nyquist frequency folds back, and a tone above
// the audible range is silent.
TEST_P(SpeakerSpectrum, NothingFoldsBackIntoTheAudibleBand) {
  const SpeakerSpectrumCase& c = GetParam();
  WiredMachine w;
  {
    std::lock_guard<MachineMutex> guard(w.m.machineLock);
    w.m.WritePort(0x43, 0xB6, 1);
    w.m.WritePort(0x42, c.divisor & 0xFF, 1);
    w.m.WritePort(0x42, c.divisor >> 8, 1);
    w.m.WritePort(0x61, 0x03, 1);
  }
  w.Run(400 * kMs);
  std::vector<int16_t> left;
  for (size_t i = 0; i < w.capture->Samples().size(); i += 2) left.push_back(w.capture->Samples()[i]);
  constexpr size_t kSkip = 1024;
  constexpr size_t kLength = 8192;
  ASSERT_GE(left.size(), kSkip + kLength);
  left = std::vector<int16_t>(left.begin() + kSkip, left.begin() + kSkip + kLength);

  const double tone = kPitInputHz / c.divisor;
  // The fundamental of a square wave of +-0.16 full scale.
  const double fundamental = 4.0 / std::numbers::pi * 0.16 * 32767.0;
  if (c.audible) {
    EXPECT_NEAR(Amplitude(left, tone, 44100.0), fundamental, fundamental * 0.05);
  }
  // Every 50 Hz up to 16 kHz, away from the tone's own harmonics: at most
  // 60 dB below the fundamental.
  for (double hz = 50.0; hz < 16000.0; hz += 50.0) {
    if (c.audible) {
      const double harmonic = std::round((hz / tone - 1.0) / 2.0) * 2.0 + 1.0;
      if (std::abs(hz - harmonic * tone) < 100.0) continue;
    }
    EXPECT_LT(Amplitude(left, hz, 44100.0), fundamental * 1e-3) << hz << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeakerSpectrum,
                         ::testing::Values(SpeakerSpectrumCase{"Tone1kHz", 1193, true},
                                           SpeakerSpectrumCase{"Tone18kHz", 66, false},
                                           SpeakerSpectrumCase{"Tone596kHz", 2, false}),
                         [](const ::testing::TestParamInfo<SpeakerSpectrumCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MachineSound, PortsAndInterruptThroughTheMachine) {
  WiredMachine w;
  std::lock_guard<MachineMutex> guard(w.m.machineLock);
  w.m.WritePort(0x226, 0x0001, 2);  // 226h = 1, 227h = 0
  w.m.WritePort(0x226, 0x00, 1);
  EXPECT_EQ(w.m.ReadPort(0x22A, 1), 0xAAu);
  w.m.WritePort(0x22C, 0xE1, 1);
  EXPECT_EQ(w.m.ReadPort(0x22A, 2), 0xFF03u) << "a word read takes 22Ah, then 22Bh";
  EXPECT_EQ(w.m.ReadPort(0x22A, 1), 0x02u);
  // Mixer through 224h/225h and the OPL status at both bases.
  w.m.WritePort(0x224, 0x22, 1);
  EXPECT_EQ(w.m.ReadPort(0x225, 1), 0x88u);
  EXPECT_EQ(w.m.ReadPort(0x388, 1) & 0xE0, 0x00u);
  EXPECT_EQ(w.m.ReadPort(0x389, 1), 0xFFu);
  // F2h raises the card's line, 7, at the interrupt controller; 22Eh takes
  // it back.
  w.m.pic.master.imr = 0x00;
  w.m.WritePort(0x22C, 0xF2, 1);
  EXPECT_TRUE(w.m.pic.HasPending());
  EXPECT_EQ(w.m.pic.master.irr & 0xA0, 0x80) << "line 7 raised, line 5 not";
  w.m.ReadPort(0x22E, 1);
  EXPECT_FALSE(w.m.pic.HasPending());
  EXPECT_EQ(w.m.pic.master.irr & 0x80, 0x00);
}

}  // namespace
}  // namespace qel
