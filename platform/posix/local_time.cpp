/*
 * Breaks the host's current time and host file times into local calendar fields with localtime_r,
 * using the host's time zone. A leap second is capped at 59, so fields stay within 0..59.
 */
#include <sys/time.h>

#include <ctime>

#include "platform/local_time.h"

namespace qel::platform {

LocalTime SystemLocalTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  const time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.dayOfWeek = tm.tm_wday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  t.milliseconds = static_cast<int>(tv.tv_usec / 1000);
  return t;
}

bool LocalTimeOfFileTime(int64_t fileTime, LocalTime& out) {
  // Whole seconds since 1970, fractions cut toward zero.
  constexpr int64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  // For example, a fileTime of 116444736000000000 ticks is 11644473600 s, which minus the offset
  // gives 0, the start of 1970 UTC.
  const int64_t unixSeconds = fileTime / kTicksPerSecond - kSecondsFrom1601To1970;
  const time_t seconds = static_cast<time_t>(unixSeconds);
  // When time_t is narrower than 64 bits, a value that does not fit is refused instead of
  // wrapping.
  if (static_cast<int64_t>(seconds) != unixSeconds) return false;
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return false;
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.dayOfWeek = tm.tm_wday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  // File times are kept only to whole seconds here.
  t.milliseconds = 0;
  out = t;
  return true;
}

}  // namespace qel::platform
