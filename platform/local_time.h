// Local calendar time for the CMOS clock and the BIOS time services; the
// machine takes it from a replaceable source so tests can fix the date.
#pragma once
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

}  // namespace qel::platform
