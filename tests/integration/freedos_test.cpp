// Whole guests booted in the headless runner and checked by what their
// screen shows. They skip when the guest images are not beside the project.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/integration/headless_run.h"

namespace {

using qel::test_support::GuestImage;
using qel::test_support::RunHeadless;
using qel::test_support::RunResult;
namespace fs = std::filesystem;

class FreeDosTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    QEL_NEED_IMAGE(GuestImage(GetParam()));
  }
  std::string Image() const { return GuestImage(GetParam()).string(); }
};

TEST_P(FreeDosTest, BootsToThePrompt) {
  const RunResult boot = RunHeadless({"--floppy", Image(), "--until", "A:\\>", "--seconds", "60"});
  ASSERT_EQ(boot.exitCode, 0) << boot.screen;
  EXPECT_EQ(boot.screen.find("Invalid Opcode"), std::string::npos) << boot.screen;
  EXPECT_EQ(boot.screen.find("rror"), std::string::npos) << boot.screen;
}

// Types one command at the prompt and returns the screen once the command
// has finished and the prompt is back.
RunResult RunCommand(const std::string& image, const std::string& command, int seconds = 60) {
  return RunHeadless({"--floppy", image, "--after", "A:\\>", "--keys", command + "\\necho end-marker\\n", "--until",
                      "end-marker\n\nA:\\>", "--seconds", std::to_string(seconds)});
}

TEST_P(FreeDosTest, TypedCommandsRunAndShowTheirOutput) {
  struct Case {
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"ver", "FreeCom version"},
      {"dir", "bytes free"},
      {"dir command.com", "COMMAND  COM"},
      {"type autoexec.bat", "ECHO"},
      {"set", "COMSPEC=A:\\COMMAND.COM"},
  };
  for (const Case& c : cases) {
    const RunResult run = RunCommand(Image(), c.command);
    ASSERT_EQ(run.exitCode, 0) << c.command << "\n" << run.screen;
    EXPECT_NE(run.screen.find(c.expected), std::string::npos) << c.command << "\n" << run.screen;
    EXPECT_EQ(run.screen.find("Bad command"), std::string::npos) << c.command << "\n" << run.screen;
  }
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// DOS names a write to a write-protected floppy as such (the BIOS answers
// status 03h), not as a missing sector, and the image stays as it was. The
// same write on a writable floppy succeeds.
TEST_P(FreeDosTest, WriteToAWriteProtectedFloppyIsReportedAsSuch) {
  const std::string before = FileBytes(Image());
  const RunResult refused = RunHeadless({"--floppy", Image(), "--floppy-read-only", "--after", "A:\\>", "--keys",
                                         "echo hello > a:\\\\wp.txt\\n", "--until", "write-protection violation",
                                         "--seconds", "60"});
  EXPECT_EQ(refused.exitCode, 0) << refused.screen;
  EXPECT_EQ(refused.screen.find("not found"), std::string::npos) << refused.screen;
  EXPECT_EQ(FileBytes(Image()), before);

  const RunResult written = RunCommand(Image(), "echo hello > a:\\\\wp.txt\\ntype a:\\\\wp.txt");
  ASSERT_EQ(written.exitCode, 0) << written.screen;
  EXPECT_NE(written.screen.find("hello\n"), std::string::npos) << written.screen;
  EXPECT_EQ(written.screen.find("rror"), std::string::npos) << written.screen;
}

// The 722K floppy carries HIMEM, utilities and small programs.
class FreeDosProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_NEED_IMAGE(GuestImage("freedos-722K.img"));
  }
  const std::string image = GuestImage("freedos-722K.img").string();
};

TEST_F(FreeDosProgramsTest, HimemLoadsWithoutAnError) {
  const RunResult boot = RunHeadless({"--floppy", image, "--until", "A:\\>", "--seconds", "60"});
  ASSERT_EQ(boot.exitCode, 0) << boot.screen;
  EXPECT_NE(boot.screen.find("FreeDOS HIMEM"), std::string::npos) << boot.screen;
  EXPECT_NE(boot.screen.find("Interface : XMS 2.00 80386"), std::string::npos) << boot.screen;
  EXPECT_NE(boot.screen.find("in HMA"), std::string::npos) << boot.screen;
  EXPECT_EQ(boot.screen.find("rror"), std::string::npos) << boot.screen;
  EXPECT_EQ(boot.screen.find("ERROR"), std::string::npos) << boot.screen;
  EXPECT_EQ(boot.screen.find("Triple fault"), std::string::npos) << boot.screen;
}

TEST_F(FreeDosProgramsTest, ProgramsRunAndPrintTheirResults) {
  struct Case {
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"hello", "Hello, World!"},
      {"primes /n:100 /p\\ntype primes.txt", "89,   97,"},
      {"cpulevel", "CPU is family 4"},
      {"attrib", "[----A] CPULEVEL.COM"},
  };
  for (const Case& c : cases) {
    const RunResult run = RunCommand(image, c.command);
    ASSERT_EQ(run.exitCode, 0) << c.command << "\n" << run.screen;
    EXPECT_NE(run.screen.find(c.expected), std::string::npos) << c.command << "\n" << run.screen;
    EXPECT_EQ(run.screen.find("Bad command"), std::string::npos) << c.command << "\n" << run.screen;
  }
}

TEST_F(FreeDosProgramsTest, PiPrintsItsDigits) {
  // PI computes for a while: under the sanitizers on a busy machine it has
  // taken most of a minute, so it gets a longer limit than a command.
  const RunResult run = RunCommand(image, "pi", 240);
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  // PI fills the screen with digits: every full line of its output is 80 of them.
  size_t digitLines = 0;
  std::istringstream lines(run.screen);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() == 80 && line.find_first_not_of("0123456789") == std::string::npos) ++digitLines;
  }
  EXPECT_GE(digitLines, 10u) << run.screen;
}

// DEBUG's trace command sets TF and expects INT 1 after one instruction:
// each T shows the registers with the next instruction's effect alone.
TEST_F(FreeDosProgramsTest, DebugTracesOneInstructionAtATime) {
  const RunResult run =
      RunCommand(image, "debug\\na 100\\nmov ax,1234\\nmov bx,5678\\nnop\\n\\nt\\nt\\nq");
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_NE(run.screen.find("AX=1234  BX=0000"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("IP=0103"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("AX=1234  BX=5678"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("IP=0106"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("Invalid Opcode"), std::string::npos) << run.screen;
}

// DOS takes its time of day from the BIOS tick count, which start-up sets
// from the clock; the date comes from the clock itself. The tick count is
// 1/18.2 s coarse and a fast boot takes well under a second, so the clock
// starts mid-minute.
TEST_F(FreeDosProgramsTest, TimeAndDateShowTheClock) {
  const RunResult run =
      RunHeadless({"--floppy", image, "--local-time", "2026-03-04 13:37:30", "--after", "A:\\>", "--keys",
                   "time\\n\\ndate\\n\\necho end-marker\\n", "--until", "end-marker\n\nA:\\>", "--seconds", "60"});
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_NE(run.screen.find("Current time is  1:37:"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(" pm"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("Current date is Wed 03-04-2026"), std::string::npos) << run.screen;
}

// SNAKE runs in mode 13h, reads the arrow keys through INT 16h and writes
// its score with the BIOS teletype in the right-hand panel; the runner
// reads that text back from the picture.
TEST_F(FreeDosProgramsTest, SnakeShowsItsScoreWhenDrivenByArrowKeys) {
  const RunResult run = RunHeadless({"--floppy", image, "--after", "A:\\>", "--keys", "snake\\n{Up}{Left}",
                                     "--until", ">000", "--seconds", "30"});
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_EQ(run.screen.find("A:\\>"), std::string::npos) << run.screen;
}

// A guest that reads every key from port 60h itself never empties the BIOS
// keystroke buffer; the runner must type on regardless (it once waited for
// that buffer and stalled after the first key).
TEST(HeadlessKeys, GuestThatReadsPort60TakesEveryKey) {
  std::ifstream boot(std::string(QEL_GUEST_DIR) + "/port60_keys.bin", std::ios::binary);
  std::string sector((std::istreambuf_iterator<char>(boot)), std::istreambuf_iterator<char>());
  ASSERT_EQ(sector.size(), 512u);
  const fs::path image = fs::temp_directory_path() / ("qel-it-" + std::to_string(::getpid()) + "-port60.img");
  {
    std::ofstream out(image, std::ios::binary);
    sector.resize(1474560, '\0');
    out << sector;
  }
  // 30 keys, more than the BIOS buffer holds, two of them grey arrows.
  const RunResult run = RunHeadless({"--floppy", image.string(), "--after", "keys 00", "--keys",
                                     "abcdefghijklmnopqrstuvwxyz{Up}{Down}12", "--until", "keys 30", "--seconds", "30"});
  fs::remove(image);
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_NE(run.screen.find("keys 30"), std::string::npos) << run.screen;
}

INSTANTIATE_TEST_SUITE_P(Floppies, FreeDosTest,
                         ::testing::Values("freedos-1.44M.img", "freedos-360K.img", "freedos-722K.img"),
                         // freedos-1.44M.img is named freedos_1_44M_img.
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
