/*
 * Reads the local clock and turns 100-nanosecond file times into local calendar fields through
 * Win32 SYSTEMTIME; both paths share one field-by-field copy into LocalTime.
 */
#include <windows.h>

#include "platform/local_time.h"

namespace qel::platform {

namespace {

LocalTime FromSystemTime(const SYSTEMTIME& st) {
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.dayOfWeek = st.wDayOfWeek;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.milliseconds = st.wMilliseconds;
  return t;
}

}  // namespace

LocalTime SystemLocalTime() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return FromSystemTime(st);
}

bool LocalTimeOfFileTime(int64_t fileTime, LocalTime& out) {
  if (fileTime < 0) return false;
  // Whole seconds: the fraction is dropped before the breakdown.
  const uint64_t ticks = static_cast<uint64_t>(fileTime) / 10'000'000 * 10'000'000;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, st{};
  // A null time zone means the zone the system uses now; if either conversion fails, out is left
  // untouched and false comes back.
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &st)) return false;
  out = FromSystemTime(st);
  out.milliseconds = 0;
  return true;
}

}  // namespace qel::platform
