// Linear-to-physical translation, the code window and host-pointer cache
// refills, the stack and the generic operand routines. The fast paths live
// in cpu_inline.h; everything here runs on a cache miss, a page crossing or
// an access that is not plain RAM.
#include <cstring>

#include "x86/alu.h"
#include "x86/cpu_inline.h"

namespace qel::x86 {

bool Cpu::A20Changed() const { return machine->a20Generation != seenA20Generation; }

uint32_t Cpu::PhysicalFor(uint32_t linear, bool write) {
  if (!(cr0 & 0x80000000u)) return machine->ApplyA20Mask(linear);
  return Translate(linear, write, CurrentPrivilege() == 3);
}

uint32_t Cpu::TranslateFetch(uint32_t offset, uint32_t size) {
  const uint32_t masked = segs[kCs].db ? offset : (offset & 0xFFFF);
  const uint32_t linear = LinearAddress(kSegmentReference + kCs, masked, size, false, true, false);
  return Translate(linear, false, (cr0 & 1) && cpl == 3);
}

uint8_t* Cpu::RefillHostCache(uint32_t linear, bool write) {
  if (cr0 & 0x80000000u) return RefillPagedHostCache(linear, write);
  if (write && hostWritesBlocked) return nullptr;
  const uint32_t physicalPage = machine->ApplyA20Mask(linear) & 0xFFFFF000u;
  if (!machine->IsPlainRam(physicalPage, 4096)) return nullptr;
  uint8_t* host = machine->ram.data() + physicalPage;
  const uint32_t page = linear >> 12;
  const int slot = page & (kHostCacheSize - 1);
  if (write) {
    writeTags[slot] = page;
    writeHosts[slot] = host;
  } else {
    readTags[slot] = page;
    readHosts[slot] = host;
  }
  return host;
}

bool Cpu::RefillFetchWindow() {
  fetchCount = 0;
  const uint32_t mask = EipMask();
  const uint32_t offset = eip & mask;
  const uint32_t physical = TranslateFetch(offset, 1);
  const uint32_t physicalPage = physical & 0xFFFFF000u;
  if (machine->pageTrackingEnabled) return false;
  if (!machine->IsPlainRam(physicalPage, 4096)) return false;
  const uint32_t linear = segs[kCs].base + offset;
  const bool realOrV86 = !(cr0 & 1) || (eflags & kFlagVm);
  if (realOrV86 && linear - 0xF0000u < 0x20000u) return false;
  const uint32_t pageOffset = linear & 0xFFF;
  const uint32_t before = pageOffset < offset ? pageOffset : offset;
  uint64_t after = 0x1000 - pageOffset;
  if (uint64_t{offset} + after - 1 > mask) after = uint64_t{mask} - offset + 1;
  if ((cr0 & 1) && !(eflags & kFlagVm)) {
    const uint64_t toLimit = uint64_t{segs[kCs].limit} - offset + 1;
    if (after > toLimit) after = toLimit;
  }
  fetchBase = machine->ram.data() + physicalPage + pageOffset - before;
  fetchLo = offset - before;
  fetchCount = static_cast<uint32_t>(before + after);
  fetchPage = linear >> 12;
  return true;
}

uint8_t Cpu::FetchCodeSlow() {
  eip &= EipMask();
  if (RefillFetchWindow()) return FetchCode8();
  const uint8_t value = machine->ReadPhysical8(TranslateFetch(eip, 1));
  eip = (eip + 1) & EipMask();
  return value;
}

uint32_t Cpu::ReadStack(uint32_t offset, int size) {
  if (size == 1) return ReadMem8(kSs, offset);
  if (size == 2) return ReadMem16(kSs, offset);
  return ReadMem32(kSs, offset);
}

void Cpu::WriteStack(uint32_t offset, uint32_t value, int size) {
  if (size == 1) {
    WriteMem8(kSs, offset, static_cast<uint8_t>(value));
  } else if (size == 2) {
    WriteMem16(kSs, offset, static_cast<uint16_t>(value));
  } else {
    WriteMem32(kSs, offset, value);
  }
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
