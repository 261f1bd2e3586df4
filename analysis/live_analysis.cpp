// A refresh keeps the guest paused only while it copies: the RAM (into a
// buffer reused from one refresh to the next), the descriptors and the
// recorders' tables. Scanning and building rows happen after the guest has
// been let go, so an automatic refresh every 1.5 s costs the guest a copy,
// not a scan. A refresh never nests: one asked for while another runs (a
// timer firing inside a message loop) is skipped.
#include "analysis/live_analysis.h"

#include <chrono>

#include "common/text.h"
#include "machine/machine.h"

namespace qel {
namespace {

// Uses the steady clock, so changes to the wall clock cannot make the measured pause or refresh
// time negative; the result is truncated to whole microseconds.
uint64_t MicrosecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Views 0 to 3 are the four that need the descriptors, execution contexts, call edges and process
// discovery, which relies on those view constants being the four lowest.
bool NeedsProcesses(uint32_t view) { return view <= kViewCallGraph; }

}  // namespace

bool MachineLiveSource::BeginInspection(bool& paused, std::wstring& error) {
  return machine_.BeginInspection(paused, error);
}
void MachineLiveSource::EndInspection(bool paused) { machine_.EndInspection(paused); }
DebugCpuSnapshot MachineLiveSource::GetDebugSnapshot() { return machine_.GetDebugSnapshot(); }
bool MachineLiveSource::CopyPhysicalRam(std::vector<uint8_t>& out, std::wstring& error) {
  return machine_.CopyPhysicalRam(out, error);
}
bool MachineLiveSource::EnumerateSelectors(std::vector<SelectorInfo>& out, std::wstring& error) {
  return machine_.EnumerateSelectors(out, error);
}
bool MachineLiveSource::CopyCallEdges(std::vector<CallEdge>& out, std::wstring& error) {
  return machine_.CopyCallEdges(out, error);
}
bool MachineLiveSource::CopyExecutionContexts(std::vector<ExecutionContext>& out, std::wstring& error) {
  return machine_.CopyExecutionContexts(out, error);
}
std::vector<PageActivity> MachineLiveSource::CopyPageActivity() { return machine_.CopyPageActivity(); }
// A relaxed load is enough here: only the switch's value is read, and nothing else is ordered by
// it.
bool MachineLiveSource::PageTracking() { return machine_.pageTrackingEnabled.load(std::memory_order_relaxed); }
bool MachineLiveSource::CallTracing() { return machine_.callTracingEnabled.load(std::memory_order_relaxed); }

// Copies under the pause, releases the guest, runs discovery when the view needs it, and then
// builds the view from state_. Every early return goes through `failed`, which still carries the
// view's caption column.
LiveTable LiveAnalysis::Refresh(LiveMachineSource& source, uint32_t view, bool automatic, uint32_t viewStart) {
  // An out-of-range view falls back to the process list, so view 9 is refreshed as view 0 and the
  // switch below can treat default as view 7.
  if (view >= kLiveViewCount) view = kViewProcesses;
  LiveTable failed;
  failed.columns.push_back(WideToUtf8(LiveViewCaption(view)));
  // A refresh asked for while another is running returns at once with only the caption column and
  // `skipped` set.
  if (refreshing_) {
    failed.skipped = true;
    return failed;
  }
  refreshing_ = true;
  // Clears refreshing_ on every return path, including the early failures below, so one failed
  // refresh cannot block later ones.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{refreshing_};
  // The error also becomes the status line; only a manual refresh asks the window for a message
  // box.
  const auto fail = [&](const std::wstring& text) {
    failed.error = WideToUtf8(text);
    failed.status = failed.error;
    failed.messageBox = !automatic;
    return failed;
  };

  const auto start = std::chrono::steady_clock::now();
  bool paused = false;
  std::wstring error;
  // On failure this returns without calling EndInspection, because no inspection was begun.
  if (!source.BeginInspection(paused, error)) return fail(error);
  state_.snapshot = source.GetDebugSnapshot();
  // The inspection must be ended before returning so that a guest this call paused is resumed.
  if (!state_.snapshot.valid) {
    source.EndInspection(paused);
    return fail(L"CPU state is not available for live analysis.");
  }
  bool copied = true;
  // The page activity view never reads RAM, so `copied` stays true for it and state_.ram keeps the
  // previous copy's bytes, reusing the buffer.
  if (view != kViewPageActivity) copied = source.CopyPhysicalRam(state_.ram, error);
  if (copied && NeedsProcesses(view)) {
    std::wstring ignored;
    // A failure in any of these three copies is not fatal: that table is left empty and the
    // refresh goes on.
    if (!source.EnumerateSelectors(state_.selectors, ignored)) state_.selectors.clear();
    if (!source.CopyExecutionContexts(state_.contexts, ignored)) state_.contexts.clear();
    if (!source.CopyCallEdges(state_.edges, ignored)) state_.edges.clear();
  }
  // The activity table is copied only for view 7; other views leave the last one in place.
  if (view == kViewPageActivity) state_.pageActivity = source.CopyPageActivity();
  state_.pageTracking = source.PageTracking();
  state_.callTracing = source.CallTracing();
  // The guest runs again from here, so the pause time covers only the copies above.
  source.EndInspection(paused);
  pauseMicroseconds_ = MicrosecondsSince(start);
  // The RAM buffer is emptied so State() never shows bytes that did not come from this refresh.
  if (!copied) {
    state_.ram.clear();
    return fail(error);
  }

  // Views 4 to 7 skip discovery and keep discovery_ from the last process view, so ProcessChoices
  // still lists those processes.
  if (NeedsProcesses(view)) {
    discovery_ = DiscoverProcesses(state_, remembered_);
    selected_ = discovery_.selected;
    // The chosen identity's key and kind are remembered so the next discovery can find it again
    // even if its position changes.
    if (selected_ >= 0) remembered_ = ProcessSelection{discovery_.identities[selected_].selectionKey,
                                                       discovery_.identities[selected_].kind};
  }
  LiveView built;
  switch (view) {
    case kViewProcesses: built = BuildProcessListView(discovery_); break;
    case kViewProcessDetail: built = BuildProcessDetailView(state_, discovery_); break;
    case kViewSubroutines: built = BuildSubroutinesView(state_, discovery_, automatic); break;
    case kViewCallGraph: built = BuildCallGraphView(state_, discovery_); break;
    case kViewImages: built = BuildImagesView(state_); break;
    case kViewStrings: built = BuildStringsView(state_, strings_, xrefs_); break;
    case kViewCodeXrefs: built = BuildCodeXrefsView(state_, viewStart); break;
    default: built = BuildPageActivityView(state_.pageActivity, state_.pageTracking); break;
  }
  // Unlike the pause time, this includes discovery and building the view.
  refreshMicroseconds_ = MicrosecondsSince(start);
  return ToLiveTable(view, built);
}

std::vector<std::string> LiveAnalysis::ProcessChoices() const {
  std::vector<std::string> texts;
  for (const ProcessIdentity& id : discovery_.identities) texts.push_back(WideToUtf8(ProcessComboText(id)));
  return texts;
}

// Returns the first identity marked current; discovery sorts current ones first, so a current
// identity is normally at index 0.
int LiveAnalysis::CurrentProcess() const {
  for (size_t i = 0; i < discovery_.identities.size(); ++i) {
    if (discovery_.identities[i].isCurrent) return static_cast<int>(i);
  }
  return -1;
}

// Out-of-range indexes are ignored. Both selected_ and discovery_.selected are set, so the detail
// view built from discovery_ follows the pick.
void LiveAnalysis::SelectProcess(int index) {
  if (index < 0 || static_cast<size_t>(index) >= discovery_.identities.size()) return;
  selected_ = index;
  discovery_.selected = index;
  remembered_ = ProcessSelection{discovery_.identities[index].selectionKey, discovery_.identities[index].kind};
}

// Leaves refreshing_ and the two timings untouched; only the copied state, the discovery, the
// selection and the found strings are reset.
void LiveAnalysis::Clear() {
  state_ = LiveGuestState{};
  discovery_ = DiscoveryResult{};
  selected_ = -1;
  remembered_.reset();
  strings_.clear();
  xrefs_.clear();
}

}  // namespace qel
