// A 16-bit Windows guest keeps a task database per task in a segment of its
// own, marked "TD" at offset FAh. The scan checks each listed descriptor's segment
// for one and follows its selectors to the instance, module and PSP (PDB)
// segments. A segment's bytes are copied out before they are read, page by
// page through the page tables when paging is on, so a TDB or PDB that
// crosses a page boundary is read from the right frames.
#include "analysis/win16_scanner.h"

#include <algorithm>
#include <cwctype>
#include <unordered_set>

#include "analysis/guest_memory.h"

namespace qel {
namespace {

// The physical base value for a selector that has no physical mapping.
constexpr uint32_t kUnmapped = 0xFFFFFFFFu;

// Copies `count` bytes from offset 0 of a segment. With `partial` the copy
// may stop early where the copy or the mapping ends; otherwise anything
// short gives false.
bool CopySegment(const GuestReader& ram, const AddressSpace* space, const SelectorInfo& info, uint32_t count,
                 bool partial, StructureCopy& out) {
  // out is cleared first, so a failed or short copy never keeps bytes from an earlier call that
  // used the same StructureCopy.
  out.bytes.clear();
  if (space && space->Paging()) {
    // The end is clamped to 4 GB, so a segment near the top of the linear space is not read past
    // it.
    const uint64_t end = std::min<uint64_t>(uint64_t{info.linearBase} + count, 0x100000000ull);
    uint64_t at = info.linearBase;
    std::vector<uint8_t> page;
    while (at < end) {
      // Each read stops at the next 4 KB boundary or at the end. For example, at 1FF0h with end
      // 2100h reads 1FF0h to 1FFFh, then 2000h to 20FFh, and each piece is translated on its own.
      const uint64_t pageEnd = std::min<uint64_t>((at | 0xFFF) + 1, end);
      // The first page that cannot be read ends the copy. The bytes read before it stay in out.
      if (!space->Read(static_cast<uint32_t>(at), static_cast<uint32_t>(pageEnd - at), page)) break;
      out.bytes.insert(out.bytes.end(), page.begin(), page.end());
      at = pageEnd;
    }
  } else {
    if (info.physicalBase == kUnmapped) return false;
    const auto bytes = ram.Bytes(info.physicalBase, count);
    out.bytes.assign(bytes.begin(), bytes.end());
  }
  // Partial callers accept any nonempty prefix, while strict callers need every requested byte.
  return partial ? !out.bytes.empty() : out.bytes.size() == count;
}

// A name passes only if it contains letters, digits, '-', '_', spaces and dots, with at least one
// letter, digit, '-' or '_'. For example, "PROGMAN " passes, while "  ." and "A*B" fail.
bool ModuleNameAcceptable(const std::wstring& name) {
  bool significant = false;
  for (wchar_t c : name) {
    const bool alnum = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
    if (alnum || c == L'-' || c == L'_') {
      significant = true;
    } else if (c != L' ' && c != L'.') {
      return false;
    }
  }
  return significant;
}

std::wstring EnvironmentPath(const GuestReader& ram, const AddressSpace* space, const DescriptorMap& map,
                             uint16_t environment) {
  const auto info = LookupSelectorRange(map, environment);
  if (!info || info->physicalBase == kUnmapped || info->physicalBase >= ram.Size()) return {};
  // At most 32 KB is read, and never past the segment limit. For example, limit FFh gives a
  // 256-byte window.
  const uint64_t window = std::min<uint64_t>(uint64_t{info->limit} + 1, 32768);
  StructureCopy copy;
  // The copy is partial, so an environment whose later pages cannot be read still yields its first
  // part.
  if (!CopySegment(ram, space, *info, static_cast<uint32_t>(window), true, copy)) return {};
  const GuestReader env = copy.Reader();
  return ProgramPathAfterEnvironment(env, 0, env.Size());
}

}  // namespace

DescriptorMap BuildDescriptorMap(const GuestRamSnapshot& snapshot, const std::vector<SelectorInfo>& selectors) {
  DescriptorMap map;
  for (const SelectorInfo& info : selectors) {
    // Entries with no mapping, or whose base lies past the copy, are left out. Keys drop the two
    // low RPL bits, so 1237h and 1234h share one key, and emplace keeps the first descriptor for a
    // key.
    if (info.physicalBase == kUnmapped || info.physicalBase >= snapshot.size) continue;
    map.emplace(static_cast<uint16_t>(info.selector & ~3u), info);
  }
  return map;
}

std::optional<SelectorInfo> LookupSelectorRange(const DescriptorMap& map, uint16_t selector) {
  const auto it = map.find(static_cast<uint16_t>(selector & ~3u));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Unlike the map, this searches the full list, including unmapped descriptors, and returns the
// first match.
std::optional<SelectorInfo> FindSelectorInfo(const std::vector<SelectorInfo>& selectors, uint16_t selector) {
  for (const SelectorInfo& info : selectors) {
    if ((info.selector & ~3u) == (selector & ~3u)) return info;
  }
  return std::nullopt;
}

std::vector<Win16TaskInfo> ScanWin16Tasks(const GuestRamSnapshot& snapshot, const std::vector<SelectorInfo>& selectors,
                                          size_t maxCount, const AddressSpace* space, bool* truncated) {
  std::vector<Win16TaskInfo> tasks;
  const GuestReader ram(snapshot);
  if (ram.Size() == 0 || selectors.empty() || maxCount == 0) return tasks;
  const DescriptorMap map = BuildDescriptorMap(snapshot, selectors);
  // Holds the physical bases already seen with the TD mark, so a second selector aliasing the same
  // segment is skipped.
  std::unordered_set<uint32_t> tdbBases;
  // These copies are reused for every descriptor, and CopySegment clears them before each use.
  StructureCopy tdbCopy;
  StructureCopy pdbCopy;
  for (const SelectorInfo& d : selectors) {
    const uint32_t b = d.physicalBase;
    // A candidate must be mapped, have 252 bytes in the copy, and have a limit above 250 so the
    // word at FAh lies inside the segment. Its access byte must have the present and code/data
    // bits (90h) set.
    if (b == kUnmapped || !ram.Has(b, 252) || d.limit <= 250 || (d.access & 0x90) != 0x90) continue;
    if (!CopySegment(ram, space, d, 252, false, tdbCopy)) continue;
    const GuestReader tdb = tdbCopy.Reader();
    // 'T' then 'D', read as a little-endian word, gives 4454h.
    if (tdb.U16(0xFA) != 0x4454) continue;
    if (!tdbBases.insert(b).second) continue;
    const std::wstring moduleName = PrintableName(tdb.Bytes(0xF2, 8));
    if (!ModuleNameAcceptable(moduleName)) continue;
    // The TDB's word at 0Ch must name the selector it was found through, ignoring RPL bits.
    if ((tdb.U16(0x0C) & ~3u) != (d.selector & ~3u)) continue;
    const uint16_t hinstance = tdb.U16(0x1C);
    const uint16_t hmodule = tdb.U16(0x1E);
    const uint16_t pdbSelector = tdb.U16(0x60);
    // A null selector (0 to 3) in any of the three links rules the candidate out.
    if ((hinstance & ~3u) == 0 || (hmodule & ~3u) == 0 || (pdbSelector & ~3u) == 0) continue;
    const auto instance = LookupSelectorRange(map, hinstance);
    const auto module = LookupSelectorRange(map, hmodule);
    const auto pdbInfo = LookupSelectorRange(map, pdbSelector);
    if (!instance || !module || !pdbInfo) continue;
    if (pdbInfo->physicalBase == kUnmapped || !ram.Has(pdbInfo->physicalBase, 144)) continue;
    // Up to 256 PSP bytes are copied, and anything under 144 is rejected.
    if (!CopySegment(ram, space, *pdbInfo, 256, true, pdbCopy) || pdbCopy.bytes.size() < 144) continue;
    const GuestReader pdb = pdbCopy.Reader();
    // A PSP begins with an INT instruction, CDh followed by 20h or 21h.
    if (pdb.U8(0) != 0xCD || (pdb.U8(1) != 0x20 && pdb.U8(1) != 0x21)) continue;
    // The limit is checked only after a candidate has passed every test, so truncated means one
    // more real task was found.
    if (tasks.size() >= maxCount) {
      if (truncated) *truncated = true;
      break;
    }

    Win16TaskInfo task;
    task.htask = d.selector;
    task.selfSelector = tdb.U16(0x0C);
    task.nextTask = tdb.U16(0x00);
    task.savedSp = tdb.U16(0x02);
    task.stackSegment = tdb.U16(0x04);
    task.tdbWord16h = tdb.U16(0x16);
    task.expectedWinVersion = tdb.U16(0x1A);
    task.hinstance = hinstance;
    task.hmodule = hmodule;
    task.queue = tdb.U16(0x20);
    task.parentTask = tdb.U16(0x22);
    task.pdbSelector = pdbSelector;
    task.csAlias = tdb.U16(0xB0);
    task.tdbLinear = d.linearBase;
    task.tdbPhysical = b;
    task.instanceLinear = instance->linearBase;
    task.instancePhysical = instance->physicalBase;
    task.moduleLinear = module->linearBase;
    task.modulePhysical = module->physicalBase;
    task.pdbLinear = pdbInfo->linearBase;
    task.pdbPhysical = pdbInfo->physicalBase;
    task.name = moduleName;

    // The length byte at 80h is capped at 126, and the text from 81h stops at NUL, CR or LF.
    // Trailing whitespace is then trimmed, so length 5 with " FOO" then CR gives " FOO".
    const uint64_t n = std::min<uint64_t>(pdb.U8(0x80), 126);
    std::wstring tail;
    for (uint8_t c : pdb.Bytes(0x81, n)) {
      if (c == 0 || c == 0x0D || c == 0x0A) break;
      tail += GuestTextChar(c);
    }
    while (!tail.empty() && std::iswspace(tail.back())) tail.pop_back();
    task.commandTail = tail;

    // The word at 2Ch of the PSP selects the environment segment.
    task.programPath = EnvironmentPath(ram, space, map, pdb.U16(0x2C));
    // The program's base name replaces the TDB module name only when the path yields a nonempty
    // base name.
    if (!task.programPath.empty() && !PathBaseName(task.programPath).empty()) {
      task.name = PathBaseName(task.programPath);
    }
    task.description = L"Win16 HTASK " + HexText(task.htask, 4) + L"h, TDB " + HexText(task.tdbLinear, 8) +
                       L", HINSTANCE " + HexText(hinstance, 4) + L"h, HMODULE " + HexText(hmodule, 4) +
                       L"h, PDB selector " + HexText(pdbSelector, 4) + L"h";
    tasks.push_back(std::move(task));
  }
  // Tasks are ordered by HTASK, and stable sorting keeps scan order for equal values.
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Win16TaskInfo& a, const Win16TaskInfo& b) { return a.htask < b.htask; });
  return tasks;
}

}  // namespace qel
