// Boot sectors that use the Sound Blaster, run by qel-headless: one detects
// the card, plays one DMA block and waits for its interrupt, with its sound
// written to a WAV file: the screen says what the guest found, and the file
// holds the ramp it played, every byte once and in order. Another forces
// interrupts with DSP command F2h and counts where they arrive.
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
using qel::test_support::BootSectorFloppy;
using qel::test_support::RunHeadless;
using qel::test_support::TestTempPath;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(SoundGuest, DetectsTheCardPlaysABlockAndGetsItsInterrupt) {
  const fs::path floppy = BootSectorFloppy("sound_blaster_boot.bin");
  ASSERT_FALSE(floppy.empty());
  const fs::path wav = TestTempPath(".wav");
  const qel::test_support::RunResult run =
      RunHeadless({"--floppy", floppy.string(), "--until-halt", "--seconds", "20", "--wav", wav.string()});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.screen.find("SB 3.02 OPL IRQ 7 OK"), std::string::npos) << run.screen;

  const std::vector<uint8_t> file = ReadFile(wav);
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(file, 24), 44100u);
  const uint32_t dataBytes = Le32(file, 40);
  ASSERT_EQ(dataBytes, file.size() - 44);
  std::vector<int16_t> left, right;
  for (size_t at = 44; at + 4 <= file.size(); at += 4) {
    left.push_back(static_cast<int16_t>(file[at] | file[at + 1] << 8));
    right.push_back(static_cast<int16_t>(file[at + 2] | file[at + 3] << 8));
  }
  EXPECT_EQ(left, right) << "mono playback sounds the same on both sides";
  // The held values, each once: 256 steps rising from 00h to FFh, four host
  // frames each at 11025 Hz.
  size_t first = 0, last = left.size();
  while (first < last && left[first] == 0) ++first;
  while (last > first && left[last - 1] == 0) --last;
  std::vector<int16_t> steps;
  for (size_t i = first; i < last; ++i) {
    if (steps.empty() || steps.back() != left[i]) steps.push_back(left[i]);
  }
  ASSERT_EQ(steps.size(), 256u);
  for (size_t i = 1; i < steps.size(); ++i) ASSERT_GT(steps[i], steps[i - 1]) << "step " << i;
  EXPECT_LT(steps.front(), -8000);
  EXPECT_GT(steps.back(), 8000);
  EXPECT_NEAR(static_cast<double>(last - first), 1024.0, 8.0);
  fs::remove(floppy);
  fs::remove(wav);
}

// A set-up program's probe: with handlers on IRQ 5 and IRQ 7 and both lines
// unmasked, F2h arrives on 7 only, the line the card's blocks end on. Until
// the guest reads 22Eh a second F2h brings nothing; after the read a third
// comes through.
TEST(SoundGuest, ForcedInterruptArrivesOnTheCardsLine) {
  const fs::path floppy = BootSectorFloppy("sound_blaster_forced_irq.bin");
  ASSERT_FALSE(floppy.empty());
  const qel::test_support::RunResult run = RunHeadless({"--floppy", floppy.string(), "--until-halt", "--seconds", "20"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.screen.find("F2 IRQ5=0 IRQ7=1 HELD=1 ACKED=2"), std::string::npos) << run.screen;
  fs::remove(floppy);
}

}  // namespace
