#include "local_time_option.h"

#include <cstdio>

namespace qel::headless {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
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
  return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

}  // namespace

bool ParseLocalTime(const std::string& text, platform::LocalTime& time) {
  platform::LocalTime t;
  int consumed = 0;
  char separator = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &t.year, &t.month, &t.day, &separator, &t.hour,
                  &t.minute, &t.second, &consumed) == 7 &&
      static_cast<size_t>(consumed) == text.size() && (separator == ' ' || separator == 'T')) {
    // A full date and time.
  } else if (t = platform::LocalTime{}, consumed = 0;
             std::sscanf(text.c_str(), "%2d:%2d:%2d%n", &t.hour, &t.minute, &t.second, &consumed) == 3 &&
             static_cast<size_t>(consumed) == text.size()) {
    // The time of day alone.
  } else {
    return false;
  }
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
