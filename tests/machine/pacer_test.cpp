// The pacing arithmetic: speed checks, origin changes and bounded sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "machine/machine.h"
#include "machine/pacer.h"
#include "tests/machine/machine_test_support.h"

namespace qel {
namespace {

using testing_support::kMs;

// Zero and any negative speed pass, as does the band from 0.25 to 100; 0.2 and 100.5, just outside
// it, fail, and so do NaN and both infinities.
TEST(Pacer, AcceptableSpeeds) {
  const std::pair<double, bool> cases[] = {
      {0.0, true},     {-5.0, true},   {0.25, true},  {1.0, true},
      {100.0, true},   {0.2, false},   {100.5, false}, {std::nan(""), false},
      {std::numeric_limits<double>::infinity(), false}, {-std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& [mhz, ok] : cases) EXPECT_EQ(Pacer::IsAcceptableMegahertz(mhz), ok) << mhz;
}

TEST(Pacer, SetCpuMegahertzRefusesBadSpeedsAndKeepsTheOld) {
  Machine m(1);
  EXPECT_TRUE(m.SetCpuMegahertz(33.0));
  // Each refused speed returns false and leaves the stored 33 in place, whether it is NaN, too
  // high or too low.
  EXPECT_FALSE(m.SetCpuMegahertz(std::nan("")));
  EXPECT_FALSE(m.SetCpuMegahertz(1e9));
  EXPECT_FALSE(m.SetCpuMegahertz(0.1));
  EXPECT_EQ(m.cpuMegahertz.load(), 33.0);
  // A negative speed is accepted but stored as 0, the speed at which the pacer never reports being
  // ahead.
  EXPECT_TRUE(m.SetCpuMegahertz(-1.0));
  EXPECT_EQ(m.cpuMegahertz.load(), 0.0);
}

TEST(Pacer, EffectiveSpeedOfAStoredValue) {
  // Clamping a stored value: non-finite or negative gives 0, below 0.25 gives 0.25, above 100
  // gives 100, and values in range pass unchanged.
  EXPECT_EQ(Pacer::EffectiveMegahertz(std::nan("")), 0.0);
  EXPECT_EQ(Pacer::EffectiveMegahertz(std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(Pacer::EffectiveMegahertz(-3.0), 0.0);
  EXPECT_EQ(Pacer::EffectiveMegahertz(0.01), 0.25);
  EXPECT_EQ(Pacer::EffectiveMegahertz(1000.0), 100.0);
  EXPECT_EQ(Pacer::EffectiveMegahertz(8.0), 8.0);
}

// Up to 2 ms ahead gives no sleep; past that the sleep is the lead less 250,000 ns, capped at 20
// ms, so both 20 ms plus 250,000 ns and an hour sleep 20 ms.
TEST(Pacer, SleepSlices) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 0}, {2 * kMs, 0}, {2 * kMs + 1, 2 * kMs + 1 - 250'000}, {10 * kMs, 10 * kMs - 250'000},
      {20 * kMs + 250'000, 20 * kMs}, {3'600'000 * kMs, 20 * kMs},
  };
  for (const auto& [ahead, sleep] : cases) EXPECT_EQ(Pacer::SleepSliceNs(ahead), sleep) << ahead;
}

TEST(Pacer, AheadFollowsCyclesAtTheSpeed) {
  Pacer pacer;
  pacer.BeginPass(1.0, 1000 * kMs, 0);
  // 1 MHz: 5000 cycles are 5 ms of guest time.
  EXPECT_EQ(pacer.AheadNs(1000 * kMs, 5000), 5 * kMs);
  // The lead is guest time since the origin less wall time since it: 5 ms of cycles after 3 ms
  // leaves 2 ms, and after 10 ms it is -5 ms.
  EXPECT_EQ(pacer.AheadNs(1003 * kMs, 5000), 2 * kMs);
  EXPECT_EQ(pacer.AheadNs(1010 * kMs, 5000), -5 * kMs);
}

TEST(Pacer, SpeedChangeRebasesOnlyBeyondAThousandth) {
  Pacer pacer;
  pacer.BeginPass(1.0, 0, 0);
  // 1.0005 differs from 1.0 by 0.05%, under a thousandth, so the origin stays at 0 cycles; 2.0
  // moves it to this pass's 6 ms and 888.
  pacer.BeginPass(1.0005, 5 * kMs, 777);
  EXPECT_EQ(pacer.BaseCycles(), 0u);
  pacer.BeginPass(2.0, 6 * kMs, 888);
  EXPECT_EQ(pacer.BaseCycles(), 888u);
  EXPECT_EQ(pacer.BaseTime(), 6 * kMs);
}

TEST(Pacer, CycleCounterBelowOriginRebasesInsteadOfWrapping) {
  Pacer pacer;
  pacer.BeginPass(0.25, 0, 1'000'000);
  // The processor was reset: its counter restarted at 0.
  EXPECT_EQ(pacer.AheadNs(10 * kMs, 12), 0);
  EXPECT_EQ(pacer.BaseCycles(), 12u);
  EXPECT_EQ(pacer.BaseTime(), 10 * kMs);
  // From the new origin of 12 cycles, 250 more at 0.25 MHz are 1 ms of guest time at the same wall
  // time.
  EXPECT_EQ(pacer.AheadNs(10 * kMs, 12 + 250), 1 * kMs);
}

TEST(Pacer, OldOriginIsRenewedSoALagIsNotCaughtUp) {
  Pacer pacer;
  pacer.BeginPass(10.0, 0, 0);
  // At 249 ms the origin is kept; at 250 ms it moves to 250 ms and 100 cycles.
  pacer.RefreshOrigin(249 * kMs, 100);
  EXPECT_EQ(pacer.BaseCycles(), 0u);
  pacer.RefreshOrigin(250 * kMs, 100);
  EXPECT_EQ(pacer.BaseCycles(), 100u);
  EXPECT_EQ(pacer.BaseTime(), 250 * kMs);
}

TEST(Pacer, FullSpeedIsNeverAhead) {
  Pacer pacer;
  pacer.BeginPass(0.0, 0, 0);
  EXPECT_EQ(pacer.AheadNs(0, 1'000'000'000), 0);
}

}  // namespace
}  // namespace qel
