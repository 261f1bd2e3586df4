// Geometry of the main window: where the twelve buttons, the framed panel,
// the screen child and the status strip go for a given client size, guest
// display size and scale mode, and which client size fits the guest in the
// fixed scale modes. Plain arithmetic, shared by the window and its tests.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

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
MainLayout ComputeLayout(int32_t clientWidth, int32_t clientHeight, uint32_t guestWidth, uint32_t guestHeight,
                         uint32_t scaleMode);
// The client size that shows the guest at 1:1 (scale mode 1) or 1:2 (mode 2);
// none in fit mode, where the window keeps the size the user gave it.
std::optional<ClientSize> FixedScaleClientSize(uint32_t guestWidth, uint32_t guestHeight, uint32_t scaleMode);

}  // namespace qel
