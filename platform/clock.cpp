#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace qel::platform {

namespace {

class SteadyClock final : public Clock {
 public:
  int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // Sleeps whole milliseconds until the rounded-up length has passed on
  // this clock, so a host sleep that wakes early sleeps again.
  void SleepNs(int64_t ns) override {
    const int64_t length = HostSleepLengthNs(ns);
    if (length == 0) return;
    const int64_t deadline = NowNs() + length;
    for (int64_t left = length; left > 0; left = deadline - NowNs()) {
      SleepMilliseconds(static_cast<uint32_t>((left + kHostSleepStepNs - 1) / kHostSleepStepNs));
    }
  }
  void YieldThread() override { std::this_thread::yield(); }
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace qel::platform
