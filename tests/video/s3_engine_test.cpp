// The S3 2D engine through its ports: register decoding, rectangle fills,
// pattern fills, lines, screen-to-screen copies, image transfers, masks and
// colour compare, and hostile register values that must neither escape
// display memory nor loop without end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/video/s3_engine_fixture.h"

namespace qel {
namespace {

using test::EngineFixture;
using test::kCopy;
using test::kDown;
using test::kFill;
using test::kLastPixelOff;
using test::kLine;
using test::kPatternFill;
using test::kRadial;
using test::kRight;
using test::kWaitForHost;
using test::kYMajor;

// EngineRegisterIndex turns a port number into the register it reaches, or -1 if the port reaches
// none. The cases show aliases: 45E9h answers as 46E9h, 4148h as 42E8h and E14Bh as E2EBh. An E8h
// ending alone is not enough, since 9CE8h and 4248h return -1.
TEST(S3EngineRegisters, PortDecodingAndAliases) {
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0x9AE8), 0x9AE8);
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0x45E9), 0x46E9);
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0x45EC), 0x45EC);
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0x4148), 0x42E8);
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0xE14B), 0xE2EB);
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0x9EE8), 0x9EE8);
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0x9CE8), -1);
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0x4248), -1);
  EXPECT_EQ(VideoAdapter::EngineRegisterIndex(0x03D4), -1);
  // An adapter of type 2 does not decode engine ports at all, so a 16-bit read of the command port
  // returns all ones.
  VideoAdapter vga;
  vga.SetAdapterType(2);
  EXPECT_FALSE(vga.IsEnginePort(0x9AE8));
  EXPECT_EQ(vga.ReadPort(0x9AE8, 2), 0xFFFFu);
}

TEST(S3EngineRegisters, StatusMultifunctionAndInterruptReads) {
  EngineFixture e;
  // An idle engine reports 08h in the low status byte.
  EXPECT_EQ(e.In(0x42E8), 0x08u);
  e.Command(0x0000);  // a command that draws nothing still completes
  EXPECT_EQ(e.video.interruptStatus & 0x08, 0x08);
  // Writing a one to bit 3 of 42E8h clears that bit of the interrupt status, so the same bit means
  // "clear" on a write and "pending" on a read.
  e.video.WritePort(0x42E8, 0x08, 1);
  EXPECT_EQ(e.video.interruptStatus & 0x08, 0);
  e.Multifunction(10, 0x80);
  e.Rect(0, 0, 8, 1);
  // A fill with the wait-for-host bit sets up an image transfer and then stops for data, so the
  // reads below see the engine mid-command.
  e.Command(0x4000 | kWaitForHost | 0x11);
  EXPECT_EQ(e.In(0x42E8), 0x02u) << "busy with an image transfer";
  EXPECT_EQ(e.In(0x9AE8, 2), 0x0400u);
  // While a transfer is pending, a read of the data port returns all ones.
  EXPECT_EQ(e.In(0xE2E8, 4), 0xFFFFFFFFu);
  // The top nibble of a BEE8h write picks the multifunction slot and the low twelve bits are its
  // value: 1005h stores 5 in slot 1.
  e.Out(0xBEE8, 0x1005);
  EXPECT_EQ(e.video.multifunction[1], 5);
  e.Out(0xBEE8, 0xA000);
  EXPECT_EQ(e.video.multifunction[10], 0);
  e.Out(0xBEE8, 0x2345);
  e.Out(0xBEE8, 0x3456);
  // Index 15 with value 2 chooses what BEE9h reads return, and successive reads then give 03h and
  // 04h, so each read moves the selection on.
  e.Out(0xBEE8, 0xF002);
  EXPECT_EQ(e.In(0xBEE9), 0x03u);
  EXPECT_EQ(e.In(0xBEE9), 0x04u);
  e.Out(0x46E8, 0x1234);
  EXPECT_EQ(e.In(0x46E8, 2), 0x1234u);
  // 45E8h reads back what 46E8h was given, through the alias shown above.
  EXPECT_EQ(e.In(0x45E8, 2), 0x1234u);
}

// Command 40B3h fills a 5 by 3 rectangle at (10,20). The fill leaves the current position just
// past it, at x 10+5=15 and y 20+3=23. The scan includes a two-pixel ring around the rectangle to
// catch any overrun.
TEST(S3EngineFill, DocumentedSolidFillMovesThePosition) {
  EngineFixture e;
  e.Out32(0xA6E8, 0x2A);
  e.Out(0xBAE8, 0x27);
  e.Rect(10, 20, 5, 3);
  e.Out(0x9AE8, 0x40B3);
  for (uint32_t y = 18; y < 26; ++y) {
    for (uint32_t x = 8; x < 18; ++x) {
      const bool inside = x >= 10 && x < 15 && y >= 20 && y < 23;
      EXPECT_EQ(e.Pixel(x, y), inside ? 0x2Au : 0u) << x << "," << y;
    }
  }
  EXPECT_EQ(e.video.EngineRegister16(0x86E8), 15u);
  EXPECT_EQ(e.video.EngineRegister16(0x82E8), 23u);
}

struct FillCase {
  std::string name;
  uint16_t cmd;
  int32_t x, y;
  uint32_t width, height;
  // The foreground mix written to BAE8h: 27h paints the foreground colour, 07h the background
  // colour, 25h xors the foreground into the screen and 20h inverts the screen.
  uint8_t mix;
  uint32_t writeMask;
  // The fill touches only the first 64 rows, 1024 bytes each at this 8-bit depth.
  uint8_t background;  // what the screen holds before the fill
  // Expected: the rectangle [left, right] x [top, bottom] holds inside,
  // everything around it keeps the background.
  int32_t left, top, right, bottom;
  // -1 bounds, as in the last case, make the rectangle empty, so every pixel must keep the
  // background.
  uint8_t inside;
  // 0xFFF leaves the right scissor at its widest, so only the ScissorsClipRight case clips.
  uint32_t scissorRight = 0xFFF;
};

class FillTable : public testing::TestWithParam<FillCase> {};

TEST_P(FillTable, DrawsTheGoldenRectangle) {
  const FillCase& c = GetParam();
  EngineFixture e;
  std::fill(e.video.vram.begin(), e.video.vram.begin() + 1024 * 64, c.background);
  e.Out32(0xA6E8, 0x3C);
  // Background colour 81h is what the BackgroundSource case expects to find inside.
  e.Out32(0xA2E8, 0x81);
  e.Out32(0xAAE8, c.writeMask);
  e.Out(0xBAE8, c.mix);
  e.Scissors(0, 0, c.scissorRight, 0xFFF);
  e.Rect(c.x, c.y, c.width, c.height);
  e.Command(c.cmd);
  // Only the 60 by 40 corner is checked, which holds every case's rectangle and a margin around
  // it.
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      const bool in = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
      ASSERT_EQ(e.Pixel(x, y), in ? c.inside : c.background) << x << "," << y;
    }
  }
}

// Worked results: XorWithScreen gives 3Ch^0Fh=33h, and WriteMaskKeepsBits takes the top nibble of
// 3Ch and the low nibble of 0Fh to give 3Fh. Without the right and down bits the fill runs left
// and up, so a start at (9,7) covers the same x 4..9, y 5..7 as RightDown. A start at (-3,-2) of 6
// by 5 is clipped to 0..2 both ways. Last-pixel-off drops x 3, and 4001h without bit 4 writes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillTable,
    testing::Values(
        FillCase{"RightDown", kFill | kRight | kDown, 4, 5, 6, 3, 0x27, 0xFF, 0, 4, 5, 9, 7, 0x3C},
        FillCase{"LeftUpFromBottomRight", kFill, 9, 7, 6, 3, 0x27, 0xFF, 0, 4, 5, 9, 7, 0x3C},
        FillCase{"BackgroundSource", kFill | kRight | kDown, 0, 0, 2, 2, 0x07, 0xFF, 0, 0, 0, 1, 1, 0x81},
        FillCase{"XorWithScreen", kFill | kRight | kDown, 1, 1, 3, 3, 0x25, 0xFF, 0x0F, 1, 1, 3, 3, 0x33},
        FillCase{"WriteMaskKeepsBits", kFill | kRight | kDown, 1, 1, 3, 3, 0x27, 0xF0, 0x0F, 1, 1, 3, 3, 0x3F},
        FillCase{"NotScreen", kFill | kRight | kDown, 2, 2, 2, 2, 0x20, 0xFF, 0x55, 2, 2, 3, 3, 0xAA},
        FillCase{"NegativeStartClipped", kFill | kRight | kDown, -3, -2, 6, 5, 0x27, 0xFF, 0, 0, 0, 2, 2, 0x3C},
        FillCase{"ScissorsClipRight", kFill | kRight | kDown, 10, 0, 20, 2, 0x27, 0xFF, 0, 10, 0, 14, 1, 0x3C, 14},
        FillCase{"LastPixelOffDropsOneColumn", kFill | kRight | kDown | kLastPixelOff, 0, 0, 4, 1, 0x27, 0xFF, 0, 0,
                 0, 2, 0, 0x3C},
        FillCase{"NoWriteBitDrawsNothing", 0x4001 | kRight | kDown, 0, 0, 4, 4, 0x27, 0xFF, 0, 0, 0, -1, -1, 0}),
    [](const testing::TestParamInfo<FillCase>& info) { return info.param.name; });

// The tile at (0,0) is copied to a 20 by 11 area at (35,21). Each pixel takes the tile entry at
// (x&7, y&7) of its own screen coordinates, so the pattern is aligned to the screen rather than to
// the destination corner.
TEST(S3EngineFill, PatternFillRepeatsTheEightByEightTile) {
  EngineFixture e;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) e.SetPixel(x, y, static_cast<uint8_t>(1 + x + 8 * y));
  }
  e.Out(0xBAE8, 0x67);  // screen source, copy
  e.Rect(0, 0, 20, 11);
  e.Destination(35, 21);
  e.Command(kPatternFill | kRight | kDown);
  for (uint32_t y = 15; y < 40; ++y) {
    for (uint32_t x = 30; x < 60; ++x) {
      const bool in = x >= 35 && x < 55 && y >= 21 && y < 32;
      ASSERT_EQ(e.Pixel(x, y), in ? 1 + (x & 7) + 8 * (y & 7) : 0u) << x << "," << y;
    }
  }
}

// The tile is a checkerboard of 5 and 9 with compare colour 5. Because 16 is even, tile parity
// matches screen parity, so the 5 squares leave the 77h background and only the 9s are written.
TEST(S3EngineFill, PatternFillHonoursColourCompare) {
  EngineFixture e;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) e.SetPixel(x, y, static_cast<uint8_t>((x + y) & 1 ? 5 : 9));
  }
  std::fill(e.video.vram.begin() + 1024 * 16, e.video.vram.begin() + 1024 * 24, 0x77);
  e.Out(0xBAE8, 0x67);
  e.Out32(0xB2E8, 5);
  // Slot 14, bit 8 turns colour compare on; the 0x180 variant further down adds bit 7, which makes
  // equal pixels pass instead.
  e.Multifunction(14, 0x100);  // compare on, differing pixels pass
  e.Rect(0, 0, 8, 8);
  e.Destination(0, 16);
  e.Command(kPatternFill | kRight | kDown);
  for (uint32_t y = 16; y < 24; ++y) {
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(e.Pixel(x, y), (x + y) & 1 ? 0x77u : 9u) << x << "," << y;
  }
}

// ---- lines ----

struct Octant {
  std::string name;
  int32_t dx, dy;
};

class LineOctants : public testing::TestWithParam<Octant> {};

// Error terms as a driver computes them for a line to (x + dx, y + dy).
TEST_P(LineOctants, ReachesTheEndPointOnePixelPerMajorStep) {
  const Octant& o = GetParam();
  EngineFixture e;
  // Driver-style error terms: for (13,5), major 13 and minor 5 give an axial step of 10 and a
  // diagonal step of -16, stored as 3FF0h in fourteen bits. The error is -3 (3FFDh) and the count
  // is 13, so 14 pixels are expected.
  const int32_t major = std::max(std::abs(o.dx), std::abs(o.dy));
  const int32_t minor = std::min(std::abs(o.dx), std::abs(o.dy));
  uint16_t cmd = kLine;
  if (o.dx >= 0) cmd |= kRight;
  if (o.dy >= 0) cmd |= kDown;
  // The Y-major bit is set only when |dy| exceeds |dx|, so the 45-degree Diagonal case runs as
  // X-major.
  if (std::abs(o.dy) > std::abs(o.dx)) cmd |= kYMajor;
  e.Out32(0xA6E8, 1);
  e.Out(0xBAE8, 0x25);  // xor: a pixel drawn twice would vanish
  e.Out(0x86E8, 200);
  e.Out(0x82E8, 150);
  e.Out(0x8AE8, static_cast<uint32_t>(2 * minor) & 0x3FFF);
  e.Out(0x8EE8, static_cast<uint32_t>(2 * (minor - major)) & 0x3FFF);
  e.Out(0x92E8, static_cast<uint32_t>(2 * minor - major) & 0x3FFF);
  e.Out(0x96E8, static_cast<uint32_t>(major));
  e.Command(cmd);
  std::vector<std::pair<int32_t, int32_t>> pixels;
  for (int32_t y = 100; y < 200; ++y) {
    for (int32_t x = 150; x < 250; ++x) {
      if (e.Pixel(x, y)) pixels.emplace_back(x - 200, y - 150);
    }
  }
  // A line of count n draws n+1 pixels. Under xor a doubled pixel would cancel, so the count is
  // exact.
  ASSERT_EQ(pixels.size(), static_cast<size_t>(major + 1));
  EXPECT_NE(std::find(pixels.begin(), pixels.end(), std::pair{0, 0}), pixels.end());
  EXPECT_NE(std::find(pixels.begin(), pixels.end(), std::pair{o.dx, o.dy}), pixels.end());
  // Every pixel lies within half a pixel of the ideal line.
  for (const auto& [px, py] : pixels) {
    // The cross product divided by the major length is the pixel's offset from the ideal line
    // along the minor axis.
    const double cross = std::abs(double(px) * o.dy - double(py) * o.dx) / major;
    EXPECT_LE(cross, 0.5 + 1e-9) << px << "," << py;
  }
}

// One case per octant, plus a horizontal line with minor 0 and a 45-degree diagonal where major
// equals minor.
INSTANTIATE_TEST_SUITE_P(Cases, LineOctants,
                         testing::Values(Octant{"EastSouthEast", 13, 5}, Octant{"SouthSouthEast", 5, 13},
                                         Octant{"SouthSouthWest", -5, 13}, Octant{"WestSouthWest", -13, 5},
                                         Octant{"WestNorthWest", -13, -5}, Octant{"NorthNorthWest", -5, -13},
                                         Octant{"NorthNorthEast", 5, -13}, Octant{"EastNorthEast", 13, -5},
                                         Octant{"Horizontal", 20, 0}, Octant{"Diagonal", -9, -9}),
                         [](const testing::TestParamInfo<Octant>& info) { return info.param.name; });

struct ErrorTerms {
  std::string name;
  uint32_t axial, diagonal, error, count;
};

class DegenerateLines : public testing::TestWithParam<ErrorTerms> {};

// Error terms no driver would compute: the line still ends after its pixel
// count, taking at most one minor step per pixel.
TEST_P(DegenerateLines, EndAfterThePixelCount) {
  const ErrorTerms& t = GetParam();
  EngineFixture e;
  e.Out32(0xA6E8, 1);
  e.Out(0xBAE8, 0x27);
  e.Out(0x86E8, 2000);
  e.Out(0x82E8, 1000);
  e.Out(0x8AE8, t.axial);
  e.Out(0x8EE8, t.diagonal);
  e.Out(0x92E8, t.error);
  e.Out(0x96E8, t.count);
  e.Command(kLine | kRight | kDown);
  const int32_t endX = int32_t(e.video.EngineRegister16(0x86E8));
  // x moves count+1 times and wraps at twelve bits: with count FFFh, 2000+4095+1=6096 wraps back
  // to 2000, and with count 50 it ends at 2051.
  EXPECT_EQ(endX, int32_t((2000 + t.count + 1) & 0xFFF));
  // Counts every byte of display memory equal to the colour. A run that ignored its count would
  // exceed count+1.
  const auto drawn = std::count(e.video.vram.begin(), e.video.vram.end(), 1);
  EXPECT_LE(drawn, int64_t(t.count) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateLines,
    testing::Values(ErrorTerms{"ZeroStepsPositiveError", 0, 0, 0x0FFF, 0xFFF},
                    ErrorTerms{"DiagonalEqualsAxial", 0x0FFE, 0x0FFE, 0x0FFF, 0xFFF},
                    ErrorTerms{"NegativeDistance", 0x1000, 0x0FFF, 0x0FFF, 0xFFF},
                    ErrorTerms{"LargestTerms", 0x3FFF, 0x3FFF, 0x3FFF, 0xFFF},
                    ErrorTerms{"NegativeErrorOnly", 0, 0, 0x1000, 50}),
    [](const testing::TestParamInfo<ErrorTerms>& info) { return info.param.name; });

// An x of FFFh is taken as -1. The count of 3 draws -1 through 2, so the first visible pixel is x
// 0 and the position ends at 2.
TEST(S3EngineLine, RadialLineFromMinusOneStartsAtZero) {
  EngineFixture e;
  e.Out32(0xA6E8, 7);
  e.Out(0xBAE8, 0x27);
  e.Out(0x86E8, 0xFFF);
  e.Out(0x82E8, 5);
  e.Out(0x96E8, 3);
  e.Command(kLine | kRadial);  // direction 0: right
  EXPECT_EQ(e.Pixel(0, 5), 7u);
  EXPECT_EQ(e.Pixel(1, 5), 7u);
  EXPECT_EQ(e.Pixel(2, 5), 7u);
  EXPECT_EQ(e.Pixel(3, 5), 0u);
  EXPECT_EQ(e.video.EngineRegister16(0x86E8), 2u);
  e.Out(0x86E8, 10);
  e.Out(0x82E8, 10);
  e.Out(0x96E8, 2);
  // Bits 5 to 7 hold the radial direction, and 7 steps down and right diagonally; a count of 2
  // draws three pixels.
  e.Command(kLine | kRadial | (7 << 5));  // down-right
  EXPECT_EQ(e.Pixel(10, 10), 7u);
  EXPECT_EQ(e.Pixel(11, 11), 7u);
  EXPECT_EQ(e.Pixel(12, 12), 7u);
  EXPECT_EQ(e.Pixel(13, 13), 0u);
}

// ---- copies ----

struct CopyCase {
  std::string name;
  int32_t shiftX, shiftY;
  bool driverSteps;  // steps chosen the way a driver would, or the opposite
  bool slowPath;     // colour compare on forces the pixel-by-pixel path
};

class OverlappingCopies : public testing::TestWithParam<CopyCase> {};

TEST_P(OverlappingCopies, DestinationShowsTheUntouchedSource) {
  const CopyCase& c = GetParam();
  EngineFixture e;
  // Source values run 1 to 250, so none is 0 (the untouched screen) and none equals the FFh
  // compare colour used on the slow path.
  const auto source = [](int32_t x, int32_t y) { return static_cast<uint8_t>((x * 7 + y * 13) % 250 + 1); };
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) e.SetPixel(x, y, source(x, y));
  }
  std::vector<uint8_t> before(e.video.vram.begin(), e.video.vram.begin() + 1024 * 64);
  constexpr int32_t sx = 20, sy = 20, w = 17, h = 11;
  const int32_t dx = sx + c.shiftX, dy = sy + c.shiftY;
  // A driver steps right when the destination does not lie to the right of the source, and down
  // likewise. This reads each overlapped pixel before it is overwritten.
  bool right = c.shiftX <= 0, down = c.shiftY <= 0;
  // The reversed steps must still give the untouched source at the destination, so the result
  // cannot depend on the direction bits.
  if (!c.driverSteps) right = !right, down = !down;
  e.Out(0xBAE8, 0x67);
  if (c.slowPath) {
    e.Out32(0xB2E8, 0xFF);
    // With compare colour FFh and differing pixels passing, every source pixel passes, but the
    // copy goes pixel by pixel.
    e.Multifunction(14, 0x100);
  }
  // When stepping left or up, the position and destination name the far corner of each rectangle.
  e.Rect(right ? sx : sx + w - 1, down ? sy : sy + h - 1, w, h);
  e.Destination(right ? dx : dx + w - 1, down ? dy : dy + h - 1);
  e.Command(kCopy | (right ? kRight : 0) | (down ? kDown : 0));
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const bool in = x >= dx && x < dx + w && y >= dy && y < dy + h;
      const uint8_t expected = in ? source(x - c.shiftX, y - c.shiftY) : before[size_t(y) * 1024 + x];
      ASSERT_EQ(e.Pixel(x, y), expected) << x << "," << y;
    }
  }
}

// Shifts of 3 and 2 against a 17 by 11 rectangle overlap source and destination.
// SameRowSlowAgainstSteps shares rows and runs right over its own source.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlappingCopies,
    testing::Values(CopyCase{"RightDown", 3, 2, true, false}, CopyCase{"LeftDown", -3, 2, true, false},
                    CopyCase{"RightUp", 3, -2, true, false}, CopyCase{"LeftUp", -3, -2, true, false},
                    CopyCase{"RightDownSlow", 3, 2, true, true}, CopyCase{"LeftDownSlow", -3, 2, true, true},
                    CopyCase{"RightUpSlow", 3, -2, true, true}, CopyCase{"LeftUpSlow", -3, -2, true, true},
                    CopyCase{"RightDownAgainstSteps", 3, 2, false, false},
                    CopyCase{"LeftUpAgainstSteps", -3, -2, false, false},
                    CopyCase{"SameRowSlowAgainstSteps", 5, 0, false, true}),
    [](const testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

// The row 5,6,5,7,5,8 against compare colour 5 keeps 44h wherever the source is 5. Setting the
// sense bit flips the pattern, so only the 5s are copied.
TEST(S3EngineCopy, ColourCompareSkipsMatchingSourcePixels) {
  EngineFixture e;
  const uint8_t row[6] = {5, 6, 5, 7, 5, 8};
  for (uint32_t x = 0; x < 6; ++x) e.SetPixel(x, 0, row[x]);
  std::fill(e.video.vram.begin() + 1024 * 4, e.video.vram.begin() + 1024 * 4 + 6, 0x44);
  e.Out(0xBAE8, 0x67);
  e.Out32(0xB2E8, 5);
  e.Multifunction(14, 0x100);
  e.Rect(0, 0, 6, 1);
  e.Destination(0, 4);
  e.Command(kCopy | kRight | kDown);
  const uint8_t expected[6] = {0x44, 6, 0x44, 7, 0x44, 8};
  for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(e.Pixel(x, 4), expected[x]) << x;
  e.Multifunction(14, 0x180);  // sense: equal pixels pass
  std::fill(e.video.vram.begin() + 1024 * 4, e.video.vram.begin() + 1024 * 4 + 6, 0x44);
  e.Command(kCopy | kRight | kDown);
  const uint8_t equal[6] = {5, 0x44, 5, 0x44, 5, 0x44};
  for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(e.Pixel(x, 4), equal[x]) << x;
}

TEST(S3EngineCopy, WriteMaskAppliesOnTheCopyPath) {
  EngineFixture e;
  e.SetPixel(0, 0, 0xAB);
  e.SetPixel(0, 1, 0x11);
  e.Out(0xBAE8, 0x67);
  e.Out32(0xAAE8, 0x0F);
  e.Rect(0, 0, 1, 1);
  e.Destination(0, 1);
  e.Command(kCopy | kRight | kDown);
  // Write mask 0Fh takes the low nibble from ABh and keeps the high nibble of 11h: 1Bh.
  EXPECT_EQ(e.Pixel(0, 1), 0x1Bu);
}

// ---- image transfers ----

TEST(S3EngineTransfer, MonochromeWordsThroughTheDataPort) {
  EngineFixture e;
  e.Out32(0xA6E8, 0x0C);
  // Foreground 0Ch and background 03h. Foreground mix 27h and background mix 07h paint them, and
  // slot 10 value 80h lets each host bit choose between them.
  e.Out32(0xA2E8, 0x03);
  e.Out(0xBAE8, 0x27);
  e.Out(0xB6E8, 0x07);
  e.Multifunction(10, 0x80);  // the host's bits select the mix
  e.Rect(50, 60, 12, 2);
  e.Command(0x4000 | 0x1000 | 0x0200 | kWaitForHost | 0x11 | kRight | kDown);
  // The high byte of the command port reads 04h while the engine waits for host data and 00h once
  // the rectangle is done.
  EXPECT_EQ(e.In(0x9AE9), 0x04u);
  e.Out(0xE2E8, 0x0FF0);  // bytes F0h then 0Fh; bits 12-15 fall past the row end
  e.Out(0xE2E8, 0xAA55);
  // Bits are taken from the high end of each byte: F0h gives FFFFBBBB, and the top half of 0Fh
  // gives BBBB. For the second row 55h gives BFBFBFBF and the top half of AAh gives FBFB.
  const char* rows[2] = {"FFFFBBBBBBBB", "BFBFBFBFFBFB"};
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 12; ++x) {
      EXPECT_EQ(e.Pixel(50 + x, 60 + y), rows[y][x] == 'F' ? 0x0Cu : 0x03u) << x << "," << y;
    }
  }
  // The pixel just past the 12-wide row stays 0.
  EXPECT_EQ(e.Pixel(62, 60), 0u);
  EXPECT_EQ(e.video.transfer.active, 0);
  EXPECT_EQ(e.In(0x9AE9), 0x00u);
}

TEST(S3EngineTransfer, ColourDwordsThroughTheDataPortAndByteSwap) {
  EngineFixture e;
  e.Out(0xBAE8, 0x47);  // host data, copy
  e.Rect(4, 4, 4, 2);
  e.Command(0x4000 | 0x0400 | kWaitForHost | 0x11 | kRight | kDown);
  // With 400h set, each dword's bytes go out low byte first, giving pixels 1 to 8 in two rows of
  // four.
  e.Out32(0xE2E8, 0x04030201);
  e.Out32(0xE2E8, 0x08070605);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(e.Pixel(4 + i % 4, 4 + i / 4), i + 1) << i;
  // 16-bit bus with byte swap: each word's bytes are exchanged.
  e.Rect(0, 10, 4, 1);
  // With 200h and no 400h, words are byte-swapped: 0102h yields 1 then 2.
  e.Command(0x4000 | 0x0200 | kWaitForHost | 0x11 | kRight | kDown);
  e.Out(0xE2E8, 0x0102);
  e.Out(0xE2E8, 0x0304);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(e.Pixel(i, 10), i + 1) << i;
}

// At 16 bits a dword carries two pixels, low word first. A third pixel needs a second dword, whose
// high word is dropped rather than carried to the next row.
TEST(S3EngineTransfer, SixteenBitPixelsTakeTwoFromADword) {
  EngineFixture e(16);
  ASSERT_EQ(e.video.EngineBytesPerPixel(), 2u);
  e.Out(0xBAE8, 0x47);
  e.Rect(1, 1, 3, 1);
  e.Command(0x4000 | 0x0400 | kWaitForHost | 0x11 | kRight | kDown);
  e.Out32(0xE2E8, 0x22221111);
  e.Out32(0xE2E8, 0x44443333);  // the high word falls past the last pixel
  EXPECT_EQ(e.Pixel(1, 1), 0x1111u);
  EXPECT_EQ(e.Pixel(2, 1), 0x2222u);
  EXPECT_EQ(e.Pixel(3, 1), 0x3333u);
  EXPECT_EQ(e.Pixel(4, 1), 0u);
}

// ---- hostile register values ----

struct PixelFormat {
  std::string name;
  // Written straight into the extended CRTC image before the run, alongside cr31, to switch the
  // engine's pixel layout.
  uint8_t cr50;
  uint8_t cr31;
};

class HostileEngine : public testing::TestWithParam<PixelFormat> {};

// Random registers and commands in every pixel format: under the sanitizers
// any access outside display memory or the register image fails the test,
// and every command returns.
TEST_P(HostileEngine, RandomRegistersStayInsideDisplayMemory) {
  EngineFixture e;
  e.video.s3cr[0x50] = GetParam().cr50;
  e.video.s3cr[0x31] = GetParam().cr31;
  // A fixed seed and a linear congruential step make every run draw the same register values.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  static constexpr uint16_t kPorts[] = {0x82E8, 0x86E8, 0x8AE8, 0x8EE8, 0x92E8, 0x96E8, 0xA2E8, 0xA6E8,
                                        0xAAE8, 0xAEE8, 0xB2E8, 0xB6E8, 0xBAE8, 0xBEE8, 0xE2E8};
  for (int i = 0; i < 200; ++i) {
    // Four random 16-bit values go to random engine registers before each command.
    for (int k = 0; k < 4; ++k) e.Out(kPorts[next() % std::size(kPorts)], next() & 0xFFFF);
    // Most rectangles are kept small so the run stays short under the
    // sanitizers; every eighth keeps its full guest-given size.
    if (i % 8) {
      // Caps the width and, through multifunction slot 0 (top nibble zero), the height at 1FFh.
      e.Out(0x96E8, next() & 0x1FF);
      e.Out(0xBEE8, next() & 0x1FF);
    }
    // Slot 14 with random bits 7 and 8 turns colour compare and its sense on and off.
    if (i % 5 == 0) e.Out(0xBEE8, 0xE000 | (next() & 0x180));
    e.Command(static_cast<uint16_t>(next()));
    // Random data of one, two or four bytes feeds any transfer the random command started.
    for (int k = 0; k < 8; ++k) e.video.WritePort(0xE2E8, next(), 1u << (next() % 3));
  }
  // The extremes: largest rectangles at the far corner, every command type.
  e.Scissors(0, 0, 0xFFF, 0xFFF);
  e.Out32(0xAAE8, 0xFFFFFFFF);
  e.Out(0xBAE8, 0x27);
  for (uint16_t type = 0; type < 8; ++type) {
    // A width of 4096 stores FFFh, the largest twelve-bit value, and the height stores 255.
    e.Rect(0x7FF, 0x7FF, 4096, 256);
    e.Destination(0x7FF, 0x7F0);
    e.Command(static_cast<uint16_t>((type << 13) | 0x11 | kRight | kDown));
    e.Rect(0, 0, 4096, 256);
    e.Destination(0xFFF, 0xFFF);
    // Without direction bits each command steps left and up from the far corner FFFh.
    e.Command(static_cast<uint16_t>((type << 13) | 0x11));
  }
  // The test passes if every command returned and no out-of-bounds access was reported.
  SUCCEED();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileEngine,
                         testing::Values(PixelFormat{"Bytes1024", 0x00, 0}, PixelFormat{"Words1600", 0x91, 0},
                                         PixelFormat{"Triples1280", 0xE0, 0},
                                         PixelFormat{"Dwords2048", 0x30, 0x02}),
                         [](const testing::TestParamInfo<PixelFormat>& info) { return info.param.name; });

}  // namespace
}  // namespace qel
