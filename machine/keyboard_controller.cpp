// The 8042 keyboard controller behind ports 60h and 64h, the system control
// port 61h and the fast A20 port 92h. The controller answers a small command
// set: replies queue ahead of the host's scan codes, the output port carries
// the A20 gate. The queues are fed by
// the guest (replies) and the host (scan codes) and both have a fixed
// capacity; a byte that finds its queue full is dropped, as a keyboard
// drops keys on an overrun. The pulse-output commands with bit 0 clear,
// and an output port written through D1h with bit 0 clear, pulse the
// board's reset line. No PS/2 mouse is attached: a byte sent to the
// auxiliary device (D4h) times out at once, as on a controller without
// one, with the time-out and auxiliary-data bits in the status and FEh in
// the output buffer.
#include <initializer_list>

#include "machine/machine.h"

namespace qel {

void Machine::SetA20Gate(bool enabled) {
  // The one place the gate changes: the processor drops the host pointers
  // it cached under the old state when the generation moves.
  if (a20Enabled != enabled) ++memoryMapGeneration;
  a20Enabled = enabled;
}

// The line stays raised while bytes wait, so a handler that reads one byte
// per interrupt still sees every byte, and a scan code behind a reply the
// guest never read still gets its own interrupt. Replies interrupt only
// while the command byte enables the keyboard interrupt, as on a PC; an
// auxiliary device's answer is no keyboard byte.
void Machine::UpdateKeyboardIrq() {
  const bool replyWaits = !kbcReplyQueue.empty() && !kbcAuxTimeout && (kbcCommandByte & 0x01) != 0;
  if (!kbcOutputQueue.empty() || replyWaits) {
    RaiseIrq(1);
  } else {
    LowerIrq(1);
  }
}

// Nothing typed before a boot or a reset reaches the guest after it.
void Machine::FlushKeyboard() {
  std::lock_guard<MachineMutex> guard(machineLock);
  {
    std::lock_guard<std::mutex> keys(keyboardLock);
    kbcOutputQueue.clear();
    kbcReplyQueue.clear();
    biosKeyQueue.clear();
    kbcAuxTimeout = false;
    kbcLastData = 0;
    kbcLastDataIsReply = false;
  }
  LowerIrq(1);
}

uint8_t Machine::ReadKeyboardData() {
  std::lock_guard<MachineMutex> guard(machineLock);
  std::lock_guard<std::mutex> keys(keyboardLock);
  if (!kbcReplyQueue.empty()) {
    const uint8_t value = kbcReplyQueue.front();
    kbcReplyQueue.pop_front();
    if (kbcReplyQueue.empty()) kbcAuxTimeout = false;
    kbcLastData = value;
    kbcLastDataIsReply = true;
    UpdateKeyboardIrq();
    return value;
  }
  if (!kbcOutputQueue.empty()) {
    const uint8_t value = kbcOutputQueue.front();
    kbcOutputQueue.pop_front();
    kbcLastData = value;
    kbcLastDataIsReply = false;
    UpdateKeyboardIrq();
    return value;
  }
  // An empty controller still holds its last byte, as an 8042 does: a guest
  // keyboard handler that reads port 60h and then chains to the BIOS leaves
  // the scan code there for the BIOS to read again.
  return kbcLastData;
}

uint8_t Machine::ReadKeyboardStatus() {
  std::lock_guard<MachineMutex> guard(machineLock);
  std::lock_guard<std::mutex> keys(keyboardLock);
  // Output buffer full, system flag and keyboard enabled; without a byte only
  // the latter two. The auxiliary device's time-out answer adds the time-out
  // and auxiliary-data bits while it waits.
  if (kbcAuxTimeout && !kbcReplyQueue.empty()) return 0x75;
  return (kbcReplyQueue.empty() && kbcOutputQueue.empty()) ? 0x14 : 0x15;
}

void Machine::WriteKeyboardData(uint8_t value) {
  std::lock_guard<MachineMutex> guard(machineLock);
  std::lock_guard<std::mutex> keys(keyboardLock);
  auto reply = [this](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      if (kbcReplyQueue.size() < kReplyQueueCapacity) kbcReplyQueue.push_back(b);
    }
  };
  if (kbcAwaitAuxByte) {
    kbcAwaitAuxByte = false;
    kbcAuxTimeout = true;
    reply({0xFE});
    UpdateKeyboardIrq();
    return;
  }
  if (kbcAwaitOutputPort) {
    kbcAwaitOutputPort = false;
    // Bit 0 of the output port is the processor's reset line, active low:
    // writing it clear resets the board, after which it reads set again.
    kbcOutputPort = static_cast<uint8_t>(value | 0x01);
    SetA20Gate((value & 0x02) != 0);
    if ((value & 0x01) == 0) RequestBoardReset("keyboard controller reset");
    return;
  }
  if (kbcAwaitCommandByte) {
    kbcAwaitCommandByte = false;
    kbcCommandByte = value;
    UpdateKeyboardIrq();
    return;
  }
  switch (value) {
    case 0xEE: reply({0xEE}); break;              // echo
    case 0xF2: reply({0xFA, 0xAB, 0x83}); break;  // identify: MF2 keyboard
    case 0xFF: reply({0xFA, 0xAA}); break;        // reset and self-test
    default: reply({0xFA}); break;                // every other byte is acknowledged
  }
  UpdateKeyboardIrq();
}

void Machine::WriteKeyboardCommand(uint8_t value) {
  std::lock_guard<MachineMutex> guard(machineLock);
  std::lock_guard<std::mutex> keys(keyboardLock);
  auto reply = [this](uint8_t b) {
    if (kbcReplyQueue.size() < kReplyQueueCapacity) kbcReplyQueue.push_back(b);
  };
  // A new command ends a pending D4h that got no byte.
  kbcAwaitAuxByte = false;
  switch (value) {
    case 0x20: reply(kbcCommandByte); break;
    case 0x60: kbcAwaitCommandByte = true; break;
    case 0xAA: reply(0x55); break;
    case 0xAB: reply(0x00); break;
    case 0xAD: kbcCommandByte |= 0x10; break;
    case 0xAE: kbcCommandByte &= static_cast<uint8_t>(~0x10); break;
    case 0xD0: reply(static_cast<uint8_t>((kbcOutputPort & 0xFD) | (a20Enabled ? 0x02 : 0x00))); break;
    case 0xD1: kbcAwaitOutputPort = true; break;
    case 0xD4: kbcAwaitAuxByte = true; break;
    default:
      // F0h-FFh pulse the output port's low four bits; bit 0 is the
      // processor's reset line, pulsed where the command's bit 0 is clear.
      if (value >= 0xF0 && (value & 0x01) == 0) RequestBoardReset("keyboard controller reset");
      break;
  }
  UpdateKeyboardIrq();
}

uint8_t Machine::ReadPort61() {
  std::lock_guard<MachineMutex> guard(machineLock);
  // Bit 4 is the memory refresh request, which guests poll to time short
  // delays; it flips on every read.
  refreshToggle ^= 0x10;
  uint8_t value = static_cast<uint8_t>((port61Value & 0x0F) | refreshToggle);
  // Bit 5 is timer 2's output while its gate (bit 0) is on, whether or not
  // the speaker (bit 1) listens: delay loops time themselves on it with the
  // speaker off.
  if ((port61Value & 1) != 0 && pit.OutputLevel(2)) value |= 0x20;
  return value;
}

void Machine::WritePort61(uint8_t value) {
  std::lock_guard<MachineMutex> guard(machineLock);
  // A rising gate starts timer 2's count over, as it triggers or reloads
  // the counter on the chip.
  if ((port61Value & 1) == 0 && (value & 1) != 0) pit.RestartChannel(2);
  port61Value = value;
  UpdateSpeakerGate();
}

}  // namespace qel
