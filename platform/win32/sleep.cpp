// Win32 sleeps. Sleep counts in whole milliseconds but wakes a thread only
// at the system timer's tick, 15.6 ms unless some program asks for a finer
// one; the machine thread asks for 1 ms while it runs and gives the request
// back when it ends, as the system expects of every program that asks.
#include <windows.h>
#include <timeapi.h>

#include "platform/clock.h"

namespace qel::platform {

namespace {

constexpr UINT kFinePeriodMs = 1;

}  // namespace

void SleepMilliseconds(uint32_t milliseconds) { ::Sleep(milliseconds == 0 ? 1 : milliseconds); }

FineTimerPeriod::FineTimerPeriod() : granted(::timeBeginPeriod(kFinePeriodMs) == TIMERR_NOERROR) {}

FineTimerPeriod::~FineTimerPeriod() {
  if (granted) ::timeEndPeriod(kFinePeriodMs);
}

}  // namespace qel::platform
