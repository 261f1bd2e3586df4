// POSIX pages: private anonymous mappings, which the kernel fills with zero
// pages on first touch.
#include <sys/mman.h>

#include <cstring>

#include "platform/pages.h"

namespace qel::platform {

uint8_t* AllocateZeroPages(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
}

void FreePages(uint8_t* pages, size_t bytes) {
  if (pages != nullptr) ::munmap(pages, bytes);
}

bool ZeroPages(uint8_t* pages, size_t bytes) {
  if (pages == nullptr || bytes == 0) return true;
#if defined(__linux__)
  // On Linux a private anonymous page that was advised away reads as zeros
  // the next time it is touched. Other systems may keep the old contents.
  if (::madvise(pages, bytes, MADV_DONTNEED) == 0) return true;
#endif
  std::memset(pages, 0, bytes);
  return true;
}

}  // namespace qel::platform
