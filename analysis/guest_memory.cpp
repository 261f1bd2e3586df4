// Bounded reads, page-table walks over the RAM copy and the scanners'
// shared text routines.
#include "analysis/guest_memory.h"

#include <cwctype>

namespace qel {

// The result is a physical offset into the RAM copy. With paging on, bits 31-22 of `linear` pick
// the directory entry, bits 21-12 the table entry, and bits 11-0 are kept as the offset. For
// example, 00401234h uses entry 1 of the directory and entry 1 of its table, then frame | 234h.
bool AddressSpace::Translate(uint32_t linear, uint32_t& physical) const {
  if (!paging_) {
    if (!ram_.Has(linear, 1)) return false;
    physical = linear;
    return true;
  }
  const uint64_t pdeAddress = uint64_t{cr3_ & 0xFFFFF000u} + (linear >> 22) * 4;
  if (!ram_.Has(pdeAddress, 4)) return false;
  const uint32_t pde = ram_.U32(pdeAddress);
  // The masked test passes only when the present bit is set and the page-size bit is clear, so a 4
  // MiB page never translates.
  if ((pde & 0x81) != 1) return false;
  const uint64_t pteAddress = uint64_t{pde & 0xFFFFF000u} + ((linear >> 12) & 0x3FF) * 4;
  if (!ram_.Has(pteAddress, 4)) return false;
  const uint32_t pte = ram_.U32(pteAddress);
  if ((pte & 1) == 0) return false;
  const uint32_t result = (pte & 0xFFFFF000u) | (linear & 0xFFF);
  // A present entry can name a frame beyond the copy; such an address fails rather than reading
  // past the end.
  if (!ram_.Has(result, 1)) return false;
  physical = result;
  return true;
}

// Each page is translated on its own. A read of 4 bytes from 0FFEh becomes 2 bytes from page 0 and
// 2 bytes from page 1, which may lie in unrelated frames.
bool AddressSpace::Read(uint32_t linear, uint32_t count, std::vector<uint8_t>& out) const {
  out.clear();
  out.reserve(count);
  uint64_t at = linear;
  const uint64_t end = uint64_t{linear} + count;
  // A read may end exactly at 4 GiB. Past it the call fails with `out` already empty.
  if (end > 0x100000000ull) return false;
  while (at < end) {
    // Setting the low 12 bits and adding 1 gives the next 4 KiB boundary, for example 0FFEh gives
    // 1000h.
    const uint64_t pageEnd = (at | 0xFFF) + 1;
    const uint64_t chunk = (pageEnd < end ? pageEnd : end) - at;
    uint32_t physical = 0;
    if (!Translate(static_cast<uint32_t>(at), physical) || !ram_.Has(physical, chunk)) {
      out.clear();
      return false;
    }
    const auto bytes = ram_.Bytes(physical, chunk);
    out.insert(out.end(), bytes.begin(), bytes.end());
    at += chunk;
  }
  return true;
}

std::vector<PageMapping> AddressSpace::Mappings() const {
  std::vector<PageMapping> out;
  if (!paging_) {
    // With paging off, each whole page of the copy maps to itself; a partial last page is left
    // out.
    for (uint64_t p = 0; p + 4096 <= ram_.Size(); p += 4096) {
      out.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(p)});
    }
    return out;
  }
  const uint64_t directory = cr3_ & 0xFFFFF000u;
  // A directory that does not fit wholly in the copy gives no mappings at all.
  if (!ram_.Has(directory, 4096)) return out;
  for (uint32_t d = 0; d < 1024; ++d) {
    const uint32_t pde = ram_.U32(directory + d * 4);
    if ((pde & 0x81) != 1) continue;
    const uint64_t table = pde & 0xFFFFF000u;
    if (!ram_.Has(table, 4096)) continue;
    for (uint32_t t = 0; t < 1024; ++t) {
      const uint32_t pte = ram_.U32(table + t * 4);
      if ((pte & 1) == 0) continue;
      const uint32_t frame = pte & 0xFFFFF000u;
      if (!ram_.Has(frame, 4096)) continue;
      out.push_back({(d << 22) | (t << 12), frame});
    }
  }
  return out;
}

std::wstring PrintableName(std::span<const uint8_t> bytes) {
  std::wstring text;
  for (uint8_t b : bytes) {
    if (b == 0) break;
    text += GuestTextChar(b);
  }
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

std::wstring HexText(uint32_t value, int width) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text;
  // The do-while makes a value of 0 give "0". With 1Ah and width 4 the result is "001A".
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), L'0');
  return text;
}

std::wstring PathBaseName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 == path.size()) return path;
  return path.substr(slash + 1);
}

std::wstring DecimalText(uint64_t value) { return std::to_wstring(value); }

}  // namespace qel
