// The S3's 2D engine in the 8514/A register style: 16-bit registers at the
// xxE8h ports (with aliases at xx48h), a command register whose write runs
// the whole drawing operation before the port write returns, and a pixel
// path with scissors, mixes, a write mask and colour compare. The engine
// draws straight into display memory with its own pitch from CR50; the
// drawing operations themselves live in s3_engine_draw.cpp.
//
// Every register value comes from the guest, so every address the engine
// forms is checked against the end of display memory before it is used.
#include <algorithm>
#include <cstring>

#include "video/s3_coordinates.h"
#include "video/video_adapter.h"

namespace qel {

namespace {

// High bytes of the ports that are engine registers at their own number.
constexpr bool IsRegisterHighByte(uint32_t high) {
  // A high byte outside this set leaves the port unmapped, so EngineRegisterIndex returns -1:
  // reads then give all ones and writes are dropped.
  switch (high) {
    case 0x42: case 0x45: case 0x46: case 0x4A: case 0x82: case 0x86: case 0x8A: case 0x8E: case 0x92:
    case 0x96: case 0x9A: case 0x9E: case 0xA2: case 0xA6: case 0xAA: case 0xAE: case 0xB2: case 0xB6:
    case 0xBA: case 0xBE: case 0xCA: case 0xD2: case 0xE2: case 0xE6: case 0xEA: case 0xEE: case 0xFE:
      return true;
    default:
      return false;
  }
}

// High bytes of the alias ports xx48h-xx4Bh; each serves the register one
// high byte above at xxE8h.
constexpr bool IsAliasHighByte(uint32_t high) {
  // Each alias high byte is one below a register high byte in the set above. For example, 0x41
  // serves 0x42 and 0xE1 serves 0xE2.
  switch (high) {
    case 0x41: case 0x45: case 0x49: case 0x81: case 0x85: case 0x89: case 0x8D: case 0x91: case 0x95:
    case 0x99: case 0x9D: case 0xA1: case 0xA5: case 0xA9: case 0xAD: case 0xB1: case 0xB5: case 0xB9:
    case 0xBD: case 0xD1: case 0xE1:
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t VideoAdapter::EngineRegisterIndex(uint16_t port) {
  const uint32_t high = port >> 8;
  const uint32_t low = port & 0xFF;
  // This test must come before the general one. 0x45 is also a register high byte, so without it
  // 0x45E8-0x45EB would map to themselves instead of to 0x46E8-0x46EB.
  if (port >= 0x45E8 && port <= 0x45EB) return port + 0x100;
  if (low >= 0xE8 && low <= 0xEF && IsRegisterHighByte(high)) return port;
  // The alias moves up one high byte and adds 0xA0 to the low byte. For example, 0x9948 gives
  // ((0x99 + 1) << 8) | 0xE8 = 0x9AE8, and 0x994B gives 0x9AEB.
  if (low >= 0x48 && low <= 0x4B && IsAliasHighByte(high)) return static_cast<int32_t>(((high + 1) << 8) | (low + 0xA0));
  return -1;
}

uint32_t VideoAdapter::EngineScreenWidth() const {
  // Only bits 7, 6 and 0 of CR50 select the pitch. The unlisted combinations 0x41 and 0xC1 fall to
  // the default of 1024 pixels. For example, CR50 = 0x81 gives 1600.
  switch (s3cr[0x50] & 0xC1) {
    case 0x00: return (s3cr[0x31] & 0x02) ? 2048 : 1024;
    case 0x01: return 1152;
    case 0x40: return 640;
    case 0x80: return (advancedFunctionControl & 0x04) ? 1600 : 800;
    case 0x81: return 1600;
    case 0xC0: return 1280;
    default: return 1024;
  }
}

uint32_t VideoAdapter::EnginePixelMask() const {
  // CR50 bits 4-5 give the pixel size. At the 16-bit setting, 15 bits per pixel drops the top bit,
  // so colour compare and the mixes ignore it.
  switch ((s3cr[0x50] >> 4) & 3) {
    case 0: return 0xFF;
    case 1: return bitsPerPixel == 15 ? 0x7FFF : 0xFFFF;
    case 2: return 0xFFFFFF;
    default: return 0xFFFFFFFFu;
  }
}

// Returns -1 when the pixel is at a negative coordinate or does not fit whole in display memory.
// Every caller that writes relies on this test. The product is formed in 64 bits. For example, x =
// 10, y = 2 at pitch 1024 with 2 bytes per pixel gives 2*1024*2 + 10*2 = 4116.
int64_t VideoAdapter::EnginePixelAddress(int32_t x, int32_t y) const {
  if (x < 0 || y < 0) return -1;
  const uint64_t bytes = EngineBytesPerPixel();
  const uint64_t address = uint64_t(uint32_t(y)) * EngineScreenWidth() * bytes + uint64_t(uint32_t(x)) * bytes;
  if (address + bytes > kVramSize) return -1;
  return static_cast<int64_t>(address);
}

uint32_t VideoAdapter::ReadEnginePixel(int32_t x, int32_t y) const {
  const int64_t address = EnginePixelAddress(x, y);
  // A pixel off screen or past the end of memory reads as 0, so copies and pattern fetches from
  // there see black.
  if (address < 0) return 0;
  uint32_t value = 0;
  std::memcpy(&value, vram.data() + address, EngineBytesPerPixel());
  return value;
}

void VideoAdapter::WriteEnginePixel(int64_t address, uint32_t value) {
  // No bounds test here: the address must come from a non-negative EnginePixelAddress result for
  // the same pixel size.
  std::memcpy(vram.data() + address, &value, EngineBytesPerPixel());
}

// ---- register reads ----

uint8_t VideoAdapter::ReadMultifunction(bool highByte) {
  // The low four bits of readSelect choose the register. Selections 11-15 read 0xFFFF.
  const uint32_t s = readSelect & 0x0F;
  uint32_t value;
  switch (s) {
    case 0: case 1: case 2: case 3: case 4: value = multifunction[s]; break;
    case 5: value = multifunction[10]; break;
    case 6: value = multifunction[14]; break;
    case 7: value = EngineRegister16(0x9AE8); break;
    case 8: value = subsystemControl; break;
    case 9: value = register46E8; break;
    case 10: value = multifunction[13]; break;
    default: value = 0xFFFF; break;
  }
  // Reading only the low byte leaves the selection alone.
  if (!highByte) return static_cast<uint8_t>(value);
  // Each high-byte read advances the selection, wrapping at 16, so successive 16-bit reads walk
  // through the registers. For example, selection 4 becomes 5.
  readSelect = static_cast<uint8_t>((readSelect + 1) & 0x0F);
  uint8_t high = static_cast<uint8_t>(value >> 8);
  if (s == 7) high &= 0x0F;
  if (s == 8) high &= 0x1F;
  return high;
}

uint8_t VideoAdapter::ReadEngineRegister8(uint16_t port) {
  const int32_t r = EngineRegisterIndex(port);
  if (r < 0) return 0xFF;
  switch (r) {
    // Bit 1 is set while an image transfer is active and bit 3 otherwise. The pending interrupt
    // bits are ORed in.
    case 0x42E8: return static_cast<uint8_t>((transfer.active ? 0x02 : 0x08) | interruptStatus);
    case 0x42E9: return static_cast<uint8_t>(subsystemControl >> 8);
    case 0x46E8: return static_cast<uint8_t>(register46E8);
    case 0x46E9: return static_cast<uint8_t>(register46E8 >> 8);
    case 0x4AE8: return advancedFunctionControl;
    case 0x4AE9: return 0x00;
    case 0x9AE8: return 0x00;
    case 0x9AE9: return transfer.active ? 0x04 : 0x00;
    case 0xBEE8: return ReadMultifunction(false);
    case 0xBEE9: return ReadMultifunction(true);
    case 0xE2E8: case 0xE2E9: case 0xE2EA: case 0xE2EB: return 0xFF;
    // Every other mapped register reads back the byte last stored in engineImage.
    default: return engineImage[static_cast<uint32_t>(r)];
  }
}

uint32_t VideoAdapter::ReadEngineRegister(uint16_t port, uint32_t bits) {
  if (bits <= 8) return ReadEngineRegister8(port);
  const uint32_t size = bits >= 32 ? 4 : 2;
  const int32_t r = EngineRegisterIndex(port);
  if (r < 0) return size == 4 ? 0xFFFFFFFFu : 0xFFFFu;
  // A 16- or 32-bit read of the command register, or of an alias of it, returns 0x0400 instead of
  // the stored bytes.
  if (r == 0x9AE8) return 0x0400;
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) {
    // Byte i of the result comes from port + i, so the lowest port is the least significant byte.
    value |= uint32_t{ReadEngineRegister8(static_cast<uint16_t>(port + i))} << (8 * i);
  }
  return value;
}

// ---- register writes ----

void VideoAdapter::WriteMultifunction(uint16_t value) {
  // The top nibble picks the register. For example, 0xA0C0 stores 0x0C0 in index 10. Index 15 only
  // sets readSelect, and 13 and 14 keep their index nibble.
  const uint32_t index = value >> 12;
  if (index == 15) {
    readSelect = value & 0x0F;
  } else if (index == 13 || index == 14) {
    multifunction[index] = value;
  } else {
    multifunction[index] = value & 0x0FFF;
  }
}

void VideoAdapter::WriteEngineRegister8(uint16_t port, uint8_t value) {
  const int32_t mapped = EngineRegisterIndex(port);
  if (mapped < 0) return;
  const uint32_t r = static_cast<uint32_t>(mapped);
  switch (r) {
    case 0x42E8:
      // Each 1 bit written to the low byte clears that interrupt status bit.
      interruptStatus &= static_cast<uint8_t>(~value);
      subsystemControl = static_cast<uint16_t>((subsystemControl & 0xFF00) | value);
      return;
    case 0x42E9:
      subsystemControl = static_cast<uint16_t>((subsystemControl & 0x00FF) | (value << 8));
      return;
    case 0x46E8: case 0x46E9:
      engineImage[r] = value;
      register46E8 = static_cast<uint16_t>(r == 0x46E8 ? ((register46E8 & 0xFF00) | value)
                                                       : ((register46E8 & 0x00FF) | (value << 8)));
      return;
    case 0x4AE8:
      engineImage[r] = value;
      advancedFunctionControl = value;
      // Runs after advancedFunctionControl is stored, so the mode update sees the new value.
      UpdateEnhancedMode();
      return;
    case 0x4AE9:
      return;
    default:
      break;
  }
  // Stored before the side effects below, because they read the register image back.
  engineImage[r] = value;
  if (r >= 0xE2E8 && r <= 0xE2EB) {
    WritePixelTransfer(value, 1);
  } else if (r == 0xBEE9) {
    // Only the high-byte write commits, so a guest writing bytes must write BEE8 first.
    WriteMultifunction(static_cast<uint16_t>(EngineRegister16(0xBEE8)));
  } else if (r == 0x9AE9) {
    // Status bit 3 is clear while the command runs. It comes back afterwards unless the command
    // left an image transfer waiting for host data.
    interruptStatus &= static_cast<uint8_t>(~0x08);
    ExecuteEngineCommand(static_cast<uint16_t>(EngineRegister16(0x9AE8)));
    if (!transfer.active) interruptStatus |= 0x08;
  }
}

void VideoAdapter::WriteEngineRegister(uint16_t port, uint32_t value, uint32_t size) {
  // The size may be given in bits or in bytes. For example, 16 becomes 2 and 8 becomes 1. Any
  // result other than 2 or 4 is treated as 1.
  if (size > 4) size /= 8;
  if (size != 2 && size != 4) size = 1;
  // A wide write to the pixel-transfer port, including through an alias, reaches the transfer as
  // one unit, so it can supply several pixels at once.
  if (size > 1 && EngineRegisterIndex(port) == 0xE2E8) {
    for (uint32_t i = 0; i < size; ++i) engineImage[0xE2E8 + i] = static_cast<uint8_t>(value >> (8 * i));
    WritePixelTransfer(value, size);
    return;
  }
  for (uint32_t i = 0; i < size; ++i) {
    // Bytes go in ascending port order, so the command high byte is stored last and the command
    // starts with both of its bytes in place.
    WriteEngineRegister8(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

// ---- the pixel path ----

bool VideoAdapter::ColorComparePasses(uint32_t value) const {
  // With bit 8 of multifunction[14] clear, every pixel passes.
  if (!(multifunction[14] & 0x100)) return true;
  const uint32_t m = EnginePixelMask();
  const bool differs = (value & m) != (EngineRegister32(0xB2E8) & m);
  const bool equalPasses = (multifunction[14] & 0x80) != 0;
  // With bit 7 set, pixels equal to the compare colour in 0xB2E8 pass. With bit 7 clear, only
  // differing pixels pass.
  return differs != equalPasses;
}

namespace {

uint32_t ApplyMix(uint32_t function, uint32_t s, uint32_t d) {
  // The low four bits pick one of sixteen logical functions of source s and destination d. For
  // example, 7 copies the source and 3 keeps the destination. Results use all 32 bits, and
  // EnginePutPixel masks them.
  switch (function & 0x0F) {
    case 0: return ~d;
    case 1: return 0;
    case 2: return 0xFFFFFFFFu;
    case 3: return d;
    case 4: return ~s;
    case 5: return s ^ d;
    case 6: return ~(s ^ d);
    case 7: return s;
    case 8: return ~(s & d);
    case 9: return ~s | d;
    case 10: return ~d | s;
    case 11: return s | d;
    case 12: return s & d;
    case 13: return s & ~d;
    case 14: return ~s & d;
    default: return ~(s | d);
  }
}

}  // namespace

void VideoAdapter::EnginePutPixel(int32_t x, int32_t y, uint32_t colour, uint8_t mix, uint32_t host, bool use) {
  // Nothing is drawn unless command bits 0 and 4 are both set. This is why ExecuteEngineCommand
  // stores lastCommand before drawing.
  if ((lastCommand & 0x11) != 0x11) return;
  // The scissors are inclusive and 12 bits wide: left in index 2, right in index 4, top in index
  // 1, bottom in index 3.
  if (x < int32_t(multifunction[2] & 0xFFF) || x > int32_t(multifunction[4] & 0xFFF)) return;
  if (y < int32_t(multifunction[1] & 0xFFF) || y > int32_t(multifunction[3] & 0xFFF)) return;
  const int64_t address = EnginePixelAddress(x, y);
  if (address < 0) return;
  const uint32_t m = EnginePixelMask();
  uint32_t d = 0;
  std::memcpy(&d, vram.data() + address, EngineBytesPerPixel());
  uint32_t s;
  // Mix bits 5-6 select the source: background colour, foreground colour, host data, or the given
  // colour when use is set and 0 otherwise.
  switch ((mix >> 5) & 3) {
    case 0: s = EngineRegister32(0xA2E8); break;
    case 1: s = EngineRegister32(0xA6E8); break;
    case 2: s = host; break;
    default: s = use ? colour : 0; break;
  }
  s &= m;
  d &= m;
  // Bits set in the write mask 0xAAE8 take the mix result, and the rest keep the destination. For
  // example, at 8 bits with mask 0x0F, destination 0xA5 and result 0x3C give 0xAC.
  const uint32_t w = m & EngineRegister32(0xAAE8);
  WriteEnginePixel(address, (ApplyMix(mix, s, d) & w) | (d & ~w));
}

// ---- commands ----

void VideoAdapter::ExecuteEngineCommand(uint16_t cmd) {
  // Stored first because EnginePutPixel checks it for every pixel drawn.
  lastCommand = cmd;
  // Command bits 13-15 give the type, and bit 11 adds 8. For example, 0x40B3 is type 2, a
  // rectangle fill.
  const uint32_t type = (cmd >> 13) | ((cmd & 0x0800) ? 8 : 0);
  const int32_t x = Coordinate12(EngineRegister16(0x86E8));
  const int32_t y = Coordinate12(EngineRegister16(0x82E8));
  const uint32_t mixSelect = (multifunction[10] >> 6) & 3;
  // With bit 8 set, a type 2 command only starts an image transfer. The pixels then arrive through
  // the pixel-transfer register, and types 1 and 2 draw nothing now.
  if (cmd & 0x0100) {
    if (type == 2) BeginImageTransfer(cmd);
    if (type == 1 || type == 2) return;
  }
  switch (type) {
    case 1:
      EngineLine(cmd);
      break;
    case 2: {
      // A rectangle fill draws and moves the position only with mix select 0.
      if (mixSelect != 0) break;
      int32_t width = int32_t(EngineRegister16(0x96E8) & 0xFFF) + 1;
      // Bit 2 drops the last pixel of each row. A width field of 0 then leaves nothing to fill.
      if (cmd & 0x04) width -= 1;
      const int32_t height = int32_t(multifunction[0] & 0xFFF) + 1;
      if (width > 0) EngineRectFill(cmd, x, y, width, height);
      const int32_t xStep = (cmd & 0x20) ? 1 : -1;
      const int32_t yStep = (cmd & 0x80) ? 1 : -1;
      // The current position moves past the rectangle, wrapped to 12 bits. For example, x = 100,
      // width 50, step +1 gives 150, and y = 10, height 20, step -1 gives 0xFF6, which
      // Coordinate12 reads back as -10.
      const uint32_t newX = uint32_t(x + width * xStep) & 0xFFF;
      const uint32_t newY = uint32_t(y + height * yStep) & 0xFFF;
      engineImage[0x86E8] = uint8_t(newX);
      engineImage[0x86E9] = uint8_t(newX >> 8);
      engineImage[0x82E8] = uint8_t(newY);
      engineImage[0x82E9] = uint8_t(newY >> 8);
      break;
    }
    case 6:
      EngineBitBlt(cmd);
      break;
    case 7:
      EnginePatternFill(cmd);
      break;
    default:
      break;
  }
}

}  // namespace qel
