// Helpers of the tests that write, damage and reload save-state files: a
// temporary file per test, whole-file reads and writes, and the trailing
// hash recomputed so a damaged payload reaches the parser.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/save_state.h"

namespace qel::test_support {

// A file named after the running test and this process, so parallel test
// processes (also of other builds of the tree) never share one. `kind`
// starts the name ("state", "sound").
inline std::filesystem::path StateTempPath(const std::string& kind, const std::string& name) {
  static const std::string process = std::to_string(std::random_device{}());
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = std::string(test->test_suite_name()) + "_" + test->name();
  for (char& ch : prefix) {
    if (ch == '/') ch = '_';
  }
  return std::filesystem::temp_directory_path() / ("qel_" + kind + "_" + process + "_" + prefix + "_" + name);
}

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The sections a state file ends with before its hash: the CMOS memory
// (each byte and whether it was written) with the reset flag, then the host
// bridge's shadow RAM registers. Files of older builds end without one or
// both.
inline constexpr size_t kCmosSectionBytes = 128 + 128 + 1;
inline constexpr size_t kShadowSectionBytes = 7;

// Recomputes the trailing hash so a damaged payload reaches the parser.
inline void Reseal(std::vector<uint8_t>& bytes) {
  const uint64_t h = HashStateBytes(bytes.data(), bytes.size() - 8);
  for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = static_cast<uint8_t>(h >> (8 * i));
}

}  // namespace qel::test_support
