// The band-limited square wave. The step response is the running integral
// of a Blackman-windowed sinc low-pass that cuts off at the audible limit;
// an edge at a fractional sample time adds (response - 1) x jump to the next
// 2 x kHalfWidth samples and the full jump to the level, so the output is
// the ideal band-limited wave delayed by kHalfWidth samples.
#include "sound/speaker_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel {

void SpeakerTone::Reset() {
  level = 0.0;
  ahead.fill(0.0f);
  position = 0;
  tail = false;
}

void SpeakerTone::BuildTable(uint32_t hostRate) {
  tableRate = hostRate;
  limitHz = std::min(kAudibleLimitHz, 0.36 * hostRate);
  const double cutoff = limitHz / hostRate;  // cycles per sample
  const int points = 2 * kHalfWidth * kPhases;
  std::vector<double> kernel(points + 1);
  for (int i = 0; i <= points; ++i) {
    const double x = static_cast<double>(i) / kPhases - kHalfWidth;
    const double arg = 2.0 * cutoff * x;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
    const double w = static_cast<double>(i) / points;
    const double window = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * w) + 0.08 * std::cos(4.0 * std::numbers::pi * w);
    kernel[i] = 2.0 * cutoff * sinc * window;
  }
  table.assign(points + 1, 0.0f);
  double sum = 0.0;
  std::vector<double> integral(points + 1, 0.0);
  for (int i = 1; i <= points; ++i) {
    sum += 0.5 * (kernel[i - 1] + kernel[i]);
    integral[i] = sum;
  }
  for (int i = 0; i <= points; ++i) table[i] = static_cast<float>(integral[i] / sum);
}

double SpeakerTone::StepResponse(double x) const {
  const double at = (x + kHalfWidth) * kPhases;
  if (at <= 0.0) return 0.0;
  const auto last = static_cast<double>(table.size() - 1);
  if (at >= last) return 1.0;
  const auto index = static_cast<size_t>(at);
  const double fraction = at - static_cast<double>(index);
  return table[index] + (table[index + 1] - table[index]) * fraction;
}

void SpeakerTone::AddEdge(double offset, double jump) {
  for (int j = 1; j <= 2 * kHalfWidth; ++j) {
    const double x = j - kHalfWidth - offset;
    ahead[(position + j - 1) % kRing] += static_cast<float>(jump * (StepResponse(x) - 1.0));
  }
  level += jump;
  tail = true;
}

void SpeakerTone::Render(float* left, float* right, size_t frames, uint32_t hostRate, bool on, double hz,
                         double amplitude, double& phase) {
  if (hostRate == 0) return;
  if (hostRate != tableRate) BuildTable(hostRate);
  const bool sounding = on && std::isfinite(hz) && hz > 0.0 && hz <= limitHz;
  if (!sounding && !Active()) return;
  if (!std::isfinite(phase) || phase < 0.0 || phase >= 1.0) phase = 0.0;
  // A tone that starts, stops or comes back from beyond the limit reaches
  // its level through a band-limited edge too.
  const double target = sounding ? (phase < 0.5 ? amplitude : -amplitude) : 0.0;
  if (target != level) AddEdge(1.0, target - level);
  const double step = sounding ? hz / hostRate : 0.0;
  bool anyTail = false;
  for (size_t i = 0; i < frames; ++i) {
    const float residual = ahead[position];
    ahead[position] = 0.0f;
    position = (position + 1) % kRing;
    const auto v = static_cast<float>(level + residual);
    left[i] += v;
    right[i] += v;
    if (!sounding) continue;
    // The edges between this sample and the next: at each half period.
    const double next = phase + step;
    for (double edge = phase < 0.5 ? 0.5 : 1.0; edge <= next; edge += 0.5) {
      const double wrapped = edge - std::floor(edge);
      AddEdge((edge - phase) / step, (wrapped == 0.5 ? -amplitude : amplitude) - level);
    }
    phase = next - std::floor(next);
  }
  for (float value : ahead) anyTail |= value != 0.0f;
  tail = anyTail;
}

}  // namespace qel
