// The main window's layout arithmetic. The screen always keeps a 4:3 shape
// built from one unit u, the larger of a quarter of the guest width and a
// third of its height, so that 720x400 text and 640x480 graphics both fill it.
#include "frontend/layout.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

constexpr int kButtonPitchX = 102;
constexpr int kButtonPitchY = 35;

int64_t Unit(uint32_t guestWidth, uint32_t guestHeight) {
  const int64_t w = std::max<uint32_t>(guestWidth, 1);
  const int64_t h = std::max<uint32_t>(guestHeight, 1);
  return std::max((w + 3) / 4, (h + 2) / 3);
}

int ButtonRows(int perRow) { return (kButtonCount + perRow - 1) / perRow; }

}  // namespace

int ButtonsPerRow(int32_t clientWidth) {
  const int32_t cw = std::max(clientWidth, 1);
  return std::max((std::max(cw - 8, kButtonWidth) + 4) / kButtonPitchX, 1);
}

MainLayout ComputeLayout(int32_t clientWidth, int32_t clientHeight, uint32_t guestWidth, uint32_t guestHeight,
                         uint32_t scaleMode) {
  MainLayout layout;
  const int32_t cw = std::max(clientWidth, 1);
  const int32_t ch = clientHeight;
  const int n = ButtonsPerRow(cw);
  layout.buttonsPerRow = n;
  layout.buttonRows = ButtonRows(n);
  for (int i = 0; i < kButtonCount; ++i) {
    const int32_t x = (i % n) * kButtonPitchX + 4;
    const int32_t y = (i / n) * kButtonPitchY + 4;
    layout.buttons[i] = {x, y, x + kButtonWidth, y + kButtonHeight};
  }
  const int32_t top = layout.buttonRows * kButtonPitchY + 6;

  const int64_t u = Unit(guestWidth, guestHeight);
  int64_t width = 0, height = 0;
  if (scaleMode == 1) {
    width = 4 * u;
    height = 3 * u;
  } else if (scaleMode == 2) {
    width = 8 * u;
    height = 6 * u;
  } else {
    const int64_t availableHeight = std::max<int64_t>(ch - top - 116, 3);
    const int64_t availableWidth = std::max<int64_t>(cw - 84, 4);
    const double s =
        std::max(std::min(double(availableWidth) / double(4 * u), double(availableHeight) / double(3 * u)), 0.05);
    width = std::max<int64_t>(static_cast<int64_t>(std::floor(s * double(4 * u))), 4);
    width = std::max<int64_t>(width / 4 * 4, 4);
    height = width * 3 / 4;
    if (height > availableHeight) {
      height = availableHeight / 3 * 3;
      width = availableHeight / 3 * 4;
    }
  }
  // Guest sizes are bounded by the adapter, but the window must not wrap
  // its coordinates whatever it is given.
  width = std::min<int64_t>(width, 1 << 20);
  height = std::min<int64_t>(height, 1 << 20);
  const auto w = static_cast<int32_t>(width);
  const auto h = static_cast<int32_t>(height);

  const int32_t m = std::max((cw - (w + 56)) / 2, 14);
  // Fit mode has already made the screen small enough for the client area
  // (down to its least size, below which the panel is clamped); a fixed
  // scale keeps the strip under the picture whatever the client area.
  const bool fixed = scaleMode == 1 || scaleMode == 2;
  const int32_t panelBottom = top + h + 104;
  layout.panel = {m, top, m + w + 56, fixed ? panelBottom : std::min(panelBottom, ch - 8)};
  layout.screen = {m + 28, top + 28, m + 28 + w, top + 28 + h};
  layout.status = {m + 28, layout.panel.bottom - 42, layout.panel.right - 28, layout.panel.bottom - 10};
  return layout;
}

std::optional<ClientSize> FixedScaleClientSize(uint32_t guestWidth, uint32_t guestHeight, uint32_t scaleMode) {
  if (scaleMode != 1 && scaleMode != 2) return std::nullopt;
  int64_t u = Unit(guestWidth, guestHeight);
  if (scaleMode == 2) u *= 2;
  u = std::min<int64_t>(u, 1 << 18);
  const auto width = static_cast<int32_t>(std::max<int64_t>(4 * u + 84, 404));
  const int rows = ButtonRows(ButtonsPerRow(width));
  return ClientSize{width, static_cast<int32_t>(3 * u + rows * kButtonPitchY + 130)};
}

ClientSize MinimumClientSize(int32_t diskLabelWidth) {
  const int32_t lamps = kDiskLampOffset + kLampLabelOffset + std::clamp(diskLabelWidth, 0, 1 << 16);
  // Fit mode makes the screen a multiple of 4 wide and 3/4 of that high.
  const int32_t width = (lamps + 3) / 4 * 4;
  const int32_t height = width * 3 / 4;
  // One pixel more each way than the screen needs: fit mode reaches its
  // width through a floating-point scale, which may land a hair below.
  const int32_t clientWidth = width + 84 + 1;
  const int rows = ButtonRows(ButtonsPerRow(clientWidth));
  return {clientWidth, rows * kButtonPitchY + 6 + height + 116 + 1};
}

ClientSize LeastClientSize(int32_t diskLabelWidth, uint32_t guestWidth, uint32_t guestHeight, uint32_t shownMode) {
  // A fixed scale does not shrink the screen to the window, so the panel's
  // least size for fit mode says nothing there: the picture decides.
  const std::optional<ClientSize> fixed = FixedScaleClientSize(guestWidth, guestHeight, shownMode);
  return fixed ? *fixed : MinimumClientSize(diskLabelWidth);
}

ScaleChoice ChooseScale(uint32_t guestWidth, uint32_t guestHeight, uint32_t scaleMode, ClientSize room) {
  if (scaleMode != 1 && scaleMode != 2) return {scaleMode, std::nullopt, {}};
  const std::wstring asked = scaleMode == 2 ? L"1:2" : L"1:1";
  for (uint32_t mode = scaleMode; mode >= 1; --mode) {
    const std::optional<ClientSize> client = FixedScaleClientSize(guestWidth, guestHeight, mode);
    if (client->width > room.width || client->height > room.height) continue;
    if (mode == scaleMode) return {mode, client, {}};
    return {mode, client, asked + L" does not fit on this screen: showing 1:1"};
  }
  // Not even 1:1 fits: the window fills the room and the guest is scaled
  // into it as in fit mode.
  const ClientSize all{std::max(room.width, 1), std::max(room.height, 1)};
  return {0, all, asked + L" does not fit on this screen: scaled to fit"};
}

LayoutRect PlaceInWorkArea(const LayoutRect& wanted, const LayoutRect& work) {
  const int32_t width = wanted.Width(), height = wanted.Height();
  const int32_t left = std::max(work.left, std::min(wanted.left, work.right - width));
  const int32_t top = std::max(work.top, std::min(wanted.top, work.bottom - height));
  return {left, top, left + width, top + height};
}

LayoutRect StatusTextRect(const LayoutRect& status, int32_t diskLabelWidth, int32_t textHeight) {
  // A gap of a lamp's width keeps the text apart from the label before it.
  const int32_t left = status.left + kDiskLampOffset + kLampLabelOffset + std::max(diskLabelWidth, 0) + 12;
  const int32_t top = status.top + kLampLabelTop;
  return {left, top, std::max(left, status.right), top + std::max(textHeight, 1)};
}

}  // namespace qel
