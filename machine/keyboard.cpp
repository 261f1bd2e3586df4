// The host keyboard's way into the machine. Each host key event becomes the
// scan codes a PC keyboard would send (an E0h prefix for the extended keys,
// bit 7 set for a release) in the controller's output queue, and raises
// IRQ 1; the keyboard interrupt service, the BIOS's or the guest's own,
// takes them from port 60h. Nothing here may throw into the window thread:
// a failure ends at a status text.
#include <exception>

#include "machine/machine.h"

namespace qel {

namespace {

void NoteKeyInputFailure(Machine& machine, const char* what) noexcept {
  try {
    machine.SetStatusText(std::string("Keyboard input failed: ") + what);
  } catch (...) {
    // No memory even for the text: the key is lost and nothing else.
  }
}

}  // namespace

void Machine::KeyInput(uint8_t scanCode, bool pressed, bool extended) {
  try {
    const uint8_t code = static_cast<uint8_t>(pressed ? (scanCode & 0x7F) : (scanCode | 0x80));
    // The machine lock first, then the keyboard lock: the order every port
    // access takes them in.
    std::lock_guard<std::recursive_mutex> guard(machineLock);
    {
      std::lock_guard<std::mutex> keys(keyboardLock);
      // A full queue drops the whole key, never half of an extended one, as
      // a keyboard drops keys its controller has no room for.
      const size_t needed = extended ? 2 : 1;
      if (kbcOutputQueue.size() + needed > kScanCodeQueueCapacity) return;
      if (extended) kbcOutputQueue.push_back(0xE0);
      kbcOutputQueue.push_back(code);
    }
    keyboardCondition.notify_all();
    EnsureMouseVector(false);
    RaiseIrq(1);
  } catch (const std::exception& e) {
    NoteKeyInputFailure(*this, e.what());
  } catch (...) {
    NoteKeyInputFailure(*this, "unknown error");
  }
}

}  // namespace qel
