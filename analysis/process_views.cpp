// The views of discovered processes: the list of them all (0) and the
// memory, structures and modules of the selected one (1).
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "analysis/image_scanner.h"
#include "analysis/live_views.h"
#include "analysis/win16_scanner.h"

namespace qel {
namespace {

// Row caps for the detail view; each sets its own truncation flag and status note when reached.
constexpr size_t kMaxVmapRows = 128;
constexpr size_t kMaxObservedCodeRows = 256;
constexpr size_t kMaxExecPageRows = 4096;

std::wstring Hex4(uint32_t v) { return HexText(v & 0xFFFF, 4); }
std::wstring Hex8(uint32_t v) { return HexText(v, 8); }
std::wstring Dec(uint64_t v) { return DecimalText(v); }
std::wstring NameOf(const ProcessIdentity& id) { return id.name.empty() ? L"<unnamed>" : id.name; }

// Inclusive last byte of a block: start 0x1000 with size 0x20 gives 0x101F, and a zero size gives
// start itself, not start-1.
uint32_t BlockLast(uint32_t start, uint32_t size) { return size == 0 ? start : start + size - 1; }
uint32_t DosLast(const ProcessIdentity& id) { return BlockLast(id.dosDataStart, id.dosSizeBytes); }

// A DOS program's size as MEM /C gives it, in bytes: every block it holds
// with its MCB, its environment and any further allocations with the block
// holding its PSP. The range shown beside it is that last block, where its
// code runs; the detail view lists each block.
std::wstring DosSizeText(const ProcessIdentity& id) {
  // With no block list the PSP block's size stands alone; otherwise the total of all blocks is
  // shown, e.g. blocks of 0x100 and 0x2000 bytes give "8448 bytes in 2 blocks".
  const uint64_t total = id.dosBlocks.empty() ? id.dosSizeBytes : id.dosTotalBytes;
  std::wstring text = Dec(total) + L" bytes";
  if (id.dosBlocks.size() > 1) text += L" in " + Dec(id.dosBlocks.size()) + L" blocks";
  return text;
}

std::wstring TruncationNote(const DiscoveryResult& discovery) {
  // The numbers written here repeat kMaxWin9xProcesses, kMaxWin16Tasks and kMaxDosOwners, so the
  // text must be changed with them.
  return discovery.truncated ? L" Some scanners found more than their limit (256 Win9x, 256 Win16, 512 DOS); the "
                               L"rest are not listed."
                             : L"";
}

}  // namespace

LiveView BuildProcessListView(const DiscoveryResult& discovery) {
  LiveView view;
  // Indexed 0 DOS, 1 Win16, 2 Win9x, 3 context. Every kind not matched by a case falls into the
  // context bucket and gets the CTX row.
  uint64_t counts[4] = {};
  for (const ProcessIdentity& id : discovery.identities) {
    // A star marks the current identity; two spaces keep the other rows aligned with it.
    std::wstring text = id.isCurrent ? L"* " : L"  ";
    AnalysisEntry entry;
    switch (id.kind) {
      case kIdentityDos:
        ++counts[0];
        text += L"DOS     " + NameOf(id) + L"  ID/PSP=" + Hex4(id.pspSegment) + L"  PHYS=" + Hex8(id.dosDataStart) +
                L"-" + Hex8(DosLast(id)) + L"  " + DosSizeText(id);
        if (!id.commandTail.empty()) text += L"  " + id.commandTail;
        // Each row targets the data start, with the PSP as its auxiliary address.
        entry = {kTargetPhysicalData, id.dosDataStart, id.pspPhysical, {}};
        break;
      case kIdentityWin16:
        ++counts[1];
        text += L"WIN16   " + NameOf(id) + L"  ID/HTASK=" + Hex4(id.htask) + L"  HINST=" + Hex4(id.hinstance) +
                L"  HMOD=" + Hex4(id.hmodule) + L"  TDBlin=" + Hex8(id.tdbLinear) + L"  TDBphys=" +
                Hex8(id.tdbPhysical) + L"  DGROUP=" + Hex8(id.dgroupLinear) + L"  SS=" + Hex4(id.stackSegment) +
                L"  PSPsel=" + Hex4(id.pspSelector) + L"  PSPphys=" + Hex8(id.pspPhysical);
        if (!id.commandTail.empty()) text += L"  " + id.commandTail;
        entry = {kTargetLinearCode, id.tdbLinear, id.tdbPhysical, {}};
        break;
      case kIdentityWin9x:
        ++counts[2];
        // The ID column falls back to the physical PDB address when no linear PDB address was
        // found.
        text += L"WIN9X  " + NameOf(id) + L"  PDB-ID=" + Hex8(id.pdbLinear != 0 ? id.pdbLinear : id.pdbPhysical) +
                L"  PDBphys=" + Hex8(id.pdbPhysical) + L"  PSP=" + Hex4(id.pspSegment) + L"  THR=" +
                Dec(id.threadCount) + L"  MEMCTX=" + Hex8(id.memoryContext);
        if (id.win16Tdb != 0) text += L"  W16TDB=" + Hex4(id.win16Tdb);
        if (id.isCurrent) text += L"  CR3(now)=" + Hex8(id.cr3);
        if (!id.commandTail.empty()) text += L"  " + id.commandTail;
        entry = {kTargetPhysicalData, id.pdbPhysical, id.pspPhysical, {}};
        break;
      default:
        ++counts[3];
        text += L"CTX     CR3=" + Hex8(id.cr3) + L"  TR=" + Hex4(id.tr) + L"  CPL=" + Dec(id.cpl) + L"  firstPC=" +
                Hex8(id.firstPc) + L"  insns=" + Dec(id.instructionCount);
        entry = {kTargetLinearCode, id.firstPc, id.firstPcPhysical, {}};
        break;
    }
    entry.text = std::move(text);
    view.rows.push_back(std::move(entry));
  }
  view.status = Dec(discovery.identities.size()) + L" process/task identities: " + Dec(counts[2]) + L" Win9x PDB, " +
                Dec(counts[1]) + L" Win16 HTASK/TDB, " + Dec(counts[0]) + L" DOS PSP, " + Dec(counts[3]) +
                L" observed CPU context. Win16 has an HTASK rather than a PID; Win9x uses the actual PDB object as "
                L"debugger ID when the public XOR-derived PID is unavailable." +
                TruncationNote(discovery);
  return view;
}

LiveView BuildProcessDetailView(const LiveGuestState& state, const DiscoveryResult& discovery) {
  LiveView view;
  // A selected index of -1 or one past the list means there is nothing to show.
  if (discovery.selected < 0 || static_cast<size_t>(discovery.selected) >= discovery.identities.size()) {
    view.status = L"No process/task was discovered. Enable CALL tracing and run the target, or refresh after the "
                  L"application has started.";
    return view;
  }
  const ProcessIdentity& id = discovery.identities[discovery.selected];
  auto& rows = view.rows;
  const auto add = [&](uint32_t kind, uint32_t address, uint32_t aux, std::wstring text) {
    rows.push_back({kind, address, aux, std::move(text)});
  };
  // Pointers into state.edges, so state must not change while this view is being built; every
  // section below uses this filtered set.
  std::vector<const CallEdge*> owned;
  for (const CallEdge& e : state.edges) {
    if (ContextBelongsToProcess(id, e)) owned.push_back(&e);
  }

  switch (id.kind) {
    case kIdentityDos:
      add(kTargetPhysicalData, id.pspPhysical, 0, L"PSP        phys=" + Hex8(id.pspPhysical) + L"  ID=" + Hex4(id.pspSegment));
      if (id.dosBlocks.empty()) {
        add(kTargetPhysicalData, id.dosDataStart, 0,
            L"ALLOC      " + Hex8(id.dosDataStart) + L"-" + Hex8(DosLast(id)) + L"  bytes=" + Dec(id.dosSizeBytes));
      }
      // Each block from its MCB, as MEM counts it.
      for (const DosBlock& block : id.dosBlocks) {
        // sizeBytes includes the 16-byte MCB before the data, so the data's last byte is found
        // from sizeBytes-16. E.g. MCB at 0x1000, data at 0x1010, sizeBytes 0x40 gives the range
        // 0x1000-0x103F.
        add(kTargetPhysicalData, block.mcbPhysical, 0,
            L"ALLOC      " + Hex8(block.mcbPhysical) + L"-" + Hex8(BlockLast(block.dataStart, block.sizeBytes - 16)) +
                L"  bytes=" + Dec(block.sizeBytes) + (block.environment ? L"  environment" : L""));
      }
      break;
    case kIdentityWin16: {
      add(kTargetLinearCode, id.tdbLinear, id.tdbPhysical,
          L"TDB        HTASK=" + Hex4(id.htask) + L"  linear=" + Hex8(id.tdbLinear) + L"  phys=" + Hex8(id.tdbPhysical));
      add(kTargetLinearCode, id.dgroupLinear, id.dgroupPhysical,
          L"DGROUP     HINSTANCE=" + Hex4(id.hinstance) + L"  linear=" + Hex8(id.dgroupLinear) + L"  phys=" +
              Hex8(id.dgroupPhysical) + L"  limit=" + Hex8(id.dgroupLimit));
      if (id.stackPhysical != kNone) {
        // The row jumps to the saved stack top (linear base plus saved SP), not to the segment
        // base.
        add(kTargetLinearCode, id.stackLinear + id.savedSp, id.stackPhysical,
            L"STACK      SS=" + Hex4(id.stackSegment) + L"  savedSP=" + Hex4(id.savedSp) + L"  linear=" +
                Hex8(id.stackLinear) + L"  phys=" + Hex8(id.stackPhysical) + L"  limit=" + Hex8(id.stackLimit));
      }
      add(kTargetLinearCode, id.moduleLinear, id.modulePhysical,
          L"MODULE     HMODULE=" + Hex4(id.hmodule) + L"  linear=" + Hex8(id.moduleLinear) + L"  phys=" +
              Hex8(id.modulePhysical) + L"  limit=" + Hex8(id.moduleLimit));
      add(kTargetLinearCode, id.pdbSelectorLinear, id.pspPhysical,
          L"PSP/PDB    selector=" + Hex4(id.pspSelector) + L"  linear=" + Hex8(id.pdbSelectorLinear) + L"  phys=" +
              Hex8(id.pspPhysical));
      add(kTargetLinearCode, id.tdbLinear, id.tdbPhysical,
          L"TASK LINKS next=" + Hex4(id.nextTask) + L" parent=" + Hex4(id.parentTask) + L" queue=" + Hex4(id.queue) +
              L" CSalias=" + Hex4(id.csAlias) + L" expectedWin=" + Hex4(id.expectedWinVersion));
      std::unordered_set<uint16_t> codeSelectors;
      // Both caller and target CS of every owned edge are collected without RPL bits; the set
      // removes duplicates.
      for (const CallEdge* e : owned) {
        for (uint16_t s : {e->callerCs, e->targetCs}) {
          if ((s & ~3u) != 0) codeSelectors.insert(static_cast<uint16_t>(s & ~3u));
        }
      }
      // For the running task the live CS is added too, so its current code segment is listed even
      // if no recorded CALL used it.
      if (id.isCurrent && (state.snapshot.selectors[kSegCS] & ~3u) != 0) {
        codeSelectors.insert(static_cast<uint16_t>(state.snapshot.selectors[kSegCS] & ~3u));
      }
      std::vector<SelectorInfo> code;
      for (uint16_t s : codeSelectors) {
        const auto info = FindSelectorInfo(state.selectors, s);
        // Only selectors found in the descriptor table whose access has bit 0x08 set are kept as
        // code segments; unknown selectors are dropped.
        if (info && (info->access & 0x08)) code.push_back(*info);
      }
      // Sorted by linear base, with the selector number breaking ties, so the order does not
      // depend on the unordered set.
      std::sort(code.begin(), code.end(), [](const SelectorInfo& a, const SelectorInfo& b) {
        return a.linearBase != b.linearBase ? a.linearBase < b.linearBase : a.selector < b.selector;
      });
      for (const SelectorInfo& c : code) {
        add(kTargetLinearCode, c.linearBase, c.physicalBase,
            L"CODESEG    CS=" + Hex4(c.selector) + L"  linear=" + Hex8(c.linearBase) + L"  phys=" +
                Hex8(c.physicalBase) + L"  bytes=" + Dec(uint64_t{c.limit} + 1) + (c.is32 ? L"  32-bit" : L"  16-bit"));
      }
      break;
    }
    case kIdentityWin9x:
      add(kTargetPhysicalData, id.pdbPhysical, 0,
          L"PDB        phys=" + Hex8(id.pdbPhysical) + L"  linear=" + Hex8(id.pdbLinear) + L"  MEMCTX=" +
              Hex8(id.memoryContext) + L"  MTE=" + Hex4(id.mteIndex));
      if (id.pspPhysical == kNone) {
        add(kTargetLinearCode, id.pspPointer, 0,
            L"PSP        linear=" + Hex8(id.pspPointer) + L"  selector=" + Hex4(id.pspSelector) +
                L"  [physical mapping not currently resolved]");
      } else {
        add(kTargetPhysicalData, id.pspPhysical, id.pspPointer,
            L"PSP        linear=" + Hex8(id.pspPointer) + L"  phys=" + Hex8(id.pspPhysical) + L"  selector=" +
                Hex4(id.pspSelector));
      }
      add(kTargetPhysicalData, id.pdbPhysical, 0,
          L"PDB LINKS  parent=" + Hex8(id.parentPdb) + L"  MODREF=" + Hex8(id.modrefList) + L"  EXE_MODREF=" +
              Hex8(id.exeModref) + L"  threads=" + Dec(id.threadCount));
      break;
    default:
      add(kTargetLinearCode, id.firstPc, id.firstPcPhysical,
          L"CONTEXT    CR3=" + Hex8(id.cr3) + L" TR=" + Hex4(id.tr) + L" firstPC=" + Hex8(id.firstPc));
      break;
  }

  // The address space of a context, or of the Win9x process running now.
  std::unordered_map<uint32_t, uint32_t> lowestAlias;
  size_t runs = 0;
  bool runsTruncated = false;
  // Page mappings are read only for contexts and the current Win9x process, from the identity's
  // CR3 or, when that is 0, from the snapshot's CR3.
  if (id.kind == kIdentityContext || (id.kind == kIdentityWin9x && id.isCurrent)) {
    std::vector<PageMapping> mappings = state.SpaceOf(id.cr3 != 0 ? id.cr3 : state.snapshot.cr3).Mappings();
    for (const PageMapping& m : mappings) {
      // For each physical page this keeps the lowest linear address mapping it; the module scan
      // below uses it to give each image one linear address.
      const auto [it, added] = lowestAlias.emplace(m.physical, m.linear);
      if (!added && m.linear < it->second) it->second = m.linear;
    }
    std::sort(mappings.begin(), mappings.end(),
              [](const PageMapping& a, const PageMapping& b) { return a.linear < b.linear; });
    struct Run {
      uint64_t linear, physical, pages;
    };
    std::vector<Run> merged;
    for (const PageMapping& m : mappings) {
      if (!merged.empty()) {
        Run& last = merged.back();
        // A page extends the run only if it follows on in both linear and physical space. E.g. a
        // run at 0x400000->0x12000 of one page takes 0x401000->0x13000 and becomes two pages.
        if (last.linear + last.pages * 4096 == m.linear && last.physical + last.pages * 4096 == m.physical) {
          ++last.pages;
          continue;
        }
      }
      merged.push_back({m.linear, m.physical, 1});
    }
    for (const Run& r : merged) {
      // Stops after 128 rows; runs counts only rows shown, which the status reports.
      if (runs >= kMaxVmapRows) {
        runsTruncated = true;
        break;
      }
      ++runs;
      // Computed in 64 bits before narrowing, so a run ending at 4 GiB ends at 0xFFFFFFFF instead
      // of wrapping.
      const uint32_t linearEnd = static_cast<uint32_t>(r.linear + r.pages * 4096 - 1);
      const uint32_t physicalEnd = static_cast<uint32_t>(r.physical + r.pages * 4096 - 1);
      // Runs starting below 0x80000000 are labeled user, the others shared; the row targets the
      // physical start with the linear start as aux.
      add(kTargetPhysicalData, static_cast<uint32_t>(r.physical), static_cast<uint32_t>(r.linear),
          std::wstring(r.linear < 0x80000000u ? L"VMAP USER  " : L"VMAP SHARED") + L" linear=" +
              Hex8(static_cast<uint32_t>(r.linear)) + L"-" + Hex8(linearEnd) + L" -> phys=" +
              Hex8(static_cast<uint32_t>(r.physical)) + L"-" + Hex8(physicalEnd) + L"  " + Dec(r.pages * 4) + L" KB");
    }
  }

  bool observedTruncated = false;
  if (id.kind == kIdentityWin9x) {
    std::unordered_map<uint32_t, uint32_t> linearOfPage;
    for (const CallEdge* e : owned) {
      if (e->callerPhysical == kNone) continue;
      // emplace keeps the first linear page seen for each physical page, so a page reached through
      // several aliases yields one row.
      linearOfPage.emplace(e->callerPhysical & ~0xFFFu, e->callerLinear & ~0xFFFu);
    }
    std::vector<std::pair<uint32_t, uint32_t>> pages;
    for (const auto& [physical, linear] : linearOfPage) pages.push_back({linear, physical});
    // Pairs are (linear, physical), so rows sort by linear page and then physical.
    std::sort(pages.begin(), pages.end());
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i >= kMaxObservedCodeRows) {
        observedTruncated = true;
        break;
      }
      add(kTargetPhysicalData, pages[i].second, pages[i].first,
          L"OBS CODE   linear=" + Hex8(pages[i].first) + L" -> phys=" + Hex8(pages[i].second) +
              L"  [executed by this PDB]");
    }
  }

  size_t images = 0;
  bool imagesTruncated = false;
  // Inactive Win9x processes get no image rows, since they have no address-space mapping to place
  // images in.
  const bool imagesApply = id.kind == kIdentityDos || id.kind == kIdentityWin16 || id.kind == kIdentityContext ||
                           (id.kind == kIdentityWin9x && id.isCurrent);
  if (imagesApply) {
    for (const ExecutableImageInfo& image : ScanExecutableImages(state.Ram(), kMaxImages, &imagesTruncated)) {
      uint32_t linear = 0;
      bool belongs = false;
      if (id.kind == kIdentityDos) {
        // DOS ownership uses the PSP block's physical range, and the linear address shown is the
        // physical one.
        belongs = image.address >= id.dosDataStart && uint64_t{image.address} < uint64_t{id.dosDataStart} + id.dosSizeBytes;
        linear = image.address;
      } else if (id.kind == kIdentityWin16) {
        // The module range includes its limit byte. Linear comes from the offset into the module,
        // e.g. physical 0x20000 mapped at linear 0x80120000 puts an image at 0x20040 at linear
        // 0x80120040.
        belongs = id.modulePhysical != kNone && image.address >= id.modulePhysical &&
                  uint64_t{image.address} < uint64_t{id.modulePhysical} + id.moduleLimit + 1;
        linear = image.address - id.modulePhysical + id.moduleLinear;
      } else {
        // Contexts and the current Win9x process accept an image only if its page has a mapping in
        // this address space.
        const auto alias = lowestAlias.find(image.address & ~0xFFFu);
        belongs = alias != lowestAlias.end();
        if (belongs) linear = alias->second + (image.address & 0xFFF);
      }
      if (!belongs) continue;
      ++images;
      std::wstring text = L"MODULE     " + image.kind + L"  phys=" + Hex8(image.address) + L"  linear=" + Hex8(linear);
      if (image.imageSize != 0) text += L"  size=" + Dec(image.imageSize);
      if (!image.title.empty()) text += L"  " + image.title;
      add(kTargetLinearCode, linear, image.address, text);
    }
  }

  // Distinct physical pages of owned callers, sorted; the status counts them for every kind.
  std::vector<uint32_t> executedPages;
  {
    std::unordered_set<uint32_t> pages;
    for (const CallEdge* e : owned) {
      if (e->callerPhysical != kNone) pages.insert(e->callerPhysical & ~0xFFFu);
    }
    executedPages.assign(pages.begin(), pages.end());
    std::sort(executedPages.begin(), executedPages.end());
  }
  bool execTruncated = false;
  // Win9x already listed these pages as OBS CODE rows with linear addresses, so it skips the plain
  // EXEC PAGE rows.
  if (id.kind != kIdentityWin9x) {
    for (size_t i = 0; i < executedPages.size(); ++i) {
      if (i >= kMaxExecPageRows) {
        execTruncated = true;
        break;
      }
      add(kTargetPhysicalData, executedPages[i], 0,
          L"EXEC PAGE  phys=" + Hex8(executedPages[i]) + L"  observed while executing/tracing selected process");
    }
  }

  const std::wstring prefix = id.isCurrent ? L"CURRENT: " : L"";
  // Win16 status omits memory runs, since that kind never builds them.
  if (id.kind == kIdentityWin16) {
    view.status = prefix + id.name +
                  L". Win16 ownership is selector/task based: TDB, DGROUP, stack, PSP/PDB and observed CS segments are "
                  L"shown; " +
                  Dec(images) + L" resident module header(s), " + Dec(executedPages.size()) + L" observed code page(s).";
  } else {
    view.status = prefix + id.name + L". " + Dec(images) + L" mapped executable image(s), " + Dec(runs) +
                  L" virtual/physical memory run(s), " + Dec(executedPages.size()) + L" observed code page(s).";
    if (id.kind == kIdentityWin9x && !id.isCurrent) {
      view.status += L" Win9x private VM mappings are shown only while that PDB is current; inactive processes still "
                     L"retain exact CPU-observed code pages and CALL targets.";
    }
  }
  // Each cap that was hit adds its own note.
  if (runsTruncated) view.status += L" Memory runs truncated to 128 rows.";
  if (observedTruncated) view.status += L" Observed code pages truncated to 256 rows.";
  if (imagesTruncated) view.status += L" Image scan stopped at 1024 headers.";
  if (execTruncated) view.status += L" Executed pages truncated to 4096 rows.";
  return view;
}

}  // namespace qel
