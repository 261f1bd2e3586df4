// The scanners behind the debugger window's Live Analysis page: a provider
// that runs LiveAnalysis on the machine and hands the window its table.
#pragma once
#include <memory>

#include "debugger/live_analysis_view.h"

namespace qel {

std::unique_ptr<LiveAnalysisProvider> MakeLiveAnalysisProvider();

}  // namespace qel
