// The disassembler's opcode maps: for every one-byte opcode and every second
// byte after 0Fh, the operand form the decoder follows and the mnemonic it
// prints. The tables are built at compile time; a slot filled twice stops
// the build, an empty slot prints as a DB line.
#pragma once
#include <array>
#include <cstdint>

namespace qel::disasm {

enum class Form : uint8_t {
  kUnmapped,   // DB line
  kPrefix,     // only reached after eight prefixes: DB line
  kTwoByte,    // 0Fh
  kNone,       // mnemonic alone (X/Y by operand size)
  kEG,         // op r/m, reg
  kGE,         // op reg, r/m
  kAccImm,     // op AL, ib / op AX, iw / op EAX, id
  kRegLow,     // op reg, register from the opcode's low bits (w)
  kImm,        // op ib / op iv (size 8: byte, else operand size)
  kGEImm,      // IMUL reg, r/m, ib or iv
  kArpl,       // ARPL r/m, reg at 16 bits
  kJcc,        // short Jcc
  kLoop,       // LOOPNE/LOOPE/LOOP/JCXZ
  kJmpShort,   // EBh
  kRelNear,    // E8h / E9h / 0F 8xh
  kGroup1,     // 80h..83h
  kMovSreg,    // 8Ch: MOV r/m, sreg
  kMovToSreg,  // 8Eh: MOV sreg, r/m
  kModRm,      // op r/m (POP r/m, SETcc and the like)
  kXchgAcc,    // XCHG eAX, reg
  kFar,        // CALL FAR / JMP FAR seg:off
  kAccMoffs,   // MOV AL/eAX, [off]
  kMoffsAcc,   // MOV [off], AL/eAX
  kRegImm,     // MOV reg, ib / iv from the opcode's low bits
  kShift,      // C0h..D3h: count from `aux` (0 ib, 1 one, 2 CL)
  kImm16,      // RET iw / RETF iw
  kEnter,      // ENTER iw, ib
  kEImm,       // MOV r/m, ib / iv
  kImm8,       // INT ib, AAM ib, AAD ib, IN AL, ib, ...
  kOutImm,     // OUT ib, AL / eAX
  kX87,        // D8h..DFh
  kGroup3,     // F6h, F7h
  kIncDec8,    // FEh
  kGroup5,     // FFh
  // Two-byte forms.
  kGroup0F00,  // SLDT ...
  kGroup0F01,  // SGDT ...
  kMovCr,      // 0F 20h..26h; `aux` = 0 CR, 1 DR, 2 TR; size8 = direction (1 to special)
  kSetcc,      // 0F 90h..9Fh
  kShiftDouble,  // SHLD/SHRD; aux 0 ib, 1 CL
  kMovExtend,  // MOVZX/MOVSX; aux = r/m size
  kGroupBA,    // BT/BTS/BTR/BTC r/m, ib
  kBswap,      // 0F C8h..CFh
};

struct OpEntry {
  Form form = Form::kUnmapped;
  uint8_t size = 0;  // 8 for byte operands, 0 for the operand width
  uint8_t aux = 0;
  const wchar_t* name16 = nullptr;  // name under a 16-bit operand size
  const wchar_t* name32 = nullptr;  // name under a 32-bit operand size
};

inline constexpr const wchar_t* kSegmentNames[8] = {L"ES", L"CS", L"SS", L"DS", L"FS", L"GS", L"?", L"?"};
inline constexpr const wchar_t* kArithmeticNames[8] = {L"ADD", L"OR", L"ADC", L"SBB", L"AND", L"SUB", L"XOR", L"CMP"};
inline constexpr const wchar_t* kConditionNames[16] = {L"JO", L"JNO", L"JB", L"JAE", L"JE", L"JNE", L"JBE", L"JA",
                                                       L"JS", L"JNS", L"JP", L"JNP", L"JL", L"JGE", L"JLE", L"JG"};
inline constexpr const wchar_t* kSetNames[16] = {L"SETO", L"SETNO", L"SETB", L"SETAE", L"SETE", L"SETNE",
                                                 L"SETBE", L"SETA", L"SETS", L"SETNS", L"SETP", L"SETNP",
                                                 L"SETL", L"SETGE", L"SETLE", L"SETG"};
inline constexpr const wchar_t* kShiftNames[8] = {L"ROL", L"ROR", L"RCL", L"RCR", L"SHL", L"SHR", L"SAL", L"SAR"};
inline constexpr const wchar_t* kGroup0F00Names[8] = {L"SLDT", L"STR", L"LLDT", L"LTR", L"VERR", L"VERW", L"?", L"?"};
inline constexpr const wchar_t* kGroup0F01Names[8] = {L"SGDT", L"SIDT", L"LGDT", L"LIDT",
                                                      L"SMSW", L"?",    L"LMSW", L"INVLPG"};
inline constexpr const wchar_t* kGroupBANames[8] = {L"?", L"?", L"?", L"?", L"BT", L"BTS", L"BTR", L"BTC"};
inline constexpr const wchar_t* kLoopNames[4] = {L"LOOPNE", L"LOOPE", L"LOOP", L"JCXZ"};
inline constexpr const wchar_t* kGroup3Names[8] = {L"TEST", L"TEST", L"NOT", L"NEG", L"MUL", L"IMUL", L"DIV", L"IDIV"};
inline constexpr const wchar_t* kGroup5Names[8] = {L"INC",  L"DEC",      L"CALL", L"CALL FAR",
                                                   L"JMP",  L"JMP FAR",  L"PUSH", L"?"};

using OpMap = std::array<OpEntry, 256>;

struct MapBuilder {
  OpMap map{};
  bool twice = false;
  constexpr void Set(int opcode, Form form, const wchar_t* name16, const wchar_t* name32 = nullptr,
                     uint8_t size = 0, uint8_t aux = 0) {
    if (map[opcode].form != Form::kUnmapped) twice = true;
    map[opcode] = OpEntry{form, size, aux, name16, name32 ? name32 : name16};
  }
};

constexpr OpMap BuildOneByteMap() {
  MapBuilder b;
  for (int op = 0; op < 0x40; ++op) {
    const wchar_t* name = kArithmeticNames[op >> 3];
    switch (op & 7) {
      case 0: b.Set(op, Form::kEG, name, nullptr, 8); break;
      case 1: b.Set(op, Form::kEG, name); break;
      case 2: b.Set(op, Form::kGE, name, nullptr, 8); break;
      case 3: b.Set(op, Form::kGE, name); break;
      case 4: b.Set(op, Form::kAccImm, name, nullptr, 8); break;
      case 5: b.Set(op, Form::kAccImm, name); break;
      default: break;
    }
  }
  b.Set(0x06, Form::kNone, L"PUSH ES");
  b.Set(0x07, Form::kNone, L"POP ES");
  b.Set(0x0E, Form::kNone, L"PUSH CS");
  b.Set(0x0F, Form::kTwoByte, nullptr);
  b.Set(0x16, Form::kNone, L"PUSH SS");
  b.Set(0x17, Form::kNone, L"POP SS");
  b.Set(0x1E, Form::kNone, L"PUSH DS");
  b.Set(0x1F, Form::kNone, L"POP DS");
  for (int op : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) b.Set(op, Form::kPrefix, nullptr);
  b.Set(0x27, Form::kNone, L"DAA");
  b.Set(0x2F, Form::kNone, L"DAS");
  b.Set(0x37, Form::kNone, L"AAA");
  b.Set(0x3F, Form::kNone, L"AAS");
  for (int r = 0; r < 8; ++r) {
    b.Set(0x40 + r, Form::kRegLow, L"INC");
    b.Set(0x48 + r, Form::kRegLow, L"DEC");
    b.Set(0x50 + r, Form::kRegLow, L"PUSH");
    b.Set(0x58 + r, Form::kRegLow, L"POP");
    b.Set(0xB0 + r, Form::kRegImm, L"MOV", nullptr, 8);
    b.Set(0xB8 + r, Form::kRegImm, L"MOV");
  }
  b.Set(0x60, Form::kNone, L"PUSHA", L"PUSHAD");
  b.Set(0x61, Form::kNone, L"POPA", L"POPAD");
  b.Set(0x62, Form::kGE, L"BOUND");
  b.Set(0x63, Form::kArpl, L"ARPL");
  b.Set(0x68, Form::kImm, L"PUSH");
  b.Set(0x69, Form::kGEImm, L"IMUL");
  b.Set(0x6A, Form::kImm, L"PUSH", nullptr, 8);
  b.Set(0x6B, Form::kGEImm, L"IMUL", nullptr, 8);
  b.Set(0x6C, Form::kNone, L"INSB");
  b.Set(0x6D, Form::kNone, L"INSW", L"INSD");
  b.Set(0x6E, Form::kNone, L"OUTSB");
  b.Set(0x6F, Form::kNone, L"OUTSW", L"OUTSD");
  for (int c = 0; c < 16; ++c) b.Set(0x70 + c, Form::kJcc, kConditionNames[c]);
  b.Set(0x80, Form::kGroup1, nullptr, nullptr, 8, 0);
  b.Set(0x81, Form::kGroup1, nullptr, nullptr, 0, 1);
  b.Set(0x82, Form::kGroup1, nullptr, nullptr, 8, 0);
  b.Set(0x83, Form::kGroup1, nullptr, nullptr, 0, 2);
  b.Set(0x84, Form::kEG, L"TEST", nullptr, 8);
  b.Set(0x85, Form::kEG, L"TEST");
  b.Set(0x86, Form::kEG, L"XCHG", nullptr, 8);
  b.Set(0x87, Form::kEG, L"XCHG");
  b.Set(0x88, Form::kEG, L"MOV", nullptr, 8);
  b.Set(0x89, Form::kEG, L"MOV");
  b.Set(0x8A, Form::kGE, L"MOV", nullptr, 8);
  b.Set(0x8B, Form::kGE, L"MOV");
  b.Set(0x8C, Form::kMovSreg, L"MOV");
  b.Set(0x8D, Form::kGE, L"LEA");
  b.Set(0x8E, Form::kMovToSreg, L"MOV");
  b.Set(0x8F, Form::kModRm, L"POP");
  b.Set(0x90, Form::kNone, L"NOP");
  for (int r = 1; r < 8; ++r) b.Set(0x90 + r, Form::kXchgAcc, L"XCHG");
  b.Set(0x98, Form::kNone, L"CBW", L"CWDE");
  b.Set(0x99, Form::kNone, L"CWD", L"CDQ");
  b.Set(0x9A, Form::kFar, L"CALL FAR");
  b.Set(0x9B, Form::kNone, L"WAIT");
  b.Set(0x9C, Form::kNone, L"PUSHF", L"PUSHFD");
  b.Set(0x9D, Form::kNone, L"POPF", L"POPFD");
  b.Set(0x9E, Form::kNone, L"SAHF");
  b.Set(0x9F, Form::kNone, L"LAHF");
  b.Set(0xA0, Form::kAccMoffs, L"MOV", nullptr, 8);
  b.Set(0xA1, Form::kAccMoffs, L"MOV");
  b.Set(0xA2, Form::kMoffsAcc, L"MOV", nullptr, 8);
  b.Set(0xA3, Form::kMoffsAcc, L"MOV");
  b.Set(0xA4, Form::kNone, L"MOVSB");
  b.Set(0xA5, Form::kNone, L"MOVSW", L"MOVSD");
  b.Set(0xA6, Form::kNone, L"CMPSB");
  b.Set(0xA7, Form::kNone, L"CMPSW", L"CMPSD");
  b.Set(0xA8, Form::kAccImm, L"TEST", nullptr, 8);
  b.Set(0xA9, Form::kAccImm, L"TEST");
  b.Set(0xAA, Form::kNone, L"STOSB");
  b.Set(0xAB, Form::kNone, L"STOSW", L"STOSD");
  b.Set(0xAC, Form::kNone, L"LODSB");
  b.Set(0xAD, Form::kNone, L"LODSW", L"LODSD");
  b.Set(0xAE, Form::kNone, L"SCASB");
  b.Set(0xAF, Form::kNone, L"SCASW", L"SCASD");
  b.Set(0xC0, Form::kShift, nullptr, nullptr, 8, 0);
  b.Set(0xC1, Form::kShift, nullptr, nullptr, 0, 0);
  b.Set(0xC2, Form::kImm16, L"RET");
  b.Set(0xC3, Form::kNone, L"RET");
  b.Set(0xC4, Form::kGE, L"LES");
  b.Set(0xC5, Form::kGE, L"LDS");
  b.Set(0xC6, Form::kEImm, L"MOV", nullptr, 8);
  b.Set(0xC7, Form::kEImm, L"MOV");
  b.Set(0xC8, Form::kEnter, L"ENTER");
  b.Set(0xC9, Form::kNone, L"LEAVE");
  b.Set(0xCA, Form::kImm16, L"RETF");
  b.Set(0xCB, Form::kNone, L"RETF");
  b.Set(0xCC, Form::kNone, L"INT 3");
  b.Set(0xCD, Form::kImm8, L"INT");
  b.Set(0xCE, Form::kNone, L"INTO");
  b.Set(0xCF, Form::kNone, L"IRET", L"IRETD");
  b.Set(0xD0, Form::kShift, nullptr, nullptr, 8, 1);
  b.Set(0xD1, Form::kShift, nullptr, nullptr, 0, 1);
  b.Set(0xD2, Form::kShift, nullptr, nullptr, 8, 2);
  b.Set(0xD3, Form::kShift, nullptr, nullptr, 0, 2);
  b.Set(0xD4, Form::kImm8, L"AAM");
  b.Set(0xD5, Form::kImm8, L"AAD");
  b.Set(0xD6, Form::kNone, L"SALC");
  b.Set(0xD7, Form::kNone, L"XLAT");
  for (int op = 0xD8; op <= 0xDF; ++op) b.Set(op, Form::kX87, nullptr);
  for (int i = 0; i < 4; ++i) b.Set(0xE0 + i, Form::kLoop, kLoopNames[i]);
  b.Set(0xE4, Form::kImm8, L"IN AL,");
  b.Set(0xE5, Form::kImm8, L"IN AX,", L"IN EAX,");
  b.Set(0xE6, Form::kOutImm, L"AL", nullptr, 8);
  b.Set(0xE7, Form::kOutImm, L"AX", L"EAX");
  b.Set(0xE8, Form::kRelNear, L"CALL");
  b.Set(0xE9, Form::kRelNear, L"JMP");
  b.Set(0xEA, Form::kFar, L"JMP FAR");
  b.Set(0xEB, Form::kJmpShort, L"JMP");
  b.Set(0xEC, Form::kNone, L"IN AL, DX");
  b.Set(0xED, Form::kNone, L"IN AX, DX", L"IN EAX, DX");
  b.Set(0xEE, Form::kNone, L"OUT DX, AL");
  b.Set(0xEF, Form::kNone, L"OUT DX, AX", L"OUT DX, EAX");
  b.Set(0xF1, Form::kNone, L"INT1");
  b.Set(0xF4, Form::kNone, L"HLT");
  b.Set(0xF5, Form::kNone, L"CMC");
  b.Set(0xF6, Form::kGroup3, nullptr, nullptr, 8);
  b.Set(0xF7, Form::kGroup3, nullptr);
  b.Set(0xF8, Form::kNone, L"CLC");
  b.Set(0xF9, Form::kNone, L"STC");
  b.Set(0xFA, Form::kNone, L"CLI");
  b.Set(0xFB, Form::kNone, L"STI");
  b.Set(0xFC, Form::kNone, L"CLD");
  b.Set(0xFD, Form::kNone, L"STD");
  b.Set(0xFE, Form::kIncDec8, nullptr, nullptr, 8);
  b.Set(0xFF, Form::kGroup5, nullptr);
  if (b.twice) throw "one-byte opcode map fills a slot twice";
  return b.map;
}

constexpr OpMap BuildTwoByteMap() {
  MapBuilder b;
  b.Set(0x00, Form::kGroup0F00, nullptr);
  b.Set(0x01, Form::kGroup0F01, nullptr);
  b.Set(0x02, Form::kGE, L"LAR");
  b.Set(0x03, Form::kGE, L"LSL");
  b.Set(0x06, Form::kNone, L"CLTS");
  b.Set(0x08, Form::kNone, L"INVD");
  b.Set(0x09, Form::kNone, L"WBINVD");
  b.Set(0x20, Form::kMovCr, L"CR", nullptr, 0, 0);
  b.Set(0x21, Form::kMovCr, L"DR", nullptr, 0, 0);
  b.Set(0x22, Form::kMovCr, L"CR", nullptr, 1, 0);
  b.Set(0x23, Form::kMovCr, L"DR", nullptr, 1, 0);
  b.Set(0x24, Form::kMovCr, L"TR", nullptr, 0, 0);
  b.Set(0x26, Form::kMovCr, L"TR", nullptr, 1, 0);
  for (int c = 0; c < 16; ++c) {
    b.Set(0x80 + c, Form::kRelNear, kConditionNames[c], nullptr, 0, 1);
    b.Set(0x90 + c, Form::kSetcc, kSetNames[c], nullptr, 8);
  }
  b.Set(0xA0, Form::kNone, L"PUSH FS");
  b.Set(0xA1, Form::kNone, L"POP FS");
  b.Set(0xA8, Form::kNone, L"PUSH GS");
  b.Set(0xA9, Form::kNone, L"POP GS");
  b.Set(0xA3, Form::kEG, L"BT");
  b.Set(0xAB, Form::kEG, L"BTS");
  b.Set(0xB3, Form::kEG, L"BTR");
  b.Set(0xBB, Form::kEG, L"BTC");
  b.Set(0xA4, Form::kShiftDouble, L"SHLD", nullptr, 0, 0);
  b.Set(0xA5, Form::kShiftDouble, L"SHLD", nullptr, 0, 1);
  b.Set(0xAC, Form::kShiftDouble, L"SHRD", nullptr, 0, 0);
  b.Set(0xAD, Form::kShiftDouble, L"SHRD", nullptr, 0, 1);
  b.Set(0xAF, Form::kGE, L"IMUL");
  b.Set(0xB0, Form::kEG, L"CMPXCHG", nullptr, 8);
  b.Set(0xB1, Form::kEG, L"CMPXCHG");
  b.Set(0xB2, Form::kGE, L"LSS");
  b.Set(0xB4, Form::kGE, L"LFS");
  b.Set(0xB5, Form::kGE, L"LGS");
  b.Set(0xB6, Form::kMovExtend, L"MOVZX", nullptr, 0, 8);
  b.Set(0xB7, Form::kMovExtend, L"MOVZX", nullptr, 0, 16);
  b.Set(0xBE, Form::kMovExtend, L"MOVSX", nullptr, 0, 8);
  b.Set(0xBF, Form::kMovExtend, L"MOVSX", nullptr, 0, 16);
  b.Set(0xBA, Form::kGroupBA, nullptr);
  b.Set(0xBC, Form::kGE, L"BSF");
  b.Set(0xBD, Form::kGE, L"BSR");
  b.Set(0xC0, Form::kEG, L"XADD", nullptr, 8);
  b.Set(0xC1, Form::kEG, L"XADD");
  for (int r = 0; r < 8; ++r) b.Set(0xC8 + r, Form::kBswap, L"BSWAP");
  if (b.twice) throw "two-byte opcode map fills a slot twice";
  return b.map;
}

inline constexpr OpMap kOneByteMap = BuildOneByteMap();
inline constexpr OpMap kTwoByteMap = BuildTwoByteMap();

}  // namespace qel::disasm
