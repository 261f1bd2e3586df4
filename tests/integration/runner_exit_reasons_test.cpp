// Why a run ended with exit status 1: standard error always says, as the
// machine having stopped (and why) or the time having run out before what
// the run waited for, and --stats always has its status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

namespace fs = std::filesystem;
using qel::test_support::OutputsResult;
using qel::test_support::RunHeadlessForOutputs;
using qel::test_support::TestTempPath;

// A 1.44 MB floppy whose boot sector starts with the given code.
fs::path FloppyBooting(const std::string& code) {
  std::vector<char> image(1474560, 0);
  std::copy(code.begin(), code.end(), image.begin());
  image[510] = '\x55';
  image[511] = '\xAA';
  const fs::path floppy = TestTempPath(".img");
  std::ofstream(floppy, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  return floppy;
}

// A boot sector that finds nothing to load and calls INT 18h, as a DOS boot
// sector does on a disk without its system files.
const std::string kBootFails = "\xCD\x18";
// A boot sector that enables interrupts and loops for ever.
const std::string kLoopsForEver = "\xFB\xEB\xFE";

struct ExitCase {
  const char* name;
  const std::string* bootCode;  // null: no media
  std::vector<std::string> args;
  const char* reason;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class RunnerExitReason : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RunnerExitReason, IsOnStandardErrorAndTheStatusLine) {
  const ExitCase& c = GetParam();
  std::vector<std::string> args = c.args;
  fs::path floppy;
  if (c.bootCode != nullptr) {
    floppy = FloppyBooting(*c.bootCode);
    args.insert(args.end(), {"--floppy", floppy.string()});
  }
  args.push_back("--stats");
  const OutputsResult run = RunHeadlessForOutputs(args);
  if (!floppy.empty()) fs::remove(floppy);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.errors, "qel-headless: " + std::string(c.reason) + "\n");
  EXPECT_NE(run.output.find("\nstatus: "), std::string::npos) << run.output;
}

// The time-out cases wait a short guest-independent while: what they check
// is what is said once it has run out, not how long that took.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunnerExitReason,
    ::testing::Values(
        // A boot that gives up ends the run at once, as one without media
        // does, whatever time was left.
        ExitCase{"BootSectorCallsInt18", &kBootFails, {"--seconds", "60"},
                 "the machine stopped: No ROM BASIC: there is no system to start."},
        ExitCase{"BootSectorCallsInt18BeforeTheText", &kBootFails, {"--seconds", "60", "--until", "A:\\>"},
                 "the machine stopped: No ROM BASIC: there is no system to start."},
        ExitCase{"NoMediaAndTheTextNeverShown", nullptr, {"--until", "A:\\>"},
                 "the machine stopped before the screen showed 'A:\\>': No ROM BASIC: there is no system to start."},
        ExitCase{"TheTextNeverShown", &kLoopsForEver, {"--seconds", "0.5", "--until", "A:\\>"},
                 "the time ran out (0.5 s) before the screen showed 'A:\\>'"},
        ExitCase{"TheKeysNeverTyped", &kLoopsForEver, {"--seconds", "0.5", "--after", "A:\\>", "--keys", "dir\\n"},
                 "the time ran out (0.5 s) before the screen showed 'A:\\>', so the keys were never typed"},
        ExitCase{"NoHalt", &kLoopsForEver, {"--seconds", "0.5", "--until-halt"},
                 "the time ran out (0.5 s) before the processor halted with interrupts disabled"},
        ExitCase{"NoStopCondition", &kLoopsForEver, {"--seconds", "0.5"},
                 "the time ran out (0.5 s); no stop condition was given"}),
    [](const auto& info) { return std::string(info.param.name); });

// Asked for, the BIOS's message is the text the run waited for: met.
TEST(RunnerExitReasonMet, TheBiosMessageMeetsItsText) {
  const fs::path floppy = FloppyBooting(kBootFails);
  const OutputsResult run = RunHeadlessForOutputs({"--floppy", floppy.string(), "--until", "No ROM BASIC", "--seconds", "60"});
  fs::remove(floppy);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
}

}  // namespace
