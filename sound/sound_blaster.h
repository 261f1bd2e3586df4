// The Sound Blaster Pro: a DSP answering as version 3.02 at 220h with 8-bit
// DMA playback and recording on channel 1 and its interrupt on IRQ 7, the
// mixer, the OPL3 synthesizer (also at 388h) and the PC-speaker tone, all
// mixed into one host audio stream.
//
// Data flows one way: guest port writes set registers and start
// transfers; the audio pump, driven by host time from the run loop,
// renders the synthesizer, the DSP's output and the speaker tone, and the
// rendering pulls DMA bytes through the machine's DMA controller and raises
// the block-end interrupts through the callbacks. The card never touches
// the interrupt controllers or guest memory itself.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "machine/irq_callbacks.h"
#include "platform/clock.h"
#include "platform/wave_output.h"
#include "sound/audio_output.h"
#include "sound/opl3.h"
#include "sound/speaker_tone.h"

namespace qel {

class Dma8237;

class SoundBlaster {
 public:
  // Bounds of the guest-fed queues: a real DSP's output buffer is small,
  // and nothing a guest does may grow host memory without end.
  static constexpr size_t kOutputFifoCapacity = 64;
  static constexpr size_t kFetchBufferBytes = 4096;
  static constexpr size_t kDacQueueCapacity = 4096;
  static constexpr uint64_t kLongestBlock = 65536;

  // One direct-output byte and the host time it was written.
  struct DacSample {
    int64_t timeNs = 0;
    float level = 0;
  };

  // ---- sound_blaster.cpp: lifecycle, speaker tone and the audio pump ----
  SoundBlaster(Dma8237* dma, IrqCallback raise, IrqCallback lower);
  ~SoundBlaster();
  SoundBlaster(const SoundBlaster&) = delete;
  SoundBlaster& operator=(const SoundBlaster&) = delete;
  void Reset();
  void SetClock(platform::Clock* newClock);
  // Replaces the host output (tests and the headless runner capture it).
  void SetWaveOutput(std::unique_ptr<platform::WaveOutput> output);
  platform::WaveOutput* WaveOutputDevice() { return audio.Device(); }
  void SetSpeakerTone(bool on, double hz);
  bool SpeakerOn() const { return toneOn; }
  double SpeakerHz() const { return toneHz; }
  void OpenAudioOutput();
  void CloseAudioOutput();
  void PumpAudio(int64_t nowNs);
  void ResetAudioClock();
  // Whether anything would be heard: the pump renders only then.
  bool Sounding() const;
  // Renders one host buffer of everything the card plays.
  void RenderAll(std::span<float> left, std::span<float> right, uint32_t hostRate, int64_t startNs);

  // ---- dsp.cpp: ports, DSP commands and interrupts ----
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);
  void RaiseIrq(std::optional<uint32_t> line = std::nullopt);
  void LowerIrq();
  void ExecuteDspCommand();

  // ---- dsp_transfer.cpp: DMA playback and recording, DSP output ----
  void StartPlaybackDma(uint64_t length, bool autoInit, bool highSpeed);
  void StartRecordingDma(uint64_t length, bool autoInit, bool highSpeed);
  std::optional<uint8_t> FetchDmaSample();
  void EndDmaBlock();
  uint64_t PumpRecording(uint64_t byteLimit);
  void RenderDsp(size_t frames, float* left, float* right, uint32_t hostRate, int64_t startNs);

  // ---- mixer.cpp ----
  void ResetMixer();
  uint8_t ReadMixer();
  void WriteMixer(uint8_t value);
  double LeftGain() const;
  double RightGain() const;

  // ---- opl3.cpp: the FM synthesizer ----
  void WriteOplPort(uint32_t offset, uint8_t value);
  uint8_t ReadOplStatus(uint32_t offset);
  void WriteOplRegister(int bank, uint8_t reg, uint8_t value);
  void ResetOpl();
  bool OplAnyChannelActive() const;
  void RenderOpl(size_t frames, float* left, float* right, uint32_t hostRate);

  // The card's state, saved in this order from the reset latch on.
  Dma8237* dma;
  IrqCallback raiseCallback;
  IrqCallback lowerCallback;
  bool resetLatch = false;
  std::deque<uint8_t> outputFifo;
  int32_t currentCommand = -1;
  std::vector<uint8_t> arguments;
  int32_t expectedArguments = 0;
  uint32_t sampleRate = 11025;
  uint8_t timeConstant = 165;
  bool speakerEnabled = false;
  // The level the direct output holds, in [-1, 1).
  double dacLevel = 0;
  bool playbackAutoInit = false;
  bool exitAutoInit = false;
  uint64_t playbackBlockLength = 0;
  uint64_t playbackRemaining = 0;
  bool playbackActive = false;
  bool dmaPaused = false;
  bool playbackHighSpeed = false;
  bool recordingActive = false;
  bool recordingAutoInit = false;
  bool recordingHighSpeed = false;
  uint64_t recordingRemaining = 0;
  uint64_t recordingBlockLength = 0;
  uint64_t recordedBytes = 0;
  uint64_t recordingStarts = 0;
  uint64_t e2Commands = 0;
  uint64_t e2Bytes = 0;
  uint32_t irqLine = 7;
  uint32_t raisedLine = 7;
  uint32_t dmaChannel = 1;
  std::vector<uint8_t> fetchBuffer;
  uint64_t fetchPosition = 0;
  double resamplePhase = 0;
  double currentLeft = 0;
  double currentRight = 0;
  bool stereoToggle = false;
  bool stereoInput = false;
  int64_t silenceRemaining = 0;
  bool irqPending = false;
  uint8_t testRegister = 0;
  uint64_t commandsExecuted = 0;
  uint64_t playbackBytes = 0;
  uint64_t irqsRaised = 0;
  uint8_t mixerIndex = 0;
  uint8_t mixer[256] = {};
  uint64_t mixerReads = 0;
  uint64_t mixerWrites = 0;
  uint64_t stereoPairs = 0;
  uint64_t midiBytes = 0;
  uint8_t lastCommand = 0;
  uint32_t commandCounts[256] = {};
  uint64_t resetWrites = 0;
  uint64_t resetCompletions = 0;
  uint64_t dataReads = 0;
  uint64_t readStatusReads = 0;
  uint64_t writeStatusReads = 0;
  uint64_t commandWrites = 0;
  uint64_t forcedInterrupts = 0;
  // The PC-speaker tone; follows port 61h and timer channel 2, not saved.
  bool toneOn = false;
  double toneHz = 0;
  double tonePhase = 0;
  SpeakerTone toneWave;
  uint32_t portReads[16] = {};
  uint32_t portWrites[16] = {};
  OplState opl;
  AudioOutput audio;

  // Host-side state, not saved: direct-output bytes not yet rendered, and
  // the recording bytes owed by the time rendered so far.
  std::deque<DacSample> dacQueue;
  double recordingOwed = 0;

 private:
  void PushOutput(uint8_t value);
  void WriteReset(uint8_t value);
  void WriteCommand(uint8_t value);

  platform::Clock* clock = &platform::SystemClock();
};

}  // namespace qel
