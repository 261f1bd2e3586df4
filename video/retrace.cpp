// Retrace and display timing. The adapter has no scan-out clock: it keeps a
// beam position in lines that advances with host time whenever a guest
// samples it (input status 1, or a DAC write-index write). A small step per
// status read that finds the clock unchanged lets a polling loop see the
// beam move even when no host time passes between reads, and a gap over
// 250 ms (a pause, a slow host) does not move it at all.
#include <algorithm>
#include <cmath>

#include "video/video_adapter.h"

namespace qel {

namespace {

// std::round rounds halves away from zero, so 2.5 becomes 3.
double RoundHalfAway(double x) { return std::round(x); }

// fmod keeps the dividend's sign, so -3 modulo 449 gives -3, which is corrected to 446.
double PositiveModulo(double value, double total) {
  double m = std::fmod(value, total);
  if (m < 0) m += total;
  return m;
}

}  // namespace

bool VideoAdapter::InBeamWindow(double line, double start, double end, double total) {
  if (!(total > 0)) return false;
  const double s = PositiveModulo(start, total);
  const double e = PositiveModulo(end, total);
  if (s == e) return false;
  if (e > s) return line >= s && line < e;
  return line >= s || line < e;
}

// The 640-wide modes use a 25.175 MHz dot clock with 800 dots per line. At 525 lines this gives
// 59.94 Hz, and at 449 lines it gives 70.087 Hz. Other sizes add max(7%, 32) blank lines, so 600
// visible lines give 642 in total.
CrtcTiming VideoAdapter::NominalTiming() const {
  const uint32_t w = DisplayWidth();
  const uint32_t h = DisplayHeight();
  CrtcTiming t;
  if (w == 640 && (h == 350 || h == 400 || h == 480)) {
    const double total = h == 480 ? 525 : 449;
    t.refresh = 25175000.0 / (800.0 * total);
    t.totalLines = total;
    t.visibleLines = h;
    t.blankStart = h;
    t.blankEnd = total;
    t.retraceStart = h == 350 ? 387 : h == 400 ? 412 : 490;
    t.retraceEnd = t.retraceStart + 2;
    t.horizontalTotal = 100;
    t.horizontalDisplay = 80;
  } else {
    const double v = std::max<double>(h, 200);
    const double total = v + std::max(RoundHalfAway(0.07 * v), 32.0);
    t.refresh = 70.087;
    t.totalLines = total;
    t.visibleLines = v;
    t.blankStart = v;
    t.blankEnd = total;
    t.retraceStart = v + 3;
    t.retraceEnd = v + 7;
    const double hPixels = std::max<double>(w, 320);
    t.horizontalDisplay = hPixels / 8;
    // For 800 pixels, this gives (200 + 800) / 8 = 125 total characters, with 100 displayed.
    t.horizontalTotal = (std::max(RoundHalfAway(0.25 * hPixels), 160.0) + hPixels) / 8;
  }
  t.doubleScan = false;
  return t;
}

CrtcTiming VideoAdapter::ComputeCrtcTiming() const {
  const auto bit = [this](uint8_t reg, int b) { return (cr[reg] >> b) & 1u; };
  const double horizontalTotal = cr[0x00] + 5.0;
  const double horizontalDisplay = cr[0x01] + 1.0;
  const double totalLines = (cr[0x06] | bit(0x07, 0) << 8 | bit(0x07, 5) << 9) + 2.0;
  const double visible = (cr[0x12] | bit(0x07, 1) << 8 | bit(0x07, 6) << 9) + 1.0;
  const uint32_t blankStart = (cr[0x15] | bit(0x07, 3) << 8 | bit(0x09, 5) << 9) + 1;
  const uint32_t blankLow = blankStart & 0xFF;
  // CR16 holds only the low byte of the end, which is measured forward from the start's low byte
  // and goes a full 256 when it is not above it. With start 488 (low byte 232) and CR16 = 4, the
  // distance is 28 and the end is 517.
  const uint32_t blankEnd = blankStart + (cr[0x16] - blankLow + (cr[0x16] <= blankLow ? 256 : 0)) + 1;
  const uint32_t retraceStart = cr[0x10] | bit(0x07, 2) << 8 | bit(0x07, 7) << 9;
  const uint32_t endLow = cr[0x11] & 0x0Fu;
  // Only four end bits exist, and they replace the start's low nibble, adding 16 when they are not
  // past it. With start 490 (nibble 10), an end nibble of 12 gives 492 and an end nibble of 2
  // gives 498.
  const uint32_t retraceEnd = retraceStart - (retraceStart & 0x0F) + endLow + (endLow <= (retraceStart & 0x0F) ? 16 : 0);
  if (horizontalTotal < 40 || horizontalDisplay < 20 || horizontalDisplay > horizontalTotal || totalLines < 200 ||
      visible < 100 || visible > totalLines) {
    return NominalTiming();
  }
  CrtcTiming t;
  t.horizontalTotal = horizontalTotal;
  t.horizontalDisplay = horizontalDisplay;
  t.totalLines = totalLines;
  t.visibleLines = visible;
  t.blankStart = blankStart;
  t.blankEnd = blankEnd;
  t.retraceStart = retraceStart;
  t.retraceEnd = retraceEnd;
  // Only clocks 0 and 1 have known rates. Any other selection leaves refresh at 0, and the range
  // check then falls back to the nominal refresh. SR01 bit 0 picks 8- or 9-dot characters, and bit
  // 3 doubles the dots.
  const uint32_t clockSelect = (miscOutput >> 2) & 3;
  double refresh = 0;
  if (clockSelect <= 1) {
    const double clockHz = clockSelect == 0 ? 25175000.0 : 28322000.0;
    double dots = (sr[1] & 1) ? 8 : 9;
    if (sr[1] & 0x08) dots *= 2;
    refresh = clockHz / (dots * horizontalTotal * totalLines);
  }
  if (!std::isfinite(refresh) || refresh < 35 || refresh > 240) refresh = NominalTiming().refresh;
  t.refresh = refresh;
  t.doubleScan = (cr[0x09] & 0x80) != 0;
  return t;
}

// Bit 3 reports vertical retrace. Bit 0 reports that display is off, meaning vertical blank or the
// horizontal blank share of the current line. Adapter type 2 and above use fixed timing for the
// BIOS mode instead of the CRTC registers.
uint8_t VideoAdapter::ReadInputStatus1() {
  ++statusReads;
  double refresh, total, blankStart, blankEnd, retraceStart, retraceEnd, hTotal, hDisplay;
  uint64_t t;
  if (adapterType >= 2) {
    double visible;
    if (biosMode == 0x11 || biosMode == 0x12) {
      refresh = 59.94;
      total = 525;
      visible = 480;
    } else {
      refresh = 70.087;
      total = 449;
      // A height of 200 counts as 400 scan lines, and 0 counts as 350.
      visible = height == 200 ? 400 : height == 0 ? 350 : height;
    }
    blankStart = visible;
    blankEnd = total;
    retraceStart = std::min(visible + 3, total - 8);
    retraceEnd = total - 3;
    hTotal = 1;
    hDisplay = 0.72;
    t = NowNs();
  } else {
    const CrtcTiming timing = ComputeCrtcTiming();
    refresh = timing.refresh;
    total = timing.totalLines;
    blankStart = timing.blankStart;
    blankEnd = timing.blankEnd;
    retraceStart = timing.retraceStart;
    retraceEnd = timing.retraceEnd;
    hTotal = std::max(timing.horizontalTotal, 1.0);
    hDisplay = std::max(timing.horizontalDisplay, 1.0);
    t = runLoopTime != 0 ? runLoopTime : NowNs();
  }
  // The per-read step only stands in for time the clock did not show: a
  // poll that sees host time pass moves by that time alone, so the retrace
  // rate follows the clock however fast the guest polls.
  const bool timeStoodStill = lastClock == 0 || t == lastClock;
  double dt = lastClock == 0 ? 0.0 : (static_cast<double>(t) - static_cast<double>(lastClock)) / 1e6;
  if (dt < 0 || dt > 250) dt = 0;
  lastClock = t;
  // The step is milliseconds × Hz × lines / 1000. For example, 1 ms at 70.087 Hz with 449 lines
  // advances about 31.5 lines.
  lineAccumulator += dt * refresh * total / 1000.0 + (timeStoodStill ? lineStepPerRead : 0.0);
  const double position = PositiveModulo(lineAccumulator, total);
  const double line = std::floor(position);
  const bool vblank = InBeamWindow(line, blankStart, blankEnd, total);
  const bool retrace = InBeamWindow(line, retraceStart, retraceEnd, total);
  // Frames are counted on the falling edge of retrace as samples see it, so a retrace that lies
  // wholly between two samples is not counted.
  if (lastRetraceBit && !retrace) ++frameCounter;
  lastRetraceBit = retrace ? 1 : 0;
  uint8_t status = retrace ? 0x08 : 0x00;
  // The fraction of a line times hTotal is compared with hDisplay. On the fixed path, the last 28%
  // of each line reads as blank.
  if (vblank || (position - line) * hTotal >= hDisplay) status |= 0x01;
  return status;
}

// Advances the same beam without the per-read step, always from the CRTC registers, and records
// where a DAC burst starts. The line is halved under double scan.
void VideoAdapter::SampleBeamForBurst(uint8_t index) {
  const uint64_t t = runLoopTime != 0 ? runLoopTime : NowNs();
  const CrtcTiming timing = ComputeCrtcTiming();
  double dt = lastClock == 0 ? 0.0 : (static_cast<double>(t) - static_cast<double>(lastClock)) / 1e6;
  if (dt < 0 || dt > 250) dt = 0;
  lastClock = t;
  lineAccumulator += dt * timing.refresh * timing.totalLines / 1000.0;
  const double position = PositiveModulo(lineAccumulator, timing.totalLines);
  const double line = std::floor(position);
  const bool vblank = InBeamWindow(line, timing.blankStart, timing.blankEnd, timing.totalLines);
  const bool retrace = InBeamWindow(line, timing.retraceStart, timing.retraceEnd, timing.totalLines);
  if (lastRetraceBit && !retrace) ++frameCounter;
  lastRetraceBit = retrace ? 1 : 0;
  burstOpen = 1;
  burstCount = 0;
  burstFirstIndex = index;
  burstLine = static_cast<int32_t>(timing.doubleScan ? line / 2 : line);
  burstFrame = frameCounter;
  burstInVerticalBlank = vblank ? 1 : 0;
}

}  // namespace qel
