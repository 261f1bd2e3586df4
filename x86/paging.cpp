// Paging: the 80486 two-level walk over 4 KiB pages, the user/supervisor
// and read/write rules with CR0.WP, the accessed and dirty bits, and the
// translation cache. The cache is a ring of the last 32 walks; when it is
// full the oldest entry goes, whatever was used last, as the hardware's
// replacement does not follow use either. The host-pointer cache of the
// interpreter sits in front of it and only ever holds pages the ring holds,
// so every eviction, INVLPG and flush drops the matching host pointers too.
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

uint32_t Cpu::Translate(uint32_t linear, bool write, bool user) {
  if (!(cr0 & 0x80000000u)) return machine->ApplyA20Mask(linear);
  const uint32_t page = linear >> 12;
  const bool protectReadOnly = user || (cr0 & 0x10000u);
  auto fault = [&](bool protection, const char* message) {
    cr2 = linear;
    const uint32_t code = (protection ? 1u : 0u) | (write ? 2u : 0u) | (user ? 4u : 0u);
    return CpuFault(14, code, message);
  };
  if (const TlbEntry* cached = FindTlb(page)) {
    ++tlbHits;
    TlbEntry& entry = const_cast<TlbEntry&>(*cached);
    if (user && !entry.userAllowed) throw fault(true, "Supervisor page accessed from user mode");
    if (write && !entry.writeAllowed && protectReadOnly) throw fault(true, "Write to read-only page");
    if (write && !entry.dirty) {
      // The first write through a cached page sets D, but only in a PTE that
      // still maps the frame the entry was made from.
      const uint32_t pte = machine->ReadPhysical32(entry.pteAddress);
      if ((pte & kPresent) && (pte & 0xFFFFF000u) == entry.pteFrame && !(pte & kDirty)) {
        machine->WritePhysical32(entry.pteAddress, pte | kDirty);
      }
      entry.dirty = 1;
    }
    return machine->ApplyA20Mask(entry.frame + (linear & 0xFFF));
  }
  ++tlbMisses;
  const uint32_t pdeAddress = (cr3 & 0xFFFFF000u) + ((linear >> 22) << 2);
  const uint32_t pde = machine->ReadPhysical32(pdeAddress);
  if (!(pde & kPresent)) {
    const int resolved = machine->ResolveNotPresentPage(linear, pdeAddress, true);
    if (resolved < 0) throw fault(false, "Page directory entry not present");
    return machine->ApplyA20Mask(static_cast<uint32_t>(resolved));
  }
  // Bit 7 of a directory entry means nothing to the 80486 (it has no large
  // pages): the entry always names a page table.
  if (!(pde & kAccessed)) machine->WritePhysical32(pdeAddress, pde | kAccessed);
  const uint32_t pteAddress = (pde & 0xFFFFF000u) + (((linear >> 12) & 0x3FF) << 2);
  const uint32_t pte = machine->ReadPhysical32(pteAddress);
  if (!(pte & kPresent)) {
    const int resolved = machine->ResolveNotPresentPage(linear, pteAddress, false);
    if (resolved < 0) throw fault(false, "Page table entry not present");
    return machine->ApplyA20Mask(static_cast<uint32_t>(resolved));
  }
  const uint32_t rights = pde & pte;
  if (user && !(rights & kUser)) {
    ++machine->statCounters[kStatPageProtectionFaults];
    throw fault(true, "Supervisor page accessed from user mode");
  }
  if (write && !(rights & kWritable) && protectReadOnly) {
    ++machine->statCounters[kStatPageProtectionFaults];
    throw fault(true, "Write to read-only page");
  }
  const uint32_t newPte = pte | kAccessed | (write ? kDirty : 0);
  if (newPte != pte) machine->WritePhysical32(pteAddress, newPte);
  while (tlbCount >= kTlbSize) {
    TlbEntry& oldest = tlb[tlbOldest];
    DropHostPage(oldest.page);
    --tlbBucketCount[oldest.page & (kTlbBuckets - 1)];
    oldest.page = 0xFFFFFFFFu;
    tlbOldest = (tlbOldest + 1) & (kTlbSize - 1);
    --tlbCount;
    ++tlbEvictions;
  }
  const int slot = (tlbOldest + tlbCount) & (kTlbSize - 1);
  TlbEntry& entry = tlb[slot];
  ++tlbCount;
  ++tlbBucketCount[page & (kTlbBuckets - 1)];
  tlbBucketHint[page & (kTlbBuckets - 1)] = static_cast<uint8_t>(slot);
  entry.page = page;
  entry.frame = pte & 0xFFFFF000u;
  entry.userAllowed = (rights & kUser) ? 1 : 0;
  entry.writeAllowed = (rights & kWritable) ? 1 : 0;
  entry.pteAddress = pteAddress;
  entry.pteFrame = pte & 0xFFFFF000u;
  entry.dirty = (newPte & kDirty) ? 1 : 0;
  return machine->ApplyA20Mask(entry.frame + (linear & 0xFFF));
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
uint8_t* Cpu::RefillPagedHostCache(uint32_t linear, bool write) {
  if (write ? hostWritesBlocked : hostReadsBlocked) return nullptr;
  const bool user = CurrentPrivilege() == 3;
  if (user != hostCacheUser) {
    FlushAddressCaches();
    hostCacheUser = user;
  }
  const uint32_t physicalPage = Translate(linear, write, user) & 0xFFFFF000u;
  if (!machine->IsPlainRam(physicalPage, 4096)) return nullptr;
  return CacheHostPage(linear >> 12, machine->ram.data() + physicalPage, write);
}

}  // namespace qel::x86
