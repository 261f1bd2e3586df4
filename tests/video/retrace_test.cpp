// The beam model behind input status 1, driven by a clock held still or
// moved by hand.
#include <gtest/gtest.h>

#include "tests/video/frame_test_util.h"

namespace qel {
namespace {

struct Beam {
  platform::ManualClock clock;
  VideoAdapter video;
  explicit Beam(int type, uint8_t mode) {
    video.SetClock(&clock);
    video.SetAdapterType(type);
    video.Reset();
    EXPECT_TRUE(video.SetBiosMode(mode));
  }
  // The status as seen on the given line: the next read adds one step.
  uint8_t StatusAtLine(double line) {
    video.lineAccumulator = line - video.lineStepPerRead;
    return static_cast<uint8_t>(video.ReadPort(0x3DA));
  }
};

TEST(Retrace, ReadsAdvanceTheBeamWithoutTime) {
  Beam beam(2, 0x13);
  for (int i = 0; i < 32; ++i) beam.video.ReadPort(0x3DA);
  EXPECT_DOUBLE_EQ(beam.video.lineAccumulator, 1.0);
  EXPECT_EQ(beam.video.statusReads, 32u);
}

TEST(Retrace, HostTimeMovesTheBeamAndLongGapsAreIgnored) {
  Beam beam(2, 0x13);
  beam.video.ReadPort(0x3DA);
  const double before = beam.video.lineAccumulator;
  beam.clock.Advance(1'000'000);  // 1 ms at 70.087 Hz x 449 lines
  beam.video.ReadPort(0x3DA);
  EXPECT_NEAR(beam.video.lineAccumulator - before, 70.087 * 449 / 1000, 1e-9);
  const double afterMove = beam.video.lineAccumulator;
  beam.clock.Advance(300'000'000);  // a pause: more than 250 ms
  beam.video.ReadPort(0x3DA);
  EXPECT_DOUBLE_EQ(beam.video.lineAccumulator - afterMove, 0.0);
}

// A guest polling input status as fast as it can sees the display's own
// rate, not one driven by the number of reads: each read here finds the
// clock a microsecond later.
TEST(Retrace, RetraceRateFollowsTheClockWhilePolling) {
  const struct {
    uint8_t mode;
    double hertz;
  } cases[] = {{0x13, 70.087}, {0x12, 59.94}};
  for (const auto& c : cases) {
    Beam beam(2, c.mode);
    beam.video.ReadPort(0x3DA);
    const uint32_t start = beam.video.frameCounter;
    for (int i = 0; i < 1'000'000; ++i) {
      beam.clock.Advance(1'000);
      beam.video.ReadPort(0x3DA);
    }
    EXPECT_NEAR(beam.video.frameCounter - start, c.hertz, 1.5) << int(c.mode);
  }
}

TEST(Retrace, Mode13WindowsOnVga) {
  Beam beam(2, 0x13);
  for (int line = 0; line < 449; ++line) {
    const uint8_t status = beam.StatusAtLine(line);
    EXPECT_EQ((status & 1) != 0, line >= 400) << line;
    EXPECT_EQ((status & 8) != 0, line >= 403 && line < 446) << line;
  }
}

TEST(Retrace, Mode12RetraceWindow) {
  Beam beam(2, 0x12);
  EXPECT_EQ(beam.StatusAtLine(482) & 8, 0);
  EXPECT_EQ(beam.StatusAtLine(483) & 8, 8);
  EXPECT_EQ(beam.StatusAtLine(521) & 8, 8);
  EXPECT_EQ(beam.StatusAtLine(522) & 8, 0);
}

TEST(Retrace, HorizontalBlankInLastPartOfEachLine) {
  Beam beam(2, 0x13);
  EXPECT_EQ(beam.StatusAtLine(10.5) & 1, 0);
  EXPECT_EQ(beam.StatusAtLine(10.71) & 1, 0);
  EXPECT_EQ(beam.StatusAtLine(10.73) & 1, 1);
}

TEST(Retrace, RetraceEndCountedOncePerFrame) {
  Beam beam(2, 0x13);
  beam.StatusAtLine(0);
  const uint32_t start = beam.video.frameCounter;
  for (int i = 0; i < 3 * 449 * 32; ++i) beam.video.ReadPort(0x3DA);
  EXPECT_EQ(beam.video.frameCounter - start, 3u);
}

TEST(Retrace, CgaTimingComesFromCrtcWhenPlausible) {
  Beam beam(0, 0x03);
  beam.video.cr[0x06] = 0x7F;
  beam.video.cr[0x07] = 0x00;
  const CrtcTiming nominal = beam.video.NominalTiming();
  const CrtcTiming t = beam.video.ComputeCrtcTiming();
  EXPECT_DOUBLE_EQ(t.totalLines, nominal.totalLines);
  EXPECT_DOUBLE_EQ(t.retraceStart, nominal.retraceStart);

  beam.video.LoadTextModeRegisters(0x03);
  beam.video.miscOutput = 0x08;  // clock select 2: no known dot clock
  const CrtcTiming crtc = beam.video.ComputeCrtcTiming();
  EXPECT_DOUBLE_EQ(crtc.totalLines, 0xBF + 256 + 2);
  EXPECT_DOUBLE_EQ(crtc.visibleLines, 0x8F + 256 + 1);
  EXPECT_DOUBLE_EQ(crtc.retraceStart, 0x9C + 256);
  EXPECT_DOUBLE_EQ(crtc.retraceEnd, 0x19E);
  EXPECT_DOUBLE_EQ(crtc.refresh, nominal.refresh);
}

// CGA and EGA beams run on the run loop's time; a pause moves the origin so
// the paused time does not count.
TEST(Retrace, CgaBeamFollowsRunLoopTimeAndPauseShift) {
  Beam beam(0, 0x03);
  beam.video.SetRunLoopTime(5'000'000'000);
  beam.video.ReadPort(0x3DA);
  EXPECT_EQ(beam.video.lastClock, 5'000'000'000u);
  const double before = beam.video.lineAccumulator;
  beam.video.ShiftBeamClock(100'000'000);
  beam.video.SetRunLoopTime(5'102'000'000);  // 100 ms paused, 2 ms run
  beam.video.ReadPort(0x3DA);
  const CrtcTiming t = beam.video.ComputeCrtcTiming();
  EXPECT_NEAR(beam.video.lineAccumulator - before, 2.0 * t.refresh * t.totalLines / 1000, 1e-6);
}

TEST(Retrace, BeamWindowWraps) {
  EXPECT_TRUE(VideoAdapter::InBeamWindow(5, 440, 10, 449));
  EXPECT_TRUE(VideoAdapter::InBeamWindow(445, 440, 10, 449));
  EXPECT_FALSE(VideoAdapter::InBeamWindow(100, 440, 10, 449));
  EXPECT_FALSE(VideoAdapter::InBeamWindow(5, 7, 7, 449));
}

}  // namespace
}  // namespace qel
