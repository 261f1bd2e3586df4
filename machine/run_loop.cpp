// The machine thread. Pass after pass it serves a pause request, drives the
// board's periodic work (timer, serial mouse, network, audio, mouse-driver
// callbacks), then steps the processor in chunks of at most 2048 steps under
// the machine lock, testing stop and pause between chunks (and before every
// step, with the breakpoints, while any breakpoint is set), and paces the
// cycle counter against the chosen clock rate. Timer periods that fell due
// are raised after every chunk, so the guest takes each close to its time.
// The window thread talks to it only through the run-control flags: every
// flag a waiting thread tests is changed under the run-control lock, so no
// stop, resume or acknowledgement can slip between a test and a wait.
#include <chrono>
#include <cstdio>
#include <exception>

#include <thread>

#include "machine/machine.h"
#include "machine/pacer.h"

namespace qel {

namespace {

constexpr uint32_t kChunkSteps = 2048;
constexpr uint32_t kFullSpeedBudget = 4'500'000;
constexpr uint32_t kPacedBudget = 1'000'000;
constexpr int64_t kFullSpeedSliceNs = 14'000'000;
constexpr int64_t kPacedSliceNs = 2'000'000;
// A halted processor waits for its next interrupt in host sleeps. The host
// sleeps whole milliseconds, so this lasts one, and the timer periods that
// fell due meanwhile are raised at the top of the next pass.
constexpr int64_t kIdleSleepNs = 50'000;

}  // namespace

bool Machine::SetCpuMegahertz(double mhz) {
  if (!Pacer::IsAcceptableMegahertz(mhz)) return false;
  cpuMegahertz.store(mhz <= 0.0 ? 0.0 : mhz);
  return true;
}

void Machine::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> guard(runControlLock);
    pauseRequested.store(paused);
  }
  runControlCondition.notify_all();
  // The machine thread itself cannot wait for its own acknowledgement; it
  // serves the request at the top of its next pass.
  if (paused && running.load() && std::this_thread::get_id() != machineThread.get_id()) {
    std::unique_lock<std::mutex> lock(runControlLock);
    WaitPauseAck(lock, 2.0);
  }
}

bool Machine::WaitPauseAck(std::unique_lock<std::mutex>& lock, double timeoutSeconds) {
  // The wait is between two host threads, so its deadline is real time even
  // when the machine runs on a hand-driven clock.
  if (!(timeoutSeconds > 0.0)) timeoutSeconds = 0.0;
  if (timeoutSeconds > 86'400.0) timeoutSeconds = 86'400.0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  auto settled = [this] { return pauseAcknowledged.load() || !running.load() || stopRequested.load(); };
  return runControlCondition.wait_until(lock, deadline, settled);
}

void Machine::RunLoop() {
  auto endRun = [this] {
    {
      std::lock_guard<std::mutex> guard(runControlLock);
      pauseAcknowledged.store(false);
      running.store(false);
    }
    runControlCondition.notify_all();
  };
  auto stopWith = [this](const std::string& text) {
    try {
      SetStatusText(text);
    } catch (...) {
      // No memory for the text: the machine still stops.
    }
    std::lock_guard<std::mutex> guard(runControlLock);
    stopRequested.store(true);
  };

  // Held for the thread's life: the idle and pacing sleeps last about what
  // they ask only while the host's timer runs at a millisecond.
  const platform::FineTimerPeriod fineTimer;
  try {
    RunPasses();
  } catch (const std::exception& e) {
    stopWith(std::string("Emulation stopped: ") + e.what());
  } catch (...) {
    stopWith("Emulation stopped: unknown error.");
  }
  endRun();
}

void Machine::ServePause(Pacer& pacer) {
  platform::Clock& host = HostClock();
  const int64_t pauseStart = host.NowNs();
  {
    std::lock_guard<std::mutex> guard(runControlLock);
    pauseAcknowledged.store(true);
  }
  runControlCondition.notify_all();
  int64_t resume = 0;
  {
    std::unique_lock<std::mutex> lock(runControlLock);
    runControlCondition.wait(lock, [this] { return !pauseRequested.load() || stopRequested.load(); });
    // The pause ends when it is released: whoever sees the acknowledgement
    // gone may count on host time after it running for the guest.
    resume = host.NowNs();
    pauseAcknowledged.store(false);
  }
  runControlCondition.notify_all();
  if (stopRequested.load()) return;

  const int64_t paused = resume > pauseStart ? resume - pauseStart : 0;
  uint64_t cycles = 0;
  {
    // Every deadline moves by the paused time, so the guest sees no burst of
    // timer periods, retraces or OPL timer expiries for it.
    std::lock_guard<MachineMutex> guard(machineLock);
    pit.ShiftStartTimes(paused);
    rtcPeriodicStart += paused;
    ShiftVideoClock(paused);
    for (int64_t& start : soundBlaster.opl.timerStart) {
      if (start != 0) start += paused;
    }
    SetVideoRunLoopTime(resume);
    soundBlaster.ResetAudioClock();
    cycles = cpu.cycles;
  }
  pacer.Rebase(resume, cycles);
  pacer.SetMegahertz(Pacer::EffectiveMegahertz(cpuMegahertz.load()));
}

void Machine::RunPasses() {
  if (stopRequested.load()) return;
  platform::Clock& host = HostClock();
  Pacer pacer;
  {
    std::lock_guard<MachineMutex> guard(machineLock);
    pacer.Rebase(host.NowNs(), cpu.cycles);
  }
  auto haltRequested = [this] { return stopRequested.load() || pauseRequested.load(); };

  while (!stopRequested.load()) {
    if (pauseRequested.load()) {
      ServePause(pacer);
      continue;
    }

    TimerTick();
    PumpSerialMouse();
    {
      std::lock_guard<MachineMutex> guard(machineLock);
      hostNat.Poll();
      soundBlaster.PumpAudio(host.NowNs());
    }
    InjectMouseCallback();

    const double mhz = Pacer::EffectiveMegahertz(cpuMegahertz.load());
    const int64_t sliceStart = host.NowNs();
    uint64_t cycles = 0;
    {
      std::lock_guard<MachineMutex> guard(machineLock);
      SetVideoRunLoopTime(sliceStart);
      cycles = cpu.cycles;
    }
    pacer.BeginPass(mhz, sliceStart, cycles);
    const bool fullSpeed = mhz <= 0.0;
    const uint32_t budget = fullSpeed ? kFullSpeedBudget : kPacedBudget;
    uint32_t done = 0;
    // Chunks that execute nothing (a step reporting no cost) still use up
    // the slice, so such a step cannot spin the pass forever.
    uint32_t attempts = 0;
    bool idle = false;
    bool leftAtFullSpeed = false;
    int64_t now = sliceStart;

    while (done < budget && attempts < budget) {
      if (haltRequested()) break;
      bool leaveSlice = false;
      {
        std::lock_guard<MachineMutex> guard(machineLock);
        const uint32_t chunk = (budget - done < kChunkSteps) ? budget - done : kChunkSteps;
        // Whether any breakpoint is set is read once per chunk: one added
        // or removed meanwhile may or may not stop this chunk.
        const bool anyBreakpoint = kDebugHooks && breakpointCount.load(std::memory_order_relaxed) != 0;
        if (!anyBreakpoint) {
          // No breakpoint to test: the processor runs the chunk itself, and
          // stop and pause are noticed at its end.
          const x86::Cpu::StepRun run = cpu.RunSteps(chunk);
          attempts += run.attempts;
          done += run.done;
          if (run.halted && !InterruptWakesProcessor()) {
            idle = true;
            leaveSlice = true;
          }
        } else {
          for (uint32_t k = 0; k < chunk; ++k) {
            if (haltRequested()) break;
            ++attempts;
            if (StopAtBreakpoint()) break;
            const int cost = cpu.Step();
            if (cpu.halted) {
              if (!InterruptWakesProcessor()) {
                idle = true;
                leaveSlice = true;
              }
              break;
            }
            if (cost < 1) break;
            ++done;
          }
        }
        ServeDueTimerPeriods();
        now = host.NowNs();
        SetVideoRunLoopTime(now);
        cycles = cpu.cycles;
      }
      // Let a waiting thread (a frame snapshot, a key, the debugger) have the
      // lock before the next chunk takes it again; bounded, so a waiter that
      // went away cannot hold the machine up.
      for (int spins = 0; spins < 100000 && machineLock.HasWaiters() && !haltRequested(); ++spins) {
        std::this_thread::yield();
      }
      if (leaveSlice || haltRequested()) break;

      if (fullSpeed) {
        if (now - sliceStart >= kFullSpeedSliceNs) {
          leftAtFullSpeed = true;
          break;
        }
        continue;
      }
      if (pacer.AheadNs(now, cycles) > 0) {
        // Ahead of host time: sleep in bounded slices while far ahead, yield
        // for the last fraction, and test stop and pause between them.
        for (;;) {
          if (haltRequested()) break;
          const int64_t ahead = pacer.AheadNs(host.NowNs(), cycles);
          if (ahead <= 0) break;
          const int64_t sleep = Pacer::SleepSliceNs(ahead);
          if (sleep > 0) {
            host.SleepNs(sleep);
          } else {
            host.YieldThread();
          }
        }
        break;
      }
      if (now - sliceStart >= kPacedSliceNs) break;
      pacer.RefreshOrigin(now, cycles);
    }

    if (!leftAtFullSpeed) {
      std::lock_guard<MachineMutex> guard(machineLock);
      pacer.RefreshOrigin(host.NowNs(), cpu.cycles);
    }

    std::string stopText;
    {
      std::lock_guard<MachineMutex> guard(machineLock);
      if (cpu.halted && !cpu.stopText.empty()) stopText = cpu.stopText;
    }
    if (!stopText.empty()) {
      SetStatusText(stopText);
      std::lock_guard<std::mutex> guard(runControlLock);
      stopRequested.store(true);
      break;
    }
    if (idle) host.SleepNs(kIdleSleepNs);
  }
}

// A processor that halted with an interrupt it will take at once (a timer
// period owed to it, a request that came in with the halt) is not idle: the
// slice goes on instead of sleeping.
bool Machine::InterruptWakesProcessor() const {
  return cpu.stopText.empty() && (cpu.eflags & x86::kFlagIf) != 0 &&
         interruptPending.load(std::memory_order_relaxed) != 0;
}

bool Machine::StopAtBreakpoint() {
  const uint32_t pc = cpu.segs[x86::kCs].base + cpu.eip;
  if (pc == passOnceAddress.load(std::memory_order_relaxed)) {
    passOnceAddress.store(0xFFFFFFFFu, std::memory_order_relaxed);
    return false;
  }
  const uint32_t stored = breakpointCount.load(std::memory_order_relaxed);
  const uint32_t count = stored < kBreakpointSlots ? stored : kBreakpointSlots;
  for (uint32_t i = 0; i < count; ++i) {
    if (breakpoints[i].load(std::memory_order_relaxed) != pc) continue;
    char text[80];
    std::snprintf(text, sizeof(text), "Breakpoint hit at linear %08X (%04X:%08X)", pc,
                  static_cast<unsigned>(cpu.selectors[x86::kCs]), cpu.eip);
    {
      std::lock_guard<std::mutex> guard(breakMessageLock);
      breakMessage.assign(text, text + std::char_traits<char>::length(text));
    }
    pauseRequested.store(true);
    runControlCondition.notify_all();
    return true;
  }
  return false;
}

}  // namespace qel
