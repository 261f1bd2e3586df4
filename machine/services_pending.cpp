// Board services not yet modelled answer as absent hardware would: ports
// read all ones, no interrupt is ever pending, no BIOS vector is served in
// host code. Each definition moves to its own file when its device arrives.
#include "machine/machine.h"

namespace qel {

uint32_t Machine::ReadPort(uint16_t port, uint32_t width) {
  if (width > 4) width /= 8;
  return width >= 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu);
}

void Machine::WritePort(uint16_t, uint32_t, uint32_t) {}

std::optional<InterruptAcknowledge> Machine::AcknowledgeInterrupt() {
  if (interruptPending.load(std::memory_order_acquire) == 0) return std::nullopt;
  std::lock_guard<std::recursive_mutex> guard(machineLock);
  const int vector = pic.Acknowledge();
  interruptPending.store(pic.HasPending() ? 1 : 0);
  if (vector < 0) return std::nullopt;
  return InterruptAcknowledge{0, static_cast<uint8_t>(vector)};
}

void Machine::CountInterrupt(uint32_t irq) {
  if (irq < irqCounters.size()) irqCounters[irq].fetch_add(1);
}

bool Machine::FastSetVideoModeV86(uint8_t) { return false; }
void Machine::ServiceMouseInt33() {}
void Machine::ServiceVideoInt10() {}
void Machine::ServiceDiskInt13() {}

// COM1 without its UART: line status "transmitter empty" plus data ready,
// modem status DCD, DSR and CTS; received bytes come from the FIFO.
uint8_t Machine::ReadUart(uint8_t reg) {
  switch (reg & 7) {
    case 0: {
      if (uartRxFifo.empty()) return 0;
      const uint8_t value = uartRxFifo.front();
      uartRxFifo.pop_front();
      return value;
    }
    case 2:
      return 0x01;
    case 5:
      return static_cast<uint8_t>(0x60 | (uartRxFifo.empty() ? 0 : 1));
    case 6:
      return 0xB0;
    default:
      return 0;
  }
}
void Machine::WriteUart(uint8_t, uint8_t) {}
void Machine::KeyInput(uint8_t, bool, bool) {}
void Machine::NoteFloppyAccess() { lastFloppyAccessMs = HostClock().NowMs(); }

void Machine::TimerTick() {}

void Machine::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> guard(runControlLock);
    pauseRequested.store(paused);
  }
  runControlCondition.notify_all();
  if (paused && running.load()) {
    std::unique_lock<std::mutex> lock(runControlLock);
    WaitPauseAck(lock, 2.0);
  }
}

bool Machine::WaitPauseAck(std::unique_lock<std::mutex>& lock, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  auto done = [this] { return pauseAcknowledged.load() || !running.load() || stopRequested.load(); };
  return runControlCondition.wait_until(lock, deadline, done);
}

// A plain loop until the paced run loop arrives: chunks of steps under the
// machine lock, pausing and stopping at chunk boundaries.
void Machine::RunLoop() {
  while (!stopRequested.load()) {
    if (pauseRequested.load()) {
      std::unique_lock<std::mutex> lock(runControlLock);
      pauseAcknowledged.store(true);
      runControlCondition.notify_all();
      runControlCondition.wait(lock, [this] { return !pauseRequested.load() || stopRequested.load(); });
      pauseAcknowledged.store(false);
      continue;
    }
    std::lock_guard<std::recursive_mutex> guard(machineLock);
    for (int i = 0; i < 2048 && !stopRequested.load() && !pauseRequested.load(); ++i) {
      cpu.Step();
      if (cpu.halted && !cpu.stopText.empty()) {
        SetStatusText(cpu.stopText);
        stopRequested.store(true);
        break;
      }
    }
  }
  pauseAcknowledged.store(false);
  runControlCondition.notify_all();
  running.store(false);
}

}  // namespace qel
