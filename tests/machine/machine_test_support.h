// Helpers of the machine tests: a hand-driven clock, a bounded wait, a
// pause that waits for the machine thread however loaded the host is, the
// assembled guest programs and wide text as plain ASCII.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "platform/clock.h"
#include "tests/guest_programs.h"

namespace qel::testing_support {

inline constexpr int64_t kUs = 1'000;
inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kSecond = 1000 * kMs;

// A manual clock that also remembers its longest sleep and can be told to
// fail, as a broken host service would.
class TestClock final : public platform::Clock {
 public:
  int64_t NowNs() override {
    if (failing.load()) throw std::runtime_error("host clock failed");
    return now.load();
  }
  void SleepNs(int64_t ns) override {
    if (ns <= 0) return;
    now.fetch_add(ns);
    int64_t longest = longestSleep.load();
    while (ns > longest && !longestSleep.compare_exchange_weak(longest, ns)) {
    }
  }
  void YieldThread() override { now.fetch_add(10'000); }
  void Advance(int64_t ns) { now.fetch_add(ns); }
  int64_t Peek() const { return now.load(); }

  std::atomic<int64_t> now{kSecond};
  std::atomic<int64_t> longestSleep{0};
  std::atomic<bool> failing{false};
};

// Polls until the condition holds; false after a minute of real time. The
// bound only ends a test that would hang: a loaded host (a sanitizer build
// beside other jobs) may take seconds for what takes milliseconds alone.
inline bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Pauses the machine thread and waits for its acknowledgement. SetPaused
// gives up after its own two seconds; a test waits as long as WaitFor.
inline bool PauseAndWait(Machine& m) {
  m.SetPaused(true);
  return WaitFor([&m] { return m.IsPauseAcknowledged() || !m.IsRunning(); }) && m.IsPauseAcknowledged();
}

// The instructions the guest has retired, read between two chunks of the
// machine thread.
inline uint64_t InstructionsRetired(Machine& m) {
  std::lock_guard<MachineMutex> guard(m.machineLock);
  return m.cpu.instructions;
}

// True once the guest has retired instructions beyond `count`.
inline bool GuestExecutesBeyond(Machine& m, uint64_t count) {
  return WaitFor([&m, count] { return InstructionsRetired(m) > count; });
}

// DMA channel 2 set for one single-mode transfer of 16 bytes at
// page:0000h; mode 44h writes memory, 48h reads it.
inline void ProgramDmaChannel2(Dma8237& dma, uint8_t page, uint8_t mode) {
  dma.WritePort(0x0A, 4 | 2);
  dma.WritePort(0x0C, 0);
  dma.WritePort(0x04, 0x00);
  dma.WritePort(0x04, 0x00);
  dma.WritePort(0x05, 0x0F);
  dma.WritePort(0x05, 0x00);
  dma.WritePort(0x81, page);
  dma.WritePort(0x0B, static_cast<uint8_t>(mode | 2));
  dma.WritePort(0x0A, 2);
}

// A range of physical memory and whether the bus takes it as plain RAM.
struct PlainRamCase {
  const char* name;
  uint32_t start;
  uint32_t count;
  bool plain;
};

// Checks each range with IsPlainRam, PlainBytes (RAM's own bytes where
// plain, none elsewhere) and, for a whole page, IsPlainRamPage.
inline void ExpectPlainRam(Machine& m, std::span<const PlainRamCase> cases) {
  for (const PlainRamCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m.IsPlainRam(c.start, c.count), c.plain);
    EXPECT_EQ(m.PlainBytes(c.start, c.count), c.plain ? m.ram.data() + c.start : nullptr);
    if ((c.start & 0xFFF) == 0 && c.count == 0x1000) {
      EXPECT_EQ(m.IsPlainRamPage(c.start), c.plain);
    }
  }
}

// An assembled guest program from the build tree; empty when missing.
inline std::vector<uint8_t> LoadGuest(const char* name) { return test_support::ReadGuestProgram(name); }

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace qel::testing_support
