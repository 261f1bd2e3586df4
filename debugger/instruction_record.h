// One disassembled guest instruction: its bytes, its text and, for a direct
// relative branch, where the displacement sits and where the branch goes.
// The listing, the patch and branch edits and the code sweeps all work on
// these records.
#pragma once
#include <cstdint>
#include <string>

namespace qel {

// Flow kinds of InstructionRecord::flowKind.
constexpr uint32_t kFlowNone = 0;
constexpr uint32_t kFlowConditional = 1;  // Jcc, short or near
constexpr uint32_t kFlowJump = 2;         // JMP, short or near
constexpr uint32_t kFlowLoop = 3;         // LOOPNE, LOOPE, LOOP, JCXZ
constexpr uint32_t kFlowCall = 4;         // near CALL

constexpr int kMaxInstructionLength = 15;

struct InstructionRecord {
  uint32_t address = 0;
  uint8_t length = 1;
  uint8_t bytes[kMaxInstructionLength] = {};
  uint8_t byteCount = 0;
  std::wstring text;
  uint32_t hasDirectTarget = 0;
  uint32_t flowKind = kFlowNone;
  uint8_t displacementOffset = 0;
  uint8_t displacementSize = 0;
  uint8_t branchWidth = 0;
  uint8_t opcodeOffset = 0xFF;
  uint8_t conditionCode = 0xFF;
  uint32_t directTarget = 0;
};

}  // namespace qel
