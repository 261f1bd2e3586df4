// The views of executed and static CALLs: the subroutines of the selected
// process (2), joining the CALLs the machine recorded with a static sweep
// of the process's code, and the call graph of the whole trace grouped by
// task or process (3).
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "analysis/code_source.h"
#include "analysis/image_scanner.h"
#include "analysis/live_views.h"
#include "analysis/win16_scanner.h"

namespace qel {
namespace {

// One budget for the whole view build: SweepState carries the count across every SweepCallTargets
// call, and the status text reports when it is reached.
constexpr uint64_t kSweepInstructionBudget = 250000;
// Caps each swept range at 4 MiB, whether a segment, a PE section or a whole image.
constexpr uint64_t kMaxSweepRange = 0x400000;
// Caps the call sites stored per target, so "callers=" stops growing at 256 even when more callers
// exist.
constexpr size_t kMaxCallSites = 256;
constexpr size_t kMaxSweptImages = 4;
constexpr size_t kMaxSubroutineRows = 6000;
constexpr size_t kMaxCallRows = 4000;
constexpr size_t kMaxCallGraphRows = 5000;
constexpr uint32_t kPeHeaderLimit = 8192;

// One subroutine target. executed is set from traced CALL edges and foundStatically from the
// sweep; a target with both flags is tagged "[runtime+static]". In the sweep, a firstCaller of 0
// means it has not been set yet.
struct SubroutineInfo {
  uint64_t calls = 0;
  uint64_t indirectCalls = 0;
  uint64_t farCalls = 0;
  uint32_t firstCaller = 0;
  std::unordered_set<uint32_t> callSites;
  bool executed = false;
  bool foundStatically = false;
};

// Shared by every sweep of one view build: the instruction count spans all ranges, and table is
// the same map the traced edges fill.
struct SweepState {
  uint64_t instructions = 0;
  ByteSource& source;
  std::unordered_map<uint32_t, SubroutineInfo>& table;
};

// Decodes [start, start + length) one instruction after another, never
// following branches, and records the targets of direct near CALLs.
void SweepCallTargets(SweepState& state, uint64_t start, uint64_t length, bool default32,
                      const CodeSegment& segment) {
  // Clamps the end to 4 GiB so each address fits in uint32_t. For example, start 0xFFFFF000 with
  // length 0x10000 ends at 0x100000000.
  const uint64_t end = std::min<uint64_t>(start + length, 0x100000000ull);
  InstructionRecord record;
  for (uint64_t a = start; a < end;) {
    // The check runs before each decode, so a range can stop partway through, and every later call
    // returns at once.
    if (state.instructions >= kSweepInstructionBudget) return;
    Disassemble(state.source, static_cast<uint32_t>(a), default32, segment, record);
    if (record.flowKind == kFlowCall && record.hasDirectTarget) {
      SubroutineInfo& entry = state.table[record.directTarget];
      entry.foundStatically = true;
      // Only an unset caller is filled in, so a target already seen in the trace keeps the caller
      // recorded there.
      if (entry.firstCaller == 0) entry.firstCaller = static_cast<uint32_t>(a);
      if (entry.callSites.size() < kMaxCallSites) entry.callSites.insert(static_cast<uint32_t>(a));
    }
    // Stepping one byte when a decode reports length 0 keeps the loop moving past bytes that don't
    // decode.
    a += record.length == 0 ? 1 : record.length;
    ++state.instructions;
  }
}

// The PE headers of an image seen at `linear`, read through the address
// space page by page: the MZ header, then up to the end of the section
// table, with e_lfanew bounded like the image scanner's.
bool ReadPeHeadersAt(const AddressSpace& space, uint32_t linear, std::vector<uint8_t>& bytes, PeSections& pe) {
  // The first 64 bytes hold e_lfanew at offset 0x3C.
  if (!space.Read(linear, 64, bytes)) return false;
  const uint32_t e = GuestReader(bytes.data(), bytes.size()).U32(0x3C);
  // Rejects an e_lfanew inside the MZ header or beyond 8 KiB, which also bounds the reads that
  // follow.
  if (e < 0x40 || e > kPeHeaderLimit) return false;
  // e + 0x18 covers the 4-byte PE signature and the 20-byte file header, whose fields are needed
  // for the full length.
  if (!space.Read(linear, e + 0x18, bytes)) return false;
  const GuestReader head(bytes.data(), bytes.size());
  // The length is e + 0x18, plus SizeOfOptionalHeader (at e + 0x14), plus NumberOfSections (at e +
  // 6) × 40. For example, e = 0x80 with 0xE0 and 3 sections gives 0x98 + 0xE0 + 0x78 = 0x1F0.
  const uint32_t total = e + 0x18 + head.U16(e + 0x14) + uint32_t{head.U16(e + 6)} * 40;
  if (!space.Read(linear, total, bytes)) return false;
  pe = ReadPeSections({bytes.data(), bytes.size()});
  return pe.valid;
}

}  // namespace

// Traced edges are always included. When automatic is false, the process's code is also swept
// statically: Win16 code segments, or 32-bit PE images for the live address space.
LiveView BuildSubroutinesView(const LiveGuestState& state, const DiscoveryResult& discovery, bool automatic) {
  LiveView view;
  if (discovery.selected < 0 || static_cast<size_t>(discovery.selected) >= discovery.identities.size()) {
    view.status = L"No selected process/task. Refresh Processes / tasks first.";
    return view;
  }
  // The identity is copied, so it stays valid for the rest of the build.
  const ProcessIdentity id = discovery.identities[discovery.selected];
  const DebugCpuSnapshot& snap = state.snapshot;
  std::unordered_map<uint32_t, SubroutineInfo> table;
  std::vector<const CallEdge*> owned;
  uint64_t events = 0;
  // owned keeps the process's edges in trace order; they feed the Win16 selector set and the CALL
  // rows.
  for (const CallEdge& e : state.edges) {
    if (!ContextBelongsToProcess(id, e)) continue;
    owned.push_back(&e);
    events += e.count;
    SubroutineInfo& entry = table[e.targetLinear];
    // The first edge that reaches a target supplies its firstCaller.
    if (!entry.executed) entry.firstCaller = e.callerLinear;
    entry.executed = true;
    entry.calls += e.count;
    if (e.indirect) entry.indirectCalls += e.count;
    if (e.far) entry.farCalls += e.count;
    if (entry.callSites.size() < kMaxCallSites) entry.callSites.insert(e.callerLinear);
  }

  const AddressSpace space = state.CurrentSpace();
  SnapshotCodeSource source(state.Ram(), space);
  // Static hits go into the same table, so a target found both ways merges into one entry.
  SweepState sweep{0, source, table};
  if (!automatic) {
    if (id.kind == kIdentityWin16) {
      std::unordered_set<uint16_t> codeSelectors;
      for (const CallEdge* e : owned) {
        for (uint16_t s : {e->callerCs, e->targetCs}) {
          // Clearing the RPL bits lets 0x1F and 0x1C count as one selector; null selectors are
          // skipped.
          if ((s & ~3u) != 0) codeSelectors.insert(static_cast<uint16_t>(s & ~3u));
        }
      }
      // The live CS counts only when the process is the current one, since the snapshot is its
      // state.
      if (id.isCurrent && (snap.selectors[kSegCS] & ~3u) != 0) {
        codeSelectors.insert(static_cast<uint16_t>(snap.selectors[kSegCS] & ~3u));
      }
      std::vector<SelectorInfo> segments;
      for (const SelectorInfo& s : state.selectors) {
        // Bit 3 of the access byte is the code bit of an x86 descriptor, so only code segments are
        // swept.
        if (codeSelectors.count(static_cast<uint16_t>(s.selector & ~3u)) && (s.access & 0x08)) segments.push_back(s);
      }
      // Sorting by base gives the shared budget a fixed order: low segments are swept first.
      std::stable_sort(segments.begin(), segments.end(),
                       [](const SelectorInfo& a, const SelectorInfo& b) { return a.linearBase < b.linearBase; });
      for (const SelectorInfo& s : segments) {
        // For example, a 16-bit limit of 0xFFFF gives 0x10000 bytes; a 16-bit segment never
        // exceeds 64 KiB.
        uint64_t length = uint64_t{s.limit} + 1;
        if (!s.is32) length = std::min<uint64_t>(length, 0x10000);
        length = std::min(length, kMaxSweepRange);
        SweepCallTargets(sweep, s.linearBase, length, s.is32 != 0, CodeSegment{s.linearBase, s.limit});
      }
    } else if (id.isCurrent || (id.kind == kIdentityContext && id.cr3 == snap.cr3)) {
      // Maps each physical page to the lowest linear address that maps it, so an image found in
      // physical RAM can be addressed linearly.
      std::unordered_map<uint32_t, uint32_t> lowestAlias;
      for (const PageMapping& m : space.Mappings()) {
        const auto [it, added] = lowestAlias.emplace(m.physical, m.linear);
        if (!added && m.linear < it->second) it->second = m.linear;
      }
      const CodeSegment codeSegment{snap.csBase, snap.csLimit};
      size_t swept = 0;
      std::vector<uint8_t> headers;
      for (const ExecutableImageInfo& image : ScanExecutableImages(state.Ram(), kMaxImages)) {
        if (swept >= kMaxSweptImages) break;
        if (image.kind != L"PE" || image.bits != 32) continue;
        // The physical page is looked up and the offset within the page is kept. For example,
        // physical 0x12345400 with lowest alias 0x00401000 becomes 0x00401400.
        const auto alias = lowestAlias.find(image.address & ~0xFFFu);
        if (alias == lowestAlias.end()) continue;
        const uint64_t linear = uint64_t{alias->second} + (image.address & 0xFFF);
        // Images mapped only in the upper half are skipped.
        if (linear >= 0x80000000u) continue;
        // An image counts toward the limit of four as soon as it is chosen, even if its headers
        // then fail to read.
        ++swept;
        bool sectionSwept = false;
        PeSections pe;
        if (ReadPeHeadersAt(space, static_cast<uint32_t>(linear), headers, pe)) {
          const GuestReader h(headers.data(), headers.size());
          for (uint32_t i = 0; i < pe.sectionCount && sweep.instructions < kSweepInstructionBudget; ++i) {
            const uint64_t s = pe.sectionTable + uint64_t{i} * 40;
            // Only sections whose characteristics at +36 carry IMAGE_SCN_MEM_EXECUTE are swept.
            if (!h.Has(s, 40) || (h.U32(s + 36) & 0x20000000u) == 0) continue;
            // The larger of VirtualSize (+8) and SizeOfRawData (+0x10) is used.
            const uint64_t size = std::max(h.U32(s + 8), h.U32(s + 0x10));
            if (size == 0) continue;
            // VirtualAddress (+0x0C) is relative to the image start found above.
            const uint64_t start = linear + h.U32(s + 0x0C);
            if (start >= 0x100000000ull) continue;
            SweepCallTargets(sweep, start, std::min(size, kMaxSweepRange), true, codeSegment);
            sectionSwept = true;
          }
        }
        // When no executable section could be swept, the whole image is swept instead; a size of 0
        // falls back to 2 MiB, still capped at 4 MiB.
        if (!sectionSwept) {
          const uint64_t length = std::min<uint64_t>(image.imageSize != 0 ? image.imageSize : 0x200000, kMaxSweepRange);
          SweepCallTargets(sweep, linear, length, true, codeSegment);
        }
      }
    }
  }

  // Pointers into table stay valid because table is not changed after this point.
  std::vector<std::pair<uint32_t, const SubroutineInfo*>> entries;
  entries.reserve(table.size());
  for (const auto& [address, info] : table) entries.push_back({address, &info});
  // Executed targets come first, then higher call counts; address breaks ties so the order is
  // stable from refresh to refresh.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second->executed != b.second->executed) return a.second->executed;
    if (a.second->calls != b.second->calls) return a.second->calls > b.second->calls;
    return a.first < b.first;
  });
  for (size_t i = 0; i < entries.size() && i < kMaxSubroutineRows; ++i) {
    const auto& [address, info] = entries[i];
    std::wstring text = std::wstring(info->executed ? L"EXEC   " : L"STATIC ") + L"sub_" + HexText(address, 8) +
                        L"  calls=" + DecimalText(info->calls) + L"  callers=" + DecimalText(info->callSites.size());
    if (info->indirectCalls != 0) text += L"  indirect=" + DecimalText(info->indirectCalls);
    if (info->farCalls != 0) text += L"  far=" + DecimalText(info->farCalls);
    if (info->executed && info->foundStatically) text += L"  [runtime+static]";
    // A row carries the target as its address and the first caller as its second value.
    view.rows.push_back({kTargetLinearCode, address, info->firstCaller, text});
  }
  // CALL rows keep trace order and are capped separately from the subroutine rows.
  for (size_t i = 0; i < owned.size() && i < kMaxCallRows; ++i) {
    const CallEdge& e = *owned[i];
    view.rows.push_back({kTargetLinearCode, e.callerLinear, e.targetLinear,
                         L"  CALL " + HexText(e.callerLinear, 8) + L" -> " + HexText(e.targetLinear, 8) +
                             (e.indirect ? L"  INDIRECT" : L"  direct") + (e.far ? L" FAR" : L"") + L"  x" +
                             DecimalText(e.count)});
  }
  view.status = id.name + L": " + DecimalText(table.size()) + L" subroutine target(s), " + DecimalText(events) +
                L" executed CALL event(s). EXEC targets include real indirect CALL EAX/[mem] destinations observed by "
                L"the emulator.";
  if (!state.callTracing) {
    view.status += L" Enable 'Trace executed CALLs while running' and exercise the app to discover runtime-only subs.";
  }
  if (entries.size() > kMaxSubroutineRows) view.status += L" Subroutine list truncated to 6000 rows.";
  if (owned.size() > kMaxCallRows) view.status += L" CALL list truncated to 4000 rows.";
  // The note appears when the budget was used up exactly, even if nothing was left to sweep.
  if (sweep.instructions >= kSweepInstructionBudget) view.status += L" Static sweep stopped at 250000 instructions.";
  return view;
}

// Emits one row per execution context, then merges edges into groups keyed by CR3, context id,
// target, TR, HTASK and CPL, and sorts the groups by call count.
LiveView BuildCallGraphView(const LiveGuestState& state, const DiscoveryResult& discovery) {
  LiveView view;
  for (const ExecutionContext& c : state.contexts) {
    std::wstring text = L"CONTEXT CR3=" + HexText(c.cr3, 8);
    if (c.processDatabase != 0) text += L" PDB=" + HexText(c.processDatabase, 8);
    text += L" TR=" + HexText(c.tr, 4) + L" CPL=" + DecimalText(c.cpl) + L"  insns=" + DecimalText(c.instructions) +
            L"  first=" + HexText(c.firstLinearPc, 8) + L" last=" + HexText(c.lastLinearPc, 8);
    view.rows.push_back({kTargetLinearCode, c.lastLinearPc, c.lastPhysicalPc, text});
  }

  struct CallTargetGroup {
    uint32_t cr3 = 0, contextId = 0, target = 0, firstCaller = 0;
    uint16_t tr = 0, htask = 0;
    uint8_t cpl = 0;
    std::wstring ownerName;
    uint64_t calls = 0, indirectCalls = 0, farCalls = 0;
  };
  // Reservation is capped at 32768, so a large edge table does not reserve that much up front.
  const size_t reserve = std::min<size_t>(state.edges.size(), 32768);
  std::vector<CallTargetGroup> groups;
  groups.reserve(reserve);
  std::unordered_map<ExecutionContextKey, size_t, ExecutionContextKeyHasher> index;
  index.reserve(reserve);
  uint64_t totalCalls = 0;
  for (const CallEdge& e : state.edges) {
    totalCalls += e.count;
    const ProcessIdentity* owner = nullptr;
    uint16_t htask = 0;
    // Win16 ownership is tried first; its HTASK becomes part of the key, so the same target in two
    // tasks makes two groups.
    for (const ProcessIdentity& id : discovery.identities) {
      if (id.kind == kIdentityWin16 && ContextBelongsToProcess(id, e)) {
        owner = &id;
        htask = id.htask;
        break;
      }
    }
    // Win9x ownership only names the group; the key already separates it by contextId.
    if (!owner && e.contextId != 0) {
      for (const ProcessIdentity& id : discovery.identities) {
        if (id.kind == kIdentityWin9x && id.pdbLinear != 0 && id.pdbLinear == e.contextId) {
          owner = &id;
          break;
        }
      }
    }
    // Edges from different callers to one target in the same context fold into one group, which
    // keeps the first edge's caller.
    const ExecutionContextKey key{e.cr3, e.contextId, e.targetLinear, e.tr, htask, e.cpl};
    // The new group's index is stored before the push, so it equals its future position in groups.
    const auto [it, added] = index.emplace(key, groups.size());
    if (!added) {
      CallTargetGroup& g = groups[it->second];
      g.calls += e.count;
      if (e.indirect) g.indirectCalls += e.count;
      if (e.far) g.farCalls += e.count;
      continue;
    }
    CallTargetGroup g;
    g.cr3 = e.cr3;
    g.contextId = e.contextId;
    g.target = e.targetLinear;
    g.firstCaller = e.callerLinear;
    g.tr = e.tr;
    g.htask = htask;
    g.cpl = e.cpl;
    if (owner) g.ownerName = owner->name;
    g.calls = e.count;
    g.indirectCalls = e.indirect ? e.count : 0;
    g.farCalls = e.far ? e.count : 0;
    groups.push_back(std::move(g));
  }
  // Sorting indices avoids moving the groups with their strings.
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
    const CallTargetGroup& a = groups[ia];
    const CallTargetGroup& b = groups[ib];
    // Highest call count first, then HTASK, context id, CR3 and target as tie-breakers.
    if (a.calls != b.calls) return a.calls > b.calls;
    if (a.htask != b.htask) return a.htask < b.htask;
    if (a.contextId != b.contextId) return a.contextId < b.contextId;
    if (a.cr3 != b.cr3) return a.cr3 < b.cr3;
    return a.target < b.target;
  });
  for (size_t i = 0; i < order.size() && i < kMaxCallGraphRows; ++i) {
    const CallTargetGroup& g = groups[order[i]];
    const std::wstring owner = g.ownerName.empty() ? std::wstring() : g.ownerName + L" ";
    std::wstring text;
    // HTASK takes precedence over the PDB, and the PDB over raw CR3/TR, matching the grouping
    // order.
    if (g.htask != 0) {
      text = L"SUB WIN16 " + owner + L"HTASK=" + HexText(g.htask, 4);
    } else if (g.contextId != 0) {
      text = L"SUB WIN9X " + owner + L"PDB=" + HexText(g.contextId, 8);
    } else {
      text = L"SUB CR3=" + HexText(g.cr3, 8) + L" TR=" + HexText(g.tr, 4);
    }
    text += L"  sub_" + HexText(g.target, 8) + L"  calls=" + DecimalText(g.calls);
    if (g.indirectCalls != 0) text += L" indirect=" + DecimalText(g.indirectCalls);
    if (g.farCalls != 0) text += L" far=" + DecimalText(g.farCalls);
    view.rows.push_back({kTargetLinearCode, g.target, g.firstCaller, text});
  }
  view.status = DecimalText(state.contexts.size()) + L" execution context(s), " + DecimalText(totalCalls) +
                L" executed CALL(s) across " + DecimalText(state.edges.size()) + L" unique caller->callee edge(s), " +
                DecimalText(groups.size()) +
                L" task/process-specific subroutine target(s). Win16 calls are separated by HTASK and Win9x calls by "
                L"the CPU-observed KERNEL32 PDB, not by CR3.";
  if (state.edges.size() >= kMaxCallEdges) {
    view.status += L" Trace edge table is full (100000 unique edges); reset it to start a fresh interval.";
  }
  if (!state.callTracing) view.status += L" Tracing is OFF; existing trace is retained until Reset trace.";
  if (groups.size() > kMaxCallGraphRows) view.status += L" Subroutine list truncated to 5000 rows.";
  return view;
}

}  // namespace qel
