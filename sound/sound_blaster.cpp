#include "sound/sound_blaster.h"

#include <utility>

namespace qel {

SoundBlaster::SoundBlaster(Dma8237* dmaController, IrqCallback raise, IrqCallback lower)
    : dma(dmaController), raiseIrq(std::move(raise)), lowerIrq(std::move(lower)) {}

SoundBlaster::~SoundBlaster() { CloseAudioOutput(); }

void SoundBlaster::Reset() {
  SetSpeakerTone(false, 0.0);
  oplTimerStart[0] = oplTimerStart[1] = 0;
}

void SoundBlaster::SetSpeakerTone(bool on, double hz) {
  if (on && hz > 0) {
    speakerOn = true;
    speakerHz = hz < 1.0 ? 1.0 : (hz > 24000.0 ? 24000.0 : hz);
  } else {
    speakerOn = false;
    speakerHz = 0.0;
  }
}

void SoundBlaster::OpenAudioOutput() {}
void SoundBlaster::CloseAudioOutput() {}
void SoundBlaster::PumpAudio(int64_t) {}
void SoundBlaster::ResetAudioClock() {}
uint8_t SoundBlaster::ReadPort(uint16_t) { return 0xFF; }
void SoundBlaster::WritePort(uint16_t, uint8_t) {}
uint8_t SoundBlaster::ReadOplStatus(uint32_t) { return 0xFF; }
void SoundBlaster::WriteOplPort(uint32_t, uint8_t) {}

}  // namespace qel
