// Moving the debugger listing and annotating it: back to the program
// counter, along a branch to its destination, to a direct branch that leads
// to the selected instruction, and comments on instruction addresses. The
// window keeps the listing's place (view start, FOLLOW PC or FREE VIEW) and
// the comments; these functions change them and return the texts to show.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "debugger/disassembler.h"
#include "debugger/instruction_record.h"

namespace qel {

// What navigation needs of the stored processor snapshot.
struct CodeSnapshotView {
  bool valid = false;  // the window holds a snapshot and the snapshot is valid
  bool code32 = false;
  uint32_t codeBase = 0;
  uint32_t codeLimit = 0;
  uint32_t linearPc = 0;
};

struct ListingPlace {
  uint32_t viewStart = 0;
  bool followPc = true;
};

struct NavigationResult {
  bool moved = false;         // the view start changed: rebuild the listing
  std::wstring error;         // text of an error box, empty when none
  std::wstring caption;
  std::wstring status;        // status line text, empty when it stays
  std::wstring addressField;  // the disassembly address field's new text, when it changes
};

NavigationResult GoToPc(const CodeSnapshotView& snapshot, ListingPlace& place);
NavigationResult FollowDestination(const InstructionRecord* row, ListingPlace& place);

// The incoming-reference search: a linear sweep with the disassembler over
// the current code segment (or, in a segment larger than 2 MiB, the 128 KiB
// round the target) for direct relative branches, jumps, loops and calls
// that lead to the target. It decodes at most 131,072 instructions and runs
// in steps of a caller-chosen size, so a window can spread it over its
// message loop and cancel it.
class IncomingXrefSweep {
 public:
  static constexpr uint32_t kMaxInstructions = 0x20000;

  void Begin(uint32_t target, const CodeSnapshotView& snapshot);
  // Decodes up to `budget` instructions; returns true once the sweep is done.
  bool Step(ByteSource& source, uint32_t budget);
  void Cancel() { done_ = true; }
  bool Done() const { return done_; }
  uint32_t Target() const { return target_; }
  uint64_t RangeStart() const { return start_; }
  uint64_t RangeEnd() const { return end_; }
  uint32_t Decoded() const { return decoded_; }
  const std::vector<uint32_t>& References() const { return references_; }
  // Moves the listing to the reference nearest the view start.
  NavigationResult Finish(ListingPlace& place) const;

 private:
  uint32_t target_ = 0;
  bool code32_ = false;
  CodeSegment segment_;
  uint64_t start_ = 0;
  uint64_t next_ = 0;
  uint64_t end_ = 0;
  uint32_t decoded_ = 0;
  bool done_ = true;
  std::vector<uint32_t> references_;
  InstructionRecord record_;
};

// The whole command in one call: begin, run every step, finish.
NavigationResult GoToIncomingXref(ByteSource& source, const InstructionRecord* row,
                                  const CodeSnapshotView& snapshot, ListingPlace& place);

// One item of the listing's right-click menu; id 0 is a separator. Each
// item's text marks its own mnemonic with '&', distinct within the menu.
struct ListingMenuItem {
  int id = 0;
  std::wstring text;
  bool grayed = false;
};
// The menu for a row: the commands every row has, the branch edits its
// kind allows, and the destination commands of a row with a direct target;
// `targetField` is the branch target field's text, shown in the last item.
std::vector<ListingMenuItem> ListingMenuItems(const InstructionRecord& row, bool isBreakpoint,
                                              const std::wstring& targetField);

// Stores the comment field's text under the row's address (an empty text
// removes the comment).
NavigationResult SetComment(std::map<uint32_t, std::wstring>& comments, const InstructionRecord* row,
                            const std::wstring& field);

}  // namespace qel
