// The Live Analysis refresh over a fake machine: what it copies while the
// guest is paused, how it reports failures, that it never nests, and that
// the process selection follows its process across refreshes.
#include <gtest/gtest.h>

#include <functional>

#include "analysis/live_analysis.h"
#include "analysis/live_analysis_provider.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel {
namespace {

using test_support::GuestRamBuilder;

// Serves a fixed LiveGuestState and records the inspection protocol. begins and ends count the
// Begin/EndInspection calls, paused models a held guest, and copiesWhilePaused counts RAM copies
// taken while it is held.
class FakeMachine : public LiveMachineSource {
 public:
  LiveGuestState guest;
  // When set, BeginInspection fails with an error and leaves paused unchanged.
  bool refuse = false;
  // When set, the RAM copy fails after duringCopy has run.
  bool failCopy = false;
  int begins = 0;
  int ends = 0;
  bool paused = false;
  int copiesWhilePaused = 0;
  // Runs at the start of every RAM copy, while the refresh holds the guest, so a test can re-enter
  // LiveAnalysis mid-refresh.
  std::function<void()> duringCopy;

  bool BeginInspection(bool& pausedByThisCall, std::wstring& error) override {
    ++begins;
    if (refuse) {
      error = L"The guest did not pause.";
      return false;
    }
    // Reports a pause as this call's only if the guest was running, so EndInspection resumes only
    // a pause it made itself.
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
    // The bool adds 0 or 1, so a copy made while running is not counted.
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

// Two owned blocks, BBB (owner 0200h) and CCC (owner 0300h), each 0FFh paragraphs long, followed
// by a free 'Z' block.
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
  // Exactly one pause and one resume per refresh, and the RAM was copied inside that pause.
  EXPECT_EQ(machine.begins, 1);
  EXPECT_EQ(machine.ends, 1);
  EXPECT_FALSE(machine.paused);
  EXPECT_EQ(machine.copiesWhilePaused, 1);
  ASSERT_EQ(table.columns.size(), 1u);
  EXPECT_EQ(table.columns[0], "Processes / tasks");
  ASSERT_EQ(table.rows.size(), 2u);
  // The size includes the 16-byte MCB header: 0FFh*16+16 = 4096. The PHYS range covers only the
  // data, 1010h..1FFFh.
  EXPECT_EQ(table.rows[0][0], "  DOS     BBB  ID/PSP=0200  PHYS=00001010-00001FFF  4096 bytes");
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
      // Only a manual refresh asks for a message box; an automatic one reports through the status
      // line alone.
      EXPECT_EQ(table.messageBox, !automatic) << c.name;
      EXPECT_TRUE(table.rows.empty()) << c.name;
      // A refused pause gets no EndInspection, but a pause that succeeded is always ended, even
      // when a later step fails.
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
  // once limits the nested call to the first copy, so later refreshes run normally.
  machine.duringCopy = [&] {
    if (!once) return;
    once = false;
    inner = live.Refresh(machine, kViewCallGraph, true);
  };
  const LiveTable outer = live.Refresh(machine, kViewProcesses, false);
  EXPECT_TRUE(inner.skipped);
  EXPECT_FALSE(outer.skipped);
  EXPECT_EQ(outer.rows.size(), 2u);
  // A single BeginInspection shows the inner refresh was skipped before asking the guest to pause.
  EXPECT_EQ(machine.begins, 1);
  // The guard is released when the outer refresh returns.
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
  // The detail follows the kept selection: PSP 0300h is physical 3000h.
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
  // Page activity is built from CopyPageActivity, so no RAM copy is made while paused.
  EXPECT_EQ(machine.copiesWhilePaused, 0);
  // Only page 2 has a nonzero count, so one row appears.
  ASSERT_EQ(activity.rows.size(), 1u);
  EXPECT_EQ(activity.status.substr(0, 19), "R/W/X tracking ON. ");
  live.Refresh(machine, kViewStrings, false);
  // The four bytes "TEXT" at 8000h are the one string, and FoundStrings keeps it after the
  // refresh.
  ASSERT_EQ(live.FoundStrings().size(), 1u);
  EXPECT_EQ(live.FoundStrings()[0].offset, 0x8000u);
  EXPECT_EQ(std::wstring(LiveViewCaption(kViewStrings)), L"Strings + pointer xrefs");
  // The call graph refreshes on its own, while strings wait for a manual refresh.
  EXPECT_TRUE(LiveViewRefreshesAutomatically(kViewCallGraph));
  EXPECT_FALSE(LiveViewRefreshesAutomatically(kViewStrings));
}

// The page's table names the process that owns the processor (discovery
// sorts it first), so the Current button selects the entry the chooser
// marks "[CURRENT]".
TEST(LiveRefresh, TableNamesTheCurrentProcess) {
  // CCC's data runs 2010h..2FFFh and BBB's runs 1010h..1FFFh, so 2100h and 1010h fall in them;
  // 90000h lies in neither.
  const struct {
    const char* name;
    uint32_t pc;
    const char* current;  // the marked entry, null for none
  } cases[] = {
      {"code of the second program", 0x2100, "[CURRENT] CCC  | PSP=0300"},
      {"code of the first program", 0x1010, "[CURRENT] BBB  | PSP=0200"},
      {"code outside every program", 0x90000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine machine;
    machine.guest.ram = TwoPrograms().ram;
    machine.guest.snapshot.valid = 1;
    machine.guest.snapshot.linearPc = c.pc;
    LiveAnalysis live;
    LiveAnalysisRequest request;
    request.view = static_cast<int>(kViewProcesses);
    const LiveAnalysisTable table = RefreshLiveTable(live, machine, request);
    ASSERT_EQ(table.processes.size(), 2u);
    if (!c.current) {
      // With no owner of the program counter, currentProcess is -1.
      EXPECT_EQ(table.currentProcess, -1);
      continue;
    }
    ASSERT_GE(table.currentProcess, 0);
    EXPECT_EQ(table.processes[table.currentProcess], c.current);
  }
}

// The global code xrefs view sweeps a flat segment round the listing's
// first address the request carries, not round the program counter.
TEST(LiveRefresh, CodeXrefsSweepRoundTheListingStart) {
  FakeMachine machine;
  // 90h is the x86 NOP, so the sweep finds no other code around the call.
  machine.guest.ram.assign(0x80000, 0x90);
  // call 5000h at 4000h, far from the program counter at 70000h.
  const uint8_t call[] = {0xE8, 0xFB, 0x0F, 0x00, 0x00};
  std::copy(std::begin(call), std::end(call), machine.guest.ram.begin() + 0x4000);
  DebugCpuSnapshot& snapshot = machine.guest.snapshot;
  snapshot.valid = 1;
  snapshot.protectedMode = 1;
  snapshot.code32 = 1;
  snapshot.csBase = 0;
  // A flat 32-bit code segment with base 0 makes linear and offset addresses the same.
  snapshot.csLimit = 0xFFFFFFFF;
  snapshot.linearPc = 0x70000;
  const struct {
    const char* name;
    uint32_t listingStart;
    bool findsTheCall;
  } cases[] = {
      {"listing at the call", 0x4000, true},
      {"listing at the program counter", 0x70000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAnalysis live;
    LiveAnalysisRequest request;
    request.view = static_cast<int>(kViewCodeXrefs);
    request.snapshotValid = true;
    request.snapshot = snapshot;
    // The sweep is centred on listingStart. From 70000h, the call at 4000h lies outside it.
    request.listingStart = c.listingStart;
    const LiveAnalysisTable table = RefreshLiveTable(live, machine, request);
    bool found = false;
    for (const auto& row : table.rows) found |= row[0].find("SUB  00005000") != std::string::npos;
    EXPECT_EQ(found, c.findsTheCall) << table.status;
    // Only the strings view sets stringsRun.
    EXPECT_FALSE(table.stringsRun);
  }
}

// Every run of the strings view says so, so the window annotates its
// listing anew even when the number of strings stayed the same.
TEST(LiveRefresh, EveryStringsRunIsReported) {
  FakeMachine machine;
  machine.guest.ram = TwoPrograms().ram;
  machine.guest.snapshot.valid = 1;
  const std::string text = "TEXT";
  std::copy(text.begin(), text.end(), machine.guest.ram.begin() + 0x8000);
  LiveAnalysis live;
  LiveAnalysisRequest request;
  request.view = static_cast<int>(kViewStrings);
  // Both runs find the same single string, yet each one still reports stringsRun.
  for (int run = 0; run < 2; ++run) {
    const LiveAnalysisTable table = RefreshLiveTable(live, machine, request);
    EXPECT_TRUE(table.stringsRun) << "run " << run;
    EXPECT_EQ(table.strings.size(), 1u);
  }
  request.view = static_cast<int>(kViewProcesses);
  EXPECT_FALSE(RefreshLiveTable(live, machine, request).stringsRun);
  machine.refuse = true;
  request.view = static_cast<int>(kViewStrings);
  // A refused pause means no strings run happened, so stringsRun stays false.
  EXPECT_FALSE(RefreshLiveTable(live, machine, request).stringsRun);
}

}  // namespace
}  // namespace qel
