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

#include "tests/guest_folders.h"

namespace qel::test_support {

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
