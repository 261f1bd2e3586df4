// Mode sets: the BIOS modes with their per-type availability, the S3 and
// VBE modes with the CRTC programming for SVGA resolutions, and the VBE
// window, display start and scan-line operations. Every refusal leaves the
// adapter as it was.
#include <algorithm>
#include <cmath>

#include "video/video_adapter.h"

namespace qel {

namespace {

// Holds the timing for one SVGA resolution. Horizontal values are in pixels and vertical values in
// scan lines; ProgramCrtcTiming divides the horizontal ones by 8 to get character clocks.
struct SvgaTiming {
  uint32_t width, height;
  uint32_t hTotal, hSyncStart, hSyncEnd;
  uint32_t vTotal, vSyncStart, vSyncEnd;
};

// ProgramCrtcTiming looks rows up by exact width and height. Any other size gets computed timings
// instead.
constexpr SvgaTiming kSvgaTimings[] = {
    {640, 350, 800, 656, 752, 449, 387, 389},       {640, 400, 800, 656, 752, 449, 412, 414},
    {640, 480, 800, 656, 752, 525, 490, 492},       {800, 600, 1056, 840, 968, 628, 601, 605},
    {1024, 768, 1344, 1048, 1184, 806, 771, 777},   {1280, 1024, 1688, 1328, 1440, 1066, 1025, 1028},
    {1600, 1200, 2160, 1664, 1856, 1250, 1201, 1204},
};

struct BiosModeGeometry {
  uint32_t width, height, pitch, colours, charHeight;
};

// Rounds halves away from zero, so 0.07 * 350 = 24.5 gives 25.
int64_t Nearest(double x) { return static_cast<int64_t>(std::llround(x)); }

}  // namespace

// Rounds the depth up to whole bytes: 15 and 16 give 2, 24 gives 3, and anything above 24 gives 4.
uint32_t VideoAdapter::BytesPerPixel() const {
  if (bitsPerPixel <= 8) return 1;
  if (bitsPerPixel <= 16) return 2;
  if (bitsPerPixel <= 24) return 3;
  return 4;
}

// A zero logicalLineBytes means no line length was set, so the line is the visible width; for
// example, 800 pixels at 16 bits gives 1600 bytes.
uint32_t VideoAdapter::LineBytes() const {
  return logicalLineBytes != 0 ? logicalLineBytes : width * BytesPerPixel();
}

// The top two bits of the mode number are masked off, so 0x4101 finds the same entry as 0x101.
// Unknown numbers return a value-initialized VbeModeInfo. The third field is the S3 BIOS mode byte
// for the 8-bit modes and 0 for the direct-colour ones.
VbeModeInfo VideoAdapter::VbeGetModeInfo(uint16_t mode) {
  switch (mode & 0x3FFF) {
    case 0x100: return {640, 400, 0x2F, 8, true};
    case 0x101: return {640, 480, 0x2E, 8, true};
    case 0x103: return {800, 600, 0x30, 8, true};
    case 0x105: return {1024, 768, 0x38, 8, true};
    case 0x110: return {640, 480, 0, 15, true};
    case 0x111: return {640, 480, 0, 16, true};
    case 0x112: return {640, 480, 0, 24, true};
    case 0x113: return {800, 600, 0, 15, true};
    case 0x114: return {800, 600, 0, 16, true};
    case 0x115: return {800, 600, 0, 24, true};
    case 0x116: return {1024, 768, 0, 15, true};
    case 0x117: return {1024, 768, 0, 16, true};
    case 0x118: return {1024, 768, 0, 24, true};
    default: return {};
  }
}

// Direct-colour numbers step by 3 per width column, so 800x600 at 16 bits gives 0x111 + 3 = 0x114.
// Height is consulted only for 640-wide 8-bit modes, where 400 gives 0x100 and anything else
// 0x101. Unlisted widths or depths return 0.
uint16_t VideoAdapter::VbeModeNumberFor(uint32_t w, uint32_t h, uint32_t bits) {
  const int column = w == 640 ? 0 : w == 800 ? 1 : w == 1024 ? 2 : -1;
  if (column < 0) return 0;
  if (bits == 15) return static_cast<uint16_t>(0x110 + 3 * column);
  if (bits == 16) return static_cast<uint16_t>(0x111 + 3 * column);
  if (bits == 24) return static_cast<uint16_t>(0x112 + 3 * column);
  if (bits == 8) {
    if (w == 640) return h == 400 ? 0x100 : 0x101;
    return w == 800 ? 0x103 : 0x105;
  }
  return 0;
}

void VideoAdapter::LeaveEnhancedMode() {
  svgaActive = 0;
  svgaBiosMode = 0;
  bank = vbeWindow = 0;
  displayStart = 0;
  startRegister = 0;
  linearFlag = keepFlag = 0;
  linearEnable = 0;
  for (uint8_t index : {0x69, 0x67, 0x58, 0x53, 0x50, 0x51, 0x31}) s3cr[index] = 0;
  s3cr[0x40] &= 0xFE;
  advancedFunctionControl &= 0xFE;
  startHighBits = offsetHighBits = 0;
  cr31Bit3Clear = 1;
  enhancedRegisterAccess = 0;
  // Rebuilds linearBase from CR59 and CR5A as bits 31-16.
  linearBase = ((uint32_t{s3cr[0x59]} << 8) | s3cr[0x5A]) << 16;
}

// Bit 7 asks to keep display memory. This is honoured only between two planar modes (0Dh-12h) or
// from 13h to 13h. Every check runs before any state is touched.
bool VideoAdapter::SetBiosMode(uint8_t mode) {
  const uint8_t m = mode & 0x7F;
  const bool keep = (mode & 0x80) != 0;
  const uint8_t current = biosMode;
  const bool keepPlanar = keep && current >= 0x0D && current <= 0x12 && m >= 0x0D && m <= 0x12;
  const bool keep256 = keep && current == 0x13 && m == 0x13;
  const bool s3Mode = (m >= 0x2D && m <= 0x30) || m == 0x38;
  if (adapterType == 0 && m > 6) return false;
  if (m >= 0x07 && m <= 0x0C) return false;
  if (m >= 0x11 && m <= 0x13 && adapterType < 2) return false;
  if (s3Mode && adapterType != 3) return false;
  if (m > 0x13 && !s3Mode) return false;

  if (s3Mode) {
    // Each S3 mode goes through VbeSetMode at 8 bits per pixel. Memory is kept only if bit 7 was
    // set and the same S3 mode is already active.
    static constexpr struct { uint8_t mode; uint32_t w, h; uint16_t vbe; } kS3Modes[] = {
        {0x2D, 640, 350, 0x100}, {0x2E, 640, 480, 0x101}, {0x2F, 640, 400, 0x100},
        {0x30, 800, 600, 0x103}, {0x38, 1024, 768, 0x105}};
    for (const auto& s : kS3Modes) {
      if (s.mode == m) return VbeSetMode(s.w, s.h, m, s.vbe, 8, keep && svgaActive && biosMode == m, false);
    }
    return false;
  }
  // On the S3, vbeModeNumber then holds the plain BIOS mode number.
  if (adapterType == 3) {
    LeaveEnhancedMode();
    vbeModeNumber = m;
  }
  biosMode = m;
  cursorCell = 0;
  ClearPaletteTracking();

  // Text modes: 0 and 1 have 40 columns, 2 and 3 have 80, and each cell is filled with a space and
  // attribute 07h.
  if (m <= 3) {
    if (adapterType >= 2) LoadTextModeRegisters(m);
    rows = 25;
    charHeight = 16;
    width = height = pitch = 0;
    columns = m < 2 ? 40 : 80;
    for (uint32_t i = 0; i < columns * 25; ++i) {
      textBuffer[2 * i] = 0x20;
      textBuffer[2 * i + 1] = 0x07;
    }
  } else if (m <= 6) {
    width = m == 6 ? 640 : 320;
    height = 200;
    pitch = 80;
    colours = m == 6 ? 2 : 4;
    charHeight = 8;
    columns = m == 6 ? 80 : 40;
    rows = 25;
    cgaMode = m == 4 ? 0x0A : m == 5 ? 0x0E : 0x1E;
    // Modes 4 and 5 start on the bright cyan, magenta and white colour set.
    cgaColour = m == 6 ? 0x0F : 0x30;
    std::fill(cgaBuffer.begin(), cgaBuffer.end(), 0);
  } else if (m <= 0x12) {
    // The table is indexed by m - 0Dh, so row 0 is mode 0Dh and row 5 is 12h.
    static constexpr BiosModeGeometry kPlanar[] = {
        {320, 200, 40, 16, 8},  {640, 200, 80, 16, 8},  {640, 350, 80, 2, 14},
        {640, 350, 80, 16, 14}, {640, 480, 80, 2, 16},  {640, 480, 80, 16, 16}};
    const BiosModeGeometry& g = kPlanar[m - 0x0D];
    LoadDefaultDac();
    width = g.width;
    height = g.height;
    pitch = g.pitch;
    colours = g.colours;
    charHeight = g.charHeight;
    ResetRegisterFiles();
    // These CRTC writes come after ResetRegisterFiles, so they are the values left in place.
    cr[0x0C] = cr[0x0D] = 0;
    // The offset counts 2-byte units: 40 bytes per line gives 14h, and 80 bytes gives 28h.
    cr[0x13] = m == 0x0D ? 0x14 : 0x28;
    cr[0x14] = 0x00;
    cr[0x17] = 0xE3;
    if (m <= 0x10) cr[0x09] &= ~0x40;
    // On a VGA the 200-line modes scan each line twice; the line compare
    // counts scan lines and so halves.
    if (m <= 0x0E && adapterType >= 2) cr[0x09] = static_cast<uint8_t>((cr[0x09] & 0x40) | 0x80);
    columns = m == 0x0D ? 40 : 80;
    // For example, 350 lines with 14-line characters gives 25 rows, and 480 lines with 16-line
    // characters gives 30.
    rows = height / charHeight;
    if (!keepPlanar) std::fill(planes.begin(), planes.end(), 0);
  } else {
    LoadStandardDac256();
    width = 320;
    height = 200;
    pitch = 320;
    colours = 256;
    charHeight = 8;
    columns = 40;
    rows = 25;
    ResetRegisterFiles();
    miscOutput = 0x63;
    paletteAddressSource = 1;
    // The whole CRTC, sequencer, graphics and attribute state for mode 13h is loaded after the
    // reset.
    static constexpr uint8_t kCrtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                          0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x0E,
                                          0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
    std::copy(std::begin(kCrtc), std::end(kCrtc), cr.begin());
    static constexpr uint8_t kSequencer[5] = {0x03, 0x01, 0x0F, 0x00, 0x0E};
    std::copy(std::begin(kSequencer), std::end(kSequencer), sr.begin());
    gr[5] = 0x40;
    gr[6] = 0x05;
    gr[7] = 0x0F;
    gr[8] = 0xFF;
    ar[0x10] = 0x41;
    ar[0x11] = 0x00;
    ar[0x12] = 0x0F;
    ar[0x13] = 0x00;
    ar[0x14] = 0x00;
    planDirty = true;
    if (!keep256) std::fill(planes.begin(), planes.end(), 0);
  }
  return true;
}

// Works only on the S3, and an unknown depth becomes 8 bits. The call is refused, with nothing
// changed, if the frame exceeds kVramSize; 1024x768 at 24 bits needs 2,359,296 bytes. The size is
// computed in 64 bits, so it cannot wrap.
bool VideoAdapter::VbeSetMode(uint32_t w, uint32_t h, uint8_t modeByte, uint16_t vbeNumber, uint8_t bits,
                              bool keep, bool linear) {
  if (adapterType != 3) return false;
  uint32_t bytes;
  switch (bits) {
    case 8: bytes = 1; break;
    case 15: case 16: bytes = 2; break;
    case 24: bytes = 3; break;
    case 32: bytes = 4; break;
    default: bits = 8; bytes = 1; break;
  }
  const uint64_t line = uint64_t{w} * bytes;
  if (line * h > kVramSize) return false;

  svgaActive = 1;
  bitsPerPixel = bits;
  // A modeByte of 0 (a pure VBE set) still leaves biosMode at 13h, while svgaBiosMode keeps the 0.
  biosMode = modeByte != 0 ? modeByte : 0x13;
  svgaBiosMode = modeByte;
  vbeModeNumber = vbeNumber != 0 ? (vbeNumber & 0x3FFF) : VbeModeNumberFor(w, h, bits);
  keepFlag = keep ? 1 : 0;
  linearFlag = linear ? 1 : 0;
  width = w;
  height = h;
  logicalLineBytes = pitch = static_cast<uint32_t>(line);
  // 15 bits gives 32768 colours; 24 and 32 bits both give 1 << 24.
  colours = bits == 8 ? 256 : 1u << std::min<uint32_t>(bits, 24);

  bank = vbeWindow = 0;
  displayStart = 0;
  startRegister = 0;
  startHighBits = offsetHighBits = 0;
  cr31Bit3Clear = 1;

  if (bits == 8) LoadStandardDac256();
  ResetRegisterFiles();
  // ProgramCrtcTiming raises heights below 200. CR12, CR07 and CR5E are rewritten below from h
  // itself, so UpdateSvgaGeometry reads back exactly h.
  ProgramCrtcTiming(w, h);

  s3cr[0x40] |= 1;
  advancedFunctionControl |= 1;
  engineImage[0x4AE8] = advancedFunctionControl;

  cr[0x0C] = cr[0x0D] = 0;
  cr[0x08] &= 0x9F;
  sr[0x02] = 0x0F;
  sr[0x04] = 0x0E;
  gr[0x05] = 0x40;
  gr[0x06] = 0x05;
  gr[0x08] = 0xFF;
  planDirty = true;
  // The line is counted in 8-byte units, rounded up, with at least 1 unit. For example, 1600
  // pixels at 24 bits gives 4800 bytes, which is 600 (258h) units: CR13 gets 58h and
  // offsetHighBits gets 200h.
  const uint32_t offsetUnits = static_cast<uint32_t>(line == 0 ? 1 : (line + 7) >> 3);
  cr[0x13] = static_cast<uint8_t>(offsetUnits);
  // The offset's high bits live in offsetHighBits; ReadCrtcData rebuilds CR51 from it.
  s3cr[0x51] &= 0xC0;
  offsetHighBits = std::max<uint32_t>(offsetUnits, 1) & 0x300;

  // Bit 8 of the last line goes to CR07 bit 1, bit 9 to CR07 bit 6, and bit 10 to CR5E bit 1. For
  // example, h = 1200 gives 4AFh: CR12 is AFh and only bit 10 is set.
  const uint32_t last = h - 1;
  cr[0x12] = static_cast<uint8_t>(last);
  cr[0x07] = static_cast<uint8_t>((cr[0x07] & ~0x42) | ((last >> 8) & 1) << 1 | ((last >> 9) & 1) << 6);
  s3cr[0x5E] = static_cast<uint8_t>((s3cr[0x5E] & ~0x02) | ((last >> 10) & 1) << 1);

  s3cr[0x31] = 0x09;
  uint8_t widthCode;
  // Each code is what UpdateSvgaGeometry decodes from CR50 bits 7, 6 and 0. Widths with no code,
  // such as 1024, use 00h, which decodes to 1024 because CR31 bit 1 is clear here.
  switch (w) {
    case 640: widthCode = 0x40; break;
    case 800: widthCode = 0x80; break;
    case 1152: widthCode = 0x01; break;
    case 1280: widthCode = 0xC0; break;
    case 1600: widthCode = 0x81; break;
    default: widthCode = 0x00; break;
  }
  // pixelLength occupies CR50 bits 4-5, which the width decode masks off with C1h.
  const uint8_t pixelLength = bits == 8 ? 0x00 : bits <= 16 ? 0x10 : 0x30;
  s3cr[0x50] = widthCode | pixelLength;
  // The high nibble is the depth code that UpdateSvgaGeometry and UpdateEnhancedMode read: 1, 3,
  // 5, 7 or 13.
  s3cr[0x67] = bits == 8 ? 0x10 : bits == 15 ? 0x30 : bits == 16 ? 0x50 : bits == 24 ? 0x70 : 0xD0;

  s3cr[0x40] |= 1;
  advancedFunctionControl |= 1;
  enhancedRegisterAccess = 1;
  if (linear) {
    s3cr[0x59] = 0xE0;
    s3cr[0x5A] = 0x00;
  }
  s3cr[0x58] = static_cast<uint8_t>((linear ? 0x10 : 0) | 3);
  linearEnable = linear ? 1 : 0;
  // CR59:CR5A becomes bits 31-16, aligned down to 4 MiB; after a linear set this gives E0000000h.
  linearBase = (((uint32_t{s3cr[0x59]} << 8) | s3cr[0x5A]) << 16) & 0xFFC00000u;

  // CR0C, CR0D, CR08 bits 5-6 and startHighBits are all zero by now, so displayStart comes out as
  // 0.
  RecomputeDisplayStart();
  // keep spares only VRAM; all the register state above is rewritten either way.
  if (!keep) std::fill(vram.begin(), vram.end(), 0);
  return true;
}

// Without an exact row, the timing is built from the display size. The vertical total adds 7% of
// the display (at least 32 lines), and sync runs from 3 to 7 lines below it. Horizontal blanking
// is 25% of the width (at least 160 pixels), with sync from 25% to 65% of the blank. Zero sizes
// become 640x480, and anything smaller than 320x200 is raised to it.
void VideoAdapter::ProgramCrtcTiming(uint32_t w, uint32_t h) {
  int64_t hDisplay, hTotal, hSyncStart, hSyncEnd, vDisplay, vTotal, vSyncStart, vSyncEnd;
  const SvgaTiming* row = nullptr;
  for (const auto& t : kSvgaTimings) {
    if (t.width == w && t.height == h) row = &t;
  }
  if (row) {
    hDisplay = row->width;
    hTotal = row->hTotal;
    hSyncStart = row->hSyncStart;
    hSyncEnd = row->hSyncEnd;
    vDisplay = row->height;
    vTotal = row->vTotal;
    vSyncStart = row->vSyncStart;
    vSyncEnd = row->vSyncEnd;
  } else {
    vDisplay = std::max<int64_t>(h == 0 ? 480 : h, 200);
    vTotal = vDisplay + std::max<int64_t>(Nearest(0.07 * vDisplay), 32);
    vSyncStart = vDisplay + 3;
    vSyncEnd = vDisplay + 7;
    hDisplay = std::max<int64_t>(w == 0 ? 640 : w, 320);
    const int64_t blank = std::max<int64_t>(Nearest(0.25 * hDisplay), 160);
    hTotal = hDisplay + blank;
    hSyncStart = hDisplay + Nearest(0.25 * blank);
    hSyncEnd = hDisplay + Nearest(0.65 * blank);
  }
  // For the 640x480 row this gives total 100, display 80 and sync 82 to 94, so CR00 = 95, CR03 =
  // 83h and CR05 = 9Eh.
  const int64_t total = std::max<int64_t>(Nearest(hTotal / 8.0), 1);
  const int64_t display = std::max<int64_t>(Nearest(hDisplay / 8.0), 1);
  const int64_t syncStart = std::max<int64_t>(Nearest(hSyncStart / 8.0), 0);
  const int64_t syncEnd = Nearest(hSyncEnd / 8.0);
  const int64_t cr00 = std::max<int64_t>(total - 5, 0);
  // Blank end sits one clock before the total but never before display + 1. CR03 takes its low 5
  // bits and CR05 bit 7 takes bit 5.
  const int64_t blankEnd = std::max(display + 1, total - 1);
  cr[0x00] = static_cast<uint8_t>(cr00);
  cr[0x01] = static_cast<uint8_t>(display - 1);
  cr[0x02] = static_cast<uint8_t>(display);
  cr[0x03] = static_cast<uint8_t>((blankEnd & 0x1F) | 0x80);
  cr[0x04] = static_cast<uint8_t>(syncStart);
  cr[0x05] = static_cast<uint8_t>((std::max(syncStart + 1, syncEnd) & 0x1F) | ((blankEnd & 0x20) << 2));

  // For 640x480 this gives vt 523, vde 479, vrs 490 and vbs 479. Their bits 8 and 9 spread over
  // CR07 and CR09, and bit 10 goes to CR5E.
  const int64_t vt = std::max<int64_t>(vTotal - 2, 0);
  const int64_t vde = vDisplay - 1;
  const int64_t vrs = vSyncStart;
  const int64_t vbs = vDisplay - 1;
  const auto b = [](int64_t v, int n) { return static_cast<uint8_t>((v >> n) & 1); };
  cr[0x06] = static_cast<uint8_t>(vt);
  cr[0x07] = static_cast<uint8_t>(b(vt, 8) | b(vde, 8) << 1 | b(vrs, 8) << 2 | b(vbs, 8) << 3 | b(vt, 9) << 5 |
                                  b(vde, 9) << 6 | b(vrs, 9) << 7);
  // Clears CR09 bits 5 and 7, which drops the line doubling SetBiosMode sets for 200-line modes,
  // and then sets bit 5 from blank start bit 9.
  cr[0x09] = static_cast<uint8_t>((cr[0x09] & ~0xA0) | b(vbs, 9) << 5);
  cr[0x10] = static_cast<uint8_t>(vrs);
  cr[0x11] = static_cast<uint8_t>(std::max(vrs + 1, vSyncEnd) & 0x0F);
  cr[0x12] = static_cast<uint8_t>(vde);
  cr[0x15] = static_cast<uint8_t>(vbs);
  cr[0x16] = static_cast<uint8_t>(std::max(vbs + 1, vTotal - 1));
  // The E8h masks keep the CR5D and CR5E bits that this function does not own.
  if (adapterType == 3) {
    s3cr[0x5D] = static_cast<uint8_t>((s3cr[0x5D] & 0xE8) | b(cr00, 8) | b(display - 1, 8) << 1 |
                                      b(display, 8) << 2 | b(syncStart, 8) << 4);
    s3cr[0x5E] = static_cast<uint8_t>((s3cr[0x5E] & 0xE8) | b(vt, 10) | b(vde, 10) << 1 | b(vbs, 10) << 2 |
                                      b(vrs, 10) << 4);
  }
  // As with the clock-register writes in WriteSequencerData, new timings restart lastClock.
  lastClock = NowNs();
  lineAccumulator = 0.0;
}

bool VideoAdapter::VbeSetBank(uint16_t window) {
  if (!svgaActive || linearFlag) return false;
  // Windows are 64 KiB. The last allowed window is the last one that starts inside VRAM, capped at
  // 255.
  if (window > (kVramSize + 65535) / 65536 - 1 || window > 255) return false;
  bank = vbeWindow = window;
  return true;
}

// The display start is checked as the VBE display-start function checks it,
// whichever way it arrives (VBE call or the private start ports): the first
// pixel's column must leave room for a whole visible line, and the last
// visible line must end inside display memory.
bool VideoAdapter::VbeSetDisplayStart(uint32_t offset) {
  if (!svgaActive || offset >= kVramSize) return false;
  // A zero line length or height counts as 1.
  const uint64_t line = LineBytes() != 0 ? LineBytes() : 1;
  const uint64_t visibleBytes = uint64_t{width} * BytesPerPixel();
  const uint64_t rowsShown = height != 0 ? height : 1;
  if (line * rowsShown + offset > kVramSize) return false;
  // When the pitch equals the visible line, for example 1600 bytes at 800x16-bit, only offsets
  // that are multiples of 1600 pass this check.
  if (offset % line + visibleBytes > line) return false;
  if ((rowsShown - 1) * line + offset + visibleBytes > kVramSize) return false;
  displayStart = offset;
  // startRegister counts 4-byte units, matching the multiply in RecomputeDisplayStart.
  startRegister = offset >> 2;
  return true;
}

bool VideoAdapter::VbeSetScanLineLength(uint32_t bytes) {
  if (!svgaActive) return false;
  // The request is raised to at least the visible line and 1 byte, then rounded up to 8 bytes:
  // 1601 bytes gives n = 201 and a 1608-byte pitch. The call is refused if n needs more than 10
  // bits or the frame no longer fits.
  const uint64_t wanted = std::max<uint64_t>({bytes, uint64_t{width} * BytesPerPixel(), 1});
  const uint64_t n = (wanted + 7) >> 3;
  const uint64_t rowsShown = height != 0 ? height : 1;
  if (n * 8 * rowsShown > kVramSize || n > 1023) return false;
  cr[0x13] = static_cast<uint8_t>(n & 0xFF);
  s3cr[0x51] = static_cast<uint8_t>((s3cr[0x51] & ~0x30) | ((n >> 8) & 3) << 4);
  offsetHighBits = static_cast<uint32_t>(n & 0x300);
  logicalLineBytes = pitch = static_cast<uint32_t>(n * 8);
  return true;
}

}  // namespace qel
