// What the IDE hard-disk channel and the ATAPI CD-ROM drive share on the
// ATA bus: the device-control register's bits and the value an undriven
// data bus reads as.
#pragma once
#include <cstdint>

namespace qel {

constexpr uint8_t kControlInterruptDisable = 0x02;  // nIEN
constexpr uint8_t kControlSoftReset = 0x04;         // SRST

// All ones, as wide as the read.
inline uint32_t FloatingBus(uint32_t width) { return width >= 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu); }

}  // namespace qel
