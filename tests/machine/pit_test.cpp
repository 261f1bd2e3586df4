// The interval timer on a hand-driven clock: counter loads, modes, latch,
// the period handout behind IRQ 0, and the speaker gate.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "platform/clock.h"
#include "tests/machine/machine_test_support.h"

namespace qel {
namespace {

using testing_support::kSecond;
using testing_support::kUs;

class PitTest : public ::testing::Test {
 protected:
  PitTest() : m(1) {
    m.SetClock(&clock);
    m.pit.Reset();
  }
  void Out(uint16_t port, uint8_t value) { m.WritePort(port, value, 1); }
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(m.ReadPort(port, 1)); }

  platform::ManualClock clock;
  Machine m;
};

TEST_F(PitTest, ResetProgramsThePcDefaults) {
  EXPECT_NEAR(m.pit.ChannelFrequency(0), 18.2065, 0.0001);
  EXPECT_EQ(m.pit.channels[1].reload, 18);
  EXPECT_EQ(m.pit.channels[1].mode, 2);
  EXPECT_EQ(m.pit.channels[2].mode, 3);
  EXPECT_EQ(m.pit.ChannelFrequency(3), 0.0);
  EXPECT_EQ(m.pit.CurrentCount(7), 0);
  EXPECT_FALSE(m.pit.OutputLevel(3));
}

TEST_F(PitTest, LowThenHighLoadsOnTheSecondByteOnly) {
  const int64_t reset = m.pit.channels[0].startTime;
  clock.Advance(5'000'000);
  Out(0x43, 0x36);
  Out(0x40, 0x9C);
  EXPECT_EQ(m.pit.channels[0].reload, 0);
  EXPECT_EQ(m.pit.channels[0].startTime, reset);
  Out(0x40, 0x2E);
  EXPECT_EQ(m.pit.channels[0].reload, 0x2E9C);
  EXPECT_EQ(m.pit.channels[0].startTime, clock.NowNs());
  EXPECT_NEAR(m.pit.ChannelFrequency(0), 100.0, 0.01);
}

struct AccessCase {
  uint8_t control;
  uint8_t writes[2];
  int writeCount;
  uint16_t reload;
  uint8_t mode;
};

TEST_F(PitTest, AccessModesAndModeAliases) {
  const AccessCase cases[] = {
      {0xB6, {0x34, 0x12}, 2, 0x1234, 3},  // channel 2, low/high, mode 3
      {0x90, {0x55, 0}, 1, 0x0055, 0},     // channel 2, low byte only, mode 0
      {0xA4, {0x77, 0}, 1, 0x7700, 2},     // channel 2, high byte only, mode 2
      {0xBC, {0x01, 0x02}, 2, 0x0201, 2},  // mode 6 is mode 2
      {0xBE, {0x03, 0x04}, 2, 0x0403, 3},  // mode 7 is mode 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.control});
    m.pit.channels[2].reload = 0;
    Out(0x43, c.control);
    for (int i = 0; i < c.writeCount; ++i) Out(0x42, c.writes[i]);
    EXPECT_EQ(m.pit.channels[2].reload, c.reload);
    EXPECT_EQ(m.pit.channels[2].mode, c.mode);
  }
}

TEST_F(PitTest, CountRunsDownFromReload) {
  // 1 ms is 1193.182 input ticks.
  clock.Advance(1'000'000);
  EXPECT_EQ(m.pit.CurrentCount(0), 65536 - 1193);
  Out(0x43, 0x00);  // latch channel 0
  clock.Advance(1'000'000);
  EXPECT_EQ(In(0x40), static_cast<uint8_t>(65536 - 1193));
  clock.Advance(1'000'000);
  EXPECT_EQ(In(0x40), static_cast<uint8_t>((65536 - 1193) >> 8));
  // The latch is released after the high byte: the next pair is live.
  const uint16_t live = m.pit.CurrentCount(0);
  EXPECT_EQ(live, 65536 - 3579);
  EXPECT_EQ(In(0x40) | (In(0x40) << 8), live);
}

TEST_F(PitTest, LatchInByteModesReleasesAfterOneRead) {
  Out(0x43, 0x90);  // channel 2, low byte only
  Out(0x42, 200);
  clock.Advance(50'000);  // 59 ticks
  Out(0x43, 0x80);
  clock.Advance(50'000);
  EXPECT_EQ(In(0x42), 200 - 59);
  EXPECT_EQ(In(0x42), 200 - 119);
}

TEST_F(PitTest, ReadBackCommandIsIgnored) {
  Out(0x43, 0xC2);
  EXPECT_EQ(m.pit.channels[0].latchValid, 0);
  EXPECT_EQ(m.pit.channels[1].latchValid, 0);
  EXPECT_EQ(m.pit.channels[2].latchValid, 0);
  EXPECT_EQ(In(0x43), 0xFF);
}

TEST_F(PitTest, OutputLevelIsASquareWave) {
  Out(0x43, 0xB6);
  Out(0x42, 100);
  Out(0x42, 0);
  EXPECT_TRUE(m.pit.OutputLevel(2));
  clock.Advance(45'000);  // 53 ticks: second half of the period
  EXPECT_FALSE(m.pit.OutputLevel(2));
  clock.Advance(40'000);  // 101 ticks: next period
  EXPECT_TRUE(m.pit.OutputLevel(2));
}

TEST_F(PitTest, EveryDuePeriodIsHandedOutOnce) {
  clock.Advance(3 * kSecond);
  EXPECT_EQ(m.pit.TakeChannel0Periods(), 54u);
  EXPECT_EQ(m.pit.TakeChannel0Periods(), 0u);
  m.pit.Reset();
  clock.Advance(30 * kSecond);
  EXPECT_EQ(m.pit.TakeChannel0Periods(), 546u);
  EXPECT_EQ(m.pit.TakeChannel0Periods(), 0u);
}

TEST_F(PitTest, ReloadRestartsThePeriodCount) {
  clock.Advance(kSecond);
  EXPECT_EQ(m.pit.TakeChannel0Periods(), 18u);
  Out(0x43, 0x36);
  Out(0x40, 0x9C);
  Out(0x40, 0x2E);
  clock.Advance(kSecond / 10 + 1'000'000);
  EXPECT_EQ(m.pit.TakeChannel0Periods(), 10u);
}

TEST_F(PitTest, ShiftedStartTimesAccrueNoPeriods) {
  clock.Advance(10 * kSecond);
  m.pit.ShiftStartTimes(10 * kSecond);
  EXPECT_EQ(m.pit.TakeChannel0Periods(), 0u);
}

TEST_F(PitTest, SpeakerFollowsPort61AndChannel2) {
  Out(0x43, 0xB6);
  Out(0x42, 0xA9);
  Out(0x42, 0x04);  // 1193
  EXPECT_FALSE(m.soundBlaster.SpeakerOn());
  Out(0x61, 0x03);
  EXPECT_TRUE(m.soundBlaster.SpeakerOn());
  EXPECT_NEAR(m.soundBlaster.SpeakerHz(), 1000.15, 0.01);
  Out(0x61, 0x02);
  EXPECT_FALSE(m.soundBlaster.SpeakerOn());
}

// Port 61h bit 5 after: gate off, timer 2 programmed, `beforeGate` of time,
// port 61h written, `afterGate` of time.
struct Port61Case {
  const char* name;
  uint8_t control;  // written to 43h
  uint16_t reload;
  uint8_t port61;
  int64_t beforeGateNs;
  int64_t afterGateNs;
  bool bit5;
};

class Port61Bit5 : public PitTest, public ::testing::WithParamInterface<Port61Case> {};

TEST_P(Port61Bit5, FollowsTimer2WhileGated) {
  const Port61Case& c = GetParam();
  Out(0x61, 0x00);
  Out(0x43, c.control);
  Out(0x42, static_cast<uint8_t>(c.reload));
  Out(0x42, static_cast<uint8_t>(c.reload >> 8));
  clock.Advance(c.beforeGateNs);
  Out(0x61, c.port61);
  clock.Advance(c.afterGateNs);
  const uint8_t first = In(0x61);
  const uint8_t second = In(0x61);
  EXPECT_EQ((first & 0x20) != 0, c.bit5);
  EXPECT_EQ(first & 0x0F, c.port61 & 0x0F);
  EXPECT_NE(first & 0x10, second & 0x10);  // refresh toggles on every read
}

// Square wave of 100 input clocks (84 us), one-shot and rate generator of
// 1000 (838 us).
INSTANTIATE_TEST_SUITE_P(
    Cases, Port61Bit5,
    ::testing::Values(Port61Case{"SquareWaveHighHalfWithSpeakerOff", 0xB6, 100, 0x01, 0, 0, true},
                      Port61Case{"SquareWaveLowHalfWithSpeakerOff", 0xB6, 100, 0x01, 0, 45 * kUs, false},
                      Port61Case{"SquareWaveNextPeriodWithSpeakerOff", 0xB6, 100, 0x01, 0, 85 * kUs, true},
                      Port61Case{"SquareWaveHighHalfWithSpeakerOn", 0xB6, 100, 0x03, 0, 0, true},
                      Port61Case{"SquareWaveLowHalfWithSpeakerOn", 0xB6, 100, 0x03, 0, 45 * kUs, false},
                      Port61Case{"SpeakerWithoutGate", 0xB6, 100, 0x02, 0, 0, false},
                      Port61Case{"NeitherGateNorSpeaker", 0xB6, 100, 0x00, 0, 0, false},
                      Port61Case{"OneShotLowWhileCounting", 0xB0, 1000, 0x01, 0, 500 * kUs, false},
                      Port61Case{"OneShotHighOnceCountedOut", 0xB0, 1000, 0x01, 0, 1000 * kUs, true},
                      Port61Case{"OneShotStaysHigh", 0xB0, 1000, 0x01, 0, 50'000 * kUs, true},
                      Port61Case{"RisingGateStartsTheOneShotOver", 0xB0, 1000, 0x01, 50'000 * kUs, 500 * kUs, false},
                      Port61Case{"RateGeneratorHighBetweenStrobes", 0xB4, 1000, 0x01, 0, 500 * kUs, true}),
    [](const ::testing::TestParamInfo<Port61Case>& info) { return std::string(info.param.name); });

class TimerTickTest : public PitTest {
 protected:
  TimerTickTest() {
    std::wstring error;
    EXPECT_TRUE(m.Initialize(error));
    m.pit.Reset();
  }
  void SetTicks(uint32_t ticks) { m.WritePhysical32(0x046C, ticks); }
  uint32_t Ticks() { return m.ReadPhysical32(0x046C); }
};

TEST_F(TimerTickTest, RealModeOnlyRecordsTheCountAndRaisesIrq0) {
  SetTicks(0x1234);
  clock.Advance(kSecond / 18 + 1'000'000);
  m.TimerTick();
  EXPECT_EQ(Ticks(), 0x1234u);
  EXPECT_TRUE(m.lastTickValid);
  EXPECT_EQ(m.lastTickValue, 0x1234u);
  const auto taken = m.AcknowledgeInterrupt();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->vector, 0x08);
}

TEST_F(TimerTickTest, ProtectedModeAdvancesAnUnservedCountThroughMidnight) {
  m.cpu.cr0 |= 1;
  SetTicks(0x1800AE);
  m.lastTickValid = true;
  m.lastTickValue = 0x1800AE;
  m.WritePhysical8(0x0470, 0);
  // 1 s gives 18 periods: AE -> AF, then the day rolls over to 0 and on.
  // One is raised, one owed and the rest dropped; the count takes them all.
  clock.Advance(kSecond);
  m.TimerTick();
  ASSERT_TRUE(m.AcknowledgeInterrupt().has_value());
  EXPECT_EQ(m.ReadPhysical8(0x0470), 0x01);
  EXPECT_EQ(Ticks(), 16u);
}

TEST_F(TimerTickTest, ProtectedModeLeavesACountTheGuestAdvanced) {
  m.cpu.cr0 |= 1;
  SetTicks(100);
  m.lastTickValid = true;
  m.lastTickValue = 99;  // something else moved the count since the last period
  clock.Advance(kSecond / 18 + 1'000'000);
  m.TimerTick();
  EXPECT_EQ(Ticks(), 100u);
  EXPECT_EQ(m.lastTickValue, 100u);
}

TEST_F(TimerTickTest, NoPeriodNoInterrupt) {
  m.TimerTick();
  EXPECT_FALSE(m.AcknowledgeInterrupt().has_value());
}

// Timer channel 0 at 1193 (1000.15 Hz), or the clock chip's periodic
// interrupt, and a guest that acknowledges and ends each interrupt.
class TimerBacklogTest : public TimerTickTest {
 protected:
  void TimerAt1kHz() {
    Out(0x43, 0x34);
    Out(0x40, 0xA9);
    Out(0x40, 0x04);
  }
  // Acknowledges and ends interrupts until none is requested; counts those
  // of `vector`.
  int Drain(uint8_t vector) {
    int taken = 0;
    for (int guard = 0; guard < 100'000; ++guard) {
      const auto request = m.AcknowledgeInterrupt();
      if (!request) break;
      if (request->vector == vector) ++taken;
      if (request->fromSlave) Out(0xA0, 0x20);
      Out(0x20, 0x20);
    }
    return taken;
  }
};

TEST_F(TimerBacklogTest, EveryPeriodIsDeliveredOnePerAcknowledge) {
  TimerAt1kHz();
  clock.Advance(50'000'000);  // 50 periods in one tick
  m.TimerTick();
  EXPECT_EQ(m.timerBacklog.owed, 49u);
  // An owed period waits for the end of the one in service.
  ASSERT_TRUE(m.AcknowledgeInterrupt().has_value());
  EXPECT_FALSE(m.AcknowledgeInterrupt().has_value());
  Out(0x20, 0x20);
  EXPECT_EQ(Drain(0x08), 49);
  clock.Advance(1'000'000);
  m.TimerTick();
  EXPECT_EQ(Drain(0x08), 1);
}

TEST_F(TimerBacklogTest, BacklogBeyondATenthOfASecondIsDroppedAndTheBiosClockCatchesUp) {
  SetTicks(1000);
  TimerAt1kHz();
  clock.Advance(kSecond);  // 1000 periods: 1 raised, 100 owed, 899 dropped
  m.TimerTick();
  EXPECT_EQ(Drain(0x08), 101);
  // 899 periods of 1193 input clocks are 16.4 BIOS ticks of 65536.
  EXPECT_EQ(Ticks(), 1016u);
  EXPECT_EQ(m.lastTickValue, 1016u);
}

TEST_F(TimerBacklogTest, MaskedTimerLosesItsPeriodsAsOnAPc) {
  SetTicks(1000);
  TimerAt1kHz();
  Out(0x21, 0x01);
  clock.Advance(50'000'000);
  m.TimerTick();
  Out(0x21, 0x00);
  EXPECT_EQ(Drain(0x08), 1);  // the one request the controller latched
  EXPECT_EQ(Ticks(), 1000u);
}

TEST_F(TimerBacklogTest, ClockChipPeriodicInterruptRaisesIrq8ForEveryPeriod) {
  Out(0x21, 0xFF & ~0x04);  // the timer masked, the cascade open
  Out(0x70, 0x0A);
  Out(0x71, 0x26);  // 1024 Hz
  Out(0x70, 0x0B);
  Out(0x71, 0x42);  // periodic interrupt on
  Out(0x70, 0x0B);
  EXPECT_EQ(In(0x71), 0x42);
  clock.Advance(50'000'000);  // 51.2 periods
  m.TimerTick();
  Out(0x70, 0x0C);
  EXPECT_EQ(In(0x71), 0xC0);
  EXPECT_EQ(In(0x71), 0x00);  // reading register C clears it
  EXPECT_EQ(Drain(0x70), 51);
  // Switched off, it raises nothing more.
  Out(0x70, 0x0B);
  Out(0x71, 0x02);
  clock.Advance(50'000'000);
  m.TimerTick();
  EXPECT_EQ(Drain(0x70), 0);
}

TEST_F(TimerBacklogTest, ClockChipRatesFollowRegisterA) {
  const std::pair<uint8_t, double> rates[] = {{0x20, 0.0}, {0x21, 256.0}, {0x22, 128.0}, {0x23, 8192.0},
                                              {0x26, 1024.0}, {0x2F, 2.0}};
  Out(0x70, 0x0B);
  Out(0x71, 0x40);
  for (const auto& [registerA, hz] : rates) {
    Out(0x70, 0x0A);
    Out(0x71, registerA);
    EXPECT_EQ(m.RtcPeriodicHz(), hz) << std::hex << int{registerA};
  }
}

}  // namespace
}  // namespace qel
