// The Live Analysis page's stand-in provider: the view names, and a table
// that tells the user the scanners are not part of this build.
#include "debugger/live_analysis_view.h"

namespace qel {

namespace {

// Reports every view as unconnected and keeps no state of its own, so Reset has nothing to forget.
class PlaceholderAnalysisProvider final : public LiveAnalysisProvider {
 public:
  std::vector<std::string> ViewNames() const override {
    return {"Processes / tasks",
            "Selected process: memory / modules",
            "Selected process: subroutines",
            "Executed subroutines / call graph",
            "Loaded executable images",
            "Strings + pointer xrefs",
            "Global code xrefs / subroutines",
            "RAM R/W/X activity"};
  }
  // Views 0, 2, 3 and 7 take part in the periodic refresh; the others are built only when
  // refreshed by hand.
  bool AutoRefreshes(int view) const override { return view == 0 || view == 2 || view == 3 || view == 7; }
  LiveAnalysisTable Refresh(Machine&, const LiveAnalysisRequest& request) override {
    LiveAnalysisTable table;
    table.columns = {"View", "Note"};
    const std::vector<std::string> names = ViewNames();
    // An index outside the name list, such as -1 or 8, yields "?" instead of reading past the
    // vector.
    const std::string name =
        request.view >= 0 && static_cast<size_t>(request.view) < names.size() ? names[request.view] : "?";
    // targets stays empty, so this single row leads nowhere when "Go to" is used on it.
    table.rows.push_back({name, "No scanner is connected to this view yet."});
    table.status = name + ": 0 rows (analysis not available in this build).";
    return table;
  }
  void Reset() override {}
};

}  // namespace

int RowToReselect(const std::vector<LiveRowTarget>& before, int selected, const std::vector<LiveRowTarget>& after) {
  if (selected < 0 || static_cast<size_t>(selected) >= before.size()) return -1;
  const LiveRowTarget wanted = before[selected];
  const auto same = [&wanted](const LiveRowTarget& target) {
    return target.targetKind == wanted.targetKind && target.address == wanted.address;
  };
  // Checking the old index first keeps the selection on the same row when several rows lead to the
  // same place: with targets {A, B, A} and row 2 selected, the result stays 2, where the scan
  // below would return 0.
  if (static_cast<size_t>(selected) < after.size() && same(after[selected])) return selected;
  for (size_t row = 0; row < after.size(); ++row) {
    if (same(after[row])) return static_cast<int>(row);
  }
  return -1;
}

std::unique_ptr<LiveAnalysisProvider> MakePlaceholderAnalysisProvider() {
  return std::make_unique<PlaceholderAnalysisProvider>();
}

}  // namespace qel
