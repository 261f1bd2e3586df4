// The mouse driver carried in host code. INT 33h is answered here; the host
// pointer arrives as an absolute position (a fraction of the screen), so the
// driver's position is that point mapped into the guest's range rather than
// an integration of motion. The same input feeds the serial mouse on COM1.
//
// A guest's event handler (function 0Ch) is called as a far call that the
// run loop injects between instructions, with a return address F000:0F00.
// When the handler returns there, the processor state the call interrupted
// is put back whole. Only one call is in flight at a time, and events that
// arrive meanwhile merge into a single pending event, so a handler that never
// returns stops callbacks without making anything queue up.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

namespace {

constexpr uint8_t kMouseVector = 0x33;
constexpr uint8_t kRetf = 0xCB;
constexpr uint8_t kIret = 0xCF;
constexpr int32_t kMickeyLimitLow = -32768;
constexpr int32_t kMickeyLimitHigh = 32767;
constexpr int32_t kHomeSweep = -2048;
constexpr uint32_t kHomeStep = 127;

int32_t Round(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
}

int32_t AddMickeys(int32_t counter, int64_t delta) {
  return static_cast<int32_t>(std::clamp<int64_t>(counter + delta, kMickeyLimitLow, kMickeyLimitHigh));
}

double Fraction(double value) {
  if (!std::isfinite(value)) return 0.0;
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace

void Machine::ClampMousePosition() {
  if (mouseX > mouseMaxX) mouseX = mouseMaxX;
  if (mouseX < mouseMinX) mouseX = mouseMinX;
  if (mouseY > mouseMaxY) mouseY = mouseMaxY;
  if (mouseY < mouseMinY) mouseY = mouseMinY;
}

void Machine::ResetMouseDriver() {
  const uint8_t mode = ReadPhysical8(kBdaVideoMode);
  mouseX = 320;
  mouseY = 100;
  mouseMinX = 0;
  mouseMaxX = 639;
  mouseMinY = 0;
  mouseMaxY = (mode == 0x0F || mode == 0x10) ? 349 : (mode == 0x11 || mode == 0x12) ? 479 : 199;
  ClampMousePosition();
  mouseButtons = 0;
  mouseCursorCount = -1;
  mousePressCount = {};
  mouseReleaseCount = {};
  mousePressX = mousePressY = mouseReleaseX = mouseReleaseY = {};
  mouseMickeysX = mouseMickeysY = 0;
  mouseMickeyRatioX = 8;
  mouseMickeyRatioY = 16;
  mouseSpeedX = mouseSpeedY = 50;
  mouseDoubleSpeed = 1;
  mouseCallMask = 0;
  mouseHandlerSegment = mouseHandlerOffset = 0;
  mouseCrtPage = 0;
  mousePendingMask = 0;
  mousePendingMickeysX = mousePendingMickeysY = 0;
  mousePendingValid = false;
  mouseCallbackCount = 0;
  // A reset asked for from inside the guest's handler leaves the handler's
  // call in flight: its return must still find the interrupted state.
  if (!mouseCallbackActive) {
    mouseSavedCpu = {};
    mouseSavedCpuValid = false;
  }
}

void Machine::EnsureMouseVector(bool force) {
  const uint16_t offset = ReadPhysical16(kMouseVector * 4);
  const uint16_t segment = ReadPhysical16(kMouseVector * 4 + 2);
  if (!force && (offset != 0 || segment != 0)) {
    const uint8_t first = ReadPhysical8((uint32_t{segment} << 4) + offset);
    if (first != kRetf && first != kIret) return;
  }
  WritePhysical16(kMouseVector * 4, TrapEntry(kMouseVector));
  WritePhysical16(kMouseVector * 4 + 2, kBiosSegment);
  WritePhysical8(kBiosBase + TrapEntry(kMouseVector), 0x90);
  WritePhysical8(kBiosBase + TrapEntry(kMouseVector) + 1, kIret);
}

void Machine::PointerInput(double x, double y, uint8_t buttons, bool home) {
  std::lock_guard<MachineMutex> guard(machineLock);
  EnsureMouseVector(false);
  MoveMouse(x, y, buttons, home);
}

void Machine::MoveMouse(double x, double y, uint8_t buttons, bool home) {
  std::lock_guard<MachineMutex> guard(machineLock);
  const double fx = Fraction(x);
  const double fy = Fraction(y);

  const int32_t oldX = mouseX;
  const int32_t oldY = mouseY;
  mouseX = Round((double(mouseMaxX) - mouseMinX) * fx + mouseMinX);
  mouseY = Round((double(mouseMaxY) - mouseMinY) * fy + mouseMinY);
  ClampMousePosition();
  const int64_t dx = int64_t{mouseX} - oldX;
  const int64_t dy = int64_t{mouseY} - oldY;
  const int32_t mx = Round(double(mouseMickeyRatioX) * double(dx) / 8.0);
  const int32_t my = Round(double(mouseMickeyRatioY) * double(dy) / 8.0);

  // The serial mouse reports relative counts: the screen point's change,
  // scaled, with the fractions carried to the next input.
  const uint32_t width = std::max<uint32_t>(video.DisplayWidth(), 1);
  const uint32_t height = std::max<uint32_t>(video.DisplayHeight(), 1);
  const int32_t sx = Round(double(width - 1) * fx);
  const int32_t sy = Round(double(height - 1) * fy);
  int32_t serialDx = 0;
  int32_t serialDy = 0;
  if (serialHaveLastPoint) {
    serialAccumX += double(int64_t{sx} - serialLastX) * serialScaleX;
    serialAccumY += double(int64_t{sy} - serialLastY) * serialScaleY;
    serialDx = static_cast<int32_t>(std::trunc(serialAccumX));
    serialDy = static_cast<int32_t>(std::trunc(serialAccumY));
    serialAccumX -= serialDx;
    serialAccumY -= serialDy;
  }
  serialLastX = sx;
  serialLastY = sy;
  serialHaveLastPoint = true;

  if (home) {
    // A fresh absolute position: the serial pointer is driven into the top
    // left corner and then out to the point, since the guest's own driver
    // knows only relative motion.
    serialButtons = buttons & 0x03;
    serialAccumX = serialAccumY = 0.0;
    serialDx = serialDy = 0;
    if (SerialMouseListening()) {
      serialMoveQueue.clear();
      serialPendingX = serialPendingY = 0;
      serialMoveQueue.push_back({kHomeSweep, kHomeSweep, kHomeStep, true});
      serialMoveQueue.push_back({Round(double(width - 1) * fx * serialScaleX),
                                 Round(double(height - 1) * fy * serialScaleY), kHomeStep, false});
    }
  }

  mouseMickeysX = AddMickeys(mouseMickeysX, mx);
  mouseMickeysY = AddMickeys(mouseMickeysY, my);

  const uint16_t oldButtons = mouseButtons;
  mouseButtons = buttons & 0x07;
  uint16_t events = (mx != 0 || my != 0 || dx != 0 || dy != 0) ? 0x01 : 0x00;
  for (int b = 0; b < 3; ++b) {
    const bool was = (oldButtons >> b) & 1;
    const bool now = (mouseButtons >> b) & 1;
    if (now && !was) {
      events |= static_cast<uint16_t>(0x02 << (2 * b));
      ++mousePressCount[b];
      mousePressX[b] = static_cast<uint16_t>(mouseX);
      mousePressY[b] = static_cast<uint16_t>(mouseY);
    } else if (was && !now) {
      events |= static_cast<uint16_t>(0x04 << (2 * b));
      ++mouseReleaseCount[b];
      mouseReleaseX[b] = static_cast<uint16_t>(mouseX);
      mouseReleaseY[b] = static_cast<uint16_t>(mouseY);
    }
  }

  SerialMouseMotion(serialDx, serialDy, buttons);

  const bool handlerInstalled = mouseHandlerSegment != 0 || mouseHandlerOffset != 0;
  if ((events & mouseCallMask) != 0 && handlerInstalled) {
    if (mousePendingValid) {
      mousePendingMask |= events;
      mousePendingMickeysX = AddMickeys(mousePendingMickeysX, mx);
      mousePendingMickeysY = AddMickeys(mousePendingMickeysY, my);
    } else {
      mousePendingMask = events;
      mousePendingMickeysX = AddMickeys(0, mx);
      mousePendingMickeysY = AddMickeys(0, my);
      mousePendingValid = true;
    }
  }
}

void Machine::ServiceMouseInt33() {
  std::lock_guard<MachineMutex> guard(machineLock);
  const uint16_t ax = Reg16(cpu, x86::kEax);
  const uint16_t bx = Reg16(cpu, x86::kEbx);
  const uint16_t cx = Reg16(cpu, x86::kEcx);
  const uint16_t dx = Reg16(cpu, x86::kEdx);
  auto stateWord = [&](int index) { return cpu.segs[x86::kEs].base + static_cast<uint16_t>(dx + 2 * index); };
  switch (ax) {
    case 0x00:
    case 0x21:
      ResetMouseDriver();
      SetReg16(cpu, x86::kEax, 0xFFFF);
      SetReg16(cpu, x86::kEbx, 3);
      break;
    case 0x01:
      if (mouseCursorCount < 32767) ++mouseCursorCount;
      break;
    case 0x02:
      if (mouseCursorCount > -32768) --mouseCursorCount;
      break;
    case 0x03:
      SetReg16(cpu, x86::kEbx, mouseButtons);
      SetReg16(cpu, x86::kEcx, static_cast<uint16_t>(mouseX));
      SetReg16(cpu, x86::kEdx, static_cast<uint16_t>(mouseY));
      break;
    case 0x04:
      mouseX = cx;
      mouseY = dx;
      ClampMousePosition();
      break;
    case 0x05:
    case 0x06: {
      const int b = std::min<int>(bx, 2);
      const bool press = ax == 0x05;
      std::array<uint16_t, 3>& count = press ? mousePressCount : mouseReleaseCount;
      SetReg16(cpu, x86::kEax, mouseButtons);
      SetReg16(cpu, x86::kEbx, count[b]);
      SetReg16(cpu, x86::kEcx, press ? mousePressX[b] : mouseReleaseX[b]);
      SetReg16(cpu, x86::kEdx, press ? mousePressY[b] : mouseReleaseY[b]);
      count[b] = 0;
      break;
    }
    case 0x07:
      mouseMinX = std::min(cx, dx);
      mouseMaxX = std::max(cx, dx);
      ClampMousePosition();
      break;
    case 0x08:
      mouseMinY = std::min(cx, dx);
      mouseMaxY = std::max(cx, dx);
      ClampMousePosition();
      break;
    case 0x0B:
      SetReg16(cpu, x86::kEcx, static_cast<uint16_t>(mouseMickeysX));
      SetReg16(cpu, x86::kEdx, static_cast<uint16_t>(mouseMickeysY));
      mouseMickeysX = mouseMickeysY = 0;
      break;
    case 0x0C:
      mouseCallMask = cx & 0x7F;
      mouseHandlerSegment = cpu.selectors[x86::kEs];
      mouseHandlerOffset = dx;
      break;
    case 0x0F:
      mouseMickeyRatioX = cx == 0 ? 1 : cx;
      mouseMickeyRatioY = dx == 0 ? 1 : dx;
      break;
    case 0x13:
      mouseDoubleSpeed = dx == 0 ? 64 : dx;
      break;
    case 0x14: {
      const uint16_t oldMask = mouseCallMask;
      const uint16_t oldSegment = mouseHandlerSegment;
      const uint16_t oldOffset = mouseHandlerOffset;
      mouseCallMask = cx & 0x7F;
      mouseHandlerSegment = cpu.selectors[x86::kEs];
      mouseHandlerOffset = dx;
      SetReg16(cpu, x86::kEcx, oldMask);
      cpu.LoadRealModeSegment(x86::kEs, oldSegment);
      SetReg16(cpu, x86::kEdx, oldOffset);
      break;
    }
    case 0x15:
      SetReg16(cpu, x86::kEbx, 64);
      break;
    case 0x16: {
      const uint16_t words[8] = {static_cast<uint16_t>(mouseX),    static_cast<uint16_t>(mouseY),
                                 static_cast<uint16_t>(mouseMinX), static_cast<uint16_t>(mouseMaxX),
                                 static_cast<uint16_t>(mouseMinY), static_cast<uint16_t>(mouseMaxY),
                                 mouseButtons,                     static_cast<uint16_t>(mouseCursorCount)};
      for (int i = 0; i < 8; ++i) WriteLinear16(*this, stateWord(i), words[i]);
      break;
    }
    case 0x17: {
      uint16_t words[8];
      for (int i = 0; i < 8; ++i) words[i] = ReadLinear16(*this, stateWord(i));
      mouseX = words[0];
      mouseY = words[1];
      mouseMinX = words[2];
      mouseMaxX = words[3];
      mouseMinY = words[4];
      mouseMaxY = words[5];
      mouseButtons = words[6] & 0x07;
      mouseCursorCount = static_cast<int16_t>(words[7]);
      ClampMousePosition();
      break;
    }
    case 0x1A:
      mouseSpeedX = std::clamp<uint32_t>(bx, 1, 100);
      mouseSpeedY = std::clamp<uint32_t>(cx, 1, 100);
      mouseDoubleSpeed = dx;
      break;
    case 0x1B:
      SetReg16(cpu, x86::kEbx, static_cast<uint16_t>(mouseSpeedX));
      SetReg16(cpu, x86::kEcx, static_cast<uint16_t>(mouseSpeedY));
      SetReg16(cpu, x86::kEdx, static_cast<uint16_t>(mouseDoubleSpeed));
      break;
    case 0x1D:
      mouseCrtPage = Reg8(cpu, kBl);
      break;
    case 0x1E:
      SetReg16(cpu, x86::kEbx, mouseCrtPage);
      break;
    case 0x24:
      SetReg16(cpu, x86::kEbx, 0x0800);
      SetReg16(cpu, x86::kEcx, 0x0400);
      break;
    default:
      break;
  }
}

void Machine::InjectMouseCallback() {
  std::lock_guard<MachineMutex> guard(machineLock);
  if (mouseCallbackActive || !mousePendingValid) return;
  if (mouseHandlerSegment == 0 && mouseHandlerOffset == 0) return;
  if (!running.load() || stopRequested.load()) return;
  // The far call goes in only where the guest could take an interrupt: real
  // or virtual-8086 mode (the handler is real-mode code either way),
  // interrupts enabled and not right after a load of SS. Otherwise the event
  // waits for the next pass.
  if (!IsRealMode(cpu) && !IsVirtual8086(cpu)) return;
  if ((cpu.eflags & kInterruptFlag) == 0) return;
  if (static_cast<int64_t>(cpu.instructions) <= cpu.interruptShadow) return;
  if (!cpu.stopText.empty()) return;

  // The return address goes on the guest stack first: under a monitor the
  // stack page may be absent, and then nothing has changed and the event
  // waits for the next pass.
  const x86::TransferSnapshot before = cpu.TakeSnapshot();
  try {
    Push16(*this, kBiosSegment);
    Push16(*this, kMouseCallbackReturn);
  } catch (const x86::CpuFault&) {
    cpu.RestoreSnapshot(before);
    return;
  }

  const uint16_t events = mousePendingMask;
  const int32_t mickeysX = mousePendingMickeysX;
  const int32_t mickeysY = mousePendingMickeysY;
  mousePendingValid = false;
  mousePendingMask = 0;
  mousePendingMickeysX = mousePendingMickeysY = 0;

  mouseSavedCpu.registers = before;
  mouseSavedCpu.keyboardWait = cpu.keyboardWait;
  if (cpu.keyboardWait) {
    // A BIOS keyboard read waits on its INT 16h entry: the call leaves the
    // wait as an interrupt does, and returns onto the entry, which serves
    // the read again (with a key the handler may have stored).
    mouseSavedCpu.registers.halted = 0;
    mouseSavedCpu.keyboardWait = 0;
    keyboardWaitActive = false;
    parkedTrapVector = -1;
  }
  mouseSavedCpuValid = true;
  mouseCallbackActive = true;
  ++mouseCallbackCount;

  SetReg16(cpu, x86::kEax, events);
  SetReg16(cpu, x86::kEbx, mouseButtons);
  SetReg16(cpu, x86::kEcx, static_cast<uint16_t>(mouseX));
  SetReg16(cpu, x86::kEdx, static_cast<uint16_t>(mouseY));
  SetReg16(cpu, x86::kEsi, static_cast<uint16_t>(mickeysX));
  SetReg16(cpu, x86::kEdi, static_cast<uint16_t>(mickeysY));
  cpu.LoadRealModeSegment(x86::kCs, mouseHandlerSegment);
  cpu.eip = mouseHandlerOffset;
  cpu.halted = 0;
  cpu.keyboardWait = 0;
  cpu.RefreshAfterMachineCall();
}

void Machine::RestoreAfterMouseCallback() {
  std::lock_guard<MachineMutex> guard(machineLock);
  if (mouseSavedCpuValid) {
    cpu.RestoreSnapshot(mouseSavedCpu.registers);
    cpu.keyboardWait = mouseSavedCpu.keyboardWait;
  }
  mouseSavedCpu = {};
  mouseSavedCpuValid = false;
  mouseCallbackActive = false;
}

}  // namespace qel
