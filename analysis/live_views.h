// The eight views of the debugger's Live Analysis tab, as plain rows.
//
// How a window uses this (everything here is portable and tested natively;
// the window only shows what it gets):
//
//   qel::LiveAnalysis live;                       // one per debugger window
//   qel::MachineLiveSource source(machine);       // the machine's debug ops
//   qel::LiveTable table = live.Refresh(source, view, automatic);
//
// `view` is the view combo's index (LiveViewCaption(i) gives its caption,
// kLiveViewCount of them); `automatic` is set for the timer's refresh, which
// happens only for the views LiveViewRefreshesAutomatically says and at most
// every kLiveAutoRefreshMs. Refresh pauses the guest only while it copies
// what the view needs (LiveAnalysis::LastPauseMicroseconds), builds the view
// from the copy after the guest runs again, and never nests: a refresh
// asked for while one runs returns at once with `skipped` set.
//
// A LiveTable carries the column titles, one row of UTF-8 cells per list
// row, the row targets (targets[i] belongs to rows[i]: kind 0 opens the HEX
// editor at a physical address, kind 1 the listing at a linear address,
// kind 2 the listing at a linear alias of a physical address), the status
// line, and `error`: a failure to show. An automatic refresh puts its error
// on the status line instead; `messageBox` says whether the window should
// show the error in a box captioned "Live Analysis".
//
// The process combo: live.ProcessChoices() gives its texts after each
// refresh and live.SelectedProcess() the index to select; when the user
// picks a row, live.SelectProcess(index). The selection follows the process
// across refreshes by its key, not its position. live.FoundStrings() and
// live.FoundXrefs() hold what the strings view found, for the listing's
// annotations; live.Clear() empties all of it (after loading a saved state).
//
// The view builders below take the copied guest state directly; tests and
// benchmarks call them with fixture states.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/live_state.h"
#include "analysis/process_discovery.h"
#include "analysis/process_identity.h"
#include "analysis/string_scanner.h"

namespace qel {

constexpr uint32_t kLiveViewCount = 8;
constexpr uint32_t kViewProcesses = 0;
constexpr uint32_t kViewProcessDetail = 1;
constexpr uint32_t kViewSubroutines = 2;
constexpr uint32_t kViewCallGraph = 3;
constexpr uint32_t kViewImages = 4;
constexpr uint32_t kViewStrings = 5;
constexpr uint32_t kViewCodeXrefs = 6;
constexpr uint32_t kViewPageActivity = 7;
constexpr uint64_t kLiveAutoRefreshMs = 1500;

const wchar_t* LiveViewCaption(uint32_t view);
// Views 0, 2, 3 and 7 (the mask 8Dh).
bool LiveViewRefreshesAutomatically(uint32_t view);

// One built view: its rows (text and target) and status line.
struct LiveView {
  std::vector<AnalysisEntry> rows;
  std::wstring status;
};

// View 0.
LiveView BuildProcessListView(const DiscoveryResult& discovery);
// View 1: the identity at discovery.selected.
LiveView BuildProcessDetailView(const LiveGuestState& state, const DiscoveryResult& discovery);
// View 2; `automatic` leaves out the static code sweep.
LiveView BuildSubroutinesView(const LiveGuestState& state, const DiscoveryResult& discovery, bool automatic);
// View 3.
LiveView BuildCallGraphView(const LiveGuestState& state, const DiscoveryResult& discovery);
// View 4.
LiveView BuildImagesView(const LiveGuestState& state);
// View 5; the strings and references found are handed back for the
// listing's annotations.
LiveView BuildStringsView(const LiveGuestState& state, std::vector<GuestStringInfo>& strings,
                          std::vector<PointerXref>& xrefs);
// View 6; `viewStart` is the listing's first address.
LiveView BuildCodeXrefsView(const LiveGuestState& state, uint32_t viewStart);
// View 7.
LiveView BuildPageActivityView(const std::vector<PageActivity>& table, bool tracking);
bool PageActivityOrder(const std::vector<PageActivity>& table, size_t a, size_t b);

// The rows as the window's list takes them.
struct LiveTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<AnalysisEntry> targets;
  std::string status;
  std::string error;
  bool messageBox = false;
  bool skipped = false;
};
LiveTable ToLiveTable(uint32_t view, const LiveView& built);

}  // namespace qel
