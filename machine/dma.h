// The PC's first 8237 DMA controller: four 8-bit channels with their page
// registers. Devices do not run bus cycles against it; they ask for a whole
// transfer at once (the Sound Blaster on channel 1, the floppy controller on
// channel 2) and the controller walks its address and count registers over
// guest RAM directly, without the A20 fold or the display windows. In the
// upper memory area (C0000h-EFFFFh) the machine decides: a read gives what
// it says the area holds there, a write goes where it sends it (shadow RAM
// or nowhere).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "machine/guest_ram.h"
#include "machine/upper_memory.h"

namespace qel {

class Dma8237 {
 public:
  // The filter sees every byte a device writes into RAM and may replace it
  // (the trainer keeps its frozen bytes this way).
  using WriteFilter = std::function<uint8_t(uint32_t physical, uint8_t value)>;
  // The byte a read of the upper memory area gives (shadow RAM, the
  // adapter's option ROM, FFh elsewhere); without it the whole area reads
  // FFh.
  using UpperAreaReader = std::function<uint8_t(uint32_t physical)>;
  // Takes a byte written into the upper memory area (after the filter);
  // without it every such byte is lost.
  using UpperAreaWriter = std::function<void(uint32_t physical, uint8_t value)>;
  explicit Dma8237(GuestRam* guestRam, WriteFilter filter = {}, UpperAreaReader upperRead = {},
                   UpperAreaWriter upperWrite = {})
      : ram(guestRam),
        writeFilter(std::move(filter)),
        upperAreaReader(std::move(upperRead)),
        upperAreaWriter(std::move(upperWrite)) {
    Reset();
  }
  void Reset();
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  // Memory to device: up to count bytes, fewer when the channel stops at
  // terminal count or cannot transfer.
  std::vector<uint8_t> ReadForDevice(uint32_t channel, uint64_t count, bool forceAutoInit);
  // Device to memory: returns the bytes consumed.
  uint64_t WriteFromDevice(uint32_t channel, const uint8_t* data, uint64_t count, bool forceAutoInit);
  // Bytes the channel moves before it reaches terminal count; 0 while it
  // is masked or the controller is disabled.
  uint64_t BytesToTerminalCount(uint32_t channel) const;

  // Saved in this order after the RAM pointer.
  uint16_t currentAddress[4] = {};
  uint16_t currentCount[4] = {};
  uint16_t baseAddress[4] = {};
  uint16_t baseCount[4] = {};
  uint8_t page[4] = {};
  uint8_t mode[4] = {};
  uint8_t mask = 0x0F;
  uint8_t flipFlop = 0;
  uint8_t command = 0;
  uint8_t request = 0;
  uint8_t status = 0;

 private:
  template <typename ByteMover>
  uint64_t Transfer(uint32_t channel, uint64_t count, bool forceAutoInit, ByteMover move);

  GuestRam* ram;
  WriteFilter writeFilter;
  UpperAreaReader upperAreaReader;
  UpperAreaWriter upperAreaWriter;
};

}  // namespace qel
