// Boot sectors in nasm drive the video BIOS and the CRTC through the
// processor's real step; after each halt the test looks at what the window
// and the headless runner would show (the frame snapshot and the text
// screen drawn from it) and at guest memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text.h"
#include "machine/machine.h"
#include "storage/block_device.h"
#include "tests/guest_programs.h"
#include "video/fonts.h"
#include "video/text_screen.h"

namespace qel {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

class VideoScreenGuest : public testing::Test {
 protected:
  // Boots the named guest. A test calls it through ASSERT_NO_FATAL_FAILURE,
  // so a guest that was not assembled or a boot that fails ends the test
  // with the reason.
  void Start(const std::string& name) {
    std::vector<uint8_t> image = test_support::ReadGuestProgram(name);
    ASSERT_EQ(image.size(), 512u) << name << " is missing from the assembled guest programs";
    image.resize(1474560, 0);
    machine.floppyA = std::make_shared<MemoryBlockDevice>(std::move(image), L"video guest", true);
    machine.dacWidthBits = 8;  // start-up puts it back
    std::wstring error;
    ASSERT_TRUE(machine.Boot(true, error)) << "the machine did not boot " << name << ": " << WideToUtf8(error);
    machine.StopThread();
  }
  // Runs the guest to its next HLT.
  void Next() {
    machine.cpu.halted = 0;
    for (int i = 0; i < 400000; ++i) {
      machine.cpu.Step();
      if (machine.cpu.halted) return;
    }
    FAIL() << "the guest never halted";
  }
  std::string Row(const FrameSnapshot& s, uint32_t row) const {
    std::string text;
    for (uint32_t c = 0; c < s.columns; ++c) text += static_cast<char>(s.text[2 * (row * s.columns + c)]);
    const size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? "" : text.substr(0, end + 1);
  }
  // The text screen as the runner draws it from a snapshot.
  static VideoFrame Picture(const FrameSnapshot& s) {
    TextScreen screen;
    screen.cells = s.text.data();
    screen.cellBytes = static_cast<uint32_t>(s.text.size());
    screen.columns = s.columns;
    screen.rows = s.rows;
    screen.cursor = s.cursor;
    screen.cursorShape = s.cursorShape;
    VideoFrame frame;
    RenderTextScreen(screen, frame);
    return frame;
  }
  // Font rows of the cell at (row, column) of an 80-column picture that
  // show the ink colour anywhere.
  static uint32_t LitRows(const VideoFrame& f, uint32_t row, uint32_t column, uint32_t ink = 0xFFAAAAAAu) {
    uint32_t lit = 0;
    for (uint32_t y = 0; y < 16; ++y) {
      uint32_t any = 0;
      for (uint32_t x = 0; x < 8; ++x) any |= f.pixels[(row * 16 + y) * f.width + column * 8 + x] == ink;
      lit |= any << y;
    }
    return lit;
  }
  uint8_t Ram(uint32_t a) const { return machine.ram[a]; }
  // Whether the glyph of a character in the colour stands at pixel (x, y)
  // of a graphics frame, cell height h.
  static bool GlyphAt(const VideoFrame& f, uint8_t character, uint32_t x, uint32_t y, uint32_t h, uint32_t colour) {
    for (uint32_t r = 0; r < h; ++r) {
      for (uint32_t c = 0; c < 8; ++c) {
        const bool set = (RomGlyphRow(character, r, h) << c) & 0x80;
        const uint32_t pixel = f.pixels[(y + r) * f.width + x + c];
        if (set ? pixel != colour : pixel == colour) return false;
      }
    }
    return true;
  }

  Machine machine{4};
};

TEST_F(VideoScreenGuest, TextScreenFollowsTheCrtcAndTheBios) {
  ASSERT_NO_FATAL_FAILURE(Start("video_text_screen.bin"));
  // Start-up: the cursor shape in the data area and the VBE palette width.
  EXPECT_EQ(Ram(0x460), 0x07);
  EXPECT_EQ(Ram(0x461), 0x06);
  EXPECT_EQ(machine.dacWidthBits, 6);

  // The teletype wrote over a cell without changing its attribute, and drew
  // the tab.
  Next();
  EXPECT_EQ(machine.video.textBuffer[0], 'T');
  EXPECT_EQ(machine.video.textBuffer[1], 0x1E);
  EXPECT_EQ(machine.video.textBuffer[2], 0x09);
  // Text at a moved start address, in the snapshot and on the screen.
  FrameSnapshot moved = machine.SnapshotFrame();
  EXPECT_EQ(Row(moved, 0), "MOVED");
  EXPECT_EQ(moved.cursor, 5);
  VideoFrame picture = Picture(moved);
  constexpr uint32_t kYellow = 0xFFFFFF55u;
  EXPECT_EQ(LitRows(picture, 0, 5, kYellow), 0x6000u);  // the underline cursor, scan lines 13-14
  EXPECT_NE(LitRows(picture, 0, 0, kYellow), 0u);       // the M

  // The start address near the end of the buffer wraps to its beginning.
  Next();
  EXPECT_EQ(Row(machine.SnapshotFrame(), 0), "END BEGIN");

  // The cursor hidden by INT 10h function 01h with CH bit 5.
  Next();
  FrameSnapshot hidden = machine.SnapshotFrame();
  EXPECT_EQ(hidden.cursor, 2 * 80 + 3);
  EXPECT_FALSE(hidden.cursorShape.visible);
  EXPECT_EQ(LitRows(Picture(hidden), 2, 3), 0u);

  // A block cursor: the 8-line shape 00h-07h covers the 16-line cell.
  Next();
  FrameSnapshot block = machine.SnapshotFrame();
  EXPECT_TRUE(block.cursorShape.visible);
  EXPECT_EQ(LitRows(Picture(block), 2, 3), 0x7FFFu);

  // A start line below the end line shows no cursor.
  Next();
  EXPECT_EQ(LitRows(Picture(machine.SnapshotFrame()), 2, 3), 0u);

  // 40 columns fill a 640-pixel-wide frame.
  Next();
  FrameSnapshot forty = machine.SnapshotFrame();
  EXPECT_EQ(forty.columns, 40u);
  EXPECT_EQ(Row(forty, 0), "Forty");
  VideoFrame wide = Picture(forty);
  EXPECT_EQ(wide.width, 640u);
  EXPECT_EQ(wide.height, 400);
  EXPECT_EQ(machine.ScreenSize().width, 640u);
  // Each font pixel shows twice: the F's stem spans two pixel columns.
  const uint8_t* f = Glyph8x8('F');
  uint32_t stem = 0;
  while (!((f[0] << stem) & 0x80)) ++stem;
  EXPECT_EQ(wide.pixels[2 * stem], 0xFFAAAAAAu);
  EXPECT_EQ(wide.pixels[2 * stem + 1], 0xFFAAAAAAu);

  // The data area keeps the character height as a word and the cursor
  // shape as function 01h set it.
  Next();
  EXPECT_EQ(Ram(0x608), 8);
  EXPECT_EQ(Ram(0x609), 0);
  EXPECT_EQ(Ram(0x485), 16);
  EXPECT_EQ(Ram(0x460), 0x0B);
  EXPECT_EQ(Ram(0x461), 0x0A);

  // INT 18h from mode 13h sets the text mode and prints through the
  // teletype.
  Next();
  FrameSnapshot basic = machine.SnapshotFrame();
  EXPECT_EQ(basic.mode, 3);
  EXPECT_EQ(Row(basic, 0), "No ROM BASIC");
  EXPECT_EQ(basic.cursor, 12);
  EXPECT_EQ(Ram(0x449), 3);
  EXPECT_EQ(Ram(0x450), 12);
}

TEST_F(VideoScreenGuest, GraphicsModesDrawScrollAndReadPalettes) {
  ASSERT_NO_FATAL_FAILURE(Start("video_graphics_screen.bin"));
  // Mode 12h: the teletype, function 09h and function 13h draw glyphs of the
  // 16-line ROM font in the given colours.
  Next();
  FrameSnapshot m12 = machine.SnapshotFrame();
  ASSERT_EQ(m12.frame.width, 640u);
  ASSERT_EQ(m12.frame.height, 480);
  const uint32_t yellow = machine.video.DacColor(0x3E), red = machine.video.DacColor(0x3C);
  const uint32_t green = machine.video.DacColor(0x3A), dark = machine.video.DacColor(0x04);
  EXPECT_TRUE(GlyphAt(m12.frame, 'A', 0, 16, 16, yellow));
  for (uint32_t c = 0; c < 3; ++c) EXPECT_TRUE(GlyphAt(m12.frame, 'B', 8 * c, 32, 16, red)) << c;
  EXPECT_TRUE(GlyphAt(m12.frame, 'H', 0, 48, 16, green));
  EXPECT_TRUE(GlyphAt(m12.frame, 'i', 8, 48, 16, green));
  EXPECT_EQ(Ram(0x450), 2);  // function 13h with AL bit 0 moved the cursor
  EXPECT_EQ(Ram(0x451), 3);

  // Scrolled up one row of 16 lines; the new bottom row in colour 4.
  Next();
  FrameSnapshot scrolled12 = machine.SnapshotFrame();
  EXPECT_TRUE(GlyphAt(scrolled12.frame, 'A', 0, 0, 16, yellow));
  EXPECT_TRUE(GlyphAt(scrolled12.frame, 'H', 0, 32, 16, green));
  for (uint32_t y = 464; y < 480; ++y) EXPECT_EQ(scrolled12.frame.pixels[y * 640 + 300], dark) << y;
  EXPECT_EQ(scrolled12.frame.pixels[463 * 640 + 300], machine.video.DacColor(0));

  // Mode 13h: colour 15 of the standard palette is white, pixel colours of
  // 80h and above are written as given.
  Next();
  FrameSnapshot m13 = machine.SnapshotFrame();
  ASSERT_EQ(m13.frame.width, 320u);
  EXPECT_EQ(machine.video.DacColor(0x0F), kWhite);
  EXPECT_TRUE(GlyphAt(m13.frame, 'A', 0, 8, 8, kWhite));
  EXPECT_EQ(machine.video.planes[190 * 320 + 5], 0x9A);
  EXPECT_EQ(m13.frame.pixels[190 * 320 + 5], machine.video.DacColor(0x9A));

  // Scrolled up one row of 8 lines; the new bottom row in colour 28h.
  Next();
  FrameSnapshot scrolled13 = machine.SnapshotFrame();
  EXPECT_TRUE(GlyphAt(scrolled13.frame, 'A', 0, 0, 8, kWhite));
  EXPECT_EQ(machine.video.planes[182 * 320 + 5], 0x9A);
  for (uint32_t y = 192; y < 200; ++y) EXPECT_EQ(machine.video.planes[y * 320 + 100], 0x28) << y;

  // The line compare at scan line 99 of the double-scanned mode: rows 0-49
  // from the start address, rows 50 and on from address 0.
  Next();
  FrameSnapshot split = machine.SnapshotFrame();
  EXPECT_EQ(split.frame.pixels[49 * 320 + 7], machine.video.DacColor(49));
  EXPECT_EQ(split.frame.pixels[50 * 320 + 7], machine.video.DacColor(0));
  EXPECT_EQ(split.frame.pixels[60 * 320 + 7], machine.video.DacColor(10));

  // Palette reads return what the registers hold.
  Next();
  EXPECT_EQ(Ram(0x600), 0x2A);  // palette register 1
  EXPECT_EQ(Ram(0x601), 0x15);  // overscan
  EXPECT_EQ(Ram(0x602), 0x11);  // DAC entry 20h
  EXPECT_EQ(Ram(0x603), 0x22);
  EXPECT_EQ(Ram(0x604), 0x33);
  const uint8_t block[6] = {0x3F, 0x3F, 0x3F, 0x00, 0x00, 0x00};  // entries 15 and 16
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Ram(0x610 + i), block[i]) << i;
  EXPECT_EQ(Ram(0x606), 0x00);  // paging mode and colour page
  EXPECT_EQ(Ram(0x607), 0x00);

  // Mode 11h shows plane 0 in white; plane 1 alone shows nothing.
  Next();
  FrameSnapshot m11 = machine.SnapshotFrame();
  EXPECT_EQ(m11.frame.pixels[0], kWhite);
  EXPECT_EQ(m11.frame.pixels[8], kBlack);

  // Mode 0Fh: plane 0 is grey, with the intensity plane 2 white, plane 2
  // alone black.
  Next();
  FrameSnapshot m0f = machine.SnapshotFrame();
  EXPECT_EQ(m0f.frame.pixels[0], 0xFFAAAAAAu);
  EXPECT_EQ(m0f.frame.pixels[8], kWhite);
  EXPECT_EQ(m0f.frame.pixels[16], kBlack);

  // Mode 04h starts with the bright cyan, magenta and white colours.
  Next();
  EXPECT_EQ(machine.SnapshotFrame().frame.pixels[0], kWhite);
}

}  // namespace
}  // namespace qel
