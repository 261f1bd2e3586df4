// The BIOS start-up. The machine carries no BIOS image: this routine lays
// into guest RAM everything a PC BIOS leaves behind for the boot sector and
// the operating system: the interrupt vector table pointing at trap entries
// in segment F000h, the BIOS data area, the end-of-interrupt stubs, the ROM
// fonts, the diskette parameter table, the reset jump and, for the S3
// adapter, the VBE tables. The S3's option ROM is not laid here: it answers
// from its own image (video_option_rom.cpp).
#include <algorithm>
#include <cstring>
#include <string_view>

#include "machine/bios/bios_internal.h"
#include "video/fonts.h"

namespace qel {

using namespace bios;

namespace {

constexpr uint32_t kPatternStart = 0x100000;
constexpr uint32_t kPatternLength = 0x200;
constexpr uint64_t kMillisecondsPerDay = 86'400'000;
constexpr char kBiosDateText[] = "07/14/95";

// push ax / mov al,20h / out 20h,al / pop ax / iret
constexpr uint8_t kMasterEoiCode[] = {0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF};
// push ax / mov al,20h / out 0A0h,al / out 20h,al / pop ax / iret
constexpr uint8_t kSlaveEoiCode[] = {0x50, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x58, 0xCF};
// jmp far F000:0100
constexpr uint8_t kResetJumpCode[] = {0xEA, 0x00, 0x01, 0x00, 0xF0};

constexpr uint16_t kVbeModeList[] = {0x0100, 0x0101, 0x0103, 0x0105, 0x0110, 0x0111, 0x0112,
                                     0x0113, 0x0114, 0x0115, 0x0116, 0x0117, 0x0118, 0xFFFF};

// The protected-mode interface's three 32-bit routines: set window, set
// display start and set primary palette (VBE function 0Ah).
constexpr uint8_t kPmSetWindow[] = {0x89, 0xD0, 0x66, 0xBA, 0x58, 0x56, 0xEF, 0xC3};
constexpr uint8_t kPmSetDisplayStart[] = {0x52, 0x89, 0xC8, 0x66, 0xBA, 0x5A, 0x56, 0xEF,
                                          0x58, 0x66, 0xBA, 0x5C, 0x56, 0xEF, 0xC3};
constexpr uint8_t kPmSetPalette[] = {0x81, 0xE1, 0xFF, 0xFF, 0x00, 0x00, 0x85, 0xC9, 0x74, 0x1C, 0x89, 0xD0, 0x66,
                                     0xBA, 0xC8, 0x03, 0xEE, 0x66, 0x42, 0x26, 0x8A, 0x47, 0x02, 0xEE, 0x26, 0x8A,
                                     0x47, 0x01, 0xEE, 0x26, 0x8A, 0x07, 0xEE, 0x83, 0xC7, 0x04, 0xE2, 0xED, 0xC3};
constexpr uint16_t kPmPortList[] = {0x5658, 0x565A, 0x565C, 0x03C8, 0x03C9, 0xFFFF};
constexpr uint32_t kPmTableLength = 124;

// Writes stop at the end of RAM; RunBiosPost runs only with at least 1 MiB,
// so everything below 1 MiB it lays lands in plain RAM.
void PutBytes(GuestRam& ram, uint32_t address, const uint8_t* bytes, size_t count) {
  if (address >= ram.size()) return;
  count = std::min<size_t>(count, ram.size() - address);
  std::memcpy(ram.data() + address, bytes, count);
}
void PutString(GuestRam& ram, uint32_t address, std::string_view text) {
  PutBytes(ram, address, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  PutBytes(ram, address + static_cast<uint32_t>(text.size()), reinterpret_cast<const uint8_t*>("\0"), 1);
}
void Put8(GuestRam& ram, uint32_t address, uint8_t value) { PutBytes(ram, address, &value, 1); }
void Put16(GuestRam& ram, uint32_t address, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  PutBytes(ram, address, bytes, 2);
}
void PutVector(GuestRam& ram, uint32_t vector, uint16_t segment, uint16_t offset) {
  Put16(ram, vector * 4, offset);
  Put16(ram, vector * 4 + 2, segment);
}

// Sectors per track of the floppy image, for the diskette parameter table:
// the boot sector's BPB when it agrees with the image size, else the
// standard format of that size, else the cylinder counts drives use.
uint32_t FloppySectorsPerTrack(BlockDevice& device) {
  const uint64_t sectors = device.SectorCount();
  uint8_t boot[kSectorSize] = {};
  if (sectors > 0 && device.Read(0, 1, boot) && (boot[11] | (boot[12] << 8)) == 512) {
    const uint32_t spt = boot[24] | (boot[25] << 8);
    const uint32_t heads = boot[26] | (boot[27] << 8);
    uint64_t total = boot[19] | (boot[20] << 8);
    if (total == 0) total = boot[32] | (boot[33] << 8) | (uint32_t{boot[34]} << 16) | (uint32_t{boot[35]} << 24);
    if (spt >= 1 && spt <= 63 && heads >= 1 && heads <= 16 && total == sectors) {
      const uint64_t cylinders = (sectors + spt * heads - 1) / (spt * heads);
      if (cylinders >= 1 && cylinders <= 1024) return spt;
    }
  }
  struct Format {
    uint32_t sectors;
    uint32_t perTrack;
  };
  static constexpr Format kFormats[] = {{320, 8},   {360, 9},   {400, 10},  {640, 8},   {720, 9},
                                        {800, 10},  {1280, 8},  {1440, 9},  {1600, 10}, {2400, 15},
                                        {2464, 16}, {2880, 18}, {3200, 20}, {3360, 21}, {3444, 21},
                                        {3486, 21}, {3528, 21}, {3680, 23}, {3840, 24}, {5760, 36}};
  for (const Format& f : kFormats) {
    if (f.sectors == sectors) return f.perTrack;
  }
  for (uint32_t heads : {2u, 1u}) {
    for (uint32_t cylinders : {80u, 82u, 83u, 84u, 81u, 77u, 40u}) {
      const uint64_t track = uint64_t{heads} * cylinders;
      if (sectors % track == 0 && sectors / track >= 1 && sectors / track <= 63) {
        return static_cast<uint32_t>(sectors / track);
      }
    }
  }
  return sectors < 721 ? 9 : 18;
}

}  // namespace

void Machine::RunBiosPost() {
  if (ram.size() < kMegabyte) return;
  ram.Zero();

  // Devices whose power-on state the BIOS start-up re-establishes.
  video.Reset();
  mouseCallbackActive = false;
  ResetMouseDriver();
  ResetSerialMouse();
  pciAddress = 0;
  hostBridgeCommand = 0x0006;
  hostBridgeLatency = 0x20;
  isaBridgeCommand = 0x0007;
  isaBridgeLatency = 0x20;

  // Above 1 MiB a pattern that differs from the wrapped low memory, so a
  // guest probing the A20 gate by comparing the two sees a difference.
  if (ram.size() >= kPatternStart + kPatternLength) {
    for (uint32_t a = kPatternStart; a < kPatternStart + kPatternLength; ++a) {
      ram[a] = static_cast<uint8_t>((a ^ 0xA5u) & 0xFFu);
    }
  }

  // Vectors nobody serves point at a lone IRET, as on a PC BIOS: guests
  // issue such interrupts as harmless probes (a packed HIMEM.EXE finds its
  // own address with a CALL and an INT 5Dh). Data pointers (1Dh, 1Fh, 41h,
  // 43h, 46h) and the vectors programs look for as free (60h-67h and
  // 78h up) stay zero.
  Put8(ram, kBiosBase + kDummyIretStub, 0xCF);
  for (uint32_t vector = 0x00; vector <= 0x77; ++vector) {
    const bool data = vector == 0x1D || vector == 0x1F || vector == 0x41 || vector == 0x43 || vector == 0x46;
    const bool free = vector >= 0x60 && vector <= 0x67;
    if (!data && !free) PutVector(ram, vector, kBiosSegment, kDummyIretStub);
  }
  for (uint8_t vector : kHostServicedVectors) {
    PutVector(ram, vector, kBiosSegment, TrapEntry(vector));
    const uint8_t nopIret[2] = {0x90, 0xCF};
    PutBytes(ram, kBiosBase + TrapEntry(vector), nopIret, 2);
  }
  for (uint32_t vector = 0x0A; vector <= 0x0F; ++vector) PutVector(ram, vector, kBiosSegment, kMasterEoiStub);
  for (uint32_t vector = 0x70; vector <= 0x75; ++vector) PutVector(ram, vector, kBiosSegment, kSlaveEoiStub);
  PutBytes(ram, kBiosBase + kMasterEoiStub, kMasterEoiCode, sizeof kMasterEoiCode);
  PutBytes(ram, kBiosBase + kSlaveEoiStub, kSlaveEoiCode, sizeof kSlaveEoiCode);
  PutBytes(ram, kBiosBase + kPauseLoop, kPauseLoopCode.data(), kPauseLoopCode.size());
  PutBytes(ram, kBiosBase + kPauseLoopV86, kPauseLoopV86Code.data(), kPauseLoopV86Code.size());

  Put16(ram, kBdaSerialPorts, 0x03F8);
  Put16(ram, kBdaEquipment, EquipmentWord());
  Put16(ram, kBdaMemorySize, 640);
  Put16(ram, kBdaKeyHead, kDefaultKeyBufferStart);
  Put16(ram, kBdaKeyTail, kDefaultKeyBufferStart);
  Put8(ram, kBdaVideoMode, 0x03);
  Put16(ram, kBdaColumns, 80);
  Put16(ram, kBdaPageSize, 4000);
  Put16(ram, kBdaPageStart, 0);
  Put8(ram, kBdaActivePage, 0);
  Put16(ram, kBdaCrtcPort, 0x03D4);
  Put8(ram, kBdaHardDiskCount, HardDiskCount());
  Put16(ram, kBdaKeyBufferStart, kDefaultKeyBufferStart);
  Put16(ram, kBdaKeyBufferEnd, kDefaultKeyBufferEnd);
  Put8(ram, kBdaRows, 24);
  Put8(ram, kBdaCharHeight, 16);
  const uint8_t videoControl[3] = {0x60, 0xF9, 0x51};
  PutBytes(ram, kBdaVideoControl, videoControl, 3);
  // Programs look for the enhanced keyboard here before they use INT 16h
  // functions 10h-12h, and refuse to load without it.
  Put8(ram, kBdaKeyboardFlags3, kEnhancedKeyboard);

  // The tick count starts at the CMOS clock's time of day, as a PC BIOS
  // sets it, so DOS does not begin every session at midnight.
  const platform::LocalTime now = LocalNow();
  const uint64_t dayMilliseconds = ((uint64_t{static_cast<uint32_t>(std::clamp(now.hour, 0, 23))} * 60 +
                                     static_cast<uint32_t>(std::clamp(now.minute, 0, 59))) * 60 +
                                    static_cast<uint32_t>(std::clamp(now.second, 0, 59))) * 1000 +
                                   static_cast<uint32_t>(std::clamp(now.milliseconds, 0, 999));
  const uint32_t ticks = static_cast<uint32_t>(dayMilliseconds * kTicksPerDay / kMillisecondsPerDay);
  const uint8_t tickBytes[4] = {static_cast<uint8_t>(ticks), static_cast<uint8_t>(ticks >> 8),
                                static_cast<uint8_t>(ticks >> 16), static_cast<uint8_t>(ticks >> 24)};
  PutBytes(ram, kBdaTickCount, tickBytes, 4);
  Put8(ram, kBdaMidnightFlag, 0);

  // Diskette parameter table, from the geometry of the image in A:.
  uint32_t sectors = 9;
  if (floppyA) sectors = std::clamp<uint32_t>(FloppySectorsPerTrack(*floppyA), 1, 63);
  const uint8_t gap = sectors <= 9 ? 0x2A : 0x1B;
  const uint8_t formatGap = sectors <= 9 ? 0x50 : (sectors <= 15 ? 0x54 : 0x6C);
  const uint8_t diskette[11] = {0xDF, 0x03, 0x25, 0x02, static_cast<uint8_t>(sectors), gap, 0xFF, formatGap,
                                0xF6, 0x0F, 0x08};
  PutBytes(ram, kBiosBase + kDisketteTable, diskette, sizeof diskette);
  PutVector(ram, 0x1E, kBiosSegment, kDisketteTable);

  // The ROM fonts: the 8x8 glyphs, and the 14- and 16-line fonts stretched
  // from them by doubling rows.
  for (uint32_t c = 0; c < 256; ++c) {
    const uint8_t character = static_cast<uint8_t>(c);
    for (uint32_t row = 0; row < 8; ++row) ram[kBiosBase + kFont8x8Offset + c * 8 + row] = RomGlyphRow(character, row, 8);
    for (uint32_t row = 0; row < 14; ++row) {
      ram[kBiosBase + kFont8x14Offset + c * 14 + row] = RomGlyphRow(character, row, 14);
    }
    for (uint32_t row = 0; row < 16; ++row) {
      ram[kBiosBase + kFont8x16Offset + c * 16 + row] = RomGlyphRow(character, row, 16);
    }
  }

  if (video.Type() == static_cast<int>(AdapterType::kS3)) {
    const uint32_t vbe = kBiosBase + kVbeData;
    PutString(ram, vbe, "QEL S3 Trio64 86C764 VBE 2.0");
    for (uint32_t i = 0; i < std::size(kVbeModeList); ++i) Put16(ram, vbe + 0x100 + 2 * i, kVbeModeList[i]);
    PutString(ram, vbe + 0x200, "QEL Tavrenlok");
    PutString(ram, vbe + 0x240, "S3 Trio64 86C764 PCI");
    PutString(ram, vbe + 0x280, "1.0");
    const uint32_t pm = vbe + 0x300;
    std::fill(ram.begin() + pm, ram.begin() + pm + kPmTableLength, 0);
    Put16(ram, pm + 0, 0x0010);
    Put16(ram, pm + 2, 0x0020);
    Put16(ram, pm + 4, 0x0040);
    Put16(ram, pm + 6, 0x0070);
    PutBytes(ram, pm + 0x10, kPmSetWindow, sizeof kPmSetWindow);
    PutBytes(ram, pm + 0x20, kPmSetDisplayStart, sizeof kPmSetDisplayStart);
    PutBytes(ram, pm + 0x40, kPmSetPalette, sizeof kPmSetPalette);
    for (uint32_t i = 0; i < std::size(kPmPortList); ++i) Put16(ram, pm + 0x70 + 2 * i, kPmPortList[i]);

  }

  PutBytes(ram, kBiosBase + kResetJump, kResetJumpCode, sizeof kResetJumpCode);
  // The release date and the AT model byte, where programs look for them.
  PutBytes(ram, kBiosBase + kBiosDate, reinterpret_cast<const uint8_t*>(kBiosDateText), 8);
  Put8(ram, kBiosBase + kModelByte, kModelAt);

  // The mouse driver's entry (also laid with the trap entries above; kept as
  // its own step because the mouse driver renews it the same way).
  PutVector(ram, 0x33, kBiosSegment, TrapEntry(0x33));
  const uint8_t nopIret[2] = {0x90, 0xCF};
  PutBytes(ram, kBiosBase + TrapEntry(0x33), nopIret, 2);

  cursorShape = 0x0706;
  cursorStartLine = 0x06;
  cursorEndLine = 0x07;
  dacWidthBits = 6;
  RefreshBdaVideo();
}

}  // namespace qel
