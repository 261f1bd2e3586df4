/*
 * Adapts LiveAnalysis to the debugger window's provider interface. ScannerAnalysisProvider owns
 * one LiveAnalysis for the window's lifetime; each refresh wraps the Machine in a
 * MachineLiveSource and passes both to RefreshLiveTable. RefreshLiveTable applies a manual process
 * pick, runs the refresh, and copies the built table, the process choices and the found strings
 * into the window's LiveAnalysisTable. Reset empties everything the LiveAnalysis holds.
 */
#include "analysis/live_analysis_provider.h"

#include "analysis/live_analysis.h"
#include "common/text.h"

namespace qel {

namespace {

class ScannerAnalysisProvider final : public LiveAnalysisProvider {
 public:
  std::vector<std::string> ViewNames() const override {
    std::vector<std::string> names;
    for (uint32_t view = 0; view < kLiveViewCount; ++view) names.push_back(WideToUtf8(LiveViewCaption(view)));
    return names;
  }

  // A negative view index never refreshes automatically.
  bool AutoRefreshes(int view) const override {
    return view >= 0 && LiveViewRefreshesAutomatically(static_cast<uint32_t>(view));
  }

  LiveAnalysisTable Refresh(Machine& machine, const LiveAnalysisRequest& request) override {
    // The source holds only a reference to the machine and lives just for this one refresh.
    MachineLiveSource source(machine);
    return RefreshLiveTable(live, source, request);
  }

  void Reset() override { live.Clear(); }

 private:
  LiveAnalysis live;
};

}  // namespace

LiveAnalysisTable RefreshLiveTable(LiveAnalysis& live, LiveMachineSource& source, const LiveAnalysisRequest& request) {
  // The user's pick of the process chooser is followed by its key from
  // here on; an automatic refresh keeps what the scanners selected.
  if (!request.automatic && request.process >= 0 && request.process != live.SelectedProcess()) {
    live.SelectProcess(request.process);
  }
  // A negative view is treated as view 0; values at or above kLiveViewCount are clamped inside
  // Refresh.
  const uint32_t view = request.view >= 0 ? static_cast<uint32_t>(request.view) : 0;
  const LiveTable built = live.Refresh(source, view, request.automatic, request.listingStart);

  LiveAnalysisTable table;
  table.skipped = built.skipped;
  table.columns = built.columns;
  table.rows = built.rows;
  // Only the kind and address of each row target reach the window.
  for (const AnalysisEntry& entry : built.targets) table.targets.push_back({entry.targetKind, entry.address});
  table.processes = live.ProcessChoices();
  table.currentProcess = live.CurrentProcess();
  table.selectedProcess = live.SelectedProcess();
  table.status = built.status;
  table.error = built.error;
  table.messageBox = built.messageBox;
  // True only when the strings view actually ran without error. The found strings are copied on
  // every refresh, so other views still carry the last strings scan.
  table.stringsRun = view == kViewStrings && !built.skipped && built.error.empty();
  for (const GuestStringInfo& found : live.FoundStrings()) {
    table.strings.push_back({found.offset, found.length, found.kind, found.preview});
  }
  return table;
}

std::unique_ptr<LiveAnalysisProvider> MakeLiveAnalysisProvider() { return std::make_unique<ScannerAnalysisProvider>(); }

}  // namespace qel
