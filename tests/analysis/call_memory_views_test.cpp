// The subroutine, call-graph, image, string, code-xref and page-activity
// views from fixture states.
#include <gtest/gtest.h>

#include "analysis/live_views.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel {
namespace {

using test_support::GuestRamBuilder;
using test_support::StateOver;

// The caller's linear and physical addresses are set equal. cr3 and contextId keep CallEdge's
// defaults, so tests that need a per-process edge set them afterwards.
CallEdge Edge(uint32_t caller, uint32_t target, uint64_t count, bool indirect = false, bool far = false) {
  CallEdge e;
  e.callerLinear = caller;
  e.callerPhysical = caller;
  e.targetLinear = target;
  e.count = count;
  e.indirect = indirect;
  e.far = far;
  return e;
}

// A flat guest whose only identity is the current execution context, with
// a 32-bit PE image at 10000h whose .text at 11000h calls 11100h.
LiveGuestState PeGuest() {
  GuestRamBuilder b(1 << 20);
  b.Mz(0x10000, 4, 0, 4, 0x80);
  b.Pe(0x10080, 1, 0x10B, 0x1000, 0x3000);
  b.PeSection(0x10080, 0, 0x1000, 0x20, 0x60000020);
  // E8 takes a 32-bit displacement counted from the next instruction: 11005h + FBh = 11100h.
  const uint8_t call[] = {0xE8, 0xFB, 0x00, 0x00, 0x00};  // CALL 11100h from 11000h
  for (int i = 0; i < 5; ++i) b.Put8(0x11000 + i, call[i]);
  LiveGuestState state = StateOver(b);
  state.snapshot.protectedMode = 1;
  state.snapshot.code32 = 1;
  state.contexts.push_back(ExecutionContext{0, 0, 0, 0x11000, 0x11000, 0x11000, 0x11000, 0, 0, 5});
  return state;
}

TEST(SubroutinesView, RuntimeAndStaticTargets) {
  LiveGuestState state = PeGuest();
  state.edges = {Edge(0x11000, 0x11100, 3), Edge(0x11050, 0x11100, 2, true, true), Edge(0x11060, 0x12000, 1)};
  const DiscoveryResult d = DiscoverProcesses(state, std::nullopt);
  ASSERT_EQ(d.identities.size(), 1u);
  const LiveView byHand = BuildSubroutinesView(state, d, false);
  ASSERT_GE(byHand.rows.size(), 2u);
  // Totals are per target: calls 3 + 2 = 5 from two callers. indirect and far count the second
  // edge's 2 calls, not edges. [runtime+static] shows that the sweep also found the CALL at
  // 11000h.
  EXPECT_EQ(byHand.rows[0].text, L"EXEC   sub_00011100  calls=5  callers=2  indirect=2  far=2  [runtime+static]");
  EXPECT_EQ(byHand.rows[0].targetKind, kTargetLinearCode);
  EXPECT_EQ(byHand.rows[0].auxAddress, 0x11000u);
  // 12000h comes only from the trace, so its row has no source tag. Both target rows come before
  // the per-edge rows.
  EXPECT_EQ(byHand.rows[1].text, L"EXEC   sub_00012000  calls=1  callers=1");
  EXPECT_EQ(byHand.rows[2].text, L"  CALL 00011000 -> 00011100  direct  x3");
  EXPECT_EQ(byHand.rows[3].text, L"  CALL 00011050 -> 00011100  INDIRECT FAR  x2");
  // The 6 CALL events are 3 + 2 + 1 across all three edges.
  EXPECT_EQ(byHand.status,
            L"Observed execution context: 2 subroutine target(s), 6 executed CALL event(s). EXEC targets include real "
            L"indirect CALL EAX/[mem] destinations observed by the emulator. Enable 'Trace executed CALLs while "
            L"running' and exercise the app to discover runtime-only subs.");
  // With the last argument true, the source tag is left off.
  const LiveView automatic = BuildSubroutinesView(state, d, true);
  EXPECT_EQ(automatic.rows[0].text, L"EXEC   sub_00011100  calls=5  callers=2  indirect=2  far=2");

  // Without the trace the sweep alone finds the CALL.
  state.edges.clear();
  // With no edges the target comes from the sweep alone: one static caller, no executed calls, and
  // 12000h no longer appears.
  state.callTracing = true;
  const LiveView staticOnly = BuildSubroutinesView(state, DiscoverProcesses(state, std::nullopt), false);
  ASSERT_EQ(staticOnly.rows.size(), 1u);
  EXPECT_EQ(staticOnly.rows[0].text, L"STATIC sub_00011100  calls=0  callers=1");
}

// A PE without an executable section is swept from its base for its size;
// one whose headers declare 97 sections is no PE image at all.
TEST(SubroutinesView, PeWithoutCodeSectionsIsSweptWhole) {
  LiveGuestState state = PeGuest();
  // A zero-sized builder only edits a copy of the fixture's RAM, which is copied back into the
  // state after each edit, so the second edit keeps the first.
  GuestRamBuilder b(0);
  b.ram = state.ram;
  // 18h + E0h past the PE signature is the first section header, and 36 bytes into it are its
  // characteristics; the new value leaves the image with no executable section.
  b.Put32(0x10080 + 0x18 + 0xE0 + 36, 0x40000040);
  // The one-byte NOPs end exactly at 11000h, and no instruction begun before them can reach past
  // them, so the CALL is decoded from its first byte.
  for (uint32_t i = 0x10FE0; i < 0x11000; ++i) b.Put8(i, 0x90);  // NOPs: the linear decode falls into step
  state.ram = b.ram;
  const LiveView whole = BuildSubroutinesView(state, DiscoverProcesses(state, std::nullopt), false);
  ASSERT_EQ(whole.rows.size(), 1u);
  EXPECT_EQ(whole.rows[0].text, L"STATIC sub_00011100  calls=0  callers=1");
  // Offset 6 past the PE signature is the file header's section count.
  b.Put16(0x10086, 97);
  state.ram = b.ram;
  EXPECT_TRUE(BuildSubroutinesView(state, DiscoverProcesses(state, std::nullopt), false).rows.empty());
}

TEST(CallGraphView, GroupsAndTexts) {
  LiveGuestState state = StateOver(GuestRamBuilder(4096));
  state.contexts.push_back(ExecutionContext{0x1000, 0x28, 3, 0x400000, 0x400123, 0x5000, 0x5123, 0, 0x8000, 99});
  CallEdge a = Edge(0x400010, 0x401000, 4);
  a.cr3 = 0x1000;
  CallEdge b = Edge(0x400020, 0x401000, 3);
  b.cr3 = 0x1000;
  CallEdge w = Edge(0x400030, 0x402000, 2, true);
  w.contextId = 0x8000;
  state.edges = {a, b, w};
  const LiveView view = BuildCallGraphView(state, DiscoverProcesses(state, std::nullopt));
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[0].text,
            L"CONTEXT CR3=00001000 PDB=00008000 TR=0028 CPL=3  insns=99  first=00400000 last=00400123");
  // The row's address is the context's last linear address, 400123h.
  EXPECT_EQ(view.rows[0].address, 0x400123u);
  // Edges a and b share CR3 1000h and their target, so they merge: calls 4 + 3 = 7. TR prints 0000
  // because the edges set none.
  EXPECT_EQ(view.rows[1].text, L"SUB CR3=00001000 TR=0000  sub_00401000  calls=7");
  // w has no CR3 but has contextId 8000h, the context's PDB, so it is grouped under Win9x;
  // indirect counts its 2 calls.
  EXPECT_EQ(view.rows[2].text, L"SUB WIN9X PDB=00008000  sub_00402000  calls=2 indirect=2");
  // The 9 CALLs are 4 + 3 + 2. callTracing was never set here, so the status reports tracing off.
  EXPECT_EQ(view.status,
            L"1 execution context(s), 9 executed CALL(s) across 3 unique caller->callee edge(s), 2 task/process-specific "
            L"subroutine target(s). Win16 calls are separated by HTASK and Win9x calls by the CPU-observed KERNEL32 "
            L"PDB, not by CR3. Tracing is OFF; existing trace is retained until Reset trace.");
  // kMaxCallEdges copies of one edge are enough for the full-table note, and the empty discovery
  // does not suppress it.
  state.edges.assign(kMaxCallEdges, a);
  state.callTracing = true;
  const LiveView full = BuildCallGraphView(state, DiscoveryResult{});
  EXPECT_NE(full.status.find(L" Trace edge table is full (100000 unique edges)"), std::wstring::npos);
}

TEST(ImagesView, RowsAndStatus) {
  GuestRamBuilder b(0x10000);
  b.Mz(0x1000, 3, 100, 2);
  LiveGuestState state = StateOver(b);
  const LiveView one = BuildImagesView(state);
  ASSERT_EQ(one.rows.size(), 1u);
  // image=1124 is (3 − 1) × 512 + 100 bytes, and header=32 is 2 paragraphs. The entry estimate
  // 1020h lies right after the header.
  EXPECT_EQ(one.rows[0].text,
            L"MZ   00001000  DOS MZ image @ 00001000  16-bit  entry~00001020  image=1124 bytes  | DOS MZ, header=32 "
            L"bytes");
  EXPECT_EQ(one.status, L"1 resident MZ/NE/PE/LE/LX header found in physical RAM. This is a signature view, not a "
                        L"guest-agent module list.");
  // With no header the noun is plural. The 39 characters compared stop before the rest of the
  // sentence.
  EXPECT_EQ(BuildImagesView(StateOver(GuestRamBuilder(0x1000))).status.substr(0, 39),
            L"0 resident MZ/NE/PE/LE/LX headers found");
}

TEST(StringsView, RowsPreviewCutsAndXrefCap) {
  for (size_t references : {size_t{3000}, size_t{3001}}) {
    GuestRamBuilder b(0x20000);
    // The 101 characters are longer than both previews: the STR row keeps 97 and the XREF row 69,
    // each followed by three dots.
    b.PutText(0x10000, std::string(101, 's'));
    // Pointers sit 8 bytes apart, each a 32-bit word holding 10000h, so every one counts as a
    // reference.
    for (size_t i = 0; i < references; ++i) b.Put32(0x100 + i * 8, 0x10000);
    LiveGuestState state = StateOver(b);
    std::vector<GuestStringInfo> strings;
    std::vector<PointerXref> xrefs;
    const LiveView view = BuildStringsView(state, strings, xrefs);
    ASSERT_EQ(strings.size(), 1u);
    ASSERT_EQ(xrefs.size(), references);
    // refs counts every pointer, but XREF rows stop at 3000, so 3000 and 3001 references both give
    // 3001 rows.
    EXPECT_EQ(view.rows.size(), 1u + 3000u);
    EXPECT_EQ(view.rows[0].text, L"STR  00010000  ASCII  len=101  refs=" + std::to_wstring(references) + L"  \"" +
                                     std::wstring(97, L's') + L"...\"");
    EXPECT_EQ(view.rows[0].auxAddress, 0x100u);
    EXPECT_EQ(view.rows[1].text, L"XREF 00000100 -> 00010000  PTR32  \"" + std::wstring(69, L's') + L"...\"");
    EXPECT_EQ(view.rows[1].targetKind, kTargetPhysicalCode);
    EXPECT_EQ(view.status.find(L" (first 3000 xrefs listed)") != std::wstring::npos, references > 3000);
  }
}

TEST(CodeXrefsView, RealModeSegmentAndTruncation) {
  GuestRamBuilder b(0x30000);
  // In CS=1000h: CALL 0010h twice, JMP short, JZ short, LOOP.
  const uint8_t code[] = {0xE8, 0x0D, 0x00, 0xE8, 0x0A, 0x00, 0xEB, 0x00, 0x74, 0x00, 0xE2, 0x00};
  for (size_t i = 0; i < sizeof code; ++i) b.Put8(0x10000 + i, code[i]);
  LiveGuestState state = StateOver(b);
  state.snapshot.csBase = 0x10000;
  state.snapshot.csLimit = 0xFFFF;
  const LiveView view = BuildCodeXrefsView(state, 0);
  ASSERT_GE(view.rows.size(), 6u);
  EXPECT_EQ(view.rows[0].text, L"SUB  00010010  incoming CALLs=2");
  EXPECT_EQ(view.rows[1].text, L"XREF CALL  00010000 -> 00010010");
  EXPECT_EQ(view.rows[3].text, L"XREF JMP   00010006 -> 00010008");
  EXPECT_EQ(view.rows[4].text, L"XREF JCC   00010008 -> 0001000A");
  EXPECT_EQ(view.rows[5].text, L"XREF LOOP  0001000A -> 0001000C");
  EXPECT_NE(view.status.find(L" instructions swept, 1 call targets, 5 direct relative xrefs."), std::wstring::npos);

  // A segment full of JMP $ gives 32768 xrefs: 6000 rows and the note.
  for (uint32_t i = 0; i < 0x10000; i += 2) {
    // EB FE jumps back over its own two bytes, so each pair is a self-targeting xref. That gives
    // 10000h / 2 = 32768 of them, and no CALL remains.
    b.Put8(0x10000 + i, 0xEB);
    b.Put8(0x10001 + i, 0xFE);
  }
  state.ram = b.ram;
  const LiveView full = BuildCodeXrefsView(state, 0);
  // Rows stop at 6000, and no SUB row appears because there are no call targets.
  EXPECT_EQ(full.rows.size(), 6000u);
  EXPECT_EQ(full.status, L"32768 instructions swept, 0 call targets, 32768 direct relative xrefs. Xref list truncated "
                         L"to 6000 rows.");

  // A flat segment is swept around the listing: from 0 when it is at 10000h.
  state.snapshot.csBase = 0;
  state.snapshot.csLimit = 0xFFFFFFFFu;
  state.snapshot.code32 = 1;
  // In 32-bit code, zero bytes decode as the two-byte ADD [EAX],AL, like the JMP $ pairs, so
  // 131072 instructions means 40000h bytes swept from address 0.
  const LiveView flat = BuildCodeXrefsView(state, 0x10000);
  EXPECT_EQ(flat.status.substr(0, 22), L"131072 instructions sw");
}

TEST(PageActivityView, OrderRowsAndStatus) {
  std::vector<PageActivity> table(4);
  // All-zero entries are not active pages, so four of them count as none.
  EXPECT_EQ(BuildPageActivityView(table, false).status,
            L"R/W/X tracking OFF. 0 active 4 KiB pages. PAGE rows open RAM; indented rows jump directly to the last "
            L"guest instruction that read, wrote or executed there.");
  table[1].writes = 5;
  table[1].lastWriter = 0x1234;
  table[2].reads = 3;
  table[2].executes = 2;
  table[2].lastReader = 0x2000;
  table[2].lastExecutor = 0x2004;
  // Each table index is a 4 KiB page number, so index 3 prints as PAGE 00003000. Full 32-bit
  // counters print unchanged.
  table[3].reads = 0xFFFFFFFFu;
  table[3].writes = 0xFFFFFFFFu;
  const LiveView view = BuildPageActivityView(table, true);
  ASSERT_EQ(view.rows.size(), 6u);
  // Rows go by total activity, largest first. Page 3000h's last-PC fields are left unset, and it
  // gets no indented rows.
  EXPECT_EQ(view.rows[0].text, L"PAGE 00003000  R=4294967295 W=4294967295 X=0");
  EXPECT_EQ(view.rows[1].text, L"PAGE 00002000  R=3 W=0 X=2");  // equal totals: more executes first
  EXPECT_EQ(view.rows[2].text, L"  last READ  PC 00002000  -> page 00002000");
  EXPECT_EQ(view.rows[3].text, L"  last EXEC  PC 00002004  -> page 00002000");
  EXPECT_EQ(view.rows[4].text, L"PAGE 00001000  R=0 W=5 X=0");
  EXPECT_EQ(view.rows[5].text, L"  last WRITE PC 00001234  -> page 00001000");
  // Indented rows point at the guest PC as linear code, with auxAddress holding the page.
  EXPECT_EQ(view.rows[5].targetKind, kTargetLinearCode);
  EXPECT_EQ(view.rows[5].auxAddress, 0x1000u);
  for (size_t pages : {size_t{512}, size_t{600}}) {
    std::vector<PageActivity> many(pages);
    // Pages with only a read count and no last PC give one row each, so the 512-row cap counts
    // pages, and the note appears only above 512.
    for (PageActivity& p : many) p.reads = 1;
    const LiveView v = BuildPageActivityView(many, true);
    EXPECT_EQ(v.rows.size(), 512u);
    EXPECT_EQ(v.status.find(L" (top 512 pages shown)") != std::wstring::npos, pages > 512);
  }
}

}  // namespace
}  // namespace qel
