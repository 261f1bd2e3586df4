// The Live Analysis tab's refresh: pause the guest, copy what the selected
// view needs, let the guest run on, build the view from the copy. The
// debugging operations come through LiveMachineSource, so the refresh is
// tested with a fake machine; MachineLiveSource is the real one. The API a
// window uses is described in live_views.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/live_views.h"

namespace qel {

class Machine;

// The machine's debugging operations a refresh uses.
class LiveMachineSource {
 public:
  virtual ~LiveMachineSource() = default;
  virtual bool BeginInspection(bool& pausedByThisCall, std::wstring& error) = 0;
  virtual void EndInspection(bool pausedByThisCall) = 0;
  virtual DebugCpuSnapshot GetDebugSnapshot() = 0;
  virtual bool CopyPhysicalRam(std::vector<uint8_t>& out, std::wstring& error) = 0;
  virtual bool EnumerateSelectors(std::vector<SelectorInfo>& out, std::wstring& error) = 0;
  virtual bool CopyCallEdges(std::vector<CallEdge>& out, std::wstring& error) = 0;
  virtual bool CopyExecutionContexts(std::vector<ExecutionContext>& out, std::wstring& error) = 0;
  virtual std::vector<PageActivity> CopyPageActivity() = 0;
  virtual bool PageTracking() = 0;
  virtual bool CallTracing() = 0;
};

class MachineLiveSource : public LiveMachineSource {
 public:
  explicit MachineLiveSource(Machine& machine) : machine_(machine) {}
  bool BeginInspection(bool& pausedByThisCall, std::wstring& error) override;
  void EndInspection(bool pausedByThisCall) override;
  DebugCpuSnapshot GetDebugSnapshot() override;
  bool CopyPhysicalRam(std::vector<uint8_t>& out, std::wstring& error) override;
  bool EnumerateSelectors(std::vector<SelectorInfo>& out, std::wstring& error) override;
  bool CopyCallEdges(std::vector<CallEdge>& out, std::wstring& error) override;
  bool CopyExecutionContexts(std::vector<ExecutionContext>& out, std::wstring& error) override;
  std::vector<PageActivity> CopyPageActivity() override;
  bool PageTracking() override;
  bool CallTracing() override;

 private:
  Machine& machine_;
};

class LiveAnalysis {
 public:
  // One refresh of `view`. `viewStart` is the listing's first address (the
  // code xrefs view sweeps around it in a flat segment).
  LiveTable Refresh(LiveMachineSource& source, uint32_t view, bool automatic, uint32_t viewStart = 0);

  std::vector<std::string> ProcessChoices() const;
  int SelectedProcess() const { return selected_; }
  // The first process identity that owns the processor, -1 for none.
  int CurrentProcess() const;
  void SelectProcess(int index);
  const std::vector<ProcessIdentity>& Processes() const { return discovery_.identities; }
  const std::vector<GuestStringInfo>& FoundStrings() const { return strings_; }
  const std::vector<PointerXref>& FoundXrefs() const { return xrefs_; }
  void Clear();
  // How long the last refresh kept the guest paused, and how long it took
  // in all.
  uint64_t LastPauseMicroseconds() const { return pauseMicroseconds_; }
  uint64_t LastRefreshMicroseconds() const { return refreshMicroseconds_; }
  // The copy the last refresh built its view from.
  const LiveGuestState& State() const { return state_; }

 private:
  LiveGuestState state_;
  DiscoveryResult discovery_;
  int selected_ = -1;
  std::optional<ProcessSelection> remembered_;
  std::vector<GuestStringInfo> strings_;
  std::vector<PointerXref> xrefs_;
  bool refreshing_ = false;
  uint64_t pauseMicroseconds_ = 0;
  uint64_t refreshMicroseconds_ = 0;
};

}  // namespace qel
