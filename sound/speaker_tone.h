// The PC speaker's square wave, rendered band-limited: every edge of the
// wave is drawn as a step whose spectrum ends below the host's Nyquist
// frequency (a band-limited step, summed into the output a few samples
// ahead), so no harmonic folds back into the audible band however the tone's
// period falls on the host's samples. A tone above the audible range is
// silent, as the real speaker is.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

class SpeakerTone {
 public:
  // Fundamentals above this are not rendered.
  static constexpr double kAudibleLimitHz = 16000.0;

  // Adds `frames` samples of a square wave of +-amplitude at `hz` (off when
  // `on` is false) to both channels. `phase` is the wave's position in its
  // period, in [0, 1), carried from call to call.
  void Render(float* left, float* right, size_t frames, uint32_t hostRate, bool on, double hz, double amplitude,
              double& phase);
  // True while an edge's tail or a level is still to be played.
  bool Active() const { return level != 0.0 || tail; }
  void Reset();

 private:
  static constexpr int kHalfWidth = 16;  // samples on each side of an edge
  static constexpr int kPhases = 128;    // table points per sample
  static constexpr uint32_t kRing = 64;  // at least 2 x kHalfWidth

  void BuildTable(uint32_t hostRate);
  double StepResponse(double x) const;
  // An edge `offset` (0, 1] samples after the sample last played.
  void AddEdge(double offset, double jump);

  // The step response over [-kHalfWidth, kHalfWidth] samples for the rate
  // it was built for.
  std::vector<float> table;
  uint32_t tableRate = 0;
  double limitHz = kAudibleLimitHz;
  // The wave's level after every edge so far, and what the edges' tails
  // still add to the samples ahead.
  double level = 0.0;
  std::array<float, kRing> ahead{};
  uint32_t position = 0;
  bool tail = false;
};

}  // namespace qel
