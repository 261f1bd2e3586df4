// Rendering rules that the golden frames do not isolate: CGA palettes and
// composite colours, the mode 13h height rule, line compare, the attribute
// map, SVGA wrap-around and the S3 hardware cursor.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/video/adapter_in_mode.h"
#include "tests/video/frame_test_util.h"

namespace qel {
namespace {

using test::InMode;
using test::OutIndexed;

VideoFrame Render(VideoAdapter& video) {
  VideoFrame frame;
  video.RenderFrame(frame);
  return frame;
}

TEST(Render, TextModesGiveEmptyFrame) {
  for (uint8_t mode : {0x00, 0x01, 0x02, 0x03}) {
    VideoAdapter video = InMode(3, mode);
    const VideoFrame frame = Render(video);
    EXPECT_EQ(frame.width, 0u);
    EXPECT_EQ(frame.height, 0);
    EXPECT_TRUE(frame.pixels.empty());
  }
}

TEST(Render, CgaFourColourPalette) {
  VideoAdapter video = InMode(0, 0x04);
  video.cgaBuffer[0] = 0xE4;
  VideoFrame frame = Render(video);
  // The mode set starts on the bright cyan, magenta and white colours.
  EXPECT_EQ(video.cgaColour, 0x30);
  EXPECT_EQ(frame.pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(frame.pixels[1], 0xFFFF55FFu);
  EXPECT_EQ(frame.pixels[2], 0xFF55FFFFu);
  video.WritePort(0x3D9, 0x00);
  frame = Render(video);
  EXPECT_EQ(frame.pixels[0], 0xFFAA5500u);
  EXPECT_EQ(frame.pixels[1], 0xFFAA0000u);
  EXPECT_EQ(frame.pixels[2], 0xFF00AA00u);
  EXPECT_EQ(frame.pixels[3], 0xFF000000u);
  video.WritePort(0x3D9, 0x30);  // cyan/magenta/white, bright
  frame = Render(video);
  EXPECT_EQ(frame.pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(frame.pixels[1], 0xFFFF55FFu);
  video.WritePort(0x3D8, 0x02);  // video disabled
  frame = Render(video);
  EXPECT_EQ(frame.pixels[0], 0xFF000000u);
}

TEST(Render, CgaHighResolutionAndComposite) {
  VideoAdapter video = InMode(0, 0x06);
  video.cgaBuffer[0] = 0x80;
  VideoFrame frame = Render(video);
  ASSERT_EQ(frame.width, 640u);
  EXPECT_EQ(frame.pixels[0], 0xFFFFFFFFu);
  for (int x = 1; x < 8; ++x) EXPECT_EQ(frame.pixels[x], 0xFF000000u);
  video.WritePort(0x3D8, 0x1A);
  video.cgaBuffer[0] = 0x0F;
  frame = Render(video);
  ASSERT_EQ(frame.width, 320u);
  EXPECT_EQ(frame.pixels[0], 0xFF000000u);  // nibble 0 is black
  const uint32_t grey = static_cast<uint32_t>(std::lround(255.0 * std::sqrt(1.0)));
  EXPECT_EQ(frame.pixels[2], 0xFF000000u | grey << 16 | grey << 8 | grey);  // nibble 15 on white
  EXPECT_EQ(frame.pixels[3], frame.pixels[2]);
}

TEST(Render, CompositeExtremesForEveryForeground) {
  for (uint8_t colour = 0; colour < 16; ++colour) {
    VideoAdapter video = InMode(0, 0x06);
    video.WritePort(0x3D8, 0x1A);
    video.WritePort(0x3D9, colour);
    video.cgaBuffer[0] = 0x0F;
    const VideoFrame frame = Render(video);
    EXPECT_EQ(frame.pixels[0], 0xFF000000u) << int(colour);
    const uint32_t fg = frame.pixels[2];
    EXPECT_EQ((fg >> 16) & 0xFF, fg & 0xFF) << int(colour);
    EXPECT_EQ((fg >> 8) & 0xFF, fg & 0xFF) << int(colour);
  }
}

TEST(Render, Mode13HeightFollowsCrtc) {
  VideoAdapter video = InMode(2, 0x13);
  EXPECT_EQ(Render(video).height, 200);
  OutIndexed(video, 0x3D4, 0x09, 0x40);  // no double scan: 400 lines
  EXPECT_EQ(Render(video).height, 400);
  OutIndexed(video, 0x3D4, 0x09, 0x43);  // four scans per row: 100 lines, taken as 200
  EXPECT_EQ(Render(video).height, 200);
  EXPECT_EQ(video.DisplayHeight(), 200u);
}

TEST(Render, Mode13StartAddressAndDacMask) {
  VideoAdapter video = InMode(2, 0x13);
  video.WriteMemory8(0xA0000 + 320, 0x21);
  OutIndexed(video, 0x3D4, 0x0D, 80);  // counted in double words in mode 13h: row 1
  VideoFrame frame = Render(video);
  EXPECT_EQ(frame.pixels[0], video.DacColor(0x21));
  video.WritePort(0x3C6, 0x0F);
  frame = Render(video);
  EXPECT_EQ(frame.pixels[0], 0xFF0000AAu);  // 21h and 0Fh = entry 1
}

TEST(Render, LineCompareRestartsFromAddressZero) {
  VideoAdapter video = InMode(2, 0x12);
  video.WritePixel(0, 0, 0x0C, false);
  OutIndexed(video, 0x3D4, 0x0C, 0x10);  // the top of the screen shows address 1000h
  OutIndexed(video, 0x3D4, 0x18, 100);
  OutIndexed(video, 0x3D4, 0x07, video.cr[0x07] & ~0x10);
  OutIndexed(video, 0x3D4, 0x09, video.cr[0x09] & ~0x40);
  const VideoFrame frame = Render(video);
  EXPECT_EQ(frame.pixels[101 * 640], video.DacColor(video.BuildAttributeMap()[0x0C]));
  EXPECT_EQ(frame.pixels[100 * 640], 0xFF000000u);
  EXPECT_EQ(frame.pixels[0], 0xFF000000u);
}

// The 200-line modes on a VGA scan each line twice, so a line compare of
// scan line 99 splits after row 49; mode X does the same from address 0.
TEST(Render, LineCompareInDoubleScannedAndUnchainedModes) {
  for (uint8_t mode : {uint8_t{0x0D}, uint8_t{0x0E}}) {
    VideoAdapter video = InMode(2, mode);
    EXPECT_EQ(video.cr[0x09] & 0x80, 0x80) << int(mode);
    video.WritePixel(0, 0, 0x0C, false);
    OutIndexed(video, 0x3D4, 0x0C, 0x10);
    OutIndexed(video, 0x3D4, 0x18, 99);
    OutIndexed(video, 0x3D4, 0x07, video.cr[0x07] & ~0x10);
    const VideoFrame frame = Render(video);
    EXPECT_EQ(frame.pixels[50 * frame.width], video.DacColor(video.BuildAttributeMap()[0x0C])) << int(mode);
    EXPECT_EQ(frame.pixels[49 * frame.width], 0xFF000000u) << int(mode);
  }
  VideoAdapter x = InMode(2, 0x13);
  OutIndexed(x, 0x3C4, 0x04, 0x06);  // chain-4 off
  OutIndexed(x, 0x3D4, 0x14, 0x00);
  OutIndexed(x, 0x3D4, 0x17, 0xE3);
  x.SetPlaneByte(1, 0, 0x21);          // pixel (1, 0) at address 0
  x.SetPlaneByte(1, 0x1000, 0x22);     // pixel (1, 0) of the top part
  OutIndexed(x, 0x3D4, 0x0C, 0x10);
  OutIndexed(x, 0x3D4, 0x18, 19);      // scan line 19: after row 9
  OutIndexed(x, 0x3D4, 0x07, x.cr[0x07] & ~0x10);
  OutIndexed(x, 0x3D4, 0x09, 0x01);
  const VideoFrame frame = Render(x);
  EXPECT_EQ(frame.pixels[1], x.DacColor(0x22));
  EXPECT_EQ(frame.pixels[10 * 320 + 1], x.DacColor(0x21));
}

// Modes 0Fh and 11h show plane 0 (and in 0Fh the intensity plane 2) in
// white whatever the other planes hold.
TEST(Render, TwoColourModesShowPlaneZero) {
  VideoAdapter m11 = InMode(2, 0x11);
  m11.SetPlaneByte(0, 0, 0x80);
  m11.SetPlaneByte(3, 0, 0x40);
  VideoFrame frame = Render(m11);
  EXPECT_EQ(frame.pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(frame.pixels[1], 0xFF000000u);
  VideoAdapter m0f = InMode(2, 0x0F);
  m0f.SetPlaneByte(0, 0, 0xC0);
  m0f.SetPlaneByte(2, 0, 0xA0);
  frame = Render(m0f);
  EXPECT_EQ(frame.pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(frame.pixels[1], 0xFFAAAAAAu);
  EXPECT_EQ(frame.pixels[2], 0xFF000000u);
}

TEST(Render, AttributeMapAndColourSelect) {
  VideoAdapter video = InMode(2, 0x12);
  video.ar[3] = 0x3B;
  video.ar[0x14] = 0x0D;
  auto map = video.BuildAttributeMap();
  EXPECT_EQ(map[3], 0xFB);  // AR14 bits 2-3 on top, p bits 4-5 kept
  video.ar[0x10] |= 0x80;
  map = video.BuildAttributeMap();
  EXPECT_EQ(map[3], 0xDB);  // AR14 bits 0-1 replace bits 4-5
  video.ar[0x12] = 0x01;  // colour plane enable: only plane 0 reaches the map
  map = video.BuildAttributeMap();
  EXPECT_EQ(map[3], map[1]);
}

TEST(Render, SvgaRowsWrapAtEndOfDisplayMemory) {
  VideoAdapter video = InMode(3, 0x03);
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0x2E, 0x101, 8, false, false));
  video.displayStart = kVramSize - 100;  // as a guest could set through CR0C/CR0D and CR69
  video.vram[kVramSize - 1] = 0x0E;
  video.vram[0] = 0x0C;
  const VideoFrame frame = Render(video);
  EXPECT_EQ(frame.pixels[99], video.DacColor(0x0E));
  EXPECT_EQ(frame.pixels[100], video.DacColor(0x0C));
}

TEST(Render, HardwareCursorClipsAtLeftEdge) {
  VideoAdapter video = InMode(3, 0x03);
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0x2E, 0x101, 8, false, false));
  // Pattern at 1 KiB unit 0x100; row 0: AND 0000h, XOR FFFFh in group 0
  // (foreground), every other group AND FFFFh, XOR 0000h (transparent).
  const uint32_t base = 0x100 * 1024;
  for (uint32_t row = 0; row < 64; ++row) {
    for (uint32_t g = 0; g < 4; ++g) {
      uint8_t* p = &video.vram[base + 16 * row + 4 * g];
      const bool solid = g == 0;
      p[0] = p[1] = solid ? 0x00 : 0xFF;
      p[2] = p[3] = solid ? 0xFF : 0x00;
    }
  }
  OutIndexed(video, 0x3D4, 0x4C, 0x01);
  OutIndexed(video, 0x3D4, 0x4D, 0x00);
  OutIndexed(video, 0x3D4, 0x46, 0x00);
  OutIndexed(video, 0x3D4, 0x47, 5);
  OutIndexed(video, 0x3D4, 0x48, 0x00);
  OutIndexed(video, 0x3D4, 0x49, 0x00);
  OutIndexed(video, 0x3D4, 0x4E, 10);
  OutIndexed(video, 0x3D4, 0x4F, 0);
  OutIndexed(video, 0x3D4, 0x4A, 0x0F);  // foreground colour index 0Fh
  OutIndexed(video, 0x3D4, 0x45, 0x01);
  const VideoFrame frame = Render(video);
  EXPECT_TRUE(frame.cursorDrawn);
  const uint32_t white = video.DacColor(0x0F);
  // Columns 0-15 of the pattern land at -5..10: the first five are lost.
  for (int x = 0; x <= 10; ++x) EXPECT_EQ(frame.pixels[x], white) << x;
  EXPECT_EQ(frame.pixels[11], video.DacColor(0));
  EXPECT_EQ(frame.pixels[63 * 640], white);
  EXPECT_EQ(frame.pixels[64 * 640], video.DacColor(0));
}

TEST(Render, PixelFormats) {
  VideoAdapter video = InMode(3, 0x03);
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0, 0x111, 16, false, false));
  EXPECT_EQ(video.PixelToRgb(0xFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(video.PixelToRgb(0x07E0), 0xFF00FF00u);
  EXPECT_EQ(video.PixelToRgb(0x0821), 0xFF080408u);
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0, 0x110, 15, false, false));
  EXPECT_EQ(video.PixelToRgb(0x7C00), 0xFFFF0000u);
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0, 0x112, 24, false, false));
  EXPECT_EQ(video.PixelToRgb(0x123456), 0xFF123456u);
}

}  // namespace
}  // namespace qel
