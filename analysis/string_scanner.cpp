// The string scan walks the copy three times: once for ASCII runs and
// twice (even and odd start) for UTF-16LE runs of printable characters.
// The pointer scan then reads every byte offset as a 16-bit, 32-bit and
// seg:off value and keeps those that land on a string start, looked up in
// a bitmap with one bit per byte of RAM.
#include "analysis/string_scanner.h"

#include <algorithm>

#include "analysis/guest_memory.h"

namespace qel {
namespace {

// Preview cap: an ASCII preview takes at most 240 bytes and a UTF-16LE preview at most 240
// characters, however long the string is.
constexpr size_t kPreviewCharacters = 240;

// Only bytes 20h to 7Eh count as printable. Tab, CR, LF and any byte above 7Eh end a run.
bool Printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

std::vector<GuestStringInfo> ScanStrings(const GuestRamSnapshot& snapshot, uint32_t minLength, size_t maxCount,
                                         StringScanStats* stats) {
  std::vector<GuestStringInfo> strings;
  const GuestReader ram(snapshot);
  // A zero maximum returns an empty list before any byte is read.
  if (maxCount == 0) return strings;
  // Runs shorter than three characters are never kept, even when minLength is 0, 1 or 2. For
  // UTF-16LE the minimum counts characters, not bytes.
  const uint64_t minimum = std::max<uint32_t>(minLength, 3);
  const uint8_t* data = ram.Data();
  const uint64_t size = ram.Size();

  size_t asciiCount = 0;
  // Each ASCII run is visited once, because i jumps to the run's end, so the tails of a run are
  // not reported again.
  for (uint64_t i = 0; i < size;) {
    if (!Printable(data[i])) {
      ++i;
      continue;
    }
    uint64_t end = i;
    while (end < size && Printable(data[end])) ++end;
    if (end - i >= minimum) {
      // Once maxCount ASCII strings are kept, the next run long enough sets the flag and ends this
      // pass. Shorter runs before it do not set the flag.
      if (asciiCount >= maxCount) {
        if (stats) stats->asciiTruncated = true;
        break;
      }
      GuestStringInfo info;
      info.offset = static_cast<uint32_t>(i);
      info.length = static_cast<uint32_t>(end - i);
      info.kind = 0;
      info.preview = PrintableName(ram.Bytes(i, std::min<uint64_t>(end - i, kPreviewCharacters)));
      strings.push_back(std::move(info));
      ++asciiCount;
    }
    i = end;
  }

  size_t utf16Count = 0;
  // Phase 0 tests even offsets and phase 1 odd ones, since the inner loop steps by two. The count
  // test only stops the loop after truncation, which pushes utf16Count above maxCount.
  for (uint64_t phase = 0; phase < 2 && utf16Count < maxCount + 1; ++phase) {
    for (uint64_t i = phase; i + 1 < size;) {
      // A character is a printable low byte followed by a zero high byte, e.g. 41h 00h.
      if (!(Printable(data[i]) && data[i + 1] == 0)) {
        i += 2;
        continue;
      }
      uint64_t end = i;
      while (end + 1 < size && Printable(data[end]) && data[end + 1] == 0) end += 2;
      // end - i is always even. For example, a run from offset 100 to 110 gives five characters
      // and a stored length of 10 bytes.
      const uint64_t characters = (end - i) / 2;
      if (characters >= minimum) {
        if (utf16Count >= maxCount) {
          if (stats) stats->utf16Truncated = true;
          // Raising the count above maxCount makes the phase loop's test fail, so the odd phase is
          // skipped as well.
          utf16Count = maxCount + 1;
          break;
        }
        GuestStringInfo info;
        info.offset = static_cast<uint32_t>(i);
        info.length = static_cast<uint32_t>(characters * 2);
        info.kind = 1;
        for (uint64_t k = 0; k < characters && k < kPreviewCharacters; ++k) {
          // Only the low byte of each character is taken, and the run test has already made it
          // printable.
          info.preview += static_cast<wchar_t>(data[i + k * 2]);
        }
        strings.push_back(std::move(info));
        ++utf16Count;
      }
      i = end + 2;  // the pair that ended the run is skipped
    }
  }
  // The ASCII and UTF-16LE results are merged into one list ordered by offset, with the kind as
  // tie-break.
  std::sort(strings.begin(), strings.end(), [](const GuestStringInfo& a, const GuestStringInfo& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.kind < b.kind;
  });
  return strings;
}

// Returns true only when the value hits a string start and there is room. The first hit past the
// maximum sets truncated, which ends the caller's sweep.
bool AcceptPointerXref(PointerXrefScan& scan, uint32_t from, uint64_t to, uint32_t kind) {
  if (!scan.IsTarget(to)) return false;
  if (scan.found.size() >= scan.maxCount) {
    scan.truncated = true;
    return false;
  }
  scan.found.push_back({from, static_cast<uint32_t>(to), kind});
  return true;
}

std::vector<PointerXref> ScanPointerXrefs(const GuestRamSnapshot& snapshot, const std::vector<GuestStringInfo>& strings,
                                          uint32_t dsBase, uint32_t csBase, size_t maxCount, bool* truncated) {
  const GuestReader ram(snapshot);
  // Nothing is scanned without strings, with a zero maximum, or with fewer than two bytes, since
  // every candidate needs at least one 16-bit word.
  if (strings.empty() || maxCount == 0 || ram.Size() < 2) return {};
  PointerXrefScan scan;
  scan.maxCount = maxCount;
  scan.targetLimit = ram.Size();
  // The bitmap has one bit per RAM byte, rounded up to whole 64-bit words. For example, 100 bytes
  // need two words.
  scan.targets.assign(static_cast<size_t>((ram.Size() + 63) / 64), 0);
  for (const GuestStringInfo& s : strings) {
    // Offset 130 sets bit 2 (130 & 63) of word 2 (130 >> 6). A string starting past the copy is
    // not marked.
    if (s.offset < scan.targetLimit) scan.targets[s.offset >> 6] |= uint64_t{1} << (s.offset & 63);
  }
  const uint8_t* data = ram.Data();
  const uint64_t size = ram.Size();
  // Every byte offset is tried, overlapping its neighbours. The sweep stops as soon as a hit past
  // the maximum sets truncated.
  for (uint64_t f = 0; f + 2 <= size && !scan.truncated; ++f) {
    const uint32_t w = data[f] | (data[f + 1] << 8);
    const uint32_t from = static_cast<uint32_t>(f);
    // The candidate is the segment base plus the word. For example, dsBase 10000h and word 20h
    // give 10020h. The sum is formed in 64 bits so it cannot wrap.
    if (uint64_t{dsBase} + w < 0x100000000ull) AcceptPointerXref(scan, from, uint64_t{dsBase} + w, 2);
    if (uint64_t{csBase} + w < 0x100000000ull) AcceptPointerXref(scan, from, uint64_t{csBase} + w, 3);
    if (f + 4 <= size) {
      const uint32_t s = data[f + 2] | (data[f + 3] << 8);
      // The four bytes at f are read as a little-endian 32-bit pointer, offset word low and
      // segment word high.
      AcceptPointerXref(scan, from, w | (s << 16), 0);
      // The same four bytes are also read as a real-mode far pointer. For example, segment 1234h
      // and offset 0010h give 12350h.
      AcceptPointerXref(scan, from, uint64_t{s} * 16 + w, 1);
    }
  }
  if (truncated) *truncated = scan.truncated;
  return std::move(scan.found);
}

// Any kind outside 0 to 3 gets the generic label.
const wchar_t* PointerKindName(uint32_t kind) {
  switch (kind) {
    case 0: return L"PTR32";
    case 1: return L"FAR16";
    case 2: return L"DS:OFF";
    case 3: return L"CS:OFF";
    default: return L"PTR";
  }
}

}  // namespace qel
