// Geometry of the main window: where the twelve buttons, the framed panel,
// the screen child and the status strip go for a given client size, guest
// display size and scale mode, which client size fits the guest in the
// fixed scale modes, and which scale fits on the screen at all. Plain
// arithmetic, shared by the window and its tests.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qel {

struct LayoutRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const LayoutRect&) const = default;
};

constexpr int kButtonCount = 12;
constexpr int kButtonWidth = 98;
constexpr int kButtonHeight = 31;

struct MainLayout {
  int buttonsPerRow = 1;
  int buttonRows = 1;
  std::array<LayoutRect, kButtonCount> buttons{};
  LayoutRect panel, screen, status;
};

struct ClientSize {
  int32_t width = 0, height = 0;
  bool operator==(const ClientSize&) const = default;
};

// Buttons that fit in one row of a client area this wide (at least one).
int ButtonsPerRow(int32_t clientWidth);
// The layout for a client area and a guest display (sizes of 0 count as 1).
// At 1:1 and 1:2 the panel always holds the whole screen with the status
// strip below it: a client area too short for them (the window never lets
// itself be made smaller than LeastClientSize, so only while it is
// minimised) cuts the panel off at its bottom rather than put the strip
// over the picture.
MainLayout ComputeLayout(int32_t clientWidth, int32_t clientHeight, uint32_t guestWidth, uint32_t guestHeight,
                         uint32_t scaleMode);
// The client size that shows the guest at 1:1 (scale mode 1) or 1:2 (mode 2);
// none in fit mode, where the window keeps the size the user gave it.
std::optional<ClientSize> FixedScaleClientSize(uint32_t guestWidth, uint32_t guestHeight, uint32_t scaleMode);

// The least client size at which the panel is whole: below the buttons,
// inside the client area, and in fit mode with a screen (which the status
// strip under it matches in width) wide enough for the two drive lamps and
// the widest label of the disk lamp, diskLabelWidth pixels as drawn.
// Smaller, the lamps would be drawn over the panel's frame, or the panel cut
// off with its status strip pushed up over the screen and the buttons.
ClientSize MinimumClientSize(int32_t diskLabelWidth);
// The least client size the window may be given for the scale it shows
// (shownMode as ComputeLayout takes it): at 1:1 or 1:2 the size that holds
// the guest's whole picture at that scale with the status strip below it
// (FixedScaleClientSize), so that a user who drags the frame smaller stops
// there; in fit mode MinimumClientSize.
ClientSize LeastClientSize(int32_t diskLabelWidth, uint32_t guestWidth, uint32_t guestHeight, uint32_t shownMode);

// The scale the window shows the guest at. The window never grows past the
// work area of its monitor: when the scale the settings ask for (1:1 or 1:2)
// needs a larger window, the largest whole scale that fits is shown instead,
// and when not even 1:1 fits, the window takes the whole work area and the
// guest is scaled to fit it. Fit mode is shown as it is asked.
struct ScaleChoice {
  uint32_t shownMode = 0;            // 0 fit, 1 one to one, 2 one to two
  std::optional<ClientSize> client;  // the client size to give the window; none: keep the user's
  std::wstring notice;               // why the shown scale is not the asked one; empty when it is
  bool operator==(const ScaleChoice&) const = default;
};
// room is the largest client area the monitor's work area holds (the work
// area less the window's frame, caption and menu bar).
ScaleChoice ChooseScale(uint32_t guestWidth, uint32_t guestHeight, uint32_t scaleMode, ClientSize room);

// Where a window goes that would like to be at wanted: moved into the work
// area of its monitor as little as needed, its size kept. One larger than
// the area keeps its top-left corner (the caption) inside it.
LayoutRect PlaceInWorkArea(const LayoutRect& wanted, const LayoutRect& work);

// Where the status text goes in the status strip: to the right of the hard
// disk lamp's label, which is diskLabelWidth pixels wide as drawn, over the
// rest of the strip, textHeight high.
LayoutRect StatusTextRect(const LayoutRect& status, int32_t diskLabelWidth, int32_t textHeight);
// The drive lamps in the status strip: the floppy lamp at the strip's left,
// the hard disk lamp this far to its right, each label this far right of
// its lamp, and the labels' top below the strip's top.
// The offset leaves room for the floppy lamp's longest label, "FDD RO".
constexpr int32_t kDiskLampOffset = 92;
constexpr int32_t kLampLabelOffset = 18;
constexpr int32_t kLampLabelTop = 5;

}  // namespace qel
