// A boot sector that traces REP MOVSB under the trap flag with interrupts
// on, run by qel-headless: the copy of 6 bytes takes 5 more single-step
// traps than the copy of 1 byte, those 5 at the REP itself, and both
// copies are right.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

namespace fs = std::filesystem;
using qel::test_support::RunHeadless;
using qel::test_support::TestTempPath;

TEST(TrapFlagGuest, TracedRepMovsbTrapsAfterEveryByte) {
  std::ifstream in(fs::path(QEL_GUEST_DIR) / "rep_trace_boot.bin", std::ios::binary);
  const std::vector<uint8_t> sector{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(sector.size(), 512u);
  std::vector<uint8_t> image(1474560, 0);
  std::copy(sector.begin(), sector.end(), image.begin());
  const fs::path floppy = TestTempPath(".img");
  {
    std::ofstream out(floppy, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  const qel::test_support::RunResult run =
      RunHeadless({"--floppy", floppy.string(), "--until-halt", "--seconds", "20"});
  fs::remove(floppy);
  EXPECT_EQ(run.exitCode, 0);
  // Six traps at the bytes plus the PUSH and the POPF after them, against
  // one plus the same two.
  EXPECT_NE(run.screen.find("TRAPS 8 3 MORE 5 AT REP 5 0 COPY OK"), std::string::npos) << run.screen;
}

}  // namespace
