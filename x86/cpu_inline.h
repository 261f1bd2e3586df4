// The processor's hot paths, inlined into every file that executes
// instructions: code fetch through the code window, segment-relative memory
// through the host-pointer cache, and ModRM decoding.
#pragma once
#include <cstring>

#include "machine/machine.h"
#include "x86/cpu.h"

// Forced inlining only pays (and only stays affordable to compile) when the
// optimiser folds the per-opcode dispatch; unoptimised builds inline nothing.
// Sanitizer builds leave inlining to the compiler too: forcing the handlers
// into the dispatch makes huge functions whose instrumented compile takes
// many minutes and gigabytes.
#if defined(__GNUC__) && defined(__OPTIMIZE__) && !defined(QEL_SANITIZE)
#define QEL_INLINE __attribute__((always_inline)) inline
#else
#define QEL_INLINE inline
#endif
// Kept out of line: the rarer forms of a handler whose common form the
// dispatch inlines.
#if defined(__GNUC__)
#define QEL_NOINLINE __attribute__((noinline))
#else
#define QEL_NOINLINE
#endif
#if defined(__GNUC__)
#define QEL_LIKELY(x) __builtin_expect(!!(x), 1)
#define QEL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define QEL_LIKELY(x) (x)
#define QEL_UNLIKELY(x) (x)
#endif

namespace qel::x86 {

// One test before every instruction that folds together every reason for
// the careful path: soft restart, halted (which covers a keyboard wait), a
// pending interrupt with IF set, the trap flag, debugger tracking or trainer
// freezes, and a CS:IP in the BIOS trap range (through the code window). A20
// changes are picked up where they can happen (port writes and BIOS
// services), not here. The reasons split in two: those an instruction can
// raise (StepCare) and the debugger's switches (WatchCare), which a chunk
// of steps run by RunSteps tests once at its start.
QEL_INLINE bool Cpu::StepCare() const {
  const Machine& m = *machine;
  // The byte-sized reasons are ORed without conversions; the compiler keeps
  // this to one branch. EFLAGS bits 8 and 9 (TF, IF) meet one mask: TF
  // alone, IF only with an interrupt pending.
  const uint32_t pending = m.interruptPending.load(std::memory_order_relaxed);
  const uint32_t bytes =
      halted | m.softRestartPending.load(std::memory_order_relaxed) | ((eflags >> 8) & (1u | (pending << 1)));
  return bytes != 0;
}

QEL_INLINE bool Cpu::WatchCare() const {
  if constexpr (kDebugHooks) {
    // Recording always takes the careful step; so does a change of the
    // freezes or tracking, which drops the host pointers made before it.
    return (machine->debugHooks.load(std::memory_order_relaxed) ^ hostBlocks) != 0;
  }
  return false;
}

QEL_INLINE bool Cpu::NeedsCare() const { return StepCare() | WatchCare(); }

QEL_INLINE bool Cpu::NeedsAttention() const {
  // No code window is ever built over the BIOS trap pages (F0000h-F0FFFh,
  // where the entries and stubs are, and FF000h-FFFFFh with the reset
  // vector) in real or virtual-8086 mode, so a valid window also says that
  // CS:IP is not a trap entry.
  const bool outsideWindow = eip - fetchLo >= fetchCount;
  return NeedsCare() | outsideWindow;
}

QEL_INLINE uint8_t Cpu::FetchCode8() {
  const uint32_t index = eip - fetchLo;
  if (QEL_LIKELY(index < fetchCount)) {
    // A window never spans the 16-bit wrap, so no mask is needed here; an
    // EIP that steps past FFFFh leaves the window and is wrapped by the
    // slow fetch or at the start of the next step.
    const uint8_t value = *CodeAt(eip);
    ++eip;
    return value;
  }
  return FetchCodeSlow();
}

QEL_INLINE int Cpu::PeekCodeByte() const {
  const uint32_t index = eip - fetchLo;
  return index < fetchCount ? *CodeAt(eip) : -1;
}

QEL_INLINE uint16_t Cpu::FetchCode16() {
  // Widened, the index cannot wrap past the window's end: one comparison.
  const uint64_t index = uint32_t{eip - fetchLo};
  if (QEL_LIKELY(index + 2 <= fetchCount)) {
    uint16_t value;
    std::memcpy(&value, CodeAt(eip), 2);
    eip += 2;
    return value;
  }
  const uint8_t low = FetchCode8();
  return static_cast<uint16_t>(low | (FetchCode8() << 8));
}

QEL_INLINE uint32_t Cpu::FetchCode32() {
  const uint64_t index = uint32_t{eip - fetchLo};
  if (QEL_LIKELY(index + 4 <= fetchCount)) {
    uint32_t value;
    std::memcpy(&value, CodeAt(eip), 4);
    eip += 4;
    return value;
  }
  const uint16_t low = FetchCode16();
  return uint32_t{low} | (uint32_t{FetchCode16()} << 16);
}

// Linear address of a segment-relative access. Outside protected mode this
// is one addition; protected mode runs the segment checks.
#define QEL_LINEAR(segment, offset, size, write)                                                  \
  (QEL_LIKELY(!(cr0 & 1) || (eflags & kFlagVm)) ? segs[segment].base + (offset)                   \
                                                  : ProtectedLinear((segment), (offset), (size), (write)))

// An access a protected-mode segment allows without the full rules: the
// segment usable and expand-up, the access inside its limit, with the right
// it needs.
QEL_INLINE bool PlainSegmentAllows(const SegmentCache& c, uint32_t offset, uint32_t size, bool write) {
  return c.valid && !c.expandDown && c.limit >= size - 1 && offset <= c.limit - (size - 1) &&
         (write ? c.writable : c.readable);
}

// Protected mode: an access inside an expand-up usable segment with the
// right it needs is one comparison; anything else takes the full checks.
inline uint32_t Cpu::ProtectedLinear(int segment, uint32_t offset, uint32_t size, bool write) {
  const SegmentCache& c = segs[segment];
  if (QEL_LIKELY(PlainSegmentAllows(c, offset, size, write))) return c.base + offset;
  return LinearAddress(kSegmentReference + segment, offset, size, write, false, segment == kSs);
}

// A host-cache tag hit is all a paged access needs: the entries are made by
// a walk that checked the current user/supervisor class's rights (a write
// entry only by a write, which set the dirty bit), and every class change,
// CR3 load, INVLPG and A20 change drops them.
QEL_INLINE uint8_t* Cpu::HostPage(uint32_t linear, bool write) {
  const uint32_t page = linear >> 12;
  const int slot = page & (kHostCacheSize - 1);
  if (write) {
    if (QEL_LIKELY(writeTags[slot] == page)) return writeHosts[slot];
  } else {
    if (QEL_LIKELY(readTags[slot] == page)) return readHosts[slot];
  }
  return RefillHostCache(linear, write);
}

// An access inside one page takes the host-pointer cache inline when its
// segment allows it without the full rules: always in real and virtual-8086
// mode, and in protected mode inside an expand-up segment with the right it
// needs. A cache miss or memory that is not plain RAM goes on at its linear
// address (ReadInPage, WriteInPage); everything else (a page crossing, a
// segment check that needs the full rules) through the out-of-line routines
// in memory_access.cpp.
#define QEL_FAST_LINEAR(size, write)                                  \
  const SegmentCache& c = segs[segment];                              \
  const uint32_t linear = c.base + offset;                            \
  const bool direct = (!(cr0 & 1) || (eflags & kFlagVm) ||            \
                       PlainSegmentAllows(c, offset, size, write)) && \
                      (linear & 0xFFF) <= 0x1000 - (size);            \
  const uint32_t page = linear >> 12;                                 \
  const int slot = page & (kHostCacheSize - 1);

#define QEL_FAST_READ(type, size, readLinear)                          \
  QEL_FAST_LINEAR(size, false)                                      \
  if (QEL_LIKELY(direct)) {                                            \
    if (QEL_LIKELY(readTags[slot] == page)) {                          \
      type value;                                                      \
      std::memcpy(&value, readHosts[slot] + (linear & 0xFFF), size);  \
      return value;                                                    \
    }                                                                  \
    return readLinear(linear);                                         \
  }

#define QEL_FAST_WRITE(size, writeLinear)                              \
  QEL_FAST_LINEAR(size, true)                                      \
  if (QEL_LIKELY(direct)) {                                            \
    if (QEL_LIKELY(writeTags[slot] == page)) {                         \
      std::memcpy(writeHosts[slot] + (linear & 0xFFF), &value, size); \
      return;                                                          \
    }                                                                  \
    writeLinear(linear, value);                                        \
    return;                                                            \
  }

QEL_INLINE uint8_t Cpu::ReadMem8(int segment, uint32_t offset) {
  QEL_FAST_READ(uint8_t, 1, ReadInPage8)
  return ReadMem8Slow(segment, offset);
}

QEL_INLINE uint16_t Cpu::ReadMem16(int segment, uint32_t offset) {
  QEL_FAST_READ(uint16_t, 2, ReadInPage16)
  return ReadMem16Slow(segment, offset);
}

QEL_INLINE uint32_t Cpu::ReadMem32(int segment, uint32_t offset) {
  QEL_FAST_READ(uint32_t, 4, ReadInPage32)
  return ReadMem32Slow(segment, offset);
}

QEL_INLINE void Cpu::WriteMem8(int segment, uint32_t offset, uint8_t value) {
  QEL_FAST_WRITE(1, WriteInPage8)
  WriteMem8Slow(segment, offset, value);
}

QEL_INLINE void Cpu::WriteMem16(int segment, uint32_t offset, uint16_t value) {
  QEL_FAST_WRITE(2, WriteInPage16)
  WriteMem16Slow(segment, offset, value);
}

QEL_INLINE void Cpu::WriteMem32(int segment, uint32_t offset, uint32_t value) {
  QEL_FAST_WRITE(4, WriteInPage32)
  WriteMem32Slow(segment, offset, value);
}

#undef QEL_FAST_READ
#undef QEL_FAST_WRITE
#undef QEL_FAST_LINEAR

// The stack pointer's width is read once: the access between may write
// guest memory, which the compiler cannot tell from the segment cache.
QEL_INLINE void Cpu::Push16(uint16_t value, std::optional<bool> userOverride) {
  const bool wide = segs[kSs].db != 0;
  const uint32_t sp = wide ? regs[kEsp] - 2 : ((regs[kEsp] - 2) & 0xFFFF);
  if (QEL_UNLIKELY(userOverride.has_value())) {
    WriteStack(sp, value, 2, userOverride);
  } else {
    WriteMem16(kSs, sp, value);
  }
  SetStackPointer(sp, wide);
}

QEL_INLINE void Cpu::Push32(uint32_t value, std::optional<bool> userOverride) {
  const bool wide = segs[kSs].db != 0;
  const uint32_t sp = wide ? regs[kEsp] - 4 : ((regs[kEsp] - 4) & 0xFFFF);
  if (QEL_UNLIKELY(userOverride.has_value())) {
    WriteStack(sp, value, 4, userOverride);
  } else {
    WriteMem32(kSs, sp, value);
  }
  SetStackPointer(sp, wide);
}

// A push of an operand-size (16 or 32) value, as far transfers and
// interrupt delivery make them.
inline void PushSized(Cpu& cpu, uint32_t value, int size, std::optional<bool> userOverride = std::nullopt) {
  if (size == 32) {
    cpu.Push32(value, userOverride);
  } else {
    cpu.Push16(static_cast<uint16_t>(value), userOverride);
  }
}

// A repeated string instruction runs at most this many iterations before
// it returns to the run loop, which then sees interrupts and the clock.
inline constexpr uint32_t kSliceIterations = 16384;

QEL_INLINE uint16_t Cpu::Pop16() {
  const bool wide = segs[kSs].db != 0;
  const uint32_t sp = wide ? regs[kEsp] : (regs[kEsp] & 0xFFFF);
  const uint16_t value = ReadMem16(kSs, sp);
  SetStackPointer(sp + 2, wide);
  return value;
}

QEL_INLINE uint32_t Cpu::Pop32() {
  const bool wide = segs[kSs].db != 0;
  const uint32_t sp = wide ? regs[kEsp] : (regs[kEsp] & 0xFFFF);
  const uint32_t value = ReadMem32(kSs, sp);
  SetStackPointer(sp + 4, wide);
  return value;
}

// The sixteen conditions of Jcc, SETcc and LOOPcc by their low four bits.
QEL_INLINE bool Cpu::TestCondition(int condition) const {
  const uint32_t f = eflags;
  bool result;
  switch (condition >> 1) {
    case 0: result = f & kFlagOf; break;
    case 1: result = f & kFlagCf; break;
    case 2: result = f & kFlagZf; break;
    case 3: result = f & (kFlagCf | kFlagZf); break;
    case 4: result = f & kFlagSf; break;
    case 5: result = f & kFlagPf; break;
    case 6: result = ((f >> 7) ^ (f >> 11)) & 1; break;
    default: result = (f & kFlagZf) || (((f >> 7) ^ (f >> 11)) & 1); break;
  }
  return (condition & 1) ? !result : result;
}

// Width-generic register and memory access used by the templated handlers.
template <int W>
QEL_INLINE uint32_t GetRegW(const Cpu& cpu, int n) {
  if constexpr (W == 8) return cpu.GetReg8(n);
  if constexpr (W == 16) return cpu.regs[n] & 0xFFFF;
  return cpu.regs[n];
}

template <int W>
QEL_INLINE void SetRegW(Cpu& cpu, int n, uint32_t value) {
  if constexpr (W == 8) cpu.SetReg8(n, static_cast<uint8_t>(value));
  if constexpr (W == 16) cpu.SetReg16(n, static_cast<uint16_t>(value));
  if constexpr (W == 32) cpu.regs[n] = value;
}

template <int W>
QEL_INLINE uint32_t ReadMemW(Cpu& cpu, int segment, uint32_t offset) {
  if constexpr (W == 8) return cpu.ReadMem8(segment, offset);
  if constexpr (W == 16) return cpu.ReadMem16(segment, offset);
  if constexpr (W == 32) return cpu.ReadMem32(segment, offset);
}

template <int W>
QEL_INLINE void WriteMemW(Cpu& cpu, int segment, uint32_t offset, uint32_t value) {
  if constexpr (W == 8) cpu.WriteMem8(segment, offset, static_cast<uint8_t>(value));
  if constexpr (W == 16) cpu.WriteMem16(segment, offset, static_cast<uint16_t>(value));
  if constexpr (W == 32) cpu.WriteMem32(segment, offset, value);
}

template <int W>
QEL_INLINE uint32_t ReadOperandW(Cpu& cpu, const ModRmOperand& operand) {
  if (operand.isRegister) return GetRegW<W>(cpu, operand.reg);
  return ReadMemW<W>(cpu, operand.segment, operand.offset);
}

template <int W>
QEL_INLINE void WriteOperandW(Cpu& cpu, const ModRmOperand& operand, uint32_t value) {
  if (operand.isRegister) {
    SetRegW<W>(cpu, operand.reg, value);
  } else {
    WriteMemW<W>(cpu, operand.segment, operand.offset, value);
  }
}

QEL_INLINE uint32_t SignExtendByte(uint8_t value) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
}

// Decodes the r/m part of a ModRM byte. Register forms are resolved here;
// memory forms (with their SIB and displacement bytes) out of line, which
// keeps every handler small.
QEL_INLINE ModRmOperand Cpu::DecodeModRm(uint8_t modrm) {
  if ((modrm & 0xC0) == 0xC0) {
    ModRmOperand operand;
    operand.isRegister = true;
    operand.reg = static_cast<uint8_t>(modrm & 7);
    return operand;
  }
  // A plain 16-bit displacement, the most common memory form of real-mode
  // code, is decoded here as well.
  if ((modrm & 0xC7) == 0x06 && !decode.address32) {
    ModRmOperand operand;
    operand.offset = FetchCode16();
    operand.segment = static_cast<uint8_t>(decode.segmentOverride >= 0 ? int{decode.segmentOverride} : int{kDs});
    return operand;
  }
  // So are the 32-bit forms of one base register and no SIB byte, with or
  // without a displacement, the common ones of 32-bit code.
  const int rm = modrm & 7;
  if (decode.address32 && rm != 4 && modrm >= 0x40) {
    ModRmOperand operand;
    uint32_t offset = regs[rm];
    offset += modrm < 0x80 ? SignExtendByte(FetchCode8()) : FetchCode32();
    operand.offset = offset;
    const int defaultSegment = rm == kEbp ? kSs : kDs;
    operand.segment = static_cast<uint8_t>(decode.segmentOverride >= 0 ? int{decode.segmentOverride} : defaultSegment);
    return operand;
  }
  if (decode.address32 && rm != 4 && rm != 5) {
    ModRmOperand operand;
    operand.offset = regs[rm];
    operand.segment = static_cast<uint8_t>(decode.segmentOverride >= 0 ? int{decode.segmentOverride} : int{kDs});
    return operand;
  }
  return DecodeModRmMemory(modrm);
}

}  // namespace qel::x86
