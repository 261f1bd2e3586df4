// The disassembler's bytes for the live views: linear guest memory read
// from the RAM copy through the copy's own page tables, one page at a time.
#pragma once
#include <cstdint>

#include "analysis/guest_memory.h"
#include "debugger/disassembler.h"

namespace qel {

class SnapshotCodeSource : public ByteSource {
 public:
  SnapshotCodeSource(const GuestRamSnapshot& ram, const AddressSpace& space) : ram_(ram), space_(space) {}
  size_t ReadCode(uint32_t address, uint8_t* out, size_t count) override;

 private:
  GuestReader ram_;
  const AddressSpace& space_;
  uint32_t cachedPage_ = 1;  // an unaligned value: nothing cached yet
  uint32_t cachedFrame_ = 0;
  bool cachedMapped_ = false;
};

}  // namespace qel
