// A boot sector that switches the host bridge's shadow RAM through PCI
// configuration mechanism #1, run by qel-headless with the S3 adapter: a
// segment on for reads and writes keeps what is written, read off floats to
// FFh and the data is back once read is on again, the option ROM shadowed
// as a BIOS does it reads whole and its code runs from the copy, DRAM mapped
// over part of the ROM reads as DRAM there and the ROM is whole again once
// it is switched off; a state saved with shadow RAM on resumes with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/integration/headless_run.h"

namespace {

namespace fs = std::filesystem;
using qel::test_support::BootSectorFloppy;
using qel::test_support::RunHeadless;
using qel::test_support::RunResult;
using qel::test_support::TestTempPath;

TEST(ShadowRamGuest, SegmentsKeepTheirDataTheRomStaysWholeAndAStateResumesWithShadowOn) {
  const fs::path floppy = BootSectorFloppy("shadow_ram_boot.bin");
  ASSERT_FALSE(floppy.empty());
  const fs::path state = TestTempPath(".qst");
  const RunResult saved = RunHeadless({"--floppy", floppy.string(), "--adapter", "s3", "--ram", "16", "--until",
                                       "READY", "--seconds", "30", "--save-state", state.string()});
  fs::remove(floppy);
  ASSERT_EQ(saved.exitCode, 0) << saved.screen;
  EXPECT_NE(saved.screen.find("RW 12345678 OFF FFFFFFFF BACK 12345678\n"), std::string::npos) << saved.screen;
  EXPECT_NE(saved.screen.find("SHADOW 55AA SUM 00 CALL 004F\n"), std::string::npos) << saved.screen;
  EXPECT_NE(saved.screen.find("OVER 0000 ROM 55AA SUM 00 CALL 004F\n"), std::string::npos) << saved.screen;

  const RunResult resumed =
      RunHeadless({"--load-state", state.string(), "--keys", " ", "--until-halt", "--seconds", "30"});
  fs::remove(state);
  EXPECT_EQ(resumed.exitCode, 0) << resumed.screen;
  EXPECT_NE(resumed.screen.find("RESUMED 12345678 5C 03"), std::string::npos) << resumed.screen;
}

}  // namespace
