// The 8254 counters, computed from host time. The output level follows the
// channel's mode, as port 61h shows it for channel 2: the one-shot modes run
// down once and stay at their final level, the periodic ones repeat. Channel
// 0's periods are counted for IRQ 0 in every mode.
#include "machine/pit.h"

#include <cmath>
#include <limits>

namespace qel {

namespace {

uint32_t Divisor(uint16_t reload) { return reload == 0 ? 65536u : reload; }

}  // namespace

void Pit8254::Reset() {
  const int64_t now = clock->NowNs();
  for (auto& channel : channels) {
    channel = PitChannel{};
    channel.startTime = now;
  }
  channels[0].reload = 0;
  channels[0].mode = 3;
  channels[1].reload = 18;
  channels[1].mode = 2;
  channels[2].reload = 0;
  channels[2].mode = 3;
}

uint64_t Pit8254::Ticks(uint32_t channel) const {
  const int64_t elapsed = clock->NowNs() - channels[channel].startTime;
  if (elapsed <= 0) return 0;
  // Whole seconds and the remainder separately keep the product exact for
  // any run length without overflowing.
  const uint64_t seconds = static_cast<uint64_t>(elapsed) / 1'000'000'000u;
  const uint64_t rest = static_cast<uint64_t>(elapsed) % 1'000'000'000u;
  return seconds * 1193182u + rest * 1193182u / 1'000'000'000u;
}

double Pit8254::ChannelFrequency(uint32_t channel) const {
  if (channel >= 3) return 0.0;
  return kPitInputHz / Divisor(channels[channel].reload);
}

bool Pit8254::OutputLevel(uint32_t channel) const {
  if (channel >= 3) return false;
  const uint32_t n = Divisor(channels[channel].reload);
  const uint64_t ticks = Ticks(channel);
  switch (channels[channel].mode) {
    case 0:
    case 1:
      // Low from the load (or the gate's trigger) until the count runs out.
      return ticks >= n;
    case 2:
      // High but for the one input clock in which the count is 1.
      return n < 2 || ticks % n != n - 1;
    case 4:
    case 5:
      // A single low strobe when the count reaches 0.
      return ticks != n;
    default:
      // Square wave: high for the first (larger) half of the period.
      return ticks % n < (n + 1) / 2;
  }
}

uint16_t Pit8254::CurrentCount(uint32_t channel) const {
  if (channel >= 3) return 0;
  const uint32_t n = Divisor(channels[channel].reload);
  const uint64_t ticks = Ticks(channel);
  const uint8_t mode = channels[channel].mode;
  // The one-shot modes do not reload: past 0 the counter wraps and runs on.
  if (mode == 0 || mode == 1 || mode == 4 || mode == 5) return static_cast<uint16_t>(n - ticks);
  return static_cast<uint16_t>(n - ticks % n);
}

uint32_t Pit8254::TakeChannel0Periods() {
  PitChannel& channel = channels[0];
  const int64_t elapsed = clock->NowNs() - channel.startTime;
  if (elapsed <= 0) return 0;
  const double due = static_cast<double>(elapsed) / 1e9 * (kPitInputHz / Divisor(channel.reload));
  if (!(due > channel.periodsTaken)) return 0;
  const double owed = std::floor(due - channel.periodsTaken);
  channel.periodsTaken += owed;
  // The machine bounds what it keeps of a long stall; the count only has to
  // stay representable.
  constexpr double kLargest = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(owed < kLargest ? owed : kLargest);
}

void Pit8254::RestartChannel(uint32_t channel) {
  if (channel >= 3) return;
  channels[channel].startTime = clock->NowNs();
  channels[channel].periodsTaken = 0.0;
}

uint8_t Pit8254::ReadPort(uint16_t port) {
  const uint32_t index = static_cast<uint32_t>(port - 0x40);
  if (index >= 3) return 0xFF;
  PitChannel& channel = channels[index];
  const uint16_t value = channel.latchValid ? channel.latchedCount : CurrentCount(index);
  switch (channel.accessMode) {
    case 1:
      channel.latchValid = 0;
      return static_cast<uint8_t>(value);
    case 2:
      channel.latchValid = 0;
      return static_cast<uint8_t>(value >> 8);
    default:
      if (channel.readFlipFlop == 0) {
        channel.readFlipFlop = 1;
        return static_cast<uint8_t>(value);
      }
      channel.readFlipFlop = 0;
      channel.latchValid = 0;
      return static_cast<uint8_t>(value >> 8);
  }
}

void Pit8254::WritePort(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    const uint32_t index = value >> 6;
    if (index == 3) return;  // read-back command: not modelled
    PitChannel& channel = channels[index];
    const uint8_t access = (value >> 4) & 3;
    if (access == 0) {
      channel.latchedCount = CurrentCount(index);
      channel.readFlipFlop = 0;
      channel.latchValid = 1;
      return;
    }
    channel.accessMode = access;
    uint8_t mode = (value >> 1) & 7;
    if (mode >= 6) mode -= 4;  // 6 and 7 are aliases of modes 2 and 3
    channel.mode = mode;
    channel.writeFlipFlop = 0;
    channel.readFlipFlop = 0;
    channel.latchValid = 0;
    return;
  }
  const uint32_t index = static_cast<uint32_t>(port - 0x40);
  if (index >= 3) return;
  PitChannel& channel = channels[index];
  switch (channel.accessMode) {
    case 1:
      channel.reload = static_cast<uint16_t>((channel.reload & 0xFF00u) | value);
      break;
    case 2:
      channel.reload = static_cast<uint16_t>((value << 8) | (channel.reload & 0x00FFu));
      break;
    default:
      if (channel.writeFlipFlop == 0) {
        // The low byte alone loads nothing; the count restarts with the high byte.
        channel.partial = value;
        channel.writeFlipFlop = 1;
        return;
      }
      channel.writeFlipFlop = 0;
      channel.reload = static_cast<uint16_t>((value << 8) | (channel.partial & 0xFFu));
      channel.partial = channel.reload;
      break;
  }
  channel.readFlipFlop = 0;
  channel.latchValid = 0;
  channel.periodsTaken = 0.0;
  channel.startTime = clock->NowNs();
}

void Pit8254::ShiftStartTimes(int64_t pausedNs) {
  for (auto& channel : channels) channel.startTime += pausedNs;
}

}  // namespace qel
