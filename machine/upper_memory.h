// The upper memory area, C0000h-EFFFFh, between the display adapter's legacy
// windows and the BIOS. Unless the host bridge maps the DRAM beneath it in
// (shadow RAM, shadow_ram.h), no memory answers there: a read that no card
// answers floats to FFh and a write is lost. The one card that answers is
// the S3 adapter, whose 32 KiB option ROM sits at the start of the area; it
// reads from its own image, kept apart from guest RAM, and ignores writes.
// A segment whose shadow read is on reads the DRAM instead, one whose
// shadow write is on sends writes to the DRAM; both may be on apart. The
// DRAM stays in the RAM buffer at its physical address, so an index into
// guest RAM is still the physical address and a saved state keeps its
// layout.
#pragma once
#include <array>
#include <cstdint>

namespace qel {

constexpr uint32_t kUpperAreaStart = 0xC0000;
constexpr uint32_t kUpperAreaEnd = 0xF0000;
constexpr uint32_t kOptionRomEnd = 0xC8000;

inline bool InUpperArea(uint32_t physical) { return physical - kUpperAreaStart < kUpperAreaEnd - kUpperAreaStart; }

// From the adapter's legacy windows to the BIOS, A0000h-EFFFFh, plain RAM
// answers only where shadow RAM is on for both reads and writes: the bus's
// fast word paths and the processor's page walk keep out of the whole range
// with one test, and the host pages and block paths ask the shadow map.
constexpr uint32_t kNoPlainRamStart = 0xA0000;
constexpr uint32_t kNoPlainRamEnd = kUpperAreaEnd;

inline bool InNoPlainRam(uint32_t physical) { return physical - kNoPlainRamStart < kNoPlainRamEnd - kNoPlainRamStart; }

// The S3 adapter's option ROM as the BIOS builds it (bios/video_option_rom.cpp).
using OptionRomImage = std::array<uint8_t, kOptionRomEnd - kUpperAreaStart>;
OptionRomImage BuildVideoOptionRom();

}  // namespace qel
