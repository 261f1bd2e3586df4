// The palette-burst tracker. The renderer draws a whole frame at once, so a
// guest that reloads the DAC while the beam is mid-screen would lose its
// second palette. A 3C8h write opens a burst and notes where the beam was,
// 3C9h writes count the entries, and the next access to any other port
// closes the burst here. Depending on the mode, the beam position and the
// burst's size, the closed burst becomes the top or bottom palette of the
// frame with a split line, or in mode 0Dh a set of eight colours for the
// rows below the CRTC line compare.
#include <algorithm>

#include "video/video_adapter.h"

namespace qel {

void VideoAdapter::TrackPaletteSplit() {
  if (!burstOpen) return;
  burstOpen = 0;
  if (dacWriteComponent != 0 || burstCount == 0) {
    // The burst ended inside an entry: nothing is taken from it.
    dacWriteComponent = 0;
    burstCount = 0;
    return;
  }
  const uint32_t n = burstCount;
  const uint32_t f = burstFirstIndex;
  const auto recordLastBurst = [this, n] {
    lastPalette = dac;
    lastValid = 1;
    lastBurstFrame = static_cast<int32_t>(burstFrame);
    lastBurstCount = n;
  };
  const bool planarMode = biosMode >= 0x0D && biosMode <= 0x12;

  if (biosMode == 0x0D && (adapterType == 2 || adapterType == 3) && n >= 8) {
    // The last eight entries written; the count may exceed the DAC, so the
    // index wraps at 256 like the DAC's own index.
    uint32_t start;
    if (n == 8) {
      start = f;
    } else if (f < 9 && f + n >= 16) {
      start = 8;
    } else if (f < 57 && f + n >= 64) {
      start = 56;
    } else {
      start = f + n - 8;
    }
    for (uint32_t i = 0; i < 8; ++i) thirdColourSet[i] = dac[(start + i) & 0xFF];
    splitPending = 1;
    if (splitStartSeen) {
      splitEnabled = 1;
      firstColourSet = thirdColourSet;
      splitPending = 0;
      splitStartSeen = 0;
    }
    recordLastBurst();
    return;
  }
  if (!planarMode || adapterType != 2 || n < 4) {
    recordLastBurst();
    return;
  }
  if (biosMode == 0x10 && (f == 0x38 || f == 0x08 || n >= 8)) {
    if (!lastValid) {
      if (burstInVerticalBlank || burstLine < 21) {
        topPalette = dac;
        topValid = 1;
      }
    } else if (static_cast<int64_t>(burstFrame) > lastBurstFrame) {
      if (!bottomValid && lastBurstCount >= 8) {
        bottomPalette = lastPalette;
        bottomValid = 1;
      }
      topPalette = dac;
      topValid = 1;
    } else if (static_cast<int64_t>(burstFrame) == lastBurstFrame) {
      topPalette = lastPalette;
      topValid = 1;
      bottomPalette = dac;
      bottomValid = 1;
    }
    if (topValid && bottomValid) splitLine = 60;
    recordLastBurst();
    return;
  }
  const int32_t h = height == 0 ? 200 : static_cast<int32_t>(std::min<uint32_t>(height, 0x7FFFFFFF));
  int32_t line = std::clamp(burstLine, 0, std::max(h - 1, 0));
  if (!burstInVerticalBlank && line >= 21) {
    if (biosMode == 0x10 && line >= 35 && line <= 100) {
      line = 60;
    } else if (line >= h - 2) {
      return;
    }
    bottomPalette = dac;
    bottomValid = 1;
    splitLine = line;
  } else {
    topPalette = dac;
    topValid = 1;
    if (!bottomValid) bottomPalette = dac;
  }
  recordLastBurst();
}

}  // namespace qel
