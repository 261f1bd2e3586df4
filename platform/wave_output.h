// The host's wave output: one stream of 44100 Hz, 2-channel, 16-bit PCM,
// fed through a fixed set of numbered buffer slots that the caller polls
// for completion. There are no callbacks and no threads: the machine thread
// renders, queues and polls.
//
// On Windows the host implementation is the WinMM wave mapper. Elsewhere,
// and wherever a test or the headless runner asks for it, a capture sink
// takes the stream's place: it plays nothing and records what would have
// been played.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"

namespace qel::platform {

constexpr uint32_t kWaveRate = 44100;
constexpr uint32_t kWaveChannels = 2;
constexpr int kWaveSlots = 16;
constexpr size_t kWaveSlotFrames = 512;
constexpr size_t kWaveSlotBytes = kWaveSlotFrames * kWaveChannels * sizeof(int16_t);

class WaveOutput {
 public:
  virtual ~WaveOutput() = default;
  // Opens the default output device; false when the host has none.
  virtual bool Open() = 0;
  // Prepares slot 0..kWaveSlots-1 for use; false when the host refuses it.
  virtual bool Prepare(int slot) = 0;
  // Whether the slot's last buffer is still queued for playing.
  virtual bool Queued(int slot) = 0;
  // Queues one slot of interleaved samples (left first); false when the
  // host refuses the buffer.
  virtual bool Write(int slot, std::span<const int16_t> samples) = 0;
  // Stops playing and hands every queued buffer back.
  virtual void Reset() = 0;
  virtual void Unprepare(int slot) = 0;
  virtual void Close() = 0;
};

// The host's default output device.
std::unique_ptr<WaveOutput> CreateHostWaveOutput();

// A sink that finishes every buffer at once. It keeps the first
// memoryFrameLimit frames in memory (for tests) and, when given a path,
// writes everything to a WAV file; the file's header is completed by
// Finish, which the destructor also calls.
class WaveCapture final : public WaveOutput {
 public:
  explicit WaveCapture(size_t memoryFrameLimit = 0);
  ~WaveCapture() override;
  WaveCapture(const WaveCapture&) = delete;
  WaveCapture& operator=(const WaveCapture&) = delete;

  // Starts a WAV file at path; false with error set when it cannot be made.
  bool StartFile(const std::wstring& path, std::wstring& error);
  // Completes the WAV header; false when the file could not be written.
  bool Finish();

  bool Open() override;
  bool Prepare(int slot) override { return slot >= 0 && slot < kWaveSlots; }
  bool Queued(int) override { return false; }
  bool Write(int slot, std::span<const int16_t> samples) override;
  void Reset() override {}
  void Unprepare(int) override {}
  void Close() override { open = false; }

  // Interleaved samples, left first, up to the memory limit.
  const std::vector<int16_t>& Samples() const { return samples; }
  uint64_t FramesWritten() const { return framesWritten; }
  uint64_t Opens() const { return opens; }
  bool FileFailed() const { return fileFailed; }
  // The host error code of the last failed file operation.
  uint32_t FileError() const { return file.LastError(); }

 private:
  size_t memoryLimit;
  std::vector<int16_t> samples;
  uint64_t framesWritten = 0;
  uint64_t opens = 0;
  bool open = false;
  File file;
  bool fileOpen = false;
  bool fileFailed = false;
  uint64_t fileDataBytes = 0;
};

}  // namespace qel::platform
