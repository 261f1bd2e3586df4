// The protected-mode segmentation unit: reading descriptors from the GDT and
// LDT, loading segment registers with every protection check, LDTR and TR,
// and the LAR, LSL, VERR and VERW probes. A load that fails changes nothing;
// the accessed and busy bits are written only once every check has passed.
#include <algorithm>

#include "x86/cpu_inline.h"

namespace qel::x86 {

namespace {

// Builds the cached form of a descriptor from its eight table bytes: the base comes from bytes 2,
// 3, 4 and 7, and the 20-bit raw limit comes from bytes 0 and 1 plus the low nibble of byte 6.
Descriptor Decode(const uint8_t b[8]) {
  Descriptor d;
  d.base = uint32_t{b[2]} | (uint32_t{b[3]} << 8) | (uint32_t{b[4]} << 16) | (uint32_t{b[7]} << 24);
  const uint32_t rawLimit = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[6] & 0x0Fu} << 16);
  d.g = (b[6] >> 7) & 1;
  // With G set the limit counts 4 KiB units and the low 12 bits are filled in: raw 0xFFFFF becomes
  // 0xFFFFFFFF, and raw 0x1 becomes 0x1FFF.
  d.limit = d.g ? ((rawLimit << 12) | 0xFFF) : rawLimit;
  d.access = b[5];
  d.type = b[5] & 0x0F;
  d.s = (b[5] >> 4) & 1;
  d.dpl = (b[5] >> 5) & 3;
  d.present = (b[5] >> 7) & 1;
  d.db = (b[6] >> 6) & 1;
  d.code = d.s && (d.type & 8) ? 1 : 0;
  d.conforming = d.code && (d.type & 4) ? 1 : 0;
  // Only code segments can be unreadable; every data segment counts as readable, and for system
  // descriptors this bit is meaningless.
  d.readable = d.code ? ((d.type >> 1) & 1) : 1;
  d.writable = d.s && !d.code && (d.type & 2) ? 1 : 0;
  d.expandDown = d.s && !d.code && (d.type & 4) ? 1 : 0;
  d.valid = 1;
  d.flags = b[6];
  return d;
}

// Cache contents for a null selector in a data register: base 0, limit 0xFFFF and a read/write
// data type, but marked neither present nor valid.
SegmentCache NullTemplate(uint16_t selector) {
  SegmentCache cache;
  cache.selector = selector;
  cache.base = 0;
  cache.limit = 0xFFFF;
  cache.access = 0x93;
  cache.type = 3;
  cache.present = 0;
  cache.valid = 0;
  return cache;
}

}  // namespace

uint8_t Cpu::ReadLinear8(uint32_t linear) { return machine->ReadPhysical8(Translate(linear, false, false)); }

uint16_t Cpu::ReadLinear16(uint32_t linear) {
  // A 16-bit read at page offset 0xFFF spans two pages, so it is done as two byte reads, each
  // translated on its own.
  if ((linear & 0xFFF) == 0xFFF) {
    return static_cast<uint16_t>(ReadLinear8(linear) | (ReadLinear8(linear + 1) << 8));
  }
  return machine->ReadPhysical16(Translate(linear, false, false));
}

uint32_t Cpu::ReadLinear32(uint32_t linear) {
  // Offsets 0xFFD to 0xFFF cross a page. For example, 0x1FFE is read as 16 bits at 0x1FFE and 16
  // bits at 0x2000, and each half splits again if it also crosses.
  if ((linear & 0xFFF) > 0xFFC) return uint32_t{ReadLinear16(linear)} | (uint32_t{ReadLinear16(linear + 2)} << 16);
  return machine->ReadPhysical32(Translate(linear, false, false));
}

void Cpu::WriteLinear8(uint32_t linear, uint8_t value) {
  machine->WritePhysical8(Translate(linear, true, false), value);
}

void Cpu::WriteLinear16(uint32_t linear, uint16_t value) {
  if ((linear & 0xFFF) == 0xFFF) {
    // Both pages are translated before either byte is stored, so a fault on the second page leaves
    // memory untouched.
    const uint32_t low = Translate(linear, true, false);
    const uint32_t high = Translate(linear + 1, true, false);
    machine->WritePhysical8(low, static_cast<uint8_t>(value));
    machine->WritePhysical8(high, static_cast<uint8_t>(value >> 8));
    ++machine->statCounters[kStatSplitWrites];
    return;
  }
  machine->WritePhysical16(Translate(linear, true, false), value);
}

void Cpu::WriteLinear32(uint32_t linear, uint32_t value) {
  if ((linear & 0xFFF) > 0xFFC) {
    uint32_t physical[4];
    // All four translations finish before the first byte is written, which keeps a faulting split
    // write from being half done.
    for (uint32_t i = 0; i < 4; ++i) physical[i] = Translate(linear + i, true, false);
    for (uint32_t i = 0; i < 4; ++i) machine->WritePhysical8(physical[i], static_cast<uint8_t>(value >> (8 * i)));
    ++machine->statCounters[kStatSplitWrites];
    return;
  }
  machine->WritePhysical32(Translate(linear, true, false), value);
}

std::optional<Descriptor> Cpu::FetchDescriptor(uint16_t selector) {
  // Selectors 0 to 3 are null; selector 4 (LDT, index 0) is not and is looked up in the LDT.
  if ((selector & 0xFFFC) == 0) return std::nullopt;
  // The error code keeps the index and TI bits and drops the RPL.
  const uint32_t code = selector & 0xFFFCu;
  uint32_t tableBase = gdtr.base;
  uint32_t tableLimit = gdtr.limit;
  if (selector & 4) {
    // An LDT register whose access value is zero has no table loaded.
    if (ldtr.access == 0) throw CpuFault(13, code, "LDT is not loaded");
    tableBase = ldtr.base;
    tableLimit = ldtr.limit;
  }
  const uint32_t index = selector & 0xFFF8u;
  // The whole eight-byte entry must lie inside the table. With a limit of 0x17, selector 0x10 ends
  // at 0x17 and passes, while 0x18 would end at 0x1F and faults.
  if (uint64_t{index} + 7 > tableLimit) throw CpuFault(13, code, "Selector exceeds descriptor-table limit");
  const uint32_t address = tableBase + index;
  uint8_t bytes[8];
  // Byte reads let an entry that straddles a page translate each page separately.
  for (uint32_t i = 0; i < 8; ++i) bytes[i] = ReadLinear8(address + i);
  Descriptor d = Decode(bytes);
  d.selector = selector;
  d.address = address;
  return d;
}

void Cpu::MarkAccessed(Descriptor& descriptor) {
  // System descriptors and descriptors already marked accessed are skipped, so no table write
  // happens for them.
  if (!descriptor.s || (descriptor.type & 1)) return;
  descriptor.access |= 1;
  descriptor.type |= 1;
  WriteLinear8(descriptor.address + 5, descriptor.access);
}

void Cpu::LoadNullSegment(int index, uint16_t selector) {
  selectors[index] = selector;
  segs[index] = NullTemplate(selector);
}

void Cpu::LoadCsFromDescriptor(uint16_t selector, Descriptor descriptor, int privilege) {
  MarkAccessed(descriptor);
  // A negative privilege means the current privilege is kept; the RPL of the stored selector is
  // replaced by this level.
  const int level = privilege < 0 ? CurrentPrivilege() : privilege;
  const uint16_t value = static_cast<uint16_t>((selector & 0xFFFC) | level);
  selectors[kCs] = value;
  segs[kCs] = descriptor;
  segs[kCs].selector = value;
  segs[kCs].valid = 1;
  cpl = static_cast<uint8_t>(level);
  modeSwitch = 0;
  fetchCount = 0;
  // Called after cpl changes so the host caches follow a move between ring 3 and the other rings.
  SyncHostCacheClass();
}

void Cpu::LoadSsFromDescriptor(uint16_t selector, Descriptor descriptor, int privilege) {
  MarkAccessed(descriptor);
  const int level = privilege < 0 ? CurrentPrivilege() : privilege;
  const uint16_t value = static_cast<uint16_t>((selector & 0xFFFC) | level);
  selectors[kSs] = value;
  segs[kSs] = descriptor;
  segs[kSs].selector = value;
  segs[kSs].valid = 1;
}

// Kind 2 loads CS and kind 1 loads SS; any other kind loads the data register at index. All checks
// run before MarkAccessed, so a fault leaves both the register and the table as they were.
void Cpu::LoadProtectedSegment(int index, uint16_t selector, int kind) {
  const uint32_t code = selector & 0xFFFCu;
  const int level = CurrentPrivilege();
  const int rpl = selector & 3;
  if (kind == 2) {
    std::optional<Descriptor> d = FetchDescriptor(selector);
    if (!d) throw CpuFault(13, 0, "Null selector");
    if (!d->s || !d->code) throw CpuFault(13, code, "Selector is not a code segment");
    if (d->conforming) {
      // Conforming code needs DPL <= CPL and ignores RPL; non-conforming code needs DPL == CPL and
      // RPL <= CPL.
      if (d->dpl > level) throw CpuFault(13, code, "Conforming code privilege violation");
    } else if (d->dpl != level || rpl > level) {
      throw CpuFault(13, code, "Code-segment privilege violation");
    }
    // Type and privilege faults (#GP) take precedence over not-present (#NP, vector 11).
    if (!d->present) throw CpuFault(11, code, "Code segment not present");
    LoadCsFromDescriptor(selector, *d, level);
    return;
  }
  if (kind == 1) {
    if ((selector & 0xFFFC) == 0) throw CpuFault(13, 0, "Null stack selector");
    std::optional<Descriptor> d = FetchDescriptor(selector);
    // The null check above guarantees that the optional holds a value. SS needs writable data
    // whose DPL and RPL both equal CPL.
    if (!d->s || d->code || !d->writable || d->dpl != level || rpl != level) {
      throw CpuFault(13, code, "Invalid stack selector");
    }
    // A missing stack segment raises the stack fault, vector 12, rather than #NP.
    if (!d->present) throw CpuFault(12, code, "Stack segment not present");
    LoadSsFromDescriptor(selector, *d, level);
    // Holds interrupts back until one more instruction has retired after the stack load.
    interruptShadow = static_cast<int64_t>(instructions) + 1;
    return;
  }
  // A null selector is allowed in ES, DS, FS and GS and only faults when used.
  if ((selector & 0xFFFC) == 0) {
    LoadNullSegment(index, selector);
    return;
  }
  std::optional<Descriptor> d = FetchDescriptor(selector);
  if (!d->s || (d->code && !d->readable)) throw CpuFault(13, code, "Invalid data selector");
  // The weaker of CPL and RPL is used. With CPL 0 and RPL 3 the effective level is 3, so a DPL 2
  // data segment is refused.
  const int effective = std::max(level, rpl);
  if (!d->code && effective > d->dpl) throw CpuFault(13, code, "Data-segment privilege violation");
  // Readable conforming code may be loaded into a data register from any privilege.
  if (d->code && !d->conforming && effective > d->dpl) throw CpuFault(13, code, "Readable-code privilege violation");
  if (!d->present) throw CpuFault(11, code, "Segment not present");
  MarkAccessed(*d);
  selectors[index] = selector;
  segs[index] = *d;
  segs[index].valid = 1;
}

// Types 1 and 9 are available TSSs and types 3 and 11 are busy ones; busy sets bit 1, so for
// example 9 becomes 11. The new type is written back into the table's access byte.
void Cpu::SetTssBusy(Descriptor& descriptor, bool busy) {
  uint8_t type;
  if (descriptor.type == 1 || descriptor.type == 3) {
    type = static_cast<uint8_t>(1 + (busy ? 2 : 0));
  } else if (descriptor.type == 9 || descriptor.type == 11) {
    type = static_cast<uint8_t>(9 + (busy ? 2 : 0));
  } else {
    throw CpuFault(10, descriptor.selector & 0xFFFCu, "Invalid TSS type");
  }
  descriptor.type = type;
  descriptor.access = static_cast<uint8_t>((descriptor.access & 0xF0) | type);
  WriteLinear8(descriptor.address + 5, descriptor.access);
}

// After a privilege change, each of ES, DS, FS and GS is nulled when its descriptor, re-read from
// the table, would not be loadable at the new level. A fault while fetching it also counts as
// inaccessible, and null selectors are left alone.
void Cpu::ClearInaccessibleSegments(int level) {
  static constexpr int kOrder[4] = {kEs, kDs, kFs, kGs};
  for (int index : kOrder) {
    const uint16_t selector = selectors[index];
    if ((selector & 0xFFFC) == 0) continue;
    bool keep = false;
    try {
      std::optional<Descriptor> d = FetchDescriptor(selector);
      if (d && d->s) {
        if (!d->code) {
          keep = d->dpl >= level;
        } else if (d->readable) {
          keep = d->conforming || d->dpl >= level;
        }
      }
    } catch (const CpuFault&) {
      keep = false;
    }
    if (!keep) LoadNullSegment(index, 0);
  }
}

void Cpu::LoadLdtr(uint16_t selector) {
  const uint32_t code = selector & 0xFFFCu;
  if ((selector & 0xFFFC) == 0) {
    // A null LLDT leaves the register with base, limit and access at zero, which FetchDescriptor
    // treats as no LDT.
    ldtr = {0, 0, 0, 0, 2};
    return;
  }
  if (selector & 4) throw CpuFault(13, code, "LLDT requires a GDT selector");
  std::optional<Descriptor> d = FetchDescriptor(selector);
  if (d->s || d->type != 2) throw CpuFault(13, code, "Invalid LDT descriptor");
  if (!d->present) throw CpuFault(11, code, "LDT not present");
  ldtr = {selector, d->base, d->limit, 1, 2};
}

void Cpu::LoadTr(uint16_t selector) {
  const uint32_t code = selector & 0xFFFCu;
  // TR must name a non-null GDT entry.
  if ((selector & 0xFFFC) == 0 || (selector & 4)) throw CpuFault(13, code, "Invalid TSS selector");
  std::optional<Descriptor> d = FetchDescriptor(selector);
  if (d->s || (d->type != 1 && d->type != 9)) throw CpuFault(13, code, "LTR requires an available TSS");
  if (!d->present) throw CpuFault(11, code, "TSS not present");
  // The minimum limits are 103 for a 32-bit TSS (104 bytes) and 43 for a 16-bit one (44 bytes).
  if (d->limit < (d->type == 9 ? 103u : 43u)) throw CpuFault(10, code, "TSS limit is too small");
  SetTssBusy(*d, true);
  // SetTssBusy has already changed d->type, so TR records the busy type (3 or 11).
  tr = {static_cast<uint16_t>(code), d->base, d->limit, 1, d->type};
}

// The descriptor LAR or LSL may report: present in its table, a code or
// data descriptor or a system type in systemTypes (bit n for type n), and
// visible at the current privilege unless it is conforming code.
std::optional<Descriptor> Cpu::VisibleDescriptor(uint16_t selector, uint32_t systemTypes) {
  std::optional<Descriptor> d;
  try {
    d = FetchDescriptor(selector);
  } catch (const CpuFault& fault) {
    // Only #GP from the lookup, such as an out-of-limit selector or a missing LDT, turns into a
    // failed probe; page faults while reading the table still propagate.
    if (fault.vector != 13) throw;
    return std::nullopt;
  }
  if (!d) return std::nullopt;
  if (!d->s && !((systemTypes >> d->type) & 1)) return std::nullopt;
  // The check uses the same max(CPL, RPL) > DPL rule as a data load, and conforming code is
  // exempt.
  if (!(d->s && d->conforming) && std::max(CurrentPrivilege(), selector & 3) > d->dpl) return std::nullopt;
  return d;
}

Cpu::ProbeResult Cpu::AccessRights(uint16_t selector) {
  // The mask admits system types 1, 2, 3, 4, 5, 9, 11 and 12.
  const std::optional<Descriptor> d = VisibleDescriptor(selector, 0x1A3Eu);
  if (!d) return {0, false};
  // The high nibble of byte 6 lands in bits 20 to 23 and the access byte in bits 8 to 15.
  return {(uint32_t{d->flags & 0xF0u} << 16) | (uint32_t{d->access} << 8), true};
}

Cpu::ProbeResult Cpu::SegmentLimit(uint16_t selector) {
  // The mask admits system types 1, 2, 3, 9 and 11, and the limit reported is already scaled by
  // granularity.
  const std::optional<Descriptor> d = VisibleDescriptor(selector, 0x0A0Eu);
  if (!d) return {0, false};
  return {d->limit, true};
}

bool Cpu::ProbeAccess(uint16_t selector, bool write) {
  std::optional<Descriptor> d;
  try {
    d = FetchDescriptor(selector);
  } catch (const CpuFault&) {
    // Unlike VisibleDescriptor, any fault here, including a page fault, just reports failure.
    return false;
  }
  if (!d || !d->s) return false;
  const int effective = std::max(CurrentPrivilege(), selector & 3);
  if (d->code) {
    // Code is never writable, and unreadable code fails both probes.
    if (write || !d->readable) return false;
    if (!d->conforming && effective > d->dpl) return false;
    return true;
  }
  if (effective > d->dpl) return false;
  if (write && !d->writable) return false;
  return true;
}

// The snapshot covers the eight general registers, the six segment registers and their caches,
// EIP, EFLAGS, CPL and the halt state; control registers, LDTR and TR are not included.
TransferSnapshot Cpu::TakeSnapshot() const {
  TransferSnapshot snapshot;
  for (int i = 0; i < 8; ++i) snapshot.regs[i] = regs[i];
  for (int i = 0; i < 6; ++i) {
    snapshot.selectors[i] = selectors[i];
    snapshot.segs[i] = segs[i];
  }
  snapshot.eip = eip;
  snapshot.eflags = eflags;
  snapshot.cpl = cpl;
  snapshot.modeSwitch = modeSwitch;
  snapshot.halted = halted;
  return snapshot;
}

void Cpu::RestoreSnapshot(const TransferSnapshot& snapshot) {
  for (int i = 0; i < 8; ++i) regs[i] = snapshot.regs[i];
  for (int i = 0; i < 6; ++i) {
    selectors[i] = snapshot.selectors[i];
    segs[i] = snapshot.segs[i];
  }
  eip = snapshot.eip;
  eflags = snapshot.eflags;
  cpl = snapshot.cpl;
  modeSwitch = snapshot.modeSwitch;
  halted = snapshot.halted;
  // Clears fetchCount and then resyncs, because the restored CPL may cross the ring-3 boundary.
  fetchCount = 0;
  SyncHostCacheClass();
}

void Cpu::SyncHostCacheClass() {
  const bool user = CurrentPrivilege() == 3;
  if (user == hostCacheUser) return;
  hostCacheUser = user;
  // The flush happens only when paging is on (CR0 bit 31) and the current privilege has moved into
  // or out of ring 3.
  if (cr0 & 0x80000000u) FlushAddressCaches();
}

}  // namespace qel::x86
