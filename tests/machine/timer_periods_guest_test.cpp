// Every timer period reaches the guest: a boot sector counts the
// interrupts of timer channel 0 and of the clock chip's periodic interrupt
// over clock-chip seconds, spinning on the clock chip's ports or halting,
// at full speed and at 33 MHz. The machine runs on a clock that moves only
// with the machine thread (each reading costs a little time, sleeps and
// yields move it), and the clock chip reads the same clock, so the counts
// do not depend on how fast or how loaded the host is. A halting guest is
// run twice: on a clock that sleeps exactly what is asked, and on one that
// sleeps as every host does, whole milliseconds, so an idle pass lets
// several periods fall due and none of them may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "tests/machine/machine_test_support.h"

namespace qel {
namespace {

using testing_support::kSecond;
using testing_support::kUs;
using testing_support::LoadGuest;

// Host time that passes only as the machine thread looks at it.
class StridingClock final : public platform::Clock {
 public:
  StridingClock(int64_t startNs, int64_t strideNs, bool wholeMilliseconds)
      : now(startNs), stride(strideNs), hostSleeps(wholeMilliseconds) {}
  int64_t NowNs() override { return now.fetch_add(stride) + stride; }
  void SleepNs(int64_t ns) override {
    if (ns > 0) now.fetch_add(hostSleeps ? platform::HostSleepLengthNs(ns) : ns);
  }
  void YieldThread() override { now.fetch_add(stride); }
  int64_t Peek() const { return now.load(); }

 private:
  std::atomic<int64_t> now;
  int64_t stride;
  bool hostSleeps;
};

enum class Source : uint8_t { kTimer = 0, kClockChip = 1 };
enum class Waiting : uint8_t { kBusy = 0, kHalt = 1 };
enum class Sleeps : uint8_t { kExact, kWholeMilliseconds };

struct PeriodCase {
  const char* name;
  Source source;
  uint16_t rate;  // timer divisor, or the clock chip's rate bits
  Waiting waiting;
  double megahertz;  // 0: full speed
  Sleeps sleeps = Sleeps::kExact;
};

double ExpectedHz(const PeriodCase& c) {
  if (c.source == Source::kTimer) return kPitInputHz / c.rate;
  return c.rate < 3 ? (c.rate == 1 ? 256.0 : 128.0) : 32768.0 / (1u << (c.rate - 1));
}

class TimerPeriods : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TimerPeriods, EveryPeriodArrivesOverClockChipSeconds) {
  const PeriodCase& c = GetParam();
  const std::vector<uint8_t> sector = LoadGuest("timer_periods.bin");
  ASSERT_EQ(sector.size(), 512u) << "timer_periods.bin is missing from the assembled guest programs";

  // Paced, the clock must move mostly by the pacer's own waits; at full
  // speed only the readings move it, so they cost more.
  const bool fullSpeed = c.megahertz <= 0.0;
  StridingClock clock(10 * kSecond - 20'000 * kUs, fullSpeed ? 100 * kUs : 5 * kUs,
                      c.sleeps == Sleeps::kWholeMilliseconds);
  Machine m(1);
  m.SetClock(&clock);
  m.SetLocalTimeSource([&clock] {
    platform::LocalTime t;
    const int64_t seconds = clock.Peek() / kSecond;
    t.second = static_cast<int>(seconds % 60);
    t.minute = static_cast<int>(seconds / 60 % 60);
    return t;
  });
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error));
  {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    for (size_t i = 0; i < sector.size(); ++i) m.WritePhysical8(static_cast<uint32_t>(0x7C00 + i), sector[i]);
    m.WritePhysical8(0x7E00, static_cast<uint8_t>(c.source));
    m.WritePhysical8(0x7E01, static_cast<uint8_t>(c.waiting));
    m.WritePhysical16(0x7E02, c.rate);
    m.WritePhysical8(0x7E0C, 0);
    m.WritePhysical16(0x7E0E, 1);
    m.WritePhysical16(0x7E10, 0);
    m.WritePhysical16(0x7E12, 0);
    m.cpu.Reset();
    for (int seg = 0; seg < 6; ++seg) m.cpu.LoadRealModeSegment(seg, 0);
    m.cpu.eip = 0x7C00;
    m.cpu.eflags = 2;
    m.cpu.halted = 0;
  }
  auto guestRead = [&m](uint32_t address, int size) {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    return size == 4 ? m.ReadPhysical32(address) : size == 2 ? m.ReadPhysical16(address) : m.ReadPhysical8(address);
  };
  m.SetCpuMegahertz(c.megahertz);
  m.StartThread();
  // Only a bound on a hung test: the result does not depend on it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (guestRead(0x7E0C, 1) != 1 && m.IsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m.StopThread();
  ASSERT_EQ(guestRead(0x7E0C, 1), 1u) << "the guest did not finish its three seconds";
  const double expected = 3.0 * ExpectedHz(c);
  const double counted = guestRead(0x7E08, 4);
  EXPECT_NEAR(counted, expected, expected * 0.02);
  // Periods are raised after every chunk of the run loop, not gathered over
  // a whole pass (2 ms paced, 14 ms at full speed), so the guest never
  // takes many of them back to back; after an idle pass, no more than the
  // periods of the one host sleep it took.
  const double dueInOneSleep =
      c.sleeps == Sleeps::kWholeMilliseconds ? std::ceil(ExpectedHz(c) * platform::kHostSleepStepNs / kSecond) : 0.0;
  EXPECT_LE(guestRead(0x7E12, 2), 8u + static_cast<unsigned>(dueInOneSleep));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerPeriods,
    ::testing::Values(PeriodCase{"Timer1kHzBusyFullSpeed", Source::kTimer, 1193, Waiting::kBusy, 0.0},
                      PeriodCase{"Timer1kHzHaltFullSpeed", Source::kTimer, 1193, Waiting::kHalt, 0.0},
                      PeriodCase{"Timer10kHzBusyFullSpeed", Source::kTimer, 119, Waiting::kBusy, 0.0},
                      PeriodCase{"Timer10kHzHaltFullSpeed", Source::kTimer, 119, Waiting::kHalt, 0.0},
                      PeriodCase{"Timer1kHzBusy33MHz", Source::kTimer, 1193, Waiting::kBusy, 33.0},
                      PeriodCase{"Timer1kHzHalt33MHz", Source::kTimer, 1193, Waiting::kHalt, 33.0},
                      PeriodCase{"Timer10kHzBusy33MHz", Source::kTimer, 119, Waiting::kBusy, 33.0},
                      PeriodCase{"Timer10kHzHalt33MHz", Source::kTimer, 119, Waiting::kHalt, 33.0},
                      PeriodCase{"ClockChip1024HzBusyFullSpeed", Source::kClockChip, 6, Waiting::kBusy, 0.0},
                      PeriodCase{"ClockChip8192HzHalt33MHz", Source::kClockChip, 3, Waiting::kHalt, 33.0},
                      PeriodCase{"Timer1kHzHaltFullSpeedHostSleeps", Source::kTimer, 1193, Waiting::kHalt, 0.0,
                                 Sleeps::kWholeMilliseconds},
                      PeriodCase{"Timer10kHzHaltFullSpeedHostSleeps", Source::kTimer, 119, Waiting::kHalt, 0.0,
                                 Sleeps::kWholeMilliseconds},
                      PeriodCase{"Timer1kHzHalt33MHzHostSleeps", Source::kTimer, 1193, Waiting::kHalt, 33.0,
                                 Sleeps::kWholeMilliseconds},
                      PeriodCase{"Timer10kHzHalt33MHzHostSleeps", Source::kTimer, 119, Waiting::kHalt, 33.0,
                                 Sleeps::kWholeMilliseconds},
                      PeriodCase{"ClockChip8192HzHalt33MHzHostSleeps", Source::kClockChip, 3, Waiting::kHalt, 33.0,
                                 Sleeps::kWholeMilliseconds}),
    [](const ::testing::TestParamInfo<PeriodCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
