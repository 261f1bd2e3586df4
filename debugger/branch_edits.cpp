// The byte arithmetic of the branch edits. Short forms carry a signed byte,
// so a destination outside -128..+127 of the instruction's end is refused;
// a 16-bit displacement only reaches inside the current 64 KiB code segment.
#include "debugger/branch_edits.h"

#include <cwchar>

#include "debugger/hex_text.h"

namespace qel {

namespace {

BranchEdit Refuse(const wchar_t* caption, const wchar_t* error) {
  BranchEdit edit;
  edit.caption = caption;
  edit.error = error;
  return edit;
}

void PutLittleEndian(std::vector<uint8_t>& out, size_t at, uint32_t value, int size) {
  for (int k = 0; k < size; ++k) out[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

}  // namespace

BranchEdit InvertBranch(const InstructionRecord* row) {
  if (!row) return BranchEdit{};
  if (row->flowKind != kFlowConditional || row->opcodeOffset == 0xFF || row->opcodeOffset >= row->byteCount) {
    return Refuse(L"Invert branch",
                  L"Only Jcc conditional branches can be inverted directly. LOOP/JCXZ branches do not have a "
                  L"one-byte inverse opcode.");
  }
  BranchEdit edit;
  edit.ok = true;
  edit.address = row->address + row->opcodeOffset;
  edit.bytes = {static_cast<uint8_t>(row->bytes[row->opcodeOffset] ^ 0x01)};
  edit.label = L"Invert conditional branch";
  edit.caption = L"Invert branch";
  return edit;
}

BranchEdit ConvertToJmp(const InstructionRecord* row, const CodeSegmentView& code) {
  if (!row) return BranchEdit{};
  if (row->flowKind != kFlowConditional && row->flowKind != kFlowLoop) {
    return Refuse(L"Convert to JMP", L"Select a conditional branch first.");
  }
  BranchEdit edit = ForceJmp(row, row->directTarget, code);
  edit.targetField = Hex8(row->directTarget);
  return edit;
}

BranchEdit ForceJmp(const InstructionRecord* row, uint32_t destination, const CodeSegmentView& code) {
  if (!row) return Refuse(L"QEL 486 Debugger", L"Select the instruction to replace first.");
  const uint32_t address = row->address;
  std::vector<uint8_t> bytes(row->length, 0x90);
  const size_t nearLength = code.code32 ? 5 : 3;
  bool done = false;
  if (bytes.size() >= nearLength) {
    if (code.code32) {
      bytes[0] = 0xE9;
      PutLittleEndian(bytes, 1, destination - (address + 5), 4);
      done = true;
    } else if (code.Contains(destination)) {
      bytes[0] = 0xE9;
      PutLittleEndian(bytes, 1, (destination - address - 3) & 0xFFFFu, 2);
      done = true;
    }
  }
  if (!done && bytes.size() >= 2) {
    if (code.code32) {
      int32_t d = static_cast<int32_t>(destination - (address + 2));
      if (d >= -128 && d <= 127) {
        bytes[0] = 0xEB;
        bytes[1] = static_cast<uint8_t>(d);
        done = true;
      }
    } else if (code.Contains(destination)) {
      uint32_t d = (destination - address - 2) & 0xFFFFu;
      if (d <= 0x7F || d >= 0xFF80) {
        bytes[0] = 0xEB;
        bytes[1] = static_cast<uint8_t>(d);
        done = true;
      }
    }
  }
  if (!done) {
    return Refuse(L"Force JMP",
                  L"The selected instruction cannot encode a JMP to that destination without consuming more "
                  L"bytes.");
  }
  BranchEdit edit;
  edit.ok = true;
  edit.address = address;
  edit.bytes = std::move(bytes);
  edit.label = L"Force JMP -> " + Hex8(destination);
  edit.caption = L"Force JMP";
  return edit;
}

BranchEdit RetargetBranch(const InstructionRecord* row, uint32_t destination, const CodeSegmentView& code) {
  if (!row) return BranchEdit{};
  const int size = row->displacementSize;
  // The displacement must lie inside the bytes that were read: a record cut
  // short by unreadable memory has no displacement to rewrite in full.
  if (row->hasDirectTarget != 1 || (size != 1 && size != 2 && size != 4) ||
      row->displacementOffset + size > row->byteCount) {
    return Refuse(L"Retarget branch", L"The selected instruction is not a supported relative branch/jump/call.");
  }
  const uint32_t end = row->address + row->length;
  uint32_t value = 0;
  if (size == 1) {
    bool accepted;
    if (row->branchWidth != 16) {
      int32_t d = static_cast<int32_t>(destination - end);
      accepted = d >= -128 && d <= 127;
      value = static_cast<uint32_t>(d);
    } else {
      uint32_t d = (destination - end) & 0xFFFFu;
      accepted = code.Contains(destination) && (d <= 0x7F || d >= 0xFF80);
      value = d;
    }
    if (!accepted) {
      return Refuse(L"Retarget branch",
                    L"The requested destination is outside the -128..+127 byte range of this short branch/JMP.");
    }
  } else if (size == 2) {
    if (!code.Contains(destination)) {
      return Refuse(L"Retarget branch", L"A 16-bit relative transfer must remain inside the current 64 KiB code "
                                        L"segment.");
    }
    value = (destination - end) & 0xFFFFu;
  } else {
    value = destination - end;
  }
  BranchEdit edit;
  edit.ok = true;
  edit.address = row->address + row->displacementOffset;
  edit.bytes.assign(static_cast<size_t>(size), 0);
  PutLittleEndian(edit.bytes, 0, value, size);
  edit.label = L"Retarget " + Hex8(row->address) + L" -> " + Hex8(destination);
  edit.caption = L"Retarget branch";
  edit.targetField = Hex8(destination);
  return edit;
}

PatchOutcome ApplyBranchEdit(PatchHistory& history, PatchMemory& memory, const BranchEdit& edit) {
  if (!edit.ok) return PatchOutcome{false, false, edit.error, edit.caption, {}};
  return history.Apply(memory, edit.address, kLinearAddress, edit.bytes.data(), edit.bytes.size(), edit.label,
                       edit.caption);
}

PickStart BeginDestinationPick(const InstructionRecord* row) {
  if (!row) return PickStart{false, L"Select a relative branch or JMP first.", {}};
  if (row->hasDirectTarget != 1) {
    return PickStart{false, L"The selected instruction has no directly editable relative destination.", {}};
  }
  std::wstring status = L"DESTINATION PICK: click an instruction in the disassembly. Source=" + Hex8(row->address);
  if (row->displacementSize == 1) status += L"  (short range -128..+127 bytes)";
  return PickStart{true, {}, status};
}

DestinationEntry BeginDestinationEntry(const InstructionRecord* row) {
  if (!row) return {};
  DestinationEntry entry;
  entry.ok = true;
  if (row->hasDirectTarget == 1) entry.targetField = Hex8(row->directTarget);
  entry.status = L"Enter a new HEX destination in the target field and press ENTER.";
  return entry;
}

}  // namespace qel
