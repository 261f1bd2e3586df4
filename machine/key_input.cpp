// The host keyboard's way into the machine. Each host key event becomes a
// scan code for the controller's output queue (what a guest's own INT 09h
// handler reads from port 60h) and, for a press, a key for the BIOS queue
// (what INT 16h returns). A BIOS read that waits for a key is completed here
// on the window thread, then IRQ 1 is raised. Nothing here may throw into
// the window thread: a failure stops at a status text.
#include <exception>

#include "machine/bios/bios_internal.h"
#include "machine/machine.h"

namespace qel {

namespace {

// Shift, lock and prefix bytes change the keyboard state but are no
// keystroke: a PC BIOS never hands them to INT 16h.
bool IsShiftOrPrefixCode(uint8_t scanCode) {
  switch (scanCode) {
    case 0x1D: case 0x2A: case 0x36: case 0x38: case 0x3A: case 0x45: case 0x46: case 0xE0: case 0xE1:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Machine::NoteKeyInputFailure(const char* what) noexcept {
  try {
    SetStatusText(std::string("Keyboard input failed: ") + what);
  } catch (...) {
    // Out of memory for the text itself: the key is lost and nothing else.
  }
}

void Machine::KeyInput(uint8_t scanCode, uint8_t ascii) {
  try {
    const bool keystroke = (scanCode & 0x80) == 0 && (scanCode != 0 || ascii != 0) && !IsShiftOrPrefixCode(scanCode);
    QueueKey(scanCode, keystroke ? static_cast<uint16_t>((scanCode << 8) | ascii) : 0);
  } catch (const std::exception& e) {
    NoteKeyInputFailure(e.what());
  } catch (...) {
    NoteKeyInputFailure("unknown error");
  }
}

// One scan code into the controller and, when biosKey is not 0, one
// keystroke into the BIOS queue, completing a read that waits for it.
void Machine::QueueKey(uint8_t scanCode, uint16_t biosKey) {
  {
    // The machine lock first, then the keyboard lock: completing a waiting
    // read changes processor registers.
    std::lock_guard<MachineMutex> guard(machineLock);
    {
      std::lock_guard<std::mutex> keys(keyboardLock);
      if (kbcOutputQueue.size() < kScanCodeQueueCapacity) kbcOutputQueue.push_back(scanCode);
      if (biosKey != 0 && biosKeyQueue.size() < kBiosKeyQueueCapacity) biosKeyQueue.push_back(biosKey);
      if (keyboardWaitActive && !biosKeyQueue.empty()) {
        const uint16_t key = biosKeyQueue.front();
        biosKeyQueue.pop_front();
        keyboardWaitActive = false;
        auto deliver = [this, key] {
          cpu.regs[x86::kEax] = (cpu.regs[x86::kEax] & 0xFFFF0000u) | key;
          cpu.halted = 0;
          cpu.keyboardWait = 0;
        };
        if (parkedTrapVector >= 0) {
          // The read is parked on its trap entry: finish the service now.
          deliver();
          const int vector = parkedTrapVector;
          parkedTrapVector = -1;
          EmulateIret(vector);
        } else if (waitReturnFrameValid) {
          // A guest interrupt handler runs on top of the wait; the key is
          // handed over when it returns into the wait.
          stashedKey = key;
          stashedKeyValid = true;
        } else {
          deliver();
        }
      }
    }
    keyboardCondition.notify_all();
    EnsureMouseVector(false);
    RaiseIrq(1);
  }
}

// A front end that knows only the key's make code: the BIOS keystroke is
// translated from the make code and the shift state the keyboard interrupt
// keeps in the BIOS data area, as a PC BIOS would do it.
void Machine::KeyInput(uint8_t scanCode, bool pressed, bool extended) {
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    {
      // A full queue drops the whole key, never half of an extended one.
      std::lock_guard<std::mutex> keys(keyboardLock);
      if (kbcOutputQueue.size() + (extended ? 2 : 1) > kScanCodeQueueCapacity) return;
    }
    if (extended) QueueKey(0xE0, 0);
    const uint8_t make = scanCode & 0x7F;
    if (!pressed) {
      QueueKey(static_cast<uint8_t>(make | 0x80), 0);
      return;
    }
    const uint8_t shiftFlags = ram.size() > 0x417 ? ram[0x417] : 0;
    QueueKey(make, IsShiftOrPrefixCode(make) ? 0 : bios::TranslateScanCode(make, shiftFlags, extended));
  } catch (const std::exception& e) {
    NoteKeyInputFailure(e.what());
  } catch (...) {
    NoteKeyInputFailure("unknown error");
  }
}

}  // namespace qel
