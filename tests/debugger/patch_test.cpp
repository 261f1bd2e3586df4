// Patch history and branch edits over a small guest memory: a few mapped
// 4 KiB pages, optionally a stretch that refuses writes part way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "debugger/branch_edits.h"
#include "debugger/disassembler.h"
#include "debugger/patch_history.h"
#include "tests/debugger/debugger_test_support.h"

namespace qel {
namespace {

class TestMemory : public PatchMemory {
 public:
  // The address is rounded down to its 4 KiB page, so Map(0x1234) maps 1000h..1FFFh; remapping a
  // page zeroes it again.
  void Map(uint32_t page) { pages[page & ~0xFFFu].assign(0x1000, 0); }
  // kind is ignored: the test memory has one linear address space.
  bool Read(uint32_t address, uint32_t kind, uint8_t* out, size_t count, std::wstring& error) override {
    for (size_t i = 0; i < count; ++i) {
      uint8_t* b = At(address + static_cast<uint32_t>(i));
      // The first unmapped byte fails the whole read with an error.
      if (!b) {
        error = L"Linear address is not mapped.";
        return false;
      }
      out[i] = *b;
    }
    return true;
  }
  // Writes byte by byte like the machine's debugger write, so a refused byte
  // leaves the ones before it written.
  bool Write(uint32_t address, uint32_t kind, const uint8_t* data, size_t count, std::wstring& error) override {
    for (size_t i = 0; i < count; ++i) {
      uint32_t a = address + static_cast<uint32_t>(i);
      uint8_t* b = At(a);
      // The read-only stretch is half-open, [readOnlyFrom, readOnlyTo); both start at 0, so by
      // default nothing is read-only.
      if (!b || (a >= readOnlyFrom && a < readOnlyTo)) {
        error = L"Write refused.";
        return false;
      }
      *b = data[i];
    }
    // Counts whole successful Write calls, not bytes, so a test can prove that an operation wrote
    // nothing.
    ++writes;
    return true;
  }
  uint8_t* At(uint32_t address) {
    auto page = pages.find(address & ~0xFFFu);
    return page == pages.end() ? nullptr : &page->second[address & 0xFFF];
  }
  // Get and Set dereference At without a check, so they are only used on mapped addresses.
  std::vector<uint8_t> Get(uint32_t address, size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(*At(address + static_cast<uint32_t>(i)));
    return out;
  }
  void Set(uint32_t address, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) *At(address + static_cast<uint32_t>(i)) = bytes[i];
  }

  std::map<uint32_t, std::vector<uint8_t>> pages;
  uint32_t readOnlyFrom = 0, readOnlyTo = 0;
  int writes = 0;
};

using Bytes = std::vector<uint8_t>;

class PatchHistoryTest : public testing::Test {
 protected:
  // Pages 1000h and 2000h are mapped, leaving 3000h unmapped for the cross-page test.
  void SetUp() override {
    memory.Map(0x1000);
    memory.Map(0x2000);
    memory.Set(0x1000, {0x11, 0x22, 0x33, 0x44});
  }
  // The caption "Test" is what a failed Apply reports back in outcome.caption.
  PatchOutcome Patch(uint32_t address, Bytes bytes, const wchar_t* label = L"p") {
    return history.Apply(memory, address, kLinearAddress, bytes.data(), bytes.size(), label, L"Test");
  }
  TestMemory memory;
  PatchHistory history;
};

TEST_F(PatchHistoryTest, ApplyUndoRedoMoveTheCursorAndTheBytes) {
  ASSERT_TRUE(Patch(0x1000, {0xAA, 0xBB}).ok);
  ASSERT_TRUE(Patch(0x1002, {0xCC}).ok);
  // The cursor counts the records currently applied.
  EXPECT_EQ(history.Cursor(), 2u);
  EXPECT_EQ(memory.Get(0x1000, 4), (Bytes{0xAA, 0xBB, 0xCC, 0x44}));
  EXPECT_EQ(history.Records()[0].oldBytes, (Bytes{0x11, 0x22}));
  EXPECT_EQ(history.Records()[0].newBytes, (Bytes{0xAA, 0xBB}));

  EXPECT_TRUE(history.Undo(memory).ok);
  EXPECT_TRUE(history.Undo(memory).ok);
  EXPECT_EQ(history.Cursor(), 0u);
  EXPECT_EQ(memory.Get(0x1000, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  int writes = memory.writes;
  // With the cursor at 0 there is nothing to undo: the call succeeds, reports no change and issues
  // no write.
  PatchOutcome nothing = history.Undo(memory);
  EXPECT_TRUE(nothing.ok);
  EXPECT_FALSE(nothing.changed);
  EXPECT_EQ(memory.writes, writes);

  EXPECT_TRUE(history.Redo(memory).ok);
  // Redo reapplies only the first record, so only 1000h..1001h change back.
  EXPECT_EQ(history.Cursor(), 1u);
  EXPECT_EQ(memory.Get(0x1000, 4), (Bytes{0xAA, 0xBB, 0x33, 0x44}));
  // A new patch drops the undone tail.
  ASSERT_TRUE(Patch(0x1003, {0xDD}, L"third").ok);
  // The 0xCC patch undone before was discarded, so the history holds the redone patch and "third".
  ASSERT_EQ(history.Records().size(), 2u);
  EXPECT_EQ(history.Records()[1].label, L"third");
  EXPECT_EQ(history.Cursor(), 2u);
  EXPECT_FALSE(history.Redo(memory).changed);
}

TEST_F(PatchHistoryTest, UnchangedBytesAreNoPatch) {
  // The bytes already hold 11h 22h, so no record is added.
  PatchOutcome outcome = Patch(0x1000, {0x11, 0x22});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.status, L"Patch contains no byte changes.");
  EXPECT_TRUE(history.Records().empty());
  EXPECT_TRUE(history.Apply(memory, 0x1000, kLinearAddress, nullptr, 3, L"p", L"c").ok);
}

TEST_F(PatchHistoryTest, ClearKeepsTheGuestBytes) {
  Patch(0x1000, {0xAA});
  EXPECT_EQ(history.Clear(), L"Patch history cleared. Applied guest bytes were intentionally left unchanged.");
  EXPECT_EQ(history.Cursor(), 0u);
  EXPECT_TRUE(history.Records().empty());
  EXPECT_EQ(memory.Get(0x1000, 1), Bytes{0xAA});
  EXPECT_FALSE(history.Undo(memory).changed);
}

TEST_F(PatchHistoryTest, PatchAcrossAnUnmappedPageIsRefusedWhole) {
  memory.Set(0x2FFE, {0x01, 0x02});
  // 2FFEh..3001h runs into unmapped page 3000h.
  PatchOutcome outcome = Patch(0x2FFE, {0xAA, 0xBB, 0xCC, 0xDD});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.caption, L"Test");
  EXPECT_FALSE(outcome.error.empty());
  // The two mapped bytes keep their values and no record is kept: the patch is all or nothing.
  EXPECT_EQ(memory.Get(0x2FFE, 2), (Bytes{0x01, 0x02}));
  EXPECT_TRUE(history.Records().empty());
}

TEST_F(PatchHistoryTest, WriteRefusedPartWayIsRolledBack) {
  memory.readOnlyFrom = 0x1002;
  memory.readOnlyTo = 0x1003;
  // TestMemory writes 1000h and 1001h before refusing 1002h; the check below shows the history put
  // those two back.
  PatchOutcome outcome = Patch(0x1000, {0xAA, 0xBB, 0xCC, 0xDD});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, L"Write refused.");
  EXPECT_EQ(memory.Get(0x1000, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_TRUE(history.Records().empty());
}

TEST_F(PatchHistoryTest, UndoOverBytesTheGuestChangedRestoresAndSaysSo) {
  Patch(0x1000, {0xAA, 0xBB});
  // Only 1001h changes, so the undo finds bytes that no longer match the patch's new bytes.
  memory.Set(0x1001, {0x77});  // the guest writes over the patch
  PatchOutcome outcome = history.Undo(memory);
  EXPECT_TRUE(outcome.ok);
  // Undo still writes the old bytes over the guest's change, and the status tells the user.
  EXPECT_EQ(memory.Get(0x1000, 2), (Bytes{0x11, 0x22}));
  EXPECT_NE(outcome.status.find(L"the guest had changed them"), std::wstring::npos);
  EXPECT_EQ(history.Cursor(), 0u);
  // A clean redo says nothing.
  EXPECT_TRUE(history.Redo(memory).status.empty());
}

TEST_F(PatchHistoryTest, UndoOfAPatchNowUnmappedKeepsTheCursor) {
  memory.Map(0x5000);
  Patch(0x5000, {0xAA});
  // Erasing the page makes the undo's access fail.
  memory.pages.erase(0x5000);
  PatchOutcome outcome = history.Undo(memory);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.caption, L"Undo patch");
  // A failed undo leaves the cursor where it was, so the record can be undone later.
  EXPECT_EQ(history.Cursor(), 1u);
}

TEST_F(PatchHistoryTest, GoToPicksTheSelectionOrTheLastRecord) {
  // With no records there is nothing to go to, so -1 comes back.
  EXPECT_EQ(history.GoToIndex(-1), -1);
  Patch(0x1000, {1});
  Patch(0x1001, {2});
  history.Undo(memory);
  // With no selection the last record is chosen even though it is undone; an index past the end
  // also falls back to it.
  EXPECT_EQ(history.GoToIndex(-1), 1);
  EXPECT_EQ(history.GoToIndex(7), 1);
  EXPECT_EQ(history.GoToIndex(0), 0);
}

TEST_F(PatchHistoryTest, NopOutReplacesTheWholeInstruction) {
  // 8B 46 FE is MOV AX,[BP-2] in 16-bit code, three bytes long.
  memory.Set(0x1000, {0x8B, 0x46, 0xFE});
  Bytes code = memory.Get(0x1000, 16);
  BufferByteSource source(0x1000, code);
  InstructionRecord row;
  Disassemble(source, 0x1000, false, kNoCodeBase, row);
  ASSERT_EQ(row.length, 3);
  PatchOutcome outcome = NopInstruction(history, memory, &row);
  EXPECT_TRUE(outcome.ok);
  // Only the instruction's three bytes become 90h; 44h at 1003h is untouched.
  EXPECT_EQ(memory.Get(0x1000, 4), (Bytes{0x90, 0x90, 0x90, 0x44}));
  ASSERT_EQ(history.Records().size(), 1u);
  EXPECT_EQ(history.Records()[0].oldBytes.size(), 3u);
  EXPECT_EQ(history.Records()[0].label, L"NOP instruction");
  EXPECT_EQ(NopInstruction(history, memory, nullptr).error, L"Select an instruction first.");
}

// Branch edits: decode the bytes at an address, make the edit, and compare
// the bytes it would write.
using test_support::Row;

struct InvertCase {
  const char* name;
  Bytes bytes;
  uint32_t at;
  // The edit's address is the opcode byte to rewrite, and written is its new value.
  uint8_t written;
};

TEST(BranchEdits, InvertFlipsTheConditionsLowBit) {
  // Flipping bit 0 of a Jcc opcode (70h..7Fh, or 0F 80h..8Fh) gives the opposite condition; for
  // the near forms only the second opcode byte changes, after the 0Fh and any prefix.
  const InvertCase cases[] = {
      {"ShortJe", {0x74, 0x05}, 0x1000, 0x75},    {"ShortJne", {0x75, 0x05}, 0x1000, 0x74},
      {"ShortJb", {0x72, 0x05}, 0x1000, 0x73},    {"ShortJg", {0x7F, 0x05}, 0x1000, 0x7E},
      {"NearJo", {0x0F, 0x80, 0, 0, 0, 0}, 0x1001, 0x81},
      {"PrefixedNearJe", {0x66, 0x0F, 0x84, 0, 0, 0, 0}, 0x1002, 0x85},
  };
  for (const InvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    InstructionRecord row = Row(c.bytes, 0x1000, c.bytes[0] == 0x0F);
    BranchEdit edit = InvertBranch(&row);
    ASSERT_TRUE(edit.ok);
    EXPECT_EQ(edit.address, c.at);
    EXPECT_EQ(edit.bytes, Bytes{c.written});
    EXPECT_EQ(edit.label, L"Invert conditional branch");
  }
  // LOOP, short JMP, JECXZ and NOP have no inverse condition in their opcode, so each is refused.
  for (Bytes refused : {Bytes{0xE2, 0xF0}, Bytes{0xEB, 0x00}, Bytes{0xE3, 0x00}, Bytes{0x90}}) {
    InstructionRecord row = Row(refused, 0x1000, true);
    BranchEdit edit = InvertBranch(&row);
    EXPECT_FALSE(edit.ok);
    EXPECT_EQ(edit.caption, L"Invert branch");
    EXPECT_NE(edit.error.find(L"Only Jcc conditional branches"), std::wstring::npos);
  }
  // A null row gives no error text.
  EXPECT_TRUE(InvertBranch(nullptr).error.empty());
}

TEST(BranchEdits, ForceJmpPrefersTheNearForm) {
  CodeSegmentView flat{true, 0};
  InstructionRecord six = Row({0x0F, 0x84, 0, 0, 0, 0}, 0x401000, true);
  BranchEdit edit = ForceJmp(&six, 0x402000, flat);
  ASSERT_TRUE(edit.ok);
  // The new JMP ends at 401005h: 402000h - 401005h = 0FFBh, and the sixth byte becomes a NOP so
  // the old length is kept.
  EXPECT_EQ(edit.bytes, (Bytes{0xE9, 0xFB, 0x0F, 0x00, 0x00, 0x90}));
  EXPECT_EQ(edit.label, L"Force JMP -> 00402000");

  InstructionRecord two = Row({0x74, 0x00}, 0x401000, true);
  // 401002h + 7Fh is the farthest a short JMP reaches from a two-byte slot.
  EXPECT_EQ(ForceJmp(&two, 0x401002 + 0x7F, flat).bytes, (Bytes{0xEB, 0x7F}));
  // 200 bytes ahead is a displacement of 198, beyond +127, and two bytes cannot hold a near JMP.
  BranchEdit far = ForceJmp(&two, 0x401000 + 200, flat);
  EXPECT_FALSE(far.ok);
  EXPECT_EQ(far.caption, L"Force JMP");
  EXPECT_NE(far.error.find(L"cannot encode a JMP"), std::wstring::npos);

  InstructionRecord one = Row({0x90}, 0x401000, true);
  // A one-byte slot holds no JMP at all.
  EXPECT_FALSE(ForceJmp(&one, 0x401000, flat).ok);
  EXPECT_EQ(ForceJmp(nullptr, 0, flat).error, L"Select the instruction to replace first.");
}

TEST(BranchEdits, ForceJmpIn16BitCodeStaysInTheSegment) {
  CodeSegmentView code{false, 0x10000};
  InstructionRecord three = Row({0xE8, 0x00, 0x00}, 0x10100, false, 0x10000);
  // Next offset 0103h, target offset 0000h: 0 - 103h = FEFDh, written little-endian.
  EXPECT_EQ(ForceJmp(&three, 0x10000, code).bytes, (Bytes{0xE9, 0xFD, 0xFE}));
  // 20000h is outside the 64 KiB segment at 10000h.
  EXPECT_FALSE(ForceJmp(&three, 0x20000, code).ok);
  InstructionRecord two = Row({0x74, 0x00}, 0x10000, false, 0x10000);
  // Displacement 0102h - 0002h = 100h exceeds +127.
  EXPECT_FALSE(ForceJmp(&two, 0x10100, code).ok);  // out of short reach
  // Offset FF90h - 0002h = FF8Eh, which as a signed byte is -72h, in short range by wrapping.
  EXPECT_EQ(ForceJmp(&two, 0x1FF90, code).bytes, (Bytes{0xEB, 0x8E}));  // back round the segment's end
  EXPECT_EQ(ForceJmp(&two, 0x10002 + 0x10, code).bytes, (Bytes{0xEB, 0x10}));
}

TEST(BranchEdits, ConvertToJmpKeepsTheDestinationAndLength) {
  CodeSegmentView flat{true, 0};
  InstructionRecord jcc = Row({0x75, 0x10}, 0x1000, true);
  BranchEdit edit = ConvertToJmp(&jcc, flat);
  ASSERT_TRUE(edit.ok);
  // JNE 10h becomes JMP 10h: same destination 1012h and same length.
  EXPECT_EQ(edit.bytes, (Bytes{0xEB, 0x10}));
  EXPECT_EQ(edit.targetField, L"00001012");
  InstructionRecord nearJcc = Row({0x0F, 0x85, 0x00, 0x01, 0x00, 0x00}, 0x1000, true);
  // The Jcc's destination is 1006h + 100h = 1106h; the five-byte JMP ends at 1005h, so rel32 =
  // 101h, padded with a NOP to six bytes.
  EXPECT_EQ(ConvertToJmp(&nearJcc, flat).bytes, (Bytes{0xE9, 0x01, 0x01, 0x00, 0x00, 0x90}));
  InstructionRecord loop = Row({0xE2, 0xFE}, 0x1000, true);
  // LOOP counts as conditional; E2 FE jumps to itself, and so does the EB FE written.
  EXPECT_EQ(ConvertToJmp(&loop, flat).bytes, (Bytes{0xEB, 0xFE}));
  InstructionRecord jmp = Row({0xEB, 0x00}, 0x1000, true);
  EXPECT_EQ(ConvertToJmp(&jmp, flat).error, L"Select a conditional branch first.");
}

TEST(BranchEdits, RetargetRewritesOnlyTheDisplacement) {
  CodeSegmentView flat{true, 0};
  InstructionRecord shortJmp = Row({0xEB, 0x00}, 0x1000, true);
  BranchEdit edit = RetargetBranch(&shortJmp, 0x1081, flat);
  ASSERT_TRUE(edit.ok);
  EXPECT_EQ(edit.address, 0x1001u);
  // 1081h - 1002h = 7Fh: only the displacement byte at 1001h is written.
  EXPECT_EQ(edit.bytes, Bytes{0x7F});
  EXPECT_EQ(edit.label, L"Retarget 00001000 -> 00001081");
  EXPECT_EQ(edit.targetField, L"00001081");
  // 1082h needs +80h, one past the short range.
  BranchEdit tooFar = RetargetBranch(&shortJmp, 0x1082, flat);
  EXPECT_FALSE(tooFar.ok);
  EXPECT_NE(tooFar.error.find(L"-128..+127"), std::wstring::npos);
  EXPECT_TRUE(RetargetBranch(&shortJmp, 0x1002 - 128, flat).ok);
  EXPECT_FALSE(RetargetBranch(&shortJmp, 0x1002 - 129, flat).ok);

  InstructionRecord call = Row({0xE8, 0, 0, 0, 0}, 0x1000, true);
  BranchEdit callEdit = RetargetBranch(&call, 0x0FFF0000, flat);
  // 0FFF0000h - 1005h = 0FFEEFFBh, written as four bytes after the E8.
  EXPECT_EQ(callEdit.bytes, (Bytes{0xFB, 0xEF, 0xFE, 0x0F}));
  EXPECT_EQ(callEdit.address, 0x1001u);

  InstructionRecord nop = Row({0x90}, 0x1000, true);
  EXPECT_NE(RetargetBranch(&nop, 0, flat).error.find(L"not a supported relative"), std::wstring::npos);
  InstructionRecord indirect = Row({0xFF, 0xE0}, 0x1000, true);
  EXPECT_FALSE(RetargetBranch(&indirect, 0, flat).ok);
}

TEST(BranchEdits, Retarget16BitNeedsTheCodeSegment) {
  CodeSegmentView code{false, 0x10000};
  InstructionRecord nearJmp = Row({0xE9, 0x00, 0x00}, 0x10100, false, 0x10000);
  // FFFFh is below the segment base 10000h, so a 16-bit displacement cannot reach it.
  BranchEdit outside = RetargetBranch(&nearJmp, 0xFFFF, code);
  EXPECT_FALSE(outside.ok);
  EXPECT_NE(outside.error.find(L"64 KiB"), std::wstring::npos);
  BranchEdit inside = RetargetBranch(&nearJmp, 0x1FFFF, code);
  ASSERT_TRUE(inside.ok);
  EXPECT_EQ(inside.bytes, (Bytes{0xFC, 0xFE}));  // 1FFFF - 10103 = FEFC
  // A short branch at the segment's end reaches round to its start.
  InstructionRecord shortJcc = Row({0x74, 0x00}, 0x1FFF0, false, 0x10000);
  // Next offset FFF2h to offset 0010h: 0010h - FFF2h wraps to 1Eh.
  BranchEdit wrap = RetargetBranch(&shortJcc, 0x10010, code);
  ASSERT_TRUE(wrap.ok);
  EXPECT_EQ(wrap.bytes, Bytes{0x1E});
  // Offset 0100h - FFF2h wraps to 10Eh, beyond +127.
  EXPECT_FALSE(RetargetBranch(&shortJcc, 0x10100, code).ok);
}

TEST(BranchEdits, RetargetOfATruncatedBranchIsRefused) {
  InstructionRecord cut = Row({0xE9, 0x10}, 0x1000, true);  // the rest is unreadable
  // The decoder still marks a direct target though the rel32 is cut short; the retarget must
  // refuse it.
  ASSERT_EQ(cut.hasDirectTarget, 1u);
  EXPECT_FALSE(RetargetBranch(&cut, 0x1000, CodeSegmentView{true, 0}).ok);
}

TEST(BranchEdits, EditsGoThroughTheHistory) {
  TestMemory memory;
  memory.Map(0x1000);
  memory.Set(0x1000, {0x74, 0x05});
  PatchHistory history;
  InstructionRecord row = Row(memory.Get(0x1000, 2), 0x1000, true);
  EXPECT_TRUE(ApplyBranchEdit(history, memory, InvertBranch(&row)).ok);
  EXPECT_EQ(memory.Get(0x1000, 2), (Bytes{0x75, 0x05}));
  // 9000h is far out of short reach from 1002h, so the edit is refused before any write.
  BranchEdit refused = RetargetBranch(&row, 0x9000, CodeSegmentView{true, 0});
  PatchOutcome outcome = ApplyBranchEdit(history, memory, refused);
  EXPECT_FALSE(outcome.ok);
  // The caption comes from the edit, and the history gains no record.
  EXPECT_EQ(outcome.caption, L"Retarget branch");
  EXPECT_EQ(history.Records().size(), 1u);
  EXPECT_EQ(memory.Get(0x1000, 2), (Bytes{0x75, 0x05}));
}

TEST(BranchEdits, DestinationPickShowsTheShortRange) {
  InstructionRecord shortJmp = Row({0xEB, 0x00}, 0x1000, true);
  // The short-range note is added only for short branches.
  EXPECT_EQ(BeginDestinationPick(&shortJmp).status,
            L"DESTINATION PICK: click an instruction in the disassembly. Source=00001000  (short range -128..+127 "
            L"bytes)");
  InstructionRecord call = Row({0xE8, 0, 0, 0, 0}, 0x1000, true);
  EXPECT_EQ(BeginDestinationPick(&call).status.find(L"short range"), std::wstring::npos);
  InstructionRecord ret = Row({0xC3}, 0x1000, true);
  // RET has no destination to replace, so the pick is refused.
  EXPECT_FALSE(BeginDestinationPick(&ret).ok);
}

TEST(BranchEdits, DestinationEntryPromptsWithTheBranchsOwnDestination) {
  EXPECT_FALSE(BeginDestinationEntry(nullptr).ok);
  InstructionRecord shortJmp = Row({0xEB, 0x10}, 0x1000, true);
  const DestinationEntry entry = BeginDestinationEntry(&shortJmp);
  EXPECT_TRUE(entry.ok);
  // EB 10 at 1000h goes to 1002h + 10h = 1012h, offered as the starting value.
  EXPECT_EQ(entry.targetField, L"00001012");
  EXPECT_EQ(entry.status, L"Enter a new HEX destination in the target field and press ENTER.");
  InstructionRecord nop = Row({0x90}, 0x1000, true);
  EXPECT_TRUE(BeginDestinationEntry(&nop).ok);
  // An instruction without a direct destination is still accepted, with an empty field.
  EXPECT_TRUE(BeginDestinationEntry(&nop).targetField.empty());
}

}  // namespace
}  // namespace qel
