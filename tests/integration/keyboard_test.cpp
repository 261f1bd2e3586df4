// Keys in whole guests through the headless runner: a DOS program waiting in
// the BIOS keyboard read under FreeDOS, whose own INT 08h and INT 09h
// handlers run on top of the wait, and a game that sees keys only through
// the INT 15h keyboard intercept.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/fat12_image.h"
#include "tests/integration/headless_run.h"

namespace {

using qel::testing::kGuests;
using qel::testing::RunHeadless;
using qel::testing::RunResult;
using qel::testing::TestTempPath;
namespace fs = std::filesystem;

using qel::testing::AddFileToFat12;

// The pixels of a PNG written by the runner (8-bit RGB, stored deflate
// blocks, filter 0 on every row), as 0xRRGGBB.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
};

std::optional<Picture> ReadRunnerPng(const fs::path& path) {
  const std::vector<uint8_t> file = qel::testing::ReadFileBytes(path);
  auto be32 = [&](size_t at) {
    return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
  };
  Picture picture;
  std::vector<uint8_t> zlib;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = be32(at);
    if (at + 12 + length > file.size()) return std::nullopt;
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (type == "IHDR") {
      picture.width = be32(at + 8);
      picture.height = be32(at + 12);
    } else if (type == "IDAT") {
      zlib.insert(zlib.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  std::vector<uint8_t> raw;
  for (size_t at = 2; at + 5 <= zlib.size();) {
    const bool last = zlib[at] & 1;
    const size_t length = zlib[at + 1] | zlib[at + 2] << 8;
    at += 5;
    if (at + length > zlib.size()) return std::nullopt;
    raw.insert(raw.end(), zlib.begin() + static_cast<std::ptrdiff_t>(at),
               zlib.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if (last) break;
  }
  const size_t stride = size_t{picture.width} * 3 + 1;
  if (picture.width == 0 || raw.size() < stride * picture.height) return std::nullopt;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &raw[y * stride + 1 + x * 3];
      picture.pixels.push_back(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return picture;
}

// FreeDOS hooks INT 08h and INT 09h and chains to the BIOS; a program
// waiting in INT 16h AH=00h takes every key once and returns through its
// own frame, key releases and all.
TEST(KeyboardGuestTest, ProgramReadsKeysThroughTheBiosUnderStockFreeDos) {
  const fs::path stock = kGuests / "freedos-1.44M.img";
  if (!fs::exists(stock)) GTEST_SKIP() << "guest image freedos-1.44M.img not found";
  std::vector<uint8_t> image = qel::testing::ReadFileBytes(stock);
  const std::vector<uint8_t> program = qel::testing::ReadFileBytes(fs::path(QEL_GUEST_DIR) / "keys_com.bin");
  ASSERT_FALSE(program.empty());
  ASSERT_TRUE(AddFileToFat12(image, "KEYS    COM", program));
  const fs::path copy = TestTempPath(".img");
  qel::testing::WriteFileBytes(copy, image);
  const RunResult run = RunHeadless({"--floppy", copy.string(), "--after", "A:\\>", "--keys", "keys\\nabcq",
                                     "--until", "keys done", "--seconds", "60"});
  fs::remove(copy);
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_NE(run.screen.find("ready>abc\nkeys done"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("Invalid Opcode"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("MCB"), std::string::npos) << run.screen;
}

// INVADERS waits on its title screen for a key it sees only through its
// INT 15h keyboard intercept; the game screen has the four red bunkers.
TEST(KeyboardGuestTest, InvadersStartsWhenAKeyIsPressed) {
  const fs::path floppy = kGuests / "freedos-722K.img";
  if (!fs::exists(floppy)) GTEST_SKIP() << "guest image freedos-722K.img not found";
  // The game's own pace decides when it starts on a busy host and when,
  // left alone, it goes back to its title; a second run settles a picture
  // taken at an unlucky moment.
  size_t bunker = 0;
  for (int attempt = 0; attempt < 2 && bunker <= 1000u; ++attempt) {
    const fs::path frame = TestTempPath(".png");
    RunHeadless({"--floppy", floppy.string(), "--after", "A:\\>", "--keys", "games\\\\invaders\\n   ",
                 "--seconds", "8", "--frame", frame.string()});
    const std::optional<Picture> picture = ReadRunnerPng(frame);
    fs::remove(frame);
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->width, 320u);
    ASSERT_GE(picture->height, 160u);
    constexpr uint32_t kBunkerRed = 0xFF5555;
    bunker = 0;
    for (uint32_t y = 120; y < 160; ++y) {
      for (uint32_t x = 0; x < picture->width; ++x) bunker += picture->pixels[y * picture->width + x] == kBunkerRed;
    }
  }
  EXPECT_GT(bunker, 1000u) << "still on the title screen";
}

}  // namespace
