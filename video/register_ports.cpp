// The adapter's I/O ports at 3B0h-3DFh: CRT controller, sequencer, graphics
// and attribute controllers, misc output, input status, DAC and the CGA mode
// and colour registers. Each adapter type decodes only the ports its
// hardware had; the S3 adds extended CRTC and sequencer registers, some of
// which read fixed identification values or update the SVGA geometry.
#include <algorithm>

#include "video/video_adapter.h"

namespace qel {

// Sizes above 4 are taken as bit counts, so 16 and 32 become 2 and 4; any other size becomes one
// byte. Engine ports take the whole access. Other reads are assembled little-endian from
// consecutive byte ports, so a word read at 3C4h returns the index in the low byte and the 3C5h
// data in the high byte.
uint32_t VideoAdapter::ReadPort(uint16_t port, uint32_t size) {
  if (size > 4) size /= 8;
  if (size != 2 && size != 4) size = 1;
  // The palette tracker samples the beam once per port access, before the
  // access changes anything; DAC data accesses do not sample it.
  if (port != 0x3C9) TrackPaletteSplit();
  if (IsEnginePort(port)) return size == 1 ? ReadEngineRegister8(port) : ReadEngineRegister(port, size * 8);
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= uint32_t{ReadPortByte(static_cast<uint16_t>(port + i))} << (8 * i);
  return value;
}

// Byte i goes to port + i, so writing 3F0Ch as a word to 3D4h selects CR index 0Ch and then writes
// 3Fh to it.
void VideoAdapter::WritePort(uint16_t port, uint32_t value, uint32_t size) {
  if (size > 4) size /= 8;
  if (size != 2 && size != 4) size = 1;
  if (port != 0x3C9) TrackPaletteSplit();
  if (IsEnginePort(port)) {
    WriteEngineRegister(port, value, size);
    return;
  }
  for (uint32_t i = 0; i < size; ++i) {
    WritePortByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint8_t VideoAdapter::ReadPortByte(uint16_t port) {
  const bool ega = adapterType >= 1;
  const bool vga = adapterType >= 2;
  switch (port) {
    case 0x3B4: case 0x3D4: return crIndex;
    case 0x3B5: case 0x3D5: return ReadCrtcData();
    // Reading the status resets the attribute flip-flop, so the next 3C0h write is taken as an
    // index.
    case 0x3BA: case 0x3DA: {
      const uint8_t status = ReadInputStatus1();
      arFlipFlop = 0;
      return status;
    }
    case 0x3C1: return ega ? ar[arIndex & 0x1F] : 0xFF;
    case 0x3C4: return srIndex;
    case 0x3C5: return ReadSequencerData();
    case 0x3C6: return vga ? dacMask : 0xFF;
    case 0x3C7: return vga ? dacReadIndex : 0xFF;
    case 0x3C8: return vga ? dacWriteIndex : 0xFF;
    // Returns the stored component shifted down to 6 bits. The index advances only after red,
    // green and blue have been read.
    case 0x3C9: {
      if (!vga) return 0xFF;
      const uint8_t result = dac[dacReadIndex][dacReadComponent % 3] >> 2;
      if (++dacReadComponent >= 3) {
        dacReadComponent = 0;
        ++dacReadIndex;  // wraps at 256 with the u8
      }
      return result;
    }
    case 0x3CC: return miscOutput;
    case 0x3CE: return grIndex;
    case 0x3CF: return ega ? gr[grIndex] : 0xFF;
    case 0x3D8: return cgaMode;
    case 0x3D9: return cgaColour;
    default: return 0xFF;
  }
}

void VideoAdapter::WritePortByte(uint16_t port, uint8_t value) {
  const bool ega = adapterType >= 1;
  const bool vga = adapterType >= 2;
  switch (port) {
    case 0x3B4: case 0x3D4:
      // The S3 ignores bit 7, so indices 80h-FFh fold onto 00h-7Fh.
      crIndex = adapterType == 3 ? (value & 0x7F) : value;
      break;
    case 0x3B5: case 0x3D5: WriteCrtcData(value); break;
    case 0x3C0:
      if (!ega) break;
      // Port 3C0h alternates between index and data; an index write also latches bit 5 as
      // paletteAddressSource.
      if (arFlipFlop == 0) {
        arIndex = value & 0x1F;
        paletteAddressSource = (value >> 5) & 1;
        arFlipFlop = 1;
      } else {
        ar[arIndex & 0x1F] = value;
        arFlipFlop = 0;
      }
      break;
    case 0x3C2: miscOutput = value; break;
    case 0x3C4: srIndex = value; break;
    case 0x3C5: WriteSequencerData(value); break;
    case 0x3C6: if (vga) dacMask = value; break;
    case 0x3C7:
      if (vga) {
        dacReadIndex = value;
        dacReadComponent = 0;
      }
      break;
    case 0x3C8:
      if (vga) {
        // Closes any burst still open before SampleBeamForBurst receives the new index.
        TrackPaletteSplit();
        SampleBeamForBurst(value);
        dacWriteIndex = value;
        dacWriteComponent = 0;
      }
      break;
    case 0x3C9:
      if (!vga) break;
      // Each 6-bit value goes through ExpandDac6. After the third component the index advances and
      // an open burst counts one whole entry. TrackPaletteSplit discards a burst that ends
      // mid-entry.
      dac[dacWriteIndex][dacWriteComponent % 3] = ExpandDac6(value);
      if (++dacWriteComponent >= 3) {
        dacWriteComponent = 0;
        ++dacWriteIndex;
        if (burstOpen) ++burstCount;
      }
      break;
    case 0x3CE: if (ega) grIndex = value; break;
    case 0x3CF:
      if (ega) {
        gr[grIndex] = value;
        planDirty = true;
      }
      break;
    case 0x3D8: cgaMode = value; break;
    case 0x3D9: cgaColour = value; break;
    default: break;
  }
}

// Registers below 20h, or on any adapter other than the S3, read as stored. S3 extended indices
// return live state, with bank, start and offset bits reassembled from the fields that hold them.
// Reading 45h resets both cursor colour stack pointers.
uint8_t VideoAdapter::ReadCrtcData() {
  const uint8_t index = crIndex;
  if (adapterType != 3 || index < 0x20) return cr[index];
  switch (index) {
    case 0x24: case 0x26: return static_cast<uint8_t>((paletteAddressSource ? 0x20 : 0) | (arIndex & 0x1F));
    case 0x2D: return 0x88;
    case 0x2E: return 0x11;
    case 0x2F: return 0x00;
    case 0x30: return 0xE1;
    case 0x35: return static_cast<uint8_t>((s3cr[0x35] & 0xF0) | (bank & 0x0F));
    case 0x37: return 0x2B;
    case 0x38: return cr38Key;
    case 0x39: return cr39Key;
    case 0x42: return 0x0D;
    case 0x43: return static_cast<uint8_t>((s3cr[0x43] & 0xFB) | ((offsetHighBits >> 8) & 1) << 2);
    case 0x45:
      foregroundStackPointer = backgroundStackPointer = 0;
      return s3cr[0x45] | 0xA0;
    case 0x51:
      // For example, a bank of 30h shows as 0Ch in bits 2-3.
      return static_cast<uint8_t>(((offsetHighBits >> 4) & 0x30) | ((startHighBits >> 2) & 0x03) |
                                  ((bank >> 2) & 0x0C) | (s3cr[0x51] & 0xC0));
    case 0x5C: {
      // Reports the clock select from misc output bits 2-3, or from CR42's low nibble when those
      // bits are 3.
      uint8_t clockSelect = (miscOutput >> 2) & 3;
      if (clockSelect == 3) clockSelect = s3cr[0x42] & 0x0F;
      return static_cast<uint8_t>((s3cr[0x5C] & 0xF0) | clockSelect);
    }
    case 0x69: return static_cast<uint8_t>(startHighBits & 0x1F);
    case 0x6A: return static_cast<uint8_t>(bank & 0x7F);
    case 0x6C: return 0x00;
    default: return s3cr[index];
  }
}

// In SVGA mode, writes to the width, height and offset registers re-derive the geometry, and
// writes to the start registers recompute the display start. A CR0D write in mode 0Dh with a
// pending colour set arms the split, copying that set into secondColourSet.
void VideoAdapter::WriteCrtcData(uint8_t value) {
  const uint8_t index = crIndex;
  if (adapterType == 3 && index >= 0x20) {
    WriteS3Crtc(index, value);
  } else {
    cr[index] = value;
    if (adapterType == 3 && svgaActive) {
      if (index == 0x01 || index == 0x07 || index == 0x12 || index == 0x13 || index == 0x17) {
        UpdateSvgaGeometry(false);
      } else if (index == 0x08 || index == 0x0C || index == 0x0D) {
        RecomputeDisplayStart();
      }
    }
    if (index == 0x0E) cursorCell = static_cast<uint16_t>((cursorCell & 0x00FF) | (value << 8));
    if (index == 0x0F) cursorCell = static_cast<uint16_t>((cursorCell & 0xFF00) | value);
    if (index == 0x0D && biosMode == 0x0D && splitPending) {
      splitArmed = 1;
      splitPending = 0;
      secondColourSet = thirdColourSet;
      splitStartSeen = 1;
    }
  }
  // This runs after the store, so UpdateEnhancedMode sees the new value.
  if (adapterType == 3 &&
      (index == 0x31 || index == 0x50 || index == 0x65 || index == 0x66 || index == 0x67)) {
    UpdateEnhancedMode();
  }
}

void VideoAdapter::WriteS3Crtc(uint8_t index, uint8_t v) {
  switch (index) {
    case 0x38: cr38Key = v; s3cr[0x38] = v; break;
    case 0x39: cr39Key = v; s3cr[0x39] = v; break;
    case 0x35:
      // While CR38 holds 48h, CR35 replaces bank bits 0-3 and keeps bits 4-6.
      if (cr38Key == 0x48) {
        s3cr[0x35] = v & 0xF0;
        bank = static_cast<uint16_t>((bank & 0x70) | (v & 0x0F));
        vbeWindow = bank;
      }
      break;
    case 0x36: case 0x37: break;
    // CR6A sets all 7 bank bits at once, overriding CR35 and CR51.
    case 0x6A:
      s3cr[0x6A] = v & 0x7F;
      bank = vbeWindow = v & 0x7F;
      break;
    case 0x43:
      s3cr[0x43] = v & 0xFB;
      offsetHighBits = (offsetHighBits & ~0x100u) | (((v >> 2) & 1u) << 8);
      UpdateSvgaGeometry(false);
      break;
    case 0x51:
      s3cr[0x51] = v & 0xC0;
      bank = static_cast<uint16_t>((bank & 0x4F) | ((v & 0x0C) << 2));
      vbeWindow = bank;
      startHighBits = (startHighBits & ~0x0Cu) | ((v & 0x03u) << 2);
      offsetHighBits = (offsetHighBits & ~0x300u) | ((v & 0x30u) << 4);
      UpdateSvgaGeometry(false);
      if (svgaActive) RecomputeDisplayStart();
      break;
    case 0x69:
      s3cr[0x69] = v & 0x1F;
      startHighBits = v & 0x1F;
      if (svgaActive) RecomputeDisplayStart();
      break;
    // Each write fills the byte at the stack pointer: bytes 0, 1, 2, then back to 0.
    case 0x4A: case 0x4B: {
      uint8_t& pointer = index == 0x4A ? foregroundStackPointer : backgroundStackPointer;
      uint32_t& colour = index == 0x4A ? cursorForeground : cursorBackground;
      const uint8_t i = pointer < 3 ? pointer : 0;
      colour = (colour & ~(0xFFu << (8 * i))) | (uint32_t{v} << (8 * i));
      pointer = static_cast<uint8_t>(i + 1);
      s3cr[index] = v;
      break;
    }
    default:
      s3cr[index] = v;
      // CR31 bits 4-5 become start bits 16-17; CR51 supplies bits 18-19, and CR69 supplies all of
      // bits 16-20.
      if (index == 0x31) {
        cr31Bit3Clear = (v & 0x08) ? 0 : 1;
        startHighBits = (startHighBits & ~0x03u) | ((v >> 4) & 0x03u);
        if (svgaActive) RecomputeDisplayStart();
      } else if (index == 0x40) {
        enhancedRegisterAccess = v & 1;
      } else if (index == 0x58) {
        linearEnable = (v >> 4) & 1;
        UpdateLinearBase();
      } else if (index == 0x59 || index == 0x5A) {
        UpdateLinearBase();
      }
      break;
  }
}

// The start is CR0C:CR0D plus the CR08 bits 5-6 value, with startHighBits as bits 16-20. It counts
// 4-byte units, so CR0C = 01h and CR0D = 90h gives 400 units, byte 1600.
void VideoAdapter::RecomputeDisplayStart() {
  uint32_t start = ((uint32_t{cr[0x0C]} << 8) | cr[0x0D]) + ((cr[0x08] >> 5) & 3);
  start |= (startHighBits & 0x1F) << 16;
  startRegister = start;
  displayStart = (start * 4) % kVramSize;
}

// CR67 codes 1, 3, 5, 7 and 13 force the geometry. For any other code: if CR31 bit 3 is clear,
// multifunction entries 13 and 14 are cleared; if it is set, code 0 forces the geometry only when
// AR10 bit 0 and GR5 bit 6 are set.
void VideoAdapter::UpdateEnhancedMode() {
  const uint8_t code = s3cr[0x67] >> 4;
  const bool cr31Bit3 = (s3cr[0x31] & 0x08) != 0;
  if (code == 1 || code == 3 || code == 5 || code == 7 || code == 13) {
    UpdateSvgaGeometry(true);
  } else if (!cr31Bit3) {
    multifunction[13] = 0;
    multifunction[14] = 0;
  } else if (code == 0 && (ar[0x10] & 1) && (gr[5] & 0x40)) {
    UpdateSvgaGeometry(true);
  }
}

// Width comes from CR50, height from the 11-bit display end plus 1, and depth from CR67. For
// example, CR50 = 40h, CR67 = 50h and CR13 = A0h give 640 wide, 16 bits and a 1280-byte pitch.
void VideoAdapter::UpdateSvgaGeometry(bool force) {
  if (adapterType != 3) return;
  if (!svgaActive && !force) return;
  uint32_t newWidth;
  switch (s3cr[0x50] & 0xC1) {
    case 0x00: newWidth = (s3cr[0x31] & 0x02) ? 2048 : 1024; break;
    case 0x01: newWidth = 1152; break;
    case 0x40: newWidth = 640; break;
    case 0x80: newWidth = (advancedFunctionControl & 0x04) ? 1600 : 800; break;
    case 0x81: newWidth = 1600; break;
    case 0xC0: newWidth = 1280; break;
    default: newWidth = 1024; break;
  }
  // The height keeps bit 10 from CR5E, which the mode set writes for modes
  // taller than 1024 lines; without it such a mode would shrink on any
  // later CRTC write.
  uint32_t newHeight = (cr[0x12] | ((cr[0x07] >> 1) & 1u) << 8 | ((cr[0x07] >> 6) & 1u) << 9 |
                        ((s3cr[0x5E] >> 1) & 1u) << 10) + 1;
  // Heights below 300 lines fall back to the usual height for the width.
  if (newHeight < 300) {
    newHeight = newWidth == 640 ? 480 : newWidth == 800 ? 600 : newWidth == 1024 ? 768 : 480;
  }
  uint8_t bits = 8;
  uint32_t bytes = 1;
  switch (s3cr[0x67] >> 4) {
    case 3: bits = 15; bytes = 2; break;
    case 5: bits = 16; bytes = 2; break;
    case 7: bits = 24; bytes = 3; break;
    case 13: bits = 32; bytes = 4; break;
    default: break;
  }
  const uint32_t offset = (offsetHighBits & 0x300) | cr[0x13];
  uint32_t newPitch = newWidth * bytes;
  // The pitch is the larger of the visible line and the offset; an offset of 0 means the visible
  // line is used.
  if (offset != 0 && offset * 8 > newPitch) newPitch = offset * 8;
  // A frame that does not fit leaves every field unchanged.
  if (uint64_t{newPitch} * newHeight > kVramSize) return;
  svgaActive = 1;
  bitsPerPixel = bits;
  width = newWidth;
  height = newHeight;
  logicalLineBytes = pitch = newPitch;
  if (const uint16_t number = VbeModeNumberFor(newWidth, newHeight, bits)) vbeModeNumber = number;
  svgaBiosMode = 0;
}

// S3 extended sequencer indices start at 08h. SR08 acts as the unlock.
uint8_t VideoAdapter::ReadSequencerData() {
  const uint8_t index = srIndex;
  if (adapterType == 3 && index >= 0x08) {
    if (index == 0x08) return s3sr[0x08];
    // While SR08 is not 06h, indices up to 1Ah read 0 and higher ones read back their own index.
    // Once unlocked, SR17 cycles through four values, and each SR08 write restarts the cycle.
    if (s3sr[0x08] != 0x06) return index <= 0x1A ? 0x00 : index;
    if (index == 0x17) {
      static constexpr uint8_t kSequence[4] = {0x7B, 0xC0, 0x00, 0xDA};
      const uint8_t v = kSequence[sr17ReadCounter & 3];
      sr17ReadCounter = static_cast<uint8_t>((sr17ReadCounter + 1) & 3);
      return v;
    }
    return s3sr[index];
  }
  return sr[index];
}

// Extended writes are dropped while SR08 is not 06h. Unlocked, only SR10-13 and SR15 are stored,
// and writes to SR12, SR13 and SR15 restart lastClock. Standard register writes mark the plan
// dirty.
void VideoAdapter::WriteSequencerData(uint8_t value) {
  const uint8_t index = srIndex;
  if (adapterType == 3 && index >= 0x08) {
    if (index == 0x08) {
      s3sr[0x08] = value;
      sr17ReadCounter = 0;
      return;
    }
    if (s3sr[0x08] != 0x06) return;
    switch (index) {
      case 0x10: s3sr[0x10] = value; break;
      case 0x11: s3sr[0x11] = value & 0x7F; break;
      case 0x12: s3sr[0x12] = value; lastClock = NowNs(); break;
      case 0x13: s3sr[0x13] = value & 0x7F; lastClock = NowNs(); break;
      case 0x15: s3sr[0x15] = value; lastClock = NowNs(); break;
      default: break;
    }
    return;
  }
  sr[index] = value;
  planDirty = true;
}

}  // namespace qel
