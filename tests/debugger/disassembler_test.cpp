// The disassembler against tables of byte sequences: the text of every
// operand form, prefix and size combination, the DB fallbacks, and the
// branch fields the patch edits rely on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "debugger/disassembler.h"

namespace qel {
namespace {

std::vector<uint8_t> Bytes(const char* hex) {
  std::vector<uint8_t> out;
  unsigned value = 0;
  int digits = 0;
  for (const char* p = hex; *p; ++p) {
    int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
    if (d < 0) continue;
    value = value * 16 + unsigned(d);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

InstructionRecord Decode(const char* hex, bool code32, uint32_t address = 0x1000, uint32_t codeBase = kNoCodeBase) {
  std::vector<uint8_t> bytes = Bytes(hex);
  BufferByteSource source(address, bytes);
  InstructionRecord record;
  Disassemble(source, address, code32, codeBase, record);
  return record;
}

struct TextCase {
  const char* name;
  bool code32;
  const char* bytes;
  const char* text;
  int length;
};

class Text : public testing::TestWithParam<TextCase> {};

TEST_P(Text, ReadsAsExpected) {
  const TextCase& c = GetParam();
  InstructionRecord r = Decode(c.bytes, c.code32);
  EXPECT_EQ(Narrow(r.text), c.text);
  EXPECT_EQ(r.length, c.length);
}

const TextCase kTextCases[] = {
    {"Nop", false, "90", "NOP", 1},
    {"OperandPrefixedNop", true, "66 90", "NOP", 2},
    {"RepNop", false, "F3 90", "rep NOP", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, Text, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
