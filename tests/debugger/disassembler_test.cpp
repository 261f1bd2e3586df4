// The disassembler against tables of byte sequences: the text of every
// operand form, prefix and size combination, the DB fallbacks, and the
// branch fields the patch edits rely on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "debugger/disassembler.h"
#include "tests/debugger/debugger_test_support.h"

namespace qel {
namespace {

using test_support::Narrow;

// Turns a spaced hex string into bytes by pairing hex digits in order, so "8B 46 FE" gives {0x8B,
// 0x46, 0xFE}. Characters that are not hex digits are skipped without resetting the digit count,
// so "8 B" still gives 0x8B. A lone trailing digit is dropped.
std::vector<uint8_t> HexBytes(const char* hex) {
  std::vector<uint8_t> out;
  unsigned value = 0;
  int digits = 0;
  for (const char* p = hex; *p; ++p) {
    // Maps a character to its digit value, or to -1 for anything that is not 0-9, A-F or a-f,
    // which the next line skips.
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

// Places the bytes at the same address the decode starts from, so the first byte read is the first
// byte of the string. Each call decodes into a fresh record, so no field carries over between
// cases. The code base defaults to kNoCodeBase.
InstructionRecord Decode(const char* hex, bool code32, uint32_t address = 0x1000, uint32_t codeBase = kNoCodeBase) {
  std::vector<uint8_t> bytes = HexBytes(hex);
  BufferByteSource source(address, bytes);
  InstructionRecord record;
  Disassemble(source, address, code32, codeBase, record);
  return record;
}

// One expected decode: the text and length for the bytes placed at the default address 0x1000, in
// 32-bit code when code32 is set.
struct TextCase {
  const char* name;
  bool code32;
  const char* bytes;
  const char* text;
  int length;
};

class Text : public testing::TestWithParam<TextCase> {};

// Only the text and the length are checked here; the branch fields are covered by the Branches
// table below.
TEST_P(Text, ReadsAsExpected) {
  const TextCase& c = GetParam();
  InstructionRecord r = Decode(c.bytes, c.code32);
  EXPECT_EQ(Narrow(r.text), c.text);
  EXPECT_EQ(r.length, c.length);
}

// Relative targets in this table come from the 0x1000 start address, e.g. Jecxz32 gives 0x1000 + 2
// + 0 = 00001002h. In NinePrefixes the decoder takes eight prefixes, shows the ninth 26h as DB,
// and stops at length 9 without reaching the 90. In TruncatedImmediate the two missing immediate
// bytes read as zero, giving 00001234h.
const TextCase kTextCases[] = {
    {"Nop", false, "90", "NOP", 1},
    {"OperandPrefixedNop", true, "66 90", "NOP", 2},
    {"RepNop", false, "F3 90", "rep NOP", 2},
    {"OperandPrefixedCbwIsCwde", false, "66 98", "CWDE", 2},
    {"RepMovsb", false, "F3 A4", "rep MOVSB", 2},
    {"RepneScasd", true, "F2 AF", "repne SCASD", 2},
    {"LockAdd", true, "F0 01 03", "lock ADD [EBX], EAX", 3},
    {"SegmentOverrideInFront", false, "26 8B 00", "es:MOV AX, [BX+SI]", 3},
    {"FsGsOverrides", true, "64 65 8B 00", "fs:gs:MOV EAX, [EAX]", 4},
    {"IndirectJmpWithCs", false, "2E FF 26 34 12", "cs:JMP [1234h]", 5},
    {"NinePrefixes", false, "26 26 26 26 26 26 26 26 26 90", "es:es:es:es:es:es:es:es:DB 26h", 9},
    {"RepeatedOperandPrefixStays", false, "66 66 B8 78 56 34 12", "MOV EAX, 12345678h", 7},
    {"AddressPrefixIn16BitCode", false, "67 8B 04 88", "MOV AX, [EAX+ECX*4]", 4},
    {"AddressPrefixIn32BitCode", true, "67 8B 46 FE", "MOV EAX, [BP-0002]", 4},
    {"OperandPrefixIn32BitCode", true, "66 B8 34 12", "MOV AX, 1234h", 4},
    {"BpMinusTwo", false, "8B 46 FE", "MOV AX, [BP-0002]", 3},
    {"Direct16BitOffset", false, "A1 17 04", "MOV AX, [0417h]", 3},
    {"ModRmDirect16", false, "8B 1E 17 04", "MOV BX, [0417h]", 4},
    {"Disp16Signed", false, "8B 87 00 80", "MOV AX, [BX-8000]", 4},
    {"Direct32BitOffset", true, "8B 05 00 30 40 00", "MOV EAX, [00403000h]", 6},
    {"SibScaled", true, "8B 04 88", "MOV EAX, [EAX+ECX*4]", 3},
    {"SibNoBaseNoIndex", true, "8B 04 25 00 10 00 00", "MOV EAX, [00001000h]", 7},
    {"SibNoBaseScaledIndex", true, "8B 04 8D 00 10 00 00", "MOV EAX, [ECX*4+00001000]", 7},
    {"SibDisp8", true, "8B 44 B3 10", "MOV EAX, [EBX+ESI*4+00000010]", 4},
    {"SibEspBase", true, "8B 04 24", "MOV EAX, [ESP]", 3},
    {"SibEbpBaseDisp8", true, "8B 44 25 F0", "MOV EAX, [EBP-00000010]", 4},
    {"Disp32Negative", true, "8B 80 00 00 00 80", "MOV EAX, [EAX-80000000]", 6},
    {"Disp8Zero", true, "8B 40 00", "MOV EAX, [EAX]", 3},
    {"RegisterForm", true, "89 D8", "MOV EAX, EBX", 2},
    {"ByteRegisters", false, "88 E0", "MOV AL, AH", 2},
    {"ImmediateNoLeadingZero", false, "B0 FF", "MOV AL, FFh", 2},
    {"ImmediateWord", false, "B8 34 12", "MOV AX, 1234h", 3},
    {"ByteImmediateNotSignExtended", true, "83 C4 FC", "ADD ESP, FCh", 3},
    {"Group1WordImmediate", false, "81 C3 00 01", "ADD BX, 0100h", 4},
    {"Group1ByteForm82", false, "82 F9 05", "CMP CL, 05h", 3},
    {"PushByteShownUnchanged", true, "6A FF", "PUSH FFh", 2},
    {"PushDword", true, "68 78 56 34 12", "PUSH 12345678h", 5},
    {"ImulThreeOperands", true, "6B C0 10", "IMUL EAX, EAX, 10h", 3},
    {"Arpl", true, "63 C8", "ARPL AX, CX", 2},
    {"MovFromSreg", false, "8C D8", "MOV AX, DS", 2},
    {"MovToSreg", false, "8E C0", "MOV ES, AX", 2},
    {"SregUnknown", false, "8E F0", "MOV ?, AX", 2},
    {"Lea", true, "8D 04 40", "LEA EAX, [EAX+EAX*2]", 3},
    {"XchgAcc", false, "93", "XCHG AX, BX", 1},
    {"CallFar16", false, "9A 34 12 00 F0", "CALL FAR F000h:1234h", 5},
    {"JmpFar32", true, "EA 78 56 34 12 08 00", "JMP FAR 0008h:12345678h", 7},
    {"MoffsStore32", true, "A3 00 10 00 00", "MOV [00001000h], EAX", 5},
    {"MoffsByteLoad", false, "A0 10 00", "MOV AL, [0010h]", 3},
    {"ShiftImmediate", false, "C1 E0 04", "SHL AX, 04h", 3},
    {"ShiftBySal", false, "D0 F0", "SAL AL, 1", 2},
    {"ShiftByCl", true, "D3 F8", "SAR EAX, CL", 2},
    {"RetImm", false, "C2 04 00", "RET 0004h", 3},
    {"Enter", false, "C8 10 00 01", "ENTER 0010h, 01h", 4},
    {"MovMemImm8", false, "C6 06 00 01 05", "MOV [0100h], 05h", 5},
    {"Int3", false, "CC", "INT 3", 1},
    {"Int21", false, "CD 21", "INT 21h", 2},
    {"Iret32", true, "CF", "IRETD", 1},
    {"Aam", false, "D4 0A", "AAM 0Ah", 2},
    {"Salc", false, "D6", "SALC", 1},
    {"X87Memory", false, "D9 7E FE", "x87 D9h /7 [BP-0002]", 3},
    {"X87Register", true, "DE C1", "x87 DEh /0 ECX", 2},
    {"InImm", true, "E5 60", "IN EAX, 60h", 2},
    {"OutImm", false, "E6 20", "OUT 20h, AL", 2},
    {"OutDx", true, "EF", "OUT DX, EAX", 1},
    {"Int1", false, "F1", "INT1", 1},
    {"TestImm8", false, "F6 C4 80", "TEST AH, 80h", 3},
    {"TestImm32", true, "F7 C1 00 00 01 00", "TEST ECX, 00010000h", 6},
    {"Group3Neg", false, "F7 D8", "NEG AX", 2},
    {"IncDecByReg", false, "FE D0", "INC AL", 2},
    {"IncDecOddReg", false, "FE F8", "DEC AL", 2},
    {"Group5Unknown", false, "FF F8", "? AX", 2},
    {"Group5CallFar", false, "FF 1E 00 02", "CALL FAR [0200h]", 4},
    {"Push16Memory", false, "FF 36 00 02", "PUSH [0200h]", 4},
    {"UndefinedOneByte", false, "0F", "DB 0Fh", 1},
    {"Cpuid", true, "0F A2", "DB 0Fh, A2h", 2},
    {"Rdtsc", true, "0F 31", "DB 0Fh, 31h", 2},
    {"MovFromCr0", true, "0F 20 C0", "MOV EAX, CR0", 3},
    {"MovToCr3", true, "0F 22 D8", "MOV CR3, EAX", 3},
    {"MovFromDr7", true, "0F 21 F8", "MOV EAX, DR7", 3},
    {"MovToTr6", true, "0F 26 F0", "MOV TR6, EAX", 3},
    {"Setne", true, "0F 95 C0", "SETNE AL", 3},
    {"Lgdt16", false, "0F 01 16 00 10", "LGDT [1000h]", 5},
    {"Lldt", true, "0F 00 D0", "LLDT AX", 3},
    {"Invlpg", true, "0F 01 38", "INVLPG [EAX]", 3},
    {"PushFs", true, "0F A0", "PUSH FS", 2},
    {"BtsReg", true, "0F AB C8", "BTS EAX, ECX", 3},
    {"ShldImm", true, "0F A4 C8 04", "SHLD EAX, ECX, 04h", 4},
    {"ShrdCl", false, "0F AD C8", "SHRD AX, CX, CL", 3},
    {"Movzx8", true, "0F B6 C1", "MOVZX EAX, CL", 3},
    {"Movsx16", true, "0F BF 03", "MOVSX EAX, [EBX]", 3},
    {"BtImm", true, "0F BA E0 03", "BT EAX, 03h", 4},
    {"BaGroupUnknown", true, "0F BA C0 03", "? EAX, 03h", 4},
    {"CmpxchgByte", true, "0F B0 0B", "CMPXCHG [EBX], CL", 3},
    {"Xadd", true, "0F C1 C8", "XADD EAX, ECX", 3},
    {"BswapIgnoresOperandSize", false, "0F C9", "BSWAP ECX", 2},
    {"Wbinvd", true, "0F 09", "WBINVD", 2},
    {"Jecxz32", true, "E3 00", "JECXZ 00001002h", 2},
    {"TruncatedModRm", false, "8B", "MOV AX, ?", 1},
    {"TruncatedImmediate", true, "B8 34 12", "MOV EAX, 00001234h", 3},
    {"TruncatedDisplacement", false, "8B 46", "MOV AX, [BP]", 2},
    {"OnlyPrefixes", false, "66 67", "DB 66h", 2},
    // Eight prefixes and the longest operand form would need 19 bytes: the
    // decoder stops at 15 and counts the missing immediate as 0.
    {"LongerThanFifteenBytes", true, "26 26 26 26 26 26 26 26 81 84 88 11 22 33 44 55 66 77 88",
     "es:es:es:es:es:es:es:es:ADD [EAX+ECX*4+44332211], 00000000h", 15},
};

// Each test instance is named after the case's name field, so names must be unique and contain
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Text, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });


// The branch fields of every kind of direct relative branch.
struct BranchCase {
  const char* name;
  bool code32;
  uint32_t address;
  const char* bytes;
  const char* text;
  // In the table, 1 marks a conditional jump, 2 a JMP, 3 the LOOP family and JCXZ/JECXZ, and 4 a
  // CALL.
  uint32_t flowKind;
  // Index of the first displacement byte within the instruction, counting prefixes: "66 0F 84 ..."
  // gives 3.
  int displacementOffset;
  int displacementSize;
  // Operand width the branch decodes at, 16 or 32; a 66h prefix in 16-bit code gives 32, as in
  // NearJeOperandPrefixIn16BitCode.
  int branchWidth;
  // Index of the opcode byte that carries the condition: 0 for a short Jcc, 1 for 0F 8x, 2 with
  // one prefix in front. It is 0xFF for branches without a condition.
  int opcodeOffset;
  // The low four bits of the Jcc opcode: 75 gives 5, 7C gives 12, 0F 8F gives 15. It is 0xFF for
  // unconditional branches.
  int conditionCode;
  // The address after the instruction plus the signed displacement, e.g. 0x401000 + 2 + 5 =
  // 0x401007.
  uint32_t target;
};

class Branches : public testing::TestWithParam<BranchCase> {};

// Every case here is a direct relative branch, so hasDirectTarget must be 1 for all of them.
TEST_P(Branches, RecordTheirFields) {
  const BranchCase& c = GetParam();
  InstructionRecord r = Decode(c.bytes, c.code32, c.address);
  EXPECT_EQ(Narrow(r.text), c.text);
  EXPECT_EQ(r.hasDirectTarget, 1u);
  EXPECT_EQ(r.flowKind, c.flowKind);
  EXPECT_EQ(r.displacementOffset, c.displacementOffset);
  EXPECT_EQ(r.displacementSize, c.displacementSize);
  EXPECT_EQ(r.branchWidth, c.branchWidth);
  EXPECT_EQ(r.opcodeOffset, c.opcodeOffset);
  EXPECT_EQ(r.conditionCode, c.conditionCode);
  EXPECT_EQ(r.directTarget, c.target);
}

// NearJmp16 shows the sign of the displacement: EFFDh is -1003h, and 0x1000 + 3 - 0x1003 = 0.
// NearJe32 gives 0x401000 + 6 + 0x100 = 0x401106.
const BranchCase kBranchCases[] = {
    {"ShortJne32", true, 0x401000, "75 05", "JNE 00401007h", 1, 1, 1, 32, 0, 5, 0x401007},
    {"ShortJcc16Backwards", false, 0x1000, "7C FE", "JL 00001000h", 1, 1, 1, 16, 0, 12, 0x1000},
    {"NearJe32", true, 0x401000, "0F 84 00 01 00 00", "JE 00401106h", 1, 2, 4, 32, 1, 4, 0x401106},
    {"NearJeOperandPrefixIn16BitCode", false, 0x1000, "66 0F 84 10 00 00 00", "JE 00001017h", 1, 3, 4, 32, 2, 4,
     0x1017},
    {"NearJg16", false, 0x1000, "0F 8F FC FF", "JG 00001000h", 1, 2, 2, 16, 1, 15, 0x1000},
    {"ShortJmp", true, 0x1000, "EB 7F", "JMP 00001081h", 2, 1, 1, 32, 0xFF, 0xFF, 0x1081},
    {"NearJmp32", true, 0x1000, "E9 FB 0F 00 00", "JMP 00002000h", 2, 1, 4, 32, 0xFF, 0xFF, 0x2000},
    {"NearJmp16", false, 0x1000, "E9 FD EF", "JMP 00000000h", 2, 1, 2, 16, 0xFF, 0xFF, 0x0},
    {"NearCall32", true, 0x1000, "E8 00 00 00 00", "CALL 00001005h", 4, 1, 4, 32, 0xFF, 0xFF, 0x1005},
    {"NearCall16WithSegmentPrefix", false, 0x1000, "2E E8 10 00", "cs:CALL 00001014h", 4, 2, 2, 16, 0xFF, 0xFF,
     0x1014},
    {"Loop", true, 0x1000, "E2 F0", "LOOP 00000FF2h", 3, 1, 1, 32, 0xFF, 0xFF, 0xFF2},
    {"Loopne16", false, 0x1000, "E0 02", "LOOPNE 00001004h", 3, 1, 1, 16, 0xFF, 0xFF, 0x1004},
    {"Jcxz16", false, 0x1000, "E3 00", "JCXZ 00001002h", 3, 1, 1, 16, 0xFF, 0xFF, 0x1002},
};

INSTANTIATE_TEST_SUITE_P(Cases, Branches, testing::ValuesIn(kBranchCases),
                         [](const testing::TestParamInfo<BranchCase>& info) { return std::string(info.param.name); });

// A NOP, an indirect JMP through memory, a RET, a far JMP with an absolute target and a CALL
// through a register all lack a relative displacement. Their branch fields must keep the 0xFF and
// zero start values.
TEST(Disassembler, NonBranchesKeepTheStartValues) {
  for (const char* bytes : {"90", "2E FF 26 34 12", "C3", "EA 00 00 00 F0", "FF D0"}) {
    InstructionRecord r = Decode(bytes, false);
    EXPECT_EQ(r.hasDirectTarget, 0u) << bytes;
    EXPECT_EQ(r.flowKind, kFlowNone) << bytes;
    EXPECT_EQ(r.opcodeOffset, 0xFF) << bytes;
    EXPECT_EQ(r.conditionCode, 0xFF) << bytes;
    EXPECT_EQ(r.directTarget, 0u) << bytes;
  }
}

// EB 00 at 0xFFFE ends at 0x10000. With code base 0 the 16-bit offset wraps to 0. With kNoCodeBase
// there is no segment to wrap in, so the target stays 0x10000. With base 0x10000 the offset 0xFFFE
// + 2 wraps to 0 and the base is added back, giving 0x10000.
TEST(Disassembler, SixteenBitDestinationsWrapInsideTheCodeSegment) {
  EXPECT_EQ(Decode("EB 00", false, 0xFFFE, 0).directTarget, 0u);
  EXPECT_EQ(Decode("EB 00", false, 0xFFFE, kNoCodeBase).directTarget, 0x10000u);
  EXPECT_EQ(Decode("EB 00", false, 0x1FFFE, 0x10000).directTarget, 0x10000u);
  // 32-bit branches never wrap at 64 KiB.
  EXPECT_EQ(Decode("EB 00", true, 0xFFFE, 0).directTarget, 0x10000u);
}

// A stored base other than kNoCodeBase wins over the fallback. When none is stored, the flag
// chooses between the fallback and kNoCodeBase. The last line feeds the result into a decode and
// gets the same wrap as base 0x10000 above.
TEST(Disassembler, CodeBaseFromTheStoredSnapshot) {
  EXPECT_EQ(ResolveCodeBase(0x2000, true, 0x5000), 0x2000u);
  EXPECT_EQ(ResolveCodeBase(kNoCodeBase, true, 0x5000), 0x5000u);
  EXPECT_EQ(ResolveCodeBase(kNoCodeBase, false, 0x5000), kNoCodeBase);
  EXPECT_EQ(Decode("EB 00", false, 0x1FFFE, ResolveCodeBase(kNoCodeBase, true, 0x10000)).directTarget, 0x10000u);
}

// The source holds bytes only at 0x1000, so a read at 0x2000 returns nothing. The stale text must
// be replaced, and the length is 1 while byteCount is 0.
TEST(Disassembler, UnreadableAddressIsUnmapped) {
  std::vector<uint8_t> bytes = HexBytes("90");
  BufferByteSource source(0x1000, bytes);
  InstructionRecord r;
  r.text = L"stale";
  Disassemble(source, 0x2000, false, kNoCodeBase, r);
  EXPECT_EQ(Narrow(r.text), "<unmapped>");
  EXPECT_EQ(r.length, 1);
  EXPECT_EQ(r.byteCount, 0);
  EXPECT_EQ(r.hasDirectTarget, 0u);
}

// After 66h in 16-bit code the operand is EAX, but the ModRM byte is missing, so the memory
// operand shows as ?.
TEST(Disassembler, BytesEndingMidInstructionCountOnlyWhatWasConsumed) {
  InstructionRecord r = Decode("66 8B", false);
  EXPECT_EQ(Narrow(r.text), "MOV EAX, ?");
  EXPECT_EQ(r.length, 2);
  EXPECT_EQ(r.byteCount, 2);
  r = Decode("E8 10", true);  // a near CALL whose displacement runs out
  EXPECT_EQ(r.length, 2);
  EXPECT_EQ(r.byteCount, 2);
  // The target uses the consumed length 2, not the full 5, with the one displacement byte read and
  // the rest counted as zero.
  EXPECT_EQ(r.directTarget, 0x1000u + 2 + 0x10);
}

// The source holds two more NOPs after the instruction, so this checks that only the four consumed
// bytes are copied and that the slot after them reads zero.
TEST(Disassembler, RecordHoldsTheBytesItConsumed) {
  InstructionRecord r = Decode("8B 44 B3 10 90 90", true);
  ASSERT_EQ(r.length, 4);
  ASSERT_EQ(r.byteCount, 4);
  EXPECT_EQ(r.bytes[0], 0x8B);
  EXPECT_EQ(r.bytes[3], 0x10);
  EXPECT_EQ(r.bytes[4], 0);
  EXPECT_EQ(r.address, 0x1000u);
}

// A byte source that serves random bytes and notes every address asked for.
class WatchingSource : public ByteSource {
 public:
  // Keeps a reference to the generator, so the caller's generator must outlive this source, and
  // its draws interleave with the test's own.
  explicit WatchingSource(std::mt19937& random) : random_(random) {}
  // Overwrites lowest and asked on each call, so after a decode they describe only the last read.
  // It hands out at most readable random bytes.
  size_t ReadCode(uint32_t address, uint8_t* out, size_t count) override {
    lowest = address;
    asked = count;
    size_t n = readable < count ? readable : count;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(random_());
    return n;
  }
  // Upper limit on the bytes one read returns; the test changes it before each decode to simulate
  // short or empty memory.
  size_t readable = 15;
  uint32_t lowest = 0;
  size_t asked = 0;

 private:
  std::mt19937& random_;
};

// The fixed seed makes every run use the same byte sequences. Across 200000 trials, readable runs
// from 0 to 16 and the code base is either kNoCodeBase or the 64 KiB-aligned base of the address.
// The last read must start at the instruction and ask for at most 15 bytes, and an empty read must
// give the unmapped text.
TEST(Disassembler, RandomBytesAlwaysGiveOneToFifteenBytesFromAtMostFifteenRead) {
  std::mt19937 random(486);
  WatchingSource source(random);
  InstructionRecord r;
  for (int i = 0; i < 200000; ++i) {
    source.readable = static_cast<size_t>(random() % 17);
    uint32_t address = random();
    bool code32 = random() & 1;
    Disassemble(source, address, code32, random() & 1 ? kNoCodeBase : (address & 0xFFFF0000u), r);
    ASSERT_LE(source.asked, 15u);
    ASSERT_EQ(source.lowest, address);
    ASSERT_GE(r.length, 1);
    ASSERT_LE(r.length, 15);
    ASSERT_LE(r.byteCount, r.length);
    // readable can be 16 while length stops at 15, so this bound is checked apart from the one on
    // length.
    ASSERT_LE(r.byteCount, source.readable);
    ASSERT_FALSE(r.text.empty());
    if (source.readable == 0) {
      ASSERT_EQ(r.text, L"<unmapped>");
    }
  }
}

// Sixteen prefixes in a row: the decoder stops taking prefixes after eight.
TEST(Disassembler, PrefixRunsAreBounded) {
  // Sixteen F3 prefixes give eight rep prefixes, then the ninth byte shown as DB F3h, for length
  // 9.
  InstructionRecord r = Decode("F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3", false);
  EXPECT_EQ(r.length, 9);
  EXPECT_EQ(Narrow(r.text), "rep rep rep rep rep rep rep rep DB F3h");
  // With repeated 66h prefixes the length is still capped at 9, but operand-size prefixes add no
  // text, so only the ninth byte shows as DB 66h.
  r = Decode("66 66 66 66 66 66 66 66 66 66 66 66 66 66 66", true);
  EXPECT_EQ(r.length, 9);
  EXPECT_EQ(Narrow(r.text), "DB 66h");
}

}  // namespace
}  // namespace qel
