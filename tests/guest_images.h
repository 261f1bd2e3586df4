// Guest images for the tests: the FreeDOS floppies and the benchmark guests
// live outside the project, in ../shared beside it, or in the folders that
// QEL_GUESTS and QEL_BENCH_GUESTS name. A test that needs one asks for it
// first with QEL_NEED_IMAGE: without it the test skips, naming the image
// and the folder it looked in, unless QEL_REQUIRE_GUESTS is set (CI), where
// a missing guest fails the test instead.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

inline bool GuestsRequired() {
  const char* value = std::getenv("QEL_REQUIRE_GUESTS");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// Empty when the image is there; otherwise the line a skip or failure gives.
inline std::string MissingImage(const std::filesystem::path& image) {
  std::error_code error;
  if (std::filesystem::is_regular_file(image, error)) return {};
  return "guest image " + image.filename().string() + " not found in " + image.parent_path().string() +
         (GuestsRequired() ? " (QEL_REQUIRE_GUESTS is set)" : "");
}

}  // namespace qel::test_support

// Skips the test (fails it under QEL_REQUIRE_GUESTS) unless IMAGE, a path
// from GuestImage or BenchGuestImage, is there. For a test body or SetUp.
#define QEL_NEED_IMAGE(image)                                                       \
  do {                                                                              \
    const std::string qelMissingImage = ::qel::test_support::MissingImage(image);   \
    if (!qelMissingImage.empty()) {                                                 \
      if (::qel::test_support::GuestsRequired()) GTEST_FAIL() << qelMissingImage;   \
      GTEST_SKIP() << qelMissingImage;                                              \
    }                                                                               \
  } while (0)
