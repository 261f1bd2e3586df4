// Helpers for the storage tests: a private temporary folder per test, whole
// file reads and writes, the message a refused disk image gives, and
// (native builds only) running the image tools that make fixtures.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "storage/file_block_device.h"

namespace qel::test_support {

// A folder under the system temporary directory, named after the running
// test, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "qel_storage";
    if (info != nullptr) {
      name.append("_").append(info->test_suite_name()).append("_").append(info->name());
    }
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    }
    name.append("_").append(std::to_string(std::random_device{}()));
    root = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(root);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path File(const std::string& name) const { return root / name; }
  std::wstring WideFile(const std::string& name) const { return File(name).wstring(); }

 private:
  std::filesystem::path root;
};

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ from sector to sector and from byte to byte, so a
// misplaced sector never compares equal by accident.
inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// The message with which a disk image is refused, empty when it opens.
inline std::string OpenError(const std::wstring& path) {
  try {
    FileBlockDevice device(path, false);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

#ifndef _WIN32
inline bool ToolAvailable(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command with its output discarded; true when it exits 0.
inline bool RunQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The exit status of a shell command with its output discarded, -1 when
// it did not exit normally.
inline int RunStatus(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quoted(const std::filesystem::path& path) {
  std::string quoted(1, '\'');
  quoted.append(path.string()).append(1, '\'');
  return quoted;
}
#endif

}  // namespace qel::test_support
