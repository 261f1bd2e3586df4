// Board services not yet modelled answer as absent hardware would: ports
// read all ones, no interrupt is ever pending, no BIOS vector is served in
// host code. Each definition moves to its own file when its device arrives.
#include "machine/machine.h"

namespace qel {

void Machine::ServiceMouseInt33() {}

// COM1, the serial mouse and the INT 33h driver's callbacks.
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
void Machine::PumpSerialMouse() {}
void Machine::InjectMouseCallback() {}
void Machine::EnsureMouseVector(bool) {}

}  // namespace qel
