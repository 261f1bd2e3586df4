// The palette-burst tracker: DAC bursts written at a given beam position
// become the top or bottom palette of the frame, or in mode 0Dh a colour
// set for the rows below the line compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/video/adapter_in_mode.h"

namespace qel {
namespace {

using test::InMode;

struct Burst {
  uint8_t first;
  uint32_t count;
  int32_t line;
  bool verticalBlank;
  uint32_t frame;
  uint8_t red;  // every entry of the burst gets this red level
};

// Opens a burst with a 3C8h write, puts the beam where the case wants it,
// writes the entries and closes the burst with a status read.
void WriteBurst(VideoAdapter& video, const Burst& b) {
  video.WritePort(0x3C8, b.first);
  video.burstLine = b.line;
  video.burstInVerticalBlank = b.verticalBlank ? 1 : 0;
  video.burstFrame = b.frame;
  for (uint32_t i = 0; i < b.count; ++i) {
    video.WritePort(0x3C9, b.red);
    video.WritePort(0x3C9, 0);
    video.WritePort(0x3C9, 0);
  }
  video.ReadPort(0x3DA);
}

struct SplitCase {
  std::string name;
  int type;
  uint8_t mode;
  std::vector<Burst> bursts;
  bool topValid, bottomValid;
  int32_t splitLine;
};

class PaletteSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(PaletteSplit, BurstsSetThePalettes) {
  const SplitCase& c = GetParam();
  VideoAdapter video = InMode(c.type, c.mode);
  for (const Burst& b : c.bursts) WriteBurst(video, b);
  EXPECT_EQ(video.topValid, c.topValid ? 1 : 0);
  EXPECT_EQ(video.bottomValid, c.bottomValid ? 1 : 0);
  EXPECT_EQ(video.splitLine, c.splitLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteSplit,
    testing::Values(
        SplitCase{"OneEntryChangesOnlyTheLastPalette", 2, 0x12, {{0, 1, 300, false, 1, 10}}, false, false, -1},
        SplitCase{"BottomThenTopInMode12",
                  2,
                  0x12,
                  {{0, 16, 300, false, 1, 10}, {0, 16, 5, true, 2, 20}},
                  true,
                  true,
                  300},
        SplitCase{"NoGeneralSplitOnTheS3",
                  3,
                  0x12,
                  {{0, 16, 300, false, 1, 10}, {0, 16, 5, true, 2, 20}},
                  false,
                  false,
                  -1},
        SplitCase{"Mode10LineEightyBecomesSixty", 2, 0x10, {{0, 4, 80, false, 1, 10}}, false, true, 60},
        SplitCase{"Mode10FullBurstsSameFrame",
                  2,
                  0x10,
                  {{0, 16, 5, true, 1, 10}, {0, 16, 200, false, 1, 20}},
                  true,
                  true,
                  60},
        SplitCase{"NearTheBottomChangesNothing", 2, 0x12, {{0, 16, 479, false, 1, 10}}, false, false, -1},
        SplitCase{"TextModeIgnoresBursts", 2, 0x03, {{0, 16, 100, false, 1, 10}}, false, false, -1}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(PaletteSplitFrame, RowsAboveTheLineUseTheTopPalette) {
  VideoAdapter video = InMode(2, 0x12);
  WriteBurst(video, {0, 16, 300, false, 1, 0x10});
  WriteBurst(video, {0, 16, 5, true, 2, 0x30});
  VideoFrame frame;
  video.RenderFrame(frame);
  const uint32_t top = 0xFF000000u | (uint32_t{VideoAdapter::ExpandDac6(0x30)} << 16);
  const uint32_t bottom = 0xFF000000u | (uint32_t{VideoAdapter::ExpandDac6(0x10)} << 16);
  EXPECT_EQ(frame.pixels[0], top);
  EXPECT_EQ(frame.pixels[size_t{300} * frame.width], top);
  EXPECT_EQ(frame.pixels[size_t{301} * frame.width], bottom);
  EXPECT_EQ(frame.pixels[size_t{479} * frame.width], bottom);
}

TEST(PaletteSplitFrame, StatusReadInsideAnEntryResetsTheComponent) {
  VideoAdapter video = InMode(2, 0x12);
  video.WritePort(0x3C8, 4);
  video.WritePort(0x3C9, 1);
  video.ReadPort(0x3DA);
  video.WritePort(0x3C9, 2);
  video.WritePort(0x3C9, 3);
  EXPECT_EQ(video.dacWriteComponent, 2);
  EXPECT_EQ(video.lastValid, 0);
}

// Mode 0Dh takes the last eight entries of a burst as a colour set; the
// entries wrap at the end of the DAC as its index does.
TEST(PaletteSplitFrame, Mode0DColourSetsWrapAtTheDacEnd) {
  VideoAdapter video = InMode(3, 0x0D);
  for (uint32_t i = 0; i < 256; ++i) video.dac[i] = {uint8_t(i), 0, 0};
  video.WritePort(0x3C8, 252);
  for (uint32_t i = 0; i < 8 * 3; ++i) video.WritePort(0x3C9, i % 3 == 0 ? 0x3F : 0);
  video.ReadPort(0x3DA);
  EXPECT_EQ(video.splitPending, 1);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(video.thirdColourSet[i][0], 0xFF) << i;
  // A burst longer than the DAC: the last eight entries written lie
  // beyond index 255 and wrap to 136-143.
  video.WritePort(0x3C8, 100);
  for (uint32_t i = 0; i < 300 * 3; ++i) video.WritePort(0x3C9, i % 3 == 0 ? (i / 3) & 0x3F : 0);
  video.ReadPort(0x3DA);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(video.thirdColourSet[i][0], VideoAdapter::ExpandDac6(uint8_t((292 + i) & 0x3F))) << i;
  }
  // A CRTC start-address write arms the split, the next burst enables it.
  video.WritePort(0x3D4, 0x0D);
  video.WritePort(0x3D5, 0x00);
  EXPECT_EQ(video.splitArmed, 1);
  video.WritePort(0x3C8, 8);
  for (uint32_t i = 0; i < 8 * 3; ++i) video.WritePort(0x3C9, 0x3F);
  video.ReadPort(0x3DA);
  EXPECT_EQ(video.splitEnabled, 1);
}

}  // namespace
}  // namespace qel
