// The 8254 programmable interval timer with its 1193182 Hz input clock.
// Channel 0 drives IRQ 0 through the machine's timer tick, channel 2 the
// PC speaker through port 61h. Counts are not stepped: a channel's count,
// output level and elapsed periods follow from the host time since the
// channel was last loaded.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace qel {

constexpr double kPitInputHz = 1193182.0;

// One counter. Fields are saved in this order; the start time is host time
// and is re-based rather than restored.
struct PitChannel {
  uint16_t reload = 0;  // 0 means 65536
  uint16_t partial = 0;
  uint16_t latchedCount = 0;
  uint8_t accessMode = 3;  // 1 low byte, 2 high byte, 3 low then high
  uint8_t mode = 3;
  uint8_t writeFlipFlop = 0;
  uint8_t readFlipFlop = 0;
  uint8_t latchValid = 0;
  int64_t startTime = 0;     // steady-clock ns of the last load
  double periodsTaken = 0.0;  // channel 0: periods already handed to the tick
};

class Pit8254 {
 public:
  void Reset();
  // The clock the counters run on; the machine hands over its own.
  void SetClock(platform::Clock* source) { clock = source ? source : &platform::SystemClock(); }

  double ChannelFrequency(uint32_t channel) const;
  bool OutputLevel(uint32_t channel) const;
  uint16_t CurrentCount(uint32_t channel) const;
  // Every channel 0 period that fell due since the last call.
  uint32_t TakeChannel0Periods();
  // Starts the count over from the reload value, as a rising gate does.
  void RestartChannel(uint32_t channel);
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);
  // Moves every start time later by a pause, so no periods accrue in it.
  void ShiftStartTimes(int64_t pausedNs);

  PitChannel channels[3];

 private:
  uint64_t Ticks(uint32_t channel) const;

  platform::Clock* clock = &platform::SystemClock();
};

}  // namespace qel
