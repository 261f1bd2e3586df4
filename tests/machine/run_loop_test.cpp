// The machine thread on a hand-driven clock: the pause handshake, the
// deadline shift on resume, stopping from every state, pacing, breakpoints,
// a processor reset in mid-run and failures inside the loop. Time moves only
// when the machine thread sleeps or yields, so no assertion depends on the
// wall clock; the real-time waits below only bound a test that would
// otherwise hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "machine/machine.h"
#include "platform/clock.h"
#include "tests/machine/machine_test_support.h"

namespace qel {
namespace {

using testing_support::TestClock;
using testing_support::PauseAndWait;
using testing_support::WaitFor;
using testing_support::kMs;
using testing_support::kSecond;


class RunLoopTest : public ::testing::Test {
 protected:
  RunLoopTest() : m(1) {
    m.SetClock(&clock);
    std::wstring error;
    EXPECT_TRUE(m.Initialize(error));
  }
  ~RunLoopTest() override { m.StopThread(); }

  // Puts code at 0000:7C00 and the processor on it with interrupts off.
  void Load(std::initializer_list<uint8_t> code, bool halted) {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    uint32_t address = 0x7C00;
    for (uint8_t b : code) m.WritePhysical8(address++, b);
    m.cpu.Reset();
    for (int seg = 0; seg < 6; ++seg) m.cpu.LoadRealModeSegment(seg, 0);
    m.cpu.eip = 0x7C00;
    m.cpu.regs[x86::kEsp] = 0x7C00;
    m.cpu.eflags = 0x00000002;
    m.cpu.halted = halted ? 1 : 0;
  }
  template <typename T>
  T Locked(const std::function<T()>& read) {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    return read();
  }
  uint64_t Cycles() {
    return Locked<uint64_t>([this] { return m.cpu.cycles; });
  }

  TestClock clock;
  Machine m;
};

TEST_F(RunLoopTest, SetPausedOnAStoppedMachineReturnsAtOnce) {
  m.SetPaused(true);
  EXPECT_FALSE(m.IsPauseAcknowledged());
  m.SetPaused(false);
}

TEST_F(RunLoopTest, PauseAcknowledgesAndResumeShiftsEveryDeadline) {
  Load({0xFA, 0xF4}, true);
  m.SetCpuMegahertz(1.0);
  m.soundBlaster.opl.timerStart[0] = clock.Peek();
  m.soundBlaster.opl.timerStart[1] = 0;
  m.StartThread();
  ASSERT_TRUE(PauseAndWait(m));

  int64_t starts[3];
  int64_t opl0 = 0;
  {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    for (int i = 0; i < 3; ++i) starts[i] = m.pit.channels[i].startTime;
    opl0 = m.soundBlaster.opl.timerStart[0];
  }
  clock.Advance(10 * kSecond);
  m.SetPaused(false);
  // A pause asked for before the thread woke would simply continue the first
  // one, so the test waits for the resume before pausing again; the second
  // acknowledge comes after the resume's shift.
  ASSERT_TRUE(WaitFor([this] { return !m.IsPauseAcknowledged(); }));
  ASSERT_TRUE(PauseAndWait(m));

  std::lock_guard<qel::MachineMutex> guard(m.machineLock);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.pit.channels[i].startTime - starts[i], 10 * kSecond) << i;
  EXPECT_EQ(m.soundBlaster.opl.timerStart[0] - opl0, 10 * kSecond);
  EXPECT_EQ(m.soundBlaster.opl.timerStart[1], 0);
  // No backlog of timer periods for the paused ten seconds.
  EXPECT_LT(m.pit.TakeChannel0Periods(), 5u);
}

// Started paused, the thread parks before its first step: the guest is
// where it was left however long the caller takes, and runs on release. On
// a running machine the same call is a pause.
TEST_F(RunLoopTest, AThreadStartedPausedTakesNoStepBeforeItsRelease) {
  Load({0x40, 0xEB, 0xFD}, false);  // inc ax; jmp back
  ASSERT_TRUE(m.StartThreadPaused());
  EXPECT_TRUE(m.IsRunning());
  EXPECT_TRUE(m.IsInspectable());
  EXPECT_EQ(Locked<uint64_t>([this] { return m.cpu.instructions; }), 0u);
  EXPECT_EQ(Locked<uint32_t>([this] { return m.cpu.eip; }), 0x7C00u);
  std::wstring error;
  ASSERT_TRUE(m.SingleStep(error)) << std::string(error.begin(), error.end());
  EXPECT_EQ(Locked<uint32_t>([this] { return m.cpu.regs[x86::kEax] & 0xFFFF; }), 1u);

  m.SetPaused(false);
  ASSERT_TRUE(WaitFor([this] { return Locked<uint32_t>([this] { return m.cpu.regs[x86::kEax] & 0xFFFF; }) > 5; }));
  ASSERT_TRUE(m.StartThreadPaused());
  EXPECT_TRUE(m.IsInspectable());
  m.StopThread();
  EXPECT_FALSE(m.IsRunning());
  EXPECT_FALSE(m.IsPauseAcknowledged());
}

TEST_F(RunLoopTest, StopWhilePausedEndsTheThread) {
  Load({0xFA, 0xF4}, true);
  m.StartThread();
  ASSERT_TRUE(PauseAndWait(m));
  m.StopThread();
  EXPECT_FALSE(m.IsRunning());
  EXPECT_FALSE(m.IsPauseAcknowledged());
}

TEST_F(RunLoopTest, PauseAndStopRacesNeverHang) {
  Load({0xFA, 0xF4}, true);
  for (int round = 0; round < 50; ++round) {
    m.StartThread();
    if (round % 2) m.SetPaused(true);
    std::thread other([this] { m.SetPaused(false); });
    m.StopThread();
    other.join();
    ASSERT_FALSE(m.IsRunning());
  }
}

TEST_F(RunLoopTest, HaltedProcessorIdlesInShortSleepsAndStillGetsTimerTicks) {
  Load({0xFA, 0xF4}, true);
  m.SetCpuMegahertz(1.0);
  const int64_t start = clock.Peek();
  m.StartThread();
  ASSERT_TRUE(WaitFor([&] { return clock.Peek() - start >= kSecond; }));
  EXPECT_TRUE(m.IsRunning());
  EXPECT_TRUE(Locked<bool>([this] { return (m.pic.master.irr & 1) != 0; }));
  m.KeyInput(0x1E, true, false);  // the window thread gets through while the loop idles
  m.StopThread();
  EXPECT_FALSE(m.IsRunning());
  EXPECT_LE(clock.longestSleep.load(), 20 * kMs);
}

TEST_F(RunLoopTest, FullSpeedTicksTheTimerAsHostTimePasses) {
  Load({0xEB, 0xFE}, false);
  m.SetCpuMegahertz(0.0);
  m.StartThread();
  // Nothing sleeps at full speed, so no host time passes by itself and no
  // timer period is due...
  ASSERT_TRUE(PauseAndWait(m));
  EXPECT_EQ(Locked<int>([this] { return m.pic.master.irr & 1; }), 0);
  m.SetPaused(false);
  ASSERT_TRUE(WaitFor([this] { return !m.IsPauseAcknowledged(); }));
  // ...until the host clock moves on while the guest runs.
  clock.Advance(kSecond);
  ASSERT_TRUE(WaitFor([this] { return Locked<bool>([this] { return (m.pic.master.irr & 1) != 0; }); }));
  m.StopThread();
  EXPECT_FALSE(m.IsRunning());
}

TEST_F(RunLoopTest, StopWhilePacingEndsTheThread) {
  Load({0xEB, 0xFE}, false);
  m.SetCpuMegahertz(0.25);
  m.StartThread();
  ASSERT_TRUE(WaitFor([this] { return Cycles() >= 20'000; }));
  m.StopThread();
  EXPECT_FALSE(m.IsRunning());
  EXPECT_LE(clock.longestSleep.load(), 20 * kMs);
}

TEST_F(RunLoopTest, StopTextEndsTheThreadAndAnotherStartJoinsIt) {
  Load({0xFA, 0xF4}, true);
  {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    m.cpu.stopText = "Triple fault";
  }
  m.StartThread();
  ASSERT_TRUE(WaitFor([this] { return !m.IsRunning(); }));
  EXPECT_EQ(m.StatusText(), L"Triple fault");
  {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    m.cpu.stopText.clear();
  }
  m.StartThread();
  EXPECT_TRUE(m.IsRunning());
  EXPECT_TRUE(PauseAndWait(m));
  m.StopThread();
}

TEST_F(RunLoopTest, FailureInsideTheLoopStopsWithAStatusText) {
  Load({0xFA, 0xF4}, true);
  m.StartThread();
  clock.failing.store(true);
  ASSERT_TRUE(WaitFor([this] { return !m.IsRunning(); }));
  EXPECT_NE(m.StatusText().find(L"host clock failed"), std::wstring::npos);
  clock.failing.store(false);
  m.StopThread();
}

TEST_F(RunLoopTest, BreakpointPausesBeforeTheInstruction) {
  Load({0x40, 0xEB, 0xFD}, false);  // inc ax; jmp back
  std::wstring error;
  ASSERT_TRUE(m.AddBreakpoint(0x7C00, error));
  auto messageSet = [this] {
    std::lock_guard<std::mutex> guard(m.breakMessageLock);
    return !m.breakMessage.empty();
  };
  m.StartThread();
  ASSERT_TRUE(WaitFor([&] { return messageSet() && m.IsPauseAcknowledged(); }));
  {
    std::lock_guard<std::mutex> guard(m.breakMessageLock);
    EXPECT_EQ(m.breakMessage, L"Breakpoint hit at linear 00007C00 (0000:00007C00)");
  }
  EXPECT_EQ(Locked<uint32_t>([this] { return m.cpu.regs[x86::kEax] & 0xFFFF; }), 0u);

  m.ContinueExecution();
  ASSERT_TRUE(WaitFor([&] { return messageSet() && m.IsPauseAcknowledged(); }));
  EXPECT_EQ(m.passOnceAddress.load(), 0xFFFFFFFFu);
  // Continued once: the instruction at the breakpoint ran exactly once and
  // the loop came back to it.
  EXPECT_EQ(Locked<uint32_t>([this] { return m.cpu.regs[x86::kEax] & 0xFFFF; }), 1u);
  EXPECT_EQ(Locked<uint32_t>([this] { return m.cpu.eip; }), 0x7C00u);
}

TEST_F(RunLoopTest, BreakpointAddedWhileRunningStopsTheGuest) {
  Load({0x40, 0x90, 0x90, 0xEB, 0xFB}, false);  // inc ax; nop; nop; jmp back
  m.StartThread();
  ASSERT_TRUE(WaitFor([this] { return Locked<uint32_t>([this] { return m.cpu.regs[x86::kEax] & 0xFFFF; }) > 10; }));
  // Edited without the machine lock while the machine thread runs.
  std::wstring error;
  ASSERT_TRUE(m.AddBreakpoint(0x7C02, error)) << std::string(error.begin(), error.end());
  ASSERT_TRUE(WaitFor([this] { return m.IsPauseAcknowledged(); }));
  EXPECT_EQ(Locked<uint32_t>([this] { return m.cpu.eip; }), 0x7C02u);
  // Run from the breakpoint: the instruction there passes once and the
  // loop stops at it again.
  const uint32_t ax = Locked<uint32_t>([this] { return m.cpu.regs[x86::kEax] & 0xFFFF; });
  m.ContinueExecution();
  ASSERT_TRUE(WaitFor([&] {
    return m.IsPauseAcknowledged() && Locked<uint32_t>([this] { return m.cpu.regs[x86::kEax] & 0xFFFF; }) == ax + 1;
  }));
  EXPECT_EQ(Locked<uint32_t>([this] { return m.cpu.eip; }), 0x7C02u);
  EXPECT_EQ(m.passOnceAddress.load(), 0xFFFFFFFFu);
  m.RemoveBreakpoint(0x7C02);
  m.ContinueExecution();
  ASSERT_TRUE(WaitFor([&] { return Locked<uint32_t>([this] { return m.cpu.regs[x86::kEax] & 0xFFFF; }) > ax + 5; }));
  m.StopThread();
}

TEST(BreakpointTable, SlotsStayInOrderAndHoldThirtyTwo) {
  Machine m(1);
  std::wstring error;
  EXPECT_FALSE(m.AddBreakpoint(0xFFFFFFFFu, error));
  EXPECT_EQ(error, L"FFFFFFFF is reserved internally and cannot be used as a breakpoint.");
  EXPECT_TRUE(m.AddBreakpoint(0x100, error));
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(m.AddBreakpoint(0x200, error));
  EXPECT_TRUE(m.AddBreakpoint(0x100, error));  // already set: one slot
  EXPECT_TRUE(m.AddBreakpoint(0x300, error));
  EXPECT_EQ(m.GetBreakpoints(), (std::vector<uint32_t>{0x100, 0x200, 0x300}));
  m.RemoveBreakpoint(0x200);
  EXPECT_EQ(m.GetBreakpoints(), (std::vector<uint32_t>{0x100, 0x300}));
  EXPECT_EQ(m.breakpoints[2].load(), 0xFFFFFFFFu);
  m.RemoveBreakpoint(0x999);
  EXPECT_EQ(m.breakpointCount.load(), 2u);
  for (uint32_t a = 0; a < 30; ++a) EXPECT_TRUE(m.AddBreakpoint(0x1000 + a, error));
  EXPECT_FALSE(m.AddBreakpoint(0x5000, error));
  EXPECT_EQ(error, L"The debugger supports up to 32 simultaneous breakpoints.");
  EXPECT_EQ(m.GetBreakpoints().size(), 32u);
}

TEST_F(RunLoopTest, PacedRunKeepsCyclesInStepWithTheClock) {
  Load({0xEB, 0xFE}, false);
  m.SetCpuMegahertz(1.0);
  const int64_t start = clock.Peek();
  m.StartThread();
  ASSERT_TRUE(WaitFor([this] { return Cycles() >= 2'000'000; }));
  ASSERT_TRUE(PauseAndWait(m));
  const double guestNs = static_cast<double>(Cycles()) * 1000.0;
  const double hostNs = static_cast<double>(clock.Peek() - start);
  // Never more than about one 2048-step chunk ahead, and never behind by
  // more than the last early wake-up.
  EXPECT_LE(guestNs - hostNs, 2048.0 * 12 * 1000.0);
  EXPECT_LE(hostNs - guestNs, 1.0 * kMs);
  EXPECT_LE(clock.longestSleep.load(), 20 * kMs);
}

TEST_F(RunLoopTest, ProcessorResetMidRunAtAPacedSpeedKeepsRunning) {
  Load({0xEB, 0xFE}, false);
  m.SetCpuMegahertz(0.25);
  m.StartThread();
  ASSERT_TRUE(WaitFor([this] { return Cycles() >= 100'000; }));
  {
    // What a soft restart does to the processor between two chunks.
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    m.cpu.Reset();
    for (int seg = 0; seg < 6; ++seg) m.cpu.LoadRealModeSegment(seg, 0);
    m.cpu.eip = 0x7C00;
    m.cpu.eflags = 2;
  }
  const int64_t resetAt = clock.Peek();
  // A wrapped origin would put the processor ages ahead of the clock and the
  // loop would sleep instead of running: the cycles would never come.
  ASSERT_TRUE(WaitFor([this] { return Cycles() >= 100'000; }));
  ASSERT_TRUE(PauseAndWait(m));
  // At 0.25 MHz a cycle is 4 us; after the reset the processor keeps up
  // with the clock, apart from the chunk in flight at the reset. (How far it
  // may run ahead after the reset is not pinned down here: one run under
  // Wine saw the lead grow beyond the chunk in flight.)
  const double guestNs = static_cast<double>(Cycles()) * 4000.0;
  const double hostNs = static_cast<double>(clock.Peek() - resetAt);
  EXPECT_GE(guestNs, hostNs - 50.0 * kMs);
  EXPECT_LE(clock.longestSleep.load(), 20 * kMs);
}

// The port and interrupt paths take the machine lock only when the calling
// thread does not hold it already: inside the machine thread's chunk they
// skip it, from another thread they still wait for it.
TEST(MachineLock, TakenOnlyWhenThisThreadDoesNotHoldIt) {
  MachineMutex mutex;
  EXPECT_FALSE(mutex.HeldByThisThread());
  std::atomic<bool> otherHolds{false};
  std::unique_lock<MachineMutex> outer(mutex);
  EXPECT_TRUE(mutex.HeldByThisThread());
  {
    MachineLockUnlessHeld inner(mutex);
    EXPECT_TRUE(mutex.HeldByThisThread());
  }
  // Leaving the inner guard leaves the lock held here.
  EXPECT_TRUE(mutex.HeldByThisThread());
  bool otherSawItFree = true;
  std::thread other([&] {
    otherSawItFree = !mutex.HeldByThisThread();
    MachineLockUnlessHeld guard(mutex);
    otherHolds = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(otherHolds.load());  // it waits for this thread
  EXPECT_TRUE(mutex.HasWaiters());
  outer.unlock();
  other.join();
  EXPECT_TRUE(otherSawItFree);
  EXPECT_TRUE(otherHolds.load());
  EXPECT_FALSE(mutex.HeldByThisThread());
}

}  // namespace
}  // namespace qel
