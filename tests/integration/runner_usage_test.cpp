// The runner's usage errors: the reason comes first, on one line, and one
// more line says where the options are described; the usage itself is
// printed only when asked for with --help.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

using qel::test_support::ErrorsResult;
using qel::test_support::Quote;
using qel::test_support::RunHeadlessForErrors;

// The reason is the exact text expected between the "qel-headless: " prefix and the line naming
// --help.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

// Lets gtest show a failing case by its name.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Standard error must equal exactly the two lines, so any extra output, such as the usage text,
// fails the test.
TEST_P(UsageError, GivesItsReasonThenWhereToReadMore) {
  const ErrorsResult outcome = RunHeadlessForErrors(GetParam().args);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.errors,
            "qel-headless: " + std::string(GetParam().reason) + "\nRun qel-headless --help for the options.\n");
}

// Each test is named after its case's name, so names must be unique identifiers. MissingValue puts
// --hdd last, after a valid --seconds 5, so nothing follows it; SettleBesideUntil gives two
// options valid alone but refused together.
INSTANTIATE_TEST_SUITE_P(
    Options, UsageError,
    ::testing::Values(UsageCase{"UnknownOption", {"--flopy", "a.img"}, "unknown option --flopy"},
                      UsageCase{"MissingValue", {"--seconds", "5", "--hdd"}, "--hdd needs a value"},
                      UsageCase{"BadValue", {"--ram", "3"}, "--ram takes 1, 2, 4, 8, 16, 32 or 64"},
                      UsageCase{"BadKey", {"--keys", "{Nope}"}, "unknown key {Nope} in --keys"},
                      UsageCase{"TwoDrivesD", {"--hdd2", "d.img", "--folder", "."},
                                "--hdd2 and --folder both give drive D:"},
                      UsageCase{"SettleNotANumber", {"--settle", "2s"},
                                "--settle takes whole milliseconds from 1 to 86400000"},
                      UsageCase{"SettleZero", {"--settle", "0"}, "--settle takes whole milliseconds from 1 to 86400000"},
                      UsageCase{"SettleWithoutValue", {"--settle"}, "--settle needs a value"},
                      UsageCase{"SecondsBeyondADay", {"--seconds", "100000"},
                                "--seconds takes a number of seconds above 0 and at most 86400 (a day); fractions "
                                "such as 0.5 are allowed"},
                      UsageCase{"SettleBesideUntil", {"--until", "A:\\>", "--settle", "500"},
                                "--settle and --until are two stop conditions: give one"}),
    [](const auto& info) { return std::string(info.param.name); });

// Asked for, the usage goes to standard output and the run ends there.
TEST(UsageHelp, ListsTheOptionsOnStandardOutput) {
  // With 2>&1 both streams reach the pipe, so text holds all the runner printed.
  FILE* pipe = ::popen((Quote(QEL_HEADLESS) + " --help 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char chunk[4096];
  // Reads until fread returns 0 at the end of the stream.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  // pclose returns the wait status, which the macros below decode into the exit status.
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  // An rfind from position 0 can only match at the start, so this checks that the text begins with
  // the usage line.
  EXPECT_EQ(text.rfind("usage: qel-headless", 0), 0u) << text;
  EXPECT_NE(text.find("fixed or dynamic VHD"), std::string::npos) << text;
  EXPECT_NE(text.find("--settle MS"), std::string::npos) << text;
}

}  // namespace
