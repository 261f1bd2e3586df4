// The guest's sound on its way to the host: a clock that owes the host
// 44100 frames per second of elapsed time, and the 16 buffer slots of the
// host stream that rendered 512-frame buffers are queued into.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/wave_output.h"

namespace qel {

class AudioOutput {
 public:
  // Renders one buffer's frames into the two zeroed channels; startNs is
  // the host time the buffer's first frame stands for.
  using Renderer = std::function<void(std::span<float> left, std::span<float> right, int64_t startNs)>;

  static constexpr double kMostOwedFrames = 11025;  // 250 ms
  static constexpr double kHeadStartFrames = 2048;  // about 46 ms
  static constexpr int kMostBuffersPerPump = 8;
  static constexpr int64_t kRetryNs = 5'000'000'000;

  explicit AudioOutput(std::unique_ptr<platform::WaveOutput> device, int64_t nowNs = 0);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Replaces the host device; the stream is closed and opens again on the
  // next pump.
  void SetDevice(std::unique_ptr<platform::WaveOutput> newDevice);
  platform::WaveOutput* Device() { return device.get(); }

  void Open(int64_t nowNs);
  void Close();
  bool IsOpen() const { return open; }
  // Restarts the clock at now with nothing owed.
  void ResetClock(int64_t nowNs);
  // The card's reset: queued sound stops and the clock restarts.
  void ResetStream(int64_t nowNs);
  // Accrues the frames owed since the last pump and renders them, at most
  // eight buffers a call. sounding false means nothing would be heard: the
  // clock follows now and nothing is rendered.
  void Pump(int64_t nowNs, bool sounding, const Renderer& render);

  std::array<bool, platform::kWaveSlots> prepared{};
  int nextSlot = 0;
  int64_t clock = 0;
  double pending = 0;
  uint64_t framesWritten = 0;
  uint64_t buffersWritten = 0;
  // Frames rendered while no stream was open or every buffer was still
  // queued: the sound clock ran on and the host heard nothing of them.
  uint64_t framesDropped = 0;
  bool primed = false;
  int64_t retryTime = 0;

 private:
  int FreeSlot();

  std::unique_ptr<platform::WaveOutput> device;
  bool open = false;
};

}  // namespace qel
