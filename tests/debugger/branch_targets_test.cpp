// Where the listing says a direct branch goes, inside and outside the code
// segment, and that Follow destination and the branch edits read the same
// destination: an edit the listing shows must land where it was asked to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugger/branch_edits.h"
#include "debugger/debugger_view.h"
#include "debugger/disassembler.h"
#include "debugger/listing_navigation.h"
#include "tests/debugger/debugger_test_support.h"

namespace qel {
namespace {

using test_support::Narrow;

struct ListingTargetCase {
  const char* name;
  bool code32;
  uint32_t csBase;
  uint32_t csLimit;
  bool snapshotValid;
  uint32_t address;
  std::vector<uint8_t> bytes;
  const char* text;
  uint32_t target;
};

DebugCpuSnapshot TargetSnapshot(const ListingTargetCase& c) {
  DebugCpuSnapshot s;
  s.valid = 1;
  s.code32 = c.code32 ? 1 : 0;
  s.csBase = c.csBase;
  s.csLimit = c.csLimit;
  s.linearPc = c.address;
  return s;
}

// The first listing row at the case's address, decoded as the window does.
InstructionRecord ListedRow(const ListingTargetCase& c, const std::vector<uint8_t>& bytes) {
  BufferByteSource source(c.address, bytes);
  const auto records =
      DecodeListing(source, c.address, c.code32, ListingCodeSegment(c.snapshotValid, TargetSnapshot(c)));
  EXPECT_FALSE(records.empty());
  return records.empty() ? InstructionRecord{} : records.front();
}

class ListingTargets : public testing::TestWithParam<ListingTargetCase> {};

TEST_P(ListingTargets, ShowTheDestinationInTheSegmentThatHoldsTheRow) {
  const ListingTargetCase& c = GetParam();
  const InstructionRecord row = ListedRow(c, c.bytes);
  EXPECT_EQ(Narrow(row.text), c.text);
  EXPECT_EQ(row.hasDirectTarget, 1u);
  EXPECT_EQ(row.directTarget, c.target);
}

TEST_P(ListingTargets, FollowDestinationGoesWhereTheRowSays) {
  const ListingTargetCase& c = GetParam();
  const InstructionRecord row = ListedRow(c, c.bytes);
  ListingPlace place{c.address, true};
  const NavigationResult result = FollowDestination(&row, place);
  EXPECT_TRUE(result.moved);
  EXPECT_EQ(place.viewStart, c.target);
  EXPECT_FALSE(place.followPc);
}

// Retargeting a row to the destination it shows keeps its bytes; to any
// other destination, an accepted edit decodes back to that destination.
TEST_P(ListingTargets, RetargetedRowsShowTheDestinationAskedFor) {
  const ListingTargetCase& c = GetParam();
  const InstructionRecord row = ListedRow(c, c.bytes);
  // Without a snapshot the listing knows no code segment; neither do the edits.
  const CodeSegmentView code{c.code32, c.snapshotValid ? c.csBase : kNoCodeBase, c.csLimit};

  const BranchEdit same = RetargetBranch(&row, c.target, code);
  ASSERT_TRUE(same.ok) << Narrow(same.error);
  const std::vector<uint8_t> displacement(c.bytes.begin() + row.displacementOffset,
                                          c.bytes.begin() + row.displacementOffset + row.displacementSize);
  EXPECT_EQ(same.bytes, displacement);

  for (uint32_t destination : {c.target + 0x10, c.target - 0x40, c.target + 0x7000, c.target + 0x9000,
                               c.csBase + 0x20, c.address + 0x100000}) {
    SCOPED_TRACE(testing::Message() << "destination " << std::hex << destination);
    const BranchEdit edit = RetargetBranch(&row, destination, code);
    if (!edit.ok) continue;
    std::vector<uint8_t> patched = c.bytes;
    for (size_t i = 0; i < edit.bytes.size(); ++i) patched[edit.address - c.address + i] = edit.bytes[i];
    EXPECT_EQ(ListedRow(c, patched).directTarget, destination);
  }
}

// Converting a conditional branch or loop to a JMP keeps the destination
// the row showed; jumps and calls are not converted.
TEST_P(ListingTargets, ConvertedBranchesKeepTheirDestination) {
  const ListingTargetCase& c = GetParam();
  const InstructionRecord row = ListedRow(c, c.bytes);
  const BranchEdit edit =
      ConvertToJmp(&row, CodeSegmentView{c.code32, c.snapshotValid ? c.csBase : kNoCodeBase, c.csLimit});
  if (row.flowKind != kFlowConditional && row.flowKind != kFlowLoop) {
    EXPECT_EQ(edit.error, L"Select a conditional branch first.");
    return;
  }
  ASSERT_TRUE(edit.ok) << Narrow(edit.error);
  EXPECT_EQ(edit.address, c.address);
  const InstructionRecord jmp = ListedRow(c, edit.bytes);
  EXPECT_EQ(jmp.flowKind, kFlowJump);
  EXPECT_EQ(jmp.directTarget, c.target);
}

const ListingTargetCase kListingTargetCases[] = {
    // Paused in the reset segment (CS = FFFFh) with the listing in low memory.
    {"JbBelowTheResetSegmentIsLinear", false, 0xFFFF0, 0xFFFF, true, 0x462F, {0x72, 0x02}, "JB 00004633h",
     0x4633},
    {"JbInsideCsWrapsAtTheSegmentEnd", false, 0x10000, 0xFFFF, true, 0x1FFFE, {0x72, 0x02}, "JB 00010002h",
     0x10002},
    {"ShortJmpBelowCsLandsInItUnwrapped", false, 0x20000, 0xFFFF, true, 0x1FFF0, {0xEB, 0x20},
     "JMP 00020012h", 0x20012},
    {"NearJmpRel16InsideCsWraps", false, 0x10000, 0xFFFF, true, 0x10000, {0xE9, 0xFD, 0xEF}, "JMP 0001F000h",
     0x1F000},
    {"NearJmpRel16OutsideCs", false, 0xFFFF0, 0xFFFF, true, 0x5000, {0xE9, 0x00, 0xF0}, "JMP 00004003h", 0x4003},
    {"NearCallRel16JustPastTheLimitIsLinear", false, 0, 0xFFFF, true, 0x10000, {0xE8, 0xFD, 0xFF},
     "CALL 00010000h", 0x10000},
    {"NearCallRel16AtTheLimitWraps", false, 0, 0xFFFF, true, 0xFFFD, {0xE8, 0x10, 0x00}, "CALL 00000010h",
     0x10},
    {"NearJccRel16InsideCsWraps", false, 0x10000, 0xFFFF, true, 0x1FFF0, {0x0F, 0x84, 0x20, 0x00},
     "JE 00010014h", 0x10014},
    {"NearJccRel16OutsideCs", false, 0x10000, 0xFFFF, true, 0x2FFF0, {0x0F, 0x84, 0x20, 0x00}, "JE 00030014h",
     0x30014},
    {"LoopInsideCsWraps", false, 0x10000, 0xFFFF, true, 0x10000, {0xE2, 0xFC}, "LOOP 0001FFFEh", 0x1FFFE},
    {"LoopOutsideCs", false, 0x10000, 0xFFFF, true, 0x20000, {0xE2, 0xFC}, "LOOP 0001FFFEh", 0x1FFFE},
    {"JcxzOutsideCs", false, 0xFFFF0, 0xFFFF, true, 0x7C00, {0xE3, 0x10}, "JCXZ 00007C12h", 0x7C12},
    {"OperandPrefixRel32NeverWraps", false, 0x10000, 0xFFFF, true, 0x1FFF0, {0x66, 0xE9, 0x20, 0x00, 0x00, 0x00},
     "JMP 00020016h", 0x20016},
    {"LimitPastFourGiBDoesNotWrapToZero", false, 0xFFFF0000u, 0xFFFFFFFFu, true, 0x100, {0xEB, 0xF0},
     "JMP 000000F2h", 0xF2},
    {"WithoutASnapshotNothingWraps", false, 0x10000, 0xFFFF, false, 0x1FFFE, {0x72, 0x02}, "JB 00020002h",
     0x20002},
    {"NearCallRel32Flat", true, 0, 0xFFFFFFFFu, true, 0x401000, {0xE8, 0xFB, 0x0F, 0x00, 0x00},
     "CALL 00402000h", 0x402000},
    {"NearJmpRel32OutsideCs", true, 0x100000, 0xFFFF, true, 0x1000, {0xE9, 0x00, 0x01, 0x00, 0x00},
     "JMP 00001105h", 0x1105},
    {"NearJccRel32", true, 0, 0xFFFFFFFFu, true, 0x401000, {0x0F, 0x85, 0x00, 0x01, 0x00, 0x00},
     "JNE 00401106h", 0x401106},
    {"ShortJcc32CrossesSixtyFourKiB", true, 0x10000, 0xFFFFF, true, 0x1FFFE, {0x75, 0x10}, "JNE 00020010h",
     0x20010},
    {"Loop32", true, 0, 0xFFFFFFFFu, true, 0x401000, {0xE2, 0xF0}, "LOOP 00400FF2h", 0x400FF2},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListingTargets, testing::ValuesIn(kListingTargetCases),
                         [](const testing::TestParamInfo<ListingTargetCase>& info) {
                           return std::string(info.param.name);
                         });

// The reset-segment example from the other side: a short branch listed
// below CS can be retargeted to a nearby address, which a 64 KiB window at
// CS would refuse; a near one inside CS still must stay in its segment.
TEST(ListingTargetEdits, RowsOutsideCsAreEditedInLinearTerms) {
  const CodeSegmentView reset{false, 0xFFFF0, 0xFFFF};
  const InstructionRecord jb = test_support::Row({0x72, 0x02}, 0x462F, false, CodeSegment{0xFFFF0, 0xFFFF});
  const BranchEdit nearby = RetargetBranch(&jb, 0x4640, reset);
  ASSERT_TRUE(nearby.ok) << Narrow(nearby.error);
  EXPECT_EQ(nearby.bytes, std::vector<uint8_t>{0x0F});
  EXPECT_FALSE(RetargetBranch(&jb, 0x4631 + 0x80, reset).ok);

  const InstructionRecord jmp = test_support::Row({0xE9, 0x00, 0x00}, 0x5000, false, CodeSegment{0xFFFF0, 0xFFFF});
  EXPECT_TRUE(RetargetBranch(&jmp, 0x5003 + 0x7FFF, reset).ok);
  EXPECT_FALSE(RetargetBranch(&jmp, 0x5003 + 0x8000, reset).ok);
  EXPECT_TRUE(RetargetBranch(&jmp, 0x5003 - 0x8000, reset).ok);
  EXPECT_FALSE(RetargetBranch(&jmp, 0x5003 - 0x8001, reset).ok);
  const BranchEdit forced = ForceJmp(&jmp, 0x4000, reset);
  ASSERT_TRUE(forced.ok);
  EXPECT_EQ(forced.bytes, (std::vector<uint8_t>{0xE9, 0xFD, 0xEF}));
}

}  // namespace
}  // namespace qel
