// The runner's rules around save states. It holds every disk in memory and
// a state embeds such a disk whole, so a disk too large for a state is
// refused before the run when a state is to be saved, and no file is
// written. A loaded state brings its own media and machine: the options
// that would set those are usage errors naming the option, while a CD (no
// part of a state) and a clock rate go with it. Without a disk the machine
// stops at the BIOS's message, and that stopped machine is what is saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

using qel::test_support::ErrorsResult;
using qel::test_support::GuestImage;
using qel::test_support::Quote;
using qel::test_support::RunHeadless;
using qel::test_support::RunHeadlessForErrors;
using qel::test_support::RunResult;
using qel::test_support::TestTempPath;
namespace fs = std::filesystem;

// A private folder for the test's files, removed with them.
class RunnerStateRules : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_NEED_IMAGE(GuestImage("freedos-722K.img"));
    dir = TestTempPath(".dir");
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
  // A file of zero bytes that takes no room on the disk (as truncate
  // makes it).
  fs::path SparseImage(const std::string& name, uint64_t size) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
    return path;
  }
  fs::path dir;
};

struct TooLargeCase {
  const char* name;
  const char* option;  // where the large disk goes
};

void PrintTo(const TooLargeCase& c, std::ostream* os) { *os << c.name; }

class TooLargeToEmbed : public RunnerStateRules, public ::testing::WithParamInterface<TooLargeCase> {};

TEST_P(TooLargeToEmbed, IsRefusedBeforeTheRunAndNothingIsWritten) {
  const fs::path big = SparseImage("big.img", 600'000'000);
  const fs::path state = dir / "s.st";
  std::vector<std::string> args = {GetParam().option, big.string(), "--until", "A:\\>", "--seconds", "60",
                                   "--save-state", state.string()};
  if (std::string(GetParam().option) != "--floppy") {
    args.insert(args.begin(), {"--floppy", GuestImage("freedos-722K.img").string()});
  }
  const ErrorsResult outcome = RunHeadlessForErrors(args);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.errors,
            "qel-headless: --save-state: The disk big.img is larger than a save state can embed (512 MiB).\n");
  EXPECT_FALSE(fs::exists(state));
  EXPECT_FALSE(fs::exists(dir / "s.st.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Slots, TooLargeToEmbed,
                         ::testing::Values(TooLargeCase{"OnC", "--hdd"}, TooLargeCase{"OnD", "--hdd2"},
                                           TooLargeCase{"InA", "--floppy"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReplacedOptionCase {
  const char* name;
  std::vector<std::string> option;  // the option and its value
};

void PrintTo(const ReplacedOptionCase& c, std::ostream* os) { *os << c.name; }

class OptionAStateReplaces : public RunnerStateRules, public ::testing::WithParamInterface<ReplacedOptionCase> {};

// Refused while the options are read, before the state file is looked at
// (here there is none), on either side of --load-state.
TEST_P(OptionAStateReplaces, IsAUsageErrorNamingIt) {
  std::vector<std::string> option = GetParam().option;
  for (std::string& word : option) {
    if (word == "IMAGE") word = GuestImage("freedos-722K.img").string();
    if (word == "DIR") word = dir.string();
  }
  const std::string expected = "qel-headless: " + option.front() +
                               " cannot be given with --load-state: the state brings its own media and machine\n"
                               "Run qel-headless --help for the options.\n";
  const std::vector<std::string> load = {"--load-state", (dir / "missing.st").string(), "--seconds", "5"};
  for (const bool optionFirst : {true, false}) {
    std::vector<std::string> args = optionFirst ? option : load;
    const std::vector<std::string>& rest = optionFirst ? load : option;
    args.insert(args.end(), rest.begin(), rest.end());
    const ErrorsResult outcome = RunHeadlessForErrors(args);
    EXPECT_EQ(outcome.exitCode, 2) << (optionFirst ? "before" : "after");
    EXPECT_EQ(outcome.errors, expected) << (optionFirst ? "before" : "after");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionAStateReplaces,
    ::testing::Values(ReplacedOptionCase{"Floppy", {"--floppy", "IMAGE"}},
                      ReplacedOptionCase{"FloppyReadOnly", {"--floppy-read-only"}},
                      ReplacedOptionCase{"Hdd", {"--hdd", "IMAGE"}}, ReplacedOptionCase{"Hdd2", {"--hdd2", "IMAGE"}},
                      ReplacedOptionCase{"Folder", {"--folder", "DIR"}}, ReplacedOptionCase{"Boot", {"--boot", "hdd"}},
                      ReplacedOptionCase{"Ram", {"--ram", "4"}}, ReplacedOptionCase{"Adapter", {"--adapter", "vga"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A state saved at the FreeDOS prompt resumes with a disc in the CD-ROM
// drive and at a clock rate of its own, and a typed command runs.
TEST_F(RunnerStateRules, ACdAndAClockRateGoWithALoadedState) {
  const fs::path state = dir / "s.st";
  const fs::path iso = dir / "disc.iso";
  std::ofstream(iso, std::ios::binary) << std::string(20 * 2048, 'x');
  const ErrorsResult saved = RunHeadlessForErrors({"--floppy", GuestImage("freedos-722K.img").string(), "--until", "A:\\>",
                                            "--seconds", "60", "--save-state", state.string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.errors;
  const ErrorsResult resumed = RunHeadlessForErrors({"--load-state", state.string(), "--cdrom", iso.string(), "--speed",
                                              "50", "--keys", "dir\\n", "--until", "bytes free", "--seconds", "60"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.errors;
  EXPECT_EQ(resumed.errors, "");
}

// The runner's exit status and all it printed, standard output and error
// together.
ErrorsResult RunHeadlessForOutput(const std::vector<std::string>& args) {
  std::string command = Quote(QEL_HEADLESS);
  for (const std::string& a : args) command += " " + Quote(a);
  ErrorsResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.errors.append(chunk, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

struct WithoutDiskCase {
  const char* name;
  bool cdrom;  // an ISO in the CD-ROM drive, which the BIOS does not start
};

void PrintTo(const WithoutDiskCase& c, std::ostream* os) { *os << c.name; }

class StateWithoutDisk : public ::testing::TestWithParam<WithoutDiskCase> {
 protected:
  void SetUp() override {
    dir = TestTempPath(".dir");
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

// The run reports what it did and the state file is there; loaded again,
// the machine shows the BIOS's message it was saved with.
TEST_P(StateWithoutDisk, IsSavedAndLoadsBack) {
  const fs::path state = dir / "s.st";
  std::vector<std::string> args = {"--save-state", state.string(), "--stats"};
  if (GetParam().cdrom) {
    const fs::path iso = dir / "disc.iso";
    std::ofstream(iso, std::ios::binary) << std::string(20 * 2048, 'x');
    args.insert(args.end(), {"--cdrom", iso.string()});
  }
  const ErrorsResult saved = RunHeadlessForOutput(args);
  EXPECT_EQ(saved.exitCode, 0) << saved.errors;
  EXPECT_NE(saved.errors.find("instructions: "), std::string::npos) << saved.errors;
  ASSERT_TRUE(fs::exists(state));

  // Saved stopped, it loads stopped: the run ends as one whose machine
  // stopped by itself.
  const RunResult loaded = RunHeadless({"--load-state", state.string(), "--seconds", "5"});
  EXPECT_EQ(loaded.exitCode, 1);
  EXPECT_NE(loaded.screen.find("No ROM BASIC"), std::string::npos) << loaded.screen;
}

INSTANTIATE_TEST_SUITE_P(Media, StateWithoutDisk,
                         ::testing::Values(WithoutDiskCase{"NoMedia", false}, WithoutDiskCase{"CdromAlone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
