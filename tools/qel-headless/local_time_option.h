// The --local-time option: the time of day and date the guest's clock shows
// when the run starts, running on from there with the host's steady clock.
#pragma once
#include <cstdint>
#include <string>

#include "platform/local_time.h"

namespace qel::headless {

// The years a date may name: those the PC's real-time clock and DOS both hold.
constexpr int kEarliestLocalYear = 1980;
constexpr int kLatestLocalYear = 2099;

// Reads "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" alone (on 2000-01-01), every
// field its full number of digits; false for any other form, a year outside
// the range above, or a date or time that does not exist.
bool ParseLocalTime(const std::string& text, platform::LocalTime& time);

// The time elapsed milliseconds later, day of week included; negative
// amounts count as 0.
platform::LocalTime AdvanceLocalTime(const platform::LocalTime& start, int64_t elapsedMilliseconds);

}  // namespace qel::headless
