// The scanners behind the debugger window's Live Analysis page: a provider
// that runs LiveAnalysis on the machine and hands the window its table.
#pragma once
#include <memory>

#include "debugger/live_analysis_view.h"

namespace qel {

std::unique_ptr<LiveAnalysisProvider> MakeLiveAnalysisProvider();

class LiveAnalysis;
class LiveMachineSource;
// One refresh of the page: runs `live` over the machine's debugging
// operations and turns the result into the window's table.
LiveAnalysisTable RefreshLiveTable(LiveAnalysis& live, LiveMachineSource& source, const LiveAnalysisRequest& request);

}  // namespace qel
