// The S3's PCI configuration space: identification, the command register,
// BAR0 describing an 8 MiB prefetchable memory region and a 32 KiB
// expansion ROM BAR, each with the all-ones sizing handshake. Other
// adapter types are not PCI devices and answer nothing.
#include "video/video_adapter.h"

namespace qel {

// Non-S3 adapters read as all ones. byteOf picks byte reg - first of a 32-bit register. While
// sizing, BAR0 returns its size mask; otherwise it returns the base aligned to 8 MiB with bit 3,
// the prefetchable bit, set.
uint8_t VideoAdapter::ReadPciConfig(uint32_t reg) const {
  if (adapterType != 3) return 0xFF;
  reg &= 0xFF;
  const auto byteOf = [reg](uint32_t value, uint32_t first) { return static_cast<uint8_t>(value >> (8 * (reg - first))); };
  switch (reg) {
    case 0x00: return 0x33;
    case 0x01: return 0x53;
    case 0x02: return 0x11;
    case 0x03: return 0x88;
    case 0x04: return static_cast<uint8_t>(pciCommand);
    case 0x05: return static_cast<uint8_t>(pciCommand >> 8);
    case 0x06: return 0x80;
    case 0x07: return 0x02;
    case 0x0B: return 0x03;
    case 0x10: case 0x11: case 0x12: case 0x13:
      return byteOf(bar0Sizing ? 0xFF800008u : ((bar0Base & 0xFF800000u) | 8), 0x10);
    case 0x30: case 0x31: case 0x32: case 0x33:
      // While sizing, the ROM BAR returns FFFF8000h; otherwise it returns the stored value with
      // bits 1-14 cleared.
      return byteOf(romSizing ? 0xFFFF8000u : (romBar & ~0x7FFEu), 0x30);
    case 0x3C: return interruptLine;
    case 0x3D: return 0x01;
    default: return 0x00;
  }
}

// Writes from non-S3 adapters are ignored.
void VideoAdapter::WritePciConfig(uint8_t reg, uint8_t value) {
  if (adapterType != 3) return;
  const auto replaceByte = [](uint32_t& field, uint32_t index, uint8_t v) {
    field = (field & ~(0xFFu << (8 * index))) | (uint32_t{v} << (8 * index));
  };
  switch (reg) {
    // Only command bits 0, 1 and 5 are writable, and the high byte always stays zero.
    case 0x04: pciCommand = static_cast<uint16_t>((pciCommand & 0xFF00) | (value & 0x23)); break;
    case 0x05: pciCommand &= 0x00FF; break;
    case 0x10: case 0x11: case 0x12: case 0x13:
      replaceByte(bar0Raw, reg - 0x10u, value);
      // All ones in all four bytes starts BAR0 sizing. Any other value sets an 8 MiB-aligned base,
      // and the top-byte write also normalizes bar0Raw.
      if (bar0Raw == 0xFFFFFFFFu) {
        bar0Sizing = 1;
      } else {
        bar0Sizing = 0;
        bar0Base = bar0Raw & 0xFF800000u;
        if (reg == 0x13) bar0Raw = bar0Base | 8;
      }
      break;
    case 0x30: case 0x31: case 0x32: case 0x33:
      replaceByte(romBar, reg - 0x30u, value);
      // The ROM BAR is evaluated only when its top byte is written.
      if (reg == 0x33) {
        if (romBar == 0xFFFFFFFFu) {
          romSizing = 1;
        } else {
          romSizing = 0;
          romBar &= ~0x7FFEu;
        }
      }
      break;
    case 0x3C: interruptLine = value; break;
    default: break;
  }
}

}  // namespace qel
