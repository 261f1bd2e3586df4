// Linear-to-physical translation, the code window and host-pointer cache
// refills, the stack and the generic operand routines. The fast paths live
// in cpu_inline.h; everything here runs on a cache miss, a page crossing or
// an access that is not plain RAM.
#include <cstring>

#include "x86/alu.h"
#include "x86/cpu_inline.h"

namespace qel::x86 {

void Cpu::SyncMemoryMap() {
  const uint64_t windows = machine->video.DirectWindowKey();
  if (machine->memoryMapGeneration == seenMemoryMapGeneration && windows == seenDirectWindows) return;
  seenMemoryMapGeneration = machine->memoryMapGeneration;
  seenDirectWindows = windows;
  FlushAddressCaches();
}

uint32_t Cpu::PhysicalFor(uint32_t linear, bool write) {
  if (!(cr0 & 0x80000000u)) return machine->ApplyA20Mask(linear);
  return Translate(linear, write, CurrentPrivilege() == 3);
}

uint32_t Cpu::TranslateFetch(uint32_t offset, uint32_t size) {
  const uint32_t masked = segs[kCs].db ? offset : (offset & 0xFFFF);
  const uint32_t linear = LinearAddress(kSegmentReference + kCs, masked, size, false, true, false);
  return Translate(linear, false, (cr0 & 1) && cpl == 3);
}

// Files a host page in the direct-mapped cache for reads or for writes.
uint8_t* Cpu::CacheHostPage(uint32_t page, uint8_t* host, bool write) {
  const int slot = page & (kHostCacheSize - 1);
  (write ? writeTags : readTags)[slot] = page;
  (write ? writeHosts : readHosts)[slot] = host;
  return host;
}

// A write to a page the host cache holds for reads, the usual store after
// a load through the same pointer, takes the read entry's host page when
// the ring entry it came from is writable and already dirty: the same ring
// hit the full refill would make, without its rights and dirty-bit work.
// A read entry is only ever made from the ring entry of its page, and an
// eviction or INVLPG of that entry drops it.
QEL_INLINE uint8_t* Cpu::ReuseReadEntryForWrite(uint32_t linear) {
  const uint32_t page = linear >> 12;
  const int slot = page & (kHostCacheSize - 1);
  if (readTags[slot] != page || hostWritesBlocked) return nullptr;
  const TlbEntry& entry = tlb[tlbBucketHint[page & (kTlbBuckets - 1)]];
  if (entry.page != page || !entry.writeAllowed || !entry.dirty || !entry.hostKnown ||
      entry.host != readHosts[slot]) {
    return nullptr;
  }
  const bool user = (cr0 & 1) && ((cpl & 3) == 3 || (eflags & kFlagVm));
  if (user != hostCacheUser || (user && !entry.userAllowed)) return nullptr;
  ++tlbHits;
  return CacheHostPage(page, entry.host, true);
}

QEL_INLINE uint8_t* Cpu::RefillHostCache(uint32_t linear, bool write) {
  if (cr0 & 0x80000000u) {
    if (write) {
      if (uint8_t* host = ReuseReadEntryForWrite(linear)) return host;
    }
    return RefillPagedHostCache(linear, write);
  }
  return RefillUnpagedHostCache(linear, write);
}

// Kept apart so that the accessors, which a write after a read leaves at
// once, save no registers.
QEL_NOINLINE uint8_t* Cpu::RefillUnpagedHostCache(uint32_t linear, bool write) {
  if (write ? hostWritesBlocked : hostReadsBlocked) return nullptr;
  const uint32_t physicalPage = machine->ApplyA20Mask(linear) & 0xFFFFF000u;
  uint8_t* host = machine->PlainPageHost(physicalPage);
  if (!host) return nullptr;
  return CacheHostPage(linear >> 12, host, write);
}

bool Cpu::RefillFetchWindow() {
  fetchCount = 0;
  const uint32_t mask = EipMask();
  const uint32_t offset = eip & mask;
  const uint32_t physical = TranslateFetch(offset, 1);
  const uint32_t physicalPage = physical & 0xFFFFF000u;
  if (kDebugHooks && machine->pageTrackingEnabled) return false;
  if (!machine->IsPlainRamPage(physicalPage)) return false;
  const uint32_t linear = segs[kCs].base + offset;
  const bool realOrV86 = !(cr0 & 1) || (eflags & kFlagVm);
  // The BIOS entries and stubs (F000:0100h-0FFFh) and the reset vector
  // (FFFF0h) are served by the careful step; the rest of the BIOS segment
  // and the HMA, where DOS kernels run, take a window like any code.
  if (realOrV86 && ((linear >> 12) == 0xF0 || (linear >> 12) == 0xFF)) return false;
  const uint32_t pageOffset = linear & 0xFFF;
  const uint32_t before = pageOffset < offset ? pageOffset : offset;
  uint64_t after = 0x1000 - pageOffset;
  if (uint64_t{offset} + after - 1 > mask) after = uint64_t{mask} - offset + 1;
  if ((cr0 & 1) && !(eflags & kFlagVm)) {
    const uint64_t toLimit = uint64_t{segs[kCs].limit} - offset + 1;
    if (after > toLimit) after = toLimit;
  }
  fetchLo = offset - before;
  fetchBias = reinterpret_cast<uintptr_t>(machine->ram.data() + physicalPage + pageOffset - before) - fetchLo;
  fetchCount = static_cast<uint32_t>(before + after);
  fetchPage = linear >> 12;
  return true;
}

// The code window ran out with no other reason for care: refilled here, the
// step stays on the fast path (0). A fetch fault is delivered as the careful
// step would; code outside plain RAM or on a BIOS trap page takes the
// careful step.
int Cpu::RefillWindowForStep() {
  eip &= EipMask();
  RefreshDecodeDefaults();
  SyncMemoryMap();
  instructionStart = eip;
  try {
    if (RefillFetchWindow() && eip - fetchLo < fetchCount) return 0;
  } catch (const CpuFault& fault) {
    ++carefulSteps;
    return HandleFault(fault);
  }
  return SlowStep();
}

uint8_t Cpu::FetchCodeSlow() {
  eip &= EipMask();
  if (RefillFetchWindow()) return FetchCode8();
  const uint8_t value = machine->ReadPhysical8(TranslateFetch(eip, 1));
  eip = (eip + 1) & EipMask();
  return value;
}

// The out-of-line side of the memory accessors: protected and virtual-8086
// mode, paging, page crossings, host-cache misses and memory that is not
// plain RAM. The segment checks and the paging-aware host cache are those of
// cpu_inline.h (QEL_LINEAR, HostPage).
uint8_t Cpu::ReadInPage8(uint32_t linear) {
  if (uint8_t* page = HostPage(linear, false)) return page[linear & 0xFFF];
  return machine->ReadPhysical8(PhysicalFor(linear, false));
}

uint16_t Cpu::ReadInPage16(uint32_t linear) {
  if (uint8_t* page = HostPage(linear, false)) {
    uint16_t value;
    std::memcpy(&value, page + (linear & 0xFFF), 2);
    return value;
  }
  return machine->ReadPhysical16(PhysicalFor(linear, false));
}

uint32_t Cpu::ReadInPage32(uint32_t linear) {
  if (uint8_t* page = HostPage(linear, false)) {
    uint32_t value;
    std::memcpy(&value, page + (linear & 0xFFF), 4);
    return value;
  }
  return machine->ReadPhysical32(PhysicalFor(linear, false));
}

void Cpu::WriteInPage8(uint32_t linear, uint8_t value) {
  if (uint8_t* page = HostPage(linear, true)) {
    page[linear & 0xFFF] = value;
    return;
  }
  machine->WritePhysical8(PhysicalFor(linear, true), value);
  // A store to a register window may have moved a direct display window.
  SyncMemoryMap();
}

void Cpu::WriteInPage16(uint32_t linear, uint16_t value) {
  if (uint8_t* page = HostPage(linear, true)) {
    std::memcpy(page + (linear & 0xFFF), &value, 2);
    return;
  }
  machine->WritePhysical16(PhysicalFor(linear, true), value);
  // A store to a register window may have moved a direct display window.
  SyncMemoryMap();
}

void Cpu::WriteInPage32(uint32_t linear, uint32_t value) {
  if (uint8_t* page = HostPage(linear, true)) {
    std::memcpy(page + (linear & 0xFFF), &value, 4);
    return;
  }
  machine->WritePhysical32(PhysicalFor(linear, true), value);
  // A store to a register window may have moved a direct display window.
  SyncMemoryMap();
}

uint8_t Cpu::ReadMem8Slow(int segment, uint32_t offset) { return ReadInPage8(QEL_LINEAR(segment, offset, 1, false)); }

uint16_t Cpu::ReadMem16Slow(int segment, uint32_t offset) {
  const uint32_t linear = QEL_LINEAR(segment, offset, 2, false);
  if (QEL_LIKELY((linear & 0xFFF) <= 0xFFE)) return ReadInPage16(linear);
  if (!(cr0 & 0x80000000u)) return machine->ReadPhysical16(PhysicalFor(linear, false));
  const uint32_t low = PhysicalFor(linear, false);
  const uint32_t high = PhysicalFor(linear + 1, false);
  return static_cast<uint16_t>(machine->ReadPhysical8(low) | (machine->ReadPhysical8(high) << 8));
}

uint32_t Cpu::ReadMem32Slow(int segment, uint32_t offset) {
  const uint32_t linear = QEL_LINEAR(segment, offset, 4, false);
  if (QEL_LIKELY((linear & 0xFFF) <= 0xFFC)) return ReadInPage32(linear);
  if (!(cr0 & 0x80000000u)) return machine->ReadPhysical32(PhysicalFor(linear, false));
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) value |= uint32_t{machine->ReadPhysical8(PhysicalFor(linear + i, false))} << (8 * i);
  return value;
}

void Cpu::WriteMem8Slow(int segment, uint32_t offset, uint8_t value) {
  WriteInPage8(QEL_LINEAR(segment, offset, 1, true), value);
}

void Cpu::WriteMem16Slow(int segment, uint32_t offset, uint16_t value) {
  const uint32_t linear = QEL_LINEAR(segment, offset, 2, true);
  if (QEL_LIKELY((linear & 0xFFF) <= 0xFFE)) {
    WriteInPage16(linear, value);
    return;
  }
  if (!(cr0 & 0x80000000u)) {
    machine->WritePhysical16(PhysicalFor(linear, true), value);
    return;
  }
  // Both pages are translated before either byte is written, so a page
  // fault on the second leaves the first untouched.
  const uint32_t low = PhysicalFor(linear, true);
  const uint32_t high = PhysicalFor(linear + 1, true);
  machine->WritePhysical8(low, static_cast<uint8_t>(value));
  machine->WritePhysical8(high, static_cast<uint8_t>(value >> 8));
  ++machine->statCounters[kStatSplitWrites];
}

void Cpu::WriteMem32Slow(int segment, uint32_t offset, uint32_t value) {
  const uint32_t linear = QEL_LINEAR(segment, offset, 4, true);
  if (QEL_LIKELY((linear & 0xFFF) <= 0xFFC)) {
    WriteInPage32(linear, value);
    return;
  }
  if (!(cr0 & 0x80000000u)) {
    machine->WritePhysical32(PhysicalFor(linear, true), value);
    return;
  }
  uint32_t physical[4];
  for (uint32_t i = 0; i < 4; ++i) physical[i] = PhysicalFor(linear + i, true);
  for (uint32_t i = 0; i < 4; ++i) machine->WritePhysical8(physical[i], static_cast<uint8_t>(value >> (8 * i)));
  ++machine->statCounters[kStatSplitWrites];
}

// Decodes a memory-form ModRM byte, fetching SIB and displacement bytes.
ModRmOperand Cpu::DecodeModRmMemory(uint8_t modrm) {
  ModRmOperand operand;
  const int mod = modrm >> 6;
  const int rm = modrm & 7;
  if (mod == 3) {
    operand.isRegister = true;
    operand.reg = static_cast<uint8_t>(rm);
    return operand;
  }
  int defaultSegment = kDs;
  uint32_t offset;
  if (!decode.address32) {
    switch (rm) {
      case 0: offset = regs[kEbx] + regs[kEsi]; break;
      case 1: offset = regs[kEbx] + regs[kEdi]; break;
      case 2: offset = regs[kEbp] + regs[kEsi]; defaultSegment = kSs; break;
      case 3: offset = regs[kEbp] + regs[kEdi]; defaultSegment = kSs; break;
      case 4: offset = regs[kEsi]; break;
      case 5: offset = regs[kEdi]; break;
      case 6:
        if (mod == 0) {
          offset = FetchCode16();
        } else {
          offset = regs[kEbp];
          defaultSegment = kSs;
        }
        break;
      default: offset = regs[kEbx]; break;
    }
    if (mod == 1) {
      offset += static_cast<uint32_t>(static_cast<int8_t>(FetchCode8()));
    } else if (mod == 2) {
      offset += FetchCode16();
    }
    offset &= 0xFFFF;
  } else {
    if (rm == 4) {
      const uint8_t sib = FetchCode8();
      const int scale = sib >> 6;
      const int index = (sib >> 3) & 7;
      const int base = sib & 7;
      if (base == 5 && mod == 0) {
        offset = FetchCode32();
      } else {
        offset = regs[base];
        if (base == kEsp || base == kEbp) defaultSegment = kSs;
      }
      if (index != 4) offset += regs[index] << scale;
    } else if (rm == 5 && mod == 0) {
      offset = FetchCode32();
    } else {
      offset = regs[rm];
      if (rm == kEbp) defaultSegment = kSs;
    }
    if (mod == 1) {
      offset += static_cast<uint32_t>(static_cast<int8_t>(FetchCode8()));
    } else if (mod == 2) {
      offset += FetchCode32();
    }
  }
  operand.offset = offset;
  operand.segment = static_cast<uint8_t>(decode.segmentOverride >= 0 ? decode.segmentOverride : defaultSegment);
  return operand;
}

uint32_t Cpu::ReadStack(uint32_t offset, int size) {
  if (size == 1) return ReadMem8(kSs, offset);
  if (size == 2) return ReadMem16(kSs, offset);
  return ReadMem32(kSs, offset);
}

void Cpu::WriteStack(uint32_t offset, uint32_t value, int size, std::optional<bool> userOverride) {
  if (userOverride.has_value()) {
    // The named class bypasses the host-pointer cache, which holds pages
    // checked for the current class only.
    const uint32_t bytes = static_cast<uint32_t>(size);
    const uint32_t linear = LinearAddress(kSegmentReference + kSs, offset, bytes, true, false, true);
    const bool user = *userOverride;
    if (!(cr0 & 0x80000000u)) {
      const uint32_t physical = machine->ApplyA20Mask(linear);
      if (size == 1) {
        machine->WritePhysical8(physical, static_cast<uint8_t>(value));
      } else if (size == 2) {
        machine->WritePhysical16(physical, static_cast<uint16_t>(value));
      } else {
        machine->WritePhysical32(physical, value);
      }
      return;
    }
    if ((linear & 0xFFF) + bytes <= 0x1000) {
      const uint32_t physical = Translate(linear, true, user);
      if (size == 1) {
        machine->WritePhysical8(physical, static_cast<uint8_t>(value));
      } else if (size == 2) {
        machine->WritePhysical16(physical, static_cast<uint16_t>(value));
      } else {
        machine->WritePhysical32(physical, value);
      }
      return;
    }
    // Every byte is translated before any is written, so a fault on the
    // second page leaves the first untouched.
    uint32_t physical[4];
    for (uint32_t i = 0; i < bytes; ++i) physical[i] = Translate(linear + i, true, user);
    for (uint32_t i = 0; i < bytes; ++i) machine->WritePhysical8(physical[i], static_cast<uint8_t>(value >> (8 * i)));
    ++machine->statCounters[kStatSplitWrites];
    return;
  }
  if (size == 1) {
    WriteMem8(kSs, offset, static_cast<uint8_t>(value));
  } else if (size == 2) {
    WriteMem16(kSs, offset, static_cast<uint16_t>(value));
  } else {
    WriteMem32(kSs, offset, value);
  }
}

void Cpu::ProbeStackWrite(uint32_t offset) {
  const uint32_t linear = LinearAddress(kSegmentReference + kSs, offset, 1, true, false, true);
  PhysicalFor(linear, true);
}

uint32_t Cpu::ReadOperand(const ModRmOperand& operand, int width) {
  if (width == 8) return ReadOperandW<8>(*this, operand);
  if (width == 16) return ReadOperandW<16>(*this, operand);
  return ReadOperandW<32>(*this, operand);
}

void Cpu::WriteOperand(const ModRmOperand& operand, int width, uint32_t value) {
  if (width == 8) {
    WriteOperandW<8>(*this, operand, value);
  } else if (width == 16) {
    WriteOperandW<16>(*this, operand, value);
  } else {
    WriteOperandW<32>(*this, operand, value);
  }
}

void Cpu::WriteOperandKeepFlags(const ModRmOperand& operand, int width, uint32_t value, uint32_t savedFlags) {
  try {
    WriteOperand(operand, width, value);
  } catch (...) {
    eflags = savedFlags;
    ++machine->statCounters[kStatFlagsRestored];
    throw;
  }
}

}  // namespace qel::x86
