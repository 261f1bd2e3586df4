// Helpers for the debugger tests: wide text as plain ASCII for comparisons,
// and one instruction decoded from bytes as the listing would show it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/disassembler.h"

namespace qel::test_support {

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

inline InstructionRecord Row(std::vector<uint8_t> bytes, uint32_t address, bool code32,
                             const CodeSegment& segment = CodeSegment{}) {
  BufferByteSource source(address, bytes);
  InstructionRecord row;
  Disassemble(source, address, code32, segment, row);
  return row;
}

}  // namespace qel::test_support
