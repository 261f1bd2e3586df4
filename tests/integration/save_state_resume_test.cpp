// A whole FreeDOS session saved at its prompt by the headless runner and
// resumed in a new runner process, where a typed command still runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/headless_run.h"

namespace {

using qel::test_support::GuestImage;
using qel::test_support::RunHeadless;
using qel::test_support::RunResult;
using qel::test_support::TestTempPath;
namespace fs = std::filesystem;

TEST(SaveStateResume, FreeDosWithHimemResumesAtItsPrompt) {
  const fs::path image = GuestImage("freedos-722K.img");
  QEL_NEED_IMAGE(image);
  const fs::path state = TestTempPath(".qst");
  const RunResult saved = RunHeadless({"--floppy", image.string(), "--until", "A:\\>", "--seconds", "60",
                                       "--save-state", state.string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.screen;
  ASSERT_NE(saved.screen.find("HIMEM"), std::string::npos) << saved.screen;
  ASSERT_TRUE(fs::exists(state));

  // The new process boots nothing: the floppy comes out of the state file.
  const RunResult resumed = RunHeadless({"--load-state", state.string(), "--keys", "dir\\n", "--until",
                                         "bytes free", "--seconds", "60"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.screen;
  EXPECT_NE(resumed.screen.find("COMMAND  COM"), std::string::npos) << resumed.screen;

  const RunResult refused = RunHeadless({"--load-state", (state.string() + ".missing"), "--seconds", "1"});
  EXPECT_EQ(refused.exitCode, 2) << refused.screen;
  fs::remove(state);
}

}  // namespace
