// A boot sector that traces REP MOVSB under the trap flag with interrupts
// on, run by qel-headless: the copy of 6 bytes takes 5 more single-step
// traps than the copy of 1 byte, those 5 at the REP itself, and both
// copies are right.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

namespace fs = std::filesystem;
using qel::test_support::BootSectorFloppy;
using qel::test_support::RunHeadless;

TEST(TrapFlagGuest, TracedRepMovsbTrapsAfterEveryByte) {
  const fs::path floppy = BootSectorFloppy("rep_trace_boot.bin");
  ASSERT_FALSE(floppy.empty());
  const qel::test_support::RunResult run =
      RunHeadless({"--floppy", floppy.string(), "--until-halt", "--seconds", "20"});
  fs::remove(floppy);
  EXPECT_EQ(run.exitCode, 0);
  // Six traps at the bytes plus the PUSH and the POPF after them, against
  // one plus the same two.
  EXPECT_NE(run.screen.find("TRAPS 8 3 MORE 5 AT REP 5 0 COPY OK"), std::string::npos) << run.screen;
}

}  // namespace
