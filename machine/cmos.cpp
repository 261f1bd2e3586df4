// The CMOS clock and configuration memory behind ports 70h/71h. The clock
// registers are read from the host's local time at the moment of the read;
// the configuration bytes describe the drives and the RAM actually present.
// Writes to the data port are ignored, so there is no checksum to keep.
#include "machine/machine.h"

namespace qel {

namespace {

uint8_t Bcd(int value) {
  if (value < 0) value = 0;
  value %= 100;
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// The drive type nibble, by the same sector-count thresholds the floppy
// geometry detection uses.
uint8_t FloppyTypeNibble(uint64_t sectors) {
  if (sectors <= 800) return 0x10;
  if (sectors == 2400) return 0x20;
  if (sectors <= 1600) return 0x30;
  if (sectors <= 4000) return 0x40;
  return 0x50;
}

}  // namespace

uint8_t Machine::ReadCmosRegister(uint8_t index) {
  std::lock_guard<MachineMutex> guard(machineLock);
  const uint32_t ramKib = ramMegabytes * 1024u;
  const uint32_t extendedKib = ramKib > 1024u ? (ramKib - 1024u > 65535u ? 65535u : ramKib - 1024u) : 0u;
  switch (index & 0x7F) {
    case 0x00: return Bcd(LocalNow().second);
    case 0x02: return Bcd(LocalNow().minute);
    case 0x04: return Bcd(LocalNow().hour);
    case 0x06: return Bcd(LocalNow().dayOfWeek % 7 + 1);
    case 0x07: return Bcd(LocalNow().day);
    case 0x08: return Bcd(LocalNow().month);
    case 0x09: return Bcd(LocalNow().year % 100);
    case 0x0A: return 0x26;
    case 0x0B: return 0x02;
    case 0x0D: return 0x80;
    case 0x10: return floppyA ? FloppyTypeNibble(floppyA->SectorCount()) : 0x00;
    case 0x12: {  // the BIOS's first and second hard disk, as INT 13h numbers them
      const uint8_t count = HardDiskCount();
      return static_cast<uint8_t>((count >= 1 ? 0xF0 : 0x00) | (count >= 2 ? 0x0F : 0x00));
    }
    case 0x15: return 0x80;
    case 0x16: return 0x02;
    case 0x17:
    case 0x30: return static_cast<uint8_t>(extendedKib);
    case 0x18:
    case 0x31: return static_cast<uint8_t>(extendedKib >> 8);
    case 0x32: return Bcd(LocalNow().year / 100);
    default: return 0x00;
  }
}

}  // namespace qel
