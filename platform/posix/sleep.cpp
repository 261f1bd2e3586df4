// POSIX sleeps: nanosleep already keeps to the requested time, and the
// kernel's timers need no request to run finer.
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace qel::platform {

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds == 0 ? 1 : milliseconds));
}

FineTimerPeriod::FineTimerPeriod() = default;
FineTimerPeriod::~FineTimerPeriod() = default;

}  // namespace qel::platform
