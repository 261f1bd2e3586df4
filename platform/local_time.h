// Local calendar time for the CMOS clock and the BIOS time services; the
// machine takes it from a replaceable source so tests can fix the date.
#pragma once
#include <cstdint>
#include <functional>

namespace qel::platform {

struct LocalTime {
  int year = 2000;
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int dayOfWeek = 6;   // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

using LocalTimeSource = std::function<LocalTime()>;

LocalTime SystemLocalTime();

// A host file time (100-ns ticks since 1601-01-01 UTC) broken down in the
// host's local time zone, to whole seconds. False when the host cannot
// represent it; `out` is then unchanged.
bool LocalTimeOfFileTime(int64_t fileTime, LocalTime& out);

}  // namespace qel::platform
