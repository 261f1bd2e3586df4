// The tests' own guest programs: written in nasm beside the tests and
// assembled at build time into the build tree's guest folder, which
// QEL_GUEST_DIR names. Every test reads them through here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qel::test_support {

// The assembled program FILE_NAME ("disk_paths.bin").
inline std::filesystem::path GuestProgramPath(const std::string& fileName) {
  return std::filesystem::path(QEL_GUEST_DIR) / fileName;
}

// The assembled program's bytes; empty when it was not assembled.
inline std::vector<uint8_t> ReadGuestProgram(const std::string& fileName) {
  std::ifstream file(GuestProgramPath(fileName), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace qel::test_support
