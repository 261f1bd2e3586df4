// Adapter state, power-on reset and the register defaults that the reset,
// the text register loader and every mode set share.
#include "video/video_adapter.h"

#include <algorithm>
#include <cmath>

namespace qel {

// Allocates four interleaved 64 KiB planes, 32 KiB of text cells, 16 KiB of CGA memory, 4 MiB of
// display memory and a 64 KiB engine image indexed by port number, so EngineRegister16 can read
// engineImage[port + 1] for any 16-bit port.
VideoAdapter::VideoAdapter()
    : planes(4 * kPlaneSize, 0),
      textBuffer(kTextBufferSize, 0),
      cgaBuffer(kCgaBufferSize, 0),
      vram(kVramSize, 0),
      engineImage(0x10000, 0) {}

// Order matters: the DAC must be loaded before the three tracked palettes copy it, and
// LoadTextModeRegisters runs after ResetRegisterFiles and overwrites most of what it set.
void VideoAdapter::Reset() {
  std::fill(planes.begin(), planes.end(), 0);
  std::fill(textBuffer.begin(), textBuffer.end(), 0);
  std::fill(cgaBuffer.begin(), cgaBuffer.end(), 0);
  ResetRegisterFiles();
  LoadDefaultDac();

  cgaMode = 0x29;
  cgaColour = 0x00;
  cursorCell = 0;
  height = 0;
  pitch = 0;
  dacWriteIndex = dacWriteComponent = dacReadIndex = dacReadComponent = 0;
  ClearPaletteTracking();
  biosMode = 0x03;
  columns = 80;
  rows = 25;
  charHeight = 16;
  width = 0;
  colours = 16;
  dacMask = 0xFF;
  miscOutput = 0x01;

  // Split tracking starts with all three palettes equal to the freshly loaded default DAC.
  topPalette = dac;
  bottomPalette = dac;
  lastPalette = dac;

  // The beam model measures elapsed time from this point.
  lastClock = NowNs();
  lineAccumulator = 0.0;
  statusReads = 0;

  vram.assign(kVramSize, 0);
  ResetS3State();
  ResetEngine();

  LoadTextModeRegisters(0x03);
  // For mode 3 this is 80 x 25 = 2000 cells, well under the 16384 the buffer holds; the cap only
  // matters if columns x rows could exceed it.
  const size_t cells = std::min<size_t>(size_t{columns} * rows, kTextBufferSize / 2);
  for (size_t i = 0; i < cells; ++i) {
    textBuffer[2 * i] = 0x20;
    // Attribute 07h is colour 7 on colour 0, so the screen starts as blank spaces rather than zero
    // bytes.
    textBuffer[2 * i + 1] = 0x07;
  }
}

// A value of -1 in burstLine, splitLine and lastBurstFrame marks "nothing seen yet", distinct from
// line or frame 0.
void VideoAdapter::ClearPaletteTracking() {
  burstOpen = 0;
  burstCount = 0;
  burstFirstIndex = 0;
  burstInVerticalBlank = 0;
  burstFrame = 0;
  frameCounter = 0;
  lastRetraceBit = 0;
  burstLine = -1;
  topValid = bottomValid = lastValid = 0;
  splitLine = -1;
  lastBurstFrame = -1;
  lastBurstCount = 0;
  splitEnabled = splitArmed = splitPending = splitStartSeen = 0;
}

// The extended register files are cleared, then a few entries are given nonzero power-on values;
// the linear window and BAR 0 both start at E0000000h.
void VideoAdapter::ResetS3State() {
  svgaActive = 0;
  bank = 0;
  vbeWindow = 0;
  logicalLineBytes = 0;
  displayStart = 0;
  vbeModeNumber = 0x0003;
  svgaBiosMode = 0;
  bitsPerPixel = 8;
  linearFlag = 0;
  keepFlag = 0;
  s3cr.fill(0);
  s3sr.fill(0);
  s3cr[0x36] = 0x1A;
  s3cr[0x37] = 0x2B;
  s3cr[0x40] = 0x30;
  s3cr[0x42] = 0x0D;
  s3cr[0x59] = 0xE0;
  cr38Key = cr39Key = 0;
  sr17ReadCounter = 0;
  startHighBits = 0;
  offsetHighBits = 0;
  cr31Bit3Clear = 1;
  enhancedRegisterAccess = 0;
  advancedFunctionControl = 0;
  linearBase = 0xE0000000u;
  linearEnable = 0;
  pciCommand = 0x0023;
  bar0Base = 0xE0000000u;
  bar0Raw = 0xE0000008u;
  bar0Sizing = 0;
  romBar = 0x000C0000u;
  romSizing = 0;
  interruptLine = 0xFF;
  startRegister = 0;
  cursorForeground = 0x000000FFu;
  cursorBackground = 0;
  foregroundStackPointer = backgroundStackPointer = 0;
}

void VideoAdapter::ResetEngine() {
  std::fill(engineImage.begin(), engineImage.end(), 0);
  for (uint32_t i = 0; i < 4; ++i) {
    // Each mask is four bytes at its port, so EngineRegister32 reads it back as FFFFFFFFh.
    engineImage[0xAAE8 + i] = 0xFF;  // write mask
    engineImage[0xAEE8 + i] = 0xFF;  // read mask
  }
  multifunction.fill(0);
  multifunction[3] = 0x0FFF;
  multifunction[4] = 0x0FFF;
  // Entries 13 to 15 start with their own index in the top four bits.
  multifunction[13] = 0xD000;
  multifunction[14] = 0xE000;
  multifunction[15] = 0xF000;
  subsystemControl = 0;
  interruptEnable = 0;
  interruptStatus = 0;
  register46E8 = 0;
  readSelect = 0;
  lastCommand = 0;
  transfer = ImageTransfer{};
}

// Clears the sequencer, graphics and attribute files completely, but leaves the CRTC bytes alone
// apart from three; two of those are ORed, so their other bits keep earlier values.
void VideoAdapter::ResetRegisterFiles() {
  sr.fill(0);
  static constexpr uint8_t kSequencer[5] = {0x03, 0x01, 0x0F, 0x00, 0x06};
  std::copy(std::begin(kSequencer), std::end(kSequencer), sr.begin());
  gr.fill(0);
  gr[5] = 0x00;
  gr[6] = 0x05;
  gr[7] = 0x0F;
  gr[8] = 0xFF;
  static constexpr uint8_t kAttribute[20] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39,
                                             0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00};
  ar.fill(0);
  std::copy(std::begin(kAttribute), std::end(kAttribute), ar.begin());
  latches = 0;
  arFlipFlop = 0;
  paletteAddressSource = 1;
  dacMask = 0xFF;
  cr[0x18] = 0xFF;
  cr[0x07] |= 0x10;
  cr[0x09] |= 0x40;
  lastClock = NowNs();
  lineAccumulator = 0.0;
  // Any register change here must force the next planar write to rebuild its plan from the new
  // values.
  planDirty = true;
}

void VideoAdapter::LoadTextModeRegisters(uint8_t mode) {
  ResetRegisterFiles();
  miscOutput = 0x67;
  static constexpr uint8_t kSequencer[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
  std::copy(std::begin(kSequencer), std::end(kSequencer), sr.begin());
  static constexpr uint8_t kCrtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                        0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x50, 0x9C, 0x0E,
                                        0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
  // This copy replaces CRTC entries 0 to 24, including the three that ResetRegisterFiles just
  // touched.
  std::copy(std::begin(kCrtc), std::end(kCrtc), cr.begin());
  // The three replaced values are each half of their 80-column counterparts: 4Fh + 1 = 80 becomes
  // 27h + 1 = 40, 50h becomes 28h, and 28h becomes 14h.
  if (mode == 0 || mode == 1) {
    cr[0x01] = 0x27;
    cr[0x02] = 0x28;
    cr[0x13] = 0x14;
  }
  static constexpr uint8_t kGraphics[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
  std::copy(std::begin(kGraphics), std::end(kGraphics), gr.begin());
  ar[0x10] = 0x0C;
  ar[0x11] = 0x00;
  ar[0x12] = 0x0F;
  ar[0x13] = 0x08;
  ar[0x14] = 0x00;
  paletteAddressSource = 1;
  arFlipFlop = 0;
  planDirty = true;
}

void VideoAdapter::LoadDefaultDac() {
  for (uint32_t i = 0; i < 64; ++i) {
    auto component = [i](uint32_t high, uint32_t low) {
      // Each 6-bit index gives every component one high bit, worth AAh, and one low bit, worth
      // 55h: red uses bits 2 and 5, green bits 1 and 4, blue bits 0 and 3. For example, i = 4
      // gives red AAh and i = 3Fh gives white, FFh in all three. These are 8-bit values, not 6-bit
      // ones.
      return static_cast<uint8_t>(((i >> high) & 1 ? 0xAA : 0) + ((i >> low) & 1 ? 0x55 : 0));
    };
    dac[i] = {component(2, 5), component(1, 4), component(0, 3)};
  }
  // The 6x6x6 cube has room for 168 of its 216 colours: entries 232 and up
  // are the greys, so the cube stops where they begin.
  for (uint32_t r = 0; r < 6; ++r) {
    for (uint32_t g = 0; g < 6; ++g) {
      for (uint32_t b = 0; b < 6; ++b) {
        // 51 x 5 = 255, so each component steps evenly from 0 to 255. For example, r = g = b = 4
        // gives entry 64 + 144 + 24 + 4 = 236, which is skipped.
        const uint32_t entry = 64 + 36 * r + 6 * g + b;
        if (entry >= 232) continue;
        dac[entry] = {static_cast<uint8_t>(51 * r), static_cast<uint8_t>(51 * g), static_cast<uint8_t>(51 * b)};
      }
    }
  }
  for (uint32_t i = 232; i < 256; ++i) {
    // The 24 greys span 0 to 255 in 23 steps: entry 232 is 0, entry 255 is 255, and entry 244 is
    // round(12 x 255 / 23) = 133.
    const long grey = std::clamp(std::lround((i - 232) * 255.0 / 23.0), 0L, 255L);
    const auto v = static_cast<uint8_t>(grey);
    dac[i] = {v, v, v};
  }
}

// The palette every VGA BIOS loads for its 256-colour modes: the sixteen
// text colours, sixteen greys, then three intensities (full, medium, dim) of
// three saturations of a 24-step hue circle from blue through magenta, red,
// yellow, green and cyan back to blue, and eight blacks. Values are 6-bit.
void VideoAdapter::LoadStandardDac256() {
  static constexpr uint8_t kText[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
      {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
      {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
      {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
  static constexpr uint8_t kGreys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                         0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
  // Five levels per intensity and saturation, lowest first.
  static constexpr uint8_t kLevels[3][3][5] = {
      {{0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F}},
      {{0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C}},
      {{0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}}};
  // Level index of red, green and blue for each of the 24 hues.
  static constexpr uint8_t kHues[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  // ExpandDac6 copies the top two bits into the bottom ones: 2Ah becomes AAh, 15h becomes 55h and
  // 3Fh becomes FFh, which matches the 8-bit text colours.
  for (uint32_t i = 0; i < 16; ++i) dac[i] = {ExpandDac6(kText[i][0]), ExpandDac6(kText[i][1]), ExpandDac6(kText[i][2])};
  for (uint32_t i = 0; i < 16; ++i) {
    const uint8_t v = ExpandDac6(kGreys[i]);
    dac[16 + i] = {v, v, v};
  }
  uint32_t entry = 32;
  for (const auto& intensity : kLevels) {
    for (const auto& levels : intensity) {
      for (const auto& hue : kHues) {
        dac[entry++] = {ExpandDac6(levels[hue[0]]), ExpandDac6(levels[hue[1]]), ExpandDac6(levels[hue[2]])};
      }
    }
  }
  // The hue loops fill 3 x 3 x 24 = 216 entries from 32, ending at 247, so 248 to 255 are cleared
  // here.
  for (; entry < 256; ++entry) dac[entry] = {0, 0, 0};
}

void VideoAdapter::SetAdapterType(int type) {
  // Out-of-range types are clamped to 0..3. The current mode is then checked with bit 7 masked
  // off, and modes 0 to 6 are kept on every type.
  adapterType = static_cast<uint32_t>(std::clamp(type, 0, 3));
  const uint8_t m = biosMode & 0x7F;
  if (m <= 6) return;
  bool available = false;
  if (m >= 0x0D && m <= 0x10) available = adapterType != 0;
  if (m >= 0x11 && m <= 0x13) available = adapterType >= 2;
  if ((m >= 0x2D && m <= 0x30) || m == 0x38) available = adapterType == 3;
  // Any mode above 6 that is not in one of the three ranges also lands here. Mode 7, for example,
  // leaves `available` false and is replaced by mode 3.
  if (!available) SetBiosMode(0x03);
}

}  // namespace qel
