/*
 * Compares debugger snapshots field by field so that a command's status message, held by
 * HeldStatusMessage, lapses once the machine moves on. Hold stores the text together with the
 * snapshot it was written under. Each Current call compares the latest snapshot against that
 * stored one and clears the text at the first difference.
 */
#include "debugger/status_message.h"

#include <algorithm>
#include <iterator>

namespace qel {

// Instruction count, EIP, EFLAGS, CR0, CR3, every general register, every selector and the break
// message all take part, so a change in any of them lets a held message go.
bool SameMachineState(const DebugCpuSnapshot& a, const DebugCpuSnapshot& b) {
  return a.valid == b.valid && a.running == b.running && a.pauseRequested == b.pauseRequested &&
         a.instructions == b.instructions && a.eip == b.eip && a.linearPc == b.linearPc && a.eflags == b.eflags &&
         a.cr0 == b.cr0 && a.cr3 == b.cr3 && std::equal(std::begin(a.gpr), std::end(a.gpr), std::begin(b.gpr)) &&
         std::equal(std::begin(a.selectors), std::end(a.selectors), std::begin(b.selectors)) &&
         a.breakMessage == b.breakMessage;
}

void HeldStatusMessage::Hold(std::wstring text, const DebugCpuSnapshot& state) {
  text_ = std::move(text);
  state_ = state;
}

const std::wstring& HeldStatusMessage::Current(const DebugCpuSnapshot& state) {
  if (!text_.empty() && !SameMachineState(state_, state)) text_.clear();
  return text_;
}

}  // namespace qel
