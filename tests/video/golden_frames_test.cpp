// Golden frames: each case sets a mode, draws a known pattern through the
// adapter's ports and memory windows as a guest program would, renders and
// compares a hash of the picture. The pictures were checked by eye once
// (QEL_FRAME_PNG_DIR writes them as PNG files).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/video/frame_test_util.h"

namespace qel {
namespace {

using test::OutIndexed;

void Poke(VideoAdapter& v, uint32_t address, uint8_t value) { v.WriteMemory8(address, value); }

void DrawCga4(VideoAdapter& v) {
  ASSERT_TRUE(v.SetBiosMode(0x04));
  v.WritePort(0x3D9, 0x01);  // blue background, green/red/brown palette
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 0; x < 80; ++x) {
      static constexpr uint8_t kBars[4] = {0x00, 0x55, 0xAA, 0xFF};
      uint8_t b = kBars[(x / 20) & 3];
      if (y / 50 == 3) b = 0xE4;  // the four colours in one byte
      Poke(v, 0xB8000 + (y & 1) * 0x2000 + (y >> 1) * 80 + x, b);
    }
  }
}

void DrawCga6(VideoAdapter& v) {
  ASSERT_TRUE(v.SetBiosMode(0x06));
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 0; x < 80; ++x) {
      uint8_t b = ((x / 4 + y / 32) & 1) ? 0xFF : 0x00;
      if (x * 8 / 3 == y || x * 8 / 3 + 1 == y) b ^= 0x81;
      Poke(v, 0xB8000 + (y & 1) * 0x2000 + (y >> 1) * 80 + x, b);
    }
  }
}

// Sixteen colour bars through write mode 2, then a diagonal through
// set/reset and the bit mask, as planar drawing code does it.
void DrawPlanarBars(VideoAdapter& v, uint8_t mode, uint32_t w, uint32_t h) {
  ASSERT_TRUE(v.SetBiosMode(mode));
  const uint32_t stride = w / 8;
  OutIndexed(v, 0x3CE, 0x05, 0x02);  // write mode 2
  OutIndexed(v, 0x3CE, 0x08, 0xFF);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < stride; ++x) {
      v.ReadMemory8(0xA0000 + y * stride + x);  // load the latches
      Poke(v, 0xA0000 + y * stride + x, static_cast<uint8_t>((x * 16 / stride + y / 64) & 15));
    }
  }
  OutIndexed(v, 0x3CE, 0x05, 0x00);
  OutIndexed(v, 0x3CE, 0x01, 0x0F);  // set/reset on every plane
  OutIndexed(v, 0x3CE, 0x00, 0x0F);  // white
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t x = y * w / h;
    OutIndexed(v, 0x3CE, 0x08, static_cast<uint8_t>(0x80 >> (x & 7)));
    const uint32_t address = 0xA0000 + y * stride + x / 8;
    v.ReadMemory8(address);
    Poke(v, address, 0xFF);
  }
  OutIndexed(v, 0x3CE, 0x01, 0x00);
  OutIndexed(v, 0x3CE, 0x08, 0xFF);
}

void DrawMode13(VideoAdapter& v) {
  ASSERT_TRUE(v.SetBiosMode(0x13));
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 0; x < 320; ++x) Poke(v, 0xA0000 + y * 320 + x, static_cast<uint8_t>(x + y));
  }
  // Entries 16-31 become a red ramp through the DAC ports.
  v.WritePort(0x3C8, 16);
  for (uint32_t i = 0; i < 16; ++i) {
    v.WritePort(0x3C9, static_cast<uint8_t>(i * 4));
    v.WritePort(0x3C9, 0);
    v.WritePort(0x3C9, 0);
  }
}

// Mode 13h with chain-4 off ("mode X"): four planes through the map mask.
void DrawUnchained(VideoAdapter& v) {
  ASSERT_TRUE(v.SetBiosMode(0x13));
  OutIndexed(v, 0x3C4, 0x04, 0x06);
  OutIndexed(v, 0x3D4, 0x14, 0x00);
  OutIndexed(v, 0x3D4, 0x17, 0xE3);
  for (uint32_t plane = 0; plane < 4; ++plane) {
    OutIndexed(v, 0x3C4, 0x02, static_cast<uint8_t>(1 << plane));
    for (uint32_t y = 0; y < 200; ++y) {
      for (uint32_t column = 0; column < 80; ++column) {
        const uint32_t x = column * 4 + plane;
        Poke(v, 0xA0000 + y * 80 + column, static_cast<uint8_t>(((x / 16) ^ (y / 16)) & 1 ? 0x20 + x / 10 : 0x0F));
      }
    }
  }
}

// Writes a linear byte offset through the 64 KiB bank window, switching the
// bank through CR6A the way S3-aware drivers do.
void BankedWrite(VideoAdapter& v, uint32_t offset, uint8_t value) {
  const uint8_t bank = static_cast<uint8_t>(offset >> 16);
  if (v.bank != bank) OutIndexed(v, 0x3D4, 0x6A, bank);
  Poke(v, 0xA0000 + (offset & 0xFFFF), value);
}

void DrawVbe8(VideoAdapter& v) {
  ASSERT_TRUE(v.VbeSetMode(640, 480, 0x2E, 0x101, 8, false, false));
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) BankedWrite(v, y * 640 + x, static_cast<uint8_t>(x / 40 + (y / 40) * 16));
  }
}

uint16_t Rgb565(uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); }

void DrawVbe16(VideoAdapter& v, bool linear) {
  ASSERT_TRUE(v.VbeSetMode(640, 480, 0, 0x111, 16, false, linear));
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) {
      const uint16_t c = Rgb565(x * 255 / 639, y * 255 / 479, (x / 80 + y / 60) & 1 ? 255 : 0);
      const uint32_t offset = (y * 640 + x) * 2;
      if (linear) {
        Poke(v, 0xE0000000u + offset, static_cast<uint8_t>(c));
        Poke(v, 0xE0000000u + offset + 1, static_cast<uint8_t>(c >> 8));
      } else {
        BankedWrite(v, offset, static_cast<uint8_t>(c));
        BankedWrite(v, offset + 1, static_cast<uint8_t>(c >> 8));
      }
    }
  }
}

void DrawTrueColour(VideoAdapter& v, uint32_t w, uint32_t h, uint8_t bits, bool linear) {
  ASSERT_TRUE(v.VbeSetMode(w, h, 0, 0, bits, false, linear));
  const uint32_t bytes = bits / 8;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t dx = x > w / 2 ? x - w / 2 : w / 2 - x;
      const uint32_t dy = y > h / 2 ? y - h / 2 : h / 2 - y;
      const uint8_t rgb[3] = {static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>((dx * dx + dy * dy) >> 8),
                              static_cast<uint8_t>(y * 255 / h)};
      const uint32_t offset = (y * w + x) * bytes;
      for (uint32_t i = 0; i < bytes; ++i) {
        const uint8_t value = i < 3 ? rgb[2 - i] : 0x5A;  // B, G, R, then a byte the renderer ignores
        if (linear) {
          Poke(v, 0xE0000000u + offset + i, value);
        } else {
          BankedWrite(v, offset + i, value);
        }
      }
    }
  }
}

// Text drawn by the BIOS primitives in the CGA graphics modes: teletype
// output in colours 1-3, then a row overwritten with the XOR colour.
void DrawCgaText(VideoAdapter& v) {
  ASSERT_TRUE(v.SetBiosMode(0x04));
  const char* lines[] = {"Hello, CGA! 0123456789", "The quick brown fox", "jumps over the lazy dog.", "{[(<@#$%&*>)]}"};
  uint8_t colour = 1;
  for (const char* line : lines) {
    for (const char* c = line; *c; ++c) v.TeletypeGraphics(static_cast<uint8_t>(*c), colour);
    v.TeletypeGraphics('\r', colour);
    v.TeletypeGraphics('\n', colour);
    colour = colour % 3 + 1;
  }
  v.cursorCell = 40 * 10;
  v.WriteCharGraphics(0xDB, 0x02, 12);
  v.cursorCell = 40 * 10 + 2;
  v.WriteCharGraphics('X', 0x83, 8);
}

struct GoldenCase {
  const char* name;
  int type;
  std::function<void(VideoAdapter&)> draw;
  uint32_t width;
  int32_t height;
  uint64_t hash;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class GoldenFrames : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenFrames, MatchesPicture) {
  const GoldenCase& c = GetParam();
  VideoAdapter video;
  video.SetAdapterType(c.type);
  video.Reset();
  c.draw(video);
  VideoFrame frame;
  video.RenderFrame(frame);
  test::WriteFramePng(frame, c.name);
  EXPECT_EQ(frame.width, c.width);
  EXPECT_EQ(frame.height, c.height);
  EXPECT_EQ(test::HashFrame(frame), c.hash) << std::hex << test::HashFrame(frame);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GoldenFrames,
    testing::Values(
        GoldenCase{"mode04", 0, DrawCga4, 320, 200, 0x45d4d4f9ba863140ull},
        GoldenCase{"mode06", 0, DrawCga6, 640, 200, 0xef68292a1a9f8981ull},
        GoldenCase{"mode04_text", 0, DrawCgaText, 320, 200, 0xadc6ba58667f26adull},
        GoldenCase{"mode0D", 1, [](VideoAdapter& v) { DrawPlanarBars(v, 0x0D, 320, 200); }, 320, 200, 0x8e3d904d8d69f6b9ull},
        GoldenCase{"mode12", 2, [](VideoAdapter& v) { DrawPlanarBars(v, 0x12, 640, 480); }, 640, 480, 0x7639b91259c64c0eull},
        GoldenCase{"mode13", 2, DrawMode13, 320, 200, 0x8189beb80f77c45bull},
        GoldenCase{"modeX", 3, DrawUnchained, 320, 200, 0x4ac399dc96639e00ull},
        GoldenCase{"vbe101_bank", 3, DrawVbe8, 640, 480, 0x2024c1fb4670fd4eull},
        GoldenCase{"vbe111_bank", 3, [](VideoAdapter& v) { DrawVbe16(v, false); }, 640, 480, 0xd1fa207f04906436ull},
        GoldenCase{"vbe111_linear", 3, [](VideoAdapter& v) { DrawVbe16(v, true); }, 640, 480, 0xd1fa207f04906436ull},
        GoldenCase{"vbe112_bank", 3, [](VideoAdapter& v) { DrawTrueColour(v, 640, 480, 24, false); }, 640, 480, 0x7243540780611252ull},
        GoldenCase{"svga32_bank", 3, [](VideoAdapter& v) { DrawTrueColour(v, 800, 600, 32, false); }, 800, 600,
                   0xf777d1c301ffa03aull},
        GoldenCase{"svga32_linear", 3, [](VideoAdapter& v) { DrawTrueColour(v, 800, 600, 32, true); }, 800, 600,
                   0xf777d1c301ffa03aull}),
    [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
