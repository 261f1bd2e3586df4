// The decoder behind the listing: it reads up to 15 bytes, takes at most
// eight prefixes, then follows the opcode maps, writing the line into a
// fixed buffer as it goes. Whatever the bytes, it consumes 1 to 15 of them
// and never reads outside its buffer: a missing immediate counts as 0, a
// missing ModR/M byte prints as "?".
#include "debugger/disassembler.h"

#include <cstring>

#include "debugger/disassembler_maps.h"

namespace qel {

// Subtracting the base in 32 bits makes any address below it wrap to a huge offset and read
// nothing. Otherwise it copies at most what is left of the buffer. Example: base 1000h, size 20h,
// address 101Ah, count 15 copies 6 bytes.
size_t BufferByteSource::ReadCode(uint32_t address, uint8_t* out, size_t count) {
  uint32_t offset = address - base_;  // wraps like the linear address space
  if (offset >= size_) return 0;
  size_t n = size_ - offset < count ? size_ - offset : count;
  std::memcpy(out, data_ + offset, n);
  return n;
}

namespace {

using disasm::Form;
using disasm::OpEntry;

constexpr const wchar_t* kRegisters8[8] = {L"AL", L"CL", L"DL", L"BL", L"AH", L"CH", L"DH", L"BH"};
constexpr const wchar_t* kRegisters16[8] = {L"AX", L"CX", L"DX", L"BX", L"SP", L"BP", L"SI", L"DI"};
constexpr const wchar_t* kRegisters32[8] = {L"EAX", L"ECX", L"EDX", L"EBX", L"ESP", L"EBP", L"ESI", L"EDI"};
constexpr const wchar_t* kAddressForms16[8] = {L"BX+SI", L"BX+DI", L"BP+SI", L"BP+DI", L"SI", L"DI", L"BP", L"BX"};
constexpr int kMaxPrefixes = 8;

// Any size other than 8 or 16 gets the 32-bit names, and the index is masked to 0..7.
const wchar_t* RegisterName(int size, int index) {
  if (size == 8) return kRegisters8[index & 7];
  if (size == 16) return kRegisters16[index & 7];
  return kRegisters32[index & 7];
}

// A line under construction. The longest line (eight six-character prefixes
// and a three-operand instruction with a SIB operand) stays well inside it.
class Line {
 public:
  // Characters beyond kCapacity are dropped, so an overlong line is cut short rather than
  // overrunning text_.
  void Put(wchar_t c) {
    if (length_ < kCapacity) text_[length_++] = c;
  }
  void Put(const wchar_t* s) {
    while (*s) Put(*s++);
  }
  void Put(const Line& other) {
    for (size_t i = 0; i < other.length_; ++i) Put(other.text_[i]);
  }
  // Writes exactly `digits` digits, most significant first, and drops higher bits: Hex(12345h, 4)
  // writes "2345".
  void Hex(uint64_t value, int digits) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) Put(kDigits[(value >> (4 * i)) & 0xF]);
  }
  // "%0*Xh": immediates, offsets and branch destinations.
  void Immediate(uint32_t value, int digits) {
    Hex(value, digits);
    Put(L'h');
  }
  // Recurses on the higher digits first, so 0 prints "0" and 305 prints "305".
  void Decimal(unsigned value) {
    if (value >= 10) Decimal(value / 10);
    Put(static_cast<wchar_t>(L'0' + value % 10));
  }
  bool Empty() const { return length_ == 0; }
  // text_ is not NUL-terminated; use it only together with Length().
  const wchar_t* Data() const { return text_; }
  size_t Length() const { return length_; }

 private:
  static constexpr size_t kCapacity = 192;
  wchar_t text_[kCapacity];
  size_t length_ = 0;
};

// mod, reg and rm stay 0 when no ModR/M byte was left to read; text then holds "?".
struct ModRm {
  int mod = 0;
  int reg = 0;
  int rm = 0;
  Line text;
};

// Decodes exactly one instruction. buffer_ holds the count_ bytes the source gave, and position_
// counts those consumed, which becomes the record's length.
class Decoder {
 public:
  Decoder(InstructionRecord& record, bool default32, const CodeSegment& segment)
      : record_(record), default32_(default32), segment_(segment) {}

  void Run(ByteSource& source);

 private:
  uint32_t Fetch(int count);
  int Width() const { return operand32_ ? 32 : 16; }
  void ReadModRm(ModRm& m, int size);
  void Operand(const ModRm& m) { line_.Put(m.text); }
  void Separator() { line_.Put(L", "); }
  void Mnemonic(const wchar_t* name) {
    line_.Put(name);
    line_.Put(L' ');
  }
  void Immediate(int bytes) { line_.Immediate(Fetch(bytes), bytes * 2); }
  void ImmediateV() { Immediate(operand32_ ? 4 : 2); }
  void Branch(int displacementSize, int width, uint32_t flowKind, int condition, int opcodeOffset);
  void DecodeOneByte(uint8_t opcode);
  void DecodeTwoByte();
  // The forms both opcode maps share: no operand, and a ModRM operand with
  // a register in either order.
  void DecodeRegisterForm(Form form, const wchar_t* name, int size);
  void DataByte(uint8_t opcode) {
    line_.Put(L"DB ");
    line_.Immediate(opcode, 2);
  }

  InstructionRecord& record_;
  bool default32_;
  CodeSegment segment_;
  uint8_t buffer_[kMaxInstructionLength] = {};
  int count_ = 0;
  int position_ = 0;
  bool operand32_ = false;
  bool address32_ = false;
  Line line_;
};

// Assembles a little-endian value. A byte past count_ adds 0 and does not advance position_, so
// the instruction's length covers only bytes that exist. Example: count_ 3, position_ 2,
// buffer_[2] 34h gives Fetch(2) = 0034h with position_ 3.
uint32_t Decoder::Fetch(int count) {
  uint32_t value = 0;
  for (int k = 0; k < count; ++k) {
    if (position_ >= count_) continue;  // a missing byte reads as 0 and is not consumed
    value |= uint32_t(buffer_[position_++]) << (8 * k);
  }
  return value;
}

// With 32-bit addressing, rm 4 brings a SIB byte whose index 4 means no index, and mod 0 with rm 5
// (or SIB base 5) means an absolute 32-bit displacement. With 16-bit addressing, mod 0 with rm 6
// is an absolute 16-bit offset. Mod 1 adds a sign-extended byte and mod 2 a full-size
// displacement.
void Decoder::ReadModRm(ModRm& m, int size) {
  if (position_ >= count_) {
    m.text.Put(L'?');
    return;
  }
  uint8_t modrm = buffer_[position_++];
  m.mod = modrm >> 6;
  m.reg = (modrm >> 3) & 7;
  m.rm = modrm & 7;
  if (m.mod == 3) {
    m.text.Put(RegisterName(size, m.rm));
    return;
  }
  Line inner;
  int64_t displacement = 0;
  if (address32_) {
    if (m.rm == 4) {
      // The SIB byte is fetched before any displacement, matching the order the bytes lie in.
      uint8_t sib = static_cast<uint8_t>(Fetch(1));
      int scale = 1 << (sib >> 6);
      int index = (sib >> 3) & 7;
      int base = sib & 7;
      if (m.mod == 0 && base == 5) {
        displacement = int32_t(Fetch(4));
      } else {
        inner.Put(kRegisters32[base]);
      }
      if (index != 4) {
        if (!inner.Empty()) inner.Put(L'+');
        inner.Put(kRegisters32[index]);
        if (scale != 1) {
          inner.Put(L'*');
          inner.Decimal(scale);
        }
      }
    } else if (m.mod == 0 && m.rm == 5) {
      displacement = int32_t(Fetch(4));
    } else {
      inner.Put(kRegisters32[m.rm]);
    }
    if (m.mod == 1) displacement = int8_t(Fetch(1));
    if (m.mod == 2) displacement = int32_t(Fetch(4));
  } else {
    if (m.mod == 0 && m.rm == 6) {
      displacement = Fetch(2);
    } else {
      inner.Put(kAddressForms16[m.rm]);
    }
    if (m.mod == 1) displacement = int8_t(Fetch(1));
    if (m.mod == 2) displacement = int16_t(Fetch(2));
  }
  // An absolute operand prints as an immediate, such as "[1234h]". A based one prints a signed
  // offset without "h". Example: 16-bit, ModR/M 46h then FEh gives mod 1, rm 6 and "[BP-0002]".
  int digits = address32_ ? 8 : 4;
  m.text.Put(L'[');
  if (inner.Empty()) {
    m.text.Immediate(static_cast<uint32_t>(displacement), digits);
  } else {
    m.text.Put(inner);
    if (displacement != 0) {
      m.text.Put(displacement < 0 ? L'-' : L'+');
      // The displacement is int64_t, so negating the most negative 32-bit value cannot overflow.
      m.text.Hex(static_cast<uint64_t>(displacement < 0 ? -displacement : displacement), digits);
    }
  }
  m.text.Put(L']');
}

// The displacement's offset is noted before fetching it, so the record tells where the
// displacement bytes sit in the instruction. The target is measured from the end of the bytes
// consumed so far.
void Decoder::Branch(int displacementSize, int width, uint32_t flowKind, int condition, int opcodeOffset) {
  int displacementOffset = position_;
  uint32_t raw = Fetch(displacementSize);
  int32_t displacement = displacementSize == 1   ? int8_t(raw)
                         : displacementSize == 2 ? int16_t(raw)
                                                 : int32_t(raw);
  record_.hasDirectTarget = 1;
  record_.flowKind = flowKind;
  record_.displacementOffset = static_cast<uint8_t>(displacementOffset);
  record_.displacementSize = static_cast<uint8_t>(displacementSize);
  record_.branchWidth = static_cast<uint8_t>(width);
  // Only conditional branches store a condition and opcode offset. Other branches keep the 0xFF
  // that Disassemble set.
  if (condition >= 0) {
    record_.conditionCode = static_cast<uint8_t>(condition);
    record_.opcodeOffset = static_cast<uint8_t>(opcodeOffset);
  }
  // Example: short jump EBh 10h at 1000h in 16-bit code: end 1002h, target 1012h.
  record_.directTarget = BranchTarget(record_.address, record_.address + uint32_t(position_), displacement, width,
                                      segment_);
  line_.Immediate(record_.directTarget, 8);
}

void Decoder::Run(ByteSource& source) {
  // The clamp keeps later indexing inside buffer_ even if a source reports more than it was asked
  // for. Zero bytes means unmapped; the record keeps length 1 and byteCount 0.
  count_ = static_cast<int>(source.ReadCode(record_.address, buffer_, kMaxInstructionLength));
  if (count_ > kMaxInstructionLength) count_ = kMaxInstructionLength;  // a source may not overfill
  if (count_ <= 0) {
    record_.text.assign(L"<unmapped>");
    return;
  }
  // 66h and 67h set the size to the opposite of the default rather than toggling it, so a repeated
  // 66h still selects the non-default width. Segment, lock and repeat prefixes are written
  // straight into the text.
  operand32_ = address32_ = default32_;
  int prefixes = 0;
  // After eight prefixes the next byte is decoded as an opcode. A prefix byte found there maps to
  // a form that prints it as a data byte.
  while (prefixes < kMaxPrefixes && position_ < count_) {
    uint8_t b = buffer_[position_];
    const wchar_t* text = nullptr;
    switch (b) {
      case 0x26: text = L"es:"; break;
      case 0x2E: text = L"cs:"; break;
      case 0x36: text = L"ss:"; break;
      case 0x3E: text = L"ds:"; break;
      case 0x64: text = L"fs:"; break;
      case 0x65: text = L"gs:"; break;
      case 0xF0: text = L"lock "; break;
      case 0xF2: text = L"repne "; break;
      case 0xF3: text = L"rep "; break;
      case 0x66: operand32_ = !default32_; break;
      case 0x67: address32_ = !default32_; break;
      default: goto prefixesDone;
    }
    if (text) line_.Put(text);
    ++position_;
    ++prefixes;
  }
prefixesDone:
  // When only prefixes were read, the first byte is shown as data. The prefixes already written
  // stay in the text and in the length.
  if (position_ >= count_) {
    DataByte(buffer_[0]);
  } else {
    DecodeOneByte(buffer_[position_++]);
  }
  // The length is at least 1 and is the bytes consumed, never the bytes a missing operand would
  // have needed.
  int length = position_ < 1 ? 1 : position_;
  record_.length = static_cast<uint8_t>(length);
  record_.byteCount = static_cast<uint8_t>(count_ < length ? count_ : length);
  std::memcpy(record_.bytes, buffer_, record_.byteCount);
  record_.text.assign(line_.Data(), line_.Length());
}

// kNone prints the bare name with no trailing blank. kGE puts the reg field's register first, and
// kEG puts the r/m operand first.
void Decoder::DecodeRegisterForm(Form form, const wchar_t* name, int size) {
  if (form == Form::kNone) {
    line_.Put(name);
    return;
  }
  ModRm m;
  ReadModRm(m, size);
  Mnemonic(name);
  if (form == Form::kGE) {
    line_.Put(RegisterName(size, m.reg));
    Separator();
    Operand(m);
  } else {
    Operand(m);
    Separator();
    line_.Put(RegisterName(size, m.reg));
  }
}

// An entry with size 8 uses byte registers; anything else follows the current operand width.
// opcodeOffset is the opcode byte's index after prefixes, recorded for conditional branches.
void Decoder::DecodeOneByte(uint8_t opcode) {
  const OpEntry& e = disasm::kOneByteMap[opcode];
  const int size = e.size == 8 ? 8 : Width();
  const wchar_t* name = operand32_ ? e.name32 : e.name16;
  const int opcodeOffset = position_ - 1;
  ModRm m;
  switch (e.form) {
    case Form::kUnmapped:
    case Form::kPrefix:
      DataByte(opcode);
      return;
    case Form::kTwoByte:
      // A 0Fh escape with no following byte is shown as a data byte, so DecodeTwoByte always has a
      // byte to read.
      if (position_ >= count_) {
        DataByte(opcode);
        return;
      }
      DecodeTwoByte();
      return;
    case Form::kNone:
    case Form::kEG:
    case Form::kGE:
      DecodeRegisterForm(e.form, name, size);
      return;
    case Form::kAccImm:
      Mnemonic(name);
      line_.Put(RegisterName(size, 0));
      Separator();
      // Reads a 1-, 2- or 4-byte immediate matching the accumulator's size.
      Immediate(size == 8 ? 1 : size / 8);
      return;
    case Form::kRegLow:
      Mnemonic(name);
      line_.Put(RegisterName(size, opcode & 7));
      return;
    case Form::kImm:
      Mnemonic(name);
      if (size == 8) Immediate(1); else ImmediateV();
      return;
    case Form::kGEImm:
      ReadModRm(m, Width());
      Mnemonic(name);
      line_.Put(RegisterName(Width(), m.reg));
      Separator();
      Operand(m);
      Separator();
      if (e.size == 8) Immediate(1); else ImmediateV();
      return;
    case Form::kArpl:
      ReadModRm(m, 16);
      Mnemonic(name);
      Operand(m);
      Separator();
      line_.Put(RegisterName(16, m.reg));
      return;
    case Form::kJcc:
      Mnemonic(name);
      // Short branches wrap by the code segment's default width, not by a 66h prefix.
      Branch(1, default32_ ? 32 : 16, kFlowConditional, opcode & 0xF, opcodeOffset);
      return;
    case Form::kLoop:
      // E3h under 32-bit addressing tests ECX, so it gets the JECXZ spelling.
      Mnemonic(opcode == 0xE3 && address32_ ? L"JECXZ" : name);
      Branch(1, default32_ ? 32 : 16, kFlowLoop, -1, -1);
      return;
    case Form::kJmpShort:
      Mnemonic(name);
      Branch(1, default32_ ? 32 : 16, kFlowJump, -1, -1);
      return;
    case Form::kRelNear:
      Mnemonic(name);
      // Near branches take a 2- or 4-byte displacement by operand size; E8h is recorded as a call,
      // the rest as jumps.
      Branch(operand32_ ? 4 : 2, Width(), opcode == 0xE8 ? kFlowCall : kFlowJump, -1, -1);
      return;
    case Form::kGroup1:
      ReadModRm(m, size);
      Mnemonic(disasm::kArithmeticNames[m.reg]);
      Operand(m);
      Separator();
      // aux 1 selects a full-width immediate, otherwise a single byte.
      if (e.aux == 1) ImmediateV(); else Immediate(1);
      return;
    case Form::kMovSreg:
      ReadModRm(m, 16);
      Mnemonic(name);
      Operand(m);
      Separator();
      line_.Put(disasm::kSegmentNames[m.reg]);
      return;
    case Form::kMovToSreg:
      ReadModRm(m, 16);
      Mnemonic(name);
      line_.Put(disasm::kSegmentNames[m.reg]);
      Separator();
      Operand(m);
      return;
    case Form::kModRm:
      ReadModRm(m, size);
      Mnemonic(name);
      Operand(m);
      return;
    case Form::kXchgAcc:
      Mnemonic(name);
      line_.Put(RegisterName(size, 0));
      Separator();
      line_.Put(RegisterName(size, opcode & 7));
      return;
    case Form::kFar: {
      // Offset comes before segment in the bytes, but the text shows segment:offset.
      uint32_t offset = Fetch(operand32_ ? 4 : 2);
      uint32_t segment = Fetch(2);
      Mnemonic(name);
      line_.Immediate(segment, 4);
      line_.Put(L':');
      line_.Immediate(offset, operand32_ ? 8 : 4);
      return;
    }
    case Form::kAccMoffs:
      Mnemonic(name);
      line_.Put(RegisterName(size, 0));
      Separator();
      line_.Put(L'[');
      // A memory offset's width follows the address size, not the operand size.
      Immediate(address32_ ? 4 : 2);
      line_.Put(L']');
      return;
    case Form::kMoffsAcc:
      Mnemonic(name);
      line_.Put(L'[');
      Immediate(address32_ ? 4 : 2);
      line_.Put(L']');
      Separator();
      line_.Put(RegisterName(size, 0));
      return;
    case Form::kRegImm:
      Mnemonic(name);
      line_.Put(RegisterName(size, opcode & 7));
      Separator();
      if (size == 8) Immediate(1); else ImmediateV();
      return;
    case Form::kShift:
      ReadModRm(m, size);
      Mnemonic(disasm::kShiftNames[m.reg]);
      Operand(m);
      Separator();
      // aux 0 takes an immediate count, aux 1 prints the constant 1, and any other value prints
      // CL.
      if (e.aux == 0) Immediate(1);
      else line_.Put(e.aux == 1 ? L"1" : L"CL");
      return;
    case Form::kImm16:
      Mnemonic(name);
      Immediate(2);
      return;
    case Form::kEnter:
      Mnemonic(name);
      Immediate(2);
      Separator();
      Immediate(1);
      return;
    case Form::kEImm:
      ReadModRm(m, size);
      Mnemonic(name);
      Operand(m);
      Separator();
      if (size == 8) Immediate(1); else ImmediateV();
      return;
    case Form::kImm8:
      Mnemonic(name);
      Immediate(1);
      return;
    case Form::kOutImm:
      line_.Put(L"OUT ");
      Immediate(1);
      Separator();
      line_.Put(name);
      return;
    case Form::kX87:
      // x87 instructions show only the escape opcode, the reg field and the operand.
      ReadModRm(m, Width());
      line_.Put(L"x87 ");
      line_.Immediate(opcode, 2);
      line_.Put(L" /");
      line_.Decimal(unsigned(m.reg));
      line_.Put(L' ');
      Operand(m);
      return;
    case Form::kGroup3:
      ReadModRm(m, size);
      Mnemonic(disasm::kGroup3Names[m.reg]);
      Operand(m);
      // Only reg fields 0 and 1 of this group are followed by an immediate.
      if (m.reg < 2) {
        Separator();
        if (size == 8) Immediate(1); else ImmediateV();
      }
      return;
    case Form::kIncDec8:
      ReadModRm(m, 8);
      // An odd reg field decodes as DEC, an even one as INC.
      Mnemonic(m.reg & 1 ? L"DEC" : L"INC");
      Operand(m);
      return;
    case Form::kGroup5:
      ReadModRm(m, Width());
      Mnemonic(disasm::kGroup5Names[m.reg]);
      Operand(m);
      return;
    default:
      DataByte(opcode);
      return;
  }
}

void Decoder::DecodeTwoByte() {
  uint8_t opcode = buffer_[position_++];
  const OpEntry& e = disasm::kTwoByteMap[opcode];
  const int size = e.size == 8 ? 8 : Width();
  const wchar_t* name = operand32_ ? e.name32 : e.name16;
  // opcodeOffset is the index of the second opcode byte, the one holding the condition in near
  // conditional branches.
  const int opcodeOffset = position_ - 1;
  ModRm m;
  switch (e.form) {
    case Form::kNone:
    case Form::kEG:
    case Form::kGE:
      DecodeRegisterForm(e.form, name, size);
      return;
    case Form::kGroup0F00:
      ReadModRm(m, 16);
      Mnemonic(disasm::kGroup0F00Names[m.reg]);
      Operand(m);
      return;
    case Form::kGroup0F01:
      ReadModRm(m, Width());
      Mnemonic(disasm::kGroup0F01Names[m.reg]);
      Operand(m);
      return;
    case Form::kMovCr: {
      // The r/m field names a 32-bit register whatever mod says; no
      // displacement follows.
      int reg = 0, rm = 0;
      // A missing ModR/M byte leaves reg and rm at 0, so the line still names registers.
      if (position_ < count_) {
        uint8_t modrm = buffer_[position_++];
        reg = (modrm >> 3) & 7;
        rm = modrm & 7;
      }
      line_.Put(L"MOV ");
      // Entry size 1 makes the named register, numbered by the reg field, the destination.
      // Otherwise the general register comes first.
      if (e.size == 1) {
        line_.Put(name);
        line_.Decimal(unsigned(reg));
        Separator();
        line_.Put(kRegisters32[rm]);
      } else {
        line_.Put(kRegisters32[rm]);
        Separator();
        line_.Put(name);
        line_.Decimal(unsigned(reg));
      }
      return;
    }
    case Form::kRelNear:
      Mnemonic(name);
      Branch(operand32_ ? 4 : 2, Width(), kFlowConditional, opcode & 0xF, opcodeOffset);
      return;
    case Form::kSetcc:
      ReadModRm(m, 8);
      Mnemonic(name);
      Operand(m);
      return;
    case Form::kShiftDouble:
      ReadModRm(m, Width());
      Mnemonic(name);
      Operand(m);
      Separator();
      line_.Put(RegisterName(Width(), m.reg));
      Separator();
      if (e.aux == 0) Immediate(1); else line_.Put(L"CL");
      return;
    case Form::kMovExtend:
      // aux gives the source operand's size, while the destination takes the current operand
      // width.
      ReadModRm(m, e.aux);
      Mnemonic(name);
      line_.Put(RegisterName(Width(), m.reg));
      Separator();
      Operand(m);
      return;
    case Form::kGroupBA:
      ReadModRm(m, Width());
      Mnemonic(disasm::kGroupBANames[m.reg]);
      Operand(m);
      Separator();
      Immediate(1);
      return;
    case Form::kBswap:
      Mnemonic(name);
      // The register comes from the opcode's low three bits and is always named at 32 bits.
      line_.Put(kRegisters32[opcode & 7]);
      return;
    default:
      line_.Put(L"DB 0Fh, ");
      line_.Immediate(opcode, 2);
      return;
  }
}

}  // namespace

// A 16-bit branch from inside the segment wraps its offset at 64 KiB relative to the base.
// Anything else takes the 32-bit sum. Example: base 10000h, end 1FFF3h, displacement 20h gives sum
// 20013h and target 10013h.
uint32_t BranchTarget(uint32_t address, uint32_t end, int32_t displacement, int width, const CodeSegment& segment) {
  const uint32_t sum = end + uint32_t(displacement);
  if (width != 16 || !segment.Holds(address)) return sum;
  return ((sum - segment.base) & 0xFFFFu) + segment.base;
}

void Disassemble(ByteSource& source, uint32_t address, bool default32, const CodeSegment& segment,
                 InstructionRecord& record) {
  // Every field is reset, so a reused record carries nothing over. Length 1 lets an unreadable
  // address still advance by one, and 0xFF marks opcode offset and condition as absent.
  record.address = address;
  record.length = 1;
  std::memset(record.bytes, 0, sizeof record.bytes);
  record.byteCount = 0;
  record.hasDirectTarget = 0;
  record.flowKind = kFlowNone;
  record.displacementOffset = 0;
  record.displacementSize = 0;
  record.branchWidth = 0;
  record.opcodeOffset = 0xFF;
  record.conditionCode = 0xFF;
  record.directTarget = 0;
  Decoder decoder(record, default32, segment);
  decoder.Run(source);
}

}  // namespace qel
