// Host time for pacing and guest-visible timing. The machine reads time only
// through a Clock, so tests can drive it by hand instead of the wall clock.
//
// A host sleep lasts whole milliseconds on every host: a request is rounded
// up to the next one and the sleep never ends before that. Hosts differ
// below a millisecond (Windows' thread layer returns at once from a shorter
// sleep, so a loop that sleeps 50 microseconds spins), so no caller relies
// on a shorter one.
#pragma once
#include <atomic>
#include <cstdint>

namespace qel::platform {

constexpr int64_t kHostSleepStepNs = 1'000'000;
// No single sleep lasts longer than this; a longer request sleeps it.
constexpr int64_t kLongestHostSleepNs = int64_t{86'400} * 1'000'000'000;

// How long the host sleeps when asked for `ns`: whole milliseconds, rounded
// up; 0 when asked for nothing.
constexpr int64_t HostSleepLengthNs(int64_t ns) {
  if (ns <= 0) return 0;
  if (ns > kLongestHostSleepNs) ns = kLongestHostSleepNs;
  return (ns + kHostSleepStepNs - 1) / kHostSleepStepNs * kHostSleepStepNs;
}

// Suspends the calling thread for about `milliseconds` (at least 1); it may
// wake a little early or late, as the host's timer allows.
void SleepMilliseconds(uint32_t milliseconds);

// While one lives, the host's timer runs at one millisecond, so a sleep of
// a millisecond lasts about that long: Windows otherwise wakes a sleeper
// only at its default tick of about 15.6 ms. The machine thread holds one
// while it runs. Elsewhere it does nothing.
class FineTimerPeriod {
 public:
  FineTimerPeriod();
  ~FineTimerPeriod();
  FineTimerPeriod(const FineTimerPeriod&) = delete;
  FineTimerPeriod& operator=(const FineTimerPeriod&) = delete;
  bool Granted() const { return granted; }

 private:
  bool granted = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Steady-clock nanoseconds; never goes backwards.
  virtual int64_t NowNs() = 0;
  virtual void SleepNs(int64_t ns) = 0;
  // Give the rest of the time slice to another thread.
  virtual void YieldThread() = 0;
  int64_t NowMs() { return NowNs() / 1'000'000; }
};

// The host's steady clock, sleep and yield.
Clock& SystemClock();

// A clock that moves only when told: Advance moves it, a sleep moves it by
// the time slept, a yield by a small step, so a paced loop makes progress.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startNs = 1'000'000'000, int64_t yieldStepNs = 10'000)
      : now(startNs), yieldStep(yieldStepNs) {}
  int64_t NowNs() override { return now.load(); }
  void SleepNs(int64_t ns) override {
    if (ns > 0) now.fetch_add(ns);
    slept.fetch_add(ns > 0 ? ns : 0);
  }
  void YieldThread() override { now.fetch_add(yieldStep); }
  void Advance(int64_t ns) { now.fetch_add(ns); }
  int64_t TotalSleptNs() const { return slept.load(); }

 private:
  std::atomic<int64_t> now;
  std::atomic<int64_t> slept{0};
  int64_t yieldStep;
};

}  // namespace qel::platform
