// Running the headless runner from an integration test: the command line is
// quoted for the shell, and the screen the runner writes comes back as text.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/guest_images.h"

namespace qel::test_support {

struct RunResult {
  int exitCode = -1;
  std::string screen;
};

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A file in the temporary folder named after the running test and this
// process, so parallel tests never share one.
inline std::filesystem::path TestTempPath(const std::string& suffix) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return std::filesystem::temp_directory_path() / ("qel-it-" + std::to_string(::getpid()) + "-" + name + suffix);
}

// A 1.44 MB floppy image in the temporary folder whose boot sector is the
// named guest program from the build's guest folder; empty when the program
// is missing or is not one sector long.
inline std::filesystem::path BootSectorFloppy(const std::string& guest) {
  std::ifstream in(std::filesystem::path(QEL_GUEST_DIR) / guest, std::ios::binary);
  const std::vector<char> sector{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (sector.size() != 512) return {};
  std::vector<char> image(1474560, 0);
  std::copy(sector.begin(), sector.end(), image.begin());
  const std::filesystem::path floppy = TestTempPath(".img");
  std::ofstream out(floppy, std::ios::binary);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out ? floppy : std::filesystem::path{};
}

inline RunResult RunHeadless(const std::vector<std::string>& args) {
  const std::filesystem::path screen = TestTempPath(".txt");
  std::string command = Quote(QEL_HEADLESS);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " --screen " + Quote(screen.string()) + " 2>&1";
  RunResult result;
  const int status = std::system(command.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(screen);
  std::stringstream text;
  text << in.rdbuf();
  result.screen = text.str();
  std::filesystem::remove(screen);
  return result;
}

// The whole of a file's bytes as text; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The runner's exit code and what it wrote to standard error, its standard
// output dropped: for runs whose errors are the point.
struct ErrorsResult {
  int exitCode = -1;
  std::string errors;
};

inline ErrorsResult RunHeadlessForErrors(const std::vector<std::string>& args) {
  const std::filesystem::path errors = TestTempPath(".stderr");
  std::string command = Quote(QEL_HEADLESS);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " >/dev/null 2> " + Quote(errors.string());
  ErrorsResult result;
  const int status = std::system(command.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.errors = ReadWholeFile(errors);
  std::filesystem::remove(errors);
  return result;
}

// The runner's exit code and both its outputs, each kept apart: for runs
// whose figures or screen and whose errors are both the point.
struct OutputsResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

inline OutputsResult RunHeadlessForOutputs(const std::vector<std::string>& args) {
  const std::filesystem::path out = TestTempPath(".stdout");
  const std::filesystem::path err = TestTempPath(".stderr");
  std::string command = Quote(QEL_HEADLESS);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " > " + Quote(out.string()) + " 2> " + Quote(err.string());
  OutputsResult result;
  const int status = std::system(command.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadWholeFile(out);
  result.errors = ReadWholeFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

}  // namespace qel::test_support
