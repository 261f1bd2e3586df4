// Pacing of the processor's cycle counter against host time. The pacer
// keeps an origin (a host time and the cycle count at that time); the cycles
// run since the origin, at the chosen clock rate, say where host time should
// be. The run loop sleeps or yields while the processor is ahead, and takes
// a new origin when the speed changes, when the processor was reset (the
// counter fell below the origin) or when it has lagged for long, so that a
// lag is never caught up in a burst.
#pragma once
#include <cstdint>

namespace qel {

class Pacer {
 public:
  static constexpr double kMinMegahertz = 0.25;
  static constexpr double kMaxMegahertz = 100.0;
  // A single host sleep never lasts longer than this, so stop and pause are
  // tested again at least this often.
  static constexpr int64_t kMaxSleepNs = 20'000'000;
  static constexpr int64_t kSleepThresholdNs = 2'000'000;
  static constexpr int64_t kEarlyWakeNs = 250'000;
  static constexpr int64_t kOriginLifetimeNs = 250'000'000;

  // The speed the loop runs at for a requested one: 0 (full speed) for
  // anything not finite or not above 0, else held to 0.25..100 MHz.
  static double EffectiveMegahertz(double requested);
  // True for a speed the settings or a state file may carry.
  static bool IsAcceptableMegahertz(double requested);
  // How long to sleep while the processor is ahead by aheadNs; 0 means
  // yield instead.
  static int64_t SleepSliceNs(int64_t aheadNs);

  void Rebase(int64_t now, uint64_t cycles);
  // Start of a pass: a speed change of more than 0.001 MHz takes a new origin.
  void BeginPass(double mhz, int64_t now, uint64_t cycles);
  // Nanoseconds by which the cycle count is ahead of host time (<= 0 when
  // behind). A cycle count below the origin takes a new origin first.
  int64_t AheadNs(int64_t now, uint64_t cycles);
  // Takes a new origin when the current one is older than its lifetime.
  void RefreshOrigin(int64_t now, uint64_t cycles);

  double Megahertz() const { return lastMhz; }
  void SetMegahertz(double mhz) { lastMhz = mhz; }
  int64_t BaseTime() const { return baseTime; }
  uint64_t BaseCycles() const { return baseCycles; }

 private:
  int64_t baseTime = 0;
  uint64_t baseCycles = 0;
  double lastMhz = -1.0;
};

}  // namespace qel
