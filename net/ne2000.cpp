// The card in three paths. The guest programs it through the register
// pages and moves bytes in and out of packet memory by remote DMA through
// the data port. A transmit command hands the bytes at TPSR to the
// transmit hook at once. A frame from the host side is written into the
// receive ring at CURR behind a 4-byte header, and PRX is raised; the guest
// reads it out by remote DMA and moves BNRY after it.
#include "net/ne2000.h"

#include <utility>
#include <vector>

namespace qel {

namespace {

constexpr std::array<uint8_t, 6> kDefaultStation = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr uint8_t kCrStop = 0x01, kCrStart = 0x02, kCrTransmit = 0x04;
constexpr uint8_t kIsrPrx = 0x01, kIsrPtx = 0x02, kIsrOvw = 0x10, kIsrRdc = 0x40, kIsrRst = 0x80;
constexpr uint8_t kRcrBroadcast = 0x04, kRcrMulticast = 0x08, kRcrPromiscuous = 0x10, kRcrMonitor = 0x20;
constexpr size_t kMinFrame = 60;
constexpr size_t kMaxFrame = 1518;
constexpr size_t kPageSize = 256;

}  // namespace

Ne2000::Ne2000(FrameCallback transmit, IrqCallback raise, IrqCallback lower)
    : transmitFrame(std::move(transmit)), raiseIrq(std::move(raise)), lowerIrq(std::move(lower)) {
  par = kDefaultStation;
  Reset();
}

void Ne2000::Reset() {
  cr = 0x21;
  pstart = 0x40;
  pstop = 0x80;
  bnry = 0x40;
  tpsr = 0x40;
  tbcr = rsar = rbcr = 0;
  rcr = tcr = 0;
  dcr = 0x49;
  imr = 0;
  isr = kIsrRst;
  tsr = rsr = 0;
  curr = 0x41;
  mar.fill(0);
  memory.fill(0);
  for (size_t i = 0; i < 6; ++i) prom[i * 2] = prom[i * 2 + 1] = par[i];
  for (size_t i = 12; i < prom.size(); ++i) prom[i] = 0x57;
  irqLevel = false;
  if (lowerIrq) lowerIrq(kIrqLine);
}

uint8_t Ne2000::CardByte(uint16_t address) const {
  if (address < prom.size()) return prom[address];
  if (address >= kMemoryStart && address < kMemoryStart + kMemorySize) return memory[address - kMemoryStart];
  return 0xFF;
}

void Ne2000::StoreCardByte(uint16_t address, uint8_t value) {
  if (address >= kMemoryStart && address < kMemoryStart + kMemorySize) memory[address - kMemoryStart] = value;
}

// ---- ports ----

uint32_t Ne2000::ReadPort(uint16_t port, uint32_t width) {
  const uint32_t bytes = width == 0 ? 1 : (width > 4 ? 4 : width);
  const uint16_t offset = port & 0x1F;
  if (offset < 0x10) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value |= uint32_t{ReadRegister((offset + i) & 0x0F)} << (8 * i);
    return value;
  }
  if (offset == 0x10) return ReadData(bytes);
  if (offset == 0x1F) {
    Reset();
    return 0;
  }
  return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
}

void Ne2000::WritePort(uint16_t port, uint32_t value, uint32_t width) {
  const uint32_t bytes = width == 0 ? 1 : (width > 4 ? 4 : width);
  const uint16_t offset = port & 0x1F;
  if (offset < 0x10) {
    for (uint32_t i = 0; i < bytes; ++i) WriteRegister((offset + i) & 0x0F, static_cast<uint8_t>(value >> (8 * i)));
  } else if (offset == 0x10) {
    WriteData(value, bytes);
  } else if (offset == 0x1F) {
    Reset();
  }
}

// ---- registers ----

uint8_t Ne2000::ReadRegister(uint8_t reg) {
  if (reg == 0) return cr;
  switch (cr >> 6) {
    case 0:
      switch (reg) {
        case 1: case 8: return static_cast<uint8_t>(rsar);
        case 2: case 9: return static_cast<uint8_t>(rsar >> 8);
        case 3: return bnry;
        case 4: return tsr;
        case 7: return isr;
        case 12: return rsr;
        default: return 0;
      }
    case 1:
      if (reg <= 6) return par[reg - 1];
      if (reg == 7) return curr;
      return mar[reg - 8];
    case 2:
      switch (reg) {
        case 1: return pstart;
        case 2: return pstop;
        case 3: return bnry;
        case 4: return tpsr;
        case 5: return static_cast<uint8_t>(tbcr);
        case 6: return static_cast<uint8_t>(tbcr >> 8);
        case 7: return isr;
        case 8: return static_cast<uint8_t>(rsar);
        case 9: return static_cast<uint8_t>(rsar >> 8);
        case 10: return static_cast<uint8_t>(rbcr);
        case 11: return static_cast<uint8_t>(rbcr >> 8);
        case 12: return rcr;
        case 13: return tcr;
        case 14: return dcr;
        default: return imr;
      }
    default:
      return 0;
  }
}

void Ne2000::WriteRegister(uint8_t reg, uint8_t value) {
  if (reg == 0) {
    cr = value;
    if (value & kCrTransmit) Transmit();
    return;
  }
  const uint8_t page = cr >> 6;
  if (page == 1) {
    if (reg <= 6) par[reg - 1] = value;
    else if (reg == 7) curr = value;
    else mar[reg - 8] = value;
    return;
  }
  if (page != 0) return;
  switch (reg) {
    case 1: pstart = value; break;
    case 2: pstop = value; break;
    case 3: bnry = value; break;
    case 4: tpsr = value; break;
    case 5: tbcr = static_cast<uint16_t>((tbcr & 0xFF00) | value); break;
    case 6: tbcr = static_cast<uint16_t>((tbcr & 0x00FF) | (value << 8)); break;
    case 7:
      isr &= static_cast<uint8_t>(~value);
      UpdateIrq();
      break;
    case 8: rsar = static_cast<uint16_t>((rsar & 0xFF00) | value); break;
    case 9: rsar = static_cast<uint16_t>((rsar & 0x00FF) | (value << 8)); break;
    case 10: rbcr = static_cast<uint16_t>((rbcr & 0xFF00) | value); break;
    case 11:
      rbcr = static_cast<uint16_t>((rbcr & 0x00FF) | (value << 8));
      if (rbcr == 0) {
        isr |= kIsrRdc;
        UpdateIrq();
      }
      break;
    case 12: rcr = value; break;
    case 13: tcr = value; break;
    case 14: dcr = value; break;
    default:
      imr = value;
      UpdateIrq();
      break;
  }
}

// ---- remote DMA ----

// One byte of remote DMA has moved: true when the count is exhausted and the
// access ends there.
bool Ne2000::CountDmaByte() {
  ++rsar;
  if (rbcr != 0 && --rbcr != 0) return false;
  isr |= kIsrRdc;
  UpdateIrq();
  return true;
}

uint32_t Ne2000::ReadData(uint32_t width) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    value |= uint32_t{CardByte(rsar)} << (8 * i);
    if (CountDmaByte()) break;
  }
  return value;
}

void Ne2000::WriteData(uint32_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    StoreCardByte(rsar, static_cast<uint8_t>(value >> (8 * i)));
    if (CountDmaByte()) break;
  }
}

// ---- transmit and receive ----

void Ne2000::Transmit() {
  if (tbcr != 0) {
    // The frame is copied out first: the hook may answer at once with a
    // frame for the receive ring, which lives in the same packet memory.
    std::vector<uint8_t> frame(tbcr);
    uint16_t address = static_cast<uint16_t>(tpsr * kPageSize);
    for (auto& byte : frame) byte = CardByte(address++);
    ++counters.transmitted;
    if (transmitFrame) transmitFrame(frame);
  }
  tsr = 0x01;
  isr |= kIsrPtx;
  cr &= static_cast<uint8_t>(~kCrTransmit);
  UpdateIrq();
}

uint32_t Ne2000::RingAdvance(uint16_t address, uint16_t count) const {
  uint32_t next = uint32_t{address} + count;
  const uint32_t start = uint32_t{pstart} * kPageSize;
  const uint32_t stop = uint32_t{pstop} * kPageSize;
  if (stop > start) {
    while (next >= stop) next -= stop - start;
  }
  return next;
}

void Ne2000::ReceiveFrame(std::span<const uint8_t> frame) {
  if (frame.size() < 14 || (cr & (kCrStop | kCrStart)) != kCrStart || (rcr & kRcrMonitor)) return;

  if (!(rcr & kRcrPromiscuous)) {
    const uint8_t* destination = frame.data();
    bool broadcast = true;
    bool ours = true;
    for (size_t i = 0; i < 6; ++i) {
      broadcast = broadcast && destination[i] == 0xFF;
      ours = ours && destination[i] == par[i];
    }
    if (broadcast) {
      if (!(rcr & kRcrBroadcast)) return;
    } else if (!ours) {
      if (!(destination[0] & 1) || !(rcr & kRcrMulticast)) return;
    }
  }

  // A ring outside packet memory, an empty ring, or CURR outside the ring
  // (the guest may write any value there) would put the frame somewhere
  // the guest never reads; such frames are dropped.
  if (pstart < 0x40 || pstop > 0x80 || pstart >= pstop || curr < pstart || curr >= pstop) {
    ++counters.dropped;
    return;
  }
  const size_t length = frame.size() < kMinFrame ? kMinFrame : frame.size();
  if (length > kMaxFrame) {
    ++counters.dropped;
    return;
  }

  const uint16_t total = static_cast<uint16_t>(length + 4);
  const unsigned pages = (total + 4 + kPageSize - 1) / kPageSize;
  const unsigned ringPages = pstop - pstart;
  // The frame must not enter the page at BNRY, which the guest has not read
  // yet, nor end with CURR on it (an empty ring to the guest). Every page it
  // steps into is checked, so a frame longer than the gap is lost too.
  bool overflow = pages >= ringPages;
  uint8_t next = curr;
  for (unsigned i = 0; i < pages; ++i) {
    next = static_cast<uint8_t>(next + 1);
    if (next >= pstop) next = static_cast<uint8_t>(next - ringPages);
    if (next == bnry) overflow = true;
  }
  if (overflow) {
    isr |= kIsrOvw;
    rsr = 0x10;
    ++counters.dropped;
    UpdateIrq();
    return;
  }

  uint32_t address = uint32_t{curr} * kPageSize;
  auto put = [&](uint8_t value) {
    StoreCardByte(static_cast<uint16_t>(address), value);
    address = RingAdvance(static_cast<uint16_t>(address), 1);
  };
  put(0x01);
  put(next);
  put(static_cast<uint8_t>(total));
  put(static_cast<uint8_t>(total >> 8));
  for (size_t i = 0; i < length; ++i) put(i < frame.size() ? frame[i] : 0);
  for (int i = 0; i < 4; ++i) put(0);

  curr = next;
  rsr = 0x01;
  isr |= kIsrPrx;
  ++counters.received;
  UpdateIrq();
}

void Ne2000::UpdateIrq() {
  const bool level = (isr & imr) != 0;
  if (level == irqLevel) return;
  irqLevel = level;
  if (level) {
    if (raiseIrq) raiseIrq(kIrqLine);
  } else if (lowerIrq) {
    lowerIrq(kIrqLine);
  }
}

}  // namespace qel
