// The runner's measure of how long the guest has run, for the waits on its
// input and for --settle. Timer channel 0 and the BIOS tick count follow
// the host's clock, so on a loaded host they run on while the processor gets
// less done; the processor's cycle counter follows the guest's own progress,
// but stands still while the guest waits halted and has no rate at full
// speed. The guest clock takes both: between two readings it advances by the
// host time passed, but no further than the cycles run would take at the
// clock rate (at full speed, at a reference rate an idle host runs well
// above), and a processor halted to wait lets the whole interval count. On
// an idle host it keeps the host's pace; on a loaded one it stretches with
// the guest.
#pragma once
#include <cstdint>

namespace qel::headless {

class GuestClock {
 public:
  // The rate at full speed below which the guest counts as slowed down.
  static constexpr double kFullSpeedReferenceMegahertz = 25.0;
  // Cycles run ahead of host time (a paced machine runs its cycles in
  // bursts and then sleeps) count later, up to this much.
  static constexpr int64_t kCarryLimitNs = 100'000'000;

  void Start(int64_t hostNs, uint64_t cycles);
  // Takes a reading: the host time, the cycle counter, whether the processor
  // is halted waiting for an interrupt, and the clock rate (0 full speed).
  // A counter that went back (the machine was reset) counts from zero.
  void Advance(int64_t hostNs, uint64_t cycles, bool halted, double megahertz);
  // Guest nanoseconds since Start.
  int64_t NowNs() const { return guestNs; }

 private:
  int64_t lastHostNs = 0;
  uint64_t lastCycles = 0;
  int64_t guestNs = 0;
  int64_t carryNs = 0;
};

}  // namespace qel::headless
