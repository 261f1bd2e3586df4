// The views over memory as a whole: executable images (4), strings and
// pointer references (5), direct code cross-references (6) and the pages
// the guest read, wrote and executed (7).
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "analysis/code_source.h"
#include "analysis/image_scanner.h"
#include "analysis/live_views.h"
#include "common/text.h"

namespace qel {
namespace {

// Caps on the scans and rows below; the status texts spell out several of these numbers, so those
// texts must change along with them.
constexpr size_t kStringsPerPass = 5000;
constexpr size_t kMaxStringXrefs = 12000;
constexpr size_t kMaxXrefRows = 3000;
// The code sweep stops after this many decoded instructions even when the swept range goes
// further.
constexpr uint64_t kCodeSweepInstructions = 131072;
constexpr size_t kMaxCodeXrefRows = 6000;
constexpr size_t kMaxCodeSubroutineRows = 6000;
constexpr size_t kMaxActivityPages = 512;
constexpr size_t kMaxActivityRows = 2048;

// `limit` must be at least 3. For example, a 120-character text cut at 100 keeps 97 characters
// plus "...", 100 in all.
std::wstring Cut(const std::wstring& text, size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit - 3) + L"...";
}

// Every name is four characters, padded where needed, so the XREF rows line up.
const wchar_t* FlowText(uint32_t kind) {
  switch (kind) {
    case kFlowCall: return L"CALL";
    case kFlowJump: return L"JMP ";
    case kFlowConditional: return L"JCC ";
    case kFlowLoop: return L"LOOP";
    default: return L"FLOW";
  }
}

}  // namespace

const wchar_t* LiveViewCaption(uint32_t view) {
  static const wchar_t* const kCaptions[kLiveViewCount] = {
      L"Processes / tasks",       L"Selected process: memory / modules", L"Selected process: subroutines",
      L"Executed subroutines / call graph", L"Loaded executable images", L"Strings + pointer xrefs",
      L"Global code xrefs / subroutines",   L"RAM R/W/X activity"};
  // An out-of-range view gets the first caption instead of reading past the array.
  return view < kLiveViewCount ? kCaptions[view] : kCaptions[0];
}

// Bit n of 8Dh is set for views 0, 2, 3 and 7. For view 2, 8Dh >> 2 is 23h, whose low bit is 1;
// for view 1, 8Dh >> 1 is 46h, whose low bit is 0.
bool LiveViewRefreshesAutomatically(uint32_t view) { return view < kLiveViewCount && ((0x8Du >> view) & 1); }

// Builds a single-column table with one cell per row. The targets are the rows themselves, so
// targets[i] always matches rows[i].
LiveTable ToLiveTable(uint32_t view, const LiveView& built) {
  LiveTable table;
  table.columns.push_back(WideToUtf8(LiveViewCaption(view)));
  table.rows.reserve(built.rows.size());
  for (const AnalysisEntry& row : built.rows) table.rows.push_back({WideToUtf8(row.text)});
  table.targets = built.rows;
  table.status = WideToUtf8(built.status);
  return table;
}

LiveView BuildImagesView(const LiveGuestState& state) {
  LiveView view;
  bool truncated = false;
  const auto images = ScanExecutableImages(state.Ram(), kMaxImages, &truncated);
  for (const ExecutableImageInfo& image : images) {
    std::wstring text = image.kind;
    while (text.size() < 3) text += L' ';
    text += L"  " + HexText(image.address, 8) + L"  " + (image.title.empty() ? L"<unnamed>" : image.title);
    if (image.bits != 0) text += L"  " + DecimalText(image.bits) + L"-bit";
    if (image.entry != 0) text += L"  entry~" + HexText(image.entry, 8);
    if (image.imageSize != 0) text += L"  image=" + DecimalText(image.imageSize) + L" bytes";
    if (!image.detail.empty()) text += L"  | " + image.detail;
    view.rows.push_back({kTargetPhysicalData, image.address, image.entry, text});
  }
  view.status = DecimalText(images.size()) + L" resident MZ/NE/PE/LE/LX header" + (images.size() == 1 ? L"" : L"s") +
                L" found in physical RAM. This is a signature view, not a guest-agent module list.";
  if (truncated) view.status += L" Scan stopped at the first " + DecimalText(kMaxImages) + L" headers.";
  return view;
}

LiveView BuildStringsView(const LiveGuestState& state, std::vector<GuestStringInfo>& strings,
                          std::vector<PointerXref>& xrefs) {
  LiveView view;
  StringScanStats stats;
  bool xrefsTruncated = false;
  // Strings shorter than 4 are skipped, and each of the ASCII and UTF-16 passes stops at
  // kStringsPerPass.
  strings = ScanStrings(state.Ram(), 4, kStringsPerPass, &stats);
  xrefs = ScanPointerXrefs(state.Ram(), strings, state.snapshot.segmentBase[kSegDS], state.snapshot.segmentBase[kSegCS],
                           kMaxStringXrefs, &xrefsTruncated);
  // refCount counts references per string offset. emplace keeps the first referrer in xref order,
  // and that referrer becomes the row's second address.
  std::unordered_map<uint32_t, uint64_t> refCount;
  std::unordered_map<uint32_t, uint32_t> firstFrom;
  for (const PointerXref& x : xrefs) {
    ++refCount[x.to];
    firstFrom.emplace(x.to, x.from);
  }
  for (const GuestStringInfo& s : strings) {
    const auto count = refCount.find(s.offset);
    const auto first = firstFrom.find(s.offset);
    std::wstring text = L"STR  " + HexText(s.offset, 8) + L"  " + (s.kind == 0 ? L"ASCII" : L"UTF16") + L"  len=" +
                        DecimalText(s.kind == 0 ? s.length : s.length / 2) + L"  refs=" +
                        DecimalText(count != refCount.end() ? count->second : 0) + L"  \"" + Cut(s.preview, 100) +
                        L"\"";
    view.rows.push_back({kTargetPhysicalData, s.offset, first != firstFrom.end() ? first->second : 0, text});
  }
  for (size_t i = 0; i < xrefs.size() && i < kMaxXrefRows; ++i) {
    const PointerXref& x = xrefs[i];
    // The binary search needs `strings` ordered by offset. An xref whose target is not a string's
    // start gets an empty preview.
    const auto s = std::lower_bound(strings.begin(), strings.end(), x.to,
                                    [](const GuestStringInfo& a, uint32_t to) { return a.offset < to; });
    const std::wstring preview = (s != strings.end() && s->offset == x.to) ? s->preview : std::wstring();
    view.rows.push_back({kTargetPhysicalCode, x.from, x.to,
                         L"XREF " + HexText(x.from, 8) + L" -> " + HexText(x.to, 8) + L"  " + PointerKindName(x.kind) +
                             L"  \"" + Cut(preview, 72) + L"\""});
  }
  view.status = DecimalText(strings.size()) + L" strings, " + DecimalText(xrefs.size()) + L" pointer xrefs";
  if (xrefs.size() > kMaxXrefRows) view.status += L" (first 3000 xrefs listed)";
  view.status += L". Matching references are also annotated beside visible assembly.";
  if (stats.asciiTruncated) view.status += L" ASCII scan stopped at 5000 strings.";
  if (stats.utf16Truncated) view.status += L" UTF-16 scan stopped at 5000 strings.";
  if (xrefsTruncated) view.status += L" Pointer scan stopped at 12000 xrefs.";
  return view;
}

LiveView BuildCodeXrefsView(const LiveGuestState& state, uint32_t viewStart) {
  LiveView view;
  const DebugCpuSnapshot& snap = state.snapshot;
  // Widened before adding 1, so a limit of FFFFFFFFh gives 100000000h instead of wrapping to zero.
  uint64_t count = uint64_t{snap.csLimit} + 1;
  uint64_t start = snap.csBase;
  // For a segment larger than 2 MiB, only 256 KiB is swept, starting 128 KiB below viewStart. For
  // example, viewStart 401000h sweeps 3E1000h up to 421000h; viewStart below 20000h starts at 0.
  if (count > 0x200000) {
    count = 0x40000;
    start = viewStart > 0x20000 ? viewStart - 0x20000 : 0;
  }
  // Clamped so the sweep never runs past the 4 GiB linear space.
  const uint64_t end = std::min<uint64_t>(start + count, 0x100000000ull);

  const AddressSpace space = state.CurrentSpace();
  SnapshotCodeSource source(state.Ram(), space);
  struct Xref {
    uint32_t from, to, kind;
  };
  std::vector<Xref> xrefs;
  std::unordered_map<uint32_t, uint32_t> calls;
  InstructionRecord record;
  uint64_t decoded = 0;
  for (uint64_t a = start; a < end && decoded < kCodeSweepInstructions;) {
    Disassemble(source, static_cast<uint32_t>(a), snap.code32 != 0, CodeSegment{snap.csBase, snap.csLimit}, record);
    // An undecodable byte still advances by 1, so the loop always makes progress.
    const uint64_t length = record.length == 0 ? 1 : record.length;
    // Only instructions with a direct target and a control-flow kind are recorded; CALL targets
    // are also counted as subroutines.
    if (record.hasDirectTarget == 1 && record.flowKind != kFlowNone) {
      xrefs.push_back({static_cast<uint32_t>(a), record.directTarget, record.flowKind});
      if (record.flowKind == kFlowCall) ++calls[record.directTarget];
    }
    ++decoded;
    a += length;
  }

  std::vector<std::pair<uint32_t, uint32_t>> subs(calls.begin(), calls.end());
  // Sorts by incoming call count, highest first, with ties by ascending address so the order is
  // the same on every refresh.
  std::sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  for (size_t i = 0; i < subs.size() && i < kMaxCodeSubroutineRows; ++i) {
    view.rows.push_back({kTargetLinearCode, subs[i].first, 0,
                         L"SUB  " + HexText(subs[i].first, 8) + L"  incoming CALLs=" + DecimalText(subs[i].second)});
  }
  for (size_t i = 0; i < xrefs.size() && i < kMaxCodeXrefRows; ++i) {
    const Xref& x = xrefs[i];
    view.rows.push_back({kTargetLinearCode, x.from, x.to,
                         L"XREF " + std::wstring(FlowText(x.kind)) + L"  " + HexText(x.from, 8) + L" -> " +
                             HexText(x.to, 8)});
  }
  view.status = DecimalText(decoded) + L" instructions swept, " + DecimalText(calls.size()) + L" call targets, " +
                DecimalText(xrefs.size()) + L" direct relative xrefs.";
  if (xrefs.size() > kMaxCodeXrefRows) view.status += L" Xref list truncated to 6000 rows.";
  if (subs.size() > kMaxCodeSubroutineRows) view.status += L" Call target list truncated to 6000 rows.";
  return view;
}

// Orders by total accesses, highest first, then by executes, then by table index. The sums are
// widened to 64 bits so three large counters cannot overflow.
bool PageActivityOrder(const std::vector<PageActivity>& table, size_t a, size_t b) {
  const auto total = [&](size_t i) {
    return uint64_t{table[i].reads} + table[i].writes + table[i].executes;
  };
  const uint64_t ta = total(a);
  const uint64_t tb = total(b);
  if (ta != tb) return ta > tb;
  if (table[a].executes != table[b].executes) return table[a].executes > table[b].executes;
  return a < b;
}

LiveView BuildPageActivityView(const std::vector<PageActivity>& table, bool tracking) {
  LiveView view;
  std::vector<size_t> order(table.size());
  // Sorts indices, not entries, because a page's index in the table is what gives its address
  // below.
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return PageActivityOrder(table, a, b); });
  size_t active = 0;
  size_t listed = 0;
  const auto lastRow = [&](const wchar_t* label, uint32_t address, uint32_t page) {
    // An accessor address of FFFFFFFFh is not listed, and no row is added once kMaxActivityRows is
    // reached.
    if (address == 0xFFFFFFFFu || view.rows.size() >= kMaxActivityRows) return;
    view.rows.push_back({kTargetLinearCode, address, page,
                         L"  " + std::wstring(label) + L" PC " + HexText(address, 8) + L"  -> page " + HexText(page, 8)});
  };
  for (size_t index : order) {
    const PageActivity& p = table[index];
    // The pages are sorted by total, so the first one with no accesses means that every page after
    // it has none too.
    if (uint64_t{p.reads} + p.writes + p.executes == 0) break;
    ++active;
    // `continue` rather than `break`, so pages beyond the row caps are still counted as active.
    if (listed >= kMaxActivityPages || view.rows.size() >= kMaxActivityRows) continue;
    ++listed;
    // Each table entry covers 4 KiB, e.g. index 12h gives page 12000h.
    const uint32_t page = static_cast<uint32_t>(index * 4096);
    view.rows.push_back({kTargetPhysicalData, page, 0,
                         L"PAGE " + HexText(page, 8) + L"  R=" + DecimalText(p.reads) + L" W=" +
                             DecimalText(p.writes) + L" X=" + DecimalText(p.executes)});
    lastRow(L"last WRITE", p.lastWriter, page);
    lastRow(L"last READ ", p.lastReader, page);
    lastRow(L"last EXEC ", p.lastExecutor, page);
  }
  view.status = std::wstring(tracking ? L"R/W/X tracking ON. " : L"R/W/X tracking OFF. ") + DecimalText(active) +
                L" active 4 KiB pages";
  if (listed < active) view.status += L" (top 512 pages shown)";
  view.status += L". PAGE rows open RAM; indented rows jump directly to the last guest instruction that read, wrote or "
                 L"executed there.";
  return view;
}

}  // namespace qel
