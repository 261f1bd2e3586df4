// The upper memory area, C0000h-EFFFFh, between the display adapter's legacy
// windows and the BIOS. The board has no memory there: a read that no card
// answers floats to FFh and a write is lost. The one card that answers is
// the S3 adapter, whose 32 KiB option ROM sits at the start of the area.
// Its bytes are laid by the BIOS start-up into the RAM beneath and read
// from there; nothing writes them afterwards. The RAM under the rest of the
// area stays in the buffer, unseen, so that an index into guest RAM is
// still the physical address and a saved state keeps its layout.
#pragma once
#include <cstdint>

namespace qel {

constexpr uint32_t kUpperAreaStart = 0xC0000;
constexpr uint32_t kUpperAreaEnd = 0xF0000;
constexpr uint32_t kOptionRomEnd = 0xC8000;

inline bool InUpperArea(uint32_t physical) { return physical - kUpperAreaStart < kUpperAreaEnd - kUpperAreaStart; }

// From the adapter's legacy windows to the BIOS, A0000h-EFFFFh, plain RAM
// never answers: the bus's fast word and block paths and the processor's
// host pages keep out of the whole range with one test.
constexpr uint32_t kNoPlainRamStart = 0xA0000;
constexpr uint32_t kNoPlainRamEnd = kUpperAreaEnd;

inline bool InNoPlainRam(uint32_t physical) { return physical - kNoPlainRamStart < kNoPlainRamEnd - kNoPlainRamStart; }

}  // namespace qel
