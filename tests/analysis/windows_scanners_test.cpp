// The Win16 task and Win9x process scanners over fixture RAM.
#include <gtest/gtest.h>

#include "analysis/guest_memory.h"
#include "analysis/win16_scanner.h"
#include "analysis/win9x_scanner.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel {
namespace {

using test_support::Descriptor;
using test_support::GuestRamBuilder;

// One Win16 task: TDB at 20000h behind selector 00C7h, instance, module,
// PDB with an environment naming C:\WINDOWS\CLOCK.EXE.
struct Win16Fixture {
  GuestRamBuilder b{1 << 20};
  std::vector<SelectorInfo> selectors;
  Win16Fixture() {
    b.Tdb(0x20000, 0x00C7, 0x00D7, 0x00DF, 0x00E7, "CLOCK", 0x00F7);
    b.Put8(0x32000, 0xCD);
    b.Put8(0x32001, 0x20);
    b.Put16(0x3202C, 0x00EF);
    b.Put8(0x32080, 9);
    b.PutText(0x32081, "  hello  \r");
    b.Environment(0x33000, {"PATH=C:\\WINDOWS"}, "C:\\WINDOWS\\CLOCK.EXE");
    selectors = {Descriptor(0x00C7, 0x20000, 0x1FF), Descriptor(0x00D7, 0x30000, 0xFFF),
                 Descriptor(0x00DF, 0x31000, 0xFFF), Descriptor(0x00E7, 0x32000, 0xFF),
                 Descriptor(0x00EF, 0x33000, 0x7FF), Descriptor(0x00F7, 0x34000, 0x1FFF)};
  }
};

TEST(Win16Scanner, FindsTheTaskWithItsLinksTailAndPath) {
  Win16Fixture f;
  const auto tasks = ScanWin16Tasks(f.b.Snapshot(), f.selectors, 256);
  ASSERT_EQ(tasks.size(), 1u);
  const Win16TaskInfo& t = tasks[0];
  EXPECT_EQ(t.htask, 0x00C7);
  EXPECT_EQ(t.hinstance, 0x00D7);
  EXPECT_EQ(t.hmodule, 0x00DF);
  EXPECT_EQ(t.stackSegment, 0x00F7);
  EXPECT_EQ(t.queue, 0x0555);
  EXPECT_EQ(t.expectedWinVersion, 0x030A);
  EXPECT_EQ(t.pdbPhysical, 0x32000u);
  EXPECT_EQ(t.programPath, L"C:\\WINDOWS\\CLOCK.EXE");
  EXPECT_EQ(t.name, L"CLOCK.EXE");
  EXPECT_EQ(t.commandTail, L"  hello");
  EXPECT_EQ(t.description,
            L"Win16 HTASK 00C7h, TDB 00020000, HINSTANCE 00D7h, HMODULE 00DFh, PDB selector 00E7h");
}

TEST(Win16Scanner, Rejections) {
  struct Case {
    const char* name;
    void (*change)(Win16Fixture&);
    size_t expected;
  };
  const Case cases[] = {
      {"alias of the TDB lists once",
       [](Win16Fixture& f) { f.selectors.push_back(Descriptor(0x00CF, 0x20000, 0x1FF)); }, 1},
      {"self selector differing in RPL only",
       [](Win16Fixture& f) { f.b.Put16(0x2000C, 0x00C4); }, 1},
      {"module name of dots and spaces", [](Win16Fixture& f) { f.b.PutText(0x200F2, ". . ..  "); }, 0},
      {"module name with a dollar", [](Win16Fixture& f) { f.b.PutText(0x200F2, "CLO$K   "); }, 0},
      {"module name with dash and underscore", [](Win16Fixture& f) { f.b.PutText(0x200F2, "A-B_9   "); }, 1},
      {"PDB selector not listed", [](Win16Fixture& f) { f.b.Put16(0x20060, 0x0107); }, 0},
      {"PDB without INT 20h", [](Win16Fixture& f) { f.b.Put8(0x32001, 0x00); }, 0},
      {"no signature", [](Win16Fixture& f) { f.b.Put16(0x200FA, 0); }, 0},
      {"limit too small", [](Win16Fixture& f) { f.selectors[0].limit = 250; }, 0},
      {"not present", [](Win16Fixture& f) { f.selectors[0].access = 0x13; }, 0},
      {"TDB base unmapped", [](Win16Fixture& f) { f.selectors[0].physicalBase = 0xFFFFFFFFu; }, 0},
      {"TDB base near the top of 4 GiB",
       [](Win16Fixture& f) { f.selectors[0].physicalBase = 0xFFFFFFF0u; f.selectors[0].limit = 0xFFFFFFFFu; }, 0},
  };
  for (const Case& c : cases) {
    Win16Fixture f;
    c.change(f);
    EXPECT_EQ(ScanWin16Tasks(f.b.Snapshot(), f.selectors, 256).size(), c.expected) << c.name;
  }
}

TEST(Win16Scanner, NoPathKeepsTheModuleNameAndLongPathsAreCut) {
  Win16Fixture f;
  f.b.Put16(0x3202C, 0x0000);
  EXPECT_EQ(ScanWin16Tasks(f.b.Snapshot(), f.selectors, 256)[0].name, L"CLOCK");
  Win16Fixture g;
  g.b.Environment(0x33000, {"A=B"}, std::string(300, 'Q'));
  g.selectors[4].limit = 0xFFFF;
  EXPECT_EQ(ScanWin16Tasks(g.b.Snapshot(), g.selectors, 256)[0].programPath, std::wstring(260, L'Q'));
  // An environment segment ten bytes below the end of RAM with a limit of
  // FFFFFFFFh is read up to the end and no further.
  Win16Fixture h;
  h.selectors[4].linearBase = h.selectors[4].physicalBase = (1u << 20) - 10;
  h.selectors[4].limit = 0xFFFFFFFFu;
  h.b.PutText((1u << 20) - 10, "AB");
  const auto tasks = ScanWin16Tasks(h.b.Snapshot(), h.selectors, 256);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, L"CLOCK");
}

// Windows leaves a program path after the environment as DOS's EXEC does,
// after a count of 1. Any other word there, or a segment that ends before
// the path, leaves the task named by its module.
TEST(Win16Scanner, ProgramPathOnlyAfterACountOfOne) {
  Win16Fixture f;
  f.b.Put16(0x33011, 0x1106);
  auto tasks = ScanWin16Tasks(f.b.Snapshot(), f.selectors, 256);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].programPath, L"");
  EXPECT_EQ(tasks[0].name, L"CLOCK");

  Win16Fixture g;
  g.selectors[4].limit = 0x11;  // the segment ends inside the count word
  tasks = ScanWin16Tasks(g.b.Snapshot(), g.selectors, 256);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].programPath, L"");
  EXPECT_EQ(tasks[0].name, L"CLOCK");

  Win16Fixture h;
  h.selectors[4].limit = 0x16;  // the segment ends inside the path
  tasks = ScanWin16Tasks(h.b.Snapshot(), h.selectors, 256);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].programPath, L"");
  EXPECT_EQ(tasks[0].name, L"CLOCK");
}

TEST(Win16Scanner, MaximumKeepsTheFirstInListOrder) {
  Win16Fixture f;
  f.b.Tdb(0x28000, 0x0107, 0x00D7, 0x00DF, 0x00E7, "SECOND");
  f.selectors.insert(f.selectors.begin(), Descriptor(0x0107, 0x28000, 0x1FF));
  bool truncated = false;
  const auto one = ScanWin16Tasks(f.b.Snapshot(), f.selectors, 1, nullptr, &truncated);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].htask, 0x0107);
  EXPECT_TRUE(truncated);
  const auto both = ScanWin16Tasks(f.b.Snapshot(), f.selectors, 256);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].htask, 0x00C7);  // sorted by handle
}

// With paging on a TDB that crosses a page boundary continues in the frame
// the page tables name. Read from the next physical frame instead, its
// signature and name would be missed.
TEST(Win16Scanner, TdbCrossingAPageIsReadThroughThePageTables) {
  GuestRamBuilder b(1 << 20);
  const uint32_t pd = 0x1000, ptLow = 0x2000, ptHigh = 0x3000;
  b.Put32(pd + 0 * 4, ptLow | 1);
  for (uint32_t i = 0; i < 256; ++i) b.Put32(ptLow + i * 4, (i << 12) | 1);  // low 1 MiB identity
  b.Put32(pd + 0x200 * 4, ptHigh | 1);
  b.Put32(ptHigh + 0, 0x40000 | 1);  // 80000000h -> 40000h
  b.Put32(ptHigh + 4, 0x50000 | 1);  // 80001000h -> 50000h, not 41000h
  // Assemble the TDB in a buffer, then split it over the two frames.
  GuestRamBuilder tdb(0x100);
  tdb.Tdb(0, 0x00C7, 0x00D7, 0x00DF, 0x00E7, "PAGED");
  for (uint32_t i = 0; i < 0x100; ++i) b.Put8(i < 0x80 ? 0x40F80 + i : 0x50000 + (i - 0x80), tdb.ram[i]);
  b.Put8(0x32000, 0xCD);
  b.Put8(0x32001, 0x20);
  std::vector<SelectorInfo> selectors = {
      SelectorInfo{0x00C7, 0x80000F80, 0x40F80, 0x1FF, 0x93, 1, 0}, Descriptor(0x00D7, 0x30000, 0xFFF),
      Descriptor(0x00DF, 0x31000, 0xFFF), Descriptor(0x00E7, 0x32000, 0xFF)};
  const AddressSpace space(b.Snapshot(), true, pd);
  const auto tasks = ScanWin16Tasks(b.Snapshot(), selectors, 256, &space);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, L"PAGED");
  EXPECT_EQ(tasks[0].tdbPhysical, 0x40F80u);
  EXPECT_TRUE(ScanWin16Tasks(b.Snapshot(), selectors, 256).empty());  // contiguous physical read misses it
}

TEST(Win16Scanner, SelectorLookups) {
  const std::vector<SelectorInfo> list = {Descriptor(0x0010, 0x1000, 0xFF), Descriptor(0x0013, 0x2000, 0xFF),
                                          SelectorInfo{0x0018, 0, 0xFFFFFFFFu, 0xFF, 0x93, 0, 0}};
  GuestRamBuilder b(0x10000);
  const DescriptorMap map = BuildDescriptorMap(b.Snapshot(), list);
  EXPECT_EQ(LookupSelectorRange(map, 0x0012)->linearBase, 0x1000u);  // first of equal keys stays
  EXPECT_FALSE(LookupSelectorRange(map, 0x0018).has_value());        // unmapped
  EXPECT_EQ(FindSelectorInfo(list, 0x0011)->linearBase, 0x1000u);
  EXPECT_FALSE(FindSelectorInfo(list, 0x0020).has_value());
}

TEST(Win9xScanner, FindsAProcessWithItsPsp) {
  GuestRamBuilder b(2 << 20);
  b.Win9xPdb(0x150000, 0x9000);
  b.Psp(0x0900, 0x0900, 0x0A00, "/S");
  b.Environment(0xA000, {"windir=C:\\WINDOWS"}, "C:\\APPS\\WRITE.EXE");
  const auto list = ScanWin9xProcesses(b.Snapshot(), 256);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].pdbPhysical, 0x150000u);
  EXPECT_EQ(list[0].pspSegment, 0x0900);
  EXPECT_EQ(list[0].name, L"WRITE.EXE");
  EXPECT_EQ(list[0].commandTail, L"/S");
  EXPECT_EQ(list[0].description,
            L"Win9x KERNEL32 PDB phys=00150000, pPSP=00009000, sel=1237h, MTE=0042h, threads=2/1, "
            L"memctx=C1000000, exeMR=C1004000, C:\\APPS\\WRITE.EXE");
}

TEST(Win9xScanner, PspVisibility) {
  struct Case {
    const char* name;
    uint32_t psp;
    bool visible;
  };
  const Case cases[] = {
      {"ends exactly at 1 MiB", 0xFFF00, true},
      {"at 1 MiB", 0x100000, false},
      {"not a multiple of 16", 0x9008, false},
      {"below 256", 0x00F0, false},
      {"pointer near 4 GiB", 0xFFFFFFF0u, false},
  };
  for (const Case& c : cases) {
    GuestRamBuilder b(2 << 20);
    b.Win9xPdb(0x150000, c.psp);
    if (c.psp < b.ram.size() - 256) {
      b.Put8(c.psp, 0xCD);
      b.Put8(c.psp + 1, 0x20);
    }
    const auto list = ScanWin9xProcesses(b.Snapshot(), 256);
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0].pspSegment != 0, c.visible) << c.name;
    if (!c.visible) {
      EXPECT_EQ(list[0].name, L"WIN9X_PDB_00150000") << c.name;
    }
  }
}

TEST(Win9xScanner, ShapeTestsOrderAndEnds) {
  GuestRamBuilder b(1 << 20);
  b.Win9xPdb(0x8000, 0);
  b.Win9xPdb(0x4000, 0);
  // Only two plausibility fields: rejected.
  b.Win9xPdb(0xC000, 0);
  b.Put16(0xC000 + 0x28, 0);
  b.Put16(0xC000 + 0x2A, 0);
  b.Put32(0xC000 + 0x1C, 0);
  b.Put32(0xC000 + 0x50, 0);
  // Second thread count above the first: rejected.
  b.Win9xPdb(0xD000, 0);
  b.Put16(0xD000 + 0x2E, 3);
  const auto list = ScanWin9xProcesses(b.Snapshot(), 256);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pdbPhysical, 0x4000u);  // same name: lower address first
  EXPECT_EQ(list[1].pdbPhysical, 0x8000u);
  bool truncated = false;
  EXPECT_EQ(ScanWin9xProcesses(b.Snapshot(), 1, &truncated).size(), 1u);
  EXPECT_TRUE(truncated);
  EXPECT_TRUE(ScanWin9xProcesses(GuestRamBuilder(4095).Snapshot(), 256).empty());
  // The last offset tried in n bytes is the largest multiple of 4 not above n - 192.
  GuestRamBuilder end(8192 + 2);
  end.Win9xPdb(8192 - 192, 0);
  EXPECT_EQ(ScanWin9xProcesses(end.Snapshot(), 256).size(), 1u);
  GuestRamBuilder past(8192 + 2);
  past.Win9xPdb(8192 - 188, 0);
  EXPECT_TRUE(ScanWin9xProcesses(past.Snapshot(), 256).empty());
}

}  // namespace
}  // namespace qel
