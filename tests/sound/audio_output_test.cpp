// The host stream's clock: what a pump queues as host time passes, what
// happens with no device or with every buffer stuck (the card's clock runs
// on and its interrupts come on time), clipping, and the speaker tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/sound/card_fixture.h"

namespace qel {
namespace {

using testing_sound::Card;
using testing_sound::kMs;
using testing_sound::MissingWaveOutput;
using testing_sound::RisingZeroCrossings;
using testing_sound::StuckWaveOutput;

TEST(AudioOutput, NothingSoundingQueuesNothing) {
  Card card;
  card.Run(200 * kMs);
  // With nothing sounding, 200 ms writes no frames and owes none, but the host stream stays open.
  EXPECT_EQ(card.capture->FramesWritten(), 0u);
  EXPECT_EQ(card.sb.audio.pending, 0.0);
  EXPECT_TRUE(card.sb.audio.IsOpen());
}

TEST(AudioOutput, HeadStartThenOneBufferPerBufferOfTime) {
  Card card;
  card.sb.SetSpeakerTone(true, 440);
  card.clock.Advance(1 * kMs);
  card.sb.PumpAudio(card.clock.NowNs());
  // The first pump writes four 512-frame buffers up front.
  EXPECT_EQ(card.sb.audio.buffersWritten, 4u) << "2048 frames of head start";
  // 512 frames are 11.6 ms.
  card.Run(116 * kMs, 1 * kMs);
  EXPECT_NEAR(static_cast<double>(card.sb.audio.buffersWritten), 14.0, 1.0);
}

TEST(AudioOutput, AStallOwesAtMostAQuarterSecond) {
  Card card;
  card.sb.SetSpeakerTone(true, 440);
  card.Run(20 * kMs);
  const uint64_t before = card.sb.audio.buffersWritten;
  // A one-second jump owes at most 11025 frames, a quarter second at 44100 Hz. Each pump writes at
  // most 8 buffers: 8, then 8, then 5, because 11025/512 is 21.5 and only whole buffers are
  // written.
  card.clock.Advance(1000 * kMs);
  card.sb.PumpAudio(card.clock.NowNs());
  EXPECT_EQ(card.sb.audio.buffersWritten - before, 8u);
  EXPECT_LE(card.sb.audio.pending, 11025.0 - 8 * 512 + 1);
  card.sb.PumpAudio(card.clock.NowNs());
  EXPECT_EQ(card.sb.audio.buffersWritten - before, 16u);
  card.sb.PumpAudio(card.clock.NowNs());
  EXPECT_EQ(card.sb.audio.buffersWritten - before, 21u) << "11025 frames make 21 buffers, no more";
}

TEST(AudioOutput, MixedValuesBeyondFullScaleAreClipped) {
  Card card;
  // ±3.0 is far past full scale. Samples interleave left then right, and both clip to ±32767.
  std::vector<float> left(512, 3.0f), right(512, -3.0f);
  card.sb.audio.Pump(card.clock.NowNs(), true, [&](std::span<float> l, std::span<float> r, int64_t) {
    std::copy(left.begin(), left.end(), l.begin());
    std::copy(right.begin(), right.end(), r.begin());
  });
  ASSERT_GE(card.capture->Samples().size(), 4u);
  EXPECT_EQ(card.capture->Samples()[0], 32767);
  EXPECT_EQ(card.capture->Samples()[1], -32767);
}

// With no host device, or with every buffer held by a device that never
// finishes one, the card runs on host time all the same: auto-init blocks
// end and raise their interrupts at the rate they would with sound.
struct DeviceCase {
  const char* name;
  int kind;  // 0 capture, 1 no device, 2 stuck buffers
};

class DmaWithoutAHost : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DmaWithoutAHost, BlocksEndOnTime) {
  Card card;
  if (GetParam().kind == 1) card.sb.SetWaveOutput(std::make_unique<MissingWaveOutput>());
  if (GetParam().kind == 2) card.sb.SetWaveOutput(std::make_unique<StuckWaveOutput>());
  card.ProgramDma(0x10000, 2048, 0x59);
  card.Dsp({0x48, 0xFF, 0x03, 0x1C});  // blocks of 1024 bytes at 11025 Hz
  card.Run(2000 * kMs, 2 * kMs, true);
  EXPECT_NEAR(card.Raised(7), 21, 1);
  EXPECT_NEAR(static_cast<double>(card.sb.playbackBytes), 2 * 11025.0, 600.0);
  if (GetParam().kind != 0) {
    // With no device or stuck buffers, the roughly 88200 host frames of two seconds are dropped
    // instead of queued.
    EXPECT_GT(card.sb.audio.framesDropped, 80000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DmaWithoutAHost,
                         ::testing::Values(DeviceCase{"Captured", 0}, DeviceCase{"NoDevice", 1},
                                           DeviceCase{"EveryBufferStuck", 2}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

TEST(AudioOutput, AMissingDeviceIsAskedAgainEveryFiveSeconds) {
  Card card;
  auto missing = std::make_unique<MissingWaveOutput>();
  MissingWaveOutput* device = missing.get();
  card.sb.SetWaveOutput(std::move(missing));
  card.Run(4900 * kMs, 100 * kMs);
  // The device is asked once at the start and not again by 4.9 s. By 5.1 s it has been asked a
  // second time.
  EXPECT_EQ(device->opens, 1);
  card.Run(200 * kMs, 100 * kMs);
  EXPECT_EQ(device->opens, 2);
}

struct SpeakerToneCase {
  const char* name;
  bool on;
  double hz;
  // playedHz is the rate the card settles on after clamping; 0 means the speaker stays off.
  double playedHz;
};

class SpeakerTone : public ::testing::TestWithParam<SpeakerToneCase> {};

TEST_P(SpeakerTone, SetsTheSquareWave) {
  const SpeakerToneCase& c = GetParam();
  Card card;
  card.sb.SetSpeakerTone(c.on, c.hz);
  EXPECT_EQ(card.sb.SpeakerOn(), c.playedHz > 0);
  EXPECT_DOUBLE_EQ(card.sb.SpeakerHz(), c.playedHz);
  // Tones that are off, or above 1000 Hz, check only the clamped rate and skip the waveform.
  if (c.playedHz <= 0 || c.playedHz > 1000) return;
  card.Run(1100 * kMs);
  std::vector<int16_t> left = card.Channel(0);
  // The band-limited onset rings about zero for a few samples.
  constexpr size_t kOnset = 100;
  ASSERT_GE(left.size(), 44100u + kOnset);
  left.erase(left.begin(), left.begin() + kOnset);
  // Exactly one second of samples is kept, so rising zero crossings count cycles per second.
  left.resize(44100);
  EXPECT_NEAR(RisingZeroCrossings(left), c.playedHz, 1.5);
  // Between its edges (which overshoot a little) the wave sits at +-0.16.
  std::vector<int> magnitudes;
  for (int16_t v : left) magnitudes.push_back(std::abs(v));
  // The median magnitude ignores edge overshoot. 0.16 × 32767 is about 5243.
  std::nth_element(magnitudes.begin(), magnitudes.begin() + magnitudes.size() / 2, magnitudes.end());
  EXPECT_NEAR(magnitudes[magnitudes.size() / 2], std::lround(0.16 * 32767), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeakerTone,
                         ::testing::Values(SpeakerToneCase{"Note437", true, 437.7, 437.7},
                                           SpeakerToneCase{"Low", true, 100.0, 100.0},
                                           SpeakerToneCase{"AboveTheTopPlays24000", true, 30000.0, 24000.0},
                                           SpeakerToneCase{"BelowOneHzPlaysOne", true, 0.25, 1.0},
                                           SpeakerToneCase{"GateClosed", false, 440.0, 0.0},
                                           SpeakerToneCase{"ZeroHz", true, 0.0, 0.0},
                                           SpeakerToneCase{"Negative", true, -5.0, 0.0},
                                           SpeakerToneCase{"NotFinite", true, std::nan(""), 0.0}),
                         [](const ::testing::TestParamInfo<SpeakerToneCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(AudioOutput, WavFileHoldsTheCapturedFrames) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("qel_wav_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".wav");
  {
    Card card;
    auto sink = std::make_unique<platform::WaveCapture>(0);
    std::wstring error;
    ASSERT_TRUE(sink->StartFile(path.wstring(), error));
    card.sb.SetWaveOutput(std::move(sink));
    card.sb.SetSpeakerTone(true, 1000);
    card.Run(100 * kMs);
  }
  std::vector<uint8_t> d;
  {
    std::ifstream in(path, std::ios::binary);
    d.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(d.size(), 44u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "WAVEfmt ");
  // Bytes 40–43 hold the little-endian data size in the 44-byte WAV header.
  const uint32_t dataBytes = d[40] | d[41] << 8 | d[42] << 16 | static_cast<uint32_t>(d[43]) << 24;
  EXPECT_EQ(dataBytes, d.size() - 44);
  // One 512-frame buffer of 16-bit stereo is 2048 bytes, so the data is whole buffers and at least
  // the 8 written up front.
  EXPECT_EQ(dataBytes % 2048, 0u);
  EXPECT_GE(dataBytes, 8u * 2048);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qel
