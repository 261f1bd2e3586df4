// Where the guest images are: ../shared/guests and ../shared/bench beside
// the project (QEL_DEFAULT_GUESTS and QEL_DEFAULT_BENCH_GUESTS, set by the
// build), or the folders QEL_GUESTS and QEL_BENCH_GUESTS name when the
// program runs. The tests and the benchmarks read them alike.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qel::test_support {

inline std::filesystem::path FolderFromEnvironment(const char* variable, const char* fallback) {
  const char* dir = std::getenv(variable);
  return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : fallback);
}

// The FreeDOS floppies and other whole guests.
inline std::filesystem::path GuestsFolder() { return FolderFromEnvironment("QEL_GUESTS", QEL_DEFAULT_GUESTS); }

// The benchmark guests, which some tests run for a fixed count.
inline std::filesystem::path BenchGuestsFolder() {
  return FolderFromEnvironment("QEL_BENCH_GUESTS", QEL_DEFAULT_BENCH_GUESTS);
}

inline std::filesystem::path GuestImage(const std::string& name) { return GuestsFolder() / name; }
inline std::filesystem::path BenchGuestImage(const std::string& name) { return BenchGuestsFolder() / name; }

}  // namespace qel::test_support
