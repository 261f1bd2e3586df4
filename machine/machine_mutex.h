// The machine lock: a recursive mutex that knows when another thread waits
// for it. The machine thread takes it for every chunk of processor steps and
// would otherwise take it straight back after each chunk, starving the
// window thread's snapshots, key input and debugger reads; between chunks it
// steps aside while someone waits.
#pragma once
#include <atomic>
#include <mutex>

namespace qel {

class MachineMutex {
 public:
  void lock() {
    if (mutex.try_lock()) return;
    waiters.fetch_add(1, std::memory_order_relaxed);
    mutex.lock();
    waiters.fetch_sub(1, std::memory_order_relaxed);
  }
  bool try_lock() { return mutex.try_lock(); }
  void unlock() { mutex.unlock(); }
  bool HasWaiters() const { return waiters.load(std::memory_order_relaxed) != 0; }

 private:
  std::recursive_mutex mutex;
  std::atomic<int> waiters{0};
};

}  // namespace qel
