#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace qel::platform {
namespace {

constexpr int64_t kMs = 1'000'000;

struct SleepCase {
  const char* name;
  int64_t askedNs;
  int64_t atLeastNs;  // the host's sleep never ends before this
};

void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }

class HostSleep : public ::testing::TestWithParam<SleepCase> {};

// Only a lower bound is asserted: a busy host may sleep longer, never less.
TEST_P(HostSleep, LastsAtLeastTheWholeMillisecondsAskedFor) {
  const SleepCase& c = GetParam();
  EXPECT_EQ(HostSleepLengthNs(c.askedNs), c.atLeastNs);
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    SystemClock().SleepNs(c.askedNs);
    const int64_t slept =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(slept, c.atLeastNs) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSleep,
                         ::testing::Values(SleepCase{"NothingForZero", 0, 0}, SleepCase{"NothingForLessThanZero", -5, 0},
                                           SleepCase{"OneNanosecondIsAMillisecond", 1, kMs},
                                           SleepCase{"FiftyMicrosecondsIsAMillisecond", 50'000, kMs},
                                           SleepCase{"JustUnderAMillisecondIsOne", kMs - 1, kMs},
                                           SleepCase{"AMillisecondIsOne", kMs, kMs},
                                           SleepCase{"JustOverAMillisecondIsTwo", kMs + 1, 2 * kMs},
                                           SleepCase{"PacingSliceRoundsUp", 1'750'000, 2 * kMs}),
                         [](const ::testing::TestParamInfo<SleepCase>& info) { return std::string(info.param.name); });

TEST(HostSleep, AVeryLongRequestIsCappedAtADay) {
  EXPECT_EQ(HostSleepLengthNs(INT64_MAX), kLongestHostSleepNs);
  EXPECT_EQ(kLongestHostSleepNs % kMs, 0);
}

// Many short sleeps in a row each last a millisecond: this is the idle loop
// of a halted guest, which must not spin through them.
TEST(HostSleep, ShortSleepsInARowDoNotReturnAtOnce) {
  const FineTimerPeriod fine;
#ifdef _WIN32
  EXPECT_TRUE(fine.Granted());
#endif
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) SystemClock().SleepNs(50'000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace qel::platform
