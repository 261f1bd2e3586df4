// Periods of a periodic interrupt (timer channel 0, the clock chip's
// periodic interrupt) that fell due while the line's previous request still
// waited for the processor. Each is handed over at a later acknowledge, one
// per acknowledge, so a guest that falls behind the host for a moment gets
// every period late rather than losing them; what lies beyond about 100 ms
// is dropped, so a long stall cannot flood the guest.
#pragma once
#include <cstdint>

namespace qel {

struct InterruptBacklog {
  static constexpr double kLimitSeconds = 0.1;

  uint32_t owed = 0;

  // Adds periods at a rate of `hz`; returns how many did not fit and are
  // dropped.
  uint64_t Add(uint64_t periods, double hz) {
    double limit = hz * kLimitSeconds;
    if (!(limit >= 1.0)) limit = 1.0;
    if (limit > 1'000'000.0) limit = 1'000'000.0;
    const auto capacity = static_cast<uint64_t>(limit);
    const uint64_t room = owed < capacity ? capacity - owed : 0;
    const uint64_t kept = periods < room ? periods : room;
    owed += static_cast<uint32_t>(kept);
    return periods - kept;
  }
  // True when a period was owed; it is taken.
  bool TakeOne() {
    if (owed == 0) return false;
    --owed;
    return true;
  }
};

}  // namespace qel
