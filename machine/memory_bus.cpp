// The physical memory bus: every guest-physical access of the processor, the
// BIOS and the timer tick passes the A20 fold, the display adapter's claim,
// the upper memory area (the option ROM, shadow RAM or nothing), the bounds
// of installed RAM, the trainer's frozen bytes and the page recorders. Bounds are tested
// in 64 bits so an address near FFFFFFFFh cannot wrap into host memory.
#include <cstring>
#include <functional>

#include "machine/machine.h"
#include "x86/cpu_inline.h"

namespace qel {

namespace {

constexpr uint32_t kOneMegabyte = 0x100000;

inline bool FitsInRam(uint32_t address, uint32_t size, size_t ramSize) {
  return uint64_t{address} + size <= ramSize;
}

}  // namespace

QEL_NOINLINE bool Machine::IsPlainShadowRange(uint32_t start, uint64_t end) const {
  return shadowRam.IsPlainRange(start, end);
}

QEL_NOINLINE uint8_t Machine::UpperAreaByte(uint32_t a) const {
  if (shadowRam.Reads(a)) return a < ram.size() ? ram[a] : 0xFF;
  const bool rom = a < kOptionRomEnd && video.Type() == static_cast<int>(AdapterType::kS3);
  return rom ? (*videoOptionRom)[a - kUpperAreaStart] : 0xFF;
}

QEL_NOINLINE void Machine::WriteUpperArea(uint32_t a, uint8_t value) {
  if (shadowRam.Writes(a) && a < ram.size()) ram[a] = value;
}

bool Machine::AllClaimed(uint32_t a, uint32_t size) const {
  for (uint32_t i = 0; i < size; ++i) {
    if (!video.ClaimsAddress(ApplyA20Mask(a + i))) return false;
  }
  return true;
}

uint8_t Machine::ReadPhysical8(uint32_t physical) {
  const uint32_t a = ApplyA20Mask(physical);
  if (kDebugHooks && pageTrackingEnabled) RecordReads(a, 1);
  if (video.ClaimsAddress(a)) return video.ReadMemory8(a);
  if (InUpperArea(a)) return UpperAreaByte(a);
  return a < ram.size() ? ram[a] : 0xFF;
}

uint16_t Machine::ReadPhysical16(uint32_t physical) {
  const uint32_t a = ApplyA20Mask(physical);
  if (FitsInRam(a, 2, ram.size()) && !(a >= kNoPlainRamStart - 1 && a < kNoPlainRamEnd) && !video.ClaimsAddress(a) &&
      !video.ClaimsAddress(a + 1)) {
    if (kDebugHooks && pageTrackingEnabled) RecordReads(a, 2);
    uint16_t value;
    std::memcpy(&value, ram.data() + a, 2);
    return value;
  }
  // A word the adapter answers whole goes to it in one access; a word that
  // straddles a window edge is taken byte by byte, each from its owner.
  if (video.ClaimsAddress(a) && video.ClaimsAddress(ApplyA20Mask(a + 1))) {
    if (kDebugHooks && pageTrackingEnabled) RecordReads(a, 2);
    return static_cast<uint16_t>(video.ReadMemoryWide(a, 2));
  }
  return static_cast<uint16_t>(ReadPhysical8(a) | (ReadPhysical8(a + 1) << 8));
}

uint32_t Machine::ReadPhysical32(uint32_t physical) {
  const uint32_t a = ApplyA20Mask(physical);
  if (FitsInRam(a, 4, ram.size()) && !(a >= kNoPlainRamStart - 3 && a < kNoPlainRamEnd) && !video.ClaimsAddress(a) &&
      !video.ClaimsAddress(a + 3)) {
    if (kDebugHooks && pageTrackingEnabled) RecordReads(a, 4);
    uint32_t value;
    std::memcpy(&value, ram.data() + a, 4);
    return value;
  }
  if (AllClaimed(a, 4)) {
    if (kDebugHooks && pageTrackingEnabled) RecordReads(a, 4);
    return video.ReadMemoryWide(a, 4);
  }
  return uint32_t{ReadPhysical16(a)} | (uint32_t{ReadPhysical16(a + 2)} << 16);
}

void Machine::WritePhysical8(uint32_t physical, uint8_t value) {
  const uint32_t a = ApplyA20Mask(physical);
  if (kDebugHooks && pageTrackingEnabled) RecordWrites(a, 1);
  if (kDebugHooks && freezeCount.load(std::memory_order_relaxed) != 0) IsFrozen(a, value);
  if (video.ClaimsAddress(a)) {
    video.WriteMemory8(a, value);
  } else if (!InUpperArea(a)) {
    if (a < ram.size()) ram[a] = value;
  } else {
    WriteUpperArea(a, value);
  }
}

void Machine::WritePhysical16(uint32_t physical, uint16_t value) {
  const uint32_t a = ApplyA20Mask(physical);
  if (kDebugHooks && freezeCount != 0 && (IsFrozenRange(a, 1) || IsFrozenRange(ApplyA20Mask(a + 1), 1))) {
    WritePhysical8(a, static_cast<uint8_t>(value));
    WritePhysical8(a + 1, static_cast<uint8_t>(value >> 8));
    return;
  }
  if (FitsInRam(a, 2, ram.size()) && !(a >= kNoPlainRamStart - 1 && a < kNoPlainRamEnd) && !video.ClaimsAddress(a) &&
      !video.ClaimsAddress(a + 1)) {
    if (kDebugHooks && pageTrackingEnabled) RecordWrites(a, 2);
    std::memcpy(ram.data() + a, &value, 2);
    return;
  }
  if (AllClaimed(a, 2)) {
    if (kDebugHooks && pageTrackingEnabled) RecordWrites(a, 2);
    video.WriteMemoryWide(a, value, 2);
    return;
  }
  WritePhysical8(a, static_cast<uint8_t>(value));
  WritePhysical8(a + 1, static_cast<uint8_t>(value >> 8));
}

void Machine::WritePhysical32(uint32_t physical, uint32_t value) {
  const uint32_t a = ApplyA20Mask(physical);
  if (kDebugHooks && freezeCount != 0) {
    bool frozen = false;
    for (uint32_t i = 0; i < 4; ++i) frozen = frozen || IsFrozenRange(ApplyA20Mask(a + i), 1);
    if (frozen) {
      for (uint32_t i = 0; i < 4; ++i) WritePhysical8(a + i, static_cast<uint8_t>(value >> (8 * i)));
      return;
    }
  }
  if (FitsInRam(a, 4, ram.size()) && !(a >= kNoPlainRamStart - 3 && a < kNoPlainRamEnd) && !video.ClaimsAddress(a) &&
      !video.ClaimsAddress(a + 3)) {
    if (kDebugHooks && pageTrackingEnabled) RecordWrites(a, 4);
    std::memcpy(ram.data() + a, &value, 4);
    return;
  }
  if (AllClaimed(a, 4)) {
    if (kDebugHooks && pageTrackingEnabled) RecordWrites(a, 4);
    video.WriteMemoryWide(a, value, 4);
    return;
  }
  WritePhysical16(a, static_cast<uint16_t>(value));
  WritePhysical16(a + 2, static_cast<uint16_t>(value >> 16));
}

bool Machine::IsPlainRam(uint32_t start, uint32_t count) {
  if (count == 0) return true;
  const uint64_t end = uint64_t{start} + count;
  if (end > ram.size()) return false;
  // Inside A0000h-EFFFFh only shadow RAM is plain, and the adapter claims
  // nothing of it beyond its legacy windows, which shadow RAM never covers.
  if (!(end <= kNoPlainRamStart || start >= kNoPlainRamEnd)) return IsPlainShadowRange(start, end);
  // Elsewhere only the S3 linear window can be claimed; it lies far above
  // RAM, so testing the ends of the range suffices there.
  return !video.ClaimsAddress(start) && !video.ClaimsAddress(static_cast<uint32_t>(end - 1));
}

uint8_t* Machine::PlainBytes(uint32_t a, uint32_t count) {
  if (IsPlainRam(a, count)) return ram.data() + a;
  return video.DirectWindowBytes(a, count);
}

bool Machine::IsVideoPlanar() {
  if (video.IsPlanarMode()) return true;
  const uint8_t biosMode = ram.size() > 0x449 ? ram[0x449] : 0;
  const bool vgaClass = video.Type() == static_cast<int>(AdapterType::kVga) ||
                        video.Type() == static_cast<int>(AdapterType::kS3);
  return biosMode == 0x13 && vgaClass && !video.IsChain4();
}

bool Machine::FastCopyPhysical(uint32_t destination, uint32_t source, uint32_t count) {
  const uint32_t d = ApplyA20Mask(destination);
  const uint32_t s = ApplyA20Mask(source);
  if (count == 0) return true;
  if (!a20Enabled && (uint64_t{d} + count > kOneMegabyte || uint64_t{s} + count > kOneMegabyte)) return false;
  uint8_t* to = PlainBytes(d, count);
  const uint8_t* from = PlainBytes(s, count);
  if (!to || !from) return false;
  // Page tracking counts every element, so it takes the element path.
  if (kDebugHooks && pageTrackingEnabled) return false;
  // Overlap is judged on the host bytes: the bank and linear windows can
  // show the same display memory at two addresses.
  if (std::less<const uint8_t*>()(to, from + count) && std::less<const uint8_t*>()(from, to + count)) return false;
  if (IsFrozenRange(d, count)) return false;
  std::memcpy(to, from, count);
  return true;
}

bool Machine::FastFillPhysical(uint32_t destination, uint32_t count, uint32_t value, uint32_t elementSize) {
  const uint32_t d = ApplyA20Mask(destination);
  if (count == 0) return true;
  if (!a20Enabled && uint64_t{d} + count > kOneMegabyte) return false;
  uint8_t* p = PlainBytes(d, count);
  if (!p) return false;
  if (kDebugHooks && pageTrackingEnabled) return false;
  if (elementSize != 1 && elementSize != 2 && elementSize != 4) return false;
  // A partial element would write past the range the caller checked.
  if (count % elementSize != 0) return false;
  if (IsFrozenRange(d, count)) return false;
  const uint8_t low = static_cast<uint8_t>(value);
  const bool uniform = elementSize == 1 ||
                       (elementSize == 2 && low == static_cast<uint8_t>(value >> 8)) ||
                       (elementSize == 4 && value == low * 0x01010101u);
  if (uniform) {
    std::memset(p, low, count);
  } else if (elementSize == 2) {
    const uint16_t word = static_cast<uint16_t>(value);
    for (uint32_t i = 0; i < count; i += 2) std::memcpy(p + i, &word, 2);
  } else {
    for (uint32_t i = 0; i < count; i += 4) std::memcpy(p + i, &value, 4);
  }
  return true;
}

}  // namespace qel
