// The listing's navigation commands and the incoming-reference sweep. The
// sweep is linear from the segment start and never resynchronises, so it can
// miss or invent references inside data; only direct relative transfers
// count.
#include "debugger/listing_navigation.h"

#include <cwchar>

#include "debugger/hex_text.h"

namespace qel {

namespace {

// The navigation commands move a ListingPlace and hand back a NavigationResult whose status, error
// or caption text the window shows; with no row, or no valid snapshot, they return an empty result
// and nothing moves. The sweep is driven as Begin, then Step until it returns true, then Finish,
// so one Begin's state is shared across many budgeted Steps. A segment larger than this 2 MiB
// bound is not swept whole; only a window around the target is.
constexpr uint64_t kLargeSegment = 0x200000;
constexpr uint32_t kWindowBefore = 0x10000;
// 128 KiB starting 64 KiB below the target, so the target sits in the window's middle unless it
// lies in the first 64 KiB.
constexpr uint64_t kWindowSize = 0x20000;

}  // namespace

NavigationResult GoToPc(const CodeSnapshotView& snapshot, ListingPlace& place) {
  NavigationResult result;
  if (!snapshot.valid) return result;
  place.viewStart = snapshot.linearPc;
  place.followPc = true;
  result.moved = true;
  result.addressField = Hex8(snapshot.linearPc);
  return result;
}

NavigationResult FollowDestination(const InstructionRecord* row, ListingPlace& place) {
  NavigationResult result;
  if (!row) return result;
  if (row->hasDirectTarget != 1) {
    result.error = L"The selected instruction has no direct relative destination.";
    result.caption = L"Follow destination";
    return result;
  }
  place.followPc = false;
  place.viewStart = row->directTarget;
  result.moved = true;
  result.status = L"FREE VIEW - followed destination " + Hex8(row->directTarget) +
                  L". Press PC to resume PC tracking.";
  return result;
}

void IncomingXrefSweep::Begin(uint32_t target, const CodeSnapshotView& snapshot) {
  target_ = target;
  references_.clear();
  decoded_ = 0;
  done_ = !snapshot.valid;
  if (done_) return;
  code32_ = snapshot.code32;
  segment_ = CodeSegment{snapshot.codeBase, snapshot.codeLimit};
  start_ = snapshot.codeBase;
  // Sized in 64 bits because a limit of 0xFFFFFFFF gives 2^32, which a uint32_t cannot hold; a
  // limit of 0xFFFF sweeps 64 KiB from the base.
  uint64_t size = uint64_t(snapshot.codeLimit) + 1;
  if (size > kLargeSegment) {
    // A target of 0x8000 starts the window at 0 instead of wrapping below zero.
    start_ = target > kWindowBefore ? target - kWindowBefore : 0;
    size = kWindowSize;
  }
  // The end is clamped to 2^32 so the sweep never wraps: a start of 0xFFFF0000 with 0x20000 bytes
  // ends at 0x100000000.
  end_ = start_ + size < 0x100000000ull ? start_ + size : 0x100000000ull;
  next_ = start_;
}

bool IncomingXrefSweep::Step(ByteSource& source, uint32_t budget) {
  while (!done_ && budget > 0) {
    // The sweep also ends after kMaxInstructions decodes, even if the range is not yet covered.
    if (next_ >= end_ || decoded_ >= kMaxInstructions) {
      done_ = true;
      break;
    }
    uint32_t address = static_cast<uint32_t>(next_);
    Disassemble(source, address, code32_, segment_, record_);
    ++decoded_;
    --budget;
    // record_ is overwritten on each decode, so only the matching address is kept.
    if (record_.hasDirectTarget == 1 && record_.directTarget == target_) references_.push_back(address);
    // Advancing at least one byte keeps a zero length from stalling the sweep.
    next_ += record_.length < 1 ? 1 : record_.length;  // stops past 2^32 through the end check
  }
  return done_;
}

NavigationResult IncomingXrefSweep::Finish(ListingPlace& place) const {
  NavigationResult result;
  if (references_.empty()) {
    result.status = L"No direct relative incoming xrefs found for " + Hex8(target_) + L" in the current code sweep.";
    return result;
  }
  uint32_t chosen = references_[0];
  uint64_t best = UINT64_MAX;
  for (uint32_t reference : references_) {
    // Absolute distance in 64 bits; on a tie the earlier reference, which is the lower address
    // because the sweep ascends, is kept.
    uint64_t distance = reference > place.viewStart ? uint64_t(reference) - place.viewStart
                                                    : uint64_t(place.viewStart) - reference;
    if (distance < best) {
      best = distance;
      chosen = reference;
    }
  }
  place.followPc = false;
  place.viewStart = chosen;
  result.moved = true;
  // The index printed is always 1, whichever reference was chosen.
  result.status = L"FREE VIEW - incoming xref 1/" + std::to_wstring(references_.size()) + L" to " + Hex8(target_) +
                  L" from " + Hex8(chosen) + L".";
  return result;
}

NavigationResult GoToIncomingXref(ByteSource& source, const InstructionRecord* row,
                                  const CodeSnapshotView& snapshot, ListingPlace& place) {
  if (!row) return NavigationResult{};
  IncomingXrefSweep sweep;
  sweep.Begin(row->address, snapshot);
  // Step returns true once the sweep is done, so the loop body has nothing to do.
  while (!sweep.Step(source, 4096)) {
  }
  return sweep.Finish(place);
}

std::vector<ListingMenuItem> ListingMenuItems(const InstructionRecord& row, bool isBreakpoint,
                                              const std::wstring& targetField) {
  std::vector<ListingMenuItem> items = {
      {2210, L"&Copy assembly line"},
      {2209, L"Show instruction in &HEX editor"},
      {2211, L"Add / edit co&mment..."},
      {2212, isBreakpoint ? L"Remove &breakpoint here" : L"Add &breakpoint here"},
      {2208, L"Go to incoming &xref"},
  };
  if (row.hasDirectTarget == 1) items.push_back({2207, L"&Follow destination"});
  items.push_back({0, L""});
  items.push_back({2201, L"Replace instruction with &NOPs"});
  if (row.flowKind == kFlowConditional || row.flowKind == kFlowLoop) {
    items.push_back({2202, L"Convert branch to &JMP (same destination)"});
    items.push_back({2203, L"&Invert branch condition", row.flowKind == kFlowLoop});
  }
  if (row.hasDirectTarget == 1) {
    // The field's text is the user's: an ampersand in it is a character.
    std::wstring field;
    // The label shows at most 31 characters of the field, with each ampersand doubled so the menu
    // shows it: "A&B" becomes "A&&B".
    for (wchar_t c : targetField.substr(0, 31)) {
      field += c;
      if (c == L'&') field += c;
    }
    items.push_back({0, L""});
    items.push_back({2204, L"&Select new destination by clicking..."});
    items.push_back({2205, L"&Enter new destination..."});
    items.push_back({2206, L"&Retarget to target field (" + field + L")"});
  }
  return items;
}

NavigationResult SetComment(std::map<uint32_t, std::wstring>& comments, const InstructionRecord* row,
                            const std::wstring& field) {
  NavigationResult result;
  if (!row) {
    result.error = L"Select an instruction first.";
    result.caption = L"Comment";
    return result;
  }
  std::wstring text = field;
  for (wchar_t& c : text) {
    // Line breaks and tabs become spaces first, so a pasted multi-line comment stays on one
    // listing line and is then trimmed like any other blank.
    if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
  }
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\v' || c == L'\f'; };
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && blank(text[last - 1])) --last;
  text = text.substr(first, last - first);
  // A comment that is empty after trimming removes the address's entry instead of storing empty
  // text.
  if (text.empty()) {
    comments.erase(row->address);
  } else {
    comments[row->address] = text;
  }
  result.moved = true;  // the listing is rebuilt to show the comment
  return result;
}

}  // namespace qel
