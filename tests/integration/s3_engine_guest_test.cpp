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
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

uint32_t BigEndian(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Reads the runner's PNG (8-bit RGB, stored deflate blocks, filter 0) into
// 0xRRGGBB pixels; empty when it is not in that form.
std::vector<uint32_t> DecodeRunnerPng(const std::vector<uint8_t>& png, uint32_t& width, uint32_t& height) {
  std::vector<uint8_t> z;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = BigEndian(png, at);
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (at + 12 + length > png.size()) return {};
    if (type == "IHDR") {
      width = BigEndian(png, at + 8);
      height = BigEndian(png, at + 12);
    } else if (type == "IDAT") {
      z.insert(z.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  std::vector<uint8_t> raw;
  for (size_t at = 2; at + 5 <= z.size();) {
    const bool last = z[at] & 1;
    const size_t length = z[at + 1] | (z[at + 2] << 8);
    if (at + 5 + length > z.size()) return {};
    raw.insert(raw.end(), z.begin() + at + 5, z.begin() + at + 5 + length);
    at += 5 + length;
    if (last) break;
  }
  if (raw.size() != size_t{height} * (size_t{width} * 3 + 1)) return {};
  std::vector<uint32_t> pixels;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = raw.data() + size_t{y} * (width * 3 + 1) + 1;
    for (uint32_t x = 0; x < width; ++x) {
      pixels.push_back(uint32_t{row[3 * x]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2]);
    }
  }
  return pixels;
}

TEST(S3EngineGuest, DrawsThroughTheRegisterWindowInALinearMode) {
  std::ifstream sector(std::string(QEL_GUEST_DIR) + "/s3_engine_mmio.bin", std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(sector)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), 512u);
  image.resize(1474560, 0);
  const std::string stem = (fs::temp_directory_path() / ("qel-s3-" + std::to_string(::getpid()))).string();
  {
    std::ofstream out(stem + ".img", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  const std::string command = std::string("'") + QEL_HEADLESS + "' --floppy '" + stem + ".img' --boot floppy " +
                              "--until-halt --seconds 20 --frame '" + stem + ".png' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(stem + ".png", std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(stem + ".img");
  fs::remove(stem + ".png");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint32_t width = 0, height = 0;
  const std::vector<uint32_t> pixels = DecodeRunnerPng(png, width, height);
  ASSERT_EQ(width, 640u);
  ASSERT_EQ(height, 480u);
  ASSERT_EQ(pixels.size(), size_t{640} * 480);
  const auto at = [&](uint32_t x, uint32_t y) { return pixels[size_t{y} * width + x]; };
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
  for (const Probe& p : probes) EXPECT_EQ(at(p.x, p.y), p.colour) << p.x << "," << p.y;
  size_t white = 0;
  for (uint32_t p : pixels) white += p == kWhite;
  EXPECT_EQ(white, 640u) << "one pixel per column of the diagonal";
}

}  // namespace
