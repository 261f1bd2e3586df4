// Display memory as the processor sees it through A0000h-BFFFFh: the SVGA
// bank window, the text and CGA buffers at B8000h and the EGA/VGA planes
// behind the graphics controller's memory map, read modes, write modes,
// latches and chain-4.
//
// The four planes are stored interleaved, so the latches and every planar
// write work on one 32-bit word (plane p in byte p). The write path follows
// a plan derived from the graphics and sequencer registers once after they
// change; the common case (write mode 0 with nothing but the map mask) is a
// single masked store.
#include <algorithm>
#include <cstring>

#include "video/video_adapter.h"

namespace qel {

namespace {

// Four plane bits to four plane bytes of all ones or all zeros.
constexpr uint32_t ExpandPlanes(uint32_t bits) {
  return ((bits & 1) ? 0x000000FFu : 0) | ((bits & 2) ? 0x0000FF00u : 0) | ((bits & 4) ? 0x00FF0000u : 0) |
         ((bits & 8) ? 0xFF000000u : 0);
}

constexpr uint8_t RotateRight(uint8_t value, unsigned count) {
  count &= 7;
  return count == 0 ? value : static_cast<uint8_t>((value >> count) | (value << (8 - count)));
}

}  // namespace

void VideoAdapter::RebuildWritePlan() {
  plan.mode = gr[5] & 3;
  plan.rotate = gr[3] & 7;
  plan.function = (gr[3] >> 3) & 3;
  plan.bitMask = gr[8];
  plan.enable32 = ExpandPlanes(gr[1]);
  plan.setReset32 = ExpandPlanes(gr[0]);
  plan.mapMask32 = ExpandPlanes(sr[2]);
  plan.direct = plan.mode == 0 && plan.rotate == 0 && plan.function == 0 && plan.bitMask == 0xFF &&
                (gr[1] & 0x0F) == 0;
  planDirty = false;
}

void VideoAdapter::WritePlanar(uint16_t offset, uint8_t value, int32_t planeMask) {
  if (planDirty) RebuildWritePlan();
  const uint32_t mask32 = planeMask < 0 ? plan.mapMask32 : ExpandPlanes(static_cast<uint32_t>(planeMask));
  uint8_t* cell = planes.data() + (uint32_t{offset} << 2);
  uint32_t data;
  if (plan.direct) {
    data = value * 0x01010101u;
  } else if (plan.mode == 1) {
    data = latches;
  } else {
    const uint8_t rotated = RotateRight(value, plan.rotate);
    uint8_t bitMask = plan.bitMask;
    if (plan.mode == 0) {
      data = ((rotated * 0x01010101u) & ~plan.enable32) | (plan.setReset32 & plan.enable32);
    } else if (plan.mode == 2) {
      data = ExpandPlanes(value);
    } else {
      data = plan.setReset32;
      bitMask &= rotated;
    }
    switch (plan.function) {
      case 1: data &= latches; break;
      case 2: data |= latches; break;
      case 3: data ^= latches; break;
      default: break;
    }
    const uint32_t bitMask32 = bitMask * 0x01010101u;
    data = (data & bitMask32) | (latches & ~bitMask32);
  }
  uint32_t current;
  std::memcpy(&current, cell, 4);
  current = (current & ~mask32) | (data & mask32);
  std::memcpy(cell, &current, 4);
}

uint8_t VideoAdapter::ReadPlanar(uint16_t offset) {
  std::memcpy(&latches, planes.data() + (uint32_t{offset} << 2), 4);
  if ((gr[5] & 0x08) == 0) return static_cast<uint8_t>(latches >> (8 * (gr[4] & 3)));
  // Colour compare: a bit is set where every compared plane matches the
  // colour compare register.
  const uint32_t differ = (latches ^ ExpandPlanes(gr[2])) & ExpandPlanes(gr[7]);
  return static_cast<uint8_t>(~(differ | differ >> 8 | differ >> 16 | differ >> 24));
}

int32_t VideoAdapter::MapWindowOffset(uint32_t address) const {
  if (adapterType == 0 || biosMode < 0x0D || biosMode > 0x13) return -1;
  switch ((gr[6] >> 2) & 3) {
    case 0: return (address >= 0xA0000 && address < 0xC0000) ? static_cast<int32_t>(address & 0xFFFF) : -1;
    case 1: return (address >= 0xA0000 && address < 0xB0000) ? static_cast<int32_t>(address - 0xA0000) : -1;
    case 2: return (address >= 0xB0000 && address < 0xB8000) ? static_cast<int32_t>(address & 0x7FFF) : -1;
    default: return (address >= 0xB8000 && address < 0xC0000) ? static_cast<int32_t>(address & 0x7FFF) : -1;
  }
}

uint8_t* VideoAdapter::DirectWindowBytes(uint32_t address, uint32_t count) {
  if (adapterType != 3 || count == 0) return nullptr;
  const uint64_t end = uint64_t{address} + count;
  // The register windows answer before display memory does (as in
  // ReadMemory8 and WriteMemory8).
  if ((s3cr[0x53] & 0x10) && address < 0xB0000 && end > 0xA0000) return nullptr;
  if (NewMmioOffset(address) >= 0 || NewMmioOffset(static_cast<uint32_t>(end - 1)) >= 0) return nullptr;
  if (const int64_t offset = LinearWindowOffset(address); offset >= 0) {
    if (static_cast<uint64_t>(offset) + count > std::min(LinearWindowSize(), kVramSize)) return nullptr;
    return vram.data() + offset;
  }
  if (svgaActive && address >= 0xA0000 && end <= 0xB0000) {
    const uint32_t start = ((uint32_t{bank & 0x7Fu} << 16) + (address & 0xFFFF)) % kVramSize;
    if (uint64_t{start} + count > kVramSize) return nullptr;
    return vram.data() + start;
  }
  return nullptr;
}

uint8_t VideoAdapter::ReadMemory8(uint32_t address) {
  if (adapterType == 3) {
    if (const int32_t old = OldMmioOffset(address); old >= 0) return ReadOldMmio8(static_cast<uint32_t>(old));
    if (const int32_t mmio = NewMmioOffset(address); mmio >= 0) return ReadNewMmio8(static_cast<uint32_t>(mmio));
    if (const int64_t linear = LinearWindowOffset(address); linear >= 0) return vram[static_cast<uint32_t>(linear)];
    if (svgaActive && address >= 0xA0000 && address < 0xB0000) {
      return vram[((uint32_t{bank & 0x7Fu} << 16) + (address & 0xFFFF)) % kVramSize];
    }
  }
  const uint32_t b8 = address - 0xB8000;
  if (biosMode < 4 && b8 < kTextBufferSize) return textBuffer[b8];
  if (biosMode >= 4 && biosMode <= 6 && b8 < kCgaBufferSize) return cgaBuffer[b8];
  const int32_t offset = MapWindowOffset(address);
  if (offset < 0) return 0xFF;
  if (biosMode == 0x13 && IsChain4()) {
    const uint32_t o = static_cast<uint32_t>(offset) & 0xFFFF;
    std::memcpy(&latches, planes.data() + ((o >> 2) << 2), 4);
    return planes[((o >> 2) << 2) | (o & 3)];
  }
  if (biosMode >= 0x0D && biosMode <= 0x13) return ReadPlanar(static_cast<uint16_t>(offset));
  return 0xFF;
}

uint8_t VideoAdapter::PeekMemory8(uint32_t address) {
  // Reading a memory-mapped register can change it (the multifunction
  // read-select steps on, a status read restarts the attribute flip-flop),
  // so the register windows are not read at all.
  if (adapterType == 3 && (OldMmioOffset(address) >= 0 || NewMmioOffset(address) >= 0)) return 0xFF;
  const uint32_t kept = latches;
  const uint8_t value = ReadMemory8(address);
  latches = kept;
  return value;
}

void VideoAdapter::WriteMemory8(uint32_t address, uint8_t value) {
  if (adapterType == 3) {
    if (const int32_t old = OldMmioOffset(address); old >= 0) {
      WriteOldMmio8(static_cast<uint32_t>(old), value);
      return;
    }
    if (const int32_t mmio = NewMmioOffset(address); mmio >= 0) {
      WriteNewMmio8(static_cast<uint32_t>(mmio), value);
      return;
    }
    if (const int64_t linear = LinearWindowOffset(address); linear >= 0) {
      vram[static_cast<uint32_t>(linear)] = value;
      return;
    }
    if (svgaActive && address >= 0xA0000 && address < 0xB0000) {
      vram[((uint32_t{bank & 0x7Fu} << 16) + (address & 0xFFFF)) % kVramSize] = value;
      return;
    }
  }
  const uint32_t b8 = address - 0xB8000;
  if (biosMode < 4 && b8 < kTextBufferSize) {
    textBuffer[b8] = value;
    return;
  }
  if (biosMode >= 4 && biosMode <= 6 && b8 < kCgaBufferSize) {
    cgaBuffer[b8] = value;
    return;
  }
  const int32_t offset = MapWindowOffset(address);
  if (offset < 0) return;
  if (biosMode == 0x13 && IsChain4()) {
    const uint32_t o = static_cast<uint32_t>(offset) & 0xFFFF;
    WritePlanar(static_cast<uint16_t>(o >> 2), value, 1 << (o & 3));
    return;
  }
  if (biosMode >= 0x0D && biosMode <= 0x13) WritePlanar(static_cast<uint16_t>(offset & 0xFFFF), value, -1);
}

uint32_t VideoAdapter::ReadMemoryWide(uint32_t address, uint32_t size) {
  if (size != 2 && size != 4) size = 1;
  if (const int32_t old = OldMmioOffset(address); old >= 0 && size > 1 && uint32_t(old) + size <= 0x10000) {
    const uint32_t offset = static_cast<uint32_t>(old);
    if (offset == 0x8118) return 0x0400;
    if (const int32_t port = EngineRegisterIndex(static_cast<uint16_t>(offset)); port >= 0) {
      return port == 0x9AE8 ? 0x0400 : ReadEngineRegister(static_cast<uint16_t>(offset), size * 8);
    }
  }
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= uint32_t{ReadMemory8(address + i)} << (8 * i);
  return value;
}

// The register windows take wide writes whole where a register is wider
// than a byte: pixel data keeps its access width, and the packed registers
// take a word or a pair of words.
void VideoAdapter::WriteMemoryWide(uint32_t address, uint32_t value, uint32_t size) {
  if (size != 2 && size != 4) size = 1;
  if (size > 1) {
    if (const int32_t old = OldMmioOffset(address); old >= 0 && uint32_t(old) + size <= 0x10000) {
      const uint32_t offset = static_cast<uint32_t>(old);
      if (offset <= 0x4000) {
        WritePixelTransfer(value, size);
        return;
      }
      if (WriteMmio32(static_cast<uint16_t>(offset), value, size)) return;
      if (EngineRegisterIndex(static_cast<uint16_t>(offset)) == 0xE2E8) {
        WriteEngineRegister(static_cast<uint16_t>(offset), value, size);
        return;
      }
    } else if (const int32_t mmio = NewMmioOffset(address); mmio >= 0 && uint32_t(mmio) + size <= 0x20000) {
      const uint32_t offset = static_cast<uint32_t>(mmio);
      if (offset + size <= 0x8000) {
        WritePixelTransfer(value, size);
        return;
      }
      // The packed registers sit in the first 64 KiB of the window only.
      if (offset < 0x10000 && WriteMmio32(static_cast<uint16_t>(offset), value, size)) return;
    }
  }
  for (uint32_t i = 0; i < size; ++i) WriteMemory8(address + i, static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace qel
