// The S3's memory-mapped register windows: the old one over A0000h-AFFFFh
// (CR53 bit 4) and the new 128 KiB one 16 MiB above the linear base (CR53
// bit 3). Both carry the pixel-transfer data in their first 32 KiB, the
// engine registers packed at 8100h-816Fh, and the VGA ports at 83B0h-83DFh;
// the new window also reaches the PCI registers and the interrupt
// registers. Offsets are formed in 64 bits so that no address near either
// end of the 4 GiB space can wrap into a window.
#include "video/video_adapter.h"

namespace qel {

namespace {

// The new window starts this far above the linear base.
constexpr int64_t kNewMmioDistance = 0x1000000;
constexpr uint32_t kNewMmioSize = 0x20000;
// Offsets below this in either window are pixel-transfer data.
constexpr uint32_t kPixelDataEnd = 0x8000;

}  // namespace

int32_t VideoAdapter::OldMmioOffset(uint32_t address) const {
  // The window is exactly the 64 KiB at A0000h, so offsets run from 0 to 0xFFFF.
  if (adapterType != 3 || !(s3cr[0x53] & 0x10) || address < 0xA0000 || address >= 0xB0000) return -1;
  return static_cast<int32_t>(address - 0xA0000);
}

int32_t VideoAdapter::NewMmioOffset(uint32_t address) const {
  if (adapterType != 3 || !(pciCommand & 0x02) || !(s3cr[0x53] & 0x08)) return -1;
  // The new window stays closed when the linear base is unset, is at A0000h, or the window is the
  // 64 KiB size.
  if (linearBase == 0 || linearBase == 0xA0000 || LinearWindowSize() == 0x10000) return -1;
  // Signed 64-bit arithmetic makes addresses below the window negative instead of wrapping. For
  // example, base 0xE0000000 and address 0xE1008100 give offset 0x8100.
  const int64_t offset = int64_t{address} - int64_t{linearBase} - kNewMmioDistance;
  if (offset < 0 || offset >= kNewMmioSize) return -1;
  return static_cast<int32_t>(offset);
}

int32_t VideoAdapter::MmioRegisterPort(uint32_t offset) {
  // Each entry maps an even packed offset to a port. The odd offset after it reaches that port's
  // high byte, so 0x8101 gives 0x82E9. Two ports, 0x8EE8 and 0x96E8, are each reached from two
  // offsets.
  static constexpr uint16_t kPacked[][2] = {
      {0x8100, 0x82E8}, {0x8102, 0x86E8}, {0x8104, 0x82EA}, {0x8106, 0x86EA}, {0x8108, 0x8AE8},
      {0x810A, 0x8EE8}, {0x810C, 0x8AEA}, {0x810E, 0x8EEA}, {0x8110, 0x92E8}, {0x8112, 0x92EE},
      {0x8118, 0x9AE8}, {0x811A, 0x9AEA}, {0x811C, 0x9EE8}, {0x8120, 0xA2E8}, {0x8122, 0xA2EA},
      {0x8124, 0xA6E8}, {0x8126, 0xA6EA}, {0x8128, 0xAAE8}, {0x812A, 0xAAEA}, {0x812C, 0xAEE8},
      {0x812E, 0xAEEA}, {0x8130, 0xB2E8}, {0x8132, 0xB2EA}, {0x8134, 0xB6E8}, {0x8136, 0xBAE8},
      {0x814A, 0x96E8}, {0x814C, 0x96EA}, {0x8150, 0xD2E8}, {0x8154, 0x8EE8}, {0x8156, 0x96E8},
      {0x8164, 0xE6E8}, {0x8166, 0xE6EA}, {0x8168, 0xEAE8}, {0x816A, 0xEAEA}, {0x816C, 0xEEE8},
      {0x816E, 0xEEEA},
  };
  const uint32_t even = offset & ~1u;
  for (const auto& entry : kPacked) {
    // Linear search over the table. Offsets not in the table, such as 0x8114, return -1.
    if (entry[0] == even) return entry[1] + static_cast<int32_t>(offset & 1);
  }
  return -1;
}

int32_t VideoAdapter::MmioMultifunctionIndex(uint32_t offset) {
  // Each two bytes from 0x8138 hold one register. For example, 0x8140 and 0x8141 both give (8 / 2)
  // = index 10, and 0x8148 gives index 0.
  static constexpr int8_t kIndex[9] = {1, 2, 3, 4, 10, 13, 14, 15, 0};
  if (offset < 0x8138 || offset > 0x8149) return -1;
  return kIndex[(offset - 0x8138) / 2];
}

// What both windows share; the window-specific registers are decoded by the
// callers first.
uint8_t VideoAdapter::ReadMmioCommon(uint32_t offset, bool oldWindow) {
  // Reads of the pixel-data area return 0xFF.
  if (offset < kPixelDataEnd) return 0xFF;
  if (const int32_t index = MmioMultifunctionIndex(offset); index >= 0) {
    return static_cast<uint8_t>(multifunction[index] >> ((offset & 1) * 8));
  }
  if (const int32_t port = MmioRegisterPort(offset); port >= 0) {
    return ReadEngineRegister8(static_cast<uint16_t>(port));
  }
  if (offset >= 0x83B0 && offset <= 0x83DF) {
    uint16_t port = static_cast<uint16_t>(offset - 0x8000);
    // The monochrome CRT ports 3B4h, 3B5h and 3BAh are served as their colour counterparts at
    // 3D4h, 3D5h and 3DAh.
    if (port == 0x3B4 || port == 0x3B5 || port == 0x3BA) port += 0x20;
    return static_cast<uint8_t>(ReadPort(port, 1));
  }
  // The old window also accepts an engine port number used directly as an offset. For example,
  // offset 0x9AE8 reaches the command register, but only after the packed ranges above fail to
  // match.
  if (oldWindow && offset <= 0xFFFF && EngineRegisterIndex(static_cast<uint16_t>(offset)) >= 0) {
    return ReadEngineRegister8(static_cast<uint16_t>(offset));
  }
  return 0xFF;
}

void VideoAdapter::WriteMmioCommon(uint32_t offset, uint8_t value, bool oldWindow) {
  if (offset < kPixelDataEnd) {
    // Each byte written here feeds the image transfer as a single byte.
    WritePixelTransfer(value, 1);
    return;
  }
  if (const int32_t index = MmioMultifunctionIndex(offset); index >= 0) {
    uint16_t& reg = multifunction[index];
    const bool high = offset & 1;
    // Unlike WriteMultifunction, the old window keeps only three bits of readSelect and stores
    // index 15 with its index nibble forced.
    if (index == 15 && oldWindow) {
      if (!high) {
        readSelect = value & 7;
        reg = static_cast<uint16_t>(value | 0xF000);
      } else {
        reg = static_cast<uint16_t>((value << 8) | readSelect | 0xF000);
      }
      return;
    }
    // The other registers take the written byte as is. Indices 13 and 14 then have their index
    // nibble forced. For example, writing 0x01 to the high byte of index 13 gives 0xD1xx.
    reg = static_cast<uint16_t>(high ? ((reg & 0x00FF) | (value << 8)) : ((reg & 0xFF00) | value));
    if (index == 13) reg = static_cast<uint16_t>((reg & 0x0FFF) | 0xD000);
    if (index == 14) reg = static_cast<uint16_t>((reg & 0x0FFF) | 0xE000);
    return;
  }
  if (const int32_t port = MmioRegisterPort(offset); port >= 0) {
    // Going through the port path keeps side effects such as starting a command on the 0x9AE9
    // byte.
    WriteEngineRegister8(static_cast<uint16_t>(port), value);
    return;
  }
  if (offset >= 0x83B0 && offset <= 0x83DF) {
    uint16_t port = static_cast<uint16_t>(offset - 0x8000);
    if (port == 0x3B4 || port == 0x3B5 || port == 0x3BA) port += 0x20;
    WritePort(port, value, 1);
    return;
  }
  if (oldWindow && offset <= 0xFFFF && EngineRegisterIndex(static_cast<uint16_t>(offset)) >= 0) {
    WriteEngineRegister8(static_cast<uint16_t>(offset), value);
  }
}

uint8_t VideoAdapter::ReadOldMmio8(uint32_t offset) {
  // Old-window reads of the command register return the bytes of 0x0400: 0x8119 gives 0x04 and the
  // others 0. This matches the wide port read.
  if (offset >= 0x8118 && offset <= 0x811B) return static_cast<uint8_t>(0x00000400u >> (8 * (offset - 0x8118)));
  return ReadMmioCommon(offset, true);
}

void VideoAdapter::WriteOldMmio8(uint32_t offset, uint8_t value) { WriteMmioCommon(offset, value, true); }

uint8_t VideoAdapter::ReadNewMmio8(uint32_t offset) {
  // Only the new window exposes the first 64 bytes of PCI configuration space, here at
  // 0x8000-0x803F.
  if (offset >= 0x8000 && offset <= 0x803F) return ReadPciConfig(offset - 0x8000);
  switch (offset) {
    case 0x8504: return interruptStatus;
    case 0x8505: return interruptEnable;
    case 0x850C: return advancedFunctionControl;
    default: return ReadMmioCommon(offset, false);
  }
}

void VideoAdapter::WriteNewMmio8(uint32_t offset, uint8_t value) {
  if (offset >= 0x8000 && offset <= 0x803F) {
    WritePciConfig(static_cast<uint8_t>(offset - 0x8000), value);
    return;
  }
  switch (offset) {
    // Each 1 bit written clears that interrupt status bit, as on port 42E8h.
    case 0x8504: interruptStatus &= static_cast<uint8_t>(~value); return;
    case 0x8505: interruptEnable = value; return;
    // Sent through port 4AE8h so that the enhanced-mode update runs.
    case 0x850C: WriteEngineRegister8(0x4AE8, value); return;
    default: WriteMmioCommon(offset, value, false); return;
  }
}

// The packed registers taken whole by a 2- or 4-byte write: the low word to
// one register and, for 4 bytes, the high word to its partner.
bool VideoAdapter::WriteMmio32(uint16_t offset, uint32_t value, uint32_t size) {
  // Returns false when the size or offset is not handled here, and then nothing has been written.
  if (size != 2 && size != 4) return false;
  const uint16_t low = static_cast<uint16_t>(value);
  const uint16_t high = static_cast<uint16_t>(value >> 16);
  const bool wide = size == 4;
  // Each word goes through the two-byte port path, so a command word starts its command only after
  // both of its bytes are stored.
  const auto engine = [this](uint16_t port, uint16_t v) { WriteEngineRegister(port, v, 2); };
  const auto setReadSelect = [this](uint16_t v) {
    readSelect = v & 7;
    multifunction[15] = static_cast<uint16_t>(v | 0xF000);
  };
  // Pairs: offset, low-word port, high-word port.
  static constexpr uint16_t kPairs[][3] = {
      {0x8100, 0x82E8, 0x86E8}, {0x8104, 0x82EA, 0x86EA}, {0x8108, 0x8AE8, 0x8EE8},
      {0x810C, 0x8AEA, 0x8EEA}, {0x8134, 0xB6E8, 0xBAE8},
  };
  // For example, a 4-byte write of 0x00640032 at 0x8100 gives 0x82E8 the value 0x0032 and 0x86E8
  // the value 0x0064. A 2-byte write stops after the low word.
  for (const auto& pair : kPairs) {
    if (pair[0] != offset) continue;
    engine(pair[1], low);
    if (wide) engine(pair[2], high);
    return true;
  }
  static constexpr uint16_t kLowOnly[][2] = {
      {0x8102, 0x86E8}, {0x8106, 0x86EA}, {0x810A, 0x8EE8}, {0x810E, 0x8EEA}, {0x8110, 0x92E8},
      {0x8118, 0x9AE8}, {0x8120, 0xA2E8}, {0x8124, 0xA6E8}, {0x8128, 0xAAE8}, {0x812C, 0xAEE8},
      {0x8130, 0xB2E8}, {0x8136, 0xBAE8}, {0x814A, 0x96E8},
  };
  // For these offsets the high word of a 4-byte write is dropped. For example, 0x8118 writes only
  // the command word and runs it.
  for (const auto& entry : kLowOnly) {
    if (entry[0] != offset) continue;
    engine(entry[1], low);
    return true;
  }
  // Multifunction registers are stored directly, without the top-nibble decoding of
  // WriteMultifunction. Indices 0-4 and 10 keep all 16 bits, while 13 and 14 have their index
  // nibble forced.
  switch (offset) {
    case 0x8138:
      multifunction[1] = low;
      if (wide) multifunction[2] = high;
      return true;
    case 0x813C:
      multifunction[3] = low;
      if (wide) multifunction[4] = high;
      return true;
    case 0x8140:
      multifunction[10] = low;
      if (wide) multifunction[13] = static_cast<uint16_t>((high & 0xFFF) | 0xD000);
      return true;
    case 0x8144:
      multifunction[14] = static_cast<uint16_t>((low & 0xFFF) | 0xE000);
      if (wide) setReadSelect(high);
      return true;
    case 0x8148:
      multifunction[0] = low;
      // The high word at 0x8148 goes to 0x96E8 through the port path.
      if (wide) engine(0x96E8, high);
      return true;
    case 0x813A: multifunction[2] = low; return true;
    case 0x813E: multifunction[4] = low; return true;
    case 0x8142: multifunction[13] = static_cast<uint16_t>((low & 0xFFF) | 0xD000); return true;
    case 0x8146: setReadSelect(low); return true;
    default: return false;
  }
}

}  // namespace qel
