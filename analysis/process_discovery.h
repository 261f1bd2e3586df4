// Process discovery: the DOS owners, Win16 tasks and Win9x processes the
// scanners find, and the execution contexts the processor was seen in,
// made into one sorted list of process identities with the current one
// marked.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/live_state.h"
#include "analysis/process_identity.h"

namespace qel {

struct ProcessSelection {
  uint64_t selectionKey = 0;
  uint32_t kind = 0;
};

struct DiscoveryResult {
  std::vector<ProcessIdentity> identities;
  int selected = -1;  // index into identities, -1 when the list is empty
  bool truncated = false;  // a scanner found more than its maximum
};

constexpr size_t kMaxWin9xProcesses = 256;
constexpr size_t kMaxWin16Tasks = 256;
constexpr size_t kMaxDosOwners = 512;

// `remembered` is the selection to keep: the identity with the same key and
// kind is selected again; else the current one; else the first.
DiscoveryResult DiscoverProcesses(const LiveGuestState& state, const std::optional<ProcessSelection>& remembered);

// The process combo's text of one identity.
std::wstring ProcessComboText(const ProcessIdentity& identity);

}  // namespace qel
