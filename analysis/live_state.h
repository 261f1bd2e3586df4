// Everything a live view is built from, copied out of the machine in one
// short pause: the processor snapshot, the RAM copy, the descriptors, the
// recorders' tables and switches. Once copied the guest may run on; the
// views read only this copy, and the page tables they walk are the ones in
// the RAM copy, so translations agree with the memory they read.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/guest_memory.h"
#include "debugger/debug_types.h"

namespace qel {

struct LiveGuestState {
  DebugCpuSnapshot snapshot;
  std::vector<uint8_t> ram;
  std::vector<SelectorInfo> selectors;
  std::vector<ExecutionContext> contexts;
  std::vector<CallEdge> edges;
  std::vector<PageActivity> pageActivity;
  bool pageTracking = false;
  bool callTracing = false;

  GuestRamSnapshot Ram() const { return {ram.data(), ram.size()}; }
  // The address space the processor was in at the snapshot.
  AddressSpace CurrentSpace() const { return AddressSpace(Ram(), snapshot.paging != 0, snapshot.cr3); }
  // Another address space of the guest, named by its page directory.
  AddressSpace SpaceOf(uint32_t cr3) const {
    if (snapshot.paging == 0 && cr3 == snapshot.cr3) return CurrentSpace();
    return AddressSpace(Ram(), true, cr3);
  }
};

// Indexes into DebugCpuSnapshot::selectors and segmentBase.
constexpr int kSegES = 0;
constexpr int kSegCS = 1;
constexpr int kSegSS = 2;
constexpr int kSegDS = 3;
constexpr int kSegFS = 4;
constexpr int kSegGS = 5;

}  // namespace qel
