// How many pages of a range the host holds in memory, where the host can
// tell: tests use it to see that untouched memory costs nothing and that a
// cleared range was handed back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qel::test_support {

inline std::optional<size_t> ResidentPages(const void* start, size_t bytes) {
#if defined(__linux__)
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((bytes + page - 1) / page);
  if (::mincore(const_cast<void*>(start), bytes, flags.data()) != 0) return std::nullopt;
  size_t resident = 0;
  for (unsigned char f : flags) resident += f & 1;
  return resident;
#else
  return std::nullopt;
#endif
}

}  // namespace qel::test_support
