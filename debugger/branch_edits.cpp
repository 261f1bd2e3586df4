// The byte arithmetic of the branch edits. Short forms carry a signed byte,
// so a destination outside -128..+127 of the instruction's end is refused;
// a 16-bit displacement of an instruction inside CS only reaches inside the
// current 64 KiB code segment, one outside CS within -32768..+32767 bytes.
#include "debugger/branch_edits.h"

#include <cwchar>

#include "debugger/hex_text.h"

namespace qel {

namespace {

// A refusal keeps ok false and the default address and bytes, so ApplyBranchEdit only passes its
// caption and text on.
BranchEdit Refuse(const wchar_t* caption, const wchar_t* error) {
  BranchEdit edit;
  edit.caption = caption;
  edit.error = error;
  return edit;
}

// Writes `size` bytes from `at`, low byte first. Callers size `out` so that these bytes fit.
void PutLittleEndian(std::vector<uint8_t>& out, size_t at, uint32_t value, int size) {
  for (int k = 0; k < size; ++k) out[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Whether a displacement, as the listing reads it back, lands on the
// destination: the edits invert the listing's own arithmetic and accept only
// what survives the round trip, so the row shows what was asked for.
bool Reaches(uint32_t address, uint32_t end, int32_t displacement, int width, const CodeSegmentView& code,
             uint32_t destination) {
  return BranchTarget(address, end, displacement, width, code.Segment()) == destination;
}

}  // namespace

BranchEdit InvertBranch(const InstructionRecord* row) {
  if (!row) return BranchEdit{};
  // Besides rows that are not conditional, a row is refused when its opcode offset is 0xFF or lies
  // outside the bytes read, since there is then no opcode byte to change.
  if (row->flowKind != kFlowConditional || row->opcodeOffset == 0xFF || row->opcodeOffset >= row->byteCount) {
    return Refuse(L"Invert branch",
                  L"Only Jcc conditional branches can be inverted directly. LOOP/JCXZ branches do not have a "
                  L"one-byte inverse opcode.");
  }
  BranchEdit edit;
  edit.ok = true;
  // Only one byte is written: the opcode itself, at the opcode offset, with its lowest bit
  // flipped. Every other byte stays as it is.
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
  // The whole instruction is overwritten by a JMP to the branch's own destination, so a Jcc or
  // LOOP keeps its target but no longer tests anything.
  BranchEdit edit = ForceJmp(row, row->directTarget, code);
  edit.targetField = Hex8(row->directTarget);
  return edit;
}

BranchEdit ForceJmp(const InstructionRecord* row, uint32_t destination, const CodeSegmentView& code) {
  if (!row) return Refuse(L"QEL 486 Debugger", L"Select the instruction to replace first.");
  const uint32_t address = row->address;
  const int width = code.code32 ? 32 : 16;
  // The instruction's full length is filled with 0x90 first. Bytes the JMP does not use keep that
  // filler, so the length never changes.
  std::vector<uint8_t> bytes(row->length, 0x90);
  const size_t nearLength = code.code32 ? 5 : 3;
  bool done = false;
  // The longer form is tried first: 5 bytes in 32-bit code and 3 in 16-bit code. For example,
  // 16-bit code at 0x1000 jumping to 0x2000 has end 0x1003, so value = 0xFFD.
  if (bytes.size() >= nearLength) {
    const uint32_t end = address + uint32_t(nearLength);
    const uint32_t value = destination - end;
    // In 16-bit code only the low 16 bits of the value are kept, sign-extended. A destination the
    // listing would not read back fails Reaches, and the two-byte form is tried next.
    const int32_t displacement = code.code32 ? int32_t(value) : int16_t(value);
    if (Reaches(address, end, displacement, width, code, destination)) {
      bytes[0] = 0xE9;
      PutLittleEndian(bytes, 1, value, code.code32 ? 4 : 2);
      done = true;
    }
  }
  // The two-byte form measures from address + 2 and keeps only a signed byte of the difference.
  if (!done && bytes.size() >= 2) {
    const uint32_t end = address + 2;
    const int8_t displacement = int8_t(destination - end);
    if (Reaches(address, end, displacement, width, code, destination)) {
      bytes[0] = 0xEB;
      bytes[1] = static_cast<uint8_t>(displacement);
      done = true;
    }
  }
  // This is reached when neither form reads back as the destination, such as a 2-byte instruction
  // whose destination lies 300 bytes away.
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
  // The new displacement is measured from the end of the whole instruction, as the listing
  // measures it.
  const uint32_t end = row->address + row->length;
  const uint32_t value = destination - end;
  // For example, a short branch at 0x100 of length 2 retargeted to 0xF0 has end 0x102 and value
  // 0xFFFFFFEE; int8_t gives -18, which reads back as 0xF0.
  const int32_t displacement = size == 1 ? int8_t(value) : size == 2 ? int16_t(value) : int32_t(value);
  if (!Reaches(row->address, end, displacement, row->branchWidth, code, destination)) {
    // A 1-byte displacement can only have failed on its range. For 2 and 4 bytes, the 16-bit
    // segment message is shown.
    if (size == 1) {
      return Refuse(L"Retarget branch",
                    L"The requested destination is outside the -128..+127 byte range of this short branch/JMP.");
    }
    return Refuse(L"Retarget branch", L"A 16-bit relative transfer must remain inside the current 64 KiB code "
                                      L"segment.");
  }
  BranchEdit edit;
  edit.ok = true;
  // Only the displacement bytes are rewritten; the opcode and the other bytes of the instruction
  // are left alone.
  edit.address = row->address + row->displacementOffset;
  edit.bytes.assign(static_cast<size_t>(size), 0);
  PutLittleEndian(edit.bytes, 0, value, size);
  edit.label = L"Retarget " + Hex8(row->address) + L" -> " + Hex8(destination);
  edit.caption = L"Retarget branch";
  edit.targetField = Hex8(destination);
  return edit;
}

PatchOutcome ApplyBranchEdit(PatchHistory& history, PatchMemory& memory, const BranchEdit& edit) {
  // A refused edit becomes an outcome carrying its own error text and caption. The empty text from
  // a null row therefore shows no box.
  if (!edit.ok) return PatchOutcome{false, false, edit.error, edit.caption, {}};
  return history.Apply(memory, edit.address, kLinearAddress, edit.bytes.data(), edit.bytes.size(), edit.label,
                       edit.caption);
}

PickStart BeginDestinationPick(const InstructionRecord* row) {
  // Unlike the edits, a pick on a null row is refused with text.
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
  // When the row has no direct target, targetField stays empty and the field keeps its current
  // text.
  if (row->hasDirectTarget == 1) entry.targetField = Hex8(row->directTarget);
  entry.status = L"Enter a new HEX destination in the target field and press ENTER.";
  return entry;
}

}  // namespace qel
