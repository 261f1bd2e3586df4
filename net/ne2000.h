// The NE2000-compatible network card. Until the card is built it decodes no
// register: every port of its range reads all ones and ignores writes.
#pragma once
#include <cstdint>
#include <span>

#include "machine/irq_callbacks.h"

namespace qel {

class Ne2000 {
 public:
  Ne2000(FrameCallback transmit, IrqCallback raise, IrqCallback lower);

  void Reset();
  void ReceiveFrame(std::span<const uint8_t> frame);
  uint32_t ReadPort(uint16_t port, uint32_t width);
  void WritePort(uint16_t port, uint32_t value, uint32_t width);

 private:
  FrameCallback transmitFrame;
  IrqCallback raiseIrq;
  IrqCallback lowerIrq;
};

}  // namespace qel
