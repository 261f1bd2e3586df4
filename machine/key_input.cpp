// The host keyboard's way into the machine. Each host key event becomes a
// scan code for the controller's output queue (what a guest's own INT 09h
// handler reads from port 60h) and, for a press, a key for the BIOS queue
// (what INT 16h returns), then IRQ 1 is raised. Nothing here touches the
// processor: a BIOS read that waits takes its key on the machine thread.
// Nothing here may throw into the window thread: a failure stops at a
// status text.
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

// The shift state the next byte will meet in INT 09h: what INT 09h last
// left in the BIOS data area, moved on by the bytes still waiting for it.
// Keys typed faster than the guest takes them (Alt and then a letter, before
// INT 09h has run for the Alt) are translated as the BIOS will see them.
bios::KeyboardFlags FlagsAfterWaitingCodes(const GuestRam& ram, const std::deque<uint8_t>& waitingCodes) {
  auto bda = [&ram](uint32_t address) { return ram.size() > address ? ram[address] : uint8_t{0}; };
  bios::KeyboardFlags flags{bda(bios::kBdaShiftFlags1), bda(bios::kBdaShiftFlags2), bda(bios::kBdaKeyboardFlags3)};
  for (uint8_t waiting : waitingCodes) bios::StepKeyboardFlags(flags, waiting);
  return flags;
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
// keystroke into the BIOS queue. A read that waits for it takes it on the
// machine thread: the processor meets the INT 16h entry again on its next
// step, after IRQ 1 has been taken when interrupts are enabled (so the
// guest's keyboard interrupt and its intercept see the key first).
void Machine::QueueKey(uint8_t scanCode, uint16_t biosKey) {
  std::lock_guard<MachineMutex> guard(machineLock);
  {
    std::lock_guard<std::mutex> keys(keyboardLock);
    // A key INT 09h will take for itself (the one that ends a pause,
    // Ctrl+Break, Ctrl+Alt+Del) makes no keystroke.
    bios::KeyboardFlags flags = FlagsAfterWaitingCodes(ram, kbcOutputQueue);
    bios::StepKeyboardFlags(flags, scanCode);
    if (flags.effect != KeyboardEffect::kNone) biosKey = 0;
    if (kbcOutputQueue.size() < kScanCodeQueueCapacity) kbcOutputQueue.push_back(scanCode);
    if (biosKey != 0 && biosKeyQueue.size() < kBiosKeyQueueCapacity) biosKeyQueue.push_back(biosKey);
  }
  keyboardCondition.notify_all();
  EnsureMouseVector(false);
  RaiseIrq(1);
}

// A front end that knows only the key's make code: the BIOS keystroke is
// translated from the make code and the shift state, as a PC BIOS would do
// it.
void Machine::KeyInput(uint8_t scanCode, bool pressed, bool extended) {
  const uint8_t code = pressed ? static_cast<uint8_t>(scanCode & 0x7F) : static_cast<uint8_t>(scanCode | 0x80);
  const KeyCode codes[2] = {{0xE0, Keystroke::kNone, 0}, {code, Keystroke::kTranslated, 0}};
  KeyCodesInput(extended ? codes : codes + 1, extended ? 2 : 1);
}

void Machine::KeyCodesInput(const KeyCode* codes, size_t count) {
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    {
      std::lock_guard<std::mutex> keys(keyboardLock);
      // A full queue drops the whole event, never half of an extended key.
      if (count == 0 || kbcOutputQueue.size() + count > kScanCodeQueueCapacity) return;
      // Each byte is translated under the shift state it will meet in INT 09h.
      bios::KeyboardFlags flags = FlagsAfterWaitingCodes(ram, kbcOutputQueue);
      for (size_t i = 0; i < count; ++i) {
        const KeyCode& key = codes[i];
        const uint16_t translated = bios::StepKeyboardFlags(flags, key.code);
        uint16_t biosKey = 0;
        if (key.keystroke == Keystroke::kTranslated) {
          biosKey = translated;
        } else if (key.keystroke == Keystroke::kCharacter && (key.code & 0x80) == 0 && key.code != 0 &&
                   !IsShiftOrPrefixCode(key.code) && flags.effect == KeyboardEffect::kNone) {
          biosKey = static_cast<uint16_t>((key.code << 8) | key.character);
        }
        kbcOutputQueue.push_back(key.code);
        if (biosKey != 0 && biosKeyQueue.size() < kBiosKeyQueueCapacity) biosKeyQueue.push_back(biosKey);
      }
    }
    keyboardCondition.notify_all();
    EnsureMouseVector(false);
    RaiseIrq(1);
  } catch (const std::exception& e) {
    NoteKeyInputFailure(e.what());
  } catch (...) {
    NoteKeyInputFailure("unknown error");
  }
}

}  // namespace qel
