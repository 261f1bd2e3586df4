// The NE2000-compatible network card: the DP8390 register model at ports
// 300h-31Fh on IRQ 10, with 16 KiB of packet memory holding the receive
// ring and the transmit buffer. Frames the guest sends leave through the
// transmit hook; frames for the guest arrive through ReceiveFrame.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "machine/irq_callbacks.h"

namespace qel {

class Ne2000 {
 public:
  static constexpr unsigned kIrqLine = 10;
  static constexpr uint16_t kMemoryStart = 0x4000;
  static constexpr uint16_t kMemorySize = 0x4000;

  Ne2000(FrameCallback transmit, IrqCallback raise, IrqCallback lower);

  void Reset();
  void ReceiveFrame(std::span<const uint8_t> frame);
  uint32_t ReadPort(uint16_t port, uint32_t width);
  void WritePort(uint16_t port, uint32_t value, uint32_t width);

  struct Counters {
    uint64_t transmitted = 0;
    uint64_t received = 0;
    uint64_t dropped = 0;
  };
  const Counters& Stats() const { return counters; }
  bool IrqLevel() const { return irqLevel; }
  // The byte at a card address as remote DMA reads it (for the debugger and tests).
  uint8_t CardByte(uint16_t address) const;

 private:
  uint8_t ReadRegister(uint8_t reg);
  void WriteRegister(uint8_t reg, uint8_t value);
  uint32_t ReadData(uint32_t width);
  void WriteData(uint32_t value, uint32_t width);
  bool CountDmaByte();
  void Transmit();
  void UpdateIrq();
  uint32_t RingAdvance(uint16_t address, uint16_t count) const;
  void StoreCardByte(uint16_t address, uint8_t value);

  FrameCallback transmitFrame;
  IrqCallback raiseIrq;
  IrqCallback lowerIrq;

  std::array<uint8_t, 6> par{};
  std::array<uint8_t, 32> prom{};
  std::array<uint8_t, kMemorySize> memory{};

  uint8_t cr = 0, pstart = 0, pstop = 0, bnry = 0, tpsr = 0;
  uint16_t tbcr = 0, rsar = 0, rbcr = 0;
  uint8_t rcr = 0, tcr = 0, dcr = 0, imr = 0, isr = 0, tsr = 0, rsr = 0, curr = 0;
  std::array<uint8_t, 8> mar{};

  bool irqLevel = false;
  Counters counters;
};

}  // namespace qel
