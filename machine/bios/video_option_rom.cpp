// The S3 adapter's video option ROM, built by the BIOS as a fixed image:
// the 55h AAh signature with its length in 512-byte blocks, the PCI data
// structure naming the adapter, the adapter's names, the real-mode VBE
// window function at offset 200h, and a last byte that makes the whole
// image sum to zero. The image is kept apart from guest RAM, so a guest
// that maps the DRAM beneath it in (shadow RAM) and back finds it whole.
#include <cstring>
#include <string_view>

#include "machine/upper_memory.h"

namespace qel {

namespace {

// The VBE window function (far routine at C000:0200): for window A (BL 0),
// BH 0 sets its position from DX and BH 1 returns it in DX.
constexpr uint8_t kRomWindowFunction[] = {
    0x80, 0xFB, 0x00, 0x75, 0x30, 0x80, 0xFF, 0x00, 0x74, 0x07, 0x80, 0xFF, 0x01, 0x74, 0x16, 0xEB, 0x24, 0x52, 0x51,
    0x89, 0xD1, 0xB0, 0x6A, 0xBA, 0xD4, 0x03, 0xEE, 0x42, 0x88, 0xC8, 0xEE, 0x59, 0x5A, 0xB8, 0x4F, 0x00, 0xCB, 0xB0,
    0x6A, 0xBA, 0xD4, 0x03, 0xEE, 0x42, 0xEC, 0x30, 0xE4, 0x89, 0xC2, 0xB8, 0x4F, 0x00, 0xCB, 0xB8, 0x4F, 0x01, 0xCB};

constexpr uint8_t kHeader[] = {0x55, 0xAA, 0x40, 0xCB};
constexpr uint8_t kPciData[] = {'P',  'C',  'I',  'R',  0x33, 0x53, 0x11, 0x88, 0x00, 0x00, 0x18, 0x00,
                                0x00, 0x00, 0x00, 0x03, 0x40, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00};

void Put(OptionRomImage& rom, uint32_t offset, const uint8_t* bytes, size_t count) {
  std::memcpy(rom.data() + offset, bytes, count);
}

void PutText(OptionRomImage& rom, uint32_t offset, std::string_view text) {
  Put(rom, offset, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  rom[offset + text.size()] = 0;
}

}  // namespace

OptionRomImage BuildVideoOptionRom() {
  OptionRomImage rom;
  rom.fill(0xFF);
  Put(rom, 0, kHeader, sizeof kHeader);
  // The pointer to the PCI data structure.
  rom[0x18] = 0x40;
  rom[0x19] = 0x00;
  Put(rom, 0x40, kPciData, sizeof kPciData);
  PutText(rom, 0x100, "S3 Trio64 86C764 PCI VGA BIOS - QEL compatible firmware");
  PutText(rom, 0x140, "S3 Incorporated 86C764 Trio64");
  Put(rom, 0x200, kRomWindowFunction, sizeof kRomWindowFunction);
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < rom.size(); ++i) sum = static_cast<uint8_t>(sum + rom[i]);
  rom.back() = static_cast<uint8_t>(0x100 - sum);
  return rom;
}

}  // namespace qel
