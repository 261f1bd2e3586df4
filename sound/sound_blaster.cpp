// The card as a whole: construction, the full reset, the PC-speaker tone
// and the audio pump that renders everything it plays into the host
// stream. The DSP, the mixer and the synthesizer live in their own files.
#include "sound/sound_blaster.h"

#include <cmath>
#include <utility>

namespace qel {

// Reset runs from the constructor, so a new card starts in the same state as after a guest-visible
// reset. That includes the mixer, the synthesizer and an audio stream re-based to the clock's
// current time.
SoundBlaster::SoundBlaster(Dma8237* dmaController, IrqCallback raise, IrqCallback lower)
    : dma(dmaController),
      raiseCallback(std::move(raise)),
      lowerCallback(std::move(lower)),
      audio(platform::CreateHostWaveOutput(), platform::SystemClock().NowNs()) {
  Reset();
}

SoundBlaster::~SoundBlaster() { audio.Close(); }

void SoundBlaster::SetClock(platform::Clock* newClock) {
  // A null clock falls back to the system clock. The audio clock is re-based right away so that
  // the times later passed to PumpAudio share one time base with it.
  clock = newClock ? newClock : &platform::SystemClock();
  audio.ResetClock(clock->NowNs());
}

void SoundBlaster::SetWaveOutput(std::unique_ptr<platform::WaveOutput> output) {
  audio.SetDevice(std::move(output));
  // A new device gets the same re-basing, because its stream must count host time from the moment
  // it was attached.
  audio.ResetClock(clock->NowNs());
}

void SoundBlaster::Reset() {
  LowerIrq();
  resetLatch = false;
  outputFifo.clear();
  currentCommand = -1;
  arguments.clear();
  expectedArguments = 0;
  // The default rate and time constant agree: 256 - 1000000 / 11025 is about 165.3, which
  // truncates to 165.
  sampleRate = 11025;
  timeConstant = 165;
  speakerEnabled = false;
  // Turning the tone off here also zeroes its phase, so a tone started after the reset begins at
  // the start of its period.
  SetSpeakerTone(false, 0);
  toneWave.Reset();
  dacLevel = 0;
  dacQueue.clear();
  playbackAutoInit = exitAutoInit = false;
  playbackBlockLength = playbackRemaining = 0;
  playbackActive = dmaPaused = playbackHighSpeed = false;
  recordingActive = recordingAutoInit = recordingHighSpeed = false;
  recordingRemaining = recordingBlockLength = recordedBytes = recordingStarts = 0;
  recordingOwed = 0;
  e2Commands = e2Bytes = 0;
  irqLine = 7;
  raisedLine = 7;
  dmaChannel = 1;
  fetchBuffer.clear();
  fetchPosition = 0;
  resamplePhase = currentLeft = currentRight = 0;
  stereoToggle = stereoInput = false;
  silenceRemaining = 0;
  irqPending = false;
  testRegister = 0;
  commandsExecuted = playbackBytes = irqsRaised = 0;
  mixerReads = mixerWrites = stereoPairs = midiBytes = 0;
  lastCommand = 0;
  for (uint32_t& count : commandCounts) count = 0;
  resetWrites = resetCompletions = dataReads = readStatusReads = writeStatusReads = commandWrites = 0;
  forcedInterrupts = 0;
  for (int i = 0; i < 16; ++i) portReads[i] = portWrites[i] = 0;
  ResetMixer();
  ResetOpl();
  // The stream is reset last, after every piece of rendering state has been cleared.
  audio.ResetStream(clock->NowNs());
}

void SoundBlaster::SetSpeakerTone(bool on, double hz) {
  if (on && std::isfinite(hz) && hz > 0) {
    toneOn = true;
    // The frequency is clamped to [1, 24000] Hz, so 0.5 becomes 1 and 30000 becomes 24000. A
    // non-finite or non-positive value takes the else branch and silences the tone.
    toneHz = hz < 1.0 ? 1.0 : (hz > 24000.0 ? 24000.0 : hz);
  } else {
    toneOn = false;
    toneHz = 0;
    tonePhase = 0;
  }
}

void SoundBlaster::OpenAudioOutput() { audio.Open(clock->NowNs()); }

void SoundBlaster::CloseAudioOutput() { audio.Close(); }

void SoundBlaster::ResetAudioClock() { audio.ResetClock(clock->NowNs()); }

bool SoundBlaster::Sounding() const {
  // The direct output counts as sounding while written bytes wait in the queue, or while it holds
  // a nonzero level with the speaker enabled.
  const bool dac = !dacQueue.empty() || (dacLevel != 0 && speakerEnabled);
  return playbackActive || recordingActive || dac || silenceRemaining > 0 || OplAnyChannelActive() || toneOn ||
         toneWave.Active();
}

void SoundBlaster::RenderAll(std::span<float> left, std::span<float> right, uint32_t hostRate, int64_t startNs) {
  // Only as many frames as the shorter of the two spans are rendered, so a mismatched pair never
  // writes past either buffer.
  const size_t frames = left.size() < right.size() ? left.size() : right.size();
  RenderOpl(frames, left.data(), right.data(), hostRate);
  RenderDsp(frames, left.data(), right.data(), hostRate, startNs);
}

void SoundBlaster::PumpAudio(int64_t nowNs) {
  // The pump is told whether anything is sounding and calls back with host buffers. Every buffer
  // is rendered at the platform's fixed wave rate.
  audio.Pump(nowNs, Sounding(), [this](std::span<float> left, std::span<float> right, int64_t startNs) {
    RenderAll(left, right, platform::kWaveRate, startNs);
  });
}

}  // namespace qel
