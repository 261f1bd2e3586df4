// Apply, undo and redo of guest patches. Two things are guarded beyond the
// plain read-then-write: a write that fails part way is rolled back, so a
// patch is never left half applied; and an undo or redo over bytes the guest
// has changed since still writes the recorded bytes but says so, because it
// overwrites what the guest wrote.
#include "debugger/patch_history.h"

#include <cwchar>

#include "debugger/hex_text.h"

namespace qel {

namespace {

// Writes `bytes`; when the write fails, puts `previous` back so that no part
// of the range keeps the new bytes.
bool WriteWhole(PatchMemory& memory, uint32_t address, uint32_t kind, const std::vector<uint8_t>& bytes,
                const std::vector<uint8_t>& previous, std::wstring& error) {
  if (memory.Write(address, kind, bytes.data(), bytes.size(), error)) return true;
  std::wstring ignored;
  memory.Write(address, kind, previous.data(), previous.size(), ignored);
  return false;
}

}  // namespace

PatchOutcome PatchHistory::Apply(PatchMemory& memory, uint32_t address, uint32_t addressKind, const uint8_t* bytes,
                                 uint64_t count, const std::wstring& label, const std::wstring& caption) {
  PatchOutcome outcome;
  outcome.caption = caption;
  if (!bytes || count == 0) {
    outcome.ok = true;
    return outcome;
  }
  // A patch larger than the address space cannot be read whole; the read
  // below refuses it like any other unreadable range.
  if (count > 0x100000000ull) {
    outcome.error = L"The patch is larger than the guest address space.";
    return outcome;
  }
  std::vector<uint8_t> newBytes(bytes, bytes + count);
  std::vector<uint8_t> oldBytes(newBytes.size());
  // The whole range is read before anything is written: a patch that crosses
  // into an unmapped page fails here and writes nothing.
  if (!memory.Read(address, addressKind, oldBytes.data(), oldBytes.size(), outcome.error)) return outcome;
  if (oldBytes == newBytes) {
    outcome.ok = true;
    outcome.status = L"Patch contains no byte changes.";
    return outcome;
  }
  if (!WriteWhole(memory, address, addressKind, newBytes, oldBytes, outcome.error)) return outcome;
  if (cursor_ < records_.size()) records_.erase(records_.begin() + static_cast<ptrdiff_t>(cursor_), records_.end());
  records_.push_back(PatchRecord{address, addressKind, std::move(oldBytes), std::move(newBytes), label});
  cursor_ = records_.size();
  outcome.ok = true;
  outcome.changed = true;
  return outcome;
}

PatchOutcome PatchHistory::Rewrite(PatchMemory& memory, const PatchRecord& record,
                                   const std::vector<uint8_t>& expected, const std::vector<uint8_t>& wanted,
                                   const wchar_t* caption, const wchar_t* what) {
  PatchOutcome outcome;
  outcome.caption = caption;
  std::vector<uint8_t> current(wanted.size());
  std::wstring readError;
  bool readable = memory.Read(record.address, record.addressKind, current.data(), current.size(), readError);
  if (!readable) {
    // Unreadable now (the guest remapped or resumed): the write would fail
    // the same way; report the read's reason.
    outcome.error = readError;
    return outcome;
  }
  if (!WriteWhole(memory, record.address, record.addressKind, wanted, current, outcome.error)) return outcome;
  outcome.ok = true;
  outcome.changed = true;
  if (current != expected && current != wanted) {
    outcome.status = std::wstring(what) + L" wrote the recorded bytes at " + Hex8(record.address) +
                     L", but the guest had changed them since; its changes there are overwritten.";
  }
  return outcome;
}

PatchOutcome PatchHistory::Undo(PatchMemory& memory) {
  if (cursor_ == 0) return PatchOutcome{true, false, {}, L"Undo patch", {}};
  const PatchRecord& record = records_[cursor_ - 1];
  PatchOutcome outcome = Rewrite(memory, record, record.newBytes, record.oldBytes, L"Undo patch", L"Undo");
  if (outcome.ok) --cursor_;
  return outcome;
}

PatchOutcome PatchHistory::Redo(PatchMemory& memory) {
  if (cursor_ >= records_.size()) return PatchOutcome{true, false, {}, L"Redo patch", {}};
  const PatchRecord& record = records_[cursor_];
  PatchOutcome outcome = Rewrite(memory, record, record.oldBytes, record.newBytes, L"Redo patch", L"Redo");
  if (outcome.ok) ++cursor_;
  return outcome;
}

std::wstring PatchHistory::Clear() {
  records_.clear();
  cursor_ = 0;
  return L"Patch history cleared. Applied guest bytes were intentionally left unchanged.";
}

int64_t PatchHistory::GoToIndex(int64_t selectedRow) const {
  if (records_.empty()) return -1;
  if (selectedRow >= 0 && static_cast<uint64_t>(selectedRow) < records_.size()) return selectedRow;
  return static_cast<int64_t>(records_.size()) - 1;
}

PatchOutcome NopInstruction(PatchHistory& history, PatchMemory& memory, const InstructionRecord* row) {
  if (!row) return PatchOutcome{false, false, L"Select an instruction first.", L"QEL 486 Debugger", {}};
  std::vector<uint8_t> nops(row->length, 0x90);
  return history.Apply(memory, row->address, kLinearAddress, nops.data(), nops.size(), L"NOP instruction",
                       L"NOP patch");
}

}  // namespace qel
