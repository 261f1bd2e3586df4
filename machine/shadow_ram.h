// The host bridge's shadow RAM: the DRAM beneath the upper memory area
// (C0000h-EFFFFh) that the bridge maps in 16 KiB at a time. Its attribute
// registers 59h-5Fh in the bridge's configuration space hold two nibbles
// each, one per segment: bit 0 read enable (reads come from the DRAM),
// bit 1 write enable (writes go to it), bit 2 cache enable and bit 3, both
// kept and read back without effect. 5Ah's low nibble is C0000h-C3FFFh,
// its high nibble C4000h-C7FFFh, and so on up to 5Fh's high nibble,
// EC000h-EFFFFh. 59h's high nibble names the BIOS area F0000h-FFFFFh; it is
// kept as written, but the BIOS area stays RAM whatever it says. 59h's low
// nibble is reserved on these bridges and reads 0.
//
// The bus asks this map only for addresses inside the upper memory area;
// what answers there while a segment's read or write is off is the bus's
// concern.
#pragma once
#include <array>
#include <cstdint>

#include "machine/upper_memory.h"

namespace qel {

class ShadowRam {
 public:
  static constexpr uint8_t kFirstRegister = 0x59;
  static constexpr uint8_t kLastRegister = 0x5F;
  static constexpr uint32_t kSegmentBytes = 0x4000;

  static bool IsRegister(uint8_t reg) { return reg >= kFirstRegister && reg <= kLastRegister; }

  // Every segment off, as power-on and every reset leave the bridge.
  void Reset() {
    registers.fill(0);
    Recompute();
  }
  uint8_t Read(uint8_t reg) const { return registers[reg - kFirstRegister]; }
  // True when the value changed what a segment reads or writes.
  bool Write(uint8_t reg, uint8_t value) {
    const uint16_t oldReads = readable;
    const uint16_t oldWrites = writable;
    registers[reg - kFirstRegister] = reg == kFirstRegister ? (value & 0xF0) : value;
    Recompute();
    return readable != oldReads || writable != oldWrites;
  }
  // The registers as written, 59h first: what a saved state keeps.
  const std::array<uint8_t, kLastRegister - kFirstRegister + 1>& Registers() const { return registers; }
  // Takes saved registers; 59h's reserved nibble is cleared as a write would.
  void Restore(const std::array<uint8_t, kLastRegister - kFirstRegister + 1>& saved) {
    registers = saved;
    registers[0] &= 0xF0;
    Recompute();
  }

  // For an address inside the upper memory area: whether a read comes from
  // the DRAM beneath, and whether a write goes there.
  bool Reads(uint32_t physical) const { return (readable >> Segment(physical)) & 1; }
  bool Writes(uint32_t physical) const { return (writable >> Segment(physical)) & 1; }
  // Whether every byte of [start, end) lies in a segment that both reads
  // and writes the DRAM beneath, and so acts as plain RAM.
  bool IsPlainRange(uint32_t start, uint64_t end) const {
    if (start < kUpperAreaStart || end > kUpperAreaEnd || end <= start) return false;
    const uint32_t first = Segment(start);
    const uint32_t last = Segment(static_cast<uint32_t>(end - 1));
    const uint32_t wanted = (2u << last) - (1u << first);
    return (readable & writable & wanted) == wanted;
  }
  // Whether any segment reads or writes the DRAM.
  bool AnyOn() const { return (readable | writable) != 0; }

 private:
  static uint32_t Segment(uint32_t physical) { return (physical - kUpperAreaStart) / kSegmentBytes; }

  // Segment n is register 5Ah + n / 2, the low nibble for even n.
  void Recompute() {
    readable = 0;
    writable = 0;
    for (uint32_t n = 0; n < (kUpperAreaEnd - kUpperAreaStart) / kSegmentBytes; ++n) {
      const uint8_t nibble = static_cast<uint8_t>(registers[1 + n / 2] >> (4 * (n % 2)));
      if (nibble & 1) readable = static_cast<uint16_t>(readable | (1u << n));
      if (nibble & 2) writable = static_cast<uint16_t>(writable | (1u << n));
    }
  }

  std::array<uint8_t, kLastRegister - kFirstRegister + 1> registers{};
  // Bit n: segment n (C0000h + n x 16 KiB) reads / writes the DRAM.
  uint16_t readable = 0;
  uint16_t writable = 0;
};

}  // namespace qel
