// A boot sector that writes into the upper memory area (C0000h-EFFFFh) by
// byte, word, dword and string instructions, run by qel-headless with each
// display adapter that matters there: what it wrote is lost and reads give
// FFh, conventional memory and the BIOS answer as always, and the S3's
// option ROM reads whole (signature 55h AAh, bytes summing to 0) and its
// code runs, where the VGA has none.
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

struct AdapterCase {
  const char* name;
  const char* adapter;
  const char* rom;
  const char* call;
};

class UpperMemoryGuest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(UpperMemoryGuest, WritesAreLostAndTheRomReadsWhole) {
  const fs::path floppy = BootSectorFloppy("upper_memory_boot.bin");
  ASSERT_FALSE(floppy.empty());
  const qel::test_support::RunResult run = RunHeadless(
      {"--floppy", floppy.string(), "--adapter", GetParam().adapter, "--ram", "16", "--until-halt", "--seconds", "20"});
  fs::remove(floppy);
  EXPECT_EQ(run.exitCode, 0);
  // EAh is the far jump of the reset vector at F000:FFF0.
  EXPECT_NE(run.screen.find("UMA FF FFFF FFFFFFFF STOSB FF MOVSW FF BACK FF RAM 89ABCDEF BIOS EA\n"), std::string::npos)
      << run.screen;
  const std::string rom = std::string("ROM ") + GetParam().rom + " SUM 00 CALL " + GetParam().call;
  EXPECT_NE(run.screen.find(rom), std::string::npos) << run.screen;
}

INSTANTIATE_TEST_SUITE_P(Adapters, UpperMemoryGuest,
                         ::testing::Values(AdapterCase{"S3", "s3", "55AA", "004F"},
                                           AdapterCase{"Vga", "vga", "FFFF", "----"}),
                         [](const ::testing::TestParamInfo<AdapterCase>& info) { return std::string(info.param.name); });

}  // namespace
