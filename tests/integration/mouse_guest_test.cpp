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
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kGuests = fs::path(QEL_SHARED_DIR) / "guests";

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The runner's PNG: one IDAT chunk holding a zlib stream of stored blocks
// over RGB rows, each behind a filter byte of 0.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rows;

  uint8_t Red(uint32_t x, uint32_t y) const { return rows[size_t{y} * (width * 3 + 1) + 1 + 3 * x]; }
};

uint32_t BigEndian(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

bool ReadPicture(const fs::path& file, Picture& picture) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> d{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (d.size() < 33) return false;
  picture.width = BigEndian(d, 16);
  picture.height = BigEndian(d, 20);
  for (size_t at = 8; at + 8 <= d.size();) {
    const uint32_t length = BigEndian(d, at);
    if (std::memcmp(&d[at + 4], "IDAT", 4) == 0) {
      size_t p = at + 8 + 2;
      const size_t end = at + 8 + length;
      while (p + 5 <= end) {
        const bool last = d[p] & 1;
        const size_t n = d[p + 1] | (d[p + 2] << 8);
        picture.rows.insert(picture.rows.end(), d.begin() + p + 5, d.begin() + p + 5 + n);
        p += 5 + n;
        if (last) break;
      }
      return picture.rows.size() == size_t{picture.height} * (picture.width * 3 + 1);
    }
    at += 12 + length;
  }
  return false;
}

TEST(MouseGuestTest, MinesweeperUncoversACellOnAClick) {
  const fs::path image = kGuests / "freedos-722K.img";
  if (!fs::exists(image)) GTEST_SKIP() << "guest image freedos-722K.img not found";
  const fs::path frame = fs::temp_directory_path() / ("qel-it-" + std::to_string(::getpid()) + "-mines.png");
  // Start an easy game, then move onto the board, press and release the
  // left button there.
  const std::string point = "0.49,0.48";
  const std::vector<std::string> args = {
      "--floppy", image.string(), "--after", "A:\\>", "--keys", "cd games\\nminesw~1\\n1",
      "--pointer", point, "--pointer", point + ",1", "--pointer", point + ",0",
      "--seconds", "8", "--frame", frame.string()};
  std::string command = Quote(QEL_HEADLESS);
  for (const std::string& a : args) command += " " + Quote(a);
  ASSERT_NE(std::system(command.c_str()), -1);

  Picture picture;
  ASSERT_TRUE(ReadPicture(frame, picture));
  fs::remove(frame);
  ASSERT_EQ(picture.width, 640u);
  ASSERT_EQ(picture.height, 480u);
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
        white += picture.Red(x + dx, y) == 0xFF ? 1 : 0;
        dark += picture.Red(x + dx, y) == 0x55 ? 1 : 0;
      }
      covered += white == 10 ? 1 : 0;
      uncovered += dark == 10 ? 1 : 0;
    }
  }
  EXPECT_GT(covered, 0) << "the board is not there";
  EXPECT_GT(uncovered, 0) << "the click uncovered nothing";
}

}  // namespace
