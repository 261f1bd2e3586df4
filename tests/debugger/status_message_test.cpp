// A status-line message outlives the 180 ms refresh while nothing happens,
// and goes with the user's next action or the machine's next change.
#include "debugger/status_message.h"

#include <gtest/gtest.h>

#include <functional>

namespace qel {
namespace {

DebugCpuSnapshot Paused() {
  DebugCpuSnapshot s;
  s.valid = 1;
  s.running = 1;
  s.pauseRequested = 1;
  s.eip = 0x100;
  s.linearPc = 0x1100;
  s.instructions = 5000;
  s.gpr[0] = 0x1234;
  return s;
}

TEST(HeldStatusMessage, StaysWhileTheMachineStaysAsItWas) {
  HeldStatusMessage held;
  held.Hold(L"Patch contains no byte changes.", Paused());
  for (int refresh = 0; refresh < 10; ++refresh) EXPECT_EQ(held.Current(Paused()), L"Patch contains no byte changes.");
  held.Release();
  EXPECT_TRUE(held.Current(Paused()).empty());
}

TEST(HeldStatusMessage, GoesWithTheNextChangeOfTheMachine) {
  const struct {
    const char* name;
    std::function<void(DebugCpuSnapshot&)> change;
  } cases[] = {
      {"resumed", [](DebugCpuSnapshot& s) { s.valid = 0; s.pauseRequested = 0; }},
      {"stepped", [](DebugCpuSnapshot& s) { s.instructions += 1; s.eip += 1; s.linearPc += 1; }},
      {"register set", [](DebugCpuSnapshot& s) { s.gpr[0] = 0; }},
      {"EIP set", [](DebugCpuSnapshot& s) { s.eip = 0x200; s.linearPc = 0x1200; }},
      {"segment set", [](DebugCpuSnapshot& s) { s.selectors[1] = 0x2000; }},
      {"flags set", [](DebugCpuSnapshot& s) { s.eflags ^= 1; }},
      {"new break message", [](DebugCpuSnapshot& s) { s.breakMessage = L"Manual break"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldStatusMessage held;
    held.Hold(L"FREE VIEW - followed destination 00001000. Press PC to resume PC tracking.", Paused());
    DebugCpuSnapshot changed = Paused();
    c.change(changed);
    EXPECT_TRUE(held.Current(changed).empty());
    // Once let go it does not come back when the state does.
    EXPECT_TRUE(held.Current(Paused()).empty());
  }
}

}  // namespace
}  // namespace qel
