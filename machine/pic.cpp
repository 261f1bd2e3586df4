// The 8259A pair. Requests are level-like: a raised line stays in IRR until
// it is acknowledged or lowered. The slave reaches the processor only
// through master line 2, which UpdateCascade keeps in step with the slave's
// own winner after every change of the slave's registers.
#include "machine/pic.h"

namespace qel {

namespace {

int LowestBit(uint8_t bits) {
  for (int i = 0; i < 8; ++i) {
    if (bits & (1u << i)) return i;
  }
  return -1;
}

}  // namespace

int Pic8259::Winner() const {
  uint8_t candidates = irr & static_cast<uint8_t>(~imr);
  const int inService = LowestBit(isr);
  if (inService >= 0) candidates &= static_cast<uint8_t>((1u << inService) - 1);
  return LowestBit(candidates);
}

void Pic8259Pair::Reset() {
  master = Pic8259{};
  slave = Pic8259{};
  master.vectorBase = 0x08;
  slave.vectorBase = 0x70;
}

void Pic8259Pair::UpdateCascade() {
  if (slave.Winner() >= 0) {
    master.irr |= 0x04;
  } else if ((master.isr & 0x04) == 0) {
    // While the cascade line is in service its request bit is left alone, as
    // the master latched it when the slave asserted it.
    master.irr &= static_cast<uint8_t>(~0x04);
  }
}

void Pic8259Pair::RaiseLine(unsigned line) {
  if (line < 8) {
    master.irr |= static_cast<uint8_t>(1u << line);
  } else if (line < 16) {
    slave.irr |= static_cast<uint8_t>(1u << (line - 8));
    UpdateCascade();
  }
}

void Pic8259Pair::LowerLine(unsigned line) {
  if (line < 8) {
    master.irr &= static_cast<uint8_t>(~(1u << line));
  } else if (line < 16) {
    slave.irr &= static_cast<uint8_t>(~(1u << (line - 8)));
    UpdateCascade();
  }
}

bool Pic8259Pair::HasPending() const { return master.Winner() >= 0; }

std::optional<PicAcknowledge> Pic8259Pair::Acknowledge() {
  UpdateCascade();
  const int n = master.Winner();
  if (n < 0) return std::nullopt;
  master.irr &= static_cast<uint8_t>(~(1u << n));
  if (!master.autoEoi) master.isr |= static_cast<uint8_t>(1u << n);
  if (n != 2) return PicAcknowledge{static_cast<uint32_t>(n), static_cast<uint8_t>(master.vectorBase + n), false};

  const int s = slave.Winner();
  if (s < 0) {
    // The slave withdrew its request between the cascade and the acknowledge:
    // the master hands out its own line 2 vector, as the hardware does.
    return PicAcknowledge{2, static_cast<uint8_t>(master.vectorBase + 2), false};
  }
  slave.irr &= static_cast<uint8_t>(~(1u << s));
  if (!slave.autoEoi) slave.isr |= static_cast<uint8_t>(1u << s);
  UpdateCascade();
  return PicAcknowledge{static_cast<uint32_t>(8 + s), static_cast<uint8_t>(slave.vectorBase + s), true};
}

uint8_t Pic8259Pair::ReadPort(uint16_t port) {
  const Pic8259& pic = port < 0xA0 ? master : slave;
  if (port & 1) return pic.imr;
  return pic.readIsr ? pic.isr : pic.irr;
}

void Pic8259Pair::WritePort(uint16_t port, uint8_t value) {
  Pic8259& pic = port < 0xA0 ? master : slave;
  if ((port & 1) == 0) {
    if (value & 0x10) {
      // ICW1 starts initialisation over and forgets every request.
      pic.imr = 0;
      pic.irr = 0;
      pic.isr = 0;
      pic.initStep = 1;
      pic.icw4Expected = value & 0x01;
      pic.singleMode = (value >> 1) & 0x01;
      pic.autoEoi = 0;
    } else if ((value & 0x18) == 0x08) {
      // OCW3: only the register select is modelled (no poll, no special mask).
      if (value & 0x02) pic.readIsr = value & 0x01;
    } else if (value & 0x20) {
      // OCW2 end of interrupt; the rotation commands are not modelled.
      const int level = (value & 0x40) ? (value & 7) : LowestBit(pic.isr);
      if (level >= 0) pic.isr &= static_cast<uint8_t>(~(1u << level));
    }
  } else {
    switch (pic.initStep) {
      case 1:
        pic.vectorBase = value & 0xF8;
        pic.initStep = pic.singleMode ? (pic.icw4Expected ? 3 : 0) : 2;
        break;
      case 2:
        pic.icw3 = value;
        pic.initStep = pic.icw4Expected ? 3 : 0;
        break;
      case 3:
        pic.icw4 = value;
        pic.initStep = 0;
        pic.autoEoi = (value >> 1) & 0x01;
        break;
      default:
        pic.imr = value;
        break;
    }
  }
  UpdateCascade();
}

}  // namespace qel
