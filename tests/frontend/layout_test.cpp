// The main window's geometry: button rows, the 4:3 screen in each scale
// mode, and the client size that fits the guest.
#include "frontend/layout.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

struct FixedCase {
  const char* name;
  uint32_t guestWidth, guestHeight, scaleMode;
  int32_t screenWidth, screenHeight;
};

class FixedScale : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedScale, ScreenChildTakesTheGuestSize) {
  const FixedCase& c = GetParam();
  const auto client = FixedScaleClientSize(c.guestWidth, c.guestHeight, c.scaleMode);
  ASSERT_TRUE(client.has_value());
  const MainLayout layout = ComputeLayout(client->width, client->height, c.guestWidth, c.guestHeight, c.scaleMode);
  EXPECT_EQ(layout.screen.Width(), c.screenWidth);
  EXPECT_EQ(layout.screen.Height(), c.screenHeight);
  // The fitted window holds the whole panel.
  EXPECT_LE(layout.panel.right, client->width);
  EXPECT_LE(layout.screen.bottom + 14, layout.status.top);
}

const FixedCase kFixedCases[] = {
    {"Text720x400OneToOne", 720, 400, 1, 720, 540},    {"Mode320x200OneToOne", 320, 200, 1, 320, 240},
    {"Mode320x200OneToTwo", 320, 200, 2, 640, 480},    {"Vga640x480OneToOne", 640, 480, 1, 640, 480},
    {"Svga1024x768OneToOne", 1024, 768, 1, 1024, 768}, {"NoModeYetOneToOne", 0, 0, 1, 4, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, FixedScale, ::testing::ValuesIn(kFixedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Layout, FixedScaleClientSizes) {
  // 720x400: u = 180; width 4u + 84 = 804 holds 7 buttons a row, so 2 rows.
  EXPECT_EQ(FixedScaleClientSize(720, 400, 1), (ClientSize{804, 540 + 70 + 130}));
  // A tiny guest still gets a window 404 wide: 3 buttons a row, 4 rows.
  EXPECT_EQ(FixedScaleClientSize(40, 30, 1), (ClientSize{404, 30 + 140 + 130}));
  EXPECT_FALSE(FixedScaleClientSize(720, 400, 0).has_value());
}

TEST(Layout, ButtonRowsFollowTheWidth) {
  struct Row {
    int32_t clientWidth;
    int perRow, rows;
  };
  for (const Row& r : {Row{1164, 11, 2}, Row{1232, 12, 1}, Row{404, 3, 4}, Row{150, 1, 12}, Row{0, 1, 12}}) {
    const MainLayout layout = ComputeLayout(r.clientWidth, 700, 720, 400, 0);
    EXPECT_EQ(layout.buttonsPerRow, r.perRow) << r.clientWidth;
    EXPECT_EQ(layout.buttonRows, r.rows) << r.clientWidth;
  }
  const MainLayout narrow = ComputeLayout(150, 900, 720, 400, 0);
  EXPECT_EQ(narrow.buttons[11], (LayoutRect{4, 11 * 35 + 4, 102, 11 * 35 + 35}));
  EXPECT_EQ(narrow.panel.top, 12 * 35 + 6);
}

TEST(Layout, FitKeepsFourByThreeAndMultiplesOfFour) {
  for (int32_t cw : {100, 300, 641, 999, 1164, 1900}) {
    for (int32_t ch : {50, 200, 480, 761, 1200}) {
      for (auto [gw, gh] : {std::pair{720u, 400u}, {320u, 200u}, {1024u, 768u}, {0u, 0u}}) {
        const MainLayout layout = ComputeLayout(cw, ch, gw, gh, 0);
        const int32_t w = layout.screen.Width(), h = layout.screen.Height();
        EXPECT_GE(w, 4);
        EXPECT_GE(h, 3);
        EXPECT_EQ(w % 4, 0);
        EXPECT_EQ(w * 3, h * 4) << cw << "x" << ch;
      }
    }
  }
}

TEST(Layout, FitInTheDefaultWindow) {
  // The default 1180 x 820 window has a client of about 1164 x 761.
  const MainLayout layout = ComputeLayout(1164, 761, 1024, 768, 0);
  EXPECT_EQ(layout.buttonRows, 2);
  // Height decides: 761 - 76 - 116 = 569 -> 567 high, 756 wide.
  EXPECT_EQ(layout.screen.Width(), 756);
  EXPECT_EQ(layout.screen.Height(), 567);
  const int32_t m = (1164 - (756 + 56)) / 2;
  EXPECT_EQ(layout.panel, (LayoutRect{m, 76, m + 812, 76 + 567 + 104}));
  EXPECT_EQ(layout.screen.left, m + 28);
  EXPECT_EQ(layout.status, (LayoutRect{m + 28, layout.panel.bottom - 42, m + 812 - 28, layout.panel.bottom - 10}));
}

TEST(Layout, ShortWindowKeepsTheSmallestScreenAndClampsThePanel) {
  const MainLayout layout = ComputeLayout(1164, 150, 720, 400, 0);
  EXPECT_EQ(layout.screen.Width(), 4);
  EXPECT_EQ(layout.screen.Height(), 3);
  EXPECT_EQ(layout.panel.bottom, 150 - 8);
  EXPECT_EQ(layout.panel.left, (1164 - (4 + 56)) / 2);
}

}  // namespace
}  // namespace qel
