// How many pages of a range the host holds in memory, where the host can
// tell: tests use it to see that untouched memory costs nothing and that a
// cleared range was handed back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs. Windows 7 and later (and Wine) have the
// working-set query in kernel32, so nothing more is linked.
#include <psapi.h>
#elif defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qel::test_support {

inline std::optional<size_t> ResidentPages(const void* start, size_t bytes) {
#if defined(_WIN32)
  // A committed page is charged to the process's working set once it is
  // touched and leaves it when decommitted; one that was never touched, or
  // was decommitted and committed again, is not in it. (Windows may also
  // trim a touched page from the working set under memory pressure, which a
  // test's few megabytes just written do not meet.)
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const uintptr_t page = system.dwPageSize;
  const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(start) + bytes;
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> pages((end - first + page - 1) / page);
  for (size_t i = 0; i < pages.size(); ++i) pages[i].VirtualAddress = reinterpret_cast<void*>(first + i * page);
  if (pages.empty()) return 0;
  if (!::QueryWorkingSetEx(::GetCurrentProcess(), pages.data(),
                           static_cast<DWORD>(pages.size() * sizeof(PSAPI_WORKING_SET_EX_INFORMATION)))) {
    return std::nullopt;
  }
  size_t resident = 0;
  for (const PSAPI_WORKING_SET_EX_INFORMATION& p : pages) resident += p.VirtualAttributes.Valid ? 1 : 0;
  return resident;
#elif defined(__linux__)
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
