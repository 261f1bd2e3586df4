// A boot sector sets a linear VBE mode and draws with the S3 2D engine
// through its memory-mapped registers; the headless runner's --frame
// picture must show what it drew.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/runner_png.h"

namespace {

namespace fs = std::filesystem;
using qel::test_support::DecodeRunnerPng;
using qel::test_support::RunnerPicture;

// The boot sector is padded into a floppy image, run by qel-headless until it halts, and the
// 640×480 frame it leaves is checked at chosen points and by its count of white pixels.
TEST(S3EngineGuest, DrawsThroughTheRegisterWindowInALinearMode) {
  std::ifstream sector(std::string(QEL_GUEST_DIR) + "/s3_engine_mmio.bin", std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(sector)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), 512u);
  // 1474560 bytes is 2880 sectors of 512, a 1.44 MB floppy; the read sector stays first as the
  // boot sector, and the rest is zeros.
  image.resize(1474560, 0);
  // The process id in the name keeps parallel runs from sharing the image and picture files.
  const std::string stem = (fs::temp_directory_path() / ("qel-s3-" + std::to_string(::getpid()))).string();
  {
    std::ofstream out(stem + ".img", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  const std::string command = std::string("'") + QEL_HEADLESS + "' --floppy '" + stem + ".img' --boot floppy " +
                              "--until-halt --seconds 20 --frame '" + stem + ".png' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  // The picture is read and both files are removed before any assertion, so an assertion that
  // fails leaves no temporary files behind.
  std::ifstream in(stem + ".png", std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(stem + ".img");
  fs::remove(stem + ".png");
  // std::system gives a wait status; WIFEXITED and WEXITSTATUS take the runner's own exit code out
  // of it.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::optional<RunnerPicture> picture = DecodeRunnerPng(png);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 640u);
  ASSERT_EQ(picture->height, 480u);
  const std::vector<uint32_t>& pixels = picture->pixels;
  const auto at = [&](uint32_t x, uint32_t y) { return picture->At(x, y); };
  constexpr uint32_t kBlue = 0x0000AA, kRed = 0xAA0000, kWhite = 0xFFFFFF, kYellow = 0xFFFF55, kBlack = 0;
  struct Probe {
    uint32_t x, y, colour;
  } const probes[] = {
      {0, 0, kWhite},     {639, 479, kWhite}, {320, 240, kWhite}, {50, 300, kBlue},    {639, 0, kBlue},
      {0, 479, kBlue},    {110, 90, kRed},    {299, 179, kRed},   {300, 179, kBlue},   {99, 80, kBlue},
      {370, 390, kRed},   {559, 320, kRed},   {560, 320, kBlue},  {370, 400, kBlue},   {20, 400, kYellow},
      {23, 403, kYellow}, {24, 400, kBlack},  {20, 404, kBlack},  {24, 404, kYellow},  {35, 415, kYellow},
      {36, 415, kBlue},   {19, 400, kBlue},   {20, 416, kBlue},
  };
  // Points sit on both sides of edges, such as red (299,179) beside blue (300,179), so a rectangle
  // one pixel too wide or narrow fails.
  for (const Probe& p : probes) EXPECT_EQ(at(p.x, p.y), p.colour) << p.x << "," << p.y;
  size_t white = 0;
  // The diagonal gives one white pixel per column, 640 in all, so a stray white pixel or a missing
  // one changes the count.
  for (uint32_t p : pixels) white += p == kWhite;
  EXPECT_EQ(white, 640u) << "one pixel per column of the diagonal";
}

}  // namespace
