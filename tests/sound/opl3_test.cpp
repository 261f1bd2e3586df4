// The OPL3 as programs meet it: detection through the timers, a note at a
// known F-number and block heard at its frequency, key-off decay, the
// second bank in OPL3 mode, output sides, and the waveform table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/sound/card_fixture.h"

namespace qel {
namespace {

using testing_sound::Card;
using testing_sound::kMs;
using testing_sound::StrongestFrequency;

// The usual detection: reset both timers and the flags, read the status,
// start timer 1 at FFh, wait, read it again and clear everything.
TEST(OplTimers, DetectionSequenceSeesC0) {
  // The status must read the same at the OPL base and at both aliases in the card's range.
  for (uint16_t base : {0x388, 0x220, 0x228}) {
    Card card;
    card.Opl(0x04, 0x60);
    card.Opl(0x04, 0x80);
    EXPECT_EQ(card.In(base) & 0xE0, 0x00) << std::hex << base;
    card.Opl(0x02, 0xFF);
    card.Opl(0x04, 0x21);
    card.clock.Advance(1 * kMs / 10);
    // C0h is the status's bit 7, set with a flag, and bit 6, the flag of timer 1.
    EXPECT_EQ(card.In(base) & 0xE0, 0xC0) << std::hex << base;
    card.Opl(0x04, 0x60);
    card.Opl(0x04, 0x80);
    EXPECT_EQ(card.In(base) & 0xE0, 0x00);
  }
}

struct TimerCase {
  const char* name;
  uint8_t timer1, timer2, control;
  int64_t waitNs;
  std::vector<uint8_t> statuses;  // successive reads
};

class OplTimerTable : public ::testing::TestWithParam<TimerCase> {};

TEST_P(OplTimerTable, StatusReads) {
  const TimerCase& c = GetParam();
  Card card;
  // Flags are cleared before the timers are loaded, so each read sees only what this case starts.
  card.Opl(0x04, 0x80);
  card.Opl(0x02, c.timer1);
  card.Opl(0x03, c.timer2);
  card.Opl(0x04, c.control);
  card.clock.Advance(c.waitNs);
  for (size_t i = 0; i < c.statuses.size(); ++i) {
    EXPECT_EQ(card.In(0x388), c.statuses[i]) << "read " << i;
  }
}

// Timer 1 at 00h runs 256 ticks of 80 µs = 20.48 ms, hence clear at 20 ms and set at 21 ms; timer
// 2 at FEh needs 2 ticks of 320 µs = 0.64 ms, under 1 ms. The table also expects an expired flag
// after four reads (timer 1) or sixteen (timer 2) with no time passing. Control 63h masks both
// timers, so only their flags, 60h, appear; 43h masks only timer 1, whose 40h still shows beside
// timer 2's 20h and the 80h that timer 2 sets.
INSTANTIATE_TEST_SUITE_P(
    Cases, OplTimerTable,
    ::testing::Values(
        TimerCase{"Timer1AtFFExpiresAtOnce", 0xFF, 0, 0x01, 0, {0xC0}},
        TimerCase{"Timer1ExpiresOnTheFourthRead", 0x00, 0, 0x01, 0, {0x00, 0x00, 0x00, 0xC0, 0xC0}},
        TimerCase{"Timer1ExpiresWithTime", 0x00, 0, 0x01, 21 * kMs, {0xC0}},
        TimerCase{"Timer1NotYetExpired", 0x00, 0, 0x01, 20 * kMs, {0x00}},
        TimerCase{"Timer2NeedsSixteenReads", 0, 0x00, 0x02,
                  0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0}},
        TimerCase{"Timer2ExpiresWithTime", 0, 0xFE, 0x02, 1 * kMs, {0xA0}},
        TimerCase{"MaskedTimersNeverSet80", 0xFF, 0xFF, 0x63, 0, {0x60}},
        TimerCase{"OneMaskedOneNot", 0xFF, 0xFF, 0x43, 0, {0xE0}},
        TimerCase{"StoppedTimersStayClear", 0xFF, 0xFF, 0x00, 50 * kMs, {0x00, 0x00, 0x00, 0x00, 0x00}}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST(OplTimers, OddOffsetsReadFF) {
  Card card;
  // Only even offsets return the status; the odd ones read FFh.
  for (uint16_t port : {0x389, 0x38B, 0x221, 0x223, 0x229}) EXPECT_EQ(card.In(port), 0xFF) << std::hex << port;
}

// Channel c's plain tone: the first operator silent, the second at full
// level with the fastest attack, no decay and full sustain.
void ProgramTone(Card& card, int channel, uint32_t fnumber, uint32_t block, uint8_t release = 0) {
  // Channels 9 to 17 live in the second register bank.
  const int bank = channel / 9;
  const int c = channel % 9;
  const uint8_t op1 = kOplFirstSlot[c];
  const uint8_t op2 = kOplSecondSlot[c];
  // Multiplier 1 on both operators, so the tone sits at the note frequency.
  card.Opl(0x20 + op1, 0x01, bank);
  card.Opl(0x20 + op2, 0x01, bank);
  // Total level 3Fh, the most attenuation, silences operator 1; operator 2 plays at full level, so
  // the tone is a plain sine.
  card.Opl(0x40 + op1, 0x3F, bank);
  card.Opl(0x40 + op2, 0x00, bank);
  // Attack rate 15, decay rate 0.
  card.Opl(0x60 + op1, 0xF0, bank);
  card.Opl(0x60 + op2, 0xF0, bank);
  // Sustain level 0, the loudest, in the high nibble and the given release rate in the low nibble.
  card.Opl(0x80 + op1, release, bank);
  card.Opl(0x80 + op2, release, bank);
  // Feedback 0; operator 1 is silent whichever connection applies.
  card.Opl(0xC0 + c, 0x00, bank);
  card.Opl(0xA0 + c, static_cast<uint8_t>(fnumber), bank);
  // 20h is key-on, the block sits in bits 2 to 4 and the F-number's top two bits in bits 0 and 1:
  // 577, block 4 gives 32h here and 41h in A0h.
  card.Opl(0xB0 + c, static_cast<uint8_t>(0x20 | block << 2 | fnumber >> 8), bank);
}

struct NoteCase {
  const char* name;
  uint32_t fnumber, block;
};

class OplNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(OplNote, SoundsAtItsFrequency) {
  const NoteCase& c = GetParam();
  const double hz = OplNoteHz(c.fnumber, c.block);
  Card card;
  ProgramTone(card, 0, c.fnumber, c.block);
  card.Run(300 * kMs);
  std::vector<int16_t> left = card.Channel(0);
  ASSERT_GT(left.size(), 10000u);
  // 2048 frames, about 46 ms, skipped so the attack is over; 8192 frames are analysed.
  left.erase(left.begin(), left.begin() + 2048);  // past the attack
  left.resize(8192);
  // The search covers half to one and a half times the note in 0.5 Hz steps.
  EXPECT_NEAR(StrongestFrequency(left, hz * 0.5, hz * 1.5, 0.5), hz, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OplNote,
                         ::testing::Values(NoteCase{"F577Block4", 577, 4}, NoteCase{"F345Block3", 345, 3},
                                           NoteCase{"F650Block5", 650, 5}),
                         [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// 577 × 49716 / 2^16 = 437.72 Hz.
TEST(Opl, NoteOfF577Block4Is437Point7Hz) { EXPECT_NEAR(OplNoteHz(577, 4), 437.7, 0.05); }

TEST(Opl, KeyOffDecaysToSilence) {
  Card card;
  ProgramTone(card, 0, 577, 4, 0x06);  // release rate 6: 1/11025 a sample, a quarter second
  card.Run(100 * kMs);
  EXPECT_TRUE(card.sb.OplAnyChannelActive());
  auto peak = [&card](size_t from, size_t to) {
    const std::vector<int16_t> left = card.Channel(0);
    int m = 0;
    for (size_t i = from; i < to && i < left.size(); ++i) m = std::max(m, std::abs(int{left[i]}));
    return m;
  };
  // Frames captured before key-off, where the release starts.
  const size_t keyOff = card.Channel(0).size();
  const int held = peak(keyOff - 2000, keyOff);
  ASSERT_GT(held, 1000);
  // 12h keeps block 4 and F-number bits 2 of 32h but clears key-on.
  card.Opl(0xB0, 0x12);  // key off, same note
  card.Run(100 * kMs);
  // 55 ms into the release the level is down to about 0.78.
  const double ratio = static_cast<double>(peak(keyOff + 2205, keyOff + 2646)) / held;
  EXPECT_GT(ratio, 0.70);
  EXPECT_LT(ratio, 0.85);
  card.Run(300 * kMs);
  EXPECT_FALSE(card.sb.OplAnyChannelActive());
  // Once silent the stream receives nothing more.
  const uint64_t written = card.capture->FramesWritten();
  card.Run(100 * kMs);
  EXPECT_EQ(card.capture->FramesWritten(), written);
}

TEST(Opl, AttackRateZeroStaysSilent) {
  Card card;
  ProgramTone(card, 0, 577, 4);
  // Register 63h is rewritten with attack and decay rates of zero; the test expects every captured
  // sample to stay at zero.
  card.Opl(0x63, 0x00);
  card.Run(100 * kMs);
  for (int16_t v : card.Channel(0)) ASSERT_EQ(v, 0);
}

TEST(Opl, TheSecondBankSoundsOnlyInOpl3Mode) {
  Card card;
  ProgramTone(card, 9, 577, 4);
  card.Run(100 * kMs);
  // No frame at all reaches the stream while the card is in OPL2 mode.
  EXPECT_EQ(card.capture->FramesWritten(), 0u) << "OPL2 mode has nine channels";
  // Bit 0 of register 05h in the second bank switches on OPL3 mode, which lets channel 9 sound.
  card.Opl(0x05, 0x01, 1);
  card.Run(200 * kMs);
  std::vector<int16_t> left = card.Channel(0);
  ASSERT_GT(left.size(), 8192u);
  left.resize(8192);
  EXPECT_NEAR(StrongestFrequency(left, 300, 600, 0.5), 437.7, 1.0);
}

TEST(Opl, Opl3OutputSides) {
  struct Side {
    uint8_t c0;
    bool left, right;
  };
  for (const Side& s : {Side{0x10, true, false}, Side{0x20, false, true}, Side{0x30, true, true},
                        Side{0x00, true, true}}) {
    Card card;
    // OPL3 mode is set before the tone and side are programmed.
    card.Opl(0x05, 0x01, 1);
    ProgramTone(card, 0, 577, 4);
    // Overrides the 00h that ProgramTone wrote to C0h.
    card.Opl(0xC0, s.c0);
    card.Run(100 * kMs);
    // A side counts as loud when more than 100 samples exceed 100 in magnitude.
    auto loud = [](const std::vector<int16_t>& v) {
      int n = 0;
      for (int16_t x : v) n += std::abs(x) > 100;
      return n > 100;
    };
    EXPECT_EQ(loud(card.Channel(0)), s.left) << std::hex << int(s.c0);
    EXPECT_EQ(loud(card.Channel(1)), s.right) << std::hex << int(s.c0);
  }
}

TEST(Opl, WaveformTable) {
  const double pi = std::numbers::pi;
  struct Case {
    uint8_t w;
    double x, value;
  };
  for (const Case& c : {Case{0, pi / 2, 1}, Case{1, -pi / 2, 0}, Case{2, 0, -1}, Case{2, pi / 2, 1},
                        Case{3, pi / 4, std::sin(pi / 4)}, Case{3, 3 * pi / 4, 0}, Case{4, 0.1, 1},
                        Case{4, -0.1, -1}, Case{5, pi / 4, 1}, Case{6, 0, -1}, Case{7, pi / 4, 1},
                        Case{7, 5 * pi / 4, 0}, Case{8, pi / 2, 1}}) {
    EXPECT_NEAR(OplWaveform(c.x, c.w), c.value, 1e-6) << int(c.w) << " at " << c.x;
  }
  // Waveform 0 must equal sin(x) over -20 to 20 in steps of 0.001, across several periods.
  for (double x = -20; x < 20; x += 0.001) ASSERT_NEAR(OplWaveform(x, 0), std::sin(x), 1e-6) << x;
}

TEST(Opl, WaveformSelectNeedsRegister01Bit5InOpl2Mode) {
  auto peak = [](Card& card) {
    int16_t m = 0;
    // The smallest sample, so a waveform that never goes negative reads near zero.
    for (int16_t v : card.Channel(0)) m = std::min(m, v);
    return m;
  };
  Card plain, selected;
  for (Card* card : {&plain, &selected}) {
    ProgramTone(*card, 0, 577, 4);
    // E3h selects waveform 1, the half sine, for the operator at offset 3.
    card->Opl(0xE3, 0x01);  // half sine: never negative once selected
  }
  // Bit 5 of register 01h enables waveform select, so only the selected card plays the half sine;
  // plain keeps the full sine and goes below -1000.
  selected.Opl(0x01, 0x20);
  plain.Run(100 * kMs);
  selected.Run(100 * kMs);
  EXPECT_LT(peak(plain), -1000);
  EXPECT_GE(peak(selected), -1);
}

}  // namespace
}  // namespace qel
