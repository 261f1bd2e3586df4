// Processor state: power-on values, register access, CR0 and the segment
// registers as far as real and virtual-8086 mode use them, and the checked
// linear address of every segment-relative access. Loading segment registers
// from descriptors lives with the protected-mode segment unit.
#include <algorithm>
#include <cstring>

#include "x86/alu.h"
#include "x86/cpu_inline.h"

namespace qel::x86 {

namespace {

SegmentCache RealModeTemplate(uint16_t selector, bool code, bool v86) {
  SegmentCache cache;
  cache.selector = selector;
  cache.base = uint32_t{selector} << 4;
  cache.limit = 0xFFFF;
  cache.access = code ? 0x9B : 0x93;
  if (v86) cache.access |= 0x60;
  cache.type = code ? 0x0B : 0x03;
  cache.s = 1;
  cache.dpl = v86 ? 3 : 0;
  cache.present = 1;
  cache.code = code ? 1 : 0;
  cache.readable = 1;
  cache.writable = code ? 0 : 1;
  cache.valid = 1;
  return cache;
}

}  // namespace

// The machine is still being built while its processor is: the reset runs
// before the processor knows it, so that nothing of it is read yet.
Cpu::Cpu(Machine* owner) : machine(nullptr) {
  Reset();
  machine = owner;
}

void Cpu::Reset() {
  for (auto& r : regs) r = 0;
  for (int i = 0; i < 6; ++i) {
    selectors[i] = 0;
    segs[i] = RealModeTemplate(0, i == kCs, false);
  }
  for (auto& d : dr) d = 0;
  dr[6] = 0xFFFF1FF0u;
  dr[7] = 0x00000400u;
  eip = 0;
  eflags = 2;
  cr0 = 0x60000010;
  cr2 = 0;
  cr3 = 0;
  gdtr = {0, 0xFFFF};
  idtr = {0, 0x3FF};
  ldtr = {0, 0, 0, 0, 2};
  tr = {0, 0, 0, 0, 9};
  cpl = 0;
  modeSwitch = 0;
  interruptShadow = -1;
  stackLoadShadow = -1;
  halted = 0;
  keyboardWait = 0;
  cycles = 0;
  instructions = 0;
  stopText.clear();
  realToProtectedSwitches = protectedToRealSwitches = 0;
  lastRealModeEntry = -1;
  protectedFaults = nestedFaults = doubleFaults = doubleFaultDeliveryFaults = cr0Writes = 0;
  x87Control = 0x037F;
  x87Status = 0;
  x87Tag = 0xFFFF;
  x87Instructions = x87StatusStores = x87Ignored = 0;
  repRewinds = taskSwitches = backLinkTaskSwitches = interruptTaskSwitches = 0;
  v86Interrupts = v86InterruptsHighEsp = interruptRollbacks = callGateTransfers = dosTerminations = 0;
  lenientDataLimit = true;
  toleratedLimitOverruns = 0;
  FlushTlb();
  tlbHits = tlbMisses = tlbEvictions = tlbInvlpgRemovals = tlbFlushes = 0;
  hostCacheUser = false;
  RefreshDecodeDefaults();
}

void Cpu::FlushAddressCaches() {
  fetchCount = 0;
  fetchBias = 0;
  for (int i = 0; i < kHostCacheSize; ++i) {
    readTags[i] = 0xFFFFFFFFu;
    writeTags[i] = 0xFFFFFFFFu;
    readHosts[i] = nullptr;
    writeHosts[i] = nullptr;
  }
  for (TlbEntry& entry : tlb) {
    entry.hostKnown = 0;
    entry.host = nullptr;
  }
  // Until the machine is known (see the constructor) the walk asks its bus.
  const Machine* m = machine;
  const bool plainRam = m && m->a20Enabled && !m->video.ClaimsBeyondLegacyHole() &&
                        !(kDebugHooks && m->pageTrackingEnabled.load(std::memory_order_relaxed));
  plainRamEnd = plainRam ? static_cast<uint32_t>(std::min<uint64_t>(m->ram.size(), 0xFFFFF000u) & ~uint64_t{0xFFF}) : 0;
}

uint32_t Cpu::GetReg(int n, int width) const {
  if (width == 8) return GetReg8(n);
  if (width == 16) return regs[n] & 0xFFFF;
  return regs[n];
}

void Cpu::SetReg(int n, int width, uint32_t value) {
  if (width == 8) {
    SetReg8(n, static_cast<uint8_t>(value));
  } else if (width == 16) {
    SetReg16(n, static_cast<uint16_t>(value));
  } else {
    regs[n] = value;
  }
}

uint32_t Cpu::SignExtend(uint32_t value, int width) {
  if (width == 8) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
  if (width == 16) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
  return value;
}

int Cpu::CurrentPrivilege() const {
  if (!(cr0 & 1)) return 0;
  if (eflags & kFlagVm) return 3;
  return cpl & 3;
}

void Cpu::SetResultFlags(uint32_t result, int width) {
  uint32_t szp;
  if (width == 8) {
    szp = SzpFlags<8>(result & 0xFF);
  } else if (width == 16) {
    szp = SzpFlags<16>(result & 0xFFFF);
  } else {
    szp = SzpFlags<32>(result);
  }
  eflags = (eflags & ~(kFlagZf | kFlagSf | kFlagPf)) | szp | kFlagReserved1;
}

void Cpu::WriteCr0(uint32_t value) {
  if ((value & 0x80000000u) && !(value & 1)) throw CpuFault(13, 0, "Paging requires protected mode");
  ++cr0Writes;
  const uint32_t old = cr0;
  cr0 = value;
  if ((old ^ value) & 0x80000000u) FlushTlb();
  if ((old ^ value) & 0x10000u) FlushAddressCaches();
  if ((old & 1) && !(value & 1)) {
    ++protectedToRealSwitches;
    lastRealModeEntry = static_cast<int64_t>(instructions);
    eflags &= ~kFlagVm;
    modeSwitch = 0;
    cpl = 0;
  } else if (!(old & 1) && (value & 1)) {
    ++realToProtectedSwitches;
    modeSwitch = 1;
    cpl = 0;
  }
  fetchCount = 0;
  SyncHostCacheClass();
}

void Cpu::LoadRealModeSegment(int index, uint16_t value) {
  if (index < 0 || index > 5) return;
  selectors[index] = value;
  segs[index] = RealModeTemplate(value, index == kCs, (cr0 & 1) && (eflags & kFlagVm));
  if (index == kCs) fetchCount = 0;
}

void Cpu::LoadSegment(int index, uint16_t selector, int kind) {
  if (!(cr0 & 1) || (eflags & kFlagVm)) {
    LoadRealModeSegment(index, selector);
    if (kind == 1) interruptShadow = static_cast<int64_t>(instructions) + 1;
  } else {
    LoadProtectedSegment(index, selector, kind);
  }
  if (kind == 1) stackLoadShadow = static_cast<int64_t>(instructions) + 1;
}

void Cpu::LoadSegment(int index, uint16_t selector, std::string_view kind, std::string_view operation) {
  // The kind must name what the register is: CS loads as code, SS as a
  // stack, the other four as data. Anything else is a caller's mistake,
  // not a guest fault.
  int kindNumber;
  if (kind == "code" && index == kCs) {
    kindNumber = 2;
  } else if (kind == "stack" && index == kSs) {
    kindNumber = 1;
  } else if (kind == "data" && index >= 0 && index <= 5 && index != kCs && index != kSs) {
    kindNumber = 0;
  } else {
    throw std::invalid_argument("Segment register " + std::to_string(index) + " cannot be loaded as \"" +
                                std::string(kind) + "\"");
  }
  if (operation != "load") throw std::invalid_argument("Unknown segment operation \"" + std::string(operation) + "\"");
  LoadSegment(index, selector, kindNumber);
}

SegmentCache Cpu::ResolveSegment(uint32_t segmentReference, bool execute, bool stack) const {
  if (segmentReference >= kSegmentReference) return segs[(segmentReference - kSegmentReference) % 6];
  if (execute) return segs[kCs];
  if (stack) return segs[kSs];
  // A raw selector names whichever register holds it: the exact selector
  // first, then (in protected mode) a usable register whose selector
  // differs only in RPL; otherwise it is taken as a real-mode paragraph.
  static constexpr int kSearch[6] = {kDs, kEs, kFs, kGs, kSs, kCs};
  const uint16_t value = static_cast<uint16_t>(segmentReference);
  for (int i : kSearch) {
    if (selectors[i] == value) return segs[i];
  }
  if ((cr0 & 1) && !(eflags & kFlagVm)) {
    for (int i : kSearch) {
      if ((selectors[i] & 0xFFFC) == (value & 0xFFFC) && segs[i].valid) return segs[i];
    }
  }
  return RealModeTemplate(value, false, false);
}

uint32_t Cpu::LinearAddress(uint32_t segmentReference, uint32_t offset, uint32_t size, bool write, bool execute,
                            bool stack) {
  if (segmentReference >= kSegmentReference && (!(cr0 & 1) || (eflags & kFlagVm))) {
    // Real and virtual-8086 mode: the base and the offset, no checks.
    return segs[(segmentReference - kSegmentReference) % 6].base + offset;
  }
  if (segmentReference >= kSegmentReference) {
    // The common case in protected mode: a usable expand-up segment and an
    // access inside its limit with the rights it asks for.
    const SegmentCache& c = segs[(segmentReference - kSegmentReference) % 6];
    // Writable implies a data segment and readable covers data and readable
    // code, so these two flags carry the type rules of the access.
    const bool rights = execute ? c.code != 0 : (write ? c.writable != 0 : c.readable != 0);
    if (c.valid && !c.expandDown && size != 0 && offset <= c.limit && c.limit - offset >= size - 1 && rights) {
      return c.base + offset;
    }
  }
  const SegmentCache cache = ResolveSegment(segmentReference, execute, stack);
  if (!(cr0 & 1) || (eflags & kFlagVm)) return cache.base + offset;
  const uint8_t vector = stack ? 12 : 13;
  if (!cache.valid) throw CpuFault(vector, 0, "Unusable segment selector");
  if (size == 0) size = 1;
  if (uint64_t{offset} + size - 1 > 0xFFFFFFFFull) throw CpuFault(vector, 0, "Segment offset overflow");
  const uint32_t last = offset + size - 1;
  if (cache.expandDown) {
    const uint32_t upper = cache.db ? 0xFFFFFFFFu : 0xFFFFu;
    if (offset <= cache.limit || last > upper) throw CpuFault(vector, 0, "Expand-down segment limit exceeded");
  } else if (last > cache.limit) {
    if (lenientDataLimit && !stack && !execute && cache.s && !cache.code) {
      ++toleratedLimitOverruns;
    } else {
      throw CpuFault(vector, 0, "Segment limit exceeded");
    }
  }
  if (execute) {
    if (!cache.code) throw CpuFault(13, 0, "Execution through a non-code segment");
  } else if (write) {
    if (!cache.s || cache.code || !cache.writable) throw CpuFault(vector, 0, "Write through a non-writable segment");
  } else if (cache.code && !cache.readable) {
    throw CpuFault(vector, 0, "Read from execute-only code segment");
  }
  return cache.base + offset;
}

void Cpu::CheckIoPermission(uint16_t port, int bits) {
  if (!(cr0 & 1)) return;
  const uint32_t iopl = (eflags & kFlagIopl) >> 12;
  if (!(eflags & kFlagVm) && CurrentPrivilege() <= static_cast<int>(iopl)) return;
  // The TSS I/O bitmap decides for the rest.
  if (tr.access != 0 && (tr.type == 9 || tr.type == 11) && tr.limit >= 103) {
    // TSS reads are supervisor accesses whatever the CPL.
    const uint32_t mapOffset = ReadLinear16(tr.base + 102);
    if (mapOffset <= tr.limit) {
      const int bytes = bits / 8 > 1 ? bits / 8 : 1;
      bool refused = false;
      for (int i = 0; i < bytes && !refused; ++i) {
        const uint32_t p = (uint32_t{port} + i) & 0xFFFF;
        const uint32_t index = mapOffset + (p >> 3);
        if (index > tr.limit) {
          refused = true;
        } else {
          refused = (ReadLinear8(tr.base + index) >> (p & 7)) & 1;
        }
      }
      if (!refused) return;
    }
  }
  throw CpuFault(13, 0, "I/O privilege violation");
}

}  // namespace qel::x86
