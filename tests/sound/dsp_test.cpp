// The DSP and the mixer through their ports: port scripts for the reset,
// the identification commands and the mixer, and DMA playback and
// recording with their interrupts, heard through the captured host stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sound/card_fixture.h"

namespace qel {
namespace {

using testing_sound::Card;
using testing_sound::kMs;

// One port access: 'w' writes value, 'r' expects value.
struct Access {
  // The test body treats any kind other than 'w' as a read that must return value.
  char kind;
  uint16_t port;
  uint8_t value;
};

// The name becomes the gtest case name through the instantiation's generator, so each one must be
// unique and made only of letters, digits and underscores.
struct ScriptCase {
  const char* name;
  std::vector<Access> script;
};

class DspScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(DspScript, Runs) {
  // A fresh Card per case: its constructor has already reset the card and cleared the recorded
  // interrupts, so every script starts from the reset state.
  Card card;
  int step = 0;
  // The step counts writes as well as reads, so the index in a failure message is the access's
  // position in the script.
  for (const Access& a : GetParam().script) {
    if (a.kind == 'w') {
      card.Out(a.port, a.value);
    } else {
      EXPECT_EQ(card.In(a.port), a.value) << "step " << step << " reads port " << std::hex << a.port;
    }
    ++step;
  }
}

// ResetAnswersAA writes 1 then 0 to 226h; 22Eh bit 7 then shows a byte waiting, AAh is read, and
// the emptied queue reads FFh with status 00h. In ResetEmptiesTheQueue the E1h answer is gone
// while the latch is still set, so only AAh follows. The mixer cases show that writing any value,
// here 37h, to register 0 returns 22h, 02h and 26h to 88h and 30h to 00h.
INSTANTIATE_TEST_SUITE_P(
    Cases, DspScript,
    ::testing::Values(
        ScriptCase{"ResetAnswersAA",
                   {{'w', 0x226, 1}, {'w', 0x226, 0}, {'r', 0x22E, 0x80}, {'r', 0x22A, 0xAA},
                    {'r', 0x22A, 0xFF}, {'r', 0x22E, 0x00}}},
        ScriptCase{"ResetWithoutTheLatchSaysNothing", {{'w', 0x226, 0}, {'r', 0x22E, 0x00}, {'r', 0x22A, 0xFF}}},
        ScriptCase{"ResetEmptiesTheQueue",
                   {{'w', 0x22C, 0xE1}, {'w', 0x226, 1}, {'r', 0x22E, 0x00}, {'w', 0x226, 0}, {'r', 0x22A, 0xAA},
                    {'r', 0x22A, 0xFF}}},
        ScriptCase{"Version302", {{'w', 0x22C, 0xE1}, {'r', 0x22A, 0x03}, {'r', 0x22A, 0x02}}},
        ScriptCase{"InvertedByte", {{'w', 0x22C, 0xE0}, {'w', 0x22C, 0x5A}, {'r', 0x22A, 0xA5}}},
        ScriptCase{"TestRegister", {{'w', 0x22C, 0xE4}, {'w', 0x22C, 0x77}, {'w', 0x22C, 0xE8}, {'r', 0x22A, 0x77}}},
        ScriptCase{"SpeakerStatus",
                   {{'w', 0x22C, 0xD8}, {'r', 0x22A, 0x00}, {'w', 0x22C, 0xD1}, {'w', 0x22C, 0xD8},
                    {'r', 0x22A, 0xFF}, {'w', 0x22C, 0xD3}, {'w', 0x22C, 0xD8}, {'r', 0x22A, 0x00}}},
        ScriptCase{"DirectInputIsSilence", {{'w', 0x22C, 0x20}, {'r', 0x22A, 0x80}}},
        ScriptCase{"WriteBufferAlwaysReady", {{'r', 0x22C, 0x00}, {'w', 0x22C, 0x40}, {'r', 0x22C, 0x00}}},
        ScriptCase{"PortsWithoutAFunctionReadFF",
                   {{'r', 0x224, 0xFF}, {'r', 0x226, 0xFF}, {'r', 0x227, 0xFF}, {'r', 0x22B, 0xFF},
                    {'r', 0x22D, 0xFF}, {'r', 0x22F, 0xFF}}},
        ScriptCase{"UnknownCommandTakesNoArguments", {{'w', 0x22C, 0x05}, {'w', 0x22C, 0xE1}, {'r', 0x22A, 0x03}}},
        ScriptCase{"MixerReadsBack",
                   {{'w', 0x224, 0x30}, {'w', 0x225, 0x5A}, {'r', 0x225, 0x5A}, {'w', 0x224, 0x22},
                    {'r', 0x225, 0x88}, {'w', 0x224, 0x0E}, {'r', 0x225, 0x00}}},
        ScriptCase{"MixerResetByAnyWriteToRegister0",
                   {{'w', 0x224, 0x22}, {'w', 0x225, 0xFF}, {'w', 0x224, 0x30}, {'w', 0x225, 0x11},
                    {'w', 0x224, 0x00}, {'w', 0x225, 0x37}, {'r', 0x225, 0x00}, {'w', 0x224, 0x22},
                    {'r', 0x225, 0x88}, {'w', 0x224, 0x02}, {'r', 0x225, 0x88}, {'w', 0x224, 0x26},
                    {'r', 0x225, 0x88}, {'w', 0x224, 0x30}, {'r', 0x225, 0x00}}}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// The loop stops on the terminating zero and consumes it, so afterwards 22Eh must report no unread
// byte.
TEST(Dsp, CopyrightTextEndsInZero) {
  Card card;
  card.Dsp({0xE3});
  std::string text;
  for (uint8_t b; (b = card.In(0x22A)) != 0;) text += static_cast<char>(b);
  EXPECT_EQ(text, "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.");
  EXPECT_EQ(card.In(0x22E), 0x00);
}

TEST(Dsp, OutputQueueHoldsAtMost64Bytes) {
  Card card;
  // Forty E1h commands would queue 80 answer bytes, two each; the card keeps 64 of them.
  for (int i = 0; i < 40; ++i) card.Dsp({0xE1});
  int count = 0;
  // The loop reads while 22Eh bit 7 reports data, so count is exactly what the queue held; the
  // read after it gets the empty value FFh.
  while (card.In(0x22E) & 0x80) {
    card.In(0x22A);
    ++count;
  }
  EXPECT_EQ(count, 64);
  EXPECT_EQ(card.In(0x22A), 0xFF);
}

struct RateCase {
  const char* name;
  int timeConstant;  // -1: none written
  // The rate expected in sampleRate. The cases fit 1000000 / (256 - constant), truncated: A5h
  // gives 1000000 / 91 = 10989 and D3h gives 1000000 / 45 = 22222. 00h would give 3906 and FFh
  // 1000000, which the cases expect held to 4000 and 45454.
  uint32_t rate;
};

class DspRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(DspRate, TimeConstantSetsTheRate) {
  Card card;
  // -1 skips command 40h, so the card keeps the rate its reset set.
  if (GetParam().timeConstant >= 0) card.Dsp({0x40, static_cast<uint8_t>(GetParam().timeConstant)});
  EXPECT_EQ(card.sb.sampleRate, GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(Cases, DspRate,
                         ::testing::Values(RateCase{"ResetDefault", -1, 11025}, RateCase{"A5", 0xA5, 10989},
                                           RateCase{"ZeroClampsUp", 0x00, 4000},
                                           RateCase{"FFClampsDown", 0xFF, 45454},
                                           RateCase{"D3", 0xD3, 22222}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(Dsp, ACommandByteWhileAnArgumentIsAwaitedIsTheArgument) {
  Card card;
  // 10h takes one argument byte, so 14h, itself a start command, is consumed as the level: one DAC
  // entry at (20 - 128) / 128 and no playback.
  card.Dsp({0x10, 0x14});
  ASSERT_EQ(card.sb.dacQueue.size(), 1u);
  EXPECT_FLOAT_EQ(card.sb.dacQueue.back().level, (0x14 - 128) / 128.0f);
  EXPECT_FALSE(card.sb.playbackActive);
}

TEST(Dsp, BlockLengthsOfTheStartCommands) {
  Card card;
  // The length is the argument plus one: FFFFh gives 65536 bytes.
  card.Dsp({0x14, 0xFF, 0xFF});
  EXPECT_EQ(card.sb.playbackRemaining, 65536u);
  EXPECT_FALSE(card.sb.playbackAutoInit);
  // 48h with 0000h stores a block length of 1, and 1Ch starts auto-initialised playback with it.
  card.Dsp({0x48, 0x00, 0x00, 0x1C});
  EXPECT_EQ(card.sb.playbackBlockLength, 1u);
  EXPECT_TRUE(card.sb.playbackAutoInit);
  // A stored block length of zero is expected to start a 65536-byte block, like the largest
  // argument.
  card.sb.playbackBlockLength = 0;
  card.Dsp({0x1C});
  EXPECT_EQ(card.sb.playbackRemaining, 65536u);
  EXPECT_TRUE(card.sb.speakerEnabled) << "starting a transfer turns the speaker on";
}

TEST(Dsp, E2WritesItsAnswerThroughDma) {
  Card card;
  // Mode 45h lets the card write guest memory at 3000h, so E2h's answer becomes visible in RAM.
  card.ProgramDma(0x3000, 4, 0x45);
  card.Dsp({0xE2, 0x00});
  EXPECT_EQ(card.ram[0x3000], 0xB9);
  // The second answer lands at 3001h, so each E2h advances the DMA address by one. For 5Ah the
  // expected byte is (5Ah ^ 96h) + 23h = CCh + 23h = EFh; B9h, the first answer, also equals (00h
  // ^ 96h) + 23h.
  card.Dsp({0xE2, 0x5A});
  EXPECT_EQ(card.ram[0x3001], static_cast<uint8_t>((0x5A ^ 0x96) + 0x23));
  EXPECT_EQ(card.sb.e2Bytes, 2u);
}

// Every interrupt the card makes comes on its one line, 7, whatever made
// it: a driver that finds the line with F2h then waits there for its
// blocks. 22Eh takes each back, and only then can the next one come.
struct InterruptCase {
  const char* name;
  // A plain function pointer, so each capture-free lambda in the table converts to it.
  void (*cause)(Card&);
  uint64_t forced;  // forced interrupts counted once the cause has run
};

class DspInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(DspInterrupt, ComesOnLineSevenUntilAcknowledged) {
  Card card;
  // Each cause must end with exactly one "+7" recorded and the line still held.
  GetParam().cause(card);
  EXPECT_EQ(card.irqs, (std::vector<std::string>{"+7"}));
  EXPECT_TRUE(card.sb.irqPending);
  EXPECT_EQ(card.sb.raisedLine, 7u);
  EXPECT_EQ(card.sb.forcedInterrupts, GetParam().forced);
  card.Dsp({0xF2});  // counted, but a raise while one is pending does nothing
  EXPECT_EQ(card.irqs, (std::vector<std::string>{"+7"}));
  EXPECT_EQ(card.sb.forcedInterrupts, GetParam().forced + 1);
  EXPECT_EQ(card.sb.irqsRaised, 1u);
  // Reading 22Eh lowers the line, recorded as "-7", and clears irqPending.
  card.In(0x22E);
  EXPECT_EQ(card.irqs, (std::vector<std::string>{"+7", "-7"}));
  EXPECT_FALSE(card.sb.irqPending);
  card.In(0x22E);  // nothing left to take back
  // With nothing pending, F2h raises again, bringing irqsRaised to 2.
  card.Dsp({0xF2});
  EXPECT_EQ(card.irqs, (std::vector<std::string>{"+7", "-7", "+7"}));
  EXPECT_EQ(card.sb.irqsRaised, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DspInterrupt,
    ::testing::Values(InterruptCase{"ForcedByF2", [](Card& card) { card.Dsp({0xF2}); }, 1},
                      InterruptCase{"PlaybackBlockEnd",
                                    [](Card& card) {
                                      // 80h is the unsigned 8-bit midpoint, so the one played byte
                                      // is silent.
                                      card.ram[0x2000] = 0x80;
                                      card.ProgramDma(0x2000, 1, 0x49);
                                      card.Dsp({0x14, 0x00, 0x00});  // one byte ends at once
                                      // At the reset rate of 11025 Hz one byte takes about 91 µs,
                                      // so 20 ms is ample for the block to end.
                                      card.Run(20 * kMs);
                                    },
                                    0},
                      InterruptCase{"RecordingBlockEnd",
                                    [](Card& card) {
                                      // 24h with 000Fh records 16 bytes into 3000h through mode
                                      // 45h; at 11025 Hz they take about 1.5 ms.
                                      card.ProgramDma(0x3000, 16, 0x45);
                                      card.Dsp({0x24, 0x0F, 0x00});
                                      card.Run(50 * kMs);
                                    },
                                    0},
                      InterruptCase{"SilenceEnd",
                                    [](Card& card) {
                                      // 80h with 000Fh asks for 16 samples of silence, with no DMA
                                      // programmed.
                                      card.Dsp({0x80, 0x0F, 0x00});
                                      card.Run(20 * kMs);
                                    },
                                    0}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

TEST(Dsp, ForcedInterruptAndBlocksShareTheLineAndItsAcknowledgement) {
  Card card;
  card.Dsp({0xF2});
  card.In(0x22E);
  card.ram[0x2000] = 0x80;
  card.ProgramDma(0x2000, 1, 0x49);
  card.Dsp({0x14, 0x00, 0x00});
  card.Run(20 * kMs);
  card.In(0x22E);
  card.Dsp({0xF2});
  card.Out(0x226, 1);  // a DSP reset takes it back too
  EXPECT_EQ(card.irqs, (std::vector<std::string>{"+7", "-7", "+7", "-7", "+7", "-7"}));
  EXPECT_EQ(card.Raised(5), 0);
}

// Playback of a ramp: each byte lands in the capture in order, held for
// host rate / sample rate frames, at the mixer's full-volume gain.
TEST(DspPlayback, RampArrivesInOrderAtItsRate) {
  Card card;
  const int kBytes = 100;
  // Byte i is 81h + i, so it stands (i + 1) steps above the 80h midpoint: 1 to 100 out of 128.
  for (int i = 0; i < kBytes; ++i) card.ram[0x10000 + i] = static_cast<uint8_t>(0x81 + i);
  // Mixer registers 22h and 04h at FFh; the 0.85 gain the expectations use is taken with these
  // values.
  card.Mixer(0x22, 0xFF);
  card.Mixer(0x04, 0xFF);
  card.ProgramDma(0x10000, kBytes, 0x49);
  card.Dsp({0x14, kBytes - 1, 0x00});  // 11025 Hz: four host frames a byte
  card.Run(100 * kMs);
  EXPECT_EQ(card.Raised(7), 1);
  EXPECT_FALSE(card.sb.playbackActive);
  const std::vector<int16_t> left = card.Channel(0);
  const std::vector<int16_t> right = card.Channel(1);
  // Leading zero frames come before the first byte sounds; since 81h is not silent, first is where
  // byte 0 starts.
  size_t first = 0;
  while (first < left.size() && left[first] == 0) ++first;
  // All 400 frames, four for each of the 100 bytes, must lie inside the capture.
  ASSERT_LT(first + 4 * kBytes, left.size());
  for (int k = 0; k < kBytes; ++k) {
    // Byte k's level times 0.85 full scale: k = 0 gives 1 / 128 × 0.85 × 32767 = 217.6, rounded to
    // 218, and k = 99 gives 21759.
    const auto expected = static_cast<int16_t>(std::lround((k + 1) / 128.0 * 0.85 * 32767));
    for (int f = 0; f < 4; ++f) {
      ASSERT_NEAR(left[first + 4 * k + f], expected, 1) << "byte " << k << " frame " << f;
      // Mono playback puts the same sample on both sides.
      ASSERT_EQ(right[first + 4 * k + f], left[first + 4 * k + f]);
    }
  }
}

TEST(DspPlayback, StereoBytesAlternateStartingLeft) {
  Card card;
  // Even bytes C0h lie above the midpoint, odd bytes 40h below, so a left start shows as positive
  // left and negative right.
  for (int i = 0; i < 64; ++i) card.ram[0x10000 + i] = (i % 2 == 0) ? 0xC0 : 0x40;
  // Writing 02h to mixer register 0Eh switches playback to stereo here.
  card.Mixer(0x0E, 0x02);
  card.ProgramDma(0x10000, 64, 0x49);
  card.Dsp({0x14, 63, 0x00});
  card.Run(50 * kMs);
  const std::vector<int16_t> left = card.Channel(0);
  const std::vector<int16_t> right = card.Channel(1);
  int leftPositive = 0, rightNegative = 0, wrong = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    leftPositive += left[i] > 0;
    rightNegative += right[i] < 0;
    // Zero samples, before and after playback, count as neither right nor wrong.
    wrong += left[i] < 0 || right[i] > 0;
  }
  EXPECT_GT(leftPositive, 100);
  EXPECT_GT(rightNegative, 100);
  EXPECT_EQ(wrong, 0);
  // 64 bytes make 32 left-right pairs.
  EXPECT_EQ(card.sb.stereoPairs, 32u);
}

TEST(DspPlayback, AutoInitRaisesOncePerBlockUntilExit) {
  Card card;
  // Mode 59h is 49h plus bit 4, so the 2048-byte buffer restarts by itself.
  card.ProgramDma(0x10000, 2048, 0x59);
  card.Dsp({0x48, 0xFF, 0x03});  // blocks of 1024 bytes
  card.Dsp({0x1C});
  // 11025 bytes a second: about ten and three quarter blocks.
  card.Run(1000 * kMs, 2 * kMs, true);
  // 11025 / 1024 = 10.77, so ten whole blocks end within the second; one either way covers the
  // pumping steps.
  EXPECT_NEAR(card.Raised(7), 10, 1);
  EXPECT_TRUE(card.sb.playbackActive);
  // DAh ends auto-initialisation after the block in progress.
  card.Dsp({0xDA});
  // A 1024-byte block lasts about 93 ms, so 200 ms lets the last one finish.
  card.Run(200 * kMs, 2 * kMs, true);
  EXPECT_FALSE(card.sb.playbackActive) << "the block after DAh is the last";
  const int raised = card.Raised(7);
  // Playback has stopped, so a further 300 ms raises nothing more.
  card.Run(300 * kMs, 2 * kMs, true);
  EXPECT_EQ(card.Raised(7), raised);
}

TEST(DspPlayback, PauseAndSpeakerOffHoldThePosition) {
  Card card;
  card.ProgramDma(0x10000, 4096, 0x49);
  // FFFh + 1 = 4096 bytes, about 371 ms at 11025 Hz, longer than the 150 ms that actually play
  // here, so the block never ends.
  card.Dsp({0x14, 0xFF, 0x0F});
  card.Run(50 * kMs);
  const uint64_t played = card.sb.playbackBytes;
  EXPECT_GT(played, 0u);
  card.Dsp({0xD0});
  card.Run(50 * kMs);
  EXPECT_EQ(card.sb.playbackBytes, played) << "D0h pauses";
  card.Dsp({0xD4});
  card.Run(50 * kMs);
  const uint64_t resumed = card.sb.playbackBytes;
  EXPECT_GT(resumed, played) << "D4h continues";
  card.Dsp({0xD3});
  card.Run(50 * kMs);
  EXPECT_EQ(card.sb.playbackBytes, resumed) << "the speaker off halts playback";
  card.Dsp({0xD1});
  card.Run(50 * kMs);
  EXPECT_GT(card.sb.playbackBytes, resumed);
}

TEST(DspPlayback, AMaskedChannelStallsWithoutAnInterrupt) {
  Card card;
  // ProgramDma has not run, so channel 1 was never unmasked: playback stays active but moves no
  // bytes and raises nothing.
  card.Dsp({0x14, 0x0F, 0x00});
  card.Run(100 * kMs);
  EXPECT_TRUE(card.sb.playbackActive);
  EXPECT_EQ(card.Raised(7), 0);
  // Once the channel is programmed, the waiting 16-byte block (000Fh + 1) completes and raises
  // once.
  card.ProgramDma(0x10000, 16, 0x49);
  card.Run(20 * kMs);
  EXPECT_EQ(card.Raised(7), 1);
}

// Recording keeps the converter's pace: bytes arrive at the sample rate as
// time passes, however often the run loop pumps.
TEST(DspRecording, PacedBySampleRateAndElapsedTime) {
  // Pump steps of 0.25, 2 and 12 ms must all give the same byte count.
  for (int64_t step : {1 * kMs / 4, 2 * kMs, 12 * kMs}) {
    Card card;
    // Zeroing 1000h bytes past the buffer lets the last check see any write beyond the 4000 bytes.
    std::fill(card.ram.begin() + 0x20000, card.ram.begin() + 0x21000, 0x00);
    card.ProgramDma(0x20000, 4000, 0x45);
    card.Dsp({0x24, 0x9F, 0x0F});  // 4000 bytes
    EXPECT_EQ(card.sb.recordedBytes, 0u) << "starting delivers nothing yet";
    card.Run(100 * kMs, step);
    // 11025 bytes a second, 100 ms plus the head start of at most 46 ms.
    EXPECT_GE(card.sb.recordedBytes, 1000u) << "step " << step;
    EXPECT_LE(card.sb.recordedBytes, 1700u) << "step " << step;
    // A recorded byte is 80h, silence.
    EXPECT_EQ(card.ram[0x20000], 0x80);
    EXPECT_EQ(card.Raised(7), 0);
    // 400 ms in all would give about 4410 bytes, so the 4000-byte block must have ended.
    card.Run(300 * kMs, step);
    EXPECT_EQ(card.sb.recordedBytes, 4000u);
    EXPECT_EQ(card.Raised(7), 1);
    EXPECT_FALSE(card.sb.recordingActive);
    EXPECT_EQ(card.ram[0x20000 + 3999], 0x80);
    // The byte just past the block is still the zero written above.
    EXPECT_EQ(card.ram[0x20000 + 4000], 0x00);
  }
}

TEST(Dsp, SilenceCommandEndsWithAnInterrupt) {
  Card card;
  card.Dsp({0x80, 0xFF, 0x07});  // 2048 samples at 11025 Hz: 186 ms
  // 100 ms is short of the 186 ms, so there is no interrupt yet.
  card.Run(100 * kMs);
  EXPECT_EQ(card.Raised(7), 0);
  card.Run(200 * kMs);
  EXPECT_EQ(card.Raised(7), 1);
}

// Direct output: bytes written 5 ms apart sound for 5 ms each.
TEST(DspDirect, BytesAreHeldUntilTheNext) {
  Card card;
  // D1h turns the speaker on so direct bytes sound.
  card.Dsp({0xD1});
  card.Run(10 * kMs);  // nothing sounds yet
  for (uint8_t b : {0xC0, 0x40, 0xC0, 0x40, 0x80}) {
    // No PumpAudio runs in this loop; the later Run must place the bytes 5 ms apart from the clock
    // alone. The closing 80h ends the last sounding run at zero.
    card.Dsp({0x10, b});
    card.clock.Advance(5 * kMs);
  }
  card.Run(100 * kMs);
  const std::vector<int16_t> left = card.Channel(0);
  // Runs of equal samples: four of about 220 frames (5 ms at 44100 Hz).
  std::vector<std::pair<int16_t, size_t>> runs;
  // Run-length encoding of the left channel: each entry is a value and how many frames in a row
  // held it.
  for (int16_t v : left) {
    if (runs.empty() || runs.back().first != v) {
      runs.push_back({v, 1});
    } else {
      ++runs.back().second;
    }
  }
  std::vector<std::pair<int16_t, size_t>> sounding;
  // Zero runs, the leading silence and the closing 80h, are dropped.
  for (const auto& r : runs) {
    if (r.first != 0) sounding.push_back(r);
  }
  ASSERT_EQ(sounding.size(), 4u);
  // C0h and 40h lie 64 steps, half scale, either side of 80h; with the reset mixer the test
  // expects a quarter of full scale, lround(8191.75) = 8192.
  const auto high = static_cast<int16_t>(std::lround(0.25 * 32767));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sounding[i].first, i % 2 == 0 ? high : -high);
    // 5 ms at 44100 Hz is 220.5 frames; two frames either way allow for the run edges.
    EXPECT_NEAR(static_cast<double>(sounding[i].second), 220.5, 2.0) << "run " << i;
  }
}

}  // namespace
}  // namespace qel
