/*
 * Reads the --local-time text into a checked platform::LocalTime and moves such a time forward by
 * elapsed milliseconds. Both work through a count of days since 1970-01-01. ParseLocalTime takes
 * the weekday from that count. AdvanceLocalTime adds whole days to it and turns it back into a
 * date with CivilFromDays.
 */
#include "local_time_option.h"

#include <cstring>

namespace qel::headless {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12 or kDays is read out of range; ParseLocalTime checks the month
  // before it calls this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count in the year before, so each year runs from March and its leap day
  // comes last; era is a 400-year cycle of 146097 days, floored for negative years.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  // Days since March 1st: month 3 gives (0+2)/5 = 0, month 4 gives (153+2)/5 = 31.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Subtracting 719468 makes 1970-01-01 day 0.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

int DayOfWeek(int64_t days) {
  // 1970-01-01 was a Thursday.
  const int64_t weekday = (days + 4) % 7;
  // 0 is Sunday: day 0 gives (0+4)%7 = 4, Thursday. The % of a negative count is negative, so 7 is
  // added.
  return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

// Whether text has the shape of pattern, where '9' stands for any digit and
// any other character for itself.
bool HasShape(const std::string& text, const char* pattern) {
  if (text.size() != std::strlen(pattern)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// The number the count digits at text[at] write.
int Field(const std::string& text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

bool ParseLocalTime(const std::string& text, platform::LocalTime& time) {
  platform::LocalTime t;
  size_t clock = 0;  // where HH begins
  // With only a clock, the date keeps the values of a default-constructed LocalTime.
  if (HasShape(text, "9999-99-99 99:99:99")) {
    t.year = Field(text, 0, 4);
    t.month = Field(text, 5, 2);
    t.day = Field(text, 8, 2);
    clock = 11;
  } else if (!HasShape(text, "99:99:99")) {
    return false;
  }
  t.hour = Field(text, clock, 2);
  t.minute = Field(text, clock + 3, 2);
  t.second = Field(text, clock + 6, 2);
  // The month is checked before DaysInMonth uses it, so the short-circuit order matters.
  if (t.year < kEarliestLocalYear || t.year > kLatestLocalYear || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59) {
    return false;
  }
  t.milliseconds = 0;
  t.dayOfWeek = DayOfWeek(DaysFromCivil(t.year, t.month, t.day));
  time = t;
  return true;
}

platform::LocalTime AdvanceLocalTime(const platform::LocalTime& start, int64_t elapsedMilliseconds) {
  if (elapsedMilliseconds < 0) elapsedMilliseconds = 0;
  constexpr int64_t kDayMilliseconds = 86'400'000;
  const int64_t startOfDay =
      ((int64_t{start.hour} * 60 + start.minute) * 60 + start.second) * 1000 + start.milliseconds;
  const int64_t total = startOfDay + elapsedMilliseconds;
  // Start 23:59:59.500 plus 1000 ms gives total 86,400,500: one day more, inDay 500, so
  // 00:00:00.500.
  const int64_t days = DaysFromCivil(start.year, start.month, start.day) + total / kDayMilliseconds;
  const int64_t inDay = total % kDayMilliseconds;
  platform::LocalTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.dayOfWeek = DayOfWeek(days);
  t.hour = static_cast<int>(inDay / 3'600'000);
  t.minute = static_cast<int>(inDay / 60'000 % 60);
  t.second = static_cast<int>(inDay / 1000 % 60);
  t.milliseconds = static_cast<int>(inDay % 1000);
  return t;
}

}  // namespace qel::headless
