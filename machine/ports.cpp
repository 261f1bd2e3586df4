// The I/O port map. Every IN and OUT of the processor arrives here with the
// port and the access width, is decoded in a fixed order, and goes to the
// owning device, split into byte accesses where the device decodes bytes.
// The machine itself answers PCI configuration mechanism #1 (CF8h, CFCh-
// CFFh) for its host bridge and ISA bridge, and the private ports through
// which the video BIOS's protected-mode VBE code sets the bank and the
// display start. Undecoded reads float to all ones; undecoded writes vanish.
#include "machine/machine.h"

namespace qel {

namespace {

// A width arrives as bytes (1, 2, 4) or bits (8, 16, 32); anything else is
// held to four bytes so no split can run long.
uint32_t WidthInBytes(uint32_t width) {
  if (width > 4) width /= 8;
  return width > 4 ? 4 : width;
}

uint32_t AllOnes(uint32_t bytes) {
  return bytes >= 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1u);
}

bool InRange(uint16_t port, uint16_t first, uint16_t last) { return port >= first && port <= last; }

bool IsDmaPort(uint16_t port) { return port <= 0x0F || InRange(port, 0x81, 0x83) || port == 0x87; }

// The OPL3 register ports, as aliased at 388h-38Bh and in the card's range.
int OplOffset(uint16_t port) {
  switch (port) {
    case 0x388: case 0x220: case 0x228: return 0;
    case 0x389: case 0x221: case 0x229: return 1;
    case 0x38A: case 0x222: return 2;
    case 0x38B: case 0x223: return 3;
    default: return -1;
  }
}

bool IsPicPort(uint16_t port) { return port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1; }
bool IsFloppyPort(uint16_t port) { return port == 0x3F2 || port == 0x3F4 || port == 0x3F5; }
bool IsIdeReadPort(uint16_t port) { return InRange(port, 0x1F0, 0x1F7) || port == 0x3F6 || port == 0x3F7; }
bool IsAtapiReadPort(uint16_t port) { return InRange(port, 0x170, 0x177) || port == 0x376 || port == 0x377; }

// Commands of the ATA command register that move sector data.
bool IsDiskTransferCommand(uint8_t command) {
  switch (command) {
    case 0x20: case 0x21: case 0x30: case 0x31: case 0x40: case 0x41: case 0xC4: case 0xC5:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t Machine::ReadPort(uint16_t port, uint32_t width) {
  MachineLockUnlessHeld guard(machineLock);
  const uint32_t bytes = WidthInBytes(width);
  auto bytewise = [&](auto&& readByte) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
      value |= uint32_t{readByte(static_cast<uint16_t>(port + i))} << (8 * i);
    }
    return value;
  };
  auto self = [this](uint16_t p) { return static_cast<uint8_t>(ReadPort(p, 1)); };

  if (InRange(port, 0x300, 0x31F)) return ne2000.ReadPort(port, bytes);
  if (bytes >= 2 && (InRange(port, 0x220, 0x22F) || InRange(port, 0x388, 0x38B))) return bytewise(self);
  if (IsDmaPort(port)) {
    if (bytes >= 2) return bytewise(self);
    return dma.ReadPort(port);
  }
  if (const int opl = OplOffset(port); opl >= 0) return soundBlaster.ReadOplStatus(static_cast<uint32_t>(opl));
  if (InRange(port, 0x224, 0x22F)) return soundBlaster.ReadPort(port);
  if (IsPicPort(port)) return pic.ReadPort(port);
  if (InRange(port, 0x40, 0x42)) return pit.ReadPort(port);
  if (IsFloppyPort(port)) return bytewise([this](uint16_t p) { return ReadFdcPort(p); });
  if (port == 0x3F7) {
    // The drive address register shares its port with the floppy
    // controller, which drives bit 7 with the disk-change line.
    return (ide.ReadPort(port, bytes) & ~0x80u) | FloppyChangeLine();
  }
  if (IsIdeReadPort(port)) return ide.ReadPort(port, bytes);
  if (IsAtapiReadPort(port)) return atapi.ReadPort(port, bytes);
  if (IsVideoEnginePort(port) || InRange(port, 0x3B0, 0x3DF)) return ReadVideoPort(port, bytes);
  switch (port) {
    case 0x60: return ReadKeyboardData();
    case 0x64: return ReadKeyboardStatus();
    case 0x61: return ReadPort61();
    case 0x70: return cmosIndex;
    case 0x71: return ReadCmosRegister(cmosIndex);
    case 0x92: return a20Enabled ? 0x02 : 0x00;
    case 0x201: return ReadGamePort();
    default: break;
  }
  if (InRange(port, 0xCF8, 0xCFB)) {
    // The address register as bytes from the addressed one upward; bytes
    // past its top are not part of it and read as zero.
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes && (port - 0xCF8u) + i < 4; ++i) {
      value |= ((pciAddress >> (8 * ((port - 0xCF8u) + i))) & 0xFFu) << (8 * i);
    }
    return value;
  }
  if (InRange(port, 0xCFC, 0xCFF) && (pciAddress & 0x80000000u)) {
    const uint8_t bus = static_cast<uint8_t>(pciAddress >> 16);
    const uint8_t devfn = static_cast<uint8_t>(pciAddress >> 8);
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint8_t reg = static_cast<uint8_t>((pciAddress & 0xFCu) + (port - 0xCFCu) + i);
      value |= uint32_t{ReadPciConfig(bus, devfn, reg)} << (8 * i);
    }
    return value;
  }
  if (InRange(port, 0x3F8, 0x3FF)) {
    return bytewise([this](uint16_t p) { return ReadUart(static_cast<uint8_t>((p - 0x3F8) & 7)); });
  }
  return AllOnes(bytes);
}

void Machine::WritePort(uint16_t port, uint32_t value, uint32_t width) {
  MachineLockUnlessHeld guard(machineLock);
  const uint32_t bytes = WidthInBytes(width);
  const uint8_t low = static_cast<uint8_t>(value);
  auto bytewise = [&](auto&& writeByte) {
    for (uint32_t i = 0; i < bytes; ++i) {
      writeByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
    }
  };
  auto self = [this](uint16_t p, uint8_t b) { WritePort(p, b, 1); };

  if (InRange(port, 0x300, 0x31F)) {
    ne2000.WritePort(port, value, bytes);
    return;
  }
  if (bytes >= 2 && (InRange(port, 0x220, 0x22F) || InRange(port, 0x388, 0x38B))) {
    bytewise(self);
    return;
  }
  if (IsDmaPort(port)) {
    if (bytes >= 2) {
      bytewise(self);
    } else {
      dma.WritePort(port, low);
    }
    return;
  }
  if (const int opl = OplOffset(port); opl >= 0) {
    soundBlaster.WriteOplPort(static_cast<uint32_t>(opl), low);
    return;
  }
  if (InRange(port, 0x224, 0x22F)) {
    soundBlaster.WritePort(port, low);
    return;
  }
  switch (port) {
    case 0x5658:
      ++vbePortWrites;
      VideoVbeSetBank(static_cast<uint16_t>(value));
      return;
    case 0x565A:
      vbeStartX = static_cast<uint16_t>(value);
      return;
    case 0x565C: {
      const uint32_t d = value & 0xFFFFu;
      const uint32_t start = VideoBitsPerPixel() >= 8 ? (((d & 0x3FFFu) << 16) + vbeStartX) * 4 + (d >> 14)
                                                      : (d << 16) + vbeStartX;
      ++vbePortWrites;
      VideoVbeSetDisplayStart(start);
      return;
    }
    default:
      break;
  }
  if (IsPicPort(port)) {
    pic.WritePort(port, low);
    interruptPending.store(pic.HasPending() ? 1 : 0, std::memory_order_release);
    return;
  }
  if (InRange(port, 0x40, 0x43)) {
    pit.WritePort(port, low);
    if (port == 0x42 || port == 0x43) UpdateSpeakerGate();
    return;
  }
  if (IsFloppyPort(port)) {
    bytewise([this](uint16_t p, uint8_t b) { WriteFdcPort(p, b); });
    return;
  }
  if (InRange(port, 0x170, 0x177) || port == 0x376) {
    atapi.WritePort(port, value, bytes);
    return;
  }
  if (InRange(port, 0x1F0, 0x1F7) || port == 0x3F6) {
    if (port == 0x1F7 && IsDiskTransferCommand(low)) lastDiskAccessMs = HostClock().NowMs();
    ide.WritePort(port, value, bytes);
    return;
  }
  if (IsVideoEnginePort(port) || InRange(port, 0x3B0, 0x3DF)) {
    WriteVideoPort(port, value, bytes);
    return;
  }
  switch (port) {
    case 0x61: WritePort61(low); return;
    case 0x201: WriteGamePort(); return;
    case 0x64: WriteKeyboardCommand(low); return;
    case 0x60: WriteKeyboardData(low); return;
    case 0x70: cmosIndex = low; return;
    case 0x71: WriteCmosRegister(cmosIndex, low); return;
    default: break;
  }
  if (InRange(port, 0xCF8, 0xCFB)) {
    for (uint32_t i = 0; i < bytes && (port - 0xCF8u) + i < 4; ++i) {
      const uint32_t shift = 8 * ((port - 0xCF8u) + i);
      pciAddress = (pciAddress & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFFu) << shift);
    }
    return;
  }
  if (InRange(port, 0xCFC, 0xCFF)) {
    if ((pciAddress & 0x80000000u) == 0) return;
    const uint8_t bus = static_cast<uint8_t>(pciAddress >> 16);
    const uint8_t devfn = static_cast<uint8_t>(pciAddress >> 8);
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint8_t reg = static_cast<uint8_t>((pciAddress & 0xFCu) + (port - 0xCFCu) + i);
      WritePciConfig(bus, devfn, reg, static_cast<uint8_t>(value >> (8 * i)));
    }
    return;
  }
  if (InRange(port, 0x3F8, 0x3FF)) {
    bytewise([this](uint16_t p, uint8_t b) { WriteUart(static_cast<uint8_t>((p - 0x3F8) & 7), b); });
    return;
  }
  if (port == 0x92) {
    // Fast A20: bit 1 is the gate; bit 0 rising pulses the reset line, so
    // the bit must go back to 0 before it can reset again.
    SetA20Gate((low & 0x02) != 0);
    kbcOutputPort = static_cast<uint8_t>((kbcOutputPort & 0xFD) | (low & 0x02));
    const bool reset = (low & 0x01) != 0;
    if (reset && !port92Reset) RequestBoardReset("port 92h reset");
    port92Reset = reset;
  }
}

}  // namespace qel
