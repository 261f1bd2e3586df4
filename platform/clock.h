// Host time for pacing and guest-visible timing. The machine reads time only
// through a Clock, so tests can drive it by hand instead of the wall clock.
#pragma once
#include <atomic>
#include <cstdint>

namespace qel::platform {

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
