// What the debugger window shows and what its fields accept, as plain
// functions: the address and byte grammars, the HEX page, the RAM search,
// the memory map, the listing rows, the status line, which controls are
// enabled, the register panel and the patch rows. The Win32 window only puts
// these texts into controls and passes the controls' texts back in.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "debugger/debug_types.h"
#include "debugger/disassembler.h"
#include "debugger/instruction_record.h"
#include "debugger/patch_history.h"

namespace qel {

// ---- hexadecimal text ----
std::wstring FormatHexWidth(uint32_t value, int digits);
std::wstring FormatHexByte(uint8_t value);

// ---- addresses typed into the window ----
// Hexadecimal with an optional 0x prefix, or (when allowed) segment:offset
// resolved against the stored snapshot. On false `error` holds the sentence
// of the box captioned "QEL 486 Debugger" and `value` is untouched.
bool ParseAddressField(std::wstring_view text, const std::wstring& label, bool allowSegmentOffset,
                       bool snapshotValid, const DebugCpuSnapshot& snapshot, uint32_t& value, std::wstring& error);

// ---- the HEX editor ----
constexpr size_t kMemoryPageSize = 256;
constexpr size_t kMaxPatchBytes = 4096;
using MemoryPage = std::array<uint8_t, kMemoryPageSize>;

bool ParseByteList(std::wstring_view text, std::vector<uint8_t>& bytes, std::wstring& error);
bool ParseAsciiPage(std::wstring_view text, MemoryPage& page, std::wstring& error);

struct HexPageText {
  std::wstring offsets;
  std::wstring hex;
  std::wstring ascii;
};
HexPageText RenderMemoryPage(uint32_t address, const MemoryPage& page);

// ---- RAM search ----
enum class SearchMode : int { kAuto = 0, kHex = 1, kAscii = 2 };
constexpr size_t kMaxSearchResults = 50000;
constexpr size_t kMaxSearchRows = 10000;

bool ParseSearchPattern(std::wstring_view text, SearchMode mode, std::vector<uint8_t>& pattern,
                        std::wstring& description, std::wstring& error);

struct SearchOutcome {
  std::vector<uint32_t> results;  // the first kMaxSearchResults match offsets
  uint64_t matchCount = 0;
  bool truncated = false;
};
// Every offset where the pattern occurs, overlapping matches included, in
// one pass over the RAM whatever the pattern holds.
SearchOutcome SearchPattern(std::span<const uint8_t> ram, std::span<const uint8_t> pattern);
std::wstring SearchStatusText(const std::wstring& description, const SearchOutcome& outcome);
std::vector<std::wstring> SearchRowTexts(const std::vector<uint32_t>& results);

// ---- the memory map ----
constexpr size_t kMapColumns = 1024;
constexpr uint32_t kMapPositions = 65535;

// Content value 0..255 of the bytes one column covers.
uint8_t MapColumnValue(std::span<const uint8_t> bytes);
std::vector<uint8_t> BuildMapContent(std::span<const uint8_t> ram);
// Activity colours 0x00RRGGBB (writes red, executes green, reads blue).
std::vector<uint32_t> BuildMapActivity(const std::vector<PageActivity>& pages, uint64_t ramBytes);
// The content colour ramp, as 0x00RRGGBB.
uint32_t MapContentColour(uint8_t value);
// The map column that pixel column x of a strip w pixels wide shows.
size_t MapColumnForPixel(int x, int width, size_t columns);
// The x offset of the white marker at a physical address, or -1 when the
// address lies beyond the RAM.
int MapMarkerX(uint32_t address, int width, uint32_t ramBytes);
std::wstring MapCaption(uint32_t ramBytes, uint32_t ramMegabytes);
// Slider or strip position 0..65535 to the physical address the portal
// opens (low 4 bits cleared); and the slider position that shows an address.
// False when there is no RAM to map.
bool MapPositionToAddress(int32_t position, uint64_t ramBytes, uint32_t& address);
int32_t MapAddressToPosition(uint32_t address, uint64_t ramBytes);
int32_t MapStripClickPosition(int x, int clientWidth);

// ---- the disassembly listing ----
constexpr int kListingRows = 96;

// A guest string the live analysis found, as the listing annotates it.
struct ListingString {
  uint32_t offset = 0;  // physical address of its first byte
  uint32_t length = 0;
  uint8_t kind = 0;     // 0 ASCII, 1 UTF-16LE
  std::wstring preview;
};
// The listing's records: up to 96 instructions from `viewStart`, fewer when
// decoding would wrap past FFFFFFFFh; a record of length 0 counts as 1 byte.
// `segment` is the code segment: rows inside it wrap their 16-bit branch
// destinations inside it, rows outside it take the plain linear sum.
std::vector<InstructionRecord> DecodeListing(ByteSource& source, uint32_t viewStart, bool code32,
                                             const CodeSegment& segment);
// The code segment the listing decodes in: the snapshot's CS base and limit
// while the window holds a valid snapshot, else none.
CodeSegment ListingCodeSegment(bool snapshotValid, const DebugCpuSnapshot& snapshot);
// The view start after scrolling by `lines` instructions (backwards each
// line tries the 15 distances an instruction may span).
uint32_t ScrollListingStart(ByteSource& source, uint32_t viewStart, bool code32, const CodeSegment& segment,
                            int lines);
// The listing's columns, in characters of its fixed-pitch font: the marker
// and address ("> 00000000  "), the bytes, two blanks, the instruction.
// The instruction column always gets the room its widest text in the
// listing needs; the bytes column takes what is left, as wide as the
// widest bytes and at least six bytes' worth when the width allows, down to
// one byte and "..." (a row's bytes that do not fit are shortened so).
// kListingTextRoom is the longest text the disassembler writes for an
// instruction the processor runs: at most one prefix of each group
// (repeat, segment, operand and address size), and lock only before an
// instruction that takes it. The window is never narrower than a listing
// that holds it beside the shortest bytes column; a text made longer by
// redundant prefixes shows whole where the width allows.
constexpr int kListingLeadChars = 12;
constexpr int kListingBytesLeast = 17;
constexpr int kListingBytesShortest = 5;  // "66..."
constexpr int kListingTextRoom = 50;
// The characters a listing row needs at the window's least width.
constexpr int kListingLeastRowChars = kListingLeadChars + kListingBytesShortest + 2 + kListingTextRoom;
// The bytes column's width for a listing whose rows have `textWidth` pixels
// to be drawn in, with characters `charWidth` pixels wide; without a width
// (0) the bytes column is as wide as the widest bytes.
int ListingBytesWidth(const std::vector<InstructionRecord>& records, int textWidth = 0, int charWidth = 0);
// The bytes of a record as the bytes column shows them in `width`
// characters: whole, or the first bytes that fit followed by "...".
std::wstring ListingBytesText(const InstructionRecord& record, int width);
std::wstring ListingRowText(const InstructionRecord& record, uint32_t linearPc, const std::wstring& comment,
                            const std::wstring& annotation, int bytesWidth = 32);
std::unordered_map<uint32_t, std::wstring> BuildAnnotations(const std::vector<InstructionRecord>& records,
                                                           const std::vector<ListingString>& strings,
                                                           const DebugCpuSnapshot& snapshot);

// ---- the status line ----
// `stopReason` is the machine's status text, shown after "STOPPED" when the
// processor stopped without a break message of its own.
std::wstring StatusLineText(const DebugCpuSnapshot& snapshot, bool followPc, const std::wstring& stopReason = {});
std::wstring DestinationPickText(uint32_t sourceAddress);

// ---- control ids of the window ----
enum DebuggerControl : int {
  kDbgStatusLine = 2100,
  kDbgPause = 2101,
  kDbgRun = 2102,
  kDbgStep = 2103,
  kDbgSaveState = 2104,
  kDbgLoadState = 2105,
  kDbgToggleBp = 2106,
  kDbgListingAddress = 2110,
  kDbgGo = 2111,
  kDbgPc = 2112,
  kDbgListing = 2113,
  kDbgNop = 2114,
  kDbgRetarget = 2115,
  kDbgForceJmp = 2116,
  kDbgTargetField = 2117,
  kDbgGutter = 2118,
  kDbgRegisterDump = 2119,
  kDbgRegisterCombo = 2120,
  kDbgRegisterValue = 2121,
  kDbgSetRegister = 2122,
  kDbgBreakpointField = 2130,
  kDbgBreakpointAdd = 2131,
  kDbgBreakpointRemove = 2132,
  kDbgBreakpointGoTo = 2133,
  kDbgBreakpointList = 2134,
  kDbgMemoryAddress = 2140,
  kDbgPhysical = 2141,
  kDbgMemoryRefresh = 2142,
  kDbgHexColumn = 2143,
  kDbgWriteAddress = 2144,
  kDbgWriteBytesField = 2145,
  kDbgWriteBytes = 2146,
  kDbgAsciiColumn = 2147,
  kDbgApplyHex = 2148,
  kDbgApplyAscii = 2149,
  kDbgOffsetColumn = 2150,
  kDbgRefreshMap = 2160,
  kDbgMapStrip = 2161,
  kDbgMapTrackbar = 2162,
  kDbgMapCaption = 2163,
  kDbgTabs = 2170,
  kDbgSearchMode = 2180,
  kDbgSearchPattern = 2181,
  kDbgSearchRam = 2182,
  kDbgSearchResults = 2183,
  kDbgSearchGoTo = 2184,
  kDbgSearchStatus = 2185,
  kDbgTrainerValue = 2300,
  kDbgNewScan = 2301,
  kDbgNextValue = 2302,
  kDbgCandidates = 2303,
  kDbgCandidateGo = 2304,
  kDbgPatchValue = 2305,
  kDbgTrainerPatch = 2306,
  kDbgFreeze = 2307,
  kDbgUnfreeze = 2308,
  kDbgClearFreezes = 2309,
  kDbgSaveScan = 2310,
  kDbgLoadScan = 2311,
  kDbgTrainerStatus = 2312,
  kDbgLiveView = 2320,
  kDbgLiveRefresh = 2321,
  kDbgTrackActivity = 2322,
  kDbgResetActivity = 2323,
  kDbgLiveList = 2324,
  kDbgLiveGoTo = 2325,
  kDbgProcessCombo = 2326,
  kDbgCurrentProcess = 2327,
  kDbgTraceCalls = 2328,
  kDbgResetTrace = 2329,
  kDbgUndo = 2330,
  kDbgRedo = 2331,
  kDbgPatchGoTo = 2332,
  kDbgClearPatches = 2333,
  kDbgPatchList = 2334,
  kDbgLiveStatus = 2335,
  kDbgCommentField = 2340,
  kDbgSetComment = 2341,
  // Captions; outside the command range.
  kDbgRegisterCaption = 2401,
  kDbgBreakpointCaption = 2402,
  kDbgSearchCaption = 2403,
  kDbgTrainerCaption = 2404,
  kDbgLiveCaption = 2405,
  kDbgPatchCaption = 2406,
  kDbgHexCaption = 2407,
  kDbgListingCaption = 2408,
};

// What the enable table needs of the window besides the snapshot.
struct DebuggerWindowFacts {
  bool mapBuilt = false;
  size_t searchResults = 0;
  bool candidateBitmap = false;
  size_t candidateRows = 0;
  size_t freezes = 0;
  size_t processIdentities = 0;
  size_t liveTargets = 0;
  uint64_t patchCursor = 0;
  size_t patchRecords = 0;
};
struct ControlEnable {
  int id = 0;
  bool enabled = false;
};
// Every control that follows the run state, with whether it is enabled.
// Controls not listed (breakpoints, captions, the gutter, the strip, the
// tabs) are never disabled.
std::vector<ControlEnable> ControlEnableTable(const DebugCpuSnapshot& snapshot, const DebuggerWindowFacts& facts);

// ---- the registers panel ----
extern const std::array<const wchar_t*, 27> kRegisterNames;
std::wstring RegisterPanelText(const DebugCpuSnapshot& snapshot);
// The value field's text for a combo entry, empty for an unknown name.
std::wstring SelectedRegisterText(std::wstring_view name, const DebugCpuSnapshot& snapshot);

// ---- the patch list ----
std::wstring PatchRowText(const PatchRecord& record, bool applied);

// ---- the window's layout ----
struct ControlRect {
  int id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};
// The widths the fixed-width controls need for the text they hold, in
// pixels, as the window measures them with the fonts it uses (text extent
// plus frame, margins and scroll bar). 0, or anything narrower than the
// designed width, keeps the designed width; a wider measure widens the
// control and moves the controls beside it along.
struct DebuggerColumnWidths {
  int listingAddress = 0;  // disassembly address field: eight hex digits
  int targetField = 0;     // branch target field: eight hex digits
  int registerCombo = 0;   // register names
  int searchMode = 0;      // search mode names
  int memoryAddress = 0;   // HEX editor address field: eight hex digits
  int physical = 0;        // the "Physical" check box
  int offsetColumn = 0;    // HEX page addresses: eight hex digits
  int hexColumn = 0;       // sixteen bytes as hex with blanks between
  int asciiColumn = 0;     // sixteen characters
  int writeAddress = 0;    // write address field: eight hex digits
  int listingRow = 0;      // a listing row of kListingLeastRowChars characters
  int tabStrip = 0;        // the tab control's tabs side by side
};
// The labels that wrap their text over several lines: the pages' captions
// and status lines.
constexpr std::array<int, 7> kDbgWrappingLabels = {kDbgSearchCaption,  kDbgSearchStatus, kDbgTrainerCaption,
                                                   kDbgTrainerStatus,  kDbgLiveCaption,  kDbgLiveStatus,
                                                   kDbgPatchCaption};
// The height in pixels the text of a wrapping label (a page's caption or
// status) needs when it wraps at `width`, as the window measures it in the
// label's font; 0, or anything lower than the designed height, keeps the
// designed height. Empty: every label keeps its designed height.
using DebuggerTextHeight = std::function<int(int id, int width)>;
// Where every control sits for a client area of width x height pixels. A
// label that needs more height than designed takes it and moves the
// controls below it down; the page's list gives up the room, down to its
// least height, and a label never takes more than leaves the list that.
std::vector<ControlRect> DebuggerLayout(int width, int height, const DebuggerColumnWidths& columns = {},
                                        const DebuggerTextHeight& textHeight = {});
// The tab page a control belongs to, -1 for the controls always shown.
int DebuggerControlPage(int id);
constexpr int kDbgPages = 5;
constexpr int kDbgLivePage = 3;
// Whether a control shows while page `page` is selected: a page's own
// controls on their page, the others always, except the HEX band while the
// Live Analysis page's result list takes its place.
bool DebuggerControlShown(int id, int page);
// Pairs of controls that lie on each other where both are shown together
// (the same page, or a page and the controls shown with it), and page
// controls inside the tab control that reach past its bottom (paired with
// the tab control). The tab control itself, behind its pages, overlaps
// nothing.
std::vector<std::pair<int, int>> DebuggerLayoutCollisions(const std::vector<ControlRect>& rects);
// The least client width, at least `designedWidth`, at which the listing is
// as wide as its measured row beside the tab control's tabs.
int DebuggerMinimumClientWidth(int designedWidth, const DebuggerColumnWidths& columns = {});
// The least client height, at least `designedHeight`, at which the layout
// for `width` has no collisions and gives every wrapping label the height
// its text needs.
int DebuggerMinimumClientHeight(int width, int designedHeight, const DebuggerColumnWidths& columns = {},
                                const DebuggerTextHeight& textHeight = {});

}  // namespace qel
