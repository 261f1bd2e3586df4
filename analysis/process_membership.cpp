// Which process a recorded CALL belongs to, and the hash of the call
// graph's grouping key.
#include "analysis/process_identity.h"

namespace qel {
namespace {

// Hashes the four bytes of value one at a time, lowest byte first, xoring each into the state and
// then multiplying by the prime, so values that differ in any byte give different inputs to the
// mix.
uint64_t Fnv1a(uint32_t value) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < 4; ++i) {
    h ^= (value >> (8 * i)) & 0xFF;
    h *= 0x100000001B3ull;
  }
  return h;
}

// Folds v into h, mixing in shifted copies of h, so the order of the combined parts matters:
// swapping two fields gives a different hash.
void Combine(uint64_t& h, uint64_t v) { h ^= v + 0x9E3779B9ull + (h << 6) + (h >> 2); }

}  // namespace

// Each identity kind has its own ownership test. DOS compares the caller's physical address with
// the PSP block, Win16 compares selectors, Win9x compares the PDB, and a context needs all three
// of CR3, TR and CPL to match.
bool ContextBelongsToProcess(const ProcessIdentity& identity, const CallEdge& edge) {
  switch (identity.kind) {
    case kIdentityDos:
      // 0xFFFFFFFF marks a caller with no physical address; the end is summed in 64 bits so a
      // block reaching the top of the 4 GiB space cannot wrap to a small end.
      return edge.callerPhysical != 0xFFFFFFFFu && edge.callerPhysical >= identity.dosDataStart &&
             uint64_t{edge.callerPhysical} < uint64_t{identity.dosDataStart} + identity.dosSizeBytes;
    case kIdentityWin16: {
      // Clearing the low two bits drops the RPL, so 0x1237 and 0x1234 count as the same selector;
      // a null selector never matches.
      const uint16_t ss = edge.ss & ~3u;
      if (ss != 0 && ss == (identity.stackSegment & ~3u)) return true;
      const uint16_t ds = edge.ds & ~3u;
      return ds != 0 && ds == (identity.hinstance & ~3u);
    }
    case kIdentityWin9x:
      // Both sides must be nonzero, so an identity with no PDB address never claims edges whose
      // context is 0.
      return identity.pdbLinear != 0 && edge.contextId != 0 && edge.contextId == identity.pdbLinear;
    default:
      return edge.cr3 == identity.cr3 && edge.tr == identity.tr && edge.cpl == identity.cpl;
  }
}

uint64_t ExecutionContextKeyHash(const ExecutionContextKey& key) {
  uint64_t h = Fnv1a(key.cr3);
  Combine(h, Fnv1a(key.contextId));
  Combine(h, Fnv1a(key.target));
  // tr and htask are packed into one 32-bit word before hashing, e.g. tr=0x28, htask=0x1234 gives
  // 0x00281234.
  Combine(h, Fnv1a((uint32_t{key.tr} << 16) | key.htask));
  Combine(h, Fnv1a(key.cpl));
  return h;
}

}  // namespace qel
