// The CMOS clock and configuration memory behind ports 70h/71h. The clock
// registers are read from the host's local time at the moment of the read;
// the configuration bytes describe the drives and the RAM actually present
// until the guest writes its own. Of the clock's registers only the
// periodic interrupt's rate (register A) and its enable (register B bit 6)
// take writes; every byte from 0Eh up is memory the guest may write and
// read back (the shutdown byte 0Fh, a setup program's bytes), and the
// machine checks no checksum over it. The periodic interrupt runs on the
// machine's clock like the interval timer, and the timer tick raises IRQ 8
// for its periods.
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
  const uint8_t reg = index & 0x7F;
  if (reg >= 0x0E && cmosWritten[reg]) return cmosBytes[reg];
  switch (reg) {
    case 0x00: return Bcd(LocalNow().second);
    case 0x02: return Bcd(LocalNow().minute);
    case 0x04: return Bcd(LocalNow().hour);
    case 0x06: return Bcd(LocalNow().dayOfWeek % 7 + 1);
    case 0x07: return Bcd(LocalNow().day);
    case 0x08: return Bcd(LocalNow().month);
    case 0x09: return Bcd(LocalNow().year % 100);
    case 0x0A: return static_cast<uint8_t>(rtcRegisterA & 0x7F);
    case 0x0B: return static_cast<uint8_t>(0x02 | (rtcRegisterB & 0x70));
    case 0x0C: {
      // Reading register C acknowledges the chip's interrupt flags.
      const uint8_t flags = rtcFlags;
      rtcFlags = 0;
      return flags;
    }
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

void Machine::WriteCmosRegister(uint8_t index, uint8_t value) {
  std::lock_guard<MachineMutex> guard(machineLock);
  const double before = RtcPeriodicHz();
  const uint8_t reg = index & 0x7F;
  switch (reg) {
    case 0x0A: rtcRegisterA = static_cast<uint8_t>(value & 0x7F); break;
    case 0x0B: rtcRegisterB = value; break;
    default:
      if (reg >= 0x0E) {
        cmosBytes[reg] = value;
        cmosWritten[reg] = true;
      }
      return;
  }
  // A new rate or a newly enabled interrupt counts its periods from now.
  if (RtcPeriodicHz() != before) {
    rtcPeriodicStart = HostClock().NowNs();
    rtcPeriodsTaken = 0;
    rtcBacklog = InterruptBacklog{};
  }
}

// The shutdown byte decides one reset only: the start-up reads it and
// leaves 00h behind.
uint8_t Machine::TakeShutdownByte() {
  const uint8_t shutdown = cmosWritten[kCmosShutdownStatus] ? cmosBytes[kCmosShutdownStatus] : 0;
  cmosBytes[kCmosShutdownStatus] = 0;
  cmosWritten[kCmosShutdownStatus] = false;
  return shutdown;
}

double Machine::RtcPeriodicHz() const {
  if ((rtcRegisterB & 0x40) == 0) return 0.0;
  const uint32_t rate = rtcRegisterA & 0x0F;
  if (rate == 0) return 0.0;
  // The 32768 Hz time base divided by 2^(rate - 1); rates 1 and 2 give
  // 256 and 128 Hz rather than 32768 and 16384 Hz.
  if (rate < 3) return rate == 1 ? 256.0 : 128.0;
  return static_cast<double>(32768u >> (rate - 1));
}

uint64_t Machine::TakeRtcPeriods() {
  const double hz = RtcPeriodicHz();
  if (hz <= 0.0) return 0;
  const int64_t elapsed = HostClock().NowNs() - rtcPeriodicStart;
  if (elapsed <= 0) return 0;
  const auto rate = static_cast<uint64_t>(hz);
  // Whole seconds and the remainder separately keep the product exact.
  const uint64_t seconds = static_cast<uint64_t>(elapsed) / 1'000'000'000u;
  const uint64_t rest = static_cast<uint64_t>(elapsed) % 1'000'000'000u;
  const uint64_t due = seconds * rate + rest * rate / 1'000'000'000u;
  if (due <= rtcPeriodsTaken) return 0;
  const uint64_t periods = due - rtcPeriodsTaken;
  rtcPeriodsTaken = due;
  return periods;
}

}  // namespace qel
