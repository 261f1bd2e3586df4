// The main window's geometry: button rows, the 4:3 screen in each scale
// mode, and the client size that fits the guest.
#include "frontend/layout.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// The scale shown for the scale asked, in the room a monitor's work area
// leaves for the client area (1264 x 965: a 1280 x 1024 screen less the
// frame, caption and menu bar).
struct ScaleCase {
  const char* name;
  uint32_t guestWidth, guestHeight, askedMode;
  ClientSize room;
  uint32_t shownMode;
  std::optional<ClientSize> client;
  const wchar_t* notice;
};

class ScaleFallback : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleFallback, ShowsTheLargestScaleThatFits) {
  const ScaleCase& c = GetParam();
  const ScaleChoice choice = ChooseScale(c.guestWidth, c.guestHeight, c.askedMode, c.room);
  EXPECT_EQ(choice.shownMode, c.shownMode);
  EXPECT_EQ(choice.client, c.client);
  EXPECT_EQ(choice.notice, c.notice);
}

constexpr ClientSize kScreen1280x1024{1264, 965};
const ScaleCase kScaleCases[] = {
    // 720x400 text: 1:1 needs 804 x 740, 1:2 needs 1524 x 1245.
    {"Text720x400OneToTwoFallsBackToOneToOne", 720, 400, 2, kScreen1280x1024, 1, ClientSize{804, 740},
     L"1:2 does not fit on this screen: showing 1:1"},
    {"Text720x400OneToOneFits", 720, 400, 1, kScreen1280x1024, 1, ClientSize{804, 740}, L""},
    {"Text720x400InExactlyItsRoom", 720, 400, 1, {804, 740}, 1, ClientSize{804, 740}, L""},
    {"Text720x400OnePixelShortScalesToFit", 720, 400, 1, {804, 739}, 0, ClientSize{804, 739},
     L"1:1 does not fit on this screen: scaled to fit"},
    {"Text720x400OneToTwoOnASmallScreen", 720, 400, 2, {624, 420}, 0, ClientSize{624, 420},
     L"1:2 does not fit on this screen: scaled to fit"},
    // 640x480 at 1:2 needs 1364 wide.
    {"Vga640x480OneToTwoFallsBackToOneToOne", 640, 480, 2, kScreen1280x1024, 1, ClientSize{724, 680},
     L"1:2 does not fit on this screen: showing 1:1"},
    {"Mode320x200OneToTwoFits", 320, 200, 2, kScreen1280x1024, 2, ClientSize{724, 680}, L""},
    // 1280x1024 needs 1452 wide even at 1:1.
    {"Svga1280x1024OneToOneScalesToFit", 1280, 1024, 1, kScreen1280x1024, 0, kScreen1280x1024,
     L"1:1 does not fit on this screen: scaled to fit"},
    {"Svga1280x1024OneToTwoScalesToFit", 1280, 1024, 2, kScreen1280x1024, 0, kScreen1280x1024,
     L"1:2 does not fit on this screen: scaled to fit"},
    {"FitIsShownAsAsked", 1280, 1024, 0, {300, 200}, 0, std::nullopt, L""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScaleFallback, ::testing::ValuesIn(kScaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScaleFallback, TheWindowNeverOutgrowsTheRoom) {
  for (auto [gw, gh] : {std::pair{720u, 400u}, {320u, 200u}, {640u, 480u}, {1024u, 768u}, {1600u, 1200u}}) {
    for (uint32_t mode : {1u, 2u}) {
      for (ClientSize room : {ClientSize{1264, 965}, ClientSize{1904, 1021}, ClientSize{790, 540}, ClientSize{2, 2}}) {
        const ScaleChoice choice = ChooseScale(gw, gh, mode, room);
        ASSERT_TRUE(choice.client.has_value());
        EXPECT_LE(choice.client->width, room.width) << gw << "x" << gh << " 1:" << mode;
        EXPECT_LE(choice.client->height, room.height) << gw << "x" << gh << " 1:" << mode;
        EXPECT_LE(choice.shownMode, mode);
        EXPECT_EQ(choice.notice.empty(), choice.shownMode == mode);
        // A fixed scale shown lays out whole in its client size.
        if (choice.shownMode != 0) {
          const MainLayout layout =
              ComputeLayout(choice.client->width, choice.client->height, gw, gh, choice.shownMode);
          EXPECT_LE(layout.panel.right, choice.client->width);
          EXPECT_LE(layout.screen.bottom + 14, layout.status.top);
        }
      }
    }
  }
}

TEST(Layout, StatusTextFollowsTheDiskLampsLabel) {
  const LayoutRect status{100, 600, 820, 632};
  // Lamp at 100 + 92, its label 18 further and 30 wide, then a lamp's width.
  EXPECT_EQ(StatusTextRect(status, 30, 19), (LayoutRect{252, 605, 820, 624}));
  EXPECT_EQ(StatusTextRect(status, 150, 19).left, 372);
  // A strip too narrow for any text leaves it no width rather than a
  // negative one.
  EXPECT_EQ(StatusTextRect(LayoutRect{14, 60, 200, 92}, 150, 19), (LayoutRect{286, 65, 286, 84}));
}

// The panel is whole at a client size when, in fit mode, it lies below the
// buttons and inside the client area uncut, and its status strip holds the
// two drive lamps and a disk label diskLabelWidth wide.
testing::AssertionResult PanelIsWhole(ClientSize client, int32_t diskLabelWidth, uint32_t gw, uint32_t gh) {
  const MainLayout layout = ComputeLayout(client.width, client.height, gw, gh, 0);
  int32_t buttonsBottom = 0;
  for (const LayoutRect& button : layout.buttons) buttonsBottom = std::max(buttonsBottom, button.bottom);
  const int32_t lamps = kDiskLampOffset + kLampLabelOffset + diskLabelWidth;
  if (layout.panel.top < buttonsBottom) return testing::AssertionFailure() << "the panel lies on the buttons";
  if (layout.panel.left < 0 || layout.panel.right > client.width) {
    return testing::AssertionFailure() << "the panel is wider than the client area";
  }
  if (layout.panel.bottom != layout.screen.bottom + 76 || layout.panel.bottom > client.height - 8) {
    return testing::AssertionFailure() << "the panel is cut at the bottom";
  }
  if (layout.status.top < layout.screen.bottom + 14) return testing::AssertionFailure() << "the strip is on the screen";
  if (layout.status.Width() < lamps) {
    return testing::AssertionFailure() << "the strip is " << layout.status.Width() << " wide for lamps of " << lamps;
  }
  return testing::AssertionSuccess();
}

// At 300x200 the lamps were drawn over the buttons: the window now keeps a
// least size at which the panel is whole, whatever the guest shows and
// however wide the disk lamp's label (its widest, "HDD (D: is C: in DOS,
// RO)", is some 170 pixels), and a few pixels less either way is not.
TEST(MinimumClientSize, PanelIsWholeAtTheLeastSizeAndAnyLarger) {
  for (int32_t label : {0, 28, 111, 170, 400}) {
    const ClientSize least = MinimumClientSize(label);
    SCOPED_TRACE(testing::Message() << "label " << label << ": least " << least.width << "x" << least.height);
    EXPECT_TRUE(least.width > 300 || least.height > 200);
    for (auto [gw, gh] : {std::pair{720u, 400u}, {320u, 200u}, {640u, 480u}, {1024u, 768u}, {1u, 1u}}) {
      for (int32_t more = 0; more <= 222; more += 37) {
        EXPECT_TRUE(PanelIsWhole({least.width + more, least.height}, label, gw, gh)) << gw << "x" << gh;
        EXPECT_TRUE(PanelIsWhole({least.width, least.height + more}, label, gw, gh)) << gw << "x" << gh;
      }
      EXPECT_FALSE(PanelIsWhole({least.width - 4, least.height}, label, gw, gh)) << gw << "x" << gh;
      EXPECT_FALSE(PanelIsWhole({least.width, least.height - 4}, label, gw, gh)) << gw << "x" << gh;
    }
  }
  // The window's usual label: the least size is 225x438, buttons in six rows.
  EXPECT_EQ(MinimumClientSize(28), (ClientSize{225, 438}));
}

// At 1:1 and 1:2 the screen keeps the guest's scale in any client area,
// and the status strip stays under it, below the bezel: a window too small
// for the scale once had its panel shortened to the client area, which put
// the strip over the picture.
TEST(FixedScaleLayout, StripStaysBelowThePictureInAnyClientArea) {
  for (auto [gw, gh] : {std::pair{720u, 400u}, {320u, 200u}, {640u, 480u}, {1024u, 768u}, {1u, 1u}}) {
    for (uint32_t mode : {1u, 2u}) {
      const ClientSize fitted = *FixedScaleClientSize(gw, gh, mode);
      const LayoutRect atScale = ComputeLayout(fitted.width, fitted.height, gw, gh, mode).screen;
      for (int32_t cw : {0, 1, 150, 404, fitted.width - 1, fitted.width, 1900}) {
        for (int32_t ch : {0, 1, 200, 528, fitted.height - 1, fitted.height, 1400}) {
          SCOPED_TRACE(testing::Message() << gw << "x" << gh << " 1:" << mode << " in " << cw << "x" << ch);
          const MainLayout layout = ComputeLayout(cw, ch, gw, gh, mode);
          EXPECT_EQ(layout.screen.Width(), atScale.Width());
          EXPECT_EQ(layout.screen.Height(), atScale.Height());
          EXPECT_GE(layout.status.top, layout.screen.bottom + 14);
          EXPECT_EQ(layout.status.left, layout.screen.left);
          EXPECT_EQ(layout.status.right, layout.screen.right);
          EXPECT_EQ(layout.panel.bottom, layout.status.bottom + 10);
        }
      }
    }
  }
}

// The window's least size follows the scale it shows: at 1:1 or 1:2 the
// client size the fit gives that scale, at which, and at any larger size,
// the picture is whole at its scale with the strip below it inside the
// client area; in fit mode, the panel's least size.
TEST(LeastClientSize, FixedScaleKeepsThePictureAndTheStripWhole) {
  for (int32_t label : {0, 28, 170}) {
    for (auto [gw, gh] : {std::pair{720u, 400u}, {320u, 200u}, {640u, 480u}, {1024u, 768u}, {40u, 30u}}) {
      EXPECT_EQ(LeastClientSize(label, gw, gh, 0), MinimumClientSize(label));
      for (uint32_t mode : {1u, 2u}) {
        const ClientSize least = LeastClientSize(label, gw, gh, mode);
        SCOPED_TRACE(testing::Message() << "label " << label << ", " << gw << "x" << gh << " 1:" << mode << ": least "
                                        << least.width << "x" << least.height);
        EXPECT_EQ(least, *FixedScaleClientSize(gw, gh, mode));
        for (int32_t more : {0, 1, 37, 300}) {
          const MainLayout layout = ComputeLayout(least.width + more, least.height + more / 2, gw, gh, mode);
          EXPECT_GE(layout.panel.left, 0);
          EXPECT_LE(layout.panel.right, least.width + more);
          EXPECT_LE(layout.panel.bottom, least.height + more / 2 - 8) << "the strip is cut off";
          EXPECT_GE(layout.status.top, layout.screen.bottom + 14);
        }
      }
    }
  }
  // A 320x200 guest at 1:1 with the window's usual label: the window once
  // took the panel's least size, 225x438, and now keeps 404x510.
  EXPECT_EQ(LeastClientSize(28, 320, 200, 1), (ClientSize{404, 510}));
  EXPECT_EQ(LeastClientSize(28, 320, 200, 2), (ClientSize{724, 680}));
}

}  // namespace
}  // namespace qel
