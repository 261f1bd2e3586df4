// The Sound Blaster Pro with its OPL3 synthesizer and the PC-speaker tone.
// Until the card itself is built it answers as an absent card would: reset
// does nothing visible, registers read FFh, and no host audio is produced.
#pragma once
#include <cstdint>

#include "machine/irq_callbacks.h"

namespace qel {

class Dma8237;

class SoundBlaster {
 public:
  SoundBlaster(Dma8237* dma, IrqCallback raise, IrqCallback lower);
  ~SoundBlaster();

  void Reset();
  void SetSpeakerTone(bool on, double hz);
  void OpenAudioOutput();
  void CloseAudioOutput();
  void PumpAudio(int64_t nowNs);
  void ResetAudioClock();

  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);
  uint8_t ReadOplStatus(uint32_t offset);
  void WriteOplPort(uint32_t offset, uint8_t value);

  bool SpeakerOn() const { return speakerOn; }
  double SpeakerHz() const { return speakerHz; }

  // OPL timer start times (steady-clock ns, 0 = not running); the run loop
  // shifts them by every pause.
  int64_t oplTimerStart[2] = {0, 0};

 private:
  Dma8237* dma;
  IrqCallback raiseIrq;
  IrqCallback lowerIrq;
  bool speakerOn = false;
  double speakerHz = 0.0;
};

}  // namespace qel
