// Protected-mode segment loading, the limit and type checks of every access,
// LTR/LLDT, the LAR/LSL/VERR/VERW probes and the I/O permission bitmap.
#include <gtest/gtest.h>

#include "tests/x86/protected_fixture.h"
#include "x86/cpu_inline.h"

namespace qel::test {
namespace {

using x86::kCs;
using x86::kDs;
using x86::kEs;
using x86::kSegmentReference;
using x86::kSs;

class SegmentsTest : public ProtectedFixture {};

// Selectors 0 and 3 both name GDT entry 0, with RPL 0 and RPL 3. Loading either into DS succeeds
// and stores the selector as given. Only a later access through it raises vector 13 with error
// code 0.
TEST_F(SegmentsTest, NullDataSelectorLoadsButFaultsOnUse) {
  x86::Cpu& c = Cpu();
  for (uint16_t selector : {0, 3}) {
    c.LoadSegment(kDs, selector, 0);
    EXPECT_EQ(c.selectors[kDs], selector);
    const FaultSeen seen = Catch([&] { c.ReadMem8(kDs, 0); });
    EXPECT_EQ(seen.vector, 13);
    EXPECT_EQ(seen.code, 0u);
    EXPECT_EQ(seen.message, "Unusable segment selector");
  }
  // Replacing the null selector with a real GDT selector makes the same kind of read raise
  // nothing.
  c.LoadSegment(kDs, 0x10, 0);
  EXPECT_FALSE(Catch([&] { c.ReadMem8(kDs, 0x100); }).thrown);
}

// Each row loads one selector into one segment register. A vector below zero means the load must
// succeed, and the fault fields are then ignored.
struct LoadCase {
  const char* name;
  uint64_t descriptor;  // written at GDT entry 5 (selector 28h)
  uint16_t selector;
  int kind;  // 0 data, 1 stack, 2 code
  int vector;
  uint32_t code;
  const char* message;
};

// Adds the LoadCase parameter to the shared protected-mode fixture, so each row starts from the
// same GDT and CPU state.
class SegmentLoadTable : public SegmentsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SegmentLoadTable, RefusesWithTheRightFault) {
  const LoadCase& p = GetParam();
  SetGdt(5, p.descriptor);
  x86::Cpu& c = Cpu();
  // Maps kind onto the register the hardware would check: 1 selects SS, 2 selects CS, and anything
  // else selects DS.
  const int index = p.kind == 1 ? kSs : (p.kind == 2 ? kCs : kDs);
  // The cache and selector are saved before the load so a refused load can be shown to leave both
  // untouched.
  const x86::SegmentCache before = c.segs[index];
  const uint16_t beforeSelector = c.selectors[index];
  const FaultSeen seen = Catch([&] { c.LoadSegment(index, p.selector, p.kind); });
  // Rows that expect success return here, so the unchanged-state checks below apply only to
  // refused loads.
  if (p.vector < 0) {
    EXPECT_FALSE(seen.thrown) << seen.message;
    return;
  }
  EXPECT_EQ(seen.vector, p.vector);
  EXPECT_EQ(seen.code, p.code);
  EXPECT_EQ(seen.message, p.message);
  // A refused load changes nothing.
  EXPECT_EQ(c.selectors[index], beforeSelector);
  EXPECT_EQ(c.segs[index].base, before.base);
  EXPECT_EQ(c.segs[index].valid, before.valid);
}

// Error codes carry the selector with its RPL bits cleared, so 2Bh is reported as 28h. Null
// selectors report code 0. A missing stack segment raises 12, while missing data and code segments
// raise 11. Selector 2Ch has its table-indicator bit set, so it names an LDT that was never
// loaded. Selector 208h names entry 41h, which lies past the GDT limit.
INSTANTIATE_TEST_SUITE_P(
    Loads, SegmentLoadTable,
    ::testing::Values(
        LoadCase{"NullStack", 0, 0, 1, 13, 0, "Null stack selector"},
        LoadCase{"ReadOnlyStack", MakeDescriptor(0, 0xFFFF, 0x90, 0), 0x28, 1, 13, 0x28, "Invalid stack selector"},
        LoadCase{"StackDplNotCpl", MakeDescriptor(0, 0xFFFF, 0xF2, 0), 0x28, 1, 13, 0x28, "Invalid stack selector"},
        LoadCase{"StackRplNotCpl", MakeDescriptor(0, 0xFFFF, 0x92, 0), 0x2B, 1, 13, 0x28, "Invalid stack selector"},
        LoadCase{"StackNotPresent", MakeDescriptor(0, 0xFFFF, 0x12, 0), 0x28, 1, 12, 0x28, "Stack segment not present"},
        LoadCase{"GoodStack", MakeDescriptor(0, 0xFFFF, 0x92, 0), 0x28, 1, -1, 0, ""},
        LoadCase{"DataFromSystem", MakeDescriptor(0, 0xFFFF, 0x82, 0), 0x28, 0, 13, 0x28, "Invalid data selector"},
        LoadCase{"ExecuteOnlyCode", MakeDescriptor(0, 0xFFFF, 0x98, 0), 0x28, 0, 13, 0x28, "Invalid data selector"},
        LoadCase{"DataRplAboveDpl", MakeDescriptor(0, 0xFFFF, 0x92, 0), 0x2B, 0, 13, 0x28,
                 "Data-segment privilege violation"},
        LoadCase{"ReadableCodeRpl", MakeDescriptor(0, 0xFFFF, 0x9A, 0), 0x2B, 0, 13, 0x28,
                 "Readable-code privilege violation"},
        LoadCase{"ConformingCodeAnyRpl", MakeDescriptor(0, 0xFFFF, 0x9E, 0), 0x2B, 0, -1, 0, ""},
        LoadCase{"DataNotPresent", MakeDescriptor(0, 0xFFFF, 0x12, 0), 0x28, 0, 11, 0x28, "Segment not present"},
        LoadCase{"CodeNull", 0, 0, 2, 13, 0, "Null selector"},
        LoadCase{"CodeFromData", MakeDescriptor(0, 0xFFFF, 0x92, 0), 0x28, 2, 13, 0x28,
                 "Selector is not a code segment"},
        LoadCase{"CodeDplMismatch", MakeDescriptor(0, 0xFFFF, 0xFA, 0), 0x28, 2, 13, 0x28,
                 "Code-segment privilege violation"},
        LoadCase{"CodeNotPresent", MakeDescriptor(0, 0xFFFF, 0x1A, 0), 0x28, 2, 11, 0x28, "Code segment not present"},
        LoadCase{"LdtNotLoaded", 0, 0x2C, 0, 13, 0x2C, "LDT is not loaded"},
        LoadCase{"BeyondGdt", 0, 0x208, 0, 13, 0x208, "Selector exceeds descriptor-table limit"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A limit of 0Fh covers only entries 0 and 1, which occupy bytes 0 to 0Fh. Loading 08h passes
// because its whole entry lies within the limit.
TEST_F(SegmentsTest, GdtLimitChecksTheWholeEntryIgnoringRpl) {
  x86::Cpu& c = Cpu();
  c.gdtr.limit = 0x0F;
  EXPECT_FALSE(Catch([&] { c.LoadSegment(kEs, 0x08, 0); }).thrown);
  // 0Bh is entry 08h with RPL 3: within the limit, refused for privilege.
  const FaultSeen rpl3Inside = Catch([&] { c.LoadSegment(kEs, 0x0B, 0); });
  // The reported code drops the RPL, so 0Bh appears as 08h.
  EXPECT_EQ(rpl3Inside.code, 0x08u);
  EXPECT_EQ(rpl3Inside.message, "Readable-code privilege violation");
  // Entry 2 would occupy bytes 10h to 17h, entirely past the limit.
  const FaultSeen beyond = Catch([&] { c.LoadSegment(kEs, 0x10, 0); });
  EXPECT_EQ(beyond.code, 0x10u);
  // 13h is entry 2 with RPL 3. The RPL bits are ignored in the limit check, so it fails exactly as
  // 10h did and reports 10h.
  const FaultSeen rpl3 = Catch([&] { c.LoadSegment(kEs, 0x13, 0); });
  EXPECT_EQ(rpl3.vector, 13);
  EXPECT_EQ(rpl3.code, 0x10u);
}

TEST_F(SegmentsTest, LoadMarksDescriptorAccessed) {
  SetGdt(5, MakeDescriptor(0x20000, 0xFFFF, 0x92, 0));
  Cpu().LoadSegment(kEs, 0x28, 0);
  // Byte 5 of the 8-byte entry is the access byte. The load sets its accessed bit, turning 92h
  // into 93h in guest memory.
  EXPECT_EQ(Ram()[kGdtBase + 5 * 8 + 5], 0x93);
  EXPECT_EQ(Cpu().segs[kEs].base, 0x20000u);
}

// Each row makes one access of size bytes at offset through the loaded segment. The tolerated
// field is the value toleratedLimitOverruns must hold afterwards, whether or not the access
// faulted.
struct AccessCase {
  const char* name;
  uint64_t descriptor;  // loaded into DS (data) or SS (stack) through entry 5
  bool stack;
  uint32_t offset;
  uint32_t size;
  bool write;
  int vector;
  const char* message;
  uint64_t tolerated;
};

class SegmentAccessTable : public SegmentsTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(SegmentAccessTable, ChecksLimitAndType) {
  const AccessCase& p = GetParam();
  SetGdt(5, p.descriptor);
  x86::Cpu& c = Cpu();
  const int index = p.stack ? kSs : kDs;
  c.LoadSegment(index, 0x28, p.stack ? 1 : 0);
  const FaultSeen seen = Catch([&] {
    c.LinearAddress(kSegmentReference + index, p.offset, p.size, p.write, false, p.stack);
  });
  if (p.vector < 0) {
    EXPECT_FALSE(seen.thrown) << seen.message;
  } else {
    EXPECT_EQ(seen.vector, p.vector);
    EXPECT_EQ(seen.code, 0u);
    EXPECT_EQ(seen.message, p.message);
  }
  EXPECT_EQ(c.toleratedLimitOverruns, p.tolerated);
}

// With a limit of FFFh, a data access at 1000h is let through and counted rather than faulted, but
// the same access through SS raises 12. Offset FFFFFFFFh with size 2 wraps past 4 GiB and faults.
// An expand-down segment accepts offsets above its limit up to FFFFh: 1000h plus 4 bytes fits, but
// FFFh is at the limit and FFFEh plus 4 ends past 64 KiB.
INSTANTIATE_TEST_SUITE_P(
    Accesses, SegmentAccessTable,
    ::testing::Values(
        AccessCase{"DataInside", MakeDescriptor(0, 0x0FFF, 0x92, 0), false, 0xFFF, 1, false, -1, "", 0},
        AccessCase{"DataReadPastLimitTolerated", MakeDescriptor(0, 0x0FFF, 0x92, 0), false, 0x1000, 1, false, -1, "",
                   1},
        AccessCase{"DataWritePastLimitTolerated", MakeDescriptor(0, 0x0FFF, 0x92, 0), false, 0x1000, 1, true, -1, "",
                   1},
        AccessCase{"StackPastLimit", MakeDescriptor(0, 0x0FFF, 0x92, 0), true, 0x1000, 1, false, 12,
                   "Segment limit exceeded", 0},
        AccessCase{"OffsetWraps", MakeDescriptor(0, 0xFFFFF, 0x92, 0xC0), false, 0xFFFFFFFFu, 2, false, 13,
                   "Segment offset overflow", 0},
        AccessCase{"ExpandDownBelowLimit", MakeDescriptor(0, 0x0FFF, 0x96, 0), false, 0x0FFF, 1, false, 13,
                   "Expand-down segment limit exceeded", 0},
        AccessCase{"ExpandDownPast64K", MakeDescriptor(0, 0x0FFF, 0x96, 0), false, 0xFFFE, 4, false, 13,
                   "Expand-down segment limit exceeded", 0},
        AccessCase{"ExpandDownInside", MakeDescriptor(0, 0x0FFF, 0x96, 0), false, 0x1000, 4, false, -1, "", 0},
        AccessCase{"WriteReadOnly", MakeDescriptor(0, 0xFFFF, 0x90, 0), false, 0x10, 1, true, 13,
                   "Write through a non-writable segment", 0},
        AccessCase{"WriteCode", MakeDescriptor(0, 0xFFFF, 0x9A, 0), false, 0x10, 1, true, 13,
                   "Write through a non-writable segment", 0}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// Code fetches get no such tolerance. One byte at 1000h past a limit of FFFh raises 13
// immediately, and the overrun counter stays at zero.
TEST_F(SegmentsTest, FetchBeyondCodeLimitFaults) {
  SetGdt(5, MakeDescriptor(0, 0x0FFF, 0x9A, 0));
  x86::Cpu& c = Cpu();
  c.LoadSegment(kCs, 0x28, 2);
  const FaultSeen seen = Catch([&] { c.TranslateFetch(0x1000, 1); });
  EXPECT_EQ(seen.vector, 13);
  EXPECT_EQ(seen.message, "Segment limit exceeded");
  EXPECT_EQ(c.toleratedLimitOverruns, 0u);
}

// Entry 5 is an available TSS with limit 103. Entry 6 has limit 42, which LoadTr finds too short
// for its type.
TEST_F(SegmentsTest, LtrMarksBusyAndRefusesBusyOrShortTss) {
  x86::Cpu& c = Cpu();
  SetGdt(5, MakeDescriptor(0x3000, 103, 0x89, 0));
  SetGdt(6, MakeDescriptor(0x3100, 42, 0x81, 0));
  c.LoadTr(0x28);
  // LTR sets the busy bit in the GDT copy of the descriptor, so the low nibble goes from 9 to Bh.
  EXPECT_EQ(Ram()[kGdtBase + 5 * 8 + 5] & 0x0F, 0x0B);
  EXPECT_EQ(c.tr.selector, 0x28);
  EXPECT_EQ(c.tr.type, 11);
  // Loading the same selector again fails because the descriptor in memory is now busy.
  const FaultSeen busy = Catch([&] { c.LoadTr(0x28); });
  EXPECT_EQ(busy.message, "LTR requires an available TSS");
  const FaultSeen shortTss = Catch([&] { c.LoadTr(0x30); });
  EXPECT_EQ(shortTss.vector, 10);
  EXPECT_EQ(shortTss.code, 0x30u);
  EXPECT_EQ(shortTss.message, "TSS limit is too small");
}

TEST_F(SegmentsTest, LldtLoadsAndLdtSelectorsResolve) {
  x86::Cpu& c = Cpu();
  // The LDT at 3000h has limit 17h, so it holds three entries. 0Ch is LDT index 1 with RPL 0,
  // which reads the descriptor stored at 3008h.
  SetGdt(5, MakeDescriptor(0x3000, 0x17, 0x82, 0));
  Put64(0x3008, MakeDescriptor(0x45000, 0xFFFF, 0x92, 0));
  c.LoadLdtr(0x28);
  c.LoadSegment(kEs, 0x0C, 0);
  EXPECT_EQ(c.segs[kEs].base, 0x45000u);
  // A selector with the table-indicator bit set cannot name an LDT. GDT entry 2 (10h) is not an
  // LDT descriptor, so it is refused as well.
  EXPECT_EQ(Catch([&] { c.LoadLdtr(0x2C); }).message, "LLDT requires a GDT selector");
  EXPECT_EQ(Catch([&] { c.LoadLdtr(0x10); }).message, "Invalid LDT descriptor");
}

// LAR, LSL, VERR and VERW report through ok flags and never raise a fault. LAR returns the access
// byte shifted into bits 8 to 15, which gives 8200h here.
TEST_F(SegmentsTest, ProbesAnswerWithoutFaulting) {
  x86::Cpu& c = Cpu();
  SetGdt(5, MakeDescriptor(0x3000, 0x17, 0x82, 0));                // LDT
  SetGdt(6, MakeGate(0x08, 0x1000, 0x8C));                          // call gate
  SetGdt(7, MakeDescriptor(0, 0xFFFF, 0x9E, 0));                    // conforming readable code
  SetGdt(8, MakeDescriptor(0, 0xFFFFF, 0x92, 0xC0));                // 4 GiB data
  const x86::Cpu::ProbeResult ldt = c.AccessRights(0x28);
  EXPECT_TRUE(ldt.ok);
  EXPECT_EQ(ldt.value, 0x8200u);
  // A gate has no segment limit, so LSL refuses the call gate while LAR accepts it. Selector 400h
  // lies past the GDT limit and is refused.
  EXPECT_FALSE(c.SegmentLimit(0x30).ok);
  EXPECT_TRUE(c.AccessRights(0x30).ok);
  EXPECT_FALSE(c.AccessRights(0x400).ok);
  // Conforming readable code can be verified for reading but not for writing.
  EXPECT_FALSE(c.ProbeAccess(0x38, true));
  EXPECT_TRUE(c.ProbeAccess(0x38, false));
  const x86::Cpu::ProbeResult big = c.SegmentLimit(0x40);
  EXPECT_TRUE(big.ok);
  // With granularity set, the limit FFFFFh is scaled by 4 KiB pages to FFFFFFFFh. LAR also reports
  // the flags nibble in bits 20 to 23.
  EXPECT_EQ(big.value, 0xFFFFFFFFu);
  EXPECT_EQ(c.AccessRights(0x40).value, 0x00C09200u);
}

TEST_F(SegmentsTest, IoBitmapDecidesAboveIopl) {
  x86::Cpu& c = Cpu();
  // A 32-bit TSS at 3000h whose bitmap starts at offset 68h.
  const uint32_t tss = 0x3000;
  const uint32_t limit = 0x68 + 0x80;
  SetGdt(5, MakeDescriptor(tss, limit, 0x89, 0));
  // The word at TSS offset 102 gives the bitmap's offset, which is 68h here.
  Put16(tss + 102, 0x68);
  c.LoadTr(0x28);
  // CPL 3 is above IOPL 0, so every port access below must consult the bitmap.
  c.cpl = 3;
  auto allowed = [&](uint16_t port, int bits) { return !Catch([&] { c.CheckIoPermission(port, bits); }).thrown; };
  EXPECT_TRUE(allowed(0x3F8, 8));
  // Port 3F8h maps to bit 0 of bitmap byte 3F8h/8, which is 7Fh.
  Ram()[tss + 0x68 + 0x7F] = 1;
  EXPECT_FALSE(allowed(0x3F8, 8));
  // A 16-bit access at port 7 also needs bit 0 of byte 1.
  EXPECT_TRUE(allowed(7, 16));
  Ram()[tss + 0x68 + 1] = 1;
  EXPECT_FALSE(allowed(7, 16));
  // Ports whose byte lies past the TSS limit are refused.
  EXPECT_TRUE(allowed(0x407, 8));
  EXPECT_FALSE(allowed(0x408, 8));
  // At IOPL 3 the bitmap is not asked in protected mode, but it is in V86.
  c.eflags |= x86::kFlagIopl;
  EXPECT_TRUE(allowed(0x3F8, 8));
  c.eflags |= x86::kFlagVm;
  EXPECT_FALSE(allowed(0x3F8, 8));
}

TEST_F(SegmentsTest, RealModeAccessesAreNotLimitChecked) {
  x86::Cpu& c = Cpu();
  // Clearing CR0 bit 0 returns the CPU to real mode. There, segment 1000h has base 10000h and an
  // offset above FFFFh still translates.
  c.WriteCr0(c.cr0 & ~1u);
  c.LoadRealSegment(kDs, 0x1000);
  EXPECT_EQ(c.LinearAddress(kSegmentReference + kDs, 0x12345, 4, true, false, false), 0x10000u + 0x12345u);
}

}  // namespace
}  // namespace qel::test
