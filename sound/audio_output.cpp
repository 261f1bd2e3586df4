// Host time decides how much sound is made: every pump owes the host the
// frames of the time since the last one, at most 250 ms of them after a
// stall, and renders them 512 frames at a time. The rendering is what moves
// the card on (DMA bytes fetched, blocks ended, interrupts raised), so it
// runs whether or not the host takes the result: with no stream, or with
// every buffer still queued, the frames are rendered and dropped, and a
// guest waiting for its block-end interrupt gets it on time.
#include "sound/audio_output.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qel {

AudioOutput::AudioOutput(std::unique_ptr<platform::WaveOutput> host, int64_t nowNs)
    : clock(nowNs), device(std::move(host)) {}

AudioOutput::~AudioOutput() { Close(); }

void AudioOutput::SetDevice(std::unique_ptr<platform::WaveOutput> newDevice) {
  Close();
  device = std::move(newDevice);
  retryTime = 0;
}

void AudioOutput::Open(int64_t nowNs) {
  if (open || !device) return;
  if (retryTime != 0 && nowNs < retryTime) return;
  if (!device->Open()) {
    retryTime = nowNs + kRetryNs;
    return;
  }
  open = true;
  retryTime = 0;
  bool any = false;
  for (int slot = 0; slot < platform::kWaveSlots; ++slot) {
    prepared[slot] = device->Prepare(slot);
    any = any || prepared[slot];
  }
  if (!any) {
    device->Close();
    open = false;
    retryTime = nowNs + kRetryNs;
    return;
  }
  nextSlot = 0;
  clock = nowNs;
  pending = 0;
}

void AudioOutput::Close() {
  if (!open) return;
  device->Reset();
  for (int slot = 0; slot < platform::kWaveSlots; ++slot) {
    if (prepared[slot]) device->Unprepare(slot);
    prepared[slot] = false;
  }
  device->Close();
  open = false;
  pending = 0;
  primed = false;
}

void AudioOutput::ResetClock(int64_t nowNs) {
  clock = nowNs;
  pending = 0;
  primed = false;
}

void AudioOutput::ResetStream(int64_t nowNs) {
  if (open) device->Reset();
  ResetClock(nowNs);
}

int AudioOutput::FreeSlot() {
  for (int i = 0; i < platform::kWaveSlots; ++i) {
    const int slot = (nextSlot + i) % platform::kWaveSlots;
    if (prepared[slot] && !device->Queued(slot)) {
      nextSlot = (slot + 1) % platform::kWaveSlots;
      return slot;
    }
  }
  return -1;
}

void AudioOutput::Pump(int64_t nowNs, bool sounding, const Renderer& render) {
  if (!open) Open(nowNs);
  if (!sounding) {
    // Sound starts from a fresh clock when it resumes.
    ResetClock(nowNs);
    return;
  }
  if (!primed) {
    // A stream gets a head start so that it never runs dry between pumps;
    // without one there is nothing to cover.
    if (open) pending = std::max(pending, kHeadStartFrames);
    primed = true;
  }
  double seconds = static_cast<double>(nowNs - clock) / 1e9;
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  pending = std::min(pending + seconds * platform::kWaveRate, kMostOwedFrames);
  clock = nowNs;

  constexpr size_t kFrames = platform::kWaveSlotFrames;
  std::array<float, kFrames> left;
  std::array<float, kFrames> right;
  std::array<int16_t, kFrames * platform::kWaveChannels> samples;
  for (int made = 0; pending >= kFrames && made < kMostBuffersPerPump; ++made) {
    const int slot = open ? FreeSlot() : -1;
    const auto startNs = clock - static_cast<int64_t>(pending * 1e9 / platform::kWaveRate);
    left.fill(0.0f);
    right.fill(0.0f);
    render(left, right, startNs);
    pending -= kFrames;
    if (slot < 0) {
      framesDropped += kFrames;
      continue;
    }
    for (size_t i = 0; i < kFrames; ++i) {
      auto toSample = [](float v) {
        if (!std::isfinite(v)) return int16_t{0};
        const double clipped = std::clamp(static_cast<double>(v), -1.0, 1.0);
        return static_cast<int16_t>(std::lround(clipped * 32767.0));
      };
      samples[2 * i] = toSample(left[i]);
      samples[2 * i + 1] = toSample(right[i]);
    }
    if (!device->Write(slot, samples)) {
      // The frames are gone with the buffer; the clock does not make them
      // again, or a device that refuses every buffer would stop the card.
      framesDropped += kFrames;
      break;
    }
    framesWritten += kFrames;
    ++buffersWritten;
  }
}

}  // namespace qel
