// The runner's guest clock: the host's pace while the processor keeps up or
// waits halted, the processor's pace when it falls behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qel-headless/guest_clock.h"

namespace qel::headless {
namespace {

// One reading every `stepMs` host milliseconds, `steps` times, with
// `cyclesPerStep` cycles run between readings.
struct ClockCase {
  const char* name;
  double megahertz;
  int steps;
  int64_t stepMs;
  std::vector<uint64_t> cyclesPerStep;  // repeated in turn
  bool halted;
  int64_t expectedGuestMs;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class GuestClockCase : public ::testing::TestWithParam<ClockCase> {};

TEST_P(GuestClockCase, RunsAtThePaceOfTheSlowerOfHostAndGuest) {
  const ClockCase& c = GetParam();
  GuestClock clock;
  uint64_t cycles = 5'000'000;
  clock.Start(0, cycles);
  for (int i = 0; i < c.steps; ++i) {
    cycles += c.cyclesPerStep[static_cast<size_t>(i) % c.cyclesPerStep.size()];
    clock.Advance((i + 1) * c.stepMs * 1'000'000, cycles, c.halted, c.megahertz);
  }
  EXPECT_EQ(clock.NowNs() / 1'000'000, c.expectedGuestMs);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, GuestClockCase,
    ::testing::Values(
        // 200 million cycles a second: faster than the reference, the host's pace.
        ClockCase{"FullSpeedOnAnIdleHost", 0.0, 100, 10, {2'000'000}, false, 1000},
        // 5 million cycles a second at full speed: a fifth of the reference.
        ClockCase{"FullSpeedOnALoadedHost", 0.0, 100, 10, {50'000}, false, 200},
        // A paced machine runs 2 ms of cycles at once and then sleeps.
        ClockCase{"PacedBurstsCarryOver", 33.0, 100, 1, {66'000, 0}, false, 100},
        ClockCase{"PacedAndBehind", 33.0, 100, 10, {165'000}, false, 500},
        // Halted, waiting for an interrupt: the guest wants for nothing.
        ClockCase{"HaltedWaitsAtTheHostsPace", 0.0, 100, 10, {0}, true, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// A counter that went back (a reset) counts from zero rather than as a jump.
TEST(GuestClock, ACounterThatWentBackCountsFromZero) {
  GuestClock clock;
  clock.Start(0, 900'000'000);
  clock.Advance(10'000'000, 250'000, false, 25.0);  // 10 ms of cycles since the reset
  EXPECT_EQ(clock.NowNs(), 10'000'000);
  clock.Advance(20'000'000, 125'000, false, 25.0);  // reset again: 5 ms
  EXPECT_EQ(clock.NowNs(), 15'000'000);
}

}  // namespace
}  // namespace qel::headless
