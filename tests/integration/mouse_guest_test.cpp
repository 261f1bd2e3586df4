// A real INT 33h client: the minesweeper game of the 722K FreeDOS floppy,
// played through qel-headless --pointer and checked on the picture it draws.
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"
#include "tests/integration/runner_png.h"

namespace {

using qel::test_support::GuestImage;
using qel::test_support::Quote;
using qel::test_support::ReadRunnerPng;
using qel::test_support::RunnerPicture;
namespace fs = std::filesystem;

TEST(MouseGuestTest, MinesweeperUncoversACellOnAClick) {
  const fs::path image = GuestImage("freedos-722K.img");
  QEL_NEED_IMAGE(image);
  const fs::path frame = fs::temp_directory_path() / ("qel-it-" + std::to_string(::getpid()) + "-mines.png");
  // Start an easy game, then move onto the board, press and release the
  // left button there. The guest runs paced as a 33 MHz 486 and the
  // picture is taken a guest second after the release, however long the
  // host takes to get there.
  const std::string point = "0.49,0.48";
  const std::vector<std::string> args = {
      "--floppy", image.string(), "--speed", "33", "--after", "A:\\>", "--keys", "cd games\\nminesw~1\\n1",
      "--pointer", point, "--pointer", point + ",1", "--pointer", point + ",0",
      "--settle", "1000", "--seconds", "90", "--frame", frame.string()};
  std::string command = Quote(QEL_HEADLESS);
  for (const std::string& a : args) command += " " + Quote(a);
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not settle within 90 seconds";

  const std::optional<RunnerPicture> picture = ReadRunnerPng(frame);
  fs::remove(frame);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 640u);
  ASSERT_EQ(picture->height, 480u);
  // The easy board: 8 x 8 cells of 16 pixels from (256, 176). A covered
  // cell is raised, its top edge white; an uncovered one is flat, its top
  // edge the dark grid line. The game's arrow covers at most one edge.
  int covered = 0;
  int uncovered = 0;
  for (uint32_t row = 0; row < 8; ++row) {
    for (uint32_t column = 0; column < 8; ++column) {
      const uint32_t x = 256 + 16 * column;
      const uint32_t y = 176 + 16 * row;
      int white = 0;
      int dark = 0;
      for (uint32_t dx = 3; dx < 13; ++dx) {
        white += picture->Red(x + dx, y) == 0xFF ? 1 : 0;
        dark += picture->Red(x + dx, y) == 0x55 ? 1 : 0;
      }
      covered += white == 10 ? 1 : 0;
      uncovered += dark == 10 ? 1 : 0;
    }
  }
  EXPECT_GT(covered, 0) << "the board is not there";
  EXPECT_GT(uncovered, 0) << "the click uncovered nothing";
}

}  // namespace
