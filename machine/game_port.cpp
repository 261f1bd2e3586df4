// The game port at 201h. A write fires the four one-shots; the axis bits
// then read 1 for a number of reads that grows with the stick's position,
// which is how guests time the resistance. The length is counted in reads,
// not in time, so the answer does not depend on the processor speed.
#include "machine/machine.h"

namespace qel {

void Machine::SetJoystickState(bool present, uint16_t x, uint16_t y, uint8_t buttons) {
  std::lock_guard<MachineMutex> guard(machineLock);
  joystickPresent = present;
  joystickX = x;
  joystickY = y;
  joystickButtons = buttons & 0x0F;
}

void Machine::WriteGamePort() {
  std::lock_guard<MachineMutex> guard(machineLock);
  gamePortReads = 0;
  gamePortStampCycles = cpu.cycles;
}

uint8_t Machine::ReadGamePort() {
  std::lock_guard<MachineMutex> guard(machineLock);
  if (!joystickPresent) return 0xFF;
  if (gamePortReads != UINT32_MAX) ++gamePortReads;
  auto expired = [this](uint16_t position) {
    return gamePortReads > (uint32_t{position} * 232u + 32767u) / 65535u + 8u;
  };
  uint8_t value = 0xFF;
  if (expired(joystickX)) value &= static_cast<uint8_t>(~0x01);
  if (expired(joystickY)) value &= static_cast<uint8_t>(~0x02);
  value &= static_cast<uint8_t>(~((joystickButtons & 0x0F) << 4));
  return value;
}

}  // namespace qel
