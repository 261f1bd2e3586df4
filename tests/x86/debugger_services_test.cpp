// What the debugger asks of the processor: segment loads named by kind,
// stack writes in a named user/supervisor class, segment references
// resolved to their caches, stack-pointer adjustment and the CALL trace fed
// from the instruction record.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/x86/protected_fixture.h"
#include "x86/cpu_inline.h"

namespace qel::test {
namespace {

using x86::kCs;
using x86::kDs;
using x86::kEs;
using x86::kEsp;
using x86::kSs;

class DebuggerServicesTest : public ProtectedFixture {
 protected:
  void PagingOn() {
    for (uint32_t i = 0; i < 1024; ++i) Put32(kTable + i * 4, (i << 12) | 7);
    Put32(kDirectory, kTable | 7);
    x86::Cpu& c = Cpu();
    c.cr3 = kDirectory;
    c.WriteCr0(c.cr0 | 0x80000000u);
  }
};

TEST(SegmentLoadByKind, RealModeTakesTheSelectorAsAParagraph) {
  GuestRunner runner;
  ASSERT_TRUE(runner.Load({0xF4}));
  x86::Cpu& c = runner.Cpu();
  c.LoadSegment(kDs, 0x1234, "data", "load");
  EXPECT_EQ(c.selectors[kDs], 0x1234);
  EXPECT_EQ(c.segs[kDs].base, 0x12340u);
  c.LoadSegment(kCs, 0x0100, "code", "load");
  EXPECT_EQ(c.segs[kCs].base, 0x1000u);
  EXPECT_TRUE(c.segs[kCs].code);
  c.LoadSegment(kSs, 0x0200, "stack", "load");
  EXPECT_EQ(c.segs[kSs].base, 0x2000u);
  EXPECT_EQ(c.interruptShadow, static_cast<int64_t>(c.instructions) + 1);
}

TEST_F(DebuggerServicesTest, ProtectedLoadsCheckAndLeaveRegistersOnRefusal) {
  x86::Cpu& c = Cpu();
  c.LoadSegment(kEs, 0x1B, "data", "load");  // ring-3 data is readable from ring 0
  EXPECT_EQ(c.selectors[kEs], 0x1B);
  const x86::SegmentCache cs = c.segs[kCs];
  const FaultSeen nullCode = Catch([&] { c.LoadSegment(kCs, 0, "code", "load"); });
  EXPECT_EQ(nullCode.vector, 13);
  EXPECT_EQ(nullCode.message, "Null selector");
  EXPECT_EQ(c.selectors[kCs], 0x08);
  EXPECT_EQ(c.segs[kCs].base, cs.base);
  const FaultSeen dataAsStack = Catch([&] { c.LoadSegment(kSs, 0x18, "stack", "load"); });
  EXPECT_EQ(dataAsStack.message, "Invalid stack selector");
  EXPECT_EQ(dataAsStack.code, 0x18u);
  EXPECT_EQ(c.selectors[kSs], 0x10);
  c.LoadSegment(kSs, 0x10, "stack", "load");
  EXPECT_EQ(c.selectors[kSs], 0x10);
}

TEST_F(DebuggerServicesTest, KindMustFitTheRegister) {
  x86::Cpu& c = Cpu();
  EXPECT_THROW(c.LoadSegment(kDs, 0x10, "stack", "load"), std::invalid_argument);
  EXPECT_THROW(c.LoadSegment(kCs, 0x08, "data", "load"), std::invalid_argument);
  EXPECT_THROW(c.LoadSegment(kDs, 0x10, "data", "store"), std::invalid_argument);
  EXPECT_THROW(c.LoadSegment(7, 0x10, "data", "load"), std::invalid_argument);
  EXPECT_EQ(c.selectors[kDs], 0x10);
}

// A supervisor-only stack page: a push at CPL 3 faults as a user access,
// the same push named as a supervisor write succeeds, and at CPL 0 a push
// named as a user write faults.
TEST_F(DebuggerServicesTest, StackWritesTakeTheNamedPrivilegeClass) {
  x86::Cpu& c = Cpu();
  PagingOn();
  Put32(kTable + 8 * 4, 0x8000 | 3);  // page 8: present, writable, supervisor
  c.regs[kEsp] = 0x8800;
  const FaultSeen userAtRing0 = Catch([&] { c.Push32(0x11111111, true); });
  EXPECT_EQ(userAtRing0.vector, 14);
  EXPECT_EQ(userAtRing0.code, 7u);
  EXPECT_EQ(c.regs[kEsp], 0x8800u) << "a faulting push leaves ESP";
  c.cpl = 3;
  c.SyncHostCacheClass();
  const FaultSeen plainAtRing3 = Catch([&] { c.Push32(0x22222222); });
  EXPECT_EQ(plainAtRing3.code, 7u);
  c.Push32(0x33333333, false);
  EXPECT_EQ(c.ReadLinear32(0x87FC), 0x33333333u);
  c.Push16(0x4444, false);
  EXPECT_EQ(c.ReadLinear16(0x87FA), 0x4444);
  // Across a page boundary nothing is written unless both pages allow it.
  Put32(0x8FFC, 0);
  const FaultSeen split = Catch([&] { c.WriteStack(0x8FFE, 0x55667788, 4, true); });
  EXPECT_EQ(split.code, 7u);
  EXPECT_EQ(c.ReadLinear32(0x8FFC), 0u);
  EXPECT_EQ(c.ReadLinear16(0x9000), 0);
}

struct ResolveCase {
  const char* name;
  uint32_t reference;
  bool execute;
  bool stack;
  uint32_t base;  // of the cache expected
  bool valid;
};

class ResolveSegmentCases : public DebuggerServicesTest, public ::testing::WithParamInterface<ResolveCase> {};

// DS 10h (base 0), ES 1Bh (base 0), FS 28h at base 30000h, GS null, CS 08h,
// SS 10h.
TEST_P(ResolveSegmentCases, NamesTheCache) {
  const ResolveCase& p = GetParam();
  x86::Cpu& c = Cpu();
  SetGdt(5, MakeDescriptor(0x30000, 0xFFFF, 0x92, 0x00));
  c.LoadSegment(kEs, 0x1B, "data", "load");
  c.LoadSegment(x86::kFs, 0x28, "data", "load");
  c.LoadSegment(x86::kGs, 0, "data", "load");
  const x86::SegmentCache cache = c.ResolveSegment(p.reference, p.execute, p.stack);
  EXPECT_EQ(cache.base, p.base);
  EXPECT_EQ(cache.valid != 0, p.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveSegmentCases,
    ::testing::Values(ResolveCase{"RegisterReference", x86::kSegmentReference + x86::kFs, false, false, 0x30000, true},
                      ResolveCase{"RegisterBeatsExecute", x86::kSegmentReference + x86::kGs, true, false, 0, false},
                      ResolveCase{"RawWithExecuteIsCs", 0x28, true, false, 0, true},
                      ResolveCase{"RawExactSelector", 0x28, false, false, 0x30000, true},
                      ResolveCase{"RawSelectorIgnoringRpl", 0x2B, false, false, 0x30000, true},
                      ResolveCase{"UnknownSelectorIsAParagraph", 0x0040, false, false, 0x400, true}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

TEST(AdjustStackPointer, WrapsSpOrMovesEspBySsB) {
  GuestRunner runner;
  ASSERT_TRUE(runner.Load({0xF4}));
  x86::Cpu& c = runner.Cpu();
  c.regs[kEsp] = 0x1234FFF0;
  c.AdjustStackPointer(0x20);
  EXPECT_EQ(c.regs[kEsp], 0x12340010u);
  c.AdjustStackPointer(-0x20);
  EXPECT_EQ(c.regs[kEsp], 0x1234FFF0u);
  c.segs[kSs].db = 1;
  c.AdjustStackPointer(0x20);
  EXPECT_EQ(c.regs[kEsp], 0x12350010u);
}

// With paging the call site's physical address is not its linear one: the
// CALL trace takes it, and the CS, DS, SS and privilege of the call, from
// the record the step made before the instruction ran.
TEST_F(DebuggerServicesTest, CallTraceTakesTheCallSiteFromTheInstructionRecord) {
  x86::Cpu& c = Cpu();
  PagingOn();
  constexpr uint32_t kSecondTable = 0x12000;
  Put32(kDirectory + 4, kSecondTable | 7);
  Put32(kSecondTable, 0x6000 | 7);  // linear 400000h -> physical 6000h
  const uint8_t code[] = {0xE8, 0xFB, 0x00, 0x00, 0x00};  // call 400100h
  for (uint32_t i = 0; i < sizeof code; ++i) Ram()[0x6000 + i] = code[i];
  Ram()[0x6100] = 0xF4;
  c.eip = 0x400000;
  Machine& m = runner.GetMachine();
  m.SetCallTracing(true);
  EXPECT_EQ(c.Step(), 2);
  m.SetCallTracing(false);
  ASSERT_EQ(m.callEdges.size(), 1u);
  const CallEdge& edge = m.callEdges[0];
  EXPECT_EQ(edge.callerLinear, 0x400000u);
  EXPECT_EQ(edge.callerPhysical, 0x6000u);
  EXPECT_EQ(edge.targetLinear, 0x400100u);
  EXPECT_EQ(edge.callerCs, 0x08);
  EXPECT_EQ(edge.ds, 0x10);
  EXPECT_EQ(edge.ss, 0x10);
  EXPECT_EQ(edge.targetCs, 0x08);
  EXPECT_FALSE(edge.indirect);
  EXPECT_FALSE(edge.far);
  // A switch turned on after an instruction began records nothing for it.
  c.eip = 0x400000;
  c.RecordBranch(false, false);
  m.callTracingEnabled = true;
  c.RecordBranch(false, false);
  EXPECT_EQ(m.callEdges.size(), 1u);
  EXPECT_EQ(m.callEdges[0].count, 1u);
}

}  // namespace
}  // namespace qel::test
