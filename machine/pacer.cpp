// The pacing arithmetic of the run loop, kept apart from the loop so it can
// be checked without a thread.
#include "machine/pacer.h"

#include <cmath>

namespace qel {

double Pacer::EffectiveMegahertz(double requested) {
  if (!std::isfinite(requested) || requested <= 0.0) return 0.0;
  if (requested < kMinMegahertz) return kMinMegahertz;
  if (requested > kMaxMegahertz) return kMaxMegahertz;
  return requested;
}

bool Pacer::IsAcceptableMegahertz(double requested) {
  if (!std::isfinite(requested)) return false;
  if (requested <= 0.0) return true;
  return requested >= kMinMegahertz && requested <= kMaxMegahertz;
}

int64_t Pacer::SleepSliceNs(int64_t aheadNs) {
  if (aheadNs <= kSleepThresholdNs) return 0;
  const int64_t sleep = aheadNs - kEarlyWakeNs;
  return sleep > kMaxSleepNs ? kMaxSleepNs : sleep;
}

void Pacer::Rebase(int64_t now, uint64_t cycles) {
  baseTime = now;
  baseCycles = cycles;
}

void Pacer::BeginPass(double mhz, int64_t now, uint64_t cycles) {
  if (std::fabs(mhz - lastMhz) > 0.001) {
    lastMhz = mhz;
    Rebase(now, cycles);
  }
}

int64_t Pacer::AheadNs(int64_t now, uint64_t cycles) {
  if (cycles < baseCycles || now < baseTime) {
    // The processor was reset (a soft restart, INT 19h) or the origin lies in
    // the future: an unsigned difference would wrap to centuries ahead.
    Rebase(now, cycles);
    return 0;
  }
  if (lastMhz <= 0.0) return 0;
  const double target = static_cast<double>(cycles - baseCycles) / (lastMhz * 1e6) * 1e9;
  const double elapsed = static_cast<double>(now - baseTime);
  const double ahead = target - elapsed;
  // A count far beyond anything reachable is held to a day, not converted
  // into an out-of-range integer.
  constexpr double kLimit = 86'400e9;
  if (ahead > kLimit) return static_cast<int64_t>(kLimit);
  if (ahead < -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(ahead);
}

void Pacer::RefreshOrigin(int64_t now, uint64_t cycles) {
  if (now - baseTime >= kOriginLifetimeNs || now < baseTime || cycles < baseCycles) Rebase(now, cycles);
}

}  // namespace qel
