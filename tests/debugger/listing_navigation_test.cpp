// Listing navigation: PC, follow, the incoming-reference sweep and comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "debugger/disassembler.h"
#include "debugger/listing_navigation.h"
#include "tests/debugger/debugger_test_support.h"

namespace qel {
namespace {

using test_support::Row;

// A default-built snapshot counts as invalid, so GoToPc leaves the place alone; the valid one
// moves the view to its last field, 401000h, turns PC tracking on and fills the address field with
// eight hex digits.
TEST(ListingNavigation, PcNeedsAValidSnapshot) {
  ListingPlace place{0x1234, false};
  CodeSnapshotView none;
  EXPECT_FALSE(GoToPc(none, place).moved);
  EXPECT_EQ(place.viewStart, 0x1234u);
  CodeSnapshotView snapshot{true, true, 0, 0xFFFFFFFF, 0x401000};
  NavigationResult result = GoToPc(snapshot, place);
  EXPECT_TRUE(result.moved);
  EXPECT_TRUE(place.followPc);
  EXPECT_EQ(place.viewStart, 0x401000u);
  EXPECT_EQ(result.addressField, L"00401000");
}

TEST(ListingNavigation, FollowGoesToDirectDestinationsOnly) {
  ListingPlace place;
  InstructionRecord ret = Row({0xC3}, 0x1000, true);
  // RET (C3h) carries no displacement, so following it is refused with an error and a caption
  // rather than a move.
  NavigationResult refused = FollowDestination(&ret, place);
  EXPECT_EQ(refused.error, L"The selected instruction has no direct relative destination.");
  EXPECT_EQ(refused.caption, L"Follow destination");
  // A refusal does not clear followPc; only a successful follow switches to the free view.
  EXPECT_TRUE(place.followPc);
  InstructionRecord indirect = Row({0xFF, 0xE0}, 0x1000, true);
  // JMP EAX (FF E0) is indirect: its destination lives in a register, so it is refused like RET.
  EXPECT_FALSE(FollowDestination(&indirect, place).error.empty());
  // E8 with rel32 0FFBh at 1000h: the next instruction starts at 1005h, and 1005h + 0FFBh = 2000h,
  // the view start checked below.
  InstructionRecord call = Row({0xE8, 0xFB, 0x0F, 0, 0}, 0x1000, true);
  NavigationResult followed = FollowDestination(&call, place);
  EXPECT_TRUE(followed.moved);
  EXPECT_FALSE(place.followPc);
  EXPECT_EQ(place.viewStart, 0x2000u);
  EXPECT_EQ(followed.status, L"FREE VIEW - followed destination 00002000. Press PC to resume PC tracking.");
  // A null selection neither moves the view nor needs an error check here.
  EXPECT_FALSE(FollowDestination(nullptr, place).moved);
}

// A 16-bit code segment at 10000h: two short jumps to 10040h at equal
// distance round the view start, and a call to it.
std::vector<uint8_t> SegmentWithReferences() {
  // Filling with 90h makes every other byte a one-byte NOP, so the sweep decodes in step and
  // reaches each planted branch.
  std::vector<uint8_t> code(0x10000, 0x90);
  auto put = [&](uint32_t at, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) code[at + i] = bytes[i];
  };
  // EB 1E: next 10022h + 1Eh = 10040h, 20h bytes below the target.
  put(0x0020, {0xEB, 0x1E});        // 10020h: JMP 10040h
  // 74 DE: displacement DEh is -22h, so next 10062h - 22h = 10040h, 20h bytes above the target,
  // tying with the JMP.
  put(0x0060, {0x74, 0xDE});        // 10060h: JE 10040h
  // The offset of the next instruction is 8003h; 8003h + 803Dh = 10040h, which the 16-bit offset
  // cuts to 0040h, so the target is reached only by wrapping.
  put(0x8000, {0xE8, 0x3D, 0x80});  // 18000h: CALL 10040h (wraps inside the segment)
  return code;
}

TEST(ListingNavigation, IncomingSweepFindsTheNearestReference) {
  std::vector<uint8_t> code = SegmentWithReferences();
  BufferByteSource source(0x10000, code);
  // A 16-bit segment with base 10000h and limit FFFFh, so the sweep covers the whole segment and
  // finds all three references.
  CodeSnapshotView snapshot{true, false, 0x10000, 0xFFFF, 0x10000};
  InstructionRecord target = Row({0x90}, 0x10040, false);
  ListingPlace place{0x10040, true};
  NavigationResult result = GoToIncomingXref(source, &target, snapshot, place);
  ASSERT_TRUE(result.moved);
  // 10020h and 10060h are equally far: the first found wins.
  EXPECT_EQ(place.viewStart, 0x10020u);
  EXPECT_FALSE(place.followPc);
  EXPECT_EQ(result.status, L"FREE VIEW - incoming xref 1/3 to 00010040 from 00010020.");
}

TEST(ListingNavigation, IncomingSweepWithoutReferencesOrSnapshot) {
  // An all-NOP buffer holds no relative branches, so the sweep ends with the "none found" status
  // and no move.
  std::vector<uint8_t> code(0x1000, 0x90);
  BufferByteSource source(0, code);
  InstructionRecord target = Row({0x90}, 0x800, true);
  ListingPlace place{0x100, true};
  NavigationResult none = GoToIncomingXref(source, &target, CodeSnapshotView{true, true, 0, 0xFFF, 0}, place);
  EXPECT_EQ(none.status, L"No direct relative incoming xrefs found for 00000800 in the current code sweep.");
  EXPECT_FALSE(none.moved);
  // With a default snapshot the sweep is not run and viewStart keeps 100h.
  NavigationResult invalid = GoToIncomingXref(source, &target, CodeSnapshotView{}, place);
  EXPECT_FALSE(invalid.moved);
  EXPECT_EQ(place.viewStart, 0x100u);
}

TEST(ListingNavigation, FlatSegmentSweepsOnlyTheWindowRoundTheTarget) {
  IncomingXrefSweep sweep;
  // Near the bottom the window is not cut at zero but slides: a target of 8000h gets 0..20000h,
  // still 128 KiB wide.
  sweep.Begin(0x8000, CodeSnapshotView{true, true, 0, 0xFFFFFFFF, 0});
  EXPECT_EQ(sweep.RangeStart(), 0u);
  EXPECT_EQ(sweep.RangeEnd(), 0x20000u);
  // Near the top the window starts 10000h below the target and is clipped at 2^32, which is why
  // RangeEnd is 64-bit.
  sweep.Begin(0xFFFFF000, CodeSnapshotView{true, true, 0, 0xFFFFFFFF, 0});
  EXPECT_EQ(sweep.RangeStart(), 0xFFFEF000u);
  EXPECT_EQ(sweep.RangeEnd(), 0x100000000ull);  // never past the top of the address space
}

TEST(ListingNavigation, SweepRunsInBoundedStepsAndCanBeCancelled) {
  // 1 MiB of unreadable memory round a flat segment: every record is one
  // "<unmapped>" byte, so the instruction cap ends the sweep.
  std::vector<uint8_t> nothing;
  BufferByteSource source(0, nothing);
  IncomingXrefSweep sweep;
  sweep.Begin(0x100000, CodeSnapshotView{true, true, 0, 0x7FFFFF, 0});
  // Step returns false while work remains and decodes at most the given count per call.
  EXPECT_FALSE(sweep.Step(source, 1000));
  EXPECT_EQ(sweep.Decoded(), 1000u);
  // Keep stepping until Step reports the sweep finished; the cap on instructions, not the range
  // end, stops it here.
  while (!sweep.Step(source, 5000)) {
  }
  EXPECT_EQ(sweep.Decoded(), IncomingXrefSweep::kMaxInstructions);
  sweep.Begin(0x100000, CodeSnapshotView{true, true, 0, 0x7FFFFF, 0});
  sweep.Step(source, 10);
  // After Cancel the next Step returns true at once and decodes nothing more, so Decoded stays 10.
  sweep.Cancel();
  EXPECT_TRUE(sweep.Step(source, 10));
  EXPECT_EQ(sweep.Decoded(), 10u);
}

TEST(ListingNavigation, CommentsAreOneTrimmedLine) {
  std::map<uint32_t, std::wstring> comments;
  InstructionRecord row = Row({0x90}, 0x1000, true);
  // Leading and trailing blanks, the tab and the CR/LF are dropped or turned into single spaces,
  // leaving one line.
  SetComment(comments, &row, L"  save\tregisters\r\n");
  EXPECT_EQ(comments[0x1000], L"save registers");
  SetComment(comments, &row, L"replaced");
  EXPECT_EQ(comments[0x1000], L"replaced");
  // A comment that is all whitespace erases the entry instead of storing an empty string.
  SetComment(comments, &row, L" \t \t");
  EXPECT_EQ(comments.count(0x1000), 0u);
  NavigationResult refused = SetComment(comments, nullptr, L"x");
  EXPECT_EQ(refused.error, L"Select an instruction first.");
  EXPECT_EQ(refused.caption, L"Comment");
}

// The listing's right-click menu: each item marks its own mnemonic, and no
// two items of one menu share it, whatever the row offers.
TEST(ListingMenu, EveryItemHasItsOwnMnemonic) {
  // Returns the upper-cased character after the first single ampersand, stepping over "&&" pairs;
  // returns L'\0' when the text marks none.
  auto mnemonic = [](const std::wstring& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != L'&') continue;
      if (text[i + 1] != L'&') return static_cast<wchar_t>(std::towupper(text[i + 1]));
      ++i;  // "&&" is an ampersand
    }
    return L'\0';
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool breakpoint;
    // Expected item ids in menu order; 0 marks a separator.
    std::vector<int> ids;
  } cases[] = {
      {"plain instruction", {0x90}, false, {2210, 2209, 2211, 2212, 2208, 0, 2201}},
      {"breakpoint on it", {0x90}, true, {2210, 2209, 2211, 2212, 2208, 0, 2201}},
      {"conditional jump", {0x74, 0x05}, false,
       {2210, 2209, 2211, 2212, 2208, 2207, 0, 2201, 2202, 2203, 0, 2204, 2205, 2206}},
      {"loop", {0xE2, 0xFE}, false, {2210, 2209, 2211, 2212, 2208, 2207, 0, 2201, 2202, 2203, 0, 2204, 2205, 2206}},
      {"call", {0xE8, 0x00, 0x00}, true, {2210, 2209, 2211, 2212, 2208, 2207, 0, 2201, 0, 2204, 2205, 2206}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InstructionRecord row = Row(c.bytes, 0x1000, false);
    // The target field passed in contains an ampersand, to check it is escaped in item 2206.
    const std::vector<ListingMenuItem> items = ListingMenuItems(row, c.breakpoint, L"A&B00000");
    std::vector<int> ids;
    std::vector<wchar_t> keys;
    for (const ListingMenuItem& item : items) {
      ids.push_back(item.id);
      // Separators have no text, so they take no mnemonic.
      if (item.id == 0) continue;
      const wchar_t key = mnemonic(item.text);
      EXPECT_NE(key, L'\0') << test_support::Narrow(item.text);
      // A key already seen in this menu would make two items answer to one letter.
      EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << test_support::Narrow(item.text);
      keys.push_back(key);
    }
    EXPECT_EQ(ids, c.ids);
    for (const ListingMenuItem& item : items) {
      if (item.id == 2212) {
        EXPECT_EQ(item.text, c.breakpoint ? L"Remove &breakpoint here" : L"Add &breakpoint here");
      }
      if (item.id == 2203) {
        // Item 2203 is grayed only for LOOP rows, not for Jcc.
        EXPECT_EQ(item.grayed, row.flowKind == kFlowLoop);
      }
      // The target field's ampersand stays a character.
      if (item.id == 2206) {
        EXPECT_EQ(item.text, L"&Retarget to target field (A&&B00000)");
      }
    }
  }
}

}  // namespace
}  // namespace qel
