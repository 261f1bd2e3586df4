// String instructions. A repeated instruction runs in slices of at most
// 16384 iterations, one slice per step, with EIP set back to the
// instruction between slices so the run loop stays responsive. REP MOVS and
// REP STOS over plain RAM with DF clear go to the machine's block copy and
// fill: in one call per slice with paging off, page by page with it on
// (paged_string.cpp). Under the trap flag the slice is one iteration, so
// the single-step trap follows every element, as a debugger tracing the
// instruction expects.
#include "x86/alu.h"
#include "x86/cpu_inline.h"

namespace qel::x86 {

// Moves DI (and SI) past the bytes a bulk string pass moved, takes the
// elements off the count and charges the pass.
void Cpu::CommitBulkString(bool address32Mode, uint32_t di, uint32_t si, uint32_t count, uint32_t bytes,
                           uint32_t elements, bool movs) {
  if (address32Mode) {
    regs[kEdi] += bytes;
    if (movs) regs[kEsi] += bytes;
    regs[kEcx] -= elements;
  } else {
    SetReg16(kEdi, static_cast<uint16_t>(di + bytes));
    if (movs) SetReg16(kEsi, static_cast<uint16_t>(si + bytes));
    SetReg16(kEcx, static_cast<uint16_t>(count - elements));
  }
  machine->statCounters[kStatBulkStringBytes] += bytes;
  cycles += (uint64_t{bytes} + 3) / 4;
}

namespace {

uint32_t ReadElement(Cpu& cpu, int segment, uint32_t offset, int width) {
  if (width == 8) return cpu.ReadMem8(segment, offset);
  if (width == 16) return cpu.ReadMem16(segment, offset);
  return cpu.ReadMem32(segment, offset);
}

void WriteElement(Cpu& cpu, int segment, uint32_t offset, int width, uint32_t value) {
  if (width == 8) {
    cpu.WriteMem8(segment, offset, static_cast<uint8_t>(value));
  } else if (width == 16) {
    cpu.WriteMem16(segment, offset, static_cast<uint16_t>(value));
  } else {
    cpu.WriteMem32(segment, offset, value);
  }
}

}  // namespace

bool Cpu::TryBulkString(uint8_t opcode, int width, bool address32Mode, RepeatMode repeatMode, int segment,
                        uint32_t count, uint32_t start) {
  const bool movs = opcode == 0xA4 || opcode == 0xA5;
  const bool stos = opcode == 0xAA || opcode == 0xAB;
  if (repeatMode == RepeatMode::kNone || (eflags & kFlagDf) || !(movs || stos)) return false;
  if (cr0 & 0x80000000u) return TryPagedBulkString(opcode, width, address32Mode, segment, count, start);
  const uint32_t elements = count < kSliceIterations ? count : kSliceIterations;
  const uint32_t bytes = elements * (width / 8);
  if (bytes == 0) return false;
  const uint64_t addressLimit = address32Mode ? 0x100000000ull : 0x10000ull;
  const uint32_t di = address32Mode ? regs[kEdi] : (regs[kEdi] & 0xFFFF);
  const uint32_t si = address32Mode ? regs[kEsi] : (regs[kEsi] & 0xFFFF);
  if (uint64_t{di} + bytes > addressLimit) return false;
  if (movs && uint64_t{si} + bytes > addressLimit) return false;
  Machine& m = *machine;
  const uint32_t destination =
      m.ApplyA20Mask(LinearAddress(kSegmentReference + kEs, di, bytes, true, false, false));
  bool done;
  if (movs) {
    const uint32_t source =
        m.ApplyA20Mask(LinearAddress(kSegmentReference + segment, si, bytes, false, false, segment == kSs));
    done = m.FastCopyPhysical(destination, source, bytes);
  } else {
    done = m.FastFillPhysical(destination, bytes, GetReg(kEax, width), width / 8);
  }
  if (!done) return false;
  CommitBulkString(address32Mode, di, si, count, bytes, elements, movs);
  const uint32_t remaining = address32Mode ? regs[kEcx] : (regs[kEcx] & 0xFFFF);
  if (remaining != 0) {
    ++repRewinds;
    eip = start & EipMask();
  }
  return true;
}

void Cpu::ExecuteString(uint8_t opcode, int width, bool address32Mode, RepeatMode repeatMode, int segment,
                        uint32_t start) {
  const bool io = opcode >= 0x6C && opcode <= 0x6F;
  const uint16_t port = static_cast<uint16_t>(regs[kEdx]);
  if (io) CheckIoPermission(port, width);
  const bool repeated = repeatMode != RepeatMode::kNone;
  uint32_t count = 0;
  uint32_t limit = 1;
  if (repeated) {
    count = address32Mode ? regs[kEcx] : (regs[kEcx] & 0xFFFF);
    if (count == 0) return;
    // Traced, a repeated instruction takes one element per step: the step
    // then traps with EIP back at the instruction (its prefixes included)
    // while elements remain, and after it once the count or the condition
    // ends it. The flag cannot change during a string instruction.
    if (!(eflags & kFlagTf)) {
      if (TryBulkString(opcode, width, address32Mode, repeatMode, segment, count, start)) return;
      limit = kSliceIterations;
    }
  }
  Machine& m = *machine;
  const uint32_t bytes = static_cast<uint32_t>(width / 8);
  const uint32_t step = (eflags & kFlagDf) ? static_cast<uint32_t>(-static_cast<int32_t>(bytes)) : bytes;
  const uint32_t addressMask = address32Mode ? 0xFFFFFFFFu : 0xFFFFu;
  const uint8_t kind = opcode & 0xFE;
  const bool usesSource = kind == 0x6E || kind == 0xA4 || kind == 0xA6 || kind == 0xAC;
  const bool usesDestination = kind == 0x6C || kind == 0xA4 || kind == 0xA6 || kind == 0xAA || kind == 0xAE;
  const bool compares = kind == 0xA6 || kind == 0xAE;
  const bool planarCopy = kind == 0xA4 && width > 8 && m.IsVideoPlanar() && m.VgaWriteMode() == 1;
  uint32_t iterations = 0;
  bool endedByCondition = false;
  while (iterations < limit) {
    const uint32_t si = regs[kEsi] & addressMask;
    const uint32_t di = regs[kEdi] & addressMask;
    switch (kind) {
      case 0x6C: {
        // The destination is checked and translated before the port is read,
        // so a fault loses no device data.
        const uint32_t linear = LinearAddress(kSegmentReference + kEs, di, bytes, true, false, false);
        PhysicalFor(linear, true);
        if (width == 32 && (linear & 0xFFF) > 0xFFC) PhysicalFor(linear + 3, true);
        if (width == 16 && (linear & 0xFFF) == 0xFFF) PhysicalFor(linear + 1, true);
        WriteElement(*this, kEs, di, width, m.ReadPort(port, bytes));
        break;
      }
      case 0x6E:
        m.WritePort(port, ReadElement(*this, segment, si, width), bytes);
        // A write to the host bridge may have changed the shadow RAM map
        // the next element is read through.
        SyncMemoryMap();
        break;
      case 0xA4: {
        if (planarCopy) {
          const uint32_t source = PhysicalFor(LinearAddress(kSegmentReference + segment, si, bytes, false, false,
                                                            segment == kSs),
                                              false);
          const uint32_t destination =
              PhysicalFor(LinearAddress(kSegmentReference + kEs, di, bytes, true, false, false), true);
          if (source >= 0xA0000 && source + bytes <= 0xB0000 && destination >= 0xA0000 &&
              destination + bytes <= 0xB0000) {
            for (uint32_t i = 0; i < bytes; ++i) m.WritePhysical8(destination + i, m.ReadPhysical8(source + i));
            m.statCounters[kStatPlanarStringBytes] += bytes;
            break;
          }
        }
        WriteElement(*this, kEs, di, width, ReadElement(*this, segment, si, width));
        break;
      }
      case 0xA6: {
        const uint32_t a = ReadElement(*this, segment, si, width);
        const uint32_t b = ReadElement(*this, kEs, di, width);
        AluComputeWidth(width, kSub, a, b, eflags);
        break;
      }
      case 0xAA:
        WriteElement(*this, kEs, di, width, GetReg(kEax, width));
        break;
      case 0xAC:
        SetReg(kEax, width, ReadElement(*this, segment, si, width));
        break;
      default:
        AluComputeWidth(width, kSub, GetReg(kEax, width), ReadElement(*this, kEs, di, width), eflags);
        break;
    }
    if (usesSource) regs[kEsi] = (regs[kEsi] & ~addressMask) | ((si + step) & addressMask);
    if (usesDestination) regs[kEdi] = (regs[kEdi] & ~addressMask) | ((di + step) & addressMask);
    ++iterations;
    if (!repeated) break;
    --count;
    regs[kEcx] = (regs[kEcx] & ~addressMask) | (count & addressMask);
    if (compares) {
      const bool zf = (eflags & kFlagZf) != 0;
      if ((repeatMode == RepeatMode::kRepe && !zf) || (repeatMode == RepeatMode::kRepne && zf)) {
        endedByCondition = true;
        break;
      }
    }
    if (count == 0) break;
  }
  if (io) {
    RefreshAfterMachineCall();
    cycles += 2ull * iterations;
  } else {
    const uint64_t charge = (uint64_t{bytes} * iterations + 3) / 4;
    cycles += charge > 0 ? charge : 1;
  }
  if (repeated && count != 0 && !endedByCondition && iterations == limit) {
    eip = start & EipMask();
    ++repRewinds;
  }
}

}  // namespace qel::x86
