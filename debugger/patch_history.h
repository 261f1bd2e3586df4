// The debugger's reversible guest patches. Every change the debugger window
// makes to guest bytes goes through PatchHistory::Apply, which reads the
// bytes about to be replaced, writes the new ones and keeps both, so each
// patch can be undone and redone. The history is a list with a cursor:
// records before it are applied, records from it on were undone; a new patch
// drops the undone tail first.
//
// Guest memory is reached through PatchMemory: the machine's debugger read
// and write operations in the window, a plain buffer in tests. The results
// are plain values: the window shows `error` in a box captioned `caption`
// and `status` on its status line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/instruction_record.h"

namespace qel {

constexpr uint32_t kPhysicalAddress = 0;
constexpr uint32_t kLinearAddress = 1;

class PatchMemory {
 public:
  virtual ~PatchMemory() = default;
  // Each returns false with an error text when any byte of the range cannot
  // be read or written.
  virtual bool Read(uint32_t address, uint32_t addressKind, uint8_t* out, size_t count, std::wstring& error) = 0;
  virtual bool Write(uint32_t address, uint32_t addressKind, const uint8_t* data, size_t count,
                     std::wstring& error) = 0;
};

struct PatchRecord {
  uint32_t address = 0;
  uint32_t addressKind = kLinearAddress;
  std::vector<uint8_t> oldBytes;
  std::vector<uint8_t> newBytes;
  std::wstring label;
};

struct PatchOutcome {
  bool ok = false;       // the bytes are in place (or nothing had to be done)
  bool changed = false;  // guest memory or the history changed: refresh the views
  std::wstring error;    // text of the error box, empty when none
  std::wstring caption;  // caption of the error box
  std::wstring status;   // status line text, empty when it stays
};

class PatchHistory {
 public:
  PatchOutcome Apply(PatchMemory& memory, uint32_t address, uint32_t addressKind, const uint8_t* bytes,
                     uint64_t count, const std::wstring& label, const std::wstring& caption);
  PatchOutcome Undo(PatchMemory& memory);
  PatchOutcome Redo(PatchMemory& memory);
  // Forgets every record; the guest keeps whatever bytes it has. Returns the
  // status line text.
  std::wstring Clear();

  const std::vector<PatchRecord>& Records() const { return records_; }
  uint64_t Cursor() const { return cursor_; }

  // The record a "Go to" lands on: the selected row when it indexes a record,
  // else the last record; none (-1) when the history is empty.
  int64_t GoToIndex(int64_t selectedRow) const;

 private:
  PatchOutcome Rewrite(PatchMemory& memory, const PatchRecord& record, const std::vector<uint8_t>& expected,
                       const std::vector<uint8_t>& wanted, const wchar_t* caption, const wchar_t* what);

  std::vector<PatchRecord> records_;
  uint64_t cursor_ = 0;
};

// Replaces the instruction of `row` (null: nothing selected) with NOPs of
// the same length, as one patch.
PatchOutcome NopInstruction(PatchHistory& history, PatchMemory& memory, const InstructionRecord* row);

}  // namespace qel
