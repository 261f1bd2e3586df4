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
#include "tests/integration/runner_png.h"

namespace {

using qel::test_support::GuestImage;
using qel::test_support::ReadRunnerPng;
using qel::test_support::RunnerPicture;
using qel::test_support::RunHeadless;
using qel::test_support::RunResult;
using qel::test_support::TestTempPath;
namespace fs = std::filesystem;

using qel::test_support::AddFileToFat12;

// FreeDOS hooks INT 08h and INT 09h and chains to the BIOS; a program
// waiting in INT 16h AH=00h takes every key once and returns through its
// own frame, key releases and all.
TEST(KeyboardGuestTest, ProgramReadsKeysThroughTheBiosUnderStockFreeDos) {
  const fs::path stock = GuestImage("freedos-1.44M.img");
  QEL_NEED_IMAGE(stock);
  std::vector<uint8_t> image = qel::test_support::ReadFileBytes(stock);
  const std::vector<uint8_t> program = qel::test_support::ReadFileBytes(fs::path(QEL_GUEST_DIR) / "keys_com.bin");
  ASSERT_FALSE(program.empty());
  ASSERT_TRUE(AddFileToFat12(image, "KEYS    COM", program));
  const fs::path copy = TestTempPath(".img");
  qel::test_support::WriteFileBytes(copy, image);
  const RunResult run = RunHeadless({"--floppy", copy.string(), "--after", "A:\\>", "--keys", "keys\\nabcq",
                                     "--until", "keys done", "--seconds", "60"});
  fs::remove(copy);
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_NE(run.screen.find("ready>abc\nkeys done"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("Invalid Opcode"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("MCB"), std::string::npos) << run.screen;
}

// INVADERS waits on its title screen for a key it sees only through its
// INT 15h keyboard intercept; the game screen has the four red bunkers. The
// guest runs paced as a 33 MHz 486, so how far it gets before each key and
// before the picture is its own affair, however busy the host. The game
// leaves the spaces in the BIOS buffer, so the runner gives each three
// guest seconds after the one before. The picture is taken two guest
// seconds after the last key, when the game screen has been there a while
// and the game is still far from going back to its title (over nine
// seconds); left without a key it shows no bunkers.
TEST(KeyboardGuestTest, InvadersStartsWhenAKeyIsPressed) {
  const fs::path floppy = GuestImage("freedos-722K.img");
  QEL_NEED_IMAGE(floppy);
  // The title is drawn over about three seconds, paced by the timer, which
  // follows the host; a key that comes as the drawing ends can leave the
  // title drawing again seconds later, and the keys after it, three seconds
  // apart, fall inside the next drawings. About one run in ten meets that
  // moment, so up to two more runs settle it: one run in a thousand would
  // still turn a good change away.
  size_t bunker = 0;
  for (int attempt = 0; attempt < 3 && bunker <= 1000u; ++attempt) {
    const fs::path frame = TestTempPath(".png");
    const RunResult run = RunHeadless({"--floppy", floppy.string(), "--speed", "33", "--after", "A:\\>", "--keys",
                                       "games\\\\invaders\\n    ", "--settle", "2000", "--seconds", "90",
                                       "--frame", frame.string()});
    const std::optional<RunnerPicture> picture = ReadRunnerPng(frame);
    fs::remove(frame);
    ASSERT_EQ(run.exitCode, 0) << run.screen;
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

// Ctrl+Alt+Del at the prompt restarts the machine: the cleared screen gets
// the boot's messages again (HIMEM among them) and a new prompt.
TEST(KeyboardGuestTest, CtrlAltDelRestartsFreeDos) {
  const fs::path floppy = GuestImage("freedos-722K.img");
  QEL_NEED_IMAGE(floppy);
  const RunResult run = RunHeadless({"--floppy", floppy.string(), "--after", "A:\\>", "--keys",
                                     "cls\\n{Ctrl+Alt+Del}", "--until", "A:\\>", "--seconds", "60"});
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_NE(run.screen.find("FreeDOS HIMEM"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("Triple fault"), std::string::npos) << run.screen;
}

}  // namespace
