// The 8254 programmable interval timer: channel 0 drives IRQ 0, channel 2
// the speaker through port 61h.
#pragma once
#include <cstdint>

namespace qel {

struct PitChannel {
  uint16_t reload = 0;
  uint8_t accessMode = 3;
  uint8_t mode = 3;
  int64_t startTime = 0;  // steady-clock ns; never saved
};

class Pit8254 {
 public:
  void Reset();
  double ChannelFrequency(int channel) const;
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  PitChannel channels[3];
};

}  // namespace qel
