// BIOS and VBE mode sets, the VBE window operations and the SVGA geometry
// that CRTC writes re-derive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iomanip>
#include <iterator>

#include "tests/video/frame_test_util.h"

namespace qel {
namespace {

using test::MakeAdapter;
using test::OutIndexed;

TEST(ModeSet, BiosModeAvailabilityByType) {
  const uint8_t modes[] = {0x00, 0x03, 0x04, 0x06, 0x07, 0x0C, 0x0D, 0x10, 0x11, 0x13, 0x14, 0x2D, 0x38, 0x39, 0x7F};
  // Expected acceptance per type 0-3.
  const bool accepted[][4] = {
      {true, true, true, true},   {true, true, true, true},     {true, true, true, true},
      {true, true, true, true},   {false, false, false, false}, {false, false, false, false},
      {false, true, true, true},  {false, true, true, true},    {false, false, true, true},
      {false, false, true, true}, {false, false, false, false}, {false, false, false, true},
      {false, false, false, true}, {false, false, false, false}, {false, false, false, false},
  };
  for (size_t i = 0; i < sizeof(modes); ++i) {
    for (int type = 0; type < 4; ++type) {
      VideoAdapter video = MakeAdapter(type);
      EXPECT_EQ(video.SetBiosMode(modes[i]), accepted[i][type]) << std::hex << int(modes[i]) << " type " << type;
      if (!accepted[i][type]) {
        EXPECT_EQ(video.biosMode, 0x03);
      }
    }
  }
}

// Each adapter takes the modes of its kind and those of the kinds before
// it: a CGA 00h-06h, an EGA 0Dh-10h as well, a VGA 11h-13h as well, and
// the S3 Trio64 its own 2Dh-30h and 38h. Every mode an adapter takes
// renders a frame of the size it reports, and a pixel drawn through the
// BIOS primitive (or display memory for SVGA modes) shows up in it; every
// mode it refuses leaves the text mode it was in.
TEST(ModeSet, EveryModeRendersItsSize) {
  enum Adapter { kCga, kEga, kVga, kS3 };
  static constexpr const char* kAdapterNames[] = {"CGA", "EGA", "VGA", "S3 Trio64"};
  struct Expect {
    uint8_t mode;
    uint32_t width, height;
    Adapter first;  // the first kind of adapter that takes it
  };
  const Expect modes[] = {{0x04, 320, 200, kCga},  {0x05, 320, 200, kCga},  {0x06, 640, 200, kCga},
                          {0x0D, 320, 200, kEga},  {0x0E, 640, 200, kEga},  {0x0F, 640, 350, kEga},
                          {0x10, 640, 350, kEga},  {0x11, 640, 480, kVga},  {0x12, 640, 480, kVga},
                          {0x13, 320, 200, kVga},  {0x2D, 640, 350, kS3},   {0x2E, 640, 480, kS3},
                          {0x2F, 640, 400, kS3},   {0x30, 800, 600, kS3},   {0x38, 1024, 768, kS3}};
  for (const Adapter type : {kCga, kEga, kVga, kS3}) {
    for (const Expect& e : modes) {
      SCOPED_TRACE(testing::Message() << kAdapterNames[type] << " mode " << std::hex << std::uppercase
                                      << std::setw(2) << std::setfill('0') << int(e.mode) << "h");
      VideoAdapter video = MakeAdapter(type);
      const bool took = video.SetBiosMode(e.mode);
      EXPECT_EQ(took, type >= e.first);
      if (!took) {
        EXPECT_EQ(video.biosMode, 0x03);
        continue;
      }
      EXPECT_EQ(video.biosMode, e.mode);
      EXPECT_EQ(video.DisplayWidth(), e.width);
      EXPECT_EQ(video.DisplayHeight(), e.height);
      const uint32_t x = e.width - 1, y = e.height - 1;
      if (video.svgaActive) {
        video.vram[y * video.LineBytes() + x] = 0x0F;
      } else {
        video.WritePixel(x, y, 0x0F, false);
      }
      VideoFrame frame;
      video.RenderFrame(frame);
      ASSERT_EQ(frame.width, e.width);
      ASSERT_EQ(frame.height, static_cast<int32_t>(e.height));
      EXPECT_NE(frame.pixels[size_t{y} * e.width + x], frame.pixels[0]);
    }
  }
  // The VBE modes the S3 lists; the numbers between them are no mode.
  const uint16_t vbeModes[] = {0x100, 0x101, 0x103, 0x105, 0x110, 0x111, 0x112,
                               0x113, 0x114, 0x115, 0x116, 0x117, 0x118};
  for (uint16_t number = 0x100; number <= 0x118; ++number) {
    SCOPED_TRACE(testing::Message() << "VBE mode " << std::hex << std::uppercase << number << "h");
    const VbeModeInfo info = VideoAdapter::VbeGetModeInfo(number);
    const bool listed = std::find(std::begin(vbeModes), std::end(vbeModes), number) != std::end(vbeModes);
    ASSERT_EQ(info.valid, listed);
    if (!listed) continue;
    VideoAdapter video = MakeAdapter(kS3);
    ASSERT_TRUE(video.VbeSetMode(info.width, info.height, info.biosMode, number, info.bitsPerPixel, false, false));
    EXPECT_EQ(video.vbeModeNumber, number);
    const uint32_t offset = (info.height - 1) * video.LineBytes() + (info.width - 1) * video.BytesPerPixel();
    for (uint32_t i = 0; i < video.BytesPerPixel(); ++i) video.vram[offset + i] = 0x7F;
    VideoFrame frame;
    video.RenderFrame(frame);
    ASSERT_EQ(frame.width, info.width);
    ASSERT_EQ(frame.height, static_cast<int32_t>(info.height));
    EXPECT_NE(frame.pixels.back(), frame.pixels[0]);
  }
}

// Mode 13h and the 8-bit VBE modes load the standard VGA palette, read
// back through the DAC ports as 6-bit values; the 16-colour modes keep the
// 64 EGA colours their attribute registers point into.
TEST(ModeSet, StandardPaletteFor256Colours) {
  struct Entry {
    uint8_t index, red, green, blue;
  };
  const Entry entries[] = {
      {1, 0x00, 0x00, 0x2A},   {6, 0x2A, 0x15, 0x00},   {15, 0x3F, 0x3F, 0x3F},  {16, 0x00, 0x00, 0x00},
      {23, 0x18, 0x18, 0x18},  {31, 0x3F, 0x3F, 0x3F},  {32, 0x00, 0x00, 0x3F},  {33, 0x10, 0x00, 0x3F},
      {40, 0x3F, 0x00, 0x00},  {56, 0x1F, 0x1F, 0x3F},  {80, 0x2D, 0x2D, 0x3F},  {104, 0x00, 0x00, 0x1C},
      {176, 0x00, 0x00, 0x10}, {247, 0x0B, 0x0C, 0x10}, {248, 0x00, 0x00, 0x00}, {255, 0x00, 0x00, 0x00}};
  const auto read = [](VideoAdapter& video, uint8_t index) {
    video.WritePort(0x3C7, index);
    std::array<uint8_t, 3> rgb{};
    for (uint8_t& c : rgb) c = static_cast<uint8_t>(video.ReadPort(0x3C9));
    return rgb;
  };
  VideoAdapter vga = MakeAdapter(2);
  ASSERT_TRUE(vga.SetBiosMode(0x13));
  VideoAdapter s3 = MakeAdapter(3);
  ASSERT_TRUE(s3.VbeSetMode(640, 480, 0, 0x101, 8, false, false));
  for (VideoAdapter* video : {&vga, &s3}) {
    for (const Entry& e : entries) {
      EXPECT_EQ(read(*video, e.index), (std::array<uint8_t, 3>{e.red, e.green, e.blue})) << int(e.index);
    }
  }
  ASSERT_TRUE(vga.SetBiosMode(0x12));
  EXPECT_EQ(read(vga, 0x14), (std::array<uint8_t, 3>{0x2A, 0x15, 0x00}));
  EXPECT_EQ(read(vga, 0x3F), (std::array<uint8_t, 3>{0x3F, 0x3F, 0x3F}));
}

TEST(ModeSet, KeepMemoryBit) {
  VideoAdapter video = MakeAdapter(2);
  ASSERT_TRUE(video.SetBiosMode(0x13));
  video.WriteMemory8(0xA0000, 0x42);
  ASSERT_TRUE(video.SetBiosMode(0x93));
  EXPECT_EQ(video.ReadMemory8(0xA0000), 0x42);
  ASSERT_TRUE(video.SetBiosMode(0x13));
  EXPECT_EQ(video.ReadMemory8(0xA0000), 0x00);
  ASSERT_TRUE(video.SetBiosMode(0x03));
  video.WriteMemory8(0xB8000, 0x41);
  ASSERT_TRUE(video.SetBiosMode(0x83));
  EXPECT_EQ(video.ReadMemory8(0xB8000), 0x20);
}

TEST(ModeSet, VbeModeFitsInDisplayMemory) {
  VideoAdapter video = MakeAdapter(3);
  EXPECT_FALSE(video.VbeSetMode(1600, 1200, 0, 0, 32, false, false));
  EXPECT_EQ(video.svgaActive, 0);
  ASSERT_TRUE(video.VbeSetMode(1024, 768, 0, 0, 32, false, false));
  EXPECT_EQ(video.vbeModeNumber, 0);
  EXPECT_EQ(video.s3cr[0x67], 0xD0);
  EXPECT_EQ(video.biosMode, 0x13);
  VideoAdapter vga = MakeAdapter(2);
  EXPECT_FALSE(vga.VbeSetMode(640, 480, 0, 0x101, 8, false, false));
}

TEST(ModeSet, VbeModeTable) {
  const VbeModeInfo info = VideoAdapter::VbeGetModeInfo(0x4105);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.width, 1024u);
  EXPECT_EQ(info.height, 768u);
  EXPECT_EQ(info.bitsPerPixel, 8);
  EXPECT_EQ(info.biosMode, 0x38);
  EXPECT_FALSE(VideoAdapter::VbeGetModeInfo(0x102).valid);
  EXPECT_EQ(VideoAdapter::VbeModeNumberFor(640, 400, 8), 0x100);
  EXPECT_EQ(VideoAdapter::VbeModeNumberFor(640, 350, 8), 0x101);
  EXPECT_EQ(VideoAdapter::VbeModeNumberFor(800, 600, 24), 0x115);
  EXPECT_EQ(VideoAdapter::VbeModeNumberFor(1280, 1024, 8), 0);
}

TEST(ModeSet, S3BiosModesGoThroughVbe) {
  VideoAdapter video = MakeAdapter(3);
  ASSERT_TRUE(video.SetBiosMode(0x30));
  EXPECT_EQ(video.svgaActive, 1);
  EXPECT_EQ(video.width, 800u);
  EXPECT_EQ(video.vbeModeNumber, 0x103);
  EXPECT_EQ(video.biosMode, 0x30);
  ASSERT_TRUE(video.SetBiosMode(0x03));
  EXPECT_EQ(video.svgaActive, 0);
  EXPECT_EQ(video.vbeModeNumber, 0x03);
}

TEST(ModeSet, ScanLineLength) {
  VideoAdapter video = MakeAdapter(3);
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0x2E, 0x101, 8, false, false));
  EXPECT_TRUE(video.VbeSetScanLineLength(1));
  EXPECT_EQ(video.LineBytes(), 640u);
  EXPECT_FALSE(video.VbeSetScanLineLength(8200));
  EXPECT_TRUE(video.VbeSetScanLineLength(1030));
  EXPECT_EQ(video.LineBytes(), 1032u);
  EXPECT_EQ(video.cr[0x13], 129);
}

// The display start must leave a whole visible line and the last visible
// row inside display memory, whether it comes through the VBE call or the
// private start ports.
TEST(ModeSet, DisplayStartChecks) {
  VideoAdapter video = MakeAdapter(3);
  EXPECT_FALSE(video.VbeSetDisplayStart(0));  // no SVGA mode
  ASSERT_TRUE(video.VbeSetMode(640, 480, 0x2E, 0x101, 8, false, false));
  ASSERT_TRUE(video.VbeSetScanLineLength(1024));
  EXPECT_TRUE(video.VbeSetDisplayStart(1024 * 10 + 384));
  EXPECT_EQ(video.displayStart, 1024u * 10 + 384);
  EXPECT_FALSE(video.VbeSetDisplayStart(1024 * 10 + 385));  // the line would wrap
  EXPECT_TRUE(video.VbeSetDisplayStart(kVramSize - 1024 * 480));
  EXPECT_FALSE(video.VbeSetDisplayStart(kVramSize - 1024 * 479));
  EXPECT_FALSE(video.VbeSetDisplayStart(0xFFFFFFFFu));
  EXPECT_EQ(video.displayStart, kVramSize - 1024 * 480);
}

// A CRTC write in a mode taller than 1024 lines re-derives the geometry
// with the height's bit 10 from CR5E.
TEST(ModeSet, TallModeKeepsHeightAfterCrtcWrite) {
  VideoAdapter video = MakeAdapter(3);
  ASSERT_TRUE(video.VbeSetMode(1600, 1200, 0, 0, 8, false, false));
  EXPECT_EQ(video.s3cr[0x5E] & 0x02, 0x02);
  OutIndexed(video, 0x3D4, 0x13, video.cr[0x13]);
  EXPECT_EQ(video.height, 1200u);
  EXPECT_EQ(video.width, 1600u);
}

TEST(ModeSet, CrtcTimingForStandardAndOtherSizes) {
  VideoAdapter video = MakeAdapter(3);
  video.ProgramCrtcTiming(640, 480);
  EXPECT_EQ(video.cr[0x00], 95);  // 100 character clocks - 5
  EXPECT_EQ(video.cr[0x01], 79);
  EXPECT_EQ(video.cr[0x06], 523 & 0xFF);
  EXPECT_EQ(video.cr[0x12], 479 & 0xFF);
  EXPECT_EQ(video.cr[0x10], 490 & 0xFF);
  video.ProgramCrtcTiming(1152, 864);
  const CrtcTiming t = video.ComputeCrtcTiming();
  EXPECT_DOUBLE_EQ(t.visibleLines, 864);
  EXPECT_DOUBLE_EQ(t.totalLines, 864 + 60);
  EXPECT_DOUBLE_EQ(t.horizontalDisplay, 144);
}

}  // namespace
}  // namespace qel
