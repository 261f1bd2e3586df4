// Guest memory as the debugger sees it: bytes by physical or linear
// address, page-table walks through the current or any other CR3, the
// search for a linear alias of a physical address, page enumeration, the
// RAM copy for scans and the protected-mode descriptor list.
//
// Nothing here raises a guest fault or counts in the page statistics, and
// reading display memory leaves the adapter's latches as they were, so
// looking at the guest never changes what it does next.
#include <cstdio>
#include <exception>

#include "common/text.h"
#include "machine/machine.h"

namespace qel {

namespace {

// Formats up to two 32-bit values into a 128-byte buffer, which snprintf truncates if needed, then
// widens the text; for example "%08X" with 1234h gives "00001234".
std::wstring Format(const char* format, uint32_t a, uint32_t b = 0) {
  char text[128];
  std::snprintf(text, sizeof(text), format, a, b);
  return Utf8ToWide(text);
}

// Joins a fixed wide prefix to the exception's narrow message, converted from UTF-8.
std::wstring WithPrefix(const wchar_t* prefix, const std::exception& e) { return prefix + Utf8ToWide(e.what()); }

// Both translation walks report this when a directory entry has its page-size bit 7 set.
constexpr const wchar_t* kFourMegabytePages = L"4 MB pages are not supported by this 486 core/debugger.";

}  // namespace

// ---- building blocks (machine lock held, or on the machine thread) ----

uint8_t Machine::PeekPhysical8(uint32_t physical) {
  // The order matters: display memory answers first, then the upper memory area, then RAM. An
  // address past installed RAM reads FFh.
  if (video.ClaimsAddress(physical)) return video.PeekMemory8(physical);
  if (InUpperArea(physical)) return UpperAreaByte(physical);
  return physical < ram.size() ? ram[physical] : 0xFF;
}

// A byte written into the upper memory area goes where the guest's own
// write would: to shadow RAM, or nowhere.
void Machine::PokePhysical8(uint32_t physical, uint8_t value, bool keepFrozen) {
  if (keepFrozen) IsFrozen(physical, value);
  if (video.ClaimsAddress(physical)) {
    video.WriteMemory8(physical, value);
  } else if (InUpperArea(physical)) {
    WriteUpperArea(physical, value);
  } else if (physical < ram.size()) {
    ram[physical] = value;
  }
}

uint32_t Machine::ReadPageTableDword(uint32_t physical) {
  uint32_t value = 0;
  // The dword is built little-endian, and each byte's address is A20-masked on its own. Bytes 78
  // 56 34 12 give 12345678h.
  for (uint32_t k = 0; k < 4; ++k) value |= uint32_t{PeekPhysical8(ApplyA20Mask(physical + k))} << (8 * k);
  return value;
}

bool Machine::TryReadPageTableDword(uint32_t physical, uint32_t& value) {
  for (uint32_t k = 0; k < 4; ++k) {
    // All four masked byte addresses must lie inside installed RAM; otherwise the read fails and
    // value is left untouched.
    if (ApplyA20Mask(physical + k) >= ram.size()) return false;
  }
  value = ReadPageTableDword(physical);
  return true;
}

bool Machine::TranslateLinear(uint32_t linear, uint32_t& physical, std::wstring& error) {
  // With CR0 bit 31 clear, paging is off, and the linear address only passes through the A20 mask.
  if ((cpu.cr0 & 0x80000000u) == 0) {
    physical = ApplyA20Mask(linear);
    return true;
  }
  // Bits 31–22 select the directory entry and bits 21–12 the table entry, at 4 bytes each. For
  // linear 00403123h this reads PDE 1 at directory+4 and PTE 3 at table+12, and the physical
  // address is frame|123h.
  const uint32_t pdeAddress = (cpu.cr3 & 0xFFFFF000u) + (linear >> 22) * 4;
  const uint32_t pde = ReadPageTableDword(pdeAddress);
  if ((pde & 1) == 0) {
    error = Format("Linear %08X: PDE at %08X is not present.", linear, pdeAddress);
    return false;
  }
  if (pde & 0x80) {
    error = kFourMegabytePages;
    return false;
  }
  const uint32_t pteAddress = (pde & 0xFFFFF000u) + ((linear >> 12) & 0x3FF) * 4;
  const uint32_t pte = ReadPageTableDword(pteAddress);
  if ((pte & 1) == 0) {
    error = Format("Linear %08X: PTE at %08X is not present.", linear, pteAddress);
    return false;
  }
  // The A20 mask is applied again to the final physical address, after the page frame and offset
  // are joined.
  physical = ApplyA20Mask((pte & 0xFFFFF000u) | (linear & 0xFFF));
  return true;
}

// Walks the tables of any CR3, whether or not paging is on. Every table dword and the resulting
// address must lie inside installed RAM.
bool Machine::TranslateWithCr3(uint32_t cr3, uint32_t linear, uint32_t& physical, std::wstring& error) {
  uint32_t pde = 0;
  if (!TryReadPageTableDword((cr3 & 0xFFFFF000u) + (linear >> 22) * 4, pde)) {
    error = L"PDE lies outside installed RAM.";
    return false;
  }
  if ((pde & 1) == 0) {
    error = L"PDE is not present.";
    return false;
  }
  if (pde & 0x80) {
    error = kFourMegabytePages;
    return false;
  }
  uint32_t pte = 0;
  if (!TryReadPageTableDword((pde & 0xFFFFF000u) + ((linear >> 12) & 0x3FF) * 4, pte)) {
    error = L"PTE lies outside installed RAM.";
    return false;
  }
  if ((pte & 1) == 0) {
    error = L"PTE is not present.";
    return false;
  }
  // With A20 off, only frame bits 19–12 are kept, so the page always resolves below 1 MB.
  const uint32_t frame = a20Enabled ? (pte & 0xFFFFF000u) : (pte & 0xFF000u);
  physical = frame | (linear & 0xFFF);
  if (physical >= ram.size()) {
    error = L"Mapped physical address lies outside installed RAM.";
    return false;
  }
  return true;
}

// Each byte is translated on its own, so a dword that straddles a page boundary joins bytes from
// two mappings. The walk fails if any of the four bytes is unmapped.
bool Machine::ReadLinearDwordInAddressSpace(uint32_t cr3, uint32_t linear, uint32_t& value) {
  uint32_t result = 0;
  std::wstring ignored;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t physical = 0;
    if (!TranslateWithCr3(cr3, linear + k, physical, ignored)) return false;
    result |= uint32_t{PeekPhysical8(physical)} << (8 * k);
  }
  value = result;
  return true;
}

void Machine::BuildSelectorList(uint32_t tableBase, uint32_t tableLimit, uint8_t table,
                                std::vector<SelectorInfo>& out) {
  // A selector names at most 8192 descriptors, whatever limit the guest
  // wrote into the table register.
  uint32_t last = tableLimit & 0xFFFFFFF8u;
  // The limit is rounded down to a whole descriptor and capped at the last of the 8192 slots. For
  // example, limit 27h gives last = 20h, which lists the slots at 8, 10h, 18h and 20h.
  if (last > 8191 * 8) last = 8191 * 8;
  // Slot 0 is the null descriptor and is never listed, so a limit below 8 yields nothing.
  if (last < 8) return;
  const bool paging = (cpu.cr0 & 0x80000000u) != 0;
  std::wstring ignored;
  for (uint32_t offset = 8; offset <= last; offset += 8) {
    uint8_t d[8];
    bool readable = true;
    for (uint32_t k = 0; k < 8 && readable; ++k) {
      uint32_t physical = ApplyA20Mask(tableBase + offset + k);
      // With paging on, each descriptor byte goes through the current CR3 separately; an unmapped
      // byte drops the whole descriptor.
      if (paging) readable = TranslateWithCr3(cpu.cr3, tableBase + offset + k, physical, ignored);
      if (readable) d[k] = PeekPhysical8(physical);
    }
    // Only descriptors with the present bit (bit 7) and the code/data bit (bit 4) both set are
    // kept; system descriptors and gates are skipped.
    if (!readable || (d[5] & 0x90) != 0x90) continue;
    uint32_t limit = (uint32_t{d[6] & 0x0Fu} << 16) | (uint32_t{d[1]} << 8) | d[0];
    // The granularity bit counts the limit in 4 KB units, so a limit of FFFFFh becomes FFFFFFFFh.
    if (d[6] & 0x80) limit = (limit << 12) | 0xFFF;
    const uint32_t base = (uint32_t{d[7]} << 24) | (uint32_t{d[4]} << 16) | (uint32_t{d[3]} << 8) | d[2];
    uint32_t physicalBase = ApplyA20Mask(base);
    if (paging && !TranslateWithCr3(cpu.cr3, base, physicalBase, ignored)) continue;
    // Segments whose base does not resolve into installed RAM are left out.
    if (physicalBase >= ram.size()) continue;
    // The selector is the slot offset with the table bit (bit 2) set for the LDT, with RPL 0. The
    // last field is the D/B bit, bit 6 of byte 6.
    out.push_back(SelectorInfo{static_cast<uint16_t>(offset | (uint32_t{table} << 2)), base, physicalBase, limit,
                               d[5], table, static_cast<uint8_t>((d[6] >> 6) & 1)});
  }
}

// ---- operations of the debugger window ----

namespace {

// The byte-wise walk both debugger memory operations share: the checks, the
// lock, the translation of each byte's address and the error text.
template <typename M, typename Visit>
bool WalkDebugMemory(M& m, uint32_t address, bool linear, uint64_t count, bool hasBuffer,
                     const wchar_t* pauseText, const wchar_t* failurePrefix, std::wstring& error, Visit visit) {
  error.clear();
  // A null buffer is accepted only when nothing is to be copied.
  if (!hasBuffer && count > 0) {
    error = L"Invalid debugger memory buffer.";
    return false;
  }
  // The guest must be inspectable before the lock is taken; otherwise the caller's pause message
  // is returned.
  if (!m.IsInspectable()) {
    error = pauseText;
    return false;
  }
  try {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    for (uint64_t i = 0; i < count; ++i) {
      // The address wraps at 4 GB; for example, FFFFFFFFh plus one continues at 0.
      uint32_t a = static_cast<uint32_t>(address + i);
      // A failed translation ends the walk, and bytes visited before it keep their effect.
      // TranslateLinear writes the result over a, which is then the physical address.
      if (linear && !m.TranslateLinear(a, a, error)) return false;
      visit(i, a);
    }
    return true;
  } catch (const std::exception& e) {
    // Any std::exception thrown inside the walk becomes error text behind the operation's prefix.
    error = WithPrefix(failurePrefix, e);
    return false;
  }
}

}  // namespace

bool Machine::DebugReadMemory(uint32_t address, bool linear, uint8_t* buffer, uint64_t count, std::wstring& error) {
  return WalkDebugMemory(*this, address, linear, count, buffer != nullptr, L"Pause the guest before inspecting memory.",
                         L"Memory read failed: ", error,
                         [&](uint64_t i, uint32_t physical) { buffer[i] = PeekPhysical8(physical); });
}

bool Machine::DebugWriteMemory(uint32_t address, bool linear, const uint8_t* bytes, uint64_t count,
                               std::wstring& error) {
  bool wrote = false;
  const bool ok = WalkDebugMemory(*this, address, linear, count, bytes != nullptr,
                                  L"Pause the guest before modifying memory.", L"Memory write failed: ", error,
                                  [&](uint64_t i, uint32_t physical) {
                                    PokePhysical8(physical, bytes[i], true);
                                    wrote = true;
                                  });
  // The caches are flushed whenever at least one byte went through, even if the walk later
  // returned false.
  if (wrote) {
    // Edited code or page tables must not be served from the processor's
    // cached translations and code window, also when the write stopped at
    // an unmapped page part-way.
    std::lock_guard<MachineMutex> guard(machineLock);
    cpu.FlushTlb();
    cpu.FlushAddressCaches();
  }
  return ok;
}

bool Machine::LinearToPhysical(uint32_t linear, uint32_t& physical, std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before resolving linear-to-physical mappings.";
    return false;
  }
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    return TranslateLinear(linear, physical, error);
  } catch (const std::exception& e) {
    error = WithPrefix(L"Linear-to-physical mapping lookup failed: ", e);
    return false;
  }
}

bool Machine::TranslateInAddressSpace(uint32_t cr3, uint32_t linear, uint32_t& physical, std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before resolving an address-space mapping.";
    return false;
  }
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    // The identity answer applies only to the current address space while paging is off. Any other
    // CR3 is still walked through its tables.
    if ((cpu.cr0 & 0x80000000u) == 0 && cr3 == cpu.cr3) {
      physical = ApplyA20Mask(linear);
      return true;
    }
    return TranslateWithCr3(cr3, linear, physical, error);
  } catch (const std::exception& e) {
    error = WithPrefix(L"Address-space mapping lookup failed: ", e);
    return false;
  }
}

bool Machine::FindLinearAlias(uint32_t physical, uint32_t& linear, std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before resolving physical-to-linear mappings.";
    return false;
  }
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    if ((cpu.cr0 & 0x80000000u) == 0) {
      linear = physical;
      return true;
    }
    // Unlike ReadPageTableDword, this reader applies no A20 mask and no RAM bound.
    auto peek32 = [this](uint32_t a) {
      uint32_t v = 0;
      for (uint32_t k = 0; k < 4; ++k) v |= uint32_t{PeekPhysical8(a + k)} << (8 * k);
      return v;
    };
    const uint32_t directory = cpu.cr3 & 0xFFFFF000u;
    for (uint32_t d = 0; d < 1024; ++d) {
      const uint32_t pde = peek32(directory + d * 4);
      if ((pde & 1) == 0) continue;
      // A directory entry with bit 7 set maps 4 MB directly. It matches when bits 31–22 agree with
      // the physical address. For example, PDE 00C00083h in slot d and physical 00C12345h give
      // linear (d<<22)|12345h.
      if (pde & 0x80) {
        if ((physical ^ pde) < 0x400000u) {
          linear = (d << 22) | (physical & 0x3FFFFF);
          return true;
        }
        continue;
      }
      const uint32_t table = pde & 0xFFFFF000u;
      for (uint32_t t = 0; t < 1024; ++t) {
        const uint32_t pte = peek32(table + t * 4);
        // The tables are searched in directory order, so the lowest linear address that maps the
        // page is returned.
        if ((pte & 1) && (pte & 0xFFFFF000u) == (physical & 0xFFFFF000u)) {
          linear = (d << 22) | (t << 12) | (physical & 0xFFF);
          return true;
        }
      }
    }
    error = Format("No present linear mapping was found for physical %08X.", physical);
    return false;
  } catch (const std::exception& e) {
    error = WithPrefix(L"Physical-to-linear mapping lookup failed: ", e);
    return false;
  }
}

bool Machine::EnumeratePageMappings(uint32_t cr3, std::vector<PageMapping>& out, std::wstring& error) {
  error.clear();
  out.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before enumerating page mappings.";
    return false;
  }
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    const uint64_t ramSize = ram.size();
    // With paging off in the current address space, the mapping is one identity entry per 4 KB of
    // RAM.
    if ((cpu.cr0 & 0x80000000u) == 0 && cr3 == cpu.cr3) {
      out.reserve(static_cast<size_t>(ramSize / 4096));
      for (uint64_t p = 0; p < ramSize; p += 4096) {
        out.push_back(PageMapping{static_cast<uint32_t>(p), static_cast<uint32_t>(p)});
      }
      return true;
    }
    const uint32_t directory = cr3 & 0xFFFFF000u;
    // A page directory at physical 0 is rejected, even when that address lies inside RAM.
    if (directory == 0) {
      error = L"The requested protected-mode address space has no usable CR3/page directory.";
      return false;
    }
    if (ApplyA20Mask(directory) >= ramSize) {
      error = L"The requested CR3 page directory is outside installed RAM.";
      return false;
    }
    const uint64_t pages = ramSize / 4096;
    // The reservation is capped at 65536 entries; the vector still grows past that if more pages
    // are mapped.
    out.reserve(static_cast<size_t>(pages < 65536 ? pages : 65536));
    for (uint32_t d = 0; d < 1024; ++d) {
      uint32_t pde = 0;
      // Entries that are unreadable, not present, or 4 MB (bit 7 set) are skipped without error.
      if (!TryReadPageTableDword(directory + d * 4, pde) || (pde & 0x81) != 1) continue;
      const uint32_t table = pde & 0xFFFFF000u;
      if (ApplyA20Mask(table) >= ramSize) continue;
      for (uint32_t t = 0; t < 1024; ++t) {
        uint32_t pte = 0;
        if (!TryReadPageTableDword(table + t * 4, pte) || (pte & 1) == 0) continue;
        // The same A20 frame rule as TranslateWithCr3 is used, and frames beyond RAM are dropped.
        const uint32_t frame = a20Enabled ? (pte & 0xFFFFF000u) : (pte & 0xFF000u);
        if (frame >= ramSize) continue;
        out.push_back(PageMapping{(d << 22) | (t << 12), frame});
      }
    }
    return true;
  } catch (const std::exception& e) {
    out.clear();
    error = WithPrefix(L"Page-mapping enumeration failed: ", e);
    return false;
  }
}

// Same as EnumeratePageMappings for the CR3 the processor holds now.
bool Machine::EnumerateCurrentPageMappings(std::vector<PageMapping>& out, std::wstring& error) {
  return EnumeratePageMappings(cpu.cr3, out, error);
}

bool Machine::CopyPhysicalRam(std::vector<uint8_t>& out, std::wstring& error) {
  error.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before scanning physical memory.";
    return false;
  }
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    // The copy is exactly as long as RAM. The upper-area overwrite below stops at that length, so
    // a small RAM is never extended.
    out.assign(ram.begin(), ram.end());
    // The copy shows the upper memory area as the bus answers it: shadow
    // RAM where its read is on, else the option ROM or FFh.
    for (uint32_t a = kUpperAreaStart; a < kUpperAreaEnd && a < out.size(); ++a) out[a] = UpperAreaByte(a);
    return true;
  } catch (const std::exception& e) {
    error = WithPrefix(L"Physical RAM snapshot failed: ", e);
    return false;
  }
}

bool Machine::EnumerateSelectors(std::vector<SelectorInfo>& out, std::wstring& error) {
  error.clear();
  out.clear();
  if (!IsInspectable()) {
    error = L"Pause the guest before enumerating protected-mode selectors.";
    return false;
  }
  // Real mode and virtual-8086 mode (EFLAGS bit 17) have no descriptor tables to list, so this
  // succeeds with an empty list.
  if ((cpu.cr0 & 1) == 0 || (cpu.eflags & (1u << 17))) return true;
  try {
    std::lock_guard<MachineMutex> guard(machineLock);
    BuildSelectorList(cpu.gdtr.base, cpu.gdtr.limit, 0, out);
    // The LDT is listed only when LDTR holds a non-null selector; the RPL and table bits are
    // masked off before the check.
    if ((cpu.ldtr.selector & 0xFFFC) != 0) BuildSelectorList(cpu.ldtr.base, cpu.ldtr.limit, 1, out);
    return true;
  } catch (const std::exception& e) {
    out.clear();
    error = WithPrefix(L"Selector enumeration failed: ", e);
    return false;
  }
}

}  // namespace qel
