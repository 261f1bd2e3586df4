// A boot sector that writes into the upper memory area (C0000h-EFFFFh) by
// byte, word, dword and string instructions, run by qel-headless with each
// display adapter that matters there: what it wrote is lost and reads give
// FFh, conventional memory and the BIOS answer as always, and the S3's
// option ROM reads whole (signature 55h AAh, bytes summing to 0) and its
// code runs, where the VGA has none.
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

struct AdapterCase {
  const char* name;
  const char* adapter;
  const char* rom;
  const char* call;
};

class UpperMemoryGuest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(UpperMemoryGuest, WritesAreLostAndTheRomReadsWhole) {
  std::ifstream in(fs::path(QEL_GUEST_DIR) / "upper_memory_boot.bin", std::ios::binary);
  const std::vector<uint8_t> sector{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(sector.size(), 512u);
  std::vector<uint8_t> image(1474560, 0);
  std::copy(sector.begin(), sector.end(), image.begin());
  const fs::path floppy = TestTempPath(".img");
  {
    std::ofstream out(floppy, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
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
