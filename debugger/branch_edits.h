// Branch edits: invert a conditional jump, turn a conditional jump or loop
// into a JMP, overwrite an instruction with a JMP, and retarget a direct
// relative branch, jump or call. Each works on one listing record and yields
// the bytes to write in place of the old ones, never changing the
// instruction's length; a destination the existing bytes cannot encode is
// refused, never written truncated. The window writes the result through
// PatchHistory::Apply, so each edit is one undoable record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/disassembler.h"
#include "debugger/instruction_record.h"
#include "debugger/patch_history.h"

namespace qel {

// What the edits need of the stored processor snapshot.
struct CodeSegmentView {
  bool code32 = false;        // the code segment's default size
  uint32_t codeBase = 0;      // its linear base
  uint32_t codeLimit = 0xFFFF;
  // The segment the listing's destinations are worked out in. An edit is
  // accepted only when the listing, decoding the new bytes, shows the
  // destination asked for: an instruction inside CS reaches the 64 KiB from
  // the base (16-bit code), one outside it the plain linear range of its
  // displacement.
  CodeSegment Segment() const { return CodeSegment{codeBase, codeLimit}; }
};

struct BranchEdit {
  bool ok = false;
  uint32_t address = 0;        // first byte to write (linear)
  std::vector<uint8_t> bytes;  // the bytes to write there
  std::wstring label;          // history label
  std::wstring caption;        // caption of the patch's error box
  std::wstring error;          // refusal text when not ok (may be empty: no selection, nothing shown)
  std::wstring targetField;    // the branch target field's new text, when it changes
};

BranchEdit InvertBranch(const InstructionRecord* row);
// Converting copies the branch's own destination to the target field and
// forces a JMP there.
BranchEdit ConvertToJmp(const InstructionRecord* row, const CodeSegmentView& code);
BranchEdit ForceJmp(const InstructionRecord* row, uint32_t destination, const CodeSegmentView& code);
BranchEdit RetargetBranch(const InstructionRecord* row, uint32_t destination, const CodeSegmentView& code);

// Writes an accepted edit as one patch; a refused edit passes its refusal on.
PatchOutcome ApplyBranchEdit(PatchHistory& history, PatchMemory& memory, const BranchEdit& edit);

// Status line of a destination pick started on `row`, or the refusal.
struct PickStart {
  bool ok = false;
  std::wstring error;
  std::wstring status;
};
PickStart BeginDestinationPick(const InstructionRecord* row);
// Caption of the pick's refusal boxes.
inline constexpr wchar_t kDestinationPickCaption[] = L"QEL 486 Debugger";

// "Enter new destination...": the branch target field gets the branch's own
// destination (kept as it is when the row has none) and the status line a
// prompt; the window then gives the field the keyboard with its text
// selected, and Enter there retargets. Not ok without a selected row.
struct DestinationEntry {
  bool ok = false;
  std::wstring targetField;  // empty: the field keeps its text
  std::wstring status;
};
DestinationEntry BeginDestinationEntry(const InstructionRecord* row);

}  // namespace qel
