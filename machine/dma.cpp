// The 8237 registers and whole-transfer service. A programmed count of n
// moves n + 1 bytes: the byte moved while the count reads 0 is the terminal
// count, after which the channel either reloads its base registers
// (auto-initialise) or masks itself. The controller raises no interrupt;
// devices raise their own lines at terminal count.
#include "machine/dma.h"

namespace qel {

namespace {

// Bounds one call on an auto-initialising channel to a single block of this many bytes, since such
// a channel never stops by itself.
constexpr uint64_t kMaxBlockBytes = 1u << 20;

// Maps the four page-register ports to their channels; any other port gives -1, which callers take
// as "not a page register".
int PageChannel(uint16_t port) {
  switch (port) {
    case 0x87: return 0;
    case 0x83: return 1;
    case 0x81: return 2;
    case 0x82: return 3;
    default: return -1;
  }
}

}  // namespace

// Every channel starts masked and the flip-flop low, so the next 16-bit register access begins
// with its low byte.
void Dma8237::Reset() {
  for (int i = 0; i < 4; ++i) {
    currentAddress[i] = 0;
    currentCount[i] = 0;
    baseAddress[i] = 0;
    baseCount[i] = 0;
    page[i] = 0;
    mode[i] = 0;
  }
  mask = 0x0F;
  flipFlop = 0;
  command = 0;
  request = 0;
  status = 0;
}

// Ports 0-7 pair up per channel (port / 2): even ports give the current address, odd ones the
// current count; port 5, for example, is channel 2's count.
uint8_t Dma8237::ReadPort(uint16_t port) {
  if (port < 0x08) {
    const int channel = port / 2;
    const uint16_t value = (port & 1) ? currentCount[channel] : currentAddress[channel];
    // Reads and writes share one flip-flop, so each access takes the low byte first, then the high
    // byte.
    const uint8_t byte = flipFlop ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    flipFlop ^= 1;
    return byte;
  }
  if (port == 0x08) {
    // The high nibble reports pending requests and the low nibble terminal counts; the read clears
    // the terminal-count bits.
    const uint8_t value = static_cast<uint8_t>(((request << 4) & 0xF0) | (status & 0x0F));
    status &= 0xF0;
    return value;
  }
  if (port == 0x0F) return mask & 0x0F;
  const int channel = PageChannel(port);
  if (channel >= 0) return page[channel];
  return 0xFF;
}

void Dma8237::WritePort(uint16_t port, uint8_t value) {
  if (port < 0x08) {
    const int channel = port / 2;
    // Each byte written sets both base and current, so a low-then-high pair also moves the
    // channel's live position to the new value.
    uint16_t& base = (port & 1) ? baseCount[channel] : baseAddress[channel];
    uint16_t& current = (port & 1) ? currentCount[channel] : currentAddress[channel];
    if (flipFlop) {
      base = static_cast<uint16_t>((base & 0x00FFu) | (value << 8));
    } else {
      base = static_cast<uint16_t>((base & 0xFF00u) | value);
    }
    current = base;
    flipFlop ^= 1;
    return;
  }
  switch (port) {
    case 0x08: command = value; return;
    case 0x09:
      // Bit 2 chooses set or clear and the low two bits the channel; 05h masks channel 1.
      if (value & 4) {
        request |= static_cast<uint8_t>(1u << (value & 3));
      } else {
        request &= static_cast<uint8_t>(~(1u << (value & 3)));
      }
      return;
    case 0x0A:
      if (value & 4) {
        mask |= static_cast<uint8_t>(1u << (value & 3));
      } else {
        mask &= static_cast<uint8_t>(~(1u << (value & 3)));
      }
      return;
    // The whole mode byte is kept; Transfer uses bit 4 (auto-initialise) and bit 5 (decrement).
    case 0x0B: mode[value & 3] = value; return;
    case 0x0C: flipFlop = 0; return;
    case 0x0D: Reset(); return;
    case 0x0E: mask = 0; return;
    case 0x0F: mask = value & 0x0F; return;
    default: break;
  }
  const int channel = PageChannel(port);
  if (channel >= 0) page[channel] = value;
}

template <typename ByteMover>
uint64_t Dma8237::Transfer(uint32_t channel, uint64_t count, bool forceAutoInit, ByteMover move) {
  const uint32_t c = channel & 3;
  // Nothing moves for a zero count, a controller disabled by command bit 2, a masked channel, or
  // no RAM.
  if (count == 0 || (command & 0x04) || (mask & (1u << c)) || ram == nullptr || ram->empty()) return 0;
  const bool autoInit = forceAutoInit || (mode[c] & 0x10);
  const bool decrement = (mode[c] & 0x20) != 0;
  uint16_t address = currentAddress[c];
  uint16_t remaining = currentCount[c];
  uint64_t moved = 0;
  while (moved < count) {
    // The address wraps inside its 64K page without carrying into the page register: after 02FFFFh
    // comes 020000h.
    const uint32_t physical = (uint32_t{page[c]} << 16) | address;
    move(physical, moved);
    ++moved;
    address = static_cast<uint16_t>(decrement ? address - 1 : address + 1);
    // The test comes before the decrement, so a count of 1 moves two bytes: 1 becomes 0, then the
    // byte at 0 is the terminal count.
    if (remaining == 0) {
      status |= static_cast<uint8_t>(1u << c);
      request &= static_cast<uint8_t>(~(1u << c));
      if (autoInit) {
        address = baseAddress[c];
        remaining = baseCount[c];
        continue;
      }
      mask |= static_cast<uint8_t>(1u << c);
      // A masked channel's count reads FFFFh, as if it had counted once more past zero.
      remaining = 0xFFFF;
      break;
    }
    --remaining;
  }
  // The stored position is updated so the next call continues where this one stopped.
  currentAddress[c] = address;
  currentCount[c] = remaining;
  return moved;
}

std::vector<uint8_t> Dma8237::ReadForDevice(uint32_t channel, uint64_t count, bool forceAutoInit) {
  std::vector<uint8_t> out;
  const uint32_t c = channel & 3;
  if (count == 0 || (command & 0x04) || (mask & (1u << c)) || ram == nullptr || ram->empty()) return out;
  // Without auto-initialise a channel moves at most 65536 bytes before it
  // masks itself, so the buffer is sized by that, not by the device's ask;
  // an auto-initialising channel hands out at most one bounded block per
  // call, so a count computed from guest registers cannot exhaust memory.
  const bool autoInit = forceAutoInit || (mode[c] & 0x10);
  const uint64_t limit = autoInit ? kMaxBlockBytes : 65536u;
  const uint64_t most = count < limit ? count : limit;
  out.resize(static_cast<size_t>(most));
  const GuestRam& memory = *ram;
  const uint64_t moved = Transfer(channel, most, forceAutoInit, [&](uint32_t physical, uint64_t i) {
    // Addresses past RAM, and the upper area without a reader, read FFh.
    uint8_t byte = 0xFF;
    if (InUpperArea(physical)) {
      if (upperAreaReader) byte = upperAreaReader(physical);
    } else if (physical < memory.size()) {
      byte = memory[physical];
    }
    out[static_cast<size_t>(i)] = byte;
  });
  // The buffer shrinks to the bytes actually moved when terminal count stops early.
  out.resize(static_cast<size_t>(moved));
  return out;
}

uint64_t Dma8237::WriteFromDevice(uint32_t channel, const uint8_t* data, uint64_t count, bool forceAutoInit) {
  if (data == nullptr || ram == nullptr) return 0;
  GuestRam& memory = *ram;
  return Transfer(channel, count, forceAutoInit, [&](uint32_t physical, uint64_t i) {
    // A byte aimed past RAM is dropped but still counts as consumed.
    if (physical >= memory.size()) return;
    const uint8_t byte = writeFilter ? writeFilter(physical, data[i]) : data[i];
    if (!InUpperArea(physical)) {
      memory[physical] = byte;
    } else if (upperAreaWriter) {
      upperAreaWriter(physical, byte);
    }
  });
}

uint64_t Dma8237::BytesToTerminalCount(uint32_t channel) const {
  const uint32_t c = channel & 3;
  if ((command & 0x04) || (mask & (1u << c)) || ram == nullptr || ram->empty()) return 0;
  // A count of 01FFh gives 512 bytes. The result covers only the current pass, even when the
  // channel auto-initialises.
  return uint64_t{currentCount[c]} + 1;
}

}  // namespace qel
