// The Live Analysis refresh over a fake machine: what it copies while the
// guest is paused, how it reports failures, that it never nests, and that
// the process selection follows its process across refreshes.
#include <gtest/gtest.h>

#include <functional>

#include "analysis/live_analysis.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel {
namespace {

using testing::GuestRamBuilder;

class FakeMachine : public LiveMachineSource {
 public:
  LiveGuestState guest;
  bool refuse = false;
  bool failCopy = false;
  int begins = 0;
  int ends = 0;
  bool paused = false;
  int copiesWhilePaused = 0;
  std::function<void()> duringCopy;

  bool BeginInspection(bool& pausedByThisCall, std::wstring& error) override {
    ++begins;
    if (refuse) {
      error = L"The guest did not pause.";
      return false;
    }
    pausedByThisCall = !paused;
    paused = true;
    return true;
  }
  void EndInspection(bool pausedByThisCall) override {
    ++ends;
    if (pausedByThisCall) paused = false;
  }
  DebugCpuSnapshot GetDebugSnapshot() override { return guest.snapshot; }
  bool CopyPhysicalRam(std::vector<uint8_t>& out, std::wstring& error) override {
    if (duringCopy) duringCopy();
    if (failCopy) {
      error = L"Physical RAM snapshot failed: out of memory";
      return false;
    }
    copiesWhilePaused += paused;
    out = guest.ram;
    return true;
  }
  bool EnumerateSelectors(std::vector<SelectorInfo>& out, std::wstring&) override {
    out = guest.selectors;
    return true;
  }
  bool CopyCallEdges(std::vector<CallEdge>& out, std::wstring&) override {
    out = guest.edges;
    return true;
  }
  bool CopyExecutionContexts(std::vector<ExecutionContext>& out, std::wstring&) override {
    out = guest.contexts;
    return true;
  }
  std::vector<PageActivity> CopyPageActivity() override { return guest.pageActivity; }
  bool PageTracking() override { return guest.pageTracking; }
  bool CallTracing() override { return guest.callTracing; }
};

GuestRamBuilder TwoPrograms() {
  GuestRamBuilder b(1 << 20);
  b.Mcb(0x0100, 'M', 0x0200, 0x00FF, "BBB");
  b.Mcb(0x0200, 'M', 0x0300, 0x00FF, "CCC");
  b.Mcb(0x0300, 'Z', 0x0000, 0x0100);
  return b;
}

TEST(LiveRefresh, CopiesWhilePausedAndBuildsTheView) {
  FakeMachine machine;
  machine.guest.ram = TwoPrograms().ram;
  machine.guest.snapshot.valid = 1;
  LiveAnalysis live;
  const LiveTable table = live.Refresh(machine, kViewProcesses, false);
  EXPECT_EQ(machine.begins, 1);
  EXPECT_EQ(machine.ends, 1);
  EXPECT_FALSE(machine.paused);
  EXPECT_EQ(machine.copiesWhilePaused, 1);
  ASSERT_EQ(table.columns.size(), 1u);
  EXPECT_EQ(table.columns[0], "Processes / tasks");
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0][0], "  DOS     BBB  ID/PSP=0200  PHYS=00001010-00001FFF  4 KB");
  EXPECT_EQ(table.targets.size(), 2u);
  EXPECT_EQ(table.status.substr(0, 28), "2 process/task identities: 0");
  EXPECT_TRUE(table.error.empty());
  EXPECT_EQ(live.ProcessChoices(), (std::vector<std::string>{"BBB  | PSP=0200", "CCC  | PSP=0300"}));
  EXPECT_EQ(live.SelectedProcess(), 0);
}

TEST(LiveRefresh, FailuresGoToTheStatusLineWhenAutomatic) {
  struct Case {
    const char* name;
    bool refuse, invalid, failCopy;
    const char* text;
  };
  const Case cases[] = {
      {"refused", true, false, false, "The guest did not pause."},
      {"no CPU state", false, true, false, "CPU state is not available for live analysis."},
      {"copy failed", false, false, true, "Physical RAM snapshot failed: out of memory"},
  };
  for (const Case& c : cases) {
    for (bool automatic : {false, true}) {
      FakeMachine machine;
      machine.guest.ram = TwoPrograms().ram;
      machine.guest.snapshot.valid = c.invalid ? 0 : 1;
      machine.refuse = c.refuse;
      machine.failCopy = c.failCopy;
      LiveAnalysis live;
      const LiveTable table = live.Refresh(machine, kViewProcesses, automatic);
      EXPECT_EQ(table.error, c.text) << c.name;
      EXPECT_EQ(table.status, c.text) << c.name;
      EXPECT_EQ(table.messageBox, !automatic) << c.name;
      EXPECT_TRUE(table.rows.empty()) << c.name;
      EXPECT_EQ(machine.ends, c.refuse ? 0 : 1) << c.name;
      EXPECT_FALSE(machine.paused) << c.name;
    }
  }
}

// A timer refresh that starts inside a running refresh (a message loop) is
// skipped rather than nested.
TEST(LiveRefresh, NeverNests) {
  FakeMachine machine;
  machine.guest.ram = TwoPrograms().ram;
  machine.guest.snapshot.valid = 1;
  LiveAnalysis live;
  LiveTable inner;
  bool once = true;
  machine.duringCopy = [&] {
    if (!once) return;
    once = false;
    inner = live.Refresh(machine, kViewCallGraph, true);
  };
  const LiveTable outer = live.Refresh(machine, kViewProcesses, false);
  EXPECT_TRUE(inner.skipped);
  EXPECT_FALSE(outer.skipped);
  EXPECT_EQ(outer.rows.size(), 2u);
  EXPECT_EQ(machine.begins, 1);
  EXPECT_FALSE(live.Refresh(machine, kViewProcesses, true).skipped);
}

TEST(LiveRefresh, SelectionFollowsTheProcessAcrossRefreshes) {
  FakeMachine machine;
  GuestRamBuilder b = TwoPrograms();
  machine.guest.ram = b.ram;
  machine.guest.snapshot.valid = 1;
  LiveAnalysis live;
  live.Refresh(machine, kViewProcesses, false);
  live.SelectProcess(1);  // CCC
  // AAA appears and sorts first.
  b.Mcb(0x0300, 'M', 0x0400, 0x00FF, "AAA");
  b.Mcb(0x0400, 'Z', 0x0000, 0x0100);
  machine.guest.ram = b.ram;
  live.Refresh(machine, kViewProcesses, true);
  ASSERT_EQ(live.Processes().size(), 3u);
  EXPECT_EQ(live.Processes()[live.SelectedProcess()].name, L"CCC");
  EXPECT_EQ(live.SelectedProcess(), 2);
  const LiveTable detail = live.Refresh(machine, kViewProcessDetail, false);
  EXPECT_EQ(detail.rows[0][0], "PSP        phys=00003000  ID=0300");
  // CCC gone: the first identity is selected.
  b.Mcb(0x0200, 'M', 0x0000, 0x00FF);
  machine.guest.ram = b.ram;
  live.Refresh(machine, kViewProcesses, true);
  EXPECT_EQ(live.SelectedProcess(), 0);
  live.Clear();
  EXPECT_TRUE(live.Processes().empty());
  EXPECT_EQ(live.SelectedProcess(), -1);
}

TEST(LiveRefresh, PageActivityNeedsNoRamCopyAndStringsAreKept) {
  FakeMachine machine;
  machine.guest.ram = TwoPrograms().ram;
  machine.guest.snapshot.valid = 1;
  machine.guest.ram[0x8000] = 'T';
  machine.guest.ram[0x8001] = 'E';
  machine.guest.ram[0x8002] = 'X';
  machine.guest.ram[0x8003] = 'T';
  machine.guest.pageActivity.resize(4);
  machine.guest.pageActivity[2].executes = 1;
  machine.guest.pageTracking = true;
  LiveAnalysis live;
  const LiveTable activity = live.Refresh(machine, kViewPageActivity, true);
  EXPECT_EQ(machine.copiesWhilePaused, 0);
  ASSERT_EQ(activity.rows.size(), 1u);
  EXPECT_EQ(activity.status.substr(0, 19), "R/W/X tracking ON. ");
  live.Refresh(machine, kViewStrings, false);
  ASSERT_EQ(live.FoundStrings().size(), 1u);
  EXPECT_EQ(live.FoundStrings()[0].offset, 0x8000u);
  EXPECT_EQ(std::wstring(LiveViewCaption(kViewStrings)), L"Strings + pointer xrefs");
  EXPECT_TRUE(LiveViewRefreshesAutomatically(kViewCallGraph));
  EXPECT_FALSE(LiveViewRefreshesAutomatically(kViewStrings));
}

}  // namespace
}  // namespace qel
