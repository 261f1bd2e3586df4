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
  interruptPending.store(pic.HasPending() ? 1 : 0, std::memory_order_release);
  if (!taken) return std::nullopt;
  return InterruptAcknowledge{taken->line, taken->vector, taken->fromSlave};
}

void Machine::CountInterrupt(uint32_t irq) {
  if (irq < irqCounters.size()) irqCounters[irq].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qel
