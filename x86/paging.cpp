// Paging: the 80486 two-level walk over 4 KiB pages, the user/supervisor
// and read/write rules with CR0.WP, the accessed and dirty bits, and the
// translation cache. The cache is a ring of the last 32 walks; when it is
// full the oldest entry goes, whatever was used last, as the hardware's
// replacement does not follow use either. The host-pointer cache of the
// interpreter sits in front of it and only ever holds pages the ring holds,
// so every eviction, INVLPG and flush drops the matching host pointers too.
#include <cstring>

#include "x86/cpu_inline.h"

namespace qel::x86 {

namespace {

constexpr uint32_t kPresent = 1;
constexpr uint32_t kWritable = 2;
constexpr uint32_t kUser = 4;
constexpr uint32_t kAccessed = 0x20;
constexpr uint32_t kDirty = 0x40;

}  // namespace

const TlbEntry* Cpu::FindTlb(uint32_t page) const {
  const int bucket = page & (kTlbBuckets - 1);
  if (tlbBucketCount[bucket] == 0) return nullptr;
  const TlbEntry& hinted = tlb[tlbBucketHint[bucket]];
  if (hinted.page == page) return &hinted;
  for (int i = 0; i < tlbCount; ++i) {
    const int slot = (tlbOldest + i) & (kTlbSize - 1);
    if (tlb[slot].page == page) {
      const_cast<Cpu*>(this)->tlbBucketHint[bucket] = static_cast<uint8_t>(slot);
      return &tlb[slot];
    }
  }
  return nullptr;
}

void Cpu::DropHostPage(uint32_t page) {
  const int slot = page & (kHostCacheSize - 1);
  if (readTags[slot] == page) {
    readTags[slot] = 0xFFFFFFFFu;
    readHosts[slot] = nullptr;
  }
  if (writeTags[slot] == page) {
    writeTags[slot] = 0xFFFFFFFFu;
    writeHosts[slot] = nullptr;
  }
  if (page == fetchPage) fetchCount = 0;
}

inline uint8_t* Cpu::PlainRamAt(uint32_t address) {
  // plainRamEnd is a page boundary: the page's first byte decides for all.
  if (QEL_LIKELY(address < plainRamEnd && !InNoPlainRam(address))) return machine->ram.data() + address;
  return nullptr;
}

inline uint32_t Cpu::ReadTableEntry(uint32_t address) {
  // An entry is four aligned bytes, so it never straddles a window's edge.
  if (const uint8_t* host = PlainRamAt(address)) {
    uint32_t value;
    std::memcpy(&value, host, 4);
    return value;
  }
  return machine->ReadPhysical32(machine->ApplyA20Mask(address));
}

uint32_t Cpu::Translate(uint32_t linear, bool write, bool user) {
  if (!(cr0 & 0x80000000u)) return machine->ApplyA20Mask(linear);
  uint32_t physical;
  TranslatePaged(linear, write, user, physical);
  return physical;
}

CpuFault Cpu::PageFault(uint32_t linear, bool protection, bool write, bool user, const char* message) {
  cr2 = linear;
  const uint32_t code = (protection ? 1u : 0u) | (write ? 2u : 0u) | (user ? 4u : 0u);
  return CpuFault(14, code, message);
}

// A ring hit is the common case and stays small: the entry's rights and
// dirty bit let an ordinary access through at once; a refused access or the
// first write through a clean page takes CheckTlbHit.
QEL_INLINE TlbEntry* Cpu::TranslatePaged(uint32_t linear, bool write, bool user, uint32_t& physical) {
  const uint32_t page = linear >> 12;
  const int bucket = page & (kTlbBuckets - 1);
  if (tlbBucketCount[bucket] != 0) {
    TlbEntry* entry = &tlb[tlbBucketHint[bucket]];
    if (entry->page != page) entry = const_cast<TlbEntry*>(FindTlb(page));
    if (entry) {
      ++tlbHits;
      if (QEL_UNLIKELY((user && !entry->userAllowed) || (write && !(entry->writeAllowed && entry->dirty)))) {
        CheckTlbHit(*entry, linear, write, user);
      }
      physical = machine->ApplyA20Mask(entry->frame + (linear & 0xFFF));
      return entry;
    }
  }
  return WalkPages(linear, write, user, physical);
}

void Cpu::CheckTlbHit(TlbEntry& entry, uint32_t linear, bool write, bool user) {
  const bool protectReadOnly = user || (cr0 & 0x10000u);
  if (user && !entry.userAllowed) throw PageFault(linear, true, write, user, "Supervisor page accessed from user mode");
  if (write && !entry.writeAllowed && protectReadOnly) {
    throw PageFault(linear, true, write, user, "Write to read-only page");
  }
  if (write && !entry.dirty) {
    // The first write through a cached page sets D, but only in a PTE that
    // still maps the frame the entry was made from.
    const uint32_t pte = machine->ReadPhysical32(entry.pteAddress);
    if ((pte & kPresent) && (pte & 0xFFFFF000u) == entry.pteFrame && !(pte & kDirty)) {
      machine->WritePhysical32(entry.pteAddress, pte | kDirty);
    }
    entry.dirty = 1;
  }
}

// A missing directory or table entry: the machine may supply the page (it
// never does for a plain board), or the walk ends in a page fault.
QEL_NOINLINE TlbEntry* Cpu::WalkNotPresent(uint32_t linear, uint32_t entryAddress, bool directoryLevel, bool write,
                                           bool user, uint32_t& physical) {
  const int resolved = machine->ResolveNotPresentPage(linear, entryAddress, directoryLevel);
  if (resolved < 0) {
    throw PageFault(linear, false, write, user,
                    directoryLevel ? "Page directory entry not present" : "Page table entry not present");
  }
  physical = machine->ApplyA20Mask(static_cast<uint32_t>(resolved));
  return nullptr;
}

void Cpu::ThrowPageProtection(uint32_t linear, uint32_t rights, bool write, bool user) {
  ++machine->statCounters[kStatPageProtectionFaults];
  if (user && !(rights & kUser)) throw PageFault(linear, true, write, user, "Supervisor page accessed from user mode");
  throw PageFault(linear, true, write, user, "Write to read-only page");
}

QEL_INLINE TlbEntry* Cpu::WalkPages(uint32_t linear, bool write, bool user, uint32_t& physical) {
  const uint32_t page = linear >> 12;
  ++tlbMisses;
  const uint32_t pdeAddress = (cr3 & 0xFFFFF000u) | ((linear >> 20) & 0xFFC);
  const uint32_t pde = ReadTableEntry(pdeAddress);
  if (QEL_UNLIKELY(!(pde & kPresent))) return WalkNotPresent(linear, pdeAddress, true, write, user, physical);
  // Bit 7 of a directory entry means nothing to the 80486 (it has no large
  // pages): the entry always names a page table.
  if (QEL_UNLIKELY(!(pde & kAccessed))) machine->WritePhysical32(pdeAddress, pde | kAccessed);
  const uint32_t pteAddress = (pde & 0xFFFFF000u) | ((linear >> 10) & 0xFFC);
  const uint32_t pte = ReadTableEntry(pteAddress);
  if (QEL_UNLIKELY(!(pte & kPresent))) return WalkNotPresent(linear, pteAddress, false, write, user, physical);
  const uint32_t rights = pde & pte;
  // A supervisor write to a read-only page is refused only with CR0.WP.
  const bool protectReadOnly = user || (cr0 & 0x10000u);
  if (QEL_UNLIKELY((user && !(rights & kUser)) || (write && !(rights & kWritable) && protectReadOnly))) {
    ThrowPageProtection(linear, rights, write, user);
  }
  const uint32_t newPte = pte | kAccessed | (write ? kDirty : 0);
  if (QEL_UNLIKELY(newPte != pte)) machine->WritePhysical32(pteAddress, newPte);
  int slot;
  if (tlbCount >= kTlbSize) {
    // A full ring: the oldest entry goes, and its slot, now the ring's
    // newest, takes the walk's page.
    slot = tlbOldest;
    const uint32_t oldestPage = tlb[slot].page;
    DropHostPage(oldestPage);
    --tlbBucketCount[oldestPage & (kTlbBuckets - 1)];
    tlbOldest = (slot + 1) & (kTlbSize - 1);
    ++tlbEvictions;
  } else {
    slot = (tlbOldest + tlbCount) & (kTlbSize - 1);
    ++tlbCount;
  }
  TlbEntry& entry = tlb[slot];
  ++tlbBucketCount[page & (kTlbBuckets - 1)];
  tlbBucketHint[page & (kTlbBuckets - 1)] = static_cast<uint8_t>(slot);
  entry.page = page;
  entry.frame = pte & 0xFFFFF000u;
  entry.userAllowed = (rights & kUser) ? 1 : 0;
  entry.writeAllowed = (rights & kWritable) ? 1 : 0;
  entry.pteAddress = pteAddress;
  entry.pteFrame = pte & 0xFFFFF000u;
  entry.dirty = (newPte & kDirty) ? 1 : 0;
  // The host page of a frame in plain RAM is known at once; the rest is
  // looked up when a host pointer is first wanted.
  entry.host = PlainRamAt(entry.frame);
  entry.hostKnown = entry.host != nullptr;
  physical = machine->ApplyA20Mask(entry.frame | (linear & 0xFFF));
  return &entry;
}

void Cpu::FlushTlb() {
  if (tlbCount != 0) ++tlbFlushes;
  for (TlbEntry& entry : tlb) entry.page = 0xFFFFFFFFu;
  for (uint8_t& count : tlbBucketCount) count = 0;
  tlbOldest = 0;
  tlbCount = 0;
  FlushAddressCaches();
}

void Cpu::InvalidatePage(uint32_t linear) {
  const uint32_t page = linear >> 12;
  for (int i = 0; i < tlbCount; ++i) {
    const int index = (tlbOldest + i) & (kTlbSize - 1);
    if (tlb[index].page != page) continue;
    // Close the gap so the ring keeps insertion order.
    for (int j = i; j + 1 < tlbCount; ++j) {
      tlb[(tlbOldest + j) & (kTlbSize - 1)] = tlb[(tlbOldest + j + 1) & (kTlbSize - 1)];
    }
    --tlbCount;
    tlb[(tlbOldest + tlbCount) & (kTlbSize - 1)].page = 0xFFFFFFFFu;
    --tlbBucketCount[page & (kTlbBuckets - 1)];
    ++tlbInvlpgRemovals;
    break;
  }
  DropHostPage(page);
}

// With paging on, a plain-RAM page is cached by linear page for the current
// user/supervisor class. The walk has just checked the class's rights, so a
// read entry is safe; a write entry is made only by a write, which has set
// the dirty bit, so later writes through it need no PTE update.
QEL_NOINLINE uint8_t* Cpu::RefillPagedHostCache(uint32_t linear, bool write) {
  if (write ? hostWritesBlocked : hostReadsBlocked) return nullptr;
  const bool user = (cr0 & 1) && ((cpl & 3) == 3 || (eflags & kFlagVm));
  if (QEL_UNLIKELY(user != hostCacheUser)) {
    FlushAddressCaches();
    hostCacheUser = user;
  }
  // The physical address is not needed once the entry knows its host page,
  // so the compiler drops it on a ring hit.
  uint32_t physical;
  TlbEntry* entry = TranslatePaged(linear, write, user, physical);
  // A page the machine supplied without a table entry is never cached.
  if (!entry) return nullptr;
  if (!entry->hostKnown) {
    // A20 only ever clears bit 20, so the frame's page is the access's page.
    const uint32_t physicalPage = machine->ApplyA20Mask(entry->frame);
    entry->host = machine->PlainPageHost(physicalPage);
    entry->hostKnown = 1;
  }
  if (!entry->host) return nullptr;
  // A read of a page the ring holds as writable and already dirty files
  // the write pointer too: the store that usually follows the load then
  // needs neither the rights nor the dirty bit, just as a write through the
  // ring entry would not. Filing it is the ring hit that store's refill
  // would have counted (ReuseReadEntryForWrite).
  if (!write && entry->writeAllowed && entry->dirty && !hostWritesBlocked) {
    ++tlbHits;
    CacheHostPage(linear >> 12, entry->host, true);
  }
  return CacheHostPage(linear >> 12, entry->host, write);
}

}  // namespace qel::x86
