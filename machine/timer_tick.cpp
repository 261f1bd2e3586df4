// Timer channel 0 and the clock chip's periodic interrupt as the machine
// serves them. Every period that falls due raises its own interrupt: when
// the line's previous request still waits, the period is owed and raised at
// the next acknowledge of that line, up to a bounded backlog. In protected
// mode the host keeps the BIOS tick count at 0000:046C running itself when
// no guest handler did, and timer periods dropped beyond the backlog are
// added to it, so the BIOS clock keeps time. Also the speaker gate, which
// joins port 61h with channel 2's frequency.
#include "machine/bios/bios_internal.h"
#include "machine/machine.h"

namespace qel {

namespace {

using bios::kBdaMidnightFlag;
using bios::kBdaTickCount;
using bios::kTicksPerDay;
constexpr double kBiosTickDivisor = 65536.0;

}  // namespace

void Machine::TimerTick() {
  std::lock_guard<MachineMutex> guard(machineLock);
  ServeDueTimerPeriods();
}

// Notes `periods` timer periods between which no guest code ran. The BIOS
// INT 08h service advances the count in real mode; a protected-mode guest
// that leaves it alone would see the BIOS clock stand still, so there the
// host advances it for every period after which it is unchanged.
void Machine::NoteTimerPeriods(uint64_t periods) {
  if (periods == 0) return;
  uint32_t ticks = ReadPhysical32(kBdaTickCount);
  const bool protectedMode = (cpu.cr0 & 1u) != 0;
  if (protectedMode) {
    const uint64_t advance = (lastTickValid && ticks == lastTickValue) ? periods : periods - 1;
    if (advance != 0) AdvanceBiosTicks(ticks, advance);
  }
  lastTickValue = ReadPhysical32(kBdaTickCount);
  lastTickValid = true;
}

void Machine::AdvanceBiosTicks(uint32_t ticks, uint64_t advance) {
  const uint64_t total = uint64_t{ticks} + advance;
  if (total >= kTicksPerDay) WritePhysical8(kBdaMidnightFlag, 0x01);
  WritePhysical32(kBdaTickCount, static_cast<uint32_t>(total % kTicksPerDay));
}

void Machine::RaiseOwedPeriod(uint32_t line) {
  if (line == 0) {
    if (!timerBacklog.TakeOne()) return;
    NoteTimerPeriods(1);
    pic.RaiseLine(0);
  } else if (line == 8) {
    if (!rtcBacklog.TakeOne()) return;
    pic.RaiseLine(8);
  }
}

void Machine::ServeDueTimerPeriods() {
  if (const uint32_t periods = pit.TakeChannel0Periods()) {
    uint64_t rest = periods;
    // A free line takes the first period at once.
    if ((pic.master.irr & 1u) == 0) {
      NoteTimerPeriods(1);
      RaiseIrq(0);
      --rest;
    }
    if ((pic.master.imr & 1u) != 0) {
      // A masked line loses the periods, as on a PC; only a protected-mode
      // guest's BIOS clock is kept running.
      if ((cpu.cr0 & 1u) != 0) NoteTimerPeriods(rest);
    } else if (const uint64_t dropped = timerBacklog.Add(rest, pit.ChannelFrequency(0))) {
      if ((cpu.cr0 & 1u) != 0) {
        NoteTimerPeriods(dropped);
      } else {
        // The guest fell too far behind: the BIOS clock catches up by the
        // time the dropped periods stood for.
        const uint32_t divisor = pit.channels[0].reload == 0 ? 65536u : pit.channels[0].reload;
        droppedTickFraction += static_cast<double>(dropped) * divisor / kBiosTickDivisor;
        const auto whole = static_cast<uint64_t>(droppedTickFraction);
        droppedTickFraction -= static_cast<double>(whole);
        if (whole != 0) {
          AdvanceBiosTicks(ReadPhysical32(kBdaTickCount), whole);
          if (lastTickValid) lastTickValue = ReadPhysical32(kBdaTickCount);
        }
      }
    }
  }

  if (const uint64_t periods = TakeRtcPeriods()) {
    rtcFlags |= 0xC0;  // IRQF and PF
    uint64_t rest = periods;
    if ((pic.slave.irr & 1u) == 0) {
      RaiseIrq(8);
      --rest;
    }
    if ((pic.slave.imr & 1u) == 0) rtcBacklog.Add(rest, RtcPeriodicHz());
  }
}

void Machine::ResetPeriodicInterrupts() {
  timerBacklog = InterruptBacklog{};
  droppedTickFraction = 0.0;
  rtcRegisterA = 0x26;
  rtcRegisterB = 0x02;
  rtcFlags = 0;
  rtcPeriodicStart = HostClock().NowNs();
  rtcPeriodsTaken = 0;
  rtcBacklog = InterruptBacklog{};
}

void Machine::UpdateSpeakerGate() {
  std::lock_guard<MachineMutex> guard(machineLock);
  soundBlaster.SetSpeakerTone((port61Value & 3) == 3, pit.ChannelFrequency(2));
}

}  // namespace qel
