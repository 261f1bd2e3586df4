// Host characters to code page 850, and pointer polls to motion.
#include "frontend/host_input.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qel {
namespace {

TEST(CodePage850, TableMatchesKnownCharacters) {
  struct Pair {
    char16_t unit;
    uint8_t byte;
  };
  for (const Pair& p : {Pair{u'A', 0x41},
                        {u'\u00C7', 0x80},
                        {u'\u00F8', 0x9B},
                        {u'\u00D8', 0x9D},
                        {u'\u00E3', 0xC6},
                        {u'\u0131', 0xD5},
                        {u'\u00DF', 0xE1},
                        {u'\u00B4', 0xEF},
                        {u'\u00A0', 0xFF},
                        {u'\u2588', 0xDB},
                        {u'\u00A7', 0xF5},
                        {u'\u03C0', 0},
                        {u'\u263A', 0}}) {
    EXPECT_EQ(UnicodeToCp850(p.unit), p.byte) << std::hex << int(p.unit);
  }
  // Every byte above 7Fh comes from exactly one character.
  int mapped = 0;
  for (uint32_t unit = 0x80; unit <= 0xFFFF; ++unit) mapped += UnicodeToCp850(static_cast<char16_t>(unit)) != 0;
  EXPECT_EQ(mapped, 128);
}

PointerSample Sample(int32_t x, int32_t y, uint8_t buttons, bool active = true, bool onScreen = true) {
  PointerSample s;
  s.cursorX = x;
  s.cursorY = y;
  s.screen = {100, 50, 741, 531};  // 641 x 481: the far edge is 1.0
  s.buttons = buttons;
  s.windowActive = active;
  s.pressedOnScreen = onScreen;
  return s;
}

TEST(PointerTracker, FirstReportResyncsAndRepeatsAreDropped) {
  PointerTracker tracker;
  auto first = tracker.Poll(Sample(420, 290, 0));
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->x, 0.5);
  EXPECT_DOUBLE_EQ(first->y, 0.5);
  EXPECT_TRUE(first->resync);
  EXPECT_FALSE(tracker.Poll(Sample(420, 290, 0)));
  auto moved = tracker.Poll(Sample(421, 290, 0));
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->resync);
}

TEST(PointerTracker, OutsideTheScreenSendsTheClampedEdgeWithNewButtons) {
  PointerTracker tracker;
  tracker.Poll(Sample(0, 0, 0));
  auto pressed = tracker.Poll(Sample(0, 0, kPointerLeft));
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->x, 0.0);
  EXPECT_EQ(pressed->y, 0.0);
  EXPECT_EQ(pressed->buttons, kPointerLeft);
  auto far = tracker.Poll(Sample(5000, 5000, kPointerLeft));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->x, 1.0);
  EXPECT_EQ(far->y, 1.0);
}

TEST(PointerTracker, ButtonsReachTheGuestOnlyWhileItsWindowIsActive) {
  PointerTracker tracker;
  auto elsewhere = tracker.Poll(Sample(200, 200, kPointerLeft | kPointerRight, false));
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->buttons, 0);
  auto here = tracker.Poll(Sample(200, 200, kPointerLeft | kPointerRight, true));
  ASSERT_TRUE(here);
  EXPECT_EQ(here->buttons, kPointerLeft | kPointerRight);
}

TEST(PointerTracker, AClickOnTheWindowsOwnControlsIsNoGuestClick) {
  // The cursor on a button below the screen, or on a menu dropped over it:
  // the press went to the window, and the guest sees the pointer only.
  PointerTracker tracker;
  tracker.Poll(Sample(300, 300, 0));
  for (const auto& [x, y] : {std::pair{300, 600}, std::pair{300, 300}}) {
    auto report = tracker.Poll(Sample(x, y, kPointerLeft, true, false));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->buttons, 0) << x << "," << y;
  }
  auto onScreen = tracker.Poll(Sample(300, 300, kPointerLeft, true, true));
  ASSERT_TRUE(onScreen);
  EXPECT_EQ(onScreen->buttons, kPointerLeft);
}

TEST(PointerTracker, ResyncAfterAStateLoadOrPause) {
  PointerTracker tracker;
  tracker.Poll(Sample(300, 300, 0));
  tracker.RequestResync();
  auto again = tracker.Poll(Sample(300, 300, 0));
  ASSERT_TRUE(again) << "a resync sends even an unchanged position";
  EXPECT_TRUE(again->resync);
  tracker.Invalidate();
  auto fresh = tracker.Poll(Sample(300, 300, 0));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->resync);
}

TEST(PointerTracker, ShortClickSeenThroughTheMessagesOwnButtons) {
  // The window passes the buttons a button message carries; a click whose
  // release came before the poll still shows as a press, then a release.
  PointerTracker tracker;
  tracker.Poll(Sample(300, 300, 0));
  auto down = tracker.Poll(Sample(300, 300, kPointerLeft));
  ASSERT_TRUE(down);
  EXPECT_EQ(down->buttons, kPointerLeft);
  auto up = tracker.Poll(Sample(300, 300, 0));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->buttons, 0);
}

}  // namespace
}  // namespace qel
