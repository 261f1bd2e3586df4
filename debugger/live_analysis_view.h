// What the Live Analysis page of the debugger window shows: a chooser of
// views and a report list with column titles, rows of cells and a status
// line. The page knows nothing of the scanners; a provider fills a table for
// the chosen view and the window copies it into its controls. Every row may
// name a guest address that "Go to" opens.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debugger/debug_types.h"
#include "debugger/debugger_view.h"

namespace qel {

class Machine;

// Where "Go to" on a row leads: kind 0 a physical data address, 1 a linear
// code address, 2 a physical code address opened at a linear alias.
struct LiveRowTarget {
  uint32_t targetKind = 0;
  uint32_t address = 0;
};

struct LiveAnalysisTable {
  std::vector<std::string> columns;             // column titles, UTF-8
  std::vector<std::vector<std::string>> rows;   // one cell per column, UTF-8
  std::vector<LiveRowTarget> targets;           // entry i belongs to row i; may be shorter than rows
  std::vector<std::string> processes;           // entries of the process chooser, UTF-8
  int currentProcess = -1;                      // the entry that owns the CPU, -1 for none
  int selectedProcess = -1;                     // the entry to select, -1 to keep the user's pick
  std::string status;                           // the page's status line, UTF-8
  std::string error;                            // a failure to show, UTF-8
  bool messageBox = false;                      // show `error` in a box (refreshes by hand only)
  bool skipped = false;                         // another refresh was running: leave the page as it is
  std::vector<ListingString> strings;           // the strings found so far, for the listing's annotations
  bool stringsRun = false;                      // this refresh searched the strings: annotate the listing anew
};

// One refresh request from the window.
struct LiveAnalysisRequest {
  int view = 0;           // index into ViewNames()
  int process = -1;       // selected entry of the process chooser, -1 for none
  bool automatic = false; // the 1500 ms refresh: no message boxes, no slow sweeps
  bool snapshotValid = false;
  DebugCpuSnapshot snapshot;
  uint32_t listingStart = 0;  // the listing's first address
};

class LiveAnalysisProvider {
 public:
  virtual ~LiveAnalysisProvider() = default;
  // The entries of the view chooser, UTF-8, in order.
  virtual std::vector<std::string> ViewNames() const = 0;
  // Views refreshed automatically while the page is shown.
  virtual bool AutoRefreshes(int view) const = 0;
  // Builds the table of one view. The provider brackets its own reading of
  // guest memory with the machine's BeginInspection and EndInspection.
  virtual LiveAnalysisTable Refresh(Machine& machine, const LiveAnalysisRequest& request) = 0;
  // Forgets what was derived from the guest (a state was loaded).
  virtual void Reset() = 0;
};

// The row to select again after the page's rows were rebuilt (the 1500 ms
// refresh runs while the user is choosing a row): the row that was selected,
// `selected` of `before`, is found in `after` by where it leads, at its old
// index if that row still leads there, otherwise at the first row that does.
// -1 when nothing was selected or no row leads there any more.
int RowToReselect(const std::vector<LiveRowTarget>& before, int selected, const std::vector<LiveRowTarget>& after);

// The provider the window starts with until the scanners are connected: the
// eight view names and a table that says the analysis is not available.
std::unique_ptr<LiveAnalysisProvider> MakePlaceholderAnalysisProvider();

}  // namespace qel
