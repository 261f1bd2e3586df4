// The page walk, its faults and the 32-entry translation ring: insertion
// order eviction, accessed and dirty bits, CR0.WP, INVLPG and the flushes,
// and that the host-pointer cache never outlives a translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/guest_images.h"
#include "tests/x86/protected_fixture.h"
#include "x86/cpu_inline.h"

namespace qel::test {
namespace {

class PagingTest : public ProtectedFixture {
 protected:
  void SetUp() override {
    ProtectedFixture::SetUp();
    // Identity-map the first 4 MiB, user and writable, with the directory
    // entry open to everyone so each test narrows rights in the PTE.
    for (uint32_t i = 0; i < 1024; ++i) Put32(kTable + i * 4, (i << 12) | 7);
    Put32(kDirectory, kTable | 7);
    x86::Cpu& c = Cpu();
    c.cr3 = kDirectory;
    c.WriteCr0(c.cr0 | 0x80000000u);
  }
  uint32_t Pte(uint32_t page) {
    uint32_t v;
    std::memcpy(&v, Ram() + kTable + page * 4, 4);
    return v;
  }
};

TEST_F(PagingTest, A20FoldAppliesWithPagingOff) {
  x86::Cpu& c = Cpu();
  c.WriteCr0(c.cr0 & ~0x80000000u);
  runner.GetMachine().SetA20Gate(false);
  EXPECT_EQ(c.Translate(0x100000, false, false), 0u);
  runner.GetMachine().SetA20Gate(true);
  EXPECT_EQ(c.Translate(0x100000, false, false), 0x100000u);
}

TEST_F(PagingTest, OldestEntryIsEvictedEvenWhenUsedLast) {
  x86::Cpu& c = Cpu();
  for (uint32_t page = 0x100; page < 0x120; ++page) c.Translate(page << 12, false, false);
  EXPECT_EQ(c.tlbEvictions, 0u);
  c.Translate(0x100000, false, false);  // a hit on the first page does not refresh it
  const uint64_t hits = c.tlbHits;
  c.Translate(0x120000, false, false);  // the 33rd page
  EXPECT_EQ(c.tlbEvictions, 1u);
  EXPECT_EQ(c.FindTlb(0x100), nullptr);
  EXPECT_NE(c.FindTlb(0x101), nullptr);
  const uint64_t misses = c.tlbMisses;
  c.Translate(0x100000, false, false);
  EXPECT_EQ(c.tlbMisses, misses + 1);
  EXPECT_EQ(c.tlbHits, hits);
}

TEST_F(PagingTest, AccessedThenDirtyOnlyForTheSameFrame) {
  x86::Cpu& c = Cpu();
  c.Translate(0x200123, false, false);
  EXPECT_EQ(Pte(0x200) & 0x60, 0x20u);
  c.Translate(0x200123, true, false);
  EXPECT_EQ(Pte(0x200) & 0x60, 0x60u);
  // A PTE remapped behind the cache's back does not get D from a stale entry.
  c.Translate(0x201000, false, false);
  Put32(kTable + 0x201 * 4, (0x300u << 12) | 7 | 0x20);
  c.Translate(0x201000, true, false);
  EXPECT_EQ(Pte(0x201) & 0x40, 0u);
}

struct RightsCase {
  const char* name;
  uint32_t pteFlags;
  bool wp;
  bool write;
  bool user;
  int errorCode;  // -1: allowed
  const char* message;
};

class PagingRights : public PagingTest, public ::testing::WithParamInterface<RightsCase> {};

TEST_P(PagingRights, FaultsWithCodeAndCr2) {
  const RightsCase& p = GetParam();
  x86::Cpu& c = Cpu();
  Put32(kTable + 0x250 * 4, (0x250u << 12) | p.pteFlags);
  if (p.wp) c.WriteCr0(c.cr0 | 0x10000u);
  // Both the walk and a cached entry must answer the same way.
  for (int round = 0; round < 2; ++round) {
    c.cr2 = 0;
    if (round == 1) Catch([&] { c.Translate(0x250010, false, false); });
    const FaultSeen seen = Catch([&] { c.Translate(0x250010, p.write, p.user); });
    if (p.errorCode < 0) {
      EXPECT_FALSE(seen.thrown) << seen.message;
      continue;
    }
    EXPECT_EQ(seen.vector, 14);
    EXPECT_EQ(seen.code, static_cast<uint32_t>(p.errorCode));
    EXPECT_EQ(seen.message, p.message);
    EXPECT_EQ(c.cr2, 0x250010u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rights, PagingRights,
    ::testing::Values(RightsCase{"SupervisorWriteReadOnlyNoWp", 5, false, true, false, -1, ""},
                      RightsCase{"SupervisorWriteReadOnlyWp", 5, true, true, false, 3, "Write to read-only page"},
                      RightsCase{"UserWriteReadOnly", 5, false, true, true, 7, "Write to read-only page"},
                      RightsCase{"UserReadSupervisorPage", 3, false, false, true, 5,
                                 "Supervisor page accessed from user mode"},
                      RightsCase{"NotPresentSupervisorRead", 6, false, false, false, 0,
                                 "Page table entry not present"},
                      RightsCase{"NotPresentUserWrite", 6, false, true, true, 6, "Page table entry not present"}),
    [](const ::testing::TestParamInfo<RightsCase>& info) { return std::string(info.param.name); });

TEST_F(PagingTest, DirectoryFaults) {
  x86::Cpu& c = Cpu();
  const FaultSeen missing = Catch([&] { c.Translate(0x00800000, true, true); });
  EXPECT_EQ(missing.code, 6u);
  EXPECT_EQ(missing.message, "Page directory entry not present");
  EXPECT_EQ(c.cr2, 0x00800000u);
  // Bit 7 (a large page on later processors) is ignored: the entry still
  // names a page table.
  Put32(kDirectory + 4, kTable | 0x87);
  const FaultSeen large = Catch([&] { EXPECT_EQ(c.Translate(0x00405123, false, false), 0x5123u); });
  EXPECT_FALSE(large.thrown) << large.message;
}

TEST_F(PagingTest, InvlpgAndFlushCounting) {
  x86::Cpu& c = Cpu();
  c.FlushTlb();
  const uint64_t flushes = c.tlbFlushes;
  c.FlushTlb();
  EXPECT_EQ(c.tlbFlushes, flushes);
  c.InvalidatePage(0x300000);
  EXPECT_EQ(c.tlbInvlpgRemovals, 0u);
  c.Translate(0x300000, false, false);
  c.Translate(0x301000, false, false);
  c.InvalidatePage(0x300abc);
  EXPECT_EQ(c.tlbInvlpgRemovals, 1u);
  EXPECT_EQ(c.FindTlb(0x300), nullptr);
  EXPECT_NE(c.FindTlb(0x301), nullptr);
  c.FlushTlb();
  EXPECT_EQ(c.tlbFlushes, flushes + 1);
  EXPECT_EQ(c.FindTlb(0x301), nullptr);
}

TEST_F(PagingTest, HostCacheFollowsRemapAfterInvlpg) {
  x86::Cpu& c = Cpu();
  Ram()[0x60010] = 0x11;
  Ram()[0x70010] = 0x22;
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x60010), 0x11);
  Put32(kTable + 0x60 * 4, 0x70000u | 7);
  c.InvalidatePage(0x60000);
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x60010), 0x22);
}

TEST_F(PagingTest, HostCacheHonoursUserClass) {
  x86::Cpu& c = Cpu();
  Put32(kTable + 0x61 * 4, 0x61000u | 3);  // supervisor only
  EXPECT_FALSE(Catch([&] { c.ReadMem8(x86::kDs, 0x61000); }).thrown);
  c.LoadSegment(x86::kDs, 0x23, 0);
  c.cpl = 3;
  c.SyncHostCacheClass();
  const FaultSeen seen = Catch([&] { c.ReadMem8(x86::kDs, 0x61000); });
  EXPECT_EQ(seen.vector, 14);
  EXPECT_EQ(seen.code, 5u);
}

TEST_F(PagingTest, WriteCacheNotFilledByReads) {
  x86::Cpu& c = Cpu();
  Put32(kTable + 0x62 * 4, 0x62000u | 5);  // read-only user page
  c.WriteCr0(c.cr0 | 0x10000u);
  EXPECT_FALSE(Catch([&] { c.ReadMem8(x86::kDs, 0x62000); }).thrown);
  const FaultSeen seen = Catch([&] { c.WriteMem8(x86::kDs, 0x62000, 1); });
  EXPECT_EQ(seen.vector, 14);
  EXPECT_EQ(seen.code, 3u);
}

TEST_F(PagingTest, TssReadsAreSupervisorAccessesAtRing3) {
  x86::Cpu& c = Cpu();
  SetGdt(5, MakeDescriptor(0x3000, 0x68 + 0x80, 0x89, 0));
  Put16(0x3000 + 102, 0x68);
  Put32(kTable + 3 * 4, 0x3000u | 3);  // the TSS page is supervisor-only
  c.LoadTr(0x28);
  c.cpl = 3;
  c.SyncHostCacheClass();
  EXPECT_FALSE(Catch([&] { c.CheckIoPermission(0x3F8, 8); }).thrown);
}

// A directory entry naming a table past the end of RAM: the walk reads the
// table from the bus (which answers FFh bytes there) instead of from host
// memory, and the frame it names is no plain RAM either.
TEST_F(PagingTest, TablePastTheEndOfRamIsReadFromTheBus) {
  x86::Cpu& c = Cpu();
  Put32(kDirectory + 0x100 * 4, 0xFFFFF000u | 7);
  EXPECT_EQ(c.Translate(0x40000123, false, false), 0xFFFFF123u);
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x40000124), 0xFF);
  EXPECT_EQ(c.ReadMem32(x86::kDs, 0x40000200), 0xFFFFFFFFu);
  EXPECT_FALSE(Catch([&] { c.WriteMem32(x86::kDs, 0x40000200, 0x12345678); }).thrown);
  EXPECT_EQ(c.ReadMem32(x86::kDs, 0x40000200), 0xFFFFFFFFu);
}

// The host address a ring entry keeps for its frame goes with the A20 gate:
// with the gate closed a frame above 1 MiB folds onto the low megabyte.
TEST_F(PagingTest, RingEntryHostAddressFollowsTheA20Gate) {
  x86::Cpu& c = Cpu();
  Ram()[0x100010] = 0x11;
  Ram()[0x000010] = 0x22;
  Put32(kTable + 0x60 * 4, 0x100000u | 7);
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x60010), 0x11);
  runner.GetMachine().SetA20Gate(false);
  c.SyncMemoryMap();
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x60010), 0x22);
  runner.GetMachine().SetA20Gate(true);
  c.SyncMemoryMap();
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x60010), 0x11);
}

// A page whose frame lies in shadow RAM that reads and writes is cached
// like any RAM; once the host bridge switches the segment off, the next
// access (after the port write's refresh) reads what the bus answers now.
TEST_F(PagingTest, HostCacheFollowsTheShadowRamMap) {
  x86::Cpu& c = Cpu();
  Machine& m = runner.GetMachine();
  Put32(kTable + 0x60 * 4, 0xD0000u | 7);
  m.WritePciConfig(0, 0, 0x5C, 0x03);
  c.RefreshAfterMachineCall();
  c.WriteMem8(x86::kDs, 0x60010, 0x11);
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x60010), 0x11);
  m.WritePciConfig(0, 0, 0x5C, 0x00);
  c.RefreshAfterMachineCall();
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x60010), 0xFF);
  c.WriteMem8(x86::kDs, 0x60010, 0x22);
  EXPECT_EQ(Ram()[0xD0010], 0x11) << "the write is lost";
  m.WritePciConfig(0, 0, 0x5C, 0x01);
  c.RefreshAfterMachineCall();
  EXPECT_EQ(c.ReadMem8(x86::kDs, 0x60010), 0x11);
}

// With the gate closed the walk reads its tables where the bus would, a
// megabyte lower: a table named above 1 MiB is the one at the folded
// address. Each half translates a page the ring does not hold yet, since a
// change of the gate keeps the ring.
TEST_F(PagingTest, TablesAreReadThroughTheA20Fold) {
  x86::Cpu& c = Cpu();
  constexpr uint32_t kHighTable = 0x100000 + kTable;
  // Frames whose low 20 bits differ from the low table's, so that a folded
  // frame could not pass for the low table's answer.
  for (uint32_t i = 0; i < 1024; ++i) Put32(kHighTable + i * 4, (0x240000 + (i << 12)) | 7);
  Put32(kDirectory + 0x100 * 4, kHighTable | 7);
  runner.GetMachine().SetA20Gate(false);
  c.SyncMemoryMap();
  EXPECT_EQ(c.Translate(0x40005123, false, false), 0x5123u);
  runner.GetMachine().SetA20Gate(true);
  c.SyncMemoryMap();
  EXPECT_EQ(c.Translate(0x40006123, false, false), 0x246123u);
}

TEST_F(PagingTest, PagedBulkCopyStopsAtAFaultWithProgressKept) {
  x86::Cpu& c = Cpu();
  // Destination page 0x81 is not present: REP MOVSD copies page 0x80 and stops.
  Put32(kTable + 0x81 * 4, 0);
  for (uint32_t i = 0; i < 0x1000; ++i) Ram()[0x40000 + i] = static_cast<uint8_t>(i);
  c.regs[x86::kEsi] = 0x40000;
  c.regs[x86::kEdi] = 0x80000;
  c.regs[x86::kEcx] = 0x800;
  const FaultSeen seen = Catch([&] {
    c.TryPagedBulkString(0xA5, 32, true, x86::kDs, 0x800, 0);
  });
  EXPECT_EQ(seen.vector, 14);
  EXPECT_EQ(c.cr2, 0x81000u);
  EXPECT_EQ(c.regs[x86::kEdi], 0x81000u);
  EXPECT_EQ(c.regs[x86::kEcx], 0x400u);
  EXPECT_EQ(Ram()[0x80FFF], 0xFF);
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// Fixed runs of the benchmark guests' paged phases: the translation cache
// keeps its size, its oldest-first eviction and so the very same miss and
// eviction counts, however cheap its hits and misses are made. Hits count
// the ring lookups behind the host pointers: a read that files the write
// pointer of a writable, dirty page counts the store's hit with it, also
// for the few pages the guest then does not write.
TEST(TranslationCacheCounts, BenchmarkGuestsKeepTheirCounts) {
  struct Case {
    const char* image;
    uint64_t steps;
    uint64_t instructions, hits, misses, evictions;
  };
  const Case cases[] = {
      {"bench-paged.img", 20'000, 20'000, 1'688, 1'742, 1'710},
      {"bench-paged.img", 3'000'000, 3'000'000, 299'688, 309'355, 309'323},
      {"bench-copy.img", 3'000'000, 13'676, 15, 49'501, 49'469},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + std::to_string(c.steps));
    std::vector<uint8_t> sector(512);
    const std::filesystem::path image = ::qel::test_support::BenchGuestImage(c.image);
    QEL_NEED_IMAGE(image);
    FILE* f = std::fopen(image.string().c_str(), "rb");
    ASSERT_NE(f, nullptr) << image;
    const size_t n = std::fread(sector.data(), 1, sector.size(), f);
    std::fclose(f);
    ASSERT_EQ(n, sector.size());
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(chunked ? "RunSteps" : "Step");
      Machine machine(16);
      std::wstring error;
      ASSERT_TRUE(machine.Initialize(error));
      std::memcpy(machine.ram.data() + 0x7C00, sector.data(), sector.size());
      x86::Cpu& cpu = machine.cpu;
      for (int seg = 0; seg < 6; ++seg) cpu.LoadRealModeSegment(seg, 0);
      cpu.eip = 0x7C00;
      cpu.regs[x86::kEsp] = 0x7C00;
      if (chunked) {
        // The run loop's chunks of at most 2048 steps.
        for (uint64_t done = 0; done < c.steps;) {
          const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(2048, c.steps - done));
          const x86::Cpu::StepRun run = cpu.RunSteps(chunk);
          done += run.attempts;
          if (run.halted || run.attempts == 0) break;
        }
      } else {
        for (uint64_t i = 0; i < c.steps; ++i) cpu.Step();
      }
      EXPECT_EQ(cpu.instructions, c.instructions);
      EXPECT_EQ(cpu.tlbHits, c.hits);
      EXPECT_EQ(cpu.tlbMisses, c.misses);
      EXPECT_EQ(cpu.tlbEvictions, c.evictions);
      EXPECT_EQ(cpu.tlbFlushes, 0u);
    }
  }
}

}  // namespace
}  // namespace qel::test
