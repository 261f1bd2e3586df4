// The debugger's disassembler: guest bytes at one linear address become one
// line of 80486 assembly text and one InstructionRecord. It is a decoder of
// its own, separate from the processor's, that writes the text while it
// decodes; the opcode maps it follows sit beside it in disassembler_maps.h.
//
// Bytes come through a ByteSource: the debugger's read operation in the
// window, a plain buffer in tests and benchmarks. The decoder asks for at
// most 15 bytes per instruction and never looks past what it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "debugger/instruction_record.h"

namespace qel {

// Where the disassembler's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes starting at linear `address` (wrapping at
  // 4 GiB) into `out`, stopping at the first byte that cannot be read.
  // Returns the number of bytes read.
  virtual size_t ReadCode(uint32_t address, uint8_t* out, size_t count) = 0;
};

// A byte source over a host buffer that stands at linear `base`; every
// address outside it is unreadable.
class BufferByteSource : public ByteSource {
 public:
  BufferByteSource(uint32_t base, const uint8_t* data, size_t size) : base_(base), data_(data), size_(size) {}
  explicit BufferByteSource(uint32_t base, const std::vector<uint8_t>& data)
      : BufferByteSource(base, data.data(), data.size()) {}
  size_t ReadCode(uint32_t address, uint8_t* out, size_t count) override;

 private:
  uint32_t base_;
  const uint8_t* data_;
  size_t size_;
};

// Code base value meaning "no code-segment base known": 16-bit branch
// destinations are then left unwrapped.
constexpr uint32_t kNoCodeBase = 0xFFFFFFFFu;

// The code base a caller of the window's Disassemble passes may be
// kNoCodeBase, asking for the stored snapshot's code-segment base; that base
// counts only while the window holds a valid snapshot.
inline uint32_t ResolveCodeBase(uint32_t codeBase, bool snapshotValid, uint32_t snapshotCodeBase) {
  if (codeBase != kNoCodeBase) return codeBase;
  return snapshotValid ? snapshotCodeBase : kNoCodeBase;
}

// The code segment a listing or sweep is decoded in. An instruction that
// lies inside it (from the base through base + limit) has its 16-bit branch
// destinations wrapped inside the segment's 64 KiB, as the processor wraps
// IP. Outside it the segment that holds the instruction is unknown, so the
// destination is the plain linear sum. A base of kNoCodeBase knows no
// segment at all; a base given alone reaches to the top of the address space.
struct CodeSegment {
  uint32_t base = kNoCodeBase;
  uint32_t limit = 0xFFFFFFFFu;

  CodeSegment() = default;
  CodeSegment(uint32_t codeBase) : base(codeBase) {}  // NOLINT: a bare base is the common case
  CodeSegment(uint32_t codeBase, uint32_t codeLimit) : base(codeBase), limit(codeLimit) {}

  // Linear comparison: a segment whose limit runs past 4 GiB does not wrap
  // round to address 0.
  bool Holds(uint32_t linear) const { return base != kNoCodeBase && linear >= base && linear - base <= limit; }
};

// Where a direct relative branch goes: the instruction starts at `address`,
// ends at `end`, and adds `displacement` (sign-extended) in `width` bits (16
// or 32). Every reader of a branch destination (the listing, its arrows,
// Follow destination, the incoming-reference sweep, the branch edits and the
// live sweeps) gets it from here through the record's `directTarget`.
uint32_t BranchTarget(uint32_t address, uint32_t end, int32_t displacement, int width, const CodeSegment& segment);

// Decodes the instruction at `address`. `default32` is the code segment's
// default size; `segment` the code segment the address is listed in, used
// only for the destinations of 16-bit branches (see CodeSegment). The
// record is overwritten; reusing one record across a sweep reuses its text.
void Disassemble(ByteSource& source, uint32_t address, bool default32, const CodeSegment& segment,
                 InstructionRecord& record);

}  // namespace qel
