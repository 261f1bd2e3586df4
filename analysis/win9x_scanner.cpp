// A Windows 9x KERNEL32 process database begins with its object type (5),
// a reference count, and at +10h the termination status, 103h while the
// process lives. Those three cheap tests reject almost every offset of the
// sweep after one or two reads; the survivors must also have sane thread
// counts and at least three of six pointer-like fields set.
#include "analysis/win9x_scanner.h"

#include <algorithm>
#include <cstring>

#include "analysis/dos_scanner.h"
#include "analysis/guest_memory.h"

namespace qel {
namespace {

// A candidate needs this many bytes inside the copy, and the farthest field read, the dword at
// 98h, ends well within them.
constexpr uint64_t kPdbBytes = 192;
// PSP pointers are only followed below 1 MB, where dividing by 16 gives a real-mode segment.
constexpr uint64_t kOneMegabyte = 0x100000;

}  // namespace

// Orders by name, comparing characters as unsigned code units, then by physical offset. For
// example, "A.EXE" sorts before "B.EXE", and two "A.EXE" entries sort by offset.
bool Win9xProcessOrder(const Win9xProcessInfo& a, const Win9xProcessInfo& b) {
  if (a.name == b.name) return a.pdbPhysical < b.pdbPhysical;
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [](wchar_t x, wchar_t y) {
                                        return static_cast<uint32_t>(x) < static_cast<uint32_t>(y);
                                      });
}

std::vector<Win9xProcessInfo> ScanWin9xProcesses(const GuestRamSnapshot& snapshot, size_t maxCount, bool* truncated) {
  std::vector<Win9xProcessInfo> result;
  const GuestReader ram(snapshot);
  // A copy under 4 KB returns nothing.
  if (ram.Size() < 4096 || maxCount == 0) return result;
  const uint8_t* data = ram.Data();
  for (uint64_t o = 0; o + kPdbBytes <= ram.Size(); o += 4) {
    uint32_t type = 0;
    // memcpy reads the type dword at any alignment. This is the first and cheapest test for each
    // offset.
    std::memcpy(&type, data + o, 4);
    if (type != 5) continue;
    const uint32_t references = ram.U32(o + 4);
    if (references < 1 || references > 0x100000) continue;
    if (ram.U32(o + 0x10) != 0x103) continue;
    const uint16_t threads = ram.U16(o + 0x2C);
    const uint16_t threads2 = ram.U16(o + 0x2E);
    // The first thread count must be 1 to 4096, and the second must be 1 up to the first.
    if (threads < 1 || threads > 4096 || threads2 == 0 || threads2 > threads) continue;
    // One point is scored for each of six fields: a nonzero word at 28h, an MTE index of 1 to
    // 7FFFh, and nonzero dwords at 1Ch, 50h, 4Ch and 98h. At least three points are needed.
    int points = 0;
    if (ram.U16(o + 0x28) != 0) ++points;
    const uint16_t mte = ram.U16(o + 0x2A);
    if (mte >= 1 && mte <= 0x7FFF) ++points;
    for (uint64_t field : {0x1Cu, 0x50u, 0x4Cu, 0x98u}) {
      if (ram.U32(o + field) != 0) ++points;
    }
    if (points < 3) continue;
    if (result.size() >= maxCount) {
      if (truncated) *truncated = true;
      break;
    }

    Win9xProcessInfo info;
    info.pdbPhysical = static_cast<uint32_t>(o);
    info.memoryContext = ram.U32(o + 0x1C);
    info.pspPointer = ram.U32(o + 0x24);
    info.pspSelector = ram.U16(o + 0x28);
    info.mteIndex = mte;
    info.threadCount = threads;
    info.threadCount2 = threads2;
    info.win16Tdb = ram.U16(o + 0x38);
    info.parentPdb = ram.U32(o + 0x48);
    info.modrefList = ram.U32(o + 0x4C);
    info.exeModref = ram.U32(o + 0x98);

    const uint64_t p = info.pspPointer;
    const uint64_t visibleEnd = std::min<uint64_t>(ram.Size(), kOneMegabyte);
    // The PSP pointer must be paragraph aligned, at least 256, have 256 bytes below both the copy
    // end and 1 MB, and carry a PSP signature. For example, 12340h gives segment 1234h.
    if (p >= 256 && p + 256 <= visibleEnd && p % 16 == 0 && PspSignatureAt(snapshot, p)) {
      info.pspSegment = static_cast<uint16_t>(p / 16);
      info.commandTail = ReadPspCommandTail(snapshot, info.pspSegment);
      info.programPath = ReadEnvironmentProgramPath(snapshot, info.pspSegment);
    }
    // Without a program path the name is WIN9X_PDB_ followed by the offset as eight hex digits.
    info.name = !info.programPath.empty() ? PathBaseName(info.programPath) : L"WIN9X_PDB_" + HexText(info.pdbPhysical, 8);
    info.description = L"Win9x KERNEL32 PDB phys=" + HexText(info.pdbPhysical, 8) + L", pPSP=" +
                       HexText(info.pspPointer, 8) + L", sel=" + HexText(info.pspSelector, 4) + L"h" + L", MTE=" +
                       HexText(info.mteIndex, 4) + L"h" + L", threads=" + DecimalText(info.threadCount) + L"/" +
                       DecimalText(info.threadCount2) + L", memctx=" + HexText(info.memoryContext, 8) +
                       L", exeMR=" + HexText(info.exeModref, 8);
    if (!info.programPath.empty()) info.description += L", " + info.programPath;
    result.push_back(std::move(info));
  }
  // Equal entries keep their scan order.
  std::stable_sort(result.begin(), result.end(), Win9xProcessOrder);
  return result;
}

}  // namespace qel
