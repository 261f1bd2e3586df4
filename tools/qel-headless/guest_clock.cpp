#include "guest_clock.h"

#include <algorithm>

namespace qel::headless {

void GuestClock::Start(int64_t hostNs, uint64_t cycles) {
  lastHostNs = hostNs;
  lastCycles = cycles;
  guestNs = 0;
  carryNs = 0;
}

void GuestClock::Advance(int64_t hostNs, uint64_t cycles, bool halted, double megahertz) {
  const int64_t hostPassed = std::max<int64_t>(hostNs - lastHostNs, 0);
  const uint64_t run = cycles >= lastCycles ? cycles - lastCycles : cycles;
  lastHostNs = hostNs;
  lastCycles = cycles;
  const double mhz = megahertz > 0.0 ? megahertz : kFullSpeedReferenceMegahertz;
  // Held below a day's worth so the sum cannot overflow.
  const double workNs = std::min(static_cast<double>(run) * 1000.0 / mhz, 86'400e9);
  int64_t available = carryNs + static_cast<int64_t>(workNs);
  if (halted) available = std::max(available, hostPassed);
  const int64_t advance = std::min(available, hostPassed);
  guestNs += advance;
  // A copy of the limit, not a reference to it: a reference would need the
  // constant's own symbol, which link-time optimisation drops on Windows.
  carryNs = std::min(available - advance, int64_t{kCarryLimitNs});
}

}  // namespace qel::headless
