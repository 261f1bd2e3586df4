// REP MOVS and REP STOS with paging on: the slice is split at every page end
// of the source and the destination, each piece is translated and handed to
// the machine's block copy or fill. A page fault part-way keeps the pieces
// already done in ESI, EDI and ECX, so the restarted instruction goes on
// where it stopped, as a repeated string instruction does on the processor.
#include "x86/cpu_inline.h"

namespace qel::x86 {

bool Cpu::TryPagedBulkString(uint8_t opcode, int width, bool address32Mode, int segment, uint32_t count,
                             uint32_t start) {
  const bool movs = opcode == 0xA4 || opcode == 0xA5;
  const uint32_t size = static_cast<uint32_t>(width / 8);
  const uint32_t elements = count < kSliceIterations ? count : kSliceIterations;
  const uint32_t bytes = elements * size;
  if (bytes == 0) return false;
  const uint64_t addressLimit = address32Mode ? 0x100000000ull : 0x10000ull;
  const uint32_t di = address32Mode ? regs[kEdi] : (regs[kEdi] & 0xFFFF);
  const uint32_t si = address32Mode ? regs[kEsi] : (regs[kEsi] & 0xFFFF);
  if (uint64_t{di} + bytes > addressLimit) return false;
  if (movs && uint64_t{si} + bytes > addressLimit) return false;
  Machine& m = *machine;
  const uint32_t destination = LinearAddress(kSegmentReference + kEs, di, bytes, true, false, false);
  const uint32_t source =
      movs ? LinearAddress(kSegmentReference + segment, si, bytes, false, false, segment == kSs) : 0;
  const bool user = CurrentPrivilege() == 3;
  const uint32_t value = GetReg(kEax, width);
  uint32_t done = 0;
  auto commit = [&]() { CommitBulkString(address32Mode, di, si, count, done, done / size, movs); };
  try {
    while (done < bytes) {
      uint32_t chunk = bytes - done;
      const uint32_t toDestinationEnd = 0x1000 - ((destination + done) & 0xFFF);
      if (chunk > toDestinationEnd) chunk = toDestinationEnd;
      if (movs) {
        const uint32_t toSourceEnd = 0x1000 - ((source + done) & 0xFFF);
        if (chunk > toSourceEnd) chunk = toSourceEnd;
      }
      chunk -= chunk % size;
      if (chunk == 0) break;
      bool ok;
      if (movs) {
        const uint32_t from = Translate(source + done, false, user);
        const uint32_t to = Translate(destination + done, true, user);
        ok = m.FastCopyPhysical(to, from, chunk);
      } else {
        ok = m.FastFillPhysical(Translate(destination + done, true, user), chunk, value, size);
      }
      if (!ok) break;
      done += chunk;
    }
  } catch (...) {
    commit();
    throw;
  }
  if (done == 0) return false;
  commit();
  const uint32_t remaining = address32Mode ? regs[kEcx] : (regs[kEcx] & 0xFFFF);
  if (remaining != 0) {
    ++repRewinds;
    eip = start & EipMask();
  }
  return true;
}

}  // namespace qel::x86
