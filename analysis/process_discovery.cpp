// Discovery runs the three process scanners over the RAM copy, merges a
// Win16 task into the Win9x process that owns it, drops DOS owners that are
// really the PSP of a Windows process, and adds the execution contexts no
// scanner explains. The current identity is the one that owned the
// processor at the snapshot: the Win9x PDB that FS - 8 points at, the Win16
// task whose DS or SS the processor holds, the DOS block holding the
// program counter, or the matching context.
#include "analysis/process_discovery.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "analysis/dos_scanner.h"
#include "analysis/win16_scanner.h"
#include "analysis/win9x_scanner.h"

namespace qel {
namespace {

// Compares code units as unsigned values, so the order does not depend on whether wchar_t is
// signed.
bool NameLess(const std::wstring& a, const std::wstring& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return static_cast<uint32_t>(x) < static_cast<uint32_t>(y);
  });
}

// Ignores the two RPL bits and never matches a selector that is zero apart from them; e.g. 1237h
// matches 1234h, but 0003h matches nothing.
bool SameSelector(uint16_t a, uint16_t b) { return (a & ~3u) != 0 && (a & ~3u) == (b & ~3u); }

// Fills the identity from the snapshot. firstPcPhysical is left unchanged when the program counter
// has no translation.
void TakeCurrentPc(const LiveGuestState& state, const AddressSpace& space, ProcessIdentity& identity) {
  identity.cr3 = state.snapshot.cr3;
  identity.tr = state.snapshot.tr;
  identity.cpl = state.snapshot.cpl;
  identity.firstPc = state.snapshot.linearPc;
  uint32_t physical = 0;
  if (space.Translate(state.snapshot.linearPc, physical)) identity.firstPcPhysical = physical;
}

}  // namespace

DiscoveryResult DiscoverProcesses(const LiveGuestState& state, const std::optional<ProcessSelection>& remembered) {
  DiscoveryResult result;
  std::vector<ProcessIdentity>& list = result.identities;
  const GuestRamSnapshot ram = state.Ram();
  const DebugCpuSnapshot& snap = state.snapshot;
  const AddressSpace space = state.CurrentSpace();

  // The current Win9x process: KERNEL32 keeps the PDB pointer 8 bytes
  // below the thread information block that FS addresses in user mode.
  uint32_t curPdb = 0;
  uint32_t curPdbPhys = kNone;
  const uint32_t fsBase = snap.segmentBase[kSegFS];
  // Only in protected mode at CPL 3, and only when fsBase is at least 8, so fsBase - 8 cannot
  // wrap.
  if (snap.protectedMode && snap.cpl == 3 && fsBase >= 8) {
    std::vector<uint8_t> bytes;
    if (space.Read(fsBase - 8, 4, bytes)) {
      curPdb = GuestReader(bytes.data(), bytes.size()).U32(0);
      uint32_t physical = 0;
      if (curPdb != 0 && space.Translate(curPdb, physical)) curPdbPhys = physical;
    }
  }

  // Each physical page's preferred linear alias: the lowest in the shared
  // half when there is one, else the lowest user alias.
  std::unordered_map<uint32_t, uint32_t> aliasOf;
  // For example, if physical page 5000h is mapped at 00401000h and at C0005000h, the alias
  // C0005000h is kept. Between two user aliases, the lower one wins.
  for (const PageMapping& m : space.Mappings()) {
    const auto [it, added] = aliasOf.emplace(m.physical, m.linear);
    if (added) continue;
    const uint32_t l0 = it->second;
    const bool l0Shared = l0 >= 0x80000000u;
    const bool lShared = m.linear >= 0x80000000u;
    if ((!l0Shared && lShared) || (l0Shared == lShared && m.linear < l0)) it->second = m.linear;
  }
  // Maps each context's PDB to its physical address, translated in that context's own address
  // space, so a Win9x record found by physical address can get back the linear address the
  // processor used.
  std::unordered_map<uint32_t, uint32_t> pdbLinearOf;
  for (const ExecutionContext& c : state.contexts) {
    if (c.processDatabase == 0 || c.cr3 == 0) continue;
    uint32_t physical = 0;
    if (state.SpaceOf(c.cr3).Translate(c.processDatabase, physical)) pdbLinearOf[physical] = c.processDatabase;
  }

  std::unordered_set<uint16_t> win9xPsps;
  bool truncated = false;
  for (const Win9xProcessInfo& p : ScanWin9xProcesses(ram, kMaxWin9xProcesses, &truncated)) {
    ProcessIdentity id;
    id.kind = kIdentityWin9x;
    id.name = p.name;
    id.programPath = p.programPath;
    id.commandTail = p.commandTail;
    id.pdbPhysical = p.pdbPhysical;
    // Bit 63 marks Win9x keys and bit 62 marks Win16 keys. DOS keys are the bare PSP segment. The
    // selection also compares the kind, so keys of different kinds never select each other.
    id.selectionKey = uint64_t{p.pdbPhysical} | 0x8000000000000000ull;
    id.pspSegment = p.pspSegment;
    // The PSP segment times 16 gives its physical address, e.g. segment 1234h is at 12340h.
    id.pspPhysical = p.pspSegment != 0 ? uint32_t{p.pspSegment} * 16 : kNone;
    id.pspPointer = p.pspPointer;
    id.memoryContext = p.memoryContext;
    id.parentPdb = p.parentPdb;
    id.modrefList = p.modrefList;
    id.exeModref = p.exeModref;
    id.pspSelector = p.pspSelector;
    id.mteIndex = p.mteIndex;
    id.threadCount = p.threadCount;
    id.win16Tdb = p.win16Tdb;
    // A linear address reported by a context is preferred; otherwise the page's preferred alias
    // plus the offset within the page is used.
    if (const auto it = pdbLinearOf.find(p.pdbPhysical); it != pdbLinearOf.end()) {
      id.pdbLinear = it->second;
    } else if (const auto alias = aliasOf.find(p.pdbPhysical & ~0xFFFu); alias != aliasOf.end()) {
      id.pdbLinear = alias->second + (p.pdbPhysical & 0xFFF);
    }
    // For the current process, the linear address read through FS replaces any other.
    if (curPdbPhys != kNone && curPdbPhys == p.pdbPhysical) id.pdbLinear = curPdb;
    id.isCurrent = (curPdb != 0 && id.pdbLinear == curPdb) || (curPdbPhys != kNone && curPdbPhys == p.pdbPhysical);
    // Instruction counts from every matching context are summed, while cr3, tr, cpl and the first
    // PC come from the last match.
    for (const ExecutionContext& c : state.contexts) {
      if (c.processDatabase == 0 || c.processDatabase != id.pdbLinear) continue;
      id.cr3 = c.cr3;
      id.tr = c.tr;
      id.cpl = c.cpl;
      id.firstPc = c.firstLinearPc;
      id.firstPcPhysical = c.firstPhysicalPc;
      id.instructionCount += c.instructions;
    }
    // For the current process, the snapshot's values overwrite whatever the contexts gave.
    if (id.isCurrent) TakeCurrentPc(state, space, id);
    win9xPsps.insert(id.pspSegment);
    list.push_back(std::move(id));
  }

  // Keys are TDB selectors with the RPL bits cleared. emplace keeps the first Win9x process naming
  // a given task.
  std::unordered_map<uint16_t, size_t> byTask;
  for (size_t i = 0; i < list.size(); ++i) {
    const uint16_t task = list[i].win16Tdb & ~3u;
    if (task != 0) byTask.emplace(task, i);
  }
  std::unordered_set<uint16_t> win16Psps;
  for (const Win16TaskInfo& t : ScanWin16Tasks(ram, state.selectors, kMaxWin16Tasks, &space, &truncated)) {
    // The task's PDB counts as a PSP only when it lies below 1 MiB on a 16-byte boundary, so it
    // can be written as a real-mode segment.
    const bool pdbIsPsp = t.pdbPhysical != kNone && t.pdbPhysical < 0x100000 && t.pdbPhysical % 16 == 0;
    if (const auto owner = byTask.find(t.htask & ~3u); owner != byTask.end()) {
      ProcessIdentity& id = list[owner->second];
      // A task name replaces an empty name or a generated WIN9X_PDB_ name, but never a real one.
      if (!t.name.empty() && (id.name.empty() || id.name.starts_with(L"WIN9X_PDB_"))) id.name = t.name;
      if (id.programPath.empty() && !t.programPath.empty()) id.programPath = t.programPath;
      if (id.commandTail.empty() && !t.commandTail.empty()) id.commandTail = t.commandTail;
      if (pdbIsPsp) {
        id.pspPhysical = t.pdbPhysical;
        id.pspSegment = static_cast<uint16_t>(t.pdbPhysical / 16);
        // Recording the PSP here makes the DOS pass below drop the owner that is really this
        // process.
        if (id.pspSegment != 0) win9xPsps.insert(id.pspSegment);
      }
      // A task merged into a Win9x process gets no row of its own.
      continue;
    }
    ProcessIdentity id;
    id.kind = kIdentityWin16;
    id.name = t.name;
    id.programPath = t.programPath;
    id.commandTail = t.commandTail;
    id.selectionKey = uint64_t{static_cast<uint16_t>(t.htask & ~3u)} | 0x4000000000000000ull;
    id.htask = t.htask;
    id.nextTask = t.nextTask;
    id.stackSegment = t.stackSegment;
    id.savedSp = t.savedSp;
    id.hinstance = t.hinstance;
    id.hmodule = t.hmodule;
    id.parentTask = t.parentTask;
    id.queue = t.queue;
    id.csAlias = t.csAlias;
    id.expectedWinVersion = t.expectedWinVersion;
    id.tdbLinear = t.tdbLinear;
    id.tdbPhysical = t.tdbPhysical;
    id.dgroupLinear = t.instanceLinear;
    id.dgroupPhysical = t.instancePhysical;
    id.moduleLinear = t.moduleLinear;
    id.modulePhysical = t.modulePhysical;
    id.pdbSelectorLinear = t.pdbLinear;
    id.pspSelector = t.pdbSelector;
    id.pspPhysical = t.pdbPhysical;
    if (pdbIsPsp) id.pspSegment = static_cast<uint16_t>(t.pdbPhysical / 16);
    if (const auto d = FindSelectorInfo(state.selectors, id.hinstance)) id.dgroupLimit = d->limit;
    if (const auto m = FindSelectorInfo(state.selectors, id.hmodule)) id.moduleLimit = m->limit;
    if (const auto s = FindSelectorInfo(state.selectors, id.stackSegment)) {
      id.stackLinear = s->linearBase;
      id.stackPhysical = s->physicalBase;
      id.stackLimit = s->limit;
    }
    // A task is current only when 16-bit protected-mode code runs with the task's DGROUP in DS or
    // its stack in SS.
    id.isCurrent = snap.protectedMode && !snap.vm86 && !snap.code32 &&
                   (SameSelector(snap.selectors[kSegDS], id.hinstance) ||
                    SameSelector(snap.selectors[kSegSS], id.stackSegment));
    // Every Win16 task gets the snapshot's cr3, tr and cpl, current or not.
    id.cr3 = snap.cr3;
    id.tr = snap.tr;
    id.cpl = snap.cpl;
    if (id.isCurrent) TakeCurrentPc(state, space, id);
    if (id.pspSegment != 0) win16Psps.insert(id.pspSegment);
    list.push_back(std::move(id));
  }

  uint32_t pcPhys = kNone;
  {
    uint32_t physical = 0;
    if (space.Translate(snap.linearPc, physical)) pcPhys = physical;
  }
  DosScanStats dosStats;
  for (const DosProcessInfo& d : ScanDosPsps(ram, kMaxDosOwners, &dosStats, &space)) {
    // DOS owners whose PSP belongs to a Win9x process or a Win16 task are skipped.
    if (win9xPsps.count(d.ownerPsp) || win16Psps.count(d.ownerPsp)) continue;
    ProcessIdentity id;
    id.kind = kIdentityDos;
    id.name = d.name;
    id.commandTail = d.commandTail;
    id.selectionKey = d.ownerPsp;
    id.pspSegment = d.ownerPsp;
    id.pspPhysical = d.pspPhysical;
    id.parentPsp = d.parentPsp;
    id.dosDataStart = d.dataStart;
    id.dosSizeBytes = d.sizeBytes;
    id.dosTotalBytes = d.totalBytes;
    id.dosBlocks = d.blocks;
    // The end is computed in 64 bits so a block reaching the top of the address space cannot wrap.
    id.isCurrent = pcPhys != kNone && pcPhys >= d.dataStart && uint64_t{pcPhys} < uint64_t{d.dataStart} + d.sizeBytes;
    if (id.isCurrent) {
      TakeCurrentPc(state, space, id);
      id.firstPcPhysical = pcPhys;
    }
    list.push_back(std::move(id));
  }
  truncated = truncated || dosStats.truncated;

  // Each context that matches no Win9x PDB and no current identity with the same cr3, tr and cpl
  // becomes its own row.
  for (const ExecutionContext& c : state.contexts) {
    const bool explained = std::any_of(list.begin(), list.end(), [&](const ProcessIdentity& id) {
      if (id.kind == kIdentityWin9x && id.pdbLinear != 0 && c.processDatabase != 0 &&
          id.pdbLinear == c.processDatabase) {
        return true;
      }
      return id.isCurrent && id.cr3 == c.cr3 && id.tr == c.tr && id.cpl == c.cpl;
    });
    if (explained) continue;
    ProcessIdentity id;
    id.kind = kIdentityContext;
    id.name = L"Observed execution context";
    id.cr3 = c.cr3;
    id.tr = c.tr;
    id.cpl = c.cpl;
    id.firstPc = c.firstLinearPc;
    id.firstPcPhysical = c.firstPhysicalPc;
    id.instructionCount = c.instructions;
    // Mixes cpl, cr3, PDB and tr into the key, with bit 63 set; the kind check at selection keeps
    // it apart from Win9x keys.
    id.selectionKey = 0x8000000000000000ull ^ (uint64_t{c.cpl} << 56) ^ (uint64_t{c.cr3} << 16) ^
                      uint64_t{c.processDatabase} ^ uint64_t{c.tr};
    // A context without a PDB is current when no Win9x PDB was found and its cr3, tr and cpl match
    // the snapshot's; a context with a PDB is current when that PDB is the FS-derived one.
    id.isCurrent = c.processDatabase == 0
                       ? (curPdb == 0 && snap.cr3 == c.cr3 && snap.tr == c.tr && snap.cpl == c.cpl)
                       : (curPdb != 0 && curPdb == c.processDatabase);
    list.push_back(std::move(id));
  }

  // Current identities come first, then by kind, then by name. The stable sort keeps the scan
  // order among equal names.
  std::stable_sort(list.begin(), list.end(), [](const ProcessIdentity& a, const ProcessIdentity& b) {
    if (a.isCurrent != b.isCurrent) return a.isCurrent > b.isCurrent;
    if (a.kind != b.kind) return a.kind < b.kind;
    return NameLess(a.name, b.name);
  });

  // When several identities match the remembered key and kind, the last match is selected.
  if (remembered) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].selectionKey == remembered->selectionKey && list[i].kind == remembered->kind) {
        result.selected = static_cast<int>(i);
      }
    }
  }
  // Without a remembered match, the first current identity is selected, and otherwise the first
  // row.
  if (result.selected < 0) {
    for (size_t i = 0; i < list.size() && result.selected < 0; ++i) {
      if (list[i].isCurrent) result.selected = static_cast<int>(i);
    }
  }
  if (result.selected < 0 && !list.empty()) result.selected = 0;
  result.truncated = truncated;
  return result;
}

std::wstring ProcessComboText(const ProcessIdentity& identity) {
  std::wstring text = identity.isCurrent ? L"[CURRENT] " : L"";
  text += identity.name.empty() ? L"<unnamed>" : identity.name;
  switch (identity.kind) {
    case kIdentityDos:
      text += L"  | PSP=" + HexText(identity.pspSegment, 4);
      break;
    case kIdentityWin16:
      text += L"  | HTASK=" + HexText(identity.htask, 4) + L" HINST=" + HexText(identity.hinstance, 4);
      break;
    case kIdentityWin9x:
      // Shows the linear PDB when one was found, else the physical one.
      text += L"  | PDB-ID=" + HexText(identity.pdbLinear != 0 ? identity.pdbLinear : identity.pdbPhysical, 8);
      break;
    default:
      text += L"  | CR3=" + HexText(identity.cr3, 8) + L" TR=" + HexText(identity.tr, 4);
      break;
  }
  return text;
}

}  // namespace qel
