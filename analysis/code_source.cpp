/*
 * Reads linear guest bytes for the disassembler by translating each page through the snapshot's
 * page tables and reusing the last page's translation. Copying stops at the first unmapped or
 * out-of-RAM byte, and the return value is the number of bytes copied.
 */
#include "analysis/code_source.h"

namespace qel {

size_t SnapshotCodeSource::ReadCode(uint32_t address, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    const uint32_t at = address + static_cast<uint32_t>(done);
    const uint32_t page = at & ~0xFFFu;
    if (page != cachedPage_) {
      cachedPage_ = page;
      uint32_t physical = 0;
      cachedMapped_ = space_.Translate(page, physical);
      cachedFrame_ = physical & ~0xFFFu;
    }
    const uint64_t physical = uint64_t{cachedFrame_} + (at & 0xFFF);
    if (!cachedMapped_ || !ram_.Has(physical, 1)) break;
    out[done++] = ram_.U8(physical);
  }
  return done;
}

}  // namespace qel
