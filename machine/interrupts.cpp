// The interrupt controllers as the processor sees them: the acknowledge
// that hands over a vector, and the per-line counters of delivered
// interrupts. The pending byte lets the processor skip the machine lock on
// every step while nothing is requested.
#include "machine/machine.h"

namespace qel {

std::optional<InterruptAcknowledge> Machine::AcknowledgeInterrupt() {
  if (interruptPending.load(std::memory_order_acquire) == 0) return std::nullopt;
  MachineLockUnlessHeld guard(machineLock);
  const std::optional<PicAcknowledge> taken = pic.Acknowledge();
  // A periodic line with periods owed asks again at once; the controller
  // holds the request back until the guest ends this one.
  if (taken && (taken->line == 0 || taken->line == 8)) RaiseOwedPeriod(taken->line);
  interruptPending.store(pic.HasPending() ? 1 : 0, std::memory_order_release);
  if (!taken) return std::nullopt;
  return InterruptAcknowledge{taken->line, taken->vector, taken->fromSlave};
}

void Machine::CountInterrupt(uint32_t irq) {
  if (irq < irqCounters.size()) irqCounters[irq].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qel
