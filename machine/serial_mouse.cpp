// COM1 (ports 3F8h-3FFh, interrupt line 4) and the two-button Microsoft
// serial mouse that is the only thing plugged into it. The UART keeps its
// register file and a receive FIFO; bytes the guest transmits vanish. The
// mouse answers "M" when DTR and RTS rise together, and once per run-loop
// pass the pump turns queued pointer motion into three-byte packets in the
// FIFO. The FIFO never holds more than kUartFifoCapacity bytes: the pump
// stops short of it, so a guest that never reads cannot grow host memory.
#include <algorithm>

#include "machine/machine.h"

namespace qel {

namespace {

constexpr uint8_t kDlab = 0x80;
constexpr uint8_t kDtrRts = 0x03;
constexpr int32_t kPendingLimit = 4096;
constexpr int32_t kQueuedMoveLimit = 8192;
constexpr uint32_t kPacketStep = 127;
constexpr int kPacketsPerPump = 64;
constexpr size_t kPacketBytes = 3;

int32_t Clamp(int64_t value, int32_t limit) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, -limit, limit));
}

}  // namespace

void Machine::ResetSerialMouse() {
  uartRxFifo.clear();
  uartDivisorLow = 0x60;  // 1200 baud
  uartDivisorHigh = 0;
  uartInterruptEnable = 0;
  uartInterruptId = 0x01;
  uartLineControl = 0;
  uartModemControl = 0;
  uartLineStatus = 0x60;   // transmitter empty
  uartModemStatus = 0xB0;  // DCD, DSR, CTS
  uartScratch = 0;
  uartFifoControl = 0;
  uartIdentArmed = true;
  serialPendingX = serialPendingY = 0;
  serialButtons = serialSentButtons = 0;
  serialHaveLastPoint = false;
  serialLastX = serialLastY = 0;
  serialAccumX = serialAccumY = 0.0;
  serialMoveQueue.clear();
  LowerIrq(4);
}

uint8_t Machine::ReadUart(uint8_t reg) {
  const bool dlab = (uartLineControl & kDlab) != 0;
  switch (reg & 7) {
    case 0: {
      if (dlab) return uartDivisorLow;
      uint8_t value = 0;
      if (!uartRxFifo.empty()) {
        value = uartRxFifo.front();
        uartRxFifo.pop_front();
      }
      UpdateUartInterrupt();
      return value;
    }
    case 1:
      return dlab ? uartDivisorHigh : uartInterruptEnable;
    case 2:
      return uartInterruptId;
    case 3:
      return uartLineControl;
    case 4:
      return uartModemControl;
    case 5:
      UpdateUartInterrupt();
      return uartLineStatus;
    case 6:
      return uartModemStatus;
    default:
      return uartScratch;
  }
}

void Machine::WriteUart(uint8_t reg, uint8_t value) {
  const bool dlab = (uartLineControl & kDlab) != 0;
  switch (reg & 7) {
    case 0:
      if (dlab) uartDivisorLow = value;
      return;
    case 1:
      if (dlab) {
        uartDivisorHigh = value;
        return;
      }
      uartInterruptEnable = value & 0x0F;
      UpdateUartInterrupt();
      return;
    case 2:
      uartFifoControl = value;
      if (value & 0x02) uartRxFifo.clear();
      UpdateUartInterrupt();
      return;
    case 3:
      uartLineControl = value;
      return;
    case 4: {
      // A mouse driver finds the mouse by dropping DTR and RTS and raising
      // them together; holding them up, or raising them again without a
      // drop in between, sends nothing.
      const bool wasBoth = (uartModemControl & kDtrRts) == kDtrRts;
      uartModemControl = value & 0x1F;
      const bool both = (value & kDtrRts) == kDtrRts;
      if (!both) {
        uartIdentArmed = true;
      } else if (!wasBoth && uartIdentArmed) {
        SendMouseIdentification();
        uartIdentArmed = false;
      }
      UpdateUartInterrupt();
      return;
    }
    case 7:
      uartScratch = value;
      return;
    default:
      return;
  }
}

void Machine::UpdateUartInterrupt() {
  const bool ready = !uartRxFifo.empty();
  uartLineStatus = static_cast<uint8_t>((uartLineStatus & 0xFE) | (ready ? 1 : 0));
  if (ready && (uartInterruptEnable & 0x01)) {
    uartInterruptId = 0x04;
    RaiseIrq(4);
  } else {
    uartInterruptId = 0x01;
    LowerIrq(4);
  }
}

void Machine::SendMouseIdentification() {
  uartRxFifo.clear();
  uartRxFifo.push_back('M');
  UpdateUartInterrupt();
  serialPendingX = serialPendingY = 0;
  serialMoveQueue.clear();
  serialSentButtons = serialButtons;
}

void Machine::SerialMouseMotion(int32_t dx, int32_t dy, uint8_t buttons) {
  serialButtons = buttons & 0x03;
  if (!SerialMouseListening()) return;
  if (dx == 0 && dy == 0) return;
  if (serialMoveQueue.empty()) {
    serialPendingX = Clamp(int64_t{serialPendingX} + dx, kPendingLimit);
    serialPendingY = Clamp(int64_t{serialPendingY} + dy, kPendingLimit);
    return;
  }
  SerialMouseMove& last = serialMoveQueue.back();
  // A full queue folds the motion into its last move whatever that move is,
  // so no run of home moves can grow it.
  if ((!last.homeFlag && last.step == kPacketStep) || serialMoveQueue.size() >= kSerialMoveQueueCapacity) {
    last.dx = Clamp(int64_t{last.dx} + dx, kQueuedMoveLimit);
    last.dy = Clamp(int64_t{last.dy} + dy, kQueuedMoveLimit);
    return;
  }
  serialMoveQueue.push_back({Clamp(dx, kQueuedMoveLimit), Clamp(dy, kQueuedMoveLimit), kPacketStep, false});
}

void Machine::PumpSerialMouse() {
  std::lock_guard<MachineMutex> guard(machineLock);
  if (!SerialMouseListening()) return;
  bool sent = false;
  for (int packet = 0; packet < kPacketsPerPump; ++packet) {
    if (uartRxFifo.size() + kPacketBytes > kUartFifoCapacity) break;
    int32_t dx = 0;
    int32_t dy = 0;
    if (!serialMoveQueue.empty()) {
      SerialMouseMove& move = serialMoveQueue.front();
      const int32_t step = static_cast<int32_t>(move.step == 0 ? kPacketStep : std::min(move.step, kPacketStep));
      dx = Clamp(move.dx, step);
      dy = Clamp(move.dy, step);
      move.dx -= dx;
      move.dy -= dy;
      if (move.dx == 0 && move.dy == 0) serialMoveQueue.pop_front();
    } else {
      dx = Clamp(serialPendingX, static_cast<int32_t>(kPacketStep));
      dy = Clamp(serialPendingY, static_cast<int32_t>(kPacketStep));
      serialPendingX -= dx;
      serialPendingY -= dy;
    }
    const uint8_t buttons = serialButtons;
    if (dx == 0 && dy == 0 && buttons == serialSentButtons) break;
    const uint8_t x = static_cast<uint8_t>(dx);
    const uint8_t y = static_cast<uint8_t>(dy);
    uartRxFifo.push_back(static_cast<uint8_t>(0x40 | ((buttons & 1) ? 0x20 : 0) | ((buttons & 2) ? 0x10 : 0) |
                                              ((y & 0xC0) >> 4) | ((x & 0xC0) >> 6)));
    uartRxFifo.push_back(x & 0x3F);
    uartRxFifo.push_back(y & 0x3F);
    serialSentButtons = buttons;
    sent = true;
  }
  if (sent) UpdateUartInterrupt();
}

}  // namespace qel
