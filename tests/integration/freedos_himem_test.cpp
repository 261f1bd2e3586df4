// Boots the FreeDOS floppy whose CONFIG.SYS loads HIMEM: HIMEM switches to
// protected mode for its block moves, so reaching the prompt with the XMS
// interface line on screen shows the protected-mode unit carrying a real
// driver. Skipped when the shared guest image is not present.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FreeDosHimemIntegration, HimemLoadsAndThePromptAppears) {
  const std::string image = std::string(QEL_SHARED_DIR) + "/guests/freedos-722K.img";
  if (!std::ifstream(image).good()) GTEST_SKIP() << "no " << image;
  const std::string screen = ::testing::TempDir() + "freedos_himem_screen.txt";
  const std::string command = std::string(QEL_HEADLESS) + " --floppy " + image +
                              " --until 'A:\\>' --seconds 60 --screen " + screen + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string text = Slurp(screen);
  EXPECT_NE(text.find("Interface : XMS"), std::string::npos) << text;
  EXPECT_NE(text.find("A:\\>"), std::string::npos) << text;
  EXPECT_EQ(text.find("Triple fault"), std::string::npos) << text;
}

}  // namespace
