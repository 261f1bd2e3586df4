// The mixer: 256 registers behind an index at 224h and data at 225h. Only
// the master volume (22h), the voice volume (04h) and the stereo switch
// (0Eh bit 1) change what is heard; the rest is storage that reads back.
// Writing register 00h, whatever the value, resets the mixer.
#include "sound/sound_blaster.h"

#include <algorithm>

namespace qel {

namespace {

constexpr double kVoiceHeadroom = 0.85;

double Volume(uint8_t reg, int shift) { return ((reg >> shift) & 7) / 7.0; }

}  // namespace

void SoundBlaster::ResetMixer() {
  std::fill(std::begin(mixer), std::end(mixer), uint8_t{0});
  for (uint8_t reg : {0x02, 0x04, 0x06, 0x22, 0x26}) mixer[reg] = 0x88;
}

uint8_t SoundBlaster::ReadMixer() {
  ++mixerReads;
  return mixer[mixerIndex];
}

void SoundBlaster::WriteMixer(uint8_t value) {
  ++mixerWrites;
  if (mixerIndex == 0x00) {
    ResetMixer();
    return;
  }
  mixer[mixerIndex] = value;
}

double SoundBlaster::LeftGain() const {
  return std::clamp(Volume(mixer[0x22], 5) * Volume(mixer[0x04], 5), 0.0, 1.0) * kVoiceHeadroom;
}

double SoundBlaster::RightGain() const {
  return std::clamp(Volume(mixer[0x22], 1) * Volume(mixer[0x04], 1), 0.0, 1.0) * kVoiceHeadroom;
}

}  // namespace qel
