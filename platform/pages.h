// Whole pages of host memory straight from the host's virtual memory, for
// buffers as large as guest RAM. The host backs a page only once it is
// touched, so memory use follows what is written, and a range is cleared by
// handing its pages back rather than by writing zeros over them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qel::platform {

// Reserves `bytes` (more than 0) of readable and writable memory that reads
// as zeros, aligned to the host's page size. Returns nullptr when the host
// refuses.
uint8_t* AllocateZeroPages(size_t bytes);

// Returns memory from AllocateZeroPages; `bytes` is the size it was given.
// Null does nothing.
void FreePages(uint8_t* pages, size_t bytes);

// Makes the whole of an allocation read as zeros again, at the same address,
// by giving its pages back to the host. False when the host would not take
// them back and give them again: the memory is then no longer usable and
// only FreePages may follow.
bool ZeroPages(uint8_t* pages, size_t bytes);

}  // namespace qel::platform
