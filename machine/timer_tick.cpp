// Timer channel 0 as the machine serves it: every period the run loop finds
// elapsed raises IRQ 0, and in protected mode the host keeps the BIOS tick
// count at 0000:046C running itself when no guest handler did. Also the
// speaker gate, which joins port 61h with channel 2's frequency.
#include "machine/machine.h"

namespace qel {

namespace {

constexpr uint32_t kBdaTickCount = 0x046C;
constexpr uint32_t kBdaMidnightFlag = 0x0470;
constexpr uint32_t kTicksPerDay = 0x1800B0;  // counts run 0..1800AFh

}  // namespace

void Machine::TimerTick() {
  std::lock_guard<MachineMutex> guard(machineLock);
  const uint32_t periods = pit.TakeChannel0Periods();
  for (uint32_t i = 0; i < periods; ++i) {
    uint32_t ticks = ReadPhysical32(kBdaTickCount);
    const bool protectedMode = (cpu.cr0 & 1u) != 0;
    // The BIOS INT 08h service advances the count in real mode; a protected-
    // mode guest that leaves it alone would see the BIOS clock stand still.
    if (protectedMode && lastTickValid && ticks == lastTickValue) {
      ++ticks;
      if (ticks >= kTicksPerDay) {
        WritePhysical8(kBdaMidnightFlag, 0x01);
        ticks = 0;
      }
      WritePhysical32(kBdaTickCount, ticks);
    }
    lastTickValue = ticks;
    lastTickValid = true;
    RaiseIrq(0);
  }
}

void Machine::UpdateSpeakerGate() {
  std::lock_guard<MachineMutex> guard(machineLock);
  soundBlaster.SetSpeakerTone((port61Value & 3) == 3, pit.ChannelFrequency(2));
}

}  // namespace qel
