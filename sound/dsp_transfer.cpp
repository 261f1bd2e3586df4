// DMA playback and recording, and the DSP's share of each host buffer.
//
// Playback reads guest memory through the DMA controller in chunks of up to
// 4096 bytes and steps through them at the DSP's sample rate as host frames
// are rendered, holding each sample until the next; the byte that ends a
// block raises the interrupt. Recording writes silence into the guest at
// the sample rate for the time rendered, so it keeps the pace a real
// converter would. Direct-output bytes are played back at the times they
// were written, each held until the next.
#include <algorithm>
#include <cmath>

#include "machine/dma.h"
#include "sound/sound_blaster.h"

namespace qel {

namespace {

constexpr double kSampleScale = 0.0078125;  // 1/128
constexpr double kDacGain = 0.5;
constexpr double kToneAmplitude = 0.16;
constexpr size_t kRecordChunk = 1024;
constexpr int kRecordTransfers = 8;

}  // namespace

void SoundBlaster::StartPlaybackDma(uint64_t length, bool autoInit, bool highSpeed) {
  recordingActive = false;
  playbackAutoInit = autoInit;
  exitAutoInit = false;
  playbackHighSpeed = highSpeed;
  playbackBlockLength = playbackRemaining = std::max<uint64_t>(length, 1);
  playbackActive = true;
  dmaPaused = false;
  speakerEnabled = true;
  fetchBuffer.clear();
  fetchPosition = 0;
  resamplePhase = currentLeft = currentRight = 0;
  stereoToggle = false;
  silenceRemaining = 0;
  LowerIrq();
}

void SoundBlaster::StartRecordingDma(uint64_t length, bool autoInit, bool highSpeed) {
  playbackActive = false;
  dmaPaused = false;
  recordingAutoInit = autoInit;
  recordingHighSpeed = highSpeed;
  recordingActive = true;
  ++recordingStarts;
  recordingRemaining = recordingBlockLength = std::max<uint64_t>(length, 1);
  // The converter starts now: nothing is owed for the time before.
  recordingOwed = 0;
  LowerIrq();
}

std::optional<uint8_t> SoundBlaster::FetchDmaSample() {
  if (!playbackActive || dmaPaused) return std::nullopt;
  if (playbackRemaining == 0) {
    EndDmaBlock();
    if (!playbackActive) return std::nullopt;
  }
  if (fetchPosition >= fetchBuffer.size()) {
    if (!dma) return std::nullopt;
    fetchBuffer = dma->ReadForDevice(dmaChannel, std::min<uint64_t>(playbackRemaining, kFetchBufferBytes),
                                     playbackAutoInit);
    fetchPosition = 0;
    // A masked or unprogrammed channel gives nothing: playback waits.
    if (fetchBuffer.empty()) return std::nullopt;
  }
  const uint8_t byte = fetchBuffer[static_cast<size_t>(fetchPosition++)];
  --playbackRemaining;
  ++playbackBytes;
  if (playbackRemaining == 0) EndDmaBlock();
  return byte;
}

void SoundBlaster::EndDmaBlock() {
  RaiseIrq();
  if (playbackAutoInit && !exitAutoInit) {
    playbackRemaining = playbackBlockLength != 0 ? playbackBlockLength : kLongestBlock;
    return;
  }
  playbackActive = playbackAutoInit = exitAutoInit = playbackHighSpeed = false;
}

uint64_t SoundBlaster::PumpRecording(uint64_t byteLimit) {
  if (!recordingActive || dmaPaused || !dma) return 0;
  uint8_t silence[kRecordChunk];
  std::fill(std::begin(silence), std::end(silence), 0x80);
  uint64_t delivered = 0;
  for (int transfer = 0; transfer < kRecordTransfers && delivered < byteLimit; ++transfer) {
    const uint64_t ask = std::max<uint64_t>(1, std::min({recordingRemaining, byteLimit - delivered, uint64_t{kRecordChunk}}));
    const uint64_t accepted = dma->WriteFromDevice(dmaChannel, silence, ask, recordingAutoInit);
    if (accepted == 0) break;
    recordedBytes += accepted;
    delivered += accepted;
    recordingRemaining -= std::min(accepted, recordingRemaining);
    if (recordingRemaining == 0) {
      RaiseIrq();
      if (!recordingAutoInit) {
        recordingActive = false;
      } else {
        recordingRemaining = recordingBlockLength != 0 ? recordingBlockLength : kLongestBlock;
      }
      break;
    }
  }
  return delivered;
}

void SoundBlaster::RenderDsp(size_t frames, float* left, float* right, uint32_t hostRate, int64_t startNs) {
  if (frames == 0 || hostRate == 0) return;

  // Recording: the bytes the converter would have made in this time.
  if (recordingActive && !dmaPaused) {
    recordingOwed += static_cast<double>(sampleRate) * static_cast<double>(frames) / hostRate;
    // A block end ends a pump; the bytes owed after it go on in the next.
    while (recordingActive && recordingOwed >= 1.0) {
      const uint64_t delivered = PumpRecording(static_cast<uint64_t>(recordingOwed));
      if (delivered == 0) break;
      recordingOwed -= static_cast<double>(delivered);
    }
    // What the guest's DMA could not take is lost, as on the card.
    recordingOwed = std::min(recordingOwed, 1.0);
  } else {
    recordingOwed = 0;
  }

  // Direct output, sample and hold at the bytes' own times.
  if (!dacQueue.empty() || dacLevel != 0) {
    const double frameNs = 1e9 / hostRate;
    for (size_t i = 0; i < frames; ++i) {
      const auto t = startNs + static_cast<int64_t>(static_cast<double>(i) * frameNs);
      while (!dacQueue.empty() && dacQueue.front().timeNs <= t) {
        dacLevel = dacQueue.front().level;
        dacQueue.pop_front();
      }
      if (speakerEnabled && dacLevel != 0) {
        const auto v = static_cast<float>(dacLevel * kDacGain);
        left[i] += v;
        right[i] += v;
      }
    }
  }

  // Command 80h: silence counted in samples, then an interrupt.
  if (silenceRemaining > 0) {
    const auto step = std::max<int64_t>(1, std::llround(static_cast<double>(sampleRate) * frames / hostRate));
    silenceRemaining -= step;
    if (silenceRemaining < 1) {
      silenceRemaining = 0;
      RaiseIrq();
    }
  }

  // The PC-speaker tone: a band-limited square wave on both channels.
  toneWave.Render(left, right, frames, hostRate, toneOn, toneHz, kToneAmplitude, tonePhase);

  // DMA playback.
  if (!playbackActive || dmaPaused || !speakerEnabled) return;
  const double step = static_cast<double>(sampleRate) / std::max<uint32_t>(hostRate, 8000);
  const double leftGain = LeftGain();
  const double rightGain = RightGain();
  const bool stereo = (mixer[0x0E] & 0x02) != 0;
  for (size_t i = 0; i < frames; ++i) {
    resamplePhase += step;
    while (resamplePhase >= 1.0 && playbackActive && !dmaPaused) {
      resamplePhase -= 1.0;
      const std::optional<uint8_t> byte = FetchDmaSample();
      if (!byte) {
        // Playback waits for its channel; the phase does not run away.
        resamplePhase = 0;
        break;
      }
      const double s = (*byte - 128) * kSampleScale;
      if (!stereo) {
        currentLeft = currentRight = s;
      } else if (!stereoToggle) {
        currentLeft = s;
        stereoToggle = true;
      } else {
        currentRight = s;
        stereoToggle = false;
        ++stereoPairs;
      }
    }
    left[i] += static_cast<float>(leftGain * currentLeft);
    right[i] += static_cast<float>(rightGain * currentRight);
  }
}

}  // namespace qel
