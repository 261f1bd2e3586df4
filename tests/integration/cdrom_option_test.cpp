// The headless runner's --cdrom option: a guest boots with an ISO image in
// the CD-ROM drive, and an image that cannot be opened is a media error.
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

using qel::test_support::GuestImage;
using qel::test_support::Quote;
namespace fs = std::filesystem;

// The runner's exit status, its output discarded.
int HeadlessExitCode(const std::vector<std::string>& args) {
  // Each argument is passed through Quote before the whole line goes to the shell.
  std::string command = Quote(QEL_HEADLESS);
  for (const std::string& a : args) command += " " + Quote(a);
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  // std::system returns a wait status; a runner ended by a signal gives -1, which matches neither
  // 0 nor 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CdromOption : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_NEED_IMAGE(GuestImage("freedos-722K.img"));
    // The process id keeps parallel test processes from sharing a folder.
    dir = fs::temp_directory_path() / ("qel-cdrom-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

TEST_F(CdromOption, GuestBootsWithADiscInTheDrive) {
  {
    // The inner scope closes the stream, flushing the 40960 bytes (20 sectors of 2048) before the
    // runner opens the file.
    std::ofstream iso(dir / "disc.iso", std::ios::binary);
    const std::string sector(2048, 'x');
    for (int i = 0; i < 20; ++i) iso << sector;
  }
  EXPECT_EQ(HeadlessExitCode({"--floppy", GuestImage("freedos-722K.img").string(), "--cdrom",
                              (dir / "disc.iso").string(), "--until", "A:\\>", "--seconds", "60"}),
            0);
}

TEST_F(CdromOption, UnreadableImageIsAMediaError) {
  // Exit code 2, the media error, is expected both for a file that does not exist and, below, for
  // one shorter than a single 2048-byte sector.
  EXPECT_EQ(HeadlessExitCode({"--floppy", GuestImage("freedos-722K.img").string(), "--cdrom",
                              (dir / "missing.iso").string(), "--seconds", "5"}),
            2);
  {
    std::ofstream tiny(dir / "tiny.iso", std::ios::binary);
    tiny << "too small";
  }
  EXPECT_EQ(HeadlessExitCode({"--floppy", GuestImage("freedos-722K.img").string(), "--cdrom",
                              (dir / "tiny.iso").string(), "--seconds", "5"}),
            2);
}

}  // namespace
