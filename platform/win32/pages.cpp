// Win32 pages: committed virtual memory, which Windows fills with zero pages
// on first touch and charges to the working set only then.
#include <windows.h>

#include "platform/pages.h"

namespace qel::platform {

uint8_t* AllocateZeroPages(size_t bytes) {
  if (bytes == 0) return nullptr;
  return static_cast<uint8_t*>(::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void FreePages(uint8_t* pages, size_t bytes) {
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

bool ZeroPages(uint8_t* pages, size_t bytes) {
  if (pages == nullptr || bytes == 0) return true;
  // Decommitted pages come back as zero pages when committed again. The
  // commit charge given up is taken straight back, so the second call fails
  // only when another process took the memory in between.
  if (!::VirtualFree(pages, bytes, MEM_DECOMMIT)) {
    ::ZeroMemory(pages, bytes);
    return true;
  }
  return ::VirtualAlloc(pages, bytes, MEM_COMMIT, PAGE_READWRITE) == pages;
}

}  // namespace qel::platform
