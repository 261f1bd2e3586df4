// The machine lock: a recursive mutex that knows when another thread waits
// for it. The machine thread takes it for every chunk of processor steps and
// would otherwise take it straight back after each chunk, starving the
// window thread's snapshots, key input and debugger reads; between chunks it
// steps aside while someone waits.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

namespace qel {

class MachineMutex {
 public:
  void lock() {
    if (!mutex.try_lock()) {
      waiters.fetch_add(1, std::memory_order_relaxed);
      mutex.lock();
      waiters.fetch_sub(1, std::memory_order_relaxed);
    }
    Took();
  }
  bool try_lock() {
    if (!mutex.try_lock()) return false;
    Took();
    return true;
  }
  void unlock() {
    if (--depth == 0) owner.store(std::thread::id(), std::memory_order_relaxed);
    mutex.unlock();
  }
  bool HasWaiters() const { return waiters.load(std::memory_order_relaxed) != 0; }
  // Whether the calling thread holds the lock (only the holder can see its
  // own id here, so a relaxed read is enough).
  bool HeldByThisThread() const { return owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  void Took() {
    if (depth++ == 0) owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  std::recursive_mutex mutex;
  std::atomic<int> waiters{0};
  std::atomic<std::thread::id> owner{};
  int depth = 0;  // changed only by the holder
};

// Takes the machine lock unless this thread already holds it: the port and
// interrupt paths run inside the machine thread's chunk of steps, which
// holds it already, and from tests and tools that call the processor
// directly, which do not.
class MachineLockUnlessHeld {
 public:
  explicit MachineLockUnlessHeld(MachineMutex& mutex) : mutex_(mutex), taken_(!mutex.HeldByThisThread()) {
    if (taken_) mutex_.lock();
  }
  ~MachineLockUnlessHeld() {
    if (taken_) mutex_.unlock();
  }
  MachineLockUnlessHeld(const MachineLockUnlessHeld&) = delete;
  MachineLockUnlessHeld& operator=(const MachineLockUnlessHeld&) = delete;

 private:
  MachineMutex& mutex_;
  bool taken_;
};

}  // namespace qel
