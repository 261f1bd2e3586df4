// Live analysis of a real guest: FreeDOS is booted to its prompt by the
// headless runner and saved; the state is loaded into a machine here and
// the Live Analysis views are built from it as the debugger window would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "analysis/dos_scanner.h"
#include "analysis/live_analysis.h"
#include "analysis/live_analysis_provider.h"
#include "common/text.h"
#include "machine/machine.h"
#include "tests/integration/fat12_image.h"
#include "tests/integration/headless_run.h"

namespace {

using qel::test_support::GuestImage;
using qel::test_support::RunHeadless;
using qel::test_support::RunResult;
using qel::test_support::TestTempPath;
namespace fs = std::filesystem;

bool AnyRowHas(const qel::LiveTable& table, const std::string& text) {
  for (const auto& row : table.rows) {
    if (row[0].find(text) != std::string::npos) return true;
  }
  return false;
}

std::string AllRows(const qel::LiveTable& table) {
  std::string text;
  for (const auto& row : table.rows) text += row[0] + "\n";
  return text + table.status + "\n";
}

// Puts a test program (from the build's guest folder) on a copy of the
// FreeDOS floppy under its 8.3 name, types KEYS at the prompt until the
// screen shows UNTIL, and loads the state saved there into MACHINE. Returns
// the screen at the save, or an empty string with the failure recorded.
std::string RunProgramAndLoad(qel::Machine& machine, const char* binary, const char (&dosName)[12], const char* keys,
                              const char* until) {
  std::vector<uint8_t> floppy = qel::test_support::ReadFileBytes(GuestImage("freedos-722K.img"));
  const std::vector<uint8_t> program = qel::test_support::ReadFileBytes(fs::path(QEL_GUEST_DIR) / binary);
  EXPECT_FALSE(program.empty()) << binary;
  EXPECT_TRUE(qel::test_support::AddFileToFat12(floppy, dosName, program)) << dosName;
  if (program.empty()) return {};
  const fs::path copy = TestTempPath(".img");
  qel::test_support::WriteFileBytes(copy, floppy);
  const fs::path state = TestTempPath(".qst");
  const RunResult saved = RunHeadless({"--floppy", copy.string(), "--after", "A:\\>", "--keys", keys, "--until",
                                       until, "--seconds", "60", "--save-state", state.string()});
  fs::remove(copy);
  EXPECT_EQ(saved.exitCode, 0) << saved.screen;
  if (saved.exitCode != 0) return {};
  std::wstring error;
  EXPECT_TRUE(machine.Initialize(error)) << qel::WideToUtf8(error);
  const bool loaded = machine.LoadState(state.wstring(), error);
  EXPECT_TRUE(loaded) << qel::WideToUtf8(error);
  fs::remove(state);
  return loaded ? saved.screen : std::string();
}

TEST(LiveAnalysisGuest, FreeDosProcessesImagesAndStrings) {
  const fs::path image = GuestImage("freedos-722K.img");
  QEL_NEED_IMAGE(image);
  const fs::path state = TestTempPath(".qst");
  const RunResult saved =
      RunHeadless({"--floppy", image.string(), "--until", "A:\\>", "--seconds", "60", "--save-state", state.string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.screen;

  qel::Machine machine(16);
  std::wstring error;
  ASSERT_TRUE(machine.Initialize(error)) << qel::WideToUtf8(error);
  ASSERT_TRUE(machine.LoadState(state.wstring(), error)) << qel::WideToUtf8(error);
  fs::remove(state);
  qel::MachineLiveSource source(machine);
  qel::LiveAnalysis live;

  // The shell waits at its prompt: its block holds the program counter
  // most of the time, and it is listed with its PSP whatever is current.
  const qel::LiveTable processes = live.Refresh(source, qel::kViewProcesses, true);
  ASSERT_TRUE(processes.error.empty()) << processes.error;
  EXPECT_TRUE(AnyRowHas(processes, "DOS     COMMAND")) << AllRows(processes);
  // Every program FreeDOS started carries a name its block or its path
  // gives.
  EXPECT_FALSE(AnyRowHas(processes, "PSP_")) << AllRows(processes);
  bool commandFound = false;
  for (const qel::ProcessIdentity& id : live.Processes()) {
    if (id.kind != qel::kIdentityDos || id.name.find(L"COMMAND") != 0) continue;
    commandFound = true;
    EXPECT_GE(id.pspSegment, 0x0060);
    EXPECT_LT(id.pspSegment, 0xA000);
    EXPECT_EQ(id.pspPhysical, uint32_t{id.pspSegment} * 16);
  }
  EXPECT_TRUE(commandFound) << AllRows(processes);
  EXPECT_LT(live.LastPauseMicroseconds(), live.LastRefreshMicroseconds() + 1);
  std::printf("processes view: pause %llu us, whole refresh %llu us\n",
              static_cast<unsigned long long>(live.LastPauseMicroseconds()),
              static_cast<unsigned long long>(live.LastRefreshMicroseconds()));

  const qel::LiveTable images = live.Refresh(source, qel::kViewImages, false);
  EXPECT_TRUE(images.error.empty());
  std::printf("images view: %s\n", images.status.c_str());
  const qel::LiveTable strings = live.Refresh(source, qel::kViewStrings, false);
  EXPECT_TRUE(AnyRowHas(strings, "COMSPEC=A:\\COMMAND.COM")) << strings.status;

  // The debugger window's page asks through its provider: the same views,
  // by their captions, with the process chooser filled.
  auto provider = qel::MakeLiveAnalysisProvider();
  ASSERT_EQ(provider->ViewNames().size(), qel::kLiveViewCount);
  EXPECT_TRUE(provider->AutoRefreshes(0));
  EXPECT_FALSE(provider->AutoRefreshes(qel::kViewStrings));
  qel::LiveAnalysisRequest request;
  request.view = qel::kViewProcesses;
  const qel::LiveAnalysisTable page = provider->Refresh(machine, request);
  ASSERT_FALSE(page.skipped);
  EXPECT_TRUE(page.error.empty()) << page.error;
  bool listed = false;
  for (const auto& row : page.rows) listed |= !row.empty() && row[0].find("DOS     COMMAND") != std::string::npos;
  EXPECT_TRUE(listed) << page.status;
  EXPECT_EQ(page.targets.size(), page.rows.size());
  EXPECT_FALSE(page.processes.empty());
  EXPECT_GE(page.selectedProcess, 0);
  EXPECT_LT(page.selectedProcess, static_cast<int>(page.processes.size()));
  // The strings view hands the listing what it found.
  request.view = qel::kViewStrings;
  const qel::LiveAnalysisTable stringsPage = provider->Refresh(machine, request);
  bool comspec = false;
  for (const qel::ListingString& found : stringsPage.strings) comspec |= found.preview.find(L"COMSPEC=") == 0;
  EXPECT_TRUE(comspec) << stringsPage.strings.size() << " strings";
  machine.StopThread();
}

// A known program, CALLS.COM, put on a copy of the floppy, and keeps calling
// its sub_a (offset 200h) and sub_b (210h); the calls recorded while it
// runs show in its subroutine view and in the call graph.
TEST(LiveAnalysisGuest, CallsOfARunningProgram) {
  QEL_NEED_IMAGE(GuestImage("freedos-722K.img"));
  qel::Machine machine(16);
  ASSERT_FALSE(RunProgramAndLoad(machine, "calls_com.bin", "CALLS   COM", "calls\\n", "calls>").empty());
  machine.SetCallTracing(true);
  qel::MachineLiveSource source(machine);
  qel::LiveAnalysis live;

  const qel::LiveTable processes = live.Refresh(source, qel::kViewProcesses, true);
  int calls = -1;
  for (size_t i = 0; i < live.Processes().size(); ++i) {
    if (live.Processes()[i].name == L"CALLS.COM") calls = static_cast<int>(i);
  }
  ASSERT_GE(calls, 0) << AllRows(processes);
  const qel::ProcessIdentity program = live.Processes()[calls];
  live.SelectProcess(calls);
  const std::string subA = qel::WideToUtf8(qel::HexText(uint32_t{program.pspSegment} * 16 + 0x200, 8));
  const std::string subB = qel::WideToUtf8(qel::HexText(uint32_t{program.pspSegment} * 16 + 0x210, 8));
  // The views are read once the trace holds calls of both, however long a
  // loaded host takes to run them.
  const uint32_t targets[2] = {uint32_t{program.pspSegment} * 16 + 0x200, uint32_t{program.pspSegment} * 16 + 0x210};
  auto bothCalled = [&machine, &targets] {
    bool paused = false;
    std::wstring error;
    std::vector<qel::CallEdge> edges;
    if (!machine.BeginInspection(paused, error)) return false;
    const bool copied = machine.CopyCallEdges(edges, error);
    machine.EndInspection(paused);
    int found = 0;
    for (uint32_t target : targets) {
      found += std::any_of(edges.begin(), edges.end(), [target](const qel::CallEdge& e) { return e.targetLinear == target; });
    }
    return copied && found == 2;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!bothCalled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const qel::LiveTable subs = live.Refresh(source, qel::kViewSubroutines, false);
  EXPECT_TRUE(AnyRowHas(subs, "EXEC   sub_" + subA)) << AllRows(subs);
  EXPECT_TRUE(AnyRowHas(subs, "EXEC   sub_" + subB)) << AllRows(subs);
  EXPECT_EQ(subs.status.rfind("CALLS.COM: ", 0), 0u) << subs.status;

  const qel::LiveTable graph = live.Refresh(source, qel::kViewCallGraph, true);
  EXPECT_TRUE(AnyRowHas(graph, "  sub_" + subB + "  calls=")) << AllRows(graph);
  std::printf("call graph view: pause %llu us, whole refresh %llu us\n",
              static_cast<unsigned long long>(live.LastPauseMicroseconds()),
              static_cast<unsigned long long>(live.LastRefreshMicroseconds()));
  machine.StopThread();
}

// A resident program, HEAPTSR.COM, keeps forty blocks in DOS's format
// inside its own memory block, the last one 'Z': a longer chain than DOS's.
// The DOS list is still DOS's: the shell and the program, and none of the
// heap's blocks.
TEST(LiveAnalysisGuest, AResidentProgramsOwnHeapStaysOutOfTheDosList) {
  QEL_NEED_IMAGE(GuestImage("freedos-722K.img"));
  qel::Machine machine(16);
  // The second command is echoed only once the shell reads again, after the
  // program has gone resident.
  const std::string screen =
      RunProgramAndLoad(machine, "heap_tsr_com.bin", "HEAPTSR COM", "heaptsr\\nrem settled\\n", "rem settled");
  ASSERT_FALSE(screen.empty());
  ASSERT_NE(screen.find("HEAPTSR resident"), std::string::npos) << screen;
  qel::MachineLiveSource source(machine);
  qel::LiveAnalysis live;
  const qel::LiveTable processes = live.Refresh(source, qel::kViewProcesses, false);
  ASSERT_TRUE(processes.error.empty()) << processes.error;
  EXPECT_TRUE(AnyRowHas(processes, "DOS     COMMAND")) << AllRows(processes);
  EXPECT_TRUE(AnyRowHas(processes, "DOS     HEAPTSR.COM")) << AllRows(processes);
  EXPECT_FALSE(AnyRowHas(processes, "HEAPBLK")) << AllRows(processes);

  // The heap is there and outgrows DOS's chain, so the old "longest chain"
  // rule would have listed it.
  uint16_t psp = 0;
  for (const qel::ProcessIdentity& id : live.Processes()) {
    if (id.name == L"HEAPTSR.COM") psp = id.pspSegment;
  }
  ASSERT_NE(psp, 0);
  const qel::GuestRamSnapshot snapshot = live.State().Ram();
  const qel::McbChainInfo heap = qel::WalkMcbChain(snapshot, static_cast<uint16_t>(psp + 0x100));
  EXPECT_EQ(heap.blockCount, 40u);
  EXPECT_TRUE(heap.endedOnZ);
  const qel::McbChainInfo arena = qel::FindMcbArena(snapshot);
  EXPECT_TRUE(arena.endedOnZ);
  // FreeDOS's chain ends where the BIOS says conventional memory ends.
  EXPECT_TRUE(arena.reachesTop);
  EXPECT_LT(arena.blockCount, heap.blockCount);
  EXPECT_LT(arena.startSegment, psp);
  machine.StopThread();
}

// A resident program that freed its environment, ENVTSR.COM: nothing holds
// its path any more, and the list names it from the name DOS wrote in its
// block. FreeDOS, as MS-DOS does, writes one NUL after a name shorter than
// eight and leaves the bytes after it as they were ("ENVTSR", 00h, 74h).
TEST(LiveAnalysisGuest, AResidentProgramThatFreedItsEnvironmentIsNamedFromItsBlock) {
  QEL_NEED_IMAGE(GuestImage("freedos-722K.img"));
  qel::Machine machine(16);
  const std::string screen =
      RunProgramAndLoad(machine, "free_env_tsr_com.bin", "ENVTSR  COM", "envtsr\\nrem settled\\n", "rem settled");
  ASSERT_FALSE(screen.empty());
  ASSERT_NE(screen.find("ENVTSR resident"), std::string::npos) << screen;
  qel::MachineLiveSource source(machine);
  qel::LiveAnalysis live;
  const qel::LiveTable processes = live.Refresh(source, qel::kViewProcesses, false);
  ASSERT_TRUE(processes.error.empty()) << processes.error;
  EXPECT_TRUE(AnyRowHas(processes, "DOS     COMMAND")) << AllRows(processes);
  EXPECT_TRUE(AnyRowHas(processes, "DOS     ENVTSR  ")) << AllRows(processes);
  EXPECT_FALSE(AnyRowHas(processes, "PSP_")) << AllRows(processes);
  machine.StopThread();
}

}  // namespace
