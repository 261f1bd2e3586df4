// The runner's file errors: a file it is to write that cannot be written is
// refused before the guest runs, an existing file named beside it stays as it
// was, and every message names the option, the file and the host's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

namespace fs = std::filesystem;
using qel::test_support::Quote;
using qel::test_support::OutputsResult;
using qel::test_support::ReadWholeFile;
using qel::test_support::RunHeadlessForOutputs;
using qel::test_support::TestTempPath;

// A floppy whose boot sector enables interrupts and loops for ever: a guest
// that never stops by itself, never halts and never shows any text.
fs::path LoopingFloppy(const fs::path& folder) {
  std::vector<char> image(1474560, 0);
  image[0] = '\xFB';  // sti
  image[1] = '\xEB';  // jmp $
  image[2] = '\xFE';
  image[510] = '\x55';
  image[511] = '\xAA';
  const fs::path floppy = folder / "loop.img";
  std::ofstream(floppy, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  return floppy;
}

class RunnerFileErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    work = TestTempPath(".files");
    fs::create_directories(work);
    floppy = LoopingFloppy(work);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
  fs::path work;
  fs::path floppy;
};

struct OutputCase {
  const char* name;
  const char* option;
  // The file, from the test's own folder.
  std::function<fs::path(const fs::path&)> file;
  // The words after the option, naming the file.
  std::function<std::string(const fs::path&)> problem;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RunnerOutputRefused : public RunnerFileErrors, public ::testing::WithParamInterface<OutputCase> {};

// The run would last until its time ran out; refused, it never starts, so
// nothing reaches standard output (no --stats figures) and the message
// names the option, the file and why.
TEST_P(RunnerOutputRefused, BeforeTheRunWithTheFileAndTheReason) {
  const OutputCase& c = GetParam();
  const fs::path file = c.file(work);
  const OutputsResult run =
      RunHeadlessForOutputs({"--floppy", floppy.string(), "--until-halt", "--seconds", "20", "--stats", c.option, file.string()});
  EXPECT_EQ(run.exitCode, 2) << run.errors;
  EXPECT_EQ(run.output, "") << "the guest ran";
  EXPECT_EQ(run.errors, "qel-headless: " + std::string(c.option) + ": " + c.problem(file) + "\n");
}

fs::path InMissingFolder(const fs::path& work) { return work / "no such folder" / "out"; }
fs::path TheFolder(const fs::path& work) { return work; }

std::string CannotCreate(const fs::path& file) { return "cannot create " + file.string() + ": No such file or directory"; }
std::string IsAFolder(const fs::path& file) { return file.string() + " is a folder"; }

INSTANTIATE_TEST_SUITE_P(
    Files, RunnerOutputRefused,
    ::testing::Values(OutputCase{"StateInAMissingFolder", "--save-state", InMissingFolder, CannotCreate},
                      OutputCase{"ScreenInAMissingFolder", "--screen", InMissingFolder, CannotCreate},
                      OutputCase{"FrameInAMissingFolder", "--frame", InMissingFolder, CannotCreate},
                      OutputCase{"SoundInAMissingFolder", "--wav", InMissingFolder, CannotCreate},
                      OutputCase{"StateIsAFolder", "--save-state", TheFolder, IsAFolder},
                      OutputCase{"ScreenIsAFolder", "--screen", TheFolder, IsAFolder},
                      OutputCase{"FrameIsAFolder", "--frame", TheFolder, IsAFolder},
                      OutputCase{"SoundIsAFolder", "--wav", TheFolder, IsAFolder}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal leaves the files named beside it as they were: the screen and
// the state are only written once a run has ended.
TEST_F(RunnerFileErrors, ARefusedRunLeavesTheOtherFilesAsTheyWere) {
  const fs::path screen = work / "screen.txt";
  const fs::path state = work / "old.qst";
  std::ofstream(screen) << "an earlier screen";
  std::ofstream(state) << "an earlier state";
  const fs::path frame = InMissingFolder(work);
  const OutputsResult run = RunHeadlessForOutputs({"--floppy", floppy.string(), "--until-halt", "--seconds", "20", "--screen",
                                   screen.string(), "--save-state", state.string(), "--frame", frame.string()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.errors, "qel-headless: --frame: " + CannotCreate(frame) + "\n");
  EXPECT_EQ(ReadWholeFile(screen), "an earlier screen");
  EXPECT_EQ(ReadWholeFile(state), "an earlier state");
  EXPECT_FALSE(fs::exists(state.string() + ".tmp")) << "the trial file was left behind";
}

// A state that does not load ends the run before any sound: an existing
// sound file of that name keeps what it held.
TEST_F(RunnerFileErrors, AStateThatDoesNotLoadLeavesTheSoundFileAsItWas) {
  const fs::path sound = work / "old.wav";
  const fs::path state = work / "not-a-state.qst";
  std::ofstream(sound) << "an earlier recording";
  std::ofstream(state) << "no state at all";
  const OutputsResult run = RunHeadlessForOutputs({"--load-state", state.string(), "--wav", sound.string()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.errors.find("Not a QEL 486 save-state file."), std::string::npos) << run.errors;
  EXPECT_EQ(ReadWholeFile(sound), "an earlier recording");
  EXPECT_FALSE(fs::exists(sound.string() + ".tmp")) << "the unfinished recording was left behind";
}

// A device can be written only by trying: the failure comes after the run,
// and still names the file and the host's reason.
TEST_F(RunnerFileErrors, AScreenThatCannotBeWrittenGivesTheReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "the host has no /dev/full";
  const OutputsResult run = RunHeadlessForOutputs({"--screen", "/dev/full"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.errors, "qel-headless: --screen: cannot write /dev/full: No space left on device\n");
}

TEST_F(RunnerFileErrors, AMissingStateToLoadIsNamed) {
  const fs::path missing = work / "missing.qst";
  const OutputsResult run = RunHeadlessForOutputs({"--load-state", missing.string()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.errors, "qel-headless: Load state failed: Cannot open save-state file " + missing.string() +
                            ": No such file or directory\n");
}

TEST_F(RunnerFileErrors, AMissingDiscIsNamed) {
  const fs::path missing = work / "missing.iso";
  const OutputsResult run = RunHeadlessForOutputs({"--cdrom", missing.string()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.errors,
            "qel-headless: --cdrom " + missing.string() + ": Cannot open ISO image: No such file or directory\n");
}

// Figures that standard output cannot take are an output that failed, not a
// run that went well.
TEST_F(RunnerFileErrors, StatisticsThatCannotBeWrittenAreAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "the host has no /dev/full";
  const std::string command = Quote(QEL_HEADLESS) + " --stats > /dev/full 2> " + Quote((work / "errors").string());
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(ReadWholeFile(work / "errors"), "qel-headless: cannot write standard output: No space left on device\n");
}

// Names relative to the folder the runner starts in are written there.
TEST_F(RunnerFileErrors, RelativeNamesAreWrittenInTheCurrentFolder) {
  const std::string command = "cd " + Quote(work.string()) + " && " + Quote(QEL_HEADLESS) +
                              " --screen screen.txt --save-state stopped.qst --frame frame.png --wav sound.wav";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(ReadWholeFile(work / "screen.txt").find("No ROM BASIC"), std::string::npos);
  for (const char* name : {"stopped.qst", "frame.png", "sound.wav"}) {
    EXPECT_GT(fs::file_size(work / name), 0u) << name;
  }
}

// What a folder disk leaves out is listed with why, one line an entry,
// whatever the entry is.
TEST_F(RunnerFileErrors, TheFolderDiskListsWhatItLeavesOut) {
  const fs::path folder = work / "folder";
  fs::create_directories(folder);
  std::ofstream(folder / "kept.txt") << "kept";
  fs::create_symlink(work / "nothing here", folder / "dangling");
  fs::create_symlink("circle", folder / "circle");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
  const OutputsResult run = RunHeadlessForOutputs({"--folder", folder.string(), "--floppy", floppy.string(), "--seconds", "0.1"});
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  for (const char* line : {"qel-headless: skipped dangling (a symbolic link to nothing)\n",
                           "qel-headless: skipped circle (a symbolic link that never ends in a file)\n",
                           "qel-headless: skipped pipe (a named pipe, not a file or folder)\n"}) {
    EXPECT_NE(run.errors.find(line), std::string::npos) << line << "in\n" << run.errors;
  }
  EXPECT_NE(run.errors.find(", 3 files skipped\n"), std::string::npos) << run.errors;
}

}  // namespace
