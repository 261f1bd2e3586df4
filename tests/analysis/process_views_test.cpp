// Process discovery and the process views (list, detail) from fixture
// guest states; the membership test and the context-key hash.
#include <gtest/gtest.h>

#include "analysis/live_views.h"
#include "tests/analysis/dos_layouts.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel {
namespace {

using test_support::Descriptor;
using test_support::GuestRamBuilder;
using test_support::StateOver;

// DOS with COMMAND.COM at PSP 0300h (environment first) and a resident
// MOUSE at PSP 0411h.
GuestRamBuilder DosRam(size_t size = 1 << 20) {
  GuestRamBuilder b(size);
  b.Mcb(0x0100, 'M', 0x0008, 0x00FF, "SC");
  b.Mcb(0x0200, 'M', 0x0300, 0x00FE);
  b.Environment(0x2010, {"COMSPEC=A:\\COMMAND.COM"}, "A:\\COMMAND.COM");
  b.Mcb(0x02FF, 'M', 0x0300, 0x0100, "COMMAND");
  b.Psp(0x0300, 0x0300, 0x0201, "");
  b.Mcb(0x0400, 'M', 0x0000, 0x000F);
  b.Mcb(0x0410, 'M', 0x0411, 0x0200, "MOUSE");
  b.Psp(0x0411, 0x0300, 0x0000, "/Y");
  b.Mcb(0x0611, 'Z', 0x0000, 0x9000);
  return b;
}

TEST(ProcessDiscovery, DosOwnersWithTheProgramCounterOwnerCurrentAndFirst) {
  LiveGuestState state = StateOver(DosRam());
  state.snapshot.linearPc = 0x4200;  // inside MOUSE's block
  const DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  ASSERT_EQ(d.identities.size(), 3u);
  EXPECT_EQ(d.identities[0].name, L"MOUSE");
  EXPECT_TRUE(d.identities[0].isCurrent);
  EXPECT_EQ(d.identities[0].firstPcPhysical, 0x4200u);
  EXPECT_EQ(d.identities[1].name, L"COMMAND.COM");
  EXPECT_EQ(d.identities[2].name, L"DOS (SC)");
  EXPECT_EQ(d.selected, 0);
  EXPECT_EQ(ProcessComboText(d.identities[0]), L"[CURRENT] MOUSE  | PSP=0411");

  const LiveView view = BuildProcessListView(d);
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[0].text, L"* DOS     MOUSE  ID/PSP=0411  PHYS=00004110-0000610F  8208 bytes  /Y");
  EXPECT_EQ(view.rows[0].targetKind, kTargetPhysicalData);
  EXPECT_EQ(view.rows[0].address, 0x4110u);
  EXPECT_EQ(view.rows[0].auxAddress, 0x4110u);
  // COMMAND's size is MEM /C's: its environment and its PSP's block.
  EXPECT_EQ(view.rows[1].text, L"  DOS     COMMAND.COM  ID/PSP=0300  PHYS=00003000-00003FFF  8192 bytes in 2 blocks");
  EXPECT_EQ(view.status,
            L"3 process/task identities: 0 Win9x PDB, 0 Win16 HTASK/TDB, 3 DOS PSP, 0 observed CPU context. Win16 has "
            L"an HTASK rather than a PID; Win9x uses the actual PDB object as debugger ID when the public XOR-derived "
            L"PID is unavailable.");
}

// MS-DOS under EMM386: the shell's environment block comes first, with old
// bytes in its name field; MOUSE is loaded high, in upper memory that the
// page tables map to extended memory at 160000h, and holds the program
// counter. The shell is named from its PSP's block, MOUSE is found through
// the page tables, and each row and detail names the program.
TEST(ProcessDiscovery, DosUnderEmm386) {
  GuestRamBuilder b(2 << 20);
  b.Mcb(0x0100, 'M', 0x0008, 0x00FF, std::string("SD\x01t\x8D\x02\x03\x04", 8));
  b.Mcb(0x0200, 'M', 0x0300, 0x00FE, std::string("\x8B\x1E" "4\x01\x02\x03t\x05", 8));
  b.Mcb(0x02FF, 'M', 0x0300, 0x0100, "COMMAND");
  b.Psp(0x0300, 0x0300, 0x0201, "");
  b.Mcb(0x0400, 'M', 0x0000, 0x9BFE);
  b.Mcb(0x9FFF, 'M', 0x0008, 0x2800, "SC");
  const uint32_t directory = 0x180000;
  b.IdentityPaging(directory);
  b.MapPage(directory, 0xC8000, 0x160000);
  b.MapPage(directory, 0xC9000, 0x161000);
  b.Mcb(0x16000, 'M', 0xC801, 0x0100, "MOUSE");
  b.Psp(0x16001, 0x0300, 0x0000, "/Y");
  b.Mcb(0x16101, 'Z', 0x0000, 0x00FE);
  LiveGuestState state = StateOver(b);
  state.snapshot.protectedMode = 1;
  state.snapshot.vm86 = 1;
  state.snapshot.paging = 1;
  state.snapshot.cr3 = directory;
  state.snapshot.linearPc = 0xC8200;
  DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  ASSERT_EQ(d.identities.size(), 3u);
  EXPECT_EQ(d.identities[0].name, L"MOUSE");
  EXPECT_TRUE(d.identities[0].isCurrent);
  EXPECT_EQ(d.identities[0].pspPhysical, 0x160010u);
  EXPECT_EQ(d.identities[1].name, L"COMMAND");
  EXPECT_EQ(d.identities[2].name, L"DOS (SD)");
  const LiveView list = BuildProcessListView(d);
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.rows[0].text, L"* DOS     MOUSE  ID/PSP=C801  PHYS=00160010-0016100F  4112 bytes  /Y");
  EXPECT_EQ(list.rows[1].text, L"  DOS     COMMAND  ID/PSP=0300  PHYS=00003000-00003FFF  8192 bytes in 2 blocks");
  EXPECT_EQ(list.rows[2].text, L"  DOS     DOS (SD)  ID/PSP=0008  PHYS=00001010-00001FFF  4096 bytes");

  const LiveView mouse = BuildProcessDetailView(state, d);
  ASSERT_GE(mouse.rows.size(), 2u);
  EXPECT_EQ(mouse.rows[0].text, L"PSP        phys=00160010  ID=C801");
  EXPECT_EQ(mouse.status.substr(0, 16), L"CURRENT: MOUSE. ");
  d.selected = 1;
  EXPECT_EQ(BuildProcessDetailView(state, d).status.substr(0, 9), L"COMMAND. ");
}

// MS-DOS with everything loaded high into upper memory that EMM386 maps
// from extended memory, not linked into DOS's chain, and a stray 'Z' block
// low in memory: the Processes / tasks rows are what MEM /C lists, each
// program under its own name with the total of its blocks, and the detail
// of a program with two blocks shows both.
TEST(ProcessDiscovery, MsDosLoadedHighListsWhatMemCShows) {
  test_support::DosFixture f;
  f.UpperMemoryAt(0x160000);
  test_support::StartUpHigh(f, test_support::UpperLink::kNotLinked);
  f.b.Mcb(0x0060, 'Z', 0xD803, 0x7000);
  LiveGuestState state = f.State();
  state.snapshot.linearPc = 0xCAC00;  // inside ESCAPE's block
  DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  std::vector<std::wstring> rows;
  for (const AnalysisEntry& row : BuildProcessListView(d).rows) rows.push_back(row.text);
  EXPECT_EQ(rows, (std::vector<std::wstring>{
                      L"* DOS     ESCAPE.EXE  ID/PSP=CAB7  PHYS=00162B70-00164B6F  8480 bytes in 2 blocks  /R",
                      L"  DOS     COMMAND  ID/PSP=C812  PHYS=00160120-0016111F  4384 bytes in 2 blocks  /P",
                      L"  DOS     DOS (SD)  ID/PSP=0008  PHYS=00001010-00001FFF  4096 bytes",
                      L"  DOS     DOSKEY.COM  ID/PSP=CCC9  PHYS=00164C90-00165C8F  4384 bytes in 2 blocks",
                      L"  DOS     DOSLFN  ID/PSP=C9B6  PHYS=00161B60-00162B5F  4112 bytes",
                      L"  DOS     ZENO  ID/PSP=C924  PHYS=00161240-00161A3F  2064 bytes",
                  }));
  ASSERT_EQ(d.selected, 0);
  const LiveView escape = BuildProcessDetailView(state, d);
  ASSERT_GE(escape.rows.size(), 3u);
  EXPECT_EQ(escape.rows[0].text, L"PSP        phys=00162B70  ID=CAB7");
  EXPECT_EQ(escape.rows[1].text, L"ALLOC      00161120-0016122F  bytes=272  environment");
  EXPECT_EQ(escape.rows[2].text, L"ALLOC      00162B60-00164B6F  bytes=8208");
  EXPECT_EQ(escape.status.substr(0, 21), L"CURRENT: ESCAPE.EXE. ");
}

// MS-DOS 7.1 at the prompt as a machine held it (see dos_layouts.h), paused
// inside EMM386: the Processes / tasks view lists DOS and every program
// MEM /C shows, with MEM /C's sizes, and no command tail from DOSLFN's
// overwritten one.
TEST(ProcessDiscovery, MsDosAtThePromptListsEveryProgram) {
  test_support::DosFixture f;
  test_support::MsDosAtThePrompt(f);
  LiveGuestState state = f.State();
  state.snapshot.vm86 = 0;
  state.snapshot.cpl = 0;
  state.snapshot.code32 = 1;
  state.snapshot.cr0 = 0xE0000011u;
  state.snapshot.linearPc = 0x00110000;  // EMM386's code, mapped nowhere DOS sees
  const DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  const LiveView view = BuildProcessListView(d);
  std::vector<std::wstring> rows;
  for (const AnalysisEntry& row : view.rows) rows.push_back(row.text);
  EXPECT_EQ(rows, (std::vector<std::wstring>{
                      L"  DOS     COMMAND  ID/PSP=D025  PHYS=0012B250-0012C89F  7424 bytes in 2 blocks",
                      L"  DOS     CTMOUSE  ID/PSP=D30F  PHYS=0012E0F0-0012EDDF  3328 bytes",
                      L"  DOS     DOS (SD)  ID/PSP=0008  PHYS=00002060-0000357F  5504 bytes in 2 blocks",
                      L"  DOS     DOSKEY  ID/PSP=D217  PHYS=0012D170-0012E0DF  3968 bytes",
                      L"  DOS     DOSLFN  ID/PSP=D6EB  PHYS=00131EB0-00134CBF  11808 bytes",
                      L"  DOS     ESCAPE  ID/PSP=D9CD  PHYS=00134CD0-00134EAF  496 bytes",
                      L"  DOS     KILLER  ID/PSP=D1FE  PHYS=0012CFE0-0012D15F  400 bytes",
                      L"  DOS     MousClip  ID/PSP=D627  PHYS=00131270-00131DBF  2912 bytes",
                      L"  DOS     SHSUCDX  ID/PSP=D3E9  PHYS=0012EE90-0013097F  6912 bytes",
                      L"  DOS     XMSDSK  ID/PSP=D599  PHYS=00130990-00130C2F  688 bytes",
                      L"  DOS     ZENO  ID/PSP=D5D1  PHYS=00130D10-0013125F  1376 bytes",
                  }));
  EXPECT_EQ(view.status.substr(0, 86),
            L"11 process/task identities: 0 Win9x PDB, 0 Win16 HTASK/TDB, 11 DOS PSP, 0 observed CPU");
}

TEST(ProcessDiscovery, EmptyGuestStillSetsTheStatus) {
  LiveGuestState state = StateOver(GuestRamBuilder(4096));
  const DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  EXPECT_TRUE(d.identities.empty());
  EXPECT_EQ(d.selected, -1);
  EXPECT_EQ(BuildProcessListView(d).status.substr(0, 30), L"0 process/task identities: 0 W");
  EXPECT_EQ(BuildProcessDetailView(state, d).status.substr(0, 33), L"No process/task was discovered. E");
  EXPECT_EQ(BuildSubroutinesView(state, d, false).status,
            L"No selected process/task. Refresh Processes / tasks first.");
}

// A Win9x process whose Win16 task is found too: one WIN9X row named after
// the task, no WIN16 row, and no DOS row for the PSP they share.
TEST(ProcessDiscovery, Win16TaskMergesIntoItsWin9xProcess) {
  GuestRamBuilder b = DosRam(2 << 20);
  b.Win9xPdb(0x150000, 0x12345);  // PSP pointer not visible
  b.Put16(0x150000 + 0x38, 0x00C7);
  b.Tdb(0x20000, 0x00C7, 0x00D7, 0x00DF, 0x4113 & 0xFFF8, "WRITE");
  LiveGuestState state = StateOver(b);
  // The task's PDB selector is MOUSE's PSP, so MOUSE is the task's.
  state.selectors = {Descriptor(0x00C7, 0x20000, 0x1FF), Descriptor(0x00D7, 0x30000, 0xFFF),
                     Descriptor(0x00DF, 0x31000, 0xFFF), Descriptor(0x4110, 0x4110, 0xFF)};
  state.contexts.push_back(ExecutionContext{0, 0, 3, 0x1000, 0x1010, 0x1000, 0x1010, 0, 0x150000, 50});
  const DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  size_t win9x = 0, win16 = 0, dos = 0, ctx = 0;
  for (const ProcessIdentity& id : d.identities) {
    win9x += id.kind == kIdentityWin9x;
    win16 += id.kind == kIdentityWin16;
    dos += id.kind == kIdentityDos;
    ctx += id.kind == kIdentityContext;
  }
  EXPECT_EQ(win9x, 1u);
  EXPECT_EQ(win16, 0u);
  EXPECT_EQ(dos, 2u);  // COMMAND and SC; MOUSE's PSP belongs to the task
  EXPECT_EQ(ctx, 0u);  // the context's PDB is the Win9x process's
  const ProcessIdentity& p = d.identities.back();
  EXPECT_EQ(p.kind, kIdentityWin9x);
  EXPECT_EQ(p.name, L"WRITE");
  EXPECT_EQ(p.pspSegment, 0x0411);
  EXPECT_EQ(p.pdbLinear, 0x150000u);
  EXPECT_EQ(p.instructionCount, 50u);
  const LiveView list = BuildProcessListView(d);
  EXPECT_EQ(list.rows.back().text,
            L"  WIN9X  WRITE  PDB-ID=00150000  PDBphys=00150000  PSP=0411  THR=2  MEMCTX=C1000000  W16TDB=00C7  /Y");

  DiscoveryResult one = d;
  one.selected = static_cast<int>(d.identities.size() - 1);
  const LiveView detail = BuildProcessDetailView(state, one);
  ASSERT_GE(detail.rows.size(), 3u);
  EXPECT_EQ(detail.rows[0].text, L"PDB        phys=00150000  linear=00150000  MEMCTX=C1000000  MTE=0042");
  EXPECT_EQ(detail.rows[1].text, L"PSP        linear=00012345  phys=00004110  selector=1237");
  EXPECT_NE(detail.status.find(L"Win9x private VM mappings are shown only while that PDB is current"),
            std::wstring::npos);
}

TEST(ProcessDiscovery, KindOrderContextsAndSelectionByKey) {
  GuestRamBuilder b(2 << 20);
  b.Tdb(0x20000, 0x00C7, 0x00D7, 0x00DF, 0x00E7, "ZED");
  b.Tdb(0x21000, 0x0107, 0x00D7, 0x00DF, 0x00E7, "ALPHA");
  b.Put8(0x32000, 0xCD);
  b.Put8(0x32001, 0x20);
  b.Win9xPdb(0x150000, 0);
  LiveGuestState state = StateOver(b);
  state.snapshot.cr3 = 0x9000;
  state.snapshot.tr = 0x28;
  state.selectors = {Descriptor(0x00C7, 0x20000, 0x1FF), Descriptor(0x0107, 0x21000, 0x1FF),
                     Descriptor(0x00D7, 0x30000, 0xFFF), Descriptor(0x00DF, 0x31000, 0xFFF),
                     Descriptor(0x00E7, 0x32000, 0xFF)};
  // A context matching the snapshot (current), a second with the same
  // CR3/TR/CPL and a PDB of 5000h, and one naming the Win9x process's PDB.
  state.contexts.push_back(ExecutionContext{0x9000, 0x28, 0, 0x100, 0x200, 0x100, 0x200, 0, 0, 10});
  state.contexts.push_back(ExecutionContext{0x9000, 0x28, 0, 0x300, 0x400, 0x300, 0x400, 0, 0, 20});
  state.contexts.push_back(ExecutionContext{0x9000, 0x28, 0, 0x300, 0x400, 0x300, 0x400, 0, 0x150000, 30});
  const DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  ASSERT_EQ(d.identities.size(), 4u);
  EXPECT_EQ(d.identities[0].kind, kIdentityContext);
  EXPECT_TRUE(d.identities[0].isCurrent);
  EXPECT_EQ(d.identities[1].name, L"ALPHA");
  EXPECT_EQ(d.identities[2].name, L"ZED");
  EXPECT_EQ(d.identities[3].kind, kIdentityWin9x);
  EXPECT_EQ(d.selected, 0);
  EXPECT_EQ(ProcessComboText(d.identities[1]), L"ALPHA  | HTASK=0107 HINST=00D7");
  EXPECT_EQ(ProcessComboText(d.identities[0]), L"[CURRENT] Observed execution context  | CR3=00009000 TR=0028");

  // ZED stays selected when the list changes order; gone, the current wins.
  const ProcessSelection zed{d.identities[2].selectionKey, d.identities[2].kind};
  LiveGuestState more = state;
  b.Tdb(0x22000, 0x0147, 0x00D7, 0x00DF, 0x00E7, "BETA");
  more.ram = b.ram;
  more.selectors.push_back(Descriptor(0x0147, 0x22000, 0x1FF));
  const DiscoveryResult again = DiscoverProcesses(more, zed);
  ASSERT_EQ(again.identities.size(), 5u);
  EXPECT_EQ(again.identities[again.selected].name, L"ZED");
  EXPECT_EQ(again.selected, 3);
  more.selectors.erase(more.selectors.begin());
  const DiscoveryResult gone = DiscoverProcesses(more, zed);
  EXPECT_EQ(gone.selected, 0);
}

TEST(ProcessDetail, DosBlockImagesAndExecutedPages) {
  GuestRamBuilder b = DosRam();
  b.Mz(0x4200, 1, 0, 2);
  LiveGuestState state = StateOver(b);
  CallEdge inside;
  inside.callerPhysical = 0x4500;
  inside.callerLinear = 0x4500;
  inside.targetLinear = 0x4600;
  inside.count = 1;
  CallEdge unknown = inside;
  unknown.callerPhysical = 0xFFFFFFFFu;
  state.edges = {inside, unknown};
  DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  for (size_t i = 0; i < d.identities.size(); ++i) {
    if (d.identities[i].name == L"MOUSE") d.selected = static_cast<int>(i);
  }
  const LiveView view = BuildProcessDetailView(state, d);
  ASSERT_EQ(view.rows.size(), 4u);
  EXPECT_EQ(view.rows[0].text, L"PSP        phys=00004110  ID=0411");
  EXPECT_EQ(view.rows[1].text, L"ALLOC      00004100-0000610F  bytes=8208");
  EXPECT_EQ(view.rows[2].text, L"MODULE     MZ  phys=00004200  linear=00004200  size=512  DOS MZ image @ 00004200");
  EXPECT_EQ(view.rows[3].text, L"EXEC PAGE  phys=00004000  observed while executing/tracing selected process");
  EXPECT_EQ(view.status, L"MOUSE. 1 mapped executable image(s), 0 virtual/physical memory run(s), 1 observed code page(s).");
}

// 300 pages mapped at consecutive linear but scattered physical addresses
// make 300 runs; 128 are listed and the status says the rest were cut.
TEST(ProcessDetail, VirtualMapRunsAreCapped) {
  GuestRamBuilder b(4 << 20);
  const uint32_t pd = 0x1000, pt = 0x2000;
  b.Put32(pd + 1 * 4, pt | 1);  // linear 400000h
  for (uint32_t i = 0; i < 300; ++i) b.Put32(pt + i * 4, ((0x100 + i * 2) << 12) | 1);
  LiveGuestState state = StateOver(b);
  state.snapshot.paging = 1;
  state.snapshot.protectedMode = 1;
  state.snapshot.cr3 = pd;
  state.contexts.push_back(ExecutionContext{0, 0, 0, 0x400000, 0x400000, 0, 0, 0, 0, 1});
  const DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  ASSERT_EQ(d.identities.size(), 1u);
  const LiveView view = BuildProcessDetailView(state, d);
  ASSERT_EQ(view.rows.size(), 1u + 128u);
  EXPECT_EQ(view.rows[1].text,
            L"VMAP USER   linear=00400000-00400FFF -> phys=00100000-00100FFF  4 KB");
  EXPECT_NE(view.status.find(L"128 virtual/physical memory run(s)"), std::wstring::npos);
  EXPECT_NE(view.status.find(L"Memory runs truncated to 128 rows."), std::wstring::npos);
}

TEST(ProcessMembership, Table) {
  ProcessIdentity dos;
  dos.kind = kIdentityDos;
  dos.dosDataStart = 0x12000;
  dos.dosSizeBytes = 0x1000;
  ProcessIdentity win16;
  win16.kind = kIdentityWin16;
  win16.stackSegment = 0x1234;
  win16.hinstance = 0x2224;
  ProcessIdentity win9x;
  win9x.kind = kIdentityWin9x;
  ProcessIdentity ctx;
  ctx.kind = kIdentityContext;
  ctx.cr3 = 0x5000;
  ctx.tr = 0x28;
  ctx.cpl = 3;
  struct Case {
    const char* name;
    const ProcessIdentity* identity;
    CallEdge edge;
    bool belongs;
  };
  const auto edge = [](uint32_t physical, uint16_t ss, uint16_t ds, uint32_t contextId) {
    CallEdge e;
    e.callerPhysical = physical;
    e.ss = ss;
    e.ds = ds;
    e.contextId = contextId;
    return e;
  };
  CallEdge ctxEdge;
  ctxEdge.cr3 = 0x5000;
  ctxEdge.tr = 0x28;
  ctxEdge.cpl = 3;
  CallEdge otherCpl = ctxEdge;
  otherCpl.cpl = 0;
  const Case cases[] = {
      {"DOS first byte", &dos, edge(0x12000, 0, 0, 0), true},
      {"DOS last byte", &dos, edge(0x12FFF, 0, 0, 0), true},
      {"DOS past the block", &dos, edge(0x13000, 0, 0, 0), false},
      {"DOS unknown caller", &dos, edge(0xFFFFFFFFu, 0, 0, 0), false},
      {"Win16 SS with RPL", &win16, edge(0, 0x1237, 0, 0), true},
      {"Win16 null SS", &win16, edge(0, 0x0003, 0, 0), false},
      {"Win16 DS", &win16, edge(0, 0x0003, 0x2227, 0), true},
      {"Win9x without PDB", &win9x, edge(0, 0, 0, 0), false},
      {"context match", &ctx, ctxEdge, true},
      {"context other CPL", &ctx, otherCpl, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ContextBelongsToProcess(*c.identity, c.edge), c.belongs) << c.name;
  ExecutionContextKey a{1, 2, 3, 4, 5, 6};
  ExecutionContextKey b = a;
  b.cpl = 7;
  EXPECT_NE(ExecutionContextKeyHash(a), ExecutionContextKeyHash(b));
  EXPECT_EQ(ExecutionContextKeyHash(a), ExecutionContextKeyHash(ExecutionContextKey{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace qel
