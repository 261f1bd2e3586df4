// The 8237 DMA controller; transfers address guest RAM directly.
#pragma once
#include <cstdint>
#include <vector>

namespace qel {

class Dma8237 {
 public:
  explicit Dma8237(std::vector<uint8_t>* guestRam) : ram(guestRam) {}
  void Reset();
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

 private:
  std::vector<uint8_t>* ram;
};

}  // namespace qel
