#include "net/ne2000.h"

#include <utility>

namespace qel {

namespace {
constexpr unsigned kIrqLine = 10;
}

Ne2000::Ne2000(FrameCallback transmit, IrqCallback raise, IrqCallback lower)
    : transmitFrame(std::move(transmit)), raiseIrq(std::move(raise)), lowerIrq(std::move(lower)) {}

void Ne2000::Reset() {
  if (lowerIrq) lowerIrq(kIrqLine);
}

void Ne2000::ReceiveFrame(std::span<const uint8_t>) {}

uint32_t Ne2000::ReadPort(uint16_t, uint32_t width) {
  return width >= 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu);
}

void Ne2000::WritePort(uint16_t, uint32_t, uint32_t) {}

}  // namespace qel
