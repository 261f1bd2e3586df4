// A message a command writes on the debugger's status line ("Patch contains
// no byte changes.", where Follow destination went) is held over the line
// the 180 ms status refresh would write, until the user's next action or
// the next change of the machine's state, whichever comes first.
#pragma once
#include <string>

#include "debugger/debug_types.h"

namespace qel {

// True when two snapshots show the same machine: the same run state and
// the same processor state.
bool SameMachineState(const DebugCpuSnapshot& a, const DebugCpuSnapshot& b);

class HeldStatusMessage {
 public:
  // Holds `text`, written while the machine was in `state`.
  void Hold(std::wstring text, const DebugCpuSnapshot& state);
  // The user acted: the message is let go.
  void Release() { text_.clear(); }
  // The held message while the machine is still in the state it was written
  // in; empty, and let go, once the state changed.
  const std::wstring& Current(const DebugCpuSnapshot& state);

 private:
  std::wstring text_;
  DebugCpuSnapshot state_;
};

}  // namespace qel
