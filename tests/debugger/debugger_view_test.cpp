// The debugger window's portable parts: the typed-address and byte grammars,
// the HEX page, the RAM search, the memory map, the listing rows, the status
// line, the control-enable table, the register panel, the patch rows and the
// layout.
#include "debugger/debugger_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "debugger/disassembler.h"
#include "debugger/live_analysis_view.h"

namespace qel {
namespace {

// Builds a paused snapshot: valid, running and pause-requested are all set. It is in real mode,
// with CS selector 1234h and a CS base of 12340h, which is the selector times sixteen. As a
// result, the current-CS pair 1234:0005 resolves to 12345h in the same way any other real-mode
// pair does.
DebugCpuSnapshot RealModeSnapshot() {
  DebugCpuSnapshot s;
  s.valid = 1;
  s.running = 1;
  s.pauseRequested = 1;
  s.selectors[1] = 0x1234;
  s.csBase = 0x12340;
  return s;
}

// Starts from the paused real-mode snapshot and switches on protected mode with CS selector 0008h
// and base 00400000h. Only the pair 8:offset can then be resolved, as that base plus the offset.
// Every other selector is refused.
DebugCpuSnapshot ProtectedSnapshot() {
  DebugCpuSnapshot s = RealModeSnapshot();
  s.protectedMode = 1;
  s.selectors[1] = 0x0008;
  s.csBase = 0x00400000;
  return s;
}

// ---- ParseAddressField ----

enum class Mode { kNoSnapshot, kReal, kProtected, kVm86 };

// One row of the address table: the typed text, whether segment:offset is allowed, which snapshot
// the parser sees, the expected verdict, the value on success, and the exact error text on refusal
// (null when accepted).
struct AddressCase {
  const char* name;
  const wchar_t* text;
  bool segmentOffset;
  Mode mode;
  bool ok;
  uint32_t value;
  const wchar_t* error;
};

class AddressFieldTest : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressFieldTest, ParsesOrRefuses) {
  const AddressCase& c = GetParam();
  // Only kProtected starts from the protected snapshot. kNoSnapshot still builds a real-mode one,
  // but the has-snapshot argument below is false for it, so the parser must not use it.
  DebugCpuSnapshot snapshot = c.mode == Mode::kProtected ? ProtectedSnapshot() : RealModeSnapshot();
  // VM86 is modelled as protected mode with the vm86 flag set. The Vm86Segment case expects
  // real-mode arithmetic (B800:0000 gives B8000h) despite protectedMode being 1.
  if (c.mode == Mode::kVm86) snapshot.protectedMode = 1, snapshot.vm86 = 1;
  // Sentinel value: a refusal must not write `value`, so it must still read DEADBEEFh afterwards.
  uint32_t value = 0xDEADBEEF;
  std::wstring error;
  // The label passed here is the same phrase that ends every expected error text below, for
  // example "Invalid hexadecimal memory address.".
  const bool ok = ParseAddressField(c.text, L"memory address", c.segmentOffset, c.mode != Mode::kNoSnapshot,
                                    snapshot, value, error);
  EXPECT_EQ(ok, c.ok);
  if (c.ok) {
    EXPECT_EQ(value, c.value);
  } else {
    EXPECT_EQ(value, 0xDEADBEEFu) << "a refusal leaves the value untouched";
    EXPECT_EQ(error, c.error);
  }
}

// Error texts shared by several rows of the table below, kept in one place so each row compares
// against exactly the same wording.
constexpr const wchar_t* kInvalidHex = L"Invalid hexadecimal memory address.";
constexpr const wchar_t* kInvalidPair = L"Invalid memory address. Use HEX or segment:offset.";
constexpr const wchar_t* kProtectedOnly =
    L"In protected mode, segment:offset is accepted for the current CS only. Enter a linear address for other "
    L"selectors.";

// Some rows are less obvious. "-1" is accepted as FFFFFFFFh. Nine digits saturate to FFFFFFFFh
// rather than wrap or fail. FFFF:0010 gives 100000h without wrapping to 0. A five-digit segment is
// refused. A blank after the colon is allowed, but one before it is not. With segment:offset
// disallowed, a colon is just a bad hex digit. With no snapshot, any pair gets the protected-mode
// message. The last lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressFieldTest,
    testing::Values(
        AddressCase{"BlanksAround", L"  1F00 \t", true, Mode::kReal, true, 0x1F00, nullptr},
        AddressCase{"Empty", L"   ", true, Mode::kReal, false, 0, L"Enter a hexadecimal memory address."},
        AddressCase{"LonePrefix", L"0x", true, Mode::kReal, false, 0, kInvalidHex},
        AddressCase{"PrefixZero", L"0x0", true, Mode::kReal, true, 0, nullptr},
        AddressCase{"UpperPrefix", L"0XbeEF", true, Mode::kReal, true, 0xBEEF, nullptr},
        AddressCase{"MinusOne", L"-1", true, Mode::kReal, true, 0xFFFFFFFFu, nullptr},
        AddressCase{"NineDigitsSaturate", L"123456789", true, Mode::kReal, true, 0xFFFFFFFFu, nullptr},
        AddressCase{"HSuffix", L"1234h", true, Mode::kReal, false, 0, kInvalidHex},
        AddressCase{"InnerBlank", L"12 34", true, Mode::kReal, false, 0, kInvalidHex},
        AddressCase{"RealSegment", L"B800:0010", true, Mode::kReal, true, 0xB8010, nullptr},
        AddressCase{"NoA20Wrap", L"FFFF:0010", true, Mode::kReal, true, 0x100000, nullptr},
        AddressCase{"CurrentCsReal", L"1234:0005", true, Mode::kReal, true, 0x12345, nullptr},
        AddressCase{"Vm86Segment", L"B800:0000", true, Mode::kVm86, true, 0xB8000, nullptr},
        AddressCase{"ProtectedCs", L"8:100", true, Mode::kProtected, true, 0x00400100, nullptr},
        AddressCase{"ProtectedOther", L"10:100", true, Mode::kProtected, false, 0, kProtectedOnly},
        AddressCase{"NoSnapshot", L"B800:0", true, Mode::kNoSnapshot, false, 0, kProtectedOnly},
        AddressCase{"FiveDigitSegment", L"12345:0", true, Mode::kReal, false, 0, kInvalidPair},
        AddressCase{"BlankBeforeColon", L"B800 :10", true, Mode::kReal, false, 0, kInvalidPair},
        AddressCase{"BlankAfterColon", L"B800: 10", true, Mode::kReal, true, 0xB8010, nullptr},
        AddressCase{"EmptyOffset", L"B800:", true, Mode::kReal, false, 0, kInvalidPair},
        AddressCase{"ColonNotAllowed", L"B800:10", false, Mode::kReal, false, 0, kInvalidHex}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ParseByteList ----

struct ByteListCase {
  const char* name;
  // A std::wstring rather than a pointer so that rows can build the 8192- and 8194-character
  // inputs in place.
  std::wstring text;
  bool ok;
  std::vector<uint8_t> bytes;
  const wchar_t* error;
};

class ByteListTest : public testing::TestWithParam<ByteListCase> {};

TEST_P(ByteListTest, ParsesOrRefuses) {
  const ByteListCase& c = GetParam();
  // Pre-filled with three bytes. Success rows compare the whole vector, so a parse must replace
  // the contents rather than append to them.
  std::vector<uint8_t> bytes{1, 2, 3};
  std::wstring error;
  EXPECT_EQ(ParseByteList(c.text, bytes, error), c.ok);
  if (c.ok) {
    EXPECT_EQ(bytes, c.bytes);
  } else {
    EXPECT_EQ(error, c.error);
  }
}

// A run of digits is split into pairs from the left. An odd count leaves the last digit as a byte
// of its own, so "ABC" gives AB 0C. Commas, dashes, semicolons, tabs, CR and LF all separate. Each
// token may carry a 0x or 0X prefix, and a lone prefix counts as no byte at all. The limit is
// exact: 8192 digits make 4096 bytes and pass, while 8194 make 4097 and are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteListTest,
    testing::Values(
        ByteListCase{"Pairs", L"90 90", true, {0x90, 0x90}, nullptr},
        ByteListCase{"RunOfDigits", L"DEADBEEF", true, {0xDE, 0xAD, 0xBE, 0xEF}, nullptr},
        ByteListCase{"OddDigits", L"ABC", true, {0xAB, 0x0C}, nullptr},
        ByteListCase{"Separators", L"1,2-3;4\t5\r\n6", true, {1, 2, 3, 4, 5, 6}, nullptr},
        ByteListCase{"Prefixes", L"0x1F 0X2e", true, {0x1F, 0x2E}, nullptr},
        ByteListCase{"LonePrefix", L"0x", false, {}, L"Enter at least one byte."},
        ByteListCase{"ZeroZeroX", L"00x", false, {}, L"Byte list contains a non-hexadecimal character."},
        ByteListCase{"Letter", L"12 G3", false, {}, L"Byte list contains a non-hexadecimal character."},
        ByteListCase{"Empty", L"  , ", false, {}, L"Enter at least one byte."},
        ByteListCase{"MaxBytes", std::wstring(8192, L'A'), true, std::vector<uint8_t>(4096, 0xAA), nullptr},
        ByteListCase{"TooMany", std::wstring(8194, L'A'), false, {}, L"A single patch is limited to 4096 bytes."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the ASCII column ----

std::wstring AsciiRows(int rows, const std::wstring& row = std::wstring(16, L'.')) {
  // Joins `rows` copies of `row` with CRLF and adds no trailing break. For example, AsciiRows(2)
  // is sixteen dots, CRLF, sixteen dots. The default row is sixteen printable periods.
  std::wstring text;
  for (int i = 0; i < rows; ++i) text += (i ? L"\r\n" : L"") + row;
  return text;
}

TEST(AsciiPage, RowsAndCharacters) {
  // Byte 0 is a non-printable 01h and byte 1 is 'q'. Every other byte is zero, which also shows as
  // a middle dot.
  MemoryPage page{};
  page[0] = 0x01;
  page[1] = 'q';
  std::wstring error;
  // Trailing empty lines of any count are dropped before rows are counted. The "\n\n\nx" row shows
  // that lone LFs also break lines, so its final x makes a seventeenth non-empty row. Short rows
  // and characters above 7Eh get their own messages.
  struct {
    std::wstring text;
    const wchar_t* error;
  } cases[] = {
      {AsciiRows(16) + L"\r\n", nullptr},                      // one trailing empty line still counts 16
      {AsciiRows(16) + L"\r\n\r\n\r\n", nullptr},              // any number of empty ones
      {AsciiRows(17), L"ASCII editor must contain exactly 16 rows."},
      {AsciiRows(16) + L"\n\n\nx", L"ASCII editor must contain exactly 16 rows."},
      {AsciiRows(15), L"ASCII editor must contain exactly 16 rows."},
      {AsciiRows(16, std::wstring(15, L'.')),
       L"Each ASCII row must contain exactly 16 characters. Non-printable bytes are shown as a middle dot (\u00B7)."},
      {AsciiRows(16, std::wstring(15, L'.') + L"\u00E9"),
       L"ASCII edits accept printable 7-bit characters only (20h..7Eh)."},
  };
  for (const auto& c : cases) {
    // Each case parses into its own copy of the page, so a case that writes bytes cannot change
    // what the next case starts from.
    MemoryPage copy = page;
    const bool ok = ParseAsciiPage(c.text, copy, error);
    // `error` is reused across cases. It is streamed only to explain an unexpected verdict, and it
    // is compared only when the row expects a refusal.
    EXPECT_EQ(ok, c.error == nullptr) << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
  // A middle dot keeps the byte the page held at load time.
  std::wstring text = AsciiRows(16);
  // Middle dots mean "unchanged". Byte 0 keeps 01h even though it is not printable, and byte 1
  // keeps 'q'. Byte 2 held 0 but is given a typed period, which is a real character, so it becomes
  // 2Eh.
  text[0] = L'\u00B7';
  text[1] = L'\u00B7';
  MemoryPage copy = page;
  ASSERT_TRUE(ParseAsciiPage(text, copy, error));
  EXPECT_EQ(copy[0], 0x01);
  EXPECT_EQ(copy[1], 'q');
  EXPECT_EQ(copy[2], '.');
}

TEST(HexPage, RendersAndWrapsAddresses) {
  MemoryPage page{};
  // Fills the page with 0, 1, 2 and so on, so the byte at row r and column c is r*16+c. The last
  // row therefore ends in FE FF.
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
  // A start of FFFFFFF0h makes the second row's offset wrap to 00000000 in 32 bits rather than run
  // past the top.
  const HexPageText text = RenderMemoryPage(0xFFFFFFF0u, page);
  EXPECT_EQ(text.offsets.substr(0, 18), L"FFFFFFF0\r\n00000000");
  EXPECT_EQ(text.hex.substr(0, 8), L"00 01 02");
  EXPECT_EQ(text.hex.substr(text.hex.size() - 5), L"FE FF");
  // Each ASCII row is sixteen characters plus CRLF, which is eighteen, so row 3 starts at 3*18 =
  // 54. Its bytes 30h..3Fh print as "0" through "?".
  EXPECT_EQ(text.ascii.substr(54, 16), L"0123456789:;<=>?");  // row 3
  EXPECT_EQ(text.ascii[0], L'\u00B7');
  // Fifteen line breaks mean sixteen rows with no break after the last one.
  EXPECT_EQ(std::count(text.hex.begin(), text.hex.end(), L'\n'), 15);
  // What the column shows parses back to the page.
  std::vector<uint8_t> bytes;
  std::wstring error;
  // Round trip: the HEX column's CRLF breaks are separators to ParseByteList, so the shown text
  // yields exactly the page's bytes in order.
  ASSERT_TRUE(ParseByteList(text.hex, bytes, error));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), page.begin()));
  MemoryPage back = page;
  // `back` starts equal to the page, so every middle dot keeps the byte it stands for. Every
  // printable character writes back its own value, leaving the page unchanged.
  ASSERT_TRUE(ParseAsciiPage(text.ascii, back, error));
  EXPECT_EQ(back, page);
}

// ---- RAM search ----

TEST(SearchPatternGrammar, ModesQuotesAndLimits) {
  // A row with a null description must be refused with `error`. Otherwise the pattern must be
  // accepted with exactly that description.
  struct {
    const wchar_t* text;
    SearchMode mode;
    const wchar_t* description;  // null: refused with `error`
    const wchar_t* error;
  } cases[] = {
      {L"'GAME OVER'", SearchMode::kAuto, L"ASCII \"GAME OVER\"", nullptr},
      {L"  \"GAME OVER\"  ", SearchMode::kAuto, L"ASCII \"GAME OVER\"", nullptr},
      {L"GAME OVER", SearchMode::kAuto, nullptr, L"Byte list contains a non-hexadecimal character."},
      {L"10 1a 23 4F", SearchMode::kAuto, L"HEX 10 1A 23 4F", nullptr},
      {L"\"\"", SearchMode::kAscii, nullptr, L"ASCII search string is empty."},
      {L"  abc ", SearchMode::kAscii, L"ASCII \"abc\"", nullptr},
      {L"'AB'", SearchMode::kHex, nullptr, L"Byte list contains a non-hexadecimal character."},
      {L"  ", SearchMode::kAuto, nullptr, L"Enter HEX bytes or an ASCII string to search for."},
      {L"\u0100", SearchMode::kAscii, nullptr, L"ASCII search supports byte characters 00-FF only."},
  };
  // In auto mode, text wrapped in single or double quotes, with blanks around it trimmed, is
  // ASCII, and anything else is a HEX byte list. ASCII mode takes unquoted text trimmed of blanks.
  // HEX mode treats quotes as non-hex characters. HEX descriptions print their bytes in upper
  // case.
  for (const auto& c : cases) {
    std::vector<uint8_t> pattern;
    std::wstring description, error;
    const bool ok = ParseSearchPattern(c.text, c.mode, pattern, description, error);
    EXPECT_EQ(ok, c.description != nullptr) << c.text;
    if (ok) {
      EXPECT_EQ(description, c.description);
    } else {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
  std::vector<uint8_t> pattern;
  std::wstring description, error;
  // 4097 ASCII characters exceed the search limit. 8194 hex digits make 4097 bytes and are refused
  // with the byte-list patch message, which shows HEX mode going through the same grammar as
  // ParseByteList.
  EXPECT_FALSE(ParseSearchPattern(std::wstring(4097, L'a'), SearchMode::kAscii, pattern, description, error));
  EXPECT_EQ(error, L"Search strings are limited to 4096 bytes.");
  EXPECT_FALSE(ParseSearchPattern(std::wstring(8194, L'0'), SearchMode::kHex, pattern, description, error));
  EXPECT_EQ(error, L"A single patch is limited to 4096 bytes.");
}

// The reference search. It compares the pattern at every start offset, counts every match, keeps
// the first kMaxSearchResults offsets in order, and sets truncated once a match falls past that
// cap. An empty pattern, or one longer than RAM, matches nothing.
SearchOutcome BruteForce(const std::vector<uint8_t>& ram, const std::vector<uint8_t>& pattern) {
  SearchOutcome out;
  if (pattern.empty() || pattern.size() > ram.size()) return out;
  // The `<=` lets a match end exactly on RAM's last byte. The early return above has already ruled
  // out a pattern longer than RAM, so the subtraction-free form never wraps.
  for (size_t i = 0; i + pattern.size() <= ram.size(); ++i) {
    if (std::equal(pattern.begin(), pattern.end(), ram.begin() + static_cast<ptrdiff_t>(i))) {
      ++out.matchCount;
      if (out.results.size() < kMaxSearchResults) out.results.push_back(static_cast<uint32_t>(i));
      else out.truncated = true;
    }
  }
  return out;
}

TEST(SearchRam, OverlapsEndsAndSizes) {
  // Four AAh bytes, then 01h, then two AAh bytes. Runs of equal bytes make overlapping matches,
  // and the last two bytes test a match that ends at the very end.
  const std::vector<uint8_t> ram = {0xAA, 0xAA, 0xAA, 0xAA, 0x01, 0xAA, 0xAA};
  struct {
    std::vector<uint8_t> pattern;
    std::vector<uint32_t> results;
  } cases[] = {
      {{0xAA, 0xAA}, {0, 1, 2, 5}},        // overlapping, and at the very end
      {{0xAA, 0xAA, 0xAA}, {0, 1}},
      {{0xAA, 0x01, 0xAA}, {3}},
      {{0xAA}, {0, 1, 2, 3, 5, 6}},
      {{}, {}},                            // empty pattern
      {std::vector<uint8_t>(8, 0xAA), {}}, // longer than RAM
      {{0xAA, 0xAA, 0x01, 0xAA, 0xAA}, {2}},
  };
  for (const auto& c : cases) {
    // For {AA AA}, the matches are at 0, 1 and 2 inside the first run and at 5 for the last two
    // bytes. That is four offsets, and the count must equal the list length because nothing is
    // truncated here.
    const SearchOutcome out = SearchPattern(ram, c.pattern);
    EXPECT_EQ(out.results, c.results);
    EXPECT_EQ(out.matchCount, c.results.size());
    EXPECT_FALSE(out.truncated);
  }
}

TEST(SearchRam, AgreesWithBruteForceOnSmallAlphabets) {
  // A fixed seed makes all 200 rounds repeat exactly. A three-value alphabet and patterns of one
  // to six bytes give many partial matches and overlaps. RAM of 0..299 bytes also covers empty RAM
  // and RAM shorter than the pattern.
  std::mt19937 random(486);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> ram(random() % 300);
    for (auto& b : ram) b = static_cast<uint8_t>(random() % 3);
    std::vector<uint8_t> pattern(1 + random() % 6);
    for (auto& b : pattern) b = static_cast<uint8_t>(random() % 3);
    const SearchOutcome fast = SearchPattern(ram, pattern);
    const SearchOutcome slow = BruteForce(ram, pattern);
    // ASSERT stops at the first disagreeing round. With under 300 bytes of RAM, the match count
    // stays far below the 50,000 results kept, so truncation is never reached here.
    ASSERT_EQ(fast.results, slow.results);
    ASSERT_EQ(fast.matchCount, slow.matchCount);
  }
}

// A zero pattern over zeroed RAM matches everywhere; the pass stays linear
// (a byte-by-byte compare at every offset would do 2^38 compares here).
TEST(SearchRam, ZeroPatternOverZeroRamCountsEveryOffset) {
  // 64 MiB is 67,108,864 bytes. A 4096-byte zero pattern therefore matches at 67,108,864 - 4096 +
  // 1 = 67,104,769 offsets, the count in the status text below.
  const std::vector<uint8_t> ram(size_t{64} << 20, 0);
  const std::vector<uint8_t> pattern(4096, 0);
  const SearchOutcome out = SearchPattern(ram, pattern);
  EXPECT_EQ(out.matchCount, ram.size() - pattern.size() + 1);
  EXPECT_TRUE(out.truncated);
  ASSERT_EQ(out.results.size(), kMaxSearchResults);
  // Results are the first offsets in ascending order, 0 through kMaxSearchResults-1, so the last
  // one kept is kMaxSearchResults-1.
  EXPECT_EQ(out.results.back(), kMaxSearchResults - 1);
  // The status joins the description, the full match count printed without separators, and, when
  // truncated, how many offsets were kept.
  EXPECT_EQ(SearchStatusText(L"HEX 00", out), L"HEX 00  |  67104769 matches  |  first 50,000 retained");
  // The rows are capped at kMaxSearchRows whatever the number of results. Each row is "P:"
  // followed by the offset in eight hex digits.
  EXPECT_EQ(SearchRowTexts(out.results).size(), kMaxSearchRows);
  EXPECT_EQ(SearchRowTexts(out.results)[2], L"P:00000002");
}

TEST(SearchRam, StatusSaysMatchOrMatches) {
  // One match gives the singular, and zero gives the plural. No "retained" part appears when
  // truncated is false.
  SearchOutcome one;
  one.matchCount = 1;
  EXPECT_EQ(SearchStatusText(L"ASCII \"x\"", one), L"ASCII \"x\"  |  1 match");
  EXPECT_EQ(SearchStatusText(L"HEX 01", SearchOutcome{}), L"HEX 01  |  0 matches");
}

// ---- the memory map ----

TEST(MemoryMap, ColumnValues) {
  // A block of one repeated byte scores 0, whether that byte is 00h or FFh. Alternating 00h and
  // FFh scores 68, which the colour ramp turns into 0010F3h.
  EXPECT_EQ(MapColumnValue(std::vector<uint8_t>(4096, 0x00)), 0);
  EXPECT_EQ(MapColumnValue(std::vector<uint8_t>(4096, 0xFF)), 0);
  std::vector<uint8_t> alternating(4096);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0xFF : 0x00;
  EXPECT_EQ(MapColumnValue(alternating), 68);
  EXPECT_EQ(MapContentColour(68), 0x0010F3u);
  std::mt19937 random(1);
  std::vector<uint8_t> noise(65536);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  // Sixty-four KiB of random bytes must reach at least 250 on the byte-sized scale.
  EXPECT_GE(MapColumnValue(noise), 250);
  // No bytes score 0. A single byte scores 13, which is not 0, unlike a long run of one value.
  EXPECT_EQ(MapColumnValue(std::vector<uint8_t>{}), 0);
  EXPECT_EQ(MapColumnValue(std::vector<uint8_t>{0x42}), 13);  // only the non-trivial share counts
}

// Each pair checks both ends of a quarter of the 0..255 scale. The ramp goes from black at 0,
// through full blue at 64 and yellow FFFF00h at 192, to FF0300h at 255.
TEST(MemoryMap, ColourRamp) {
  struct {
    uint8_t value;
    uint32_t colour;
  } cases[] = {{0, 0x000000}, {63, 0x0000FC}, {64, 0x0000FF}, {127, 0x00FC42},
               {128, 0x00FF7E}, {191, 0xFCFF00}, {192, 0xFFFF00}, {255, 0xFF0300}};
  for (const auto& c : cases) EXPECT_EQ(MapContentColour(c.value), c.colour) << int{c.value};
}

// 16 MiB across kMapColumns columns of 16 KiB each means 1024 columns. The noise fills bytes
// 5*16384 up to 6*16384-1, which is exactly column 5, so its neighbours must stay 0.
TEST(MemoryMap, ContentColumnsCoverRam) {
  // 16 MiB: each column covers 16 KiB; only the column holding the noise lights.
  std::vector<uint8_t> ram(size_t{16} << 20, 0);
  std::mt19937 random(2);
  for (size_t i = 5 * 16384; i < 6 * 16384; ++i) ram[i] = static_cast<uint8_t>(random());
  const std::vector<uint8_t> content = BuildMapContent(ram);
  ASSERT_EQ(content.size(), kMapColumns);
  EXPECT_EQ(content[4], 0);
  EXPECT_GE(content[5], 250);
  EXPECT_EQ(content[6], 0);
  // Less RAM than columns: empty columns stay 0.
  EXPECT_EQ(BuildMapContent(std::vector<uint8_t>(10, 7)).size(), kMapColumns);
}

TEST(MemoryMap, ActivityColours) {
  // 4096 pages of 4 KiB make 16 MiB, so 1024 columns hold four pages each and page 4095 falls in
  // column 1023. Reads show blue, writes red and executes green, as the caption below says. A
  // column with no activity is 0.
  std::vector<PageActivity> pages(4096);  // 16 MiB
  pages[0].reads = 10;
  pages[4].writes = 3;                    // column 1 (four pages a column)
  pages[4095].executes = 1000;
  const std::vector<uint32_t> colours = BuildMapActivity(pages, uint64_t{16} << 20);
  EXPECT_EQ(colours[0], 0x0000FFu);
  EXPECT_EQ(colours[1], 0xFF0000u);
  EXPECT_EQ(colours[1023], 0x00FF00u);
  EXPECT_EQ(colours[500], 0u);
  // An empty activity vector still gives a full-width row of black columns rather than a short
  // one.
  EXPECT_EQ(BuildMapActivity({}, uint64_t{16} << 20), std::vector<uint32_t>(kMapColumns, 0));
}

// The map position runs from 0 to 65535 over RAM. Position 65535 gives FFFFF0h, which is the top
// of 16 MiB rounded down to sixteen bytes. Positions outside the range are clamped, and zero RAM
// fails.
TEST(MemoryMap, PositionsAndMarkers) {
  const uint64_t ram16 = uint64_t{16} << 20;
  // Starts at 1, so both the zero result and the failed call can be told apart from an untouched
  // value.
  uint32_t address = 1;
  ASSERT_TRUE(MapPositionToAddress(65535, ram16, address));
  EXPECT_EQ(address, 0xFFFFF0u);
  ASSERT_TRUE(MapPositionToAddress(70000, ram16, address));  // clamped
  EXPECT_EQ(address, 0xFFFFF0u);
  ASSERT_TRUE(MapPositionToAddress(-5, ram16, address));
  EXPECT_EQ(address, 0u);
  EXPECT_FALSE(MapPositionToAddress(100, 0, address));
  // An address maps to address*65535/(RAM-1). Addresses past RAM clamp to 65535.
  EXPECT_EQ(MapAddressToPosition(0x12F00A, ram16), static_cast<int32_t>(uint64_t{0x12F00A} * 65535 / 0xFFFFFF));
  EXPECT_EQ(MapAddressToPosition(0xFFFFFFFF, ram16), 65535);
  // A click x on a strip of width w is clamped to the strip and scaled to 0..65535. A one-pixel
  // strip always gives 0.
  EXPECT_EQ(MapStripClickPosition(1000, 800), 65535);
  EXPECT_EQ(MapStripClickPosition(-3, 800), 0);
  EXPECT_EQ(MapStripClickPosition(0, 1), 0);
  // A marker's x is (width-1)*address/(RAM-1), so 1 MiB on a 1001-pixel strip over 16 MiB lands
  // near x=62. An address not below RAM gives -1, so with 1 MiB of RAM only the 640 KiB marker at
  // A0000h is drawn.
  EXPECT_EQ(MapMarkerX(0x100000, 1001, 0x1000000), static_cast<int>(uint64_t{1000} * 0x100000 / 0xFFFFFF));
  EXPECT_EQ(MapMarkerX(0x100000, 1001, 0x100000), -1);  // 1 MiB of RAM: only the 640 KiB marker
  EXPECT_GE(MapMarkerX(0xA0000, 1001, 0x100000), 0);
  // Pixel x of `pixels` selects column x*columns/pixels. For example, 511 of 512 gives
  // 511*1024/512 = 1022, and 2047 of 2048 gives 1023.
  EXPECT_EQ(MapColumnForPixel(0, 512, 1024), 0u);
  EXPECT_EQ(MapColumnForPixel(511, 512, 1024), 1022u);
  EXPECT_EQ(MapColumnForPixel(2047, 2048, 1024), 1023u);
  EXPECT_EQ(MapCaption(0x1000000, 16),
            L"MEMORY MAP - physical RAM 00000000-00FFFFFF  (16 MB)   TOP=content/entropy   BOTTOM=CPU activity "
            L"(R=blue W=red X=green)   click/drag");
}

// ---- the listing ----

InstructionRecord Record(uint32_t address, std::vector<uint8_t> bytes, const wchar_t* text) {
  // Builds a record by hand with length and byteCount both equal to the bytes given, without
  // decoding. Callers pass at most kMaxInstructionLength bytes.
  InstructionRecord r;
  r.address = address;
  r.length = static_cast<uint8_t>(bytes.size());
  r.byteCount = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), r.bytes);
  r.text = text;
  return r;
}

TEST(ListingRows, MarkerBytesCommentAndAnnotation) {
  const InstructionRecord nop = Record(0x7C00, {0x90}, L"nop");
  // A row is the marker ('>' when the address equals the second argument, else a blank), a blank,
  // the eight-digit address, two blanks, the bytes padded to 32 characters by default, two blanks,
  // and the text.
  EXPECT_EQ(ListingRowText(nop, 0x7C00, L"", L""), L"> 00007C00  90" + std::wstring(30, L' ') + L"  nop");
  // A comment and an annotation follow "  ; " and are joined by " | ". With an empty comment, only
  // the annotation follows.
  EXPECT_EQ(ListingRowText(nop, 0x7C01, L"here", L"\"TEXT\""),
            L"  00007C00  90" + std::wstring(30, L' ') + L"  nop  ; here | \"TEXT\"");
  EXPECT_EQ(ListingRowText(nop, 0, L"", L"\"TEXT\""),
            L"  00007C00  90" + std::wstring(30, L' ') + L"  nop  ; \"TEXT\"");
  // Eleven bytes need 32 characters: the text column moves right, nothing is cut.
  const InstructionRecord wide =
      Record(0x10, {0x66, 0x67, 0xC7, 0x84, 0x00, 0x00, 0x10, 0x00, 0x00, 0x78, 0x56}, L"mov");
  const std::wstring row = ListingRowText(wide, 0, L"", L"");
  // Eleven bytes take 11*3-1 = 32 characters, exactly the default width, so no padding separates
  // them from the text.
  EXPECT_EQ(row, L"  00000010  66 67 C7 84 00 00 10 00 00 78 56  mov");
}

// The bytes column is as wide as the listing's widest bytes, six bytes at
// least, so the instruction column starts at one place in every row and
// no further right than the rows need.
TEST(ListingRows, TheBytesColumnIsAsWideAsTheWidestBytes) {
  // The bytes width is the largest 3n-1 over the records, but never less than 17, the width of six
  // bytes. One and three bytes therefore give 17, seven give 20 and eleven give 32.
  const InstructionRecord nop = Record(0x7C00, {0x90}, L"NOP");
  const InstructionRecord mov = Record(0x7C01, {0xBA, 0x00, 0x00}, L"MOV DX, 0000h");
  const InstructionRecord store = Record(0x7C04, {0xC7, 0x06, 0x34, 0x12, 0x78, 0x56, 0x00}, L"MOV");
  const InstructionRecord wide =
      Record(0x10, {0x66, 0x67, 0xC7, 0x84, 0x00, 0x00, 0x10, 0x00, 0x00, 0x78, 0x56}, L"mov");
  const struct {
    const char* name;
    std::vector<InstructionRecord> records;
    int width;
  } cases[] = {
      {"no rows", {}, 17},
      {"short rows", {nop, mov}, 17},
      {"a seven-byte row", {nop, mov, store}, 20},
      {"an eleven-byte row", {wide, nop}, 32},
  };
  for (const auto& c : cases) EXPECT_EQ(ListingBytesWidth(c.records), c.width) << c.name;
  const int width = ListingBytesWidth({nop, mov});
  // At width 17, "BA 00 00" takes 8 characters and 9 blanks fill the rest of the column.
  EXPECT_EQ(ListingRowText(mov, 0x7C01, L"", L"", width),
            L"> 00007C01  BA 00 00" + std::wstring(9, L' ') + L"  MOV DX, 0000h");
  EXPECT_EQ(ListingRowText(nop, 0x7C01, L"", L"", width), L"  00007C00  90" + std::wstring(15, L' ') + L"  NOP");
  // Bytes wider than the column they are given are shortened with "...".
  EXPECT_EQ(ListingRowText(store, 0, L"", L"", width), L"  00007C04  C7 06 34 12 78...  MOV");
}

// The longest text the disassembler writes for an instruction the
// processor runs is the room the listing keeps for its instruction column:
// every one- and two-byte opcode with every ModR/M byte, a SIB byte with
// base and index or with a 32-bit displacement alone, displacement and
// immediate bytes that print in full, under one prefix of each group, in
// 16- and 32-bit code; lock only before the instructions that take it.
TEST(ListingRows, TheInstructionRoomHoldsTheLongestText) {
  // The one-byte opcodes that this measurement tries with a LOCK prefix.
  const std::vector<uint8_t> lockable1 = {0x00, 0x01, 0x08, 0x09, 0x10, 0x11, 0x18, 0x19, 0x20, 0x21, 0x28, 0x29,
                                          0x30, 0x31, 0x80, 0x81, 0x83, 0x86, 0x87, 0xF6, 0xF7, 0xFE, 0xFF};
  // The opcodes after 0Fh that this measurement tries with a LOCK prefix.
  const std::vector<uint8_t> lockable2 = {0xA3, 0xAB, 0xB3, 0xBB, 0xBA, 0xB0, 0xB1, 0xC0, 0xC1};
  // Prefix bytes are not measured as one-byte opcodes, because in that place they would be read as
  // further prefixes.
  const std::vector<uint8_t> prefixBytes = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
  size_t longest = 0;
  std::wstring longestText;
  InstructionRecord r;
  // Each try is an optional F0h, then F2h and 26h, then optional 66h and 67h, an optional 0Fh, the
  // opcode, each of the 256 ModR/M bytes and two SIB bytes. The rest is padded with 81h up to
  // kMaxInstructionLength, so any displacement or immediate read comes from the padding. The
  // longest text decoded is kept.
  auto measure = [&](bool lock, bool twoByte, int opcode, bool code32, bool operandSize, bool addressSize) {
    for (int modrm = 0; modrm < 256; ++modrm) {
      for (uint8_t sib : {uint8_t{0x8C}, uint8_t{0x0D}}) {
        std::vector<uint8_t> bytes;
        if (lock) bytes.push_back(0xF0);
        bytes.insert(bytes.end(), {0xF2, 0x26});
        if (operandSize) bytes.push_back(0x66);
        if (addressSize) bytes.push_back(0x67);
        if (twoByte) bytes.push_back(0x0F);
        bytes.insert(bytes.end(), {static_cast<uint8_t>(opcode), static_cast<uint8_t>(modrm), sib});
        bytes.resize(kMaxInstructionLength, 0x81);
        BufferByteSource source(0x1000, bytes);
        Disassemble(source, 0x1000, code32, CodeSegment(), r);
        if (r.text.size() > longest) {
          longest = r.text.size();
          longestText = r.text;
        }
      }
    }
  };
  // Bit 0 of `sizes` picks 32-bit code, bit 1 adds the operand-size prefix and bit 2 the
  // address-size prefix, giving all eight combinations.
  for (int sizes = 0; sizes < 8; ++sizes) {
    const bool code32 = sizes & 1, operandSize = sizes & 2, addressSize = sizes & 4;
    for (int opcode = 0; opcode < 256; ++opcode) {
      const bool prefix = std::find(prefixBytes.begin(), prefixBytes.end(), opcode) != prefixBytes.end();
      if (!prefix) measure(false, false, opcode, code32, operandSize, addressSize);
      measure(false, true, opcode, code32, operandSize, addressSize);
    }
    for (uint8_t opcode : lockable1) measure(true, false, opcode, code32, operandSize, addressSize);
    for (uint8_t opcode : lockable2) measure(true, true, opcode, code32, operandSize, addressSize);
  }
  // The test requires equality, not just at most. If the decoder's longest text grows or shrinks,
  // kListingTextRoom must follow it. The longest text is printed to show which instruction set the
  // value.
  EXPECT_EQ(longest, static_cast<size_t>(kListingTextRoom)) << std::string(longestText.begin(), longestText.end());
}

// Declared here so that tests above the definition can use it.
ControlRect RectOf(const std::vector<ControlRect>& rects, int id);

// The listing at the window's least width and at the width it opens with:
// for an instruction of every length up to 15 bytes with the longest text,
// the row shows the whole instruction inside the listing and its bytes
// whole or as the first bytes and "...". The listing's width comes from
// the layout with the row measured as the window measures it.
TEST(ListingRows, EveryColumnIsWholeAtTheLeastAndTheOpenedSize) {
  // `charWidth` is the listing font's character width in pixels. `tabStrip` is the width the tab
  // control needs for its tabs, where 0 means not measured.
  const struct {
    const char* name;
    int charWidth;  // the listing font's characters
    int tabStrip;
  } fonts[] = {{"designed font", 9, 0}, {"a wider font", 10, 418}, {"a narrow font", 7, 0}};
  const int surround = 25, margin = 4;
  for (const auto& font : fonts) {
    DebuggerColumnWidths columns;
    // The measured row is kListingLeastRowChars characters in this font, plus the listing's
    // surround and a margin.
    columns.listingRow = font.charWidth * kListingLeastRowChars + surround + margin;
    columns.tabStrip = font.tabStrip;
    // 1104 is the designed least width. With these columns the window may need more.
    const int least = DebuggerMinimumClientWidth(1104, columns);
    for (const auto& [sizeName, clientWidth] : {std::pair{"least", least}, std::pair{"opened", 1364}}) {
      // The listing's width at this client width, less its surround, gives the text width.
      // Dividing by the character width gives how many characters a row may show.
      const int listing = RectOf(DebuggerLayout(clientWidth, 900, columns), kDbgListing).width;
      const int textWidth = listing - surround;
      const int shownChars = textWidth / font.charWidth;
      for (int length = 1; length <= kMaxInstructionLength; ++length) {
        SCOPED_TRACE(std::string(font.name) + ", " + sizeName + " size, " + std::to_string(length) + " bytes");
        std::vector<uint8_t> bytes(length);
        // Bytes A0h, A1h and so on are all different, so a cut column can be checked to show the
        // first bytes in order.
        for (int i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
        // A text of exactly kListingTextRoom characters is the longest an instruction can have.
        const std::wstring text(kListingTextRoom, L'M');
        const InstructionRecord record = Record(0x90000, bytes, text.c_str());
        const InstructionRecord nop = Record(0x9000F, {0x90}, L"NOP");
        // Given the text width and character width, the bytes column is narrowed where needed so
        // that the whole row, text included, fits the listing.
        const int width = ListingBytesWidth({nop, record}, textWidth, font.charWidth);
        const std::wstring row = ListingRowText(record, 0, L"", L"", width);
        EXPECT_LE(row.size(), static_cast<size_t>(shownChars));
        EXPECT_EQ(row.substr(row.size() - text.size()), text);
        // The bytes: whole, or whole bytes followed by "...".
        std::wstring whole;
        for (int i = 0; i < length; ++i) whole += (i ? L" " : L"") + FormatHexByte(bytes[i]);
        // The bytes column starts after the marker, blank, address and two blanks, which are
        // twelve characters in the rows above. Its padding is trimmed before comparing.
        std::wstring shown = row.substr(kListingLeadChars, width);
        shown.erase(shown.find_last_not_of(L' ') + 1);
        if (shown != whole) {
          // A cut keeps at least one whole byte (two characters) plus "...". The kept part must be
          // a prefix of the whole list and stop just before a blank, so the cut falls between
          // bytes.
          ASSERT_GE(shown.size(), 5u);
          EXPECT_EQ(shown.substr(shown.size() - 3), L"...");
          EXPECT_EQ(whole.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0);
          EXPECT_EQ(whole[shown.size() - 3], L' ');
        }
        // A shorter text leaves its room to the bytes.
        const InstructionRecord shortText = Record(0x90000, bytes, L"MOV [EAX+ECX*4+12345678], DEADBEEFh");
        const int shortWidth = ListingBytesWidth({shortText}, textWidth, font.charWidth);
        EXPECT_GE(shortWidth, std::min(width + kListingTextRoom - 35, length * 3 - 1));
        EXPECT_LE(ListingRowText(shortText, 0, L"", L"", shortWidth).size(), static_cast<size_t>(shownChars));
      }
    }
  }
}

TEST(ListingRows, AnnotationsFindAtMostTwoStrings) {
  // The DS base is 20000h, so a DS-relative 0200h means linear 20200h.
  DebugCpuSnapshot snapshot = RealModeSnapshot();
  snapshot.segmentBase[3] = 0x20000;  // DS
  // Each string is an address, a length, a wide flag (1 prints a "u" before the quotes) and the
  // text. Where two strings share 0100h, the first one listed is used.
  const std::vector<ListingString> strings = {
      {0x0100, 5, 0, L"HELLO"},
      {0x20200, 4, 1, L"WIDE"},
      {0x0300, 3, 0, L"ONE"},
      {0x0100, 5, 0, L"LATER AT SAME OFFSET"},
      {0x0400, 70, 0, std::wstring(70, L'x')},
  };
  // 0100h matches HELLO directly. 0200h matches WIDE only through DS. The eight-byte record has
  // three values that match strings, but only two appear. The 70-character string shows as 55
  // characters and "...".
  const std::vector<InstructionRecord> records = {
      Record(0x10, {0xB8, 0x00, 0x01}, L"mov ax,0100h"),                  // immediate
      Record(0x13, {0xB8, 0x00, 0x02}, L"mov ax,0200h"),                  // DS-relative
      Record(0x16, {0x66, 0xB8, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}, L""), // three candidates: two shown
      Record(0x1E, {0xBE, 0x00, 0x04}, L"mov si,0400h"),                  // long preview cut
      Record(0x21, {0x90}, L"nop"),
  };
  const auto annotations = BuildAnnotations(records, strings, snapshot);
  EXPECT_EQ(annotations.at(0x10), L"\"HELLO\"");
  EXPECT_EQ(annotations.at(0x13), L"u\"WIDE\"");
  EXPECT_EQ(annotations.at(0x16), L"\"HELLO\" | u\"WIDE\"");
  EXPECT_EQ(annotations.at(0x1E), L"\"" + std::wstring(55, L'x') + L"...\"");
  // A record with no matching value gets no entry at all, not an empty one.
  EXPECT_FALSE(annotations.contains(0x21));
  // With no strings, no record gets an annotation.
  EXPECT_TRUE(BuildAnnotations(records, {}, snapshot).empty());
}

TEST(ListingRows, DecodingStopsAtTheTopOfTheAddressSpace) {
  // 64 NOPs from FFFFFFC0h end exactly at FFFFFFFFh. Decoding stops there instead of wrapping to
  // 0, so there are 64 rows.
  std::vector<uint8_t> nops(64, 0x90);
  BufferByteSource source(0xFFFFFFC0u, nops);
  const auto records = DecodeListing(source, 0xFFFFFFC0u, false, kNoCodeBase);
  ASSERT_EQ(records.size(), 64u);
  EXPECT_EQ(records.back().address, 0xFFFFFFFFu);
  std::vector<uint8_t> code(512, 0x90);
  BufferByteSource low(0, code);
  // From address 0 with 512 NOPs available, decoding stops at kListingRows rows.
  EXPECT_EQ(DecodeListing(low, 0, false, kNoCodeBase).size(), static_cast<size_t>(kListingRows));
}

TEST(ListingRows, ScrollingBackFindsInstructionBoundaries) {
  // mov ax,1234h (3 bytes); nop; mov bx,5678h (3 bytes)
  const std::vector<uint8_t> code = {0xB8, 0x34, 0x12, 0x90, 0xBB, 0x78, 0x56, 0x90};
  BufferByteSource source(0x100, code);
  // Scrolling forward two instructions from 100h goes past the three-byte mov to 103h and the
  // one-byte nop to 104h.
  EXPECT_EQ(ScrollListingStart(source, 0x100, false, kNoCodeBase, 2), 0x104u);
  // One back from 104h finds the one-byte nop at 103h, which decodes to exactly one byte.
  EXPECT_EQ(ScrollListingStart(source, 0x104, false, kNoCodeBase, -1), 0x103u);
  // The shortest distance that decodes to exactly its length wins: 34 12
  // (xor al,12h) fits two bytes back before the real three-byte boundary.
  EXPECT_EQ(ScrollListingStart(source, 0x103, false, kNoCodeBase, -1), 0x101u);
}

// A backward short JMP at the start of a 16-bit code segment lands at the
// segment's far end, as the processor wraps IP; the listing, its arrows and
// Follow destination all read the record's destination.
TEST(ListingRows, SixteenBitDestinationsWrapInsideTheCodeSegment) {
  // The short JMP sits at 10002h, so the next IP is 0004h. Adding -16 gives -12, which wraps to
  // FFF4h in sixteen bits. Adding CS base 10000h gives 1FFF4h. Without a code base, the raw offset
  // FFF4h is the destination.
  const std::vector<uint8_t> code = {0x90, 0x90, 0xEB, 0xF0};  // nop; nop; jmp short -16
  BufferByteSource source(0x10000, code);
  DebugCpuSnapshot snapshot;
  snapshot.valid = 1;
  snapshot.csBase = 0x10000;
  snapshot.csLimit = 0xFFFF;
  const struct {
    const char* name;
    bool snapshotValid;
    uint32_t destination;
    const wchar_t* text;
  } cases[] = {
      {"with the snapshot's code base", true, 0x1FFF4, L"JMP 0001FFF4h"},
      {"without a snapshot", false, 0xFFF4, L"JMP 0000FFF4h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ListingCodeSegment supplies the snapshot's code base and limit only when its first argument
    // is true.
    const auto records = DecodeListing(source, 0x10000, false, ListingCodeSegment(c.snapshotValid, snapshot));
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[2].address, 0x10002u);
    EXPECT_EQ(records[2].directTarget, c.destination);
    EXPECT_NE(records[2].text.find(c.text), std::wstring::npos);
  }
}

// ---- the status line ----

TEST(StatusLine, RunStates) {
  // While running, the status is one fixed sentence. Any break message is added after two blanks.
  DebugCpuSnapshot running;
  running.running = 1;
  EXPECT_EQ(StatusLineText(running, true),
            L"RUNNING - breakpoints remain active. Press Pause to inspect or modify live state.");
  running.breakMessage = L"Manual break";
  EXPECT_EQ(StatusLineText(running, true),
            L"RUNNING - breakpoints remain active. Press Pause to inspect or modify live state.  Manual break");

  // Paused shows PC as CS:EIP, the linear PC, the code size, the paging state, the instruction
  // count, " | " and the message, then the mode tag. A true second argument gives [FOLLOW PC].
  DebugCpuSnapshot paused = RealModeSnapshot();
  paused.selectors[1] = 0xF000;
  paused.eip = 0xFFF0;
  paused.linearPc = 0xFFFF0;
  paused.instructions = 1234;
  paused.breakMessage = L"Manual break";
  EXPECT_EQ(StatusLineText(paused, true),
            L"PAUSED  PC F000:0000FFF0  linear 000FFFF0  16-bit code  paging OFF  insns 1234  |  Manual break  "
            L"[REAL]  [FOLLOW PC]");
  // Not running and no pause requested reads as STOPPED. protectedMode from the base snapshot
  // gives [PROTECTED], and a false second argument gives [FREE VIEW].
  DebugCpuSnapshot stopped = ProtectedSnapshot();
  stopped.running = 0;
  stopped.pauseRequested = 0;
  stopped.code32 = 1;
  stopped.paging = 1;
  stopped.breakMessage = L"STOPPED: triple fault";
  const std::wstring text = StatusLineText(stopped, false);
  EXPECT_EQ(text.substr(0, 9), L"STOPPED  ");
  EXPECT_NE(text.find(L"32-bit code  paging ON"), std::wstring::npos);
  EXPECT_NE(text.find(L"  |  STOPPED: triple fault  [PROTECTED]  [FREE VIEW]"), std::wstring::npos);
  stopped.breakMessage.clear();
  // When the snapshot has no message, the third argument supplies the text after " | ".
  EXPECT_NE(StatusLineText(stopped, false, L"Triple fault: CPU halted").find(L"  |  Triple fault: CPU halted  ["),
            std::wstring::npos);
  // The vm86 flag gives [VM86] even though protectedMode is still set.
  stopped.vm86 = 1;
  EXPECT_NE(StatusLineText(stopped, false).find(L"[VM86]"), std::wstring::npos);
  EXPECT_EQ(DestinationPickText(0x7C00),
            L"DESTINATION PICK: click an instruction in the disassembly (Esc cancels). Source=00007C00");
}

// ---- the control-enable table ----

bool Enabled(const std::vector<ControlEnable>& table, int id) {
  // Returns the enable state listed for `id`. An id missing from the table records a failure and
  // reads as disabled.
  for (const ControlEnable& c : table) {
    if (c.id == id) return c.enabled;
  }
  ADD_FAILURE() << "control " << id << " is not in the table";
  return false;
}

TEST(ControlTable, FollowsRunState) {
  struct {
    const char* name;
    // `v`, `r` and `p` set valid, running and pauseRequested. The flags after them are the
    // expected enable states.
    uint8_t v, r, p;
    bool pause, run, step, toggle, save, hex, live;
  } cases[] = {
      {"running", 0, 1, 0, true, false, false, false, true, false, true},
      {"pauseRequested", 0, 1, 1, false, true, false, false, true, false, true},
      {"paused", 1, 1, 1, false, true, true, true, true, true, true},
      {"stopped", 1, 0, 0, false, false, false, true, true, true, true},
      {"noThread", 0, 0, 0, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    DebugCpuSnapshot s;
    s.valid = c.v, s.running = c.r, s.pauseRequested = c.p;
    // With empty window facts, the controls that depend on them, such as Search Go To and Undo,
    // stay off in every run state.
    const auto table = ControlEnableTable(s, {});
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enabled(table, kDbgPause), c.pause);
    EXPECT_EQ(Enabled(table, kDbgRun), c.run);
    EXPECT_EQ(Enabled(table, kDbgStep), c.step);
    EXPECT_EQ(Enabled(table, kDbgToggleBp), c.toggle);
    EXPECT_EQ(Enabled(table, kDbgSaveState), c.save);
    EXPECT_TRUE(Enabled(table, kDbgLoadState));
    EXPECT_EQ(Enabled(table, kDbgApplyHex), c.hex);
    EXPECT_EQ(Enabled(table, kDbgListing), c.hex);
    EXPECT_EQ(Enabled(table, kDbgLiveRefresh), c.live);
    EXPECT_FALSE(Enabled(table, kDbgSearchGoTo));
    EXPECT_FALSE(Enabled(table, kDbgUndo));
    // The add-breakpoint control must not appear in the table at all, so the run state never
    // touches it.
    for (const ControlEnable& e : table) {
      EXPECT_NE(e.id, kDbgBreakpointAdd) << "breakpoints stay usable while the guest runs";
    }
  }
}

TEST(ControlTable, FollowsWindowFacts) {
  // A paused snapshot with each window fact set to a value that should enable the control that
  // depends on it.
  DebugCpuSnapshot paused = RealModeSnapshot();
  DebuggerWindowFacts facts;
  facts.mapBuilt = true;
  facts.searchResults = 1;
  facts.candidateBitmap = true;
  facts.candidateRows = 2;
  facts.freezes = 1;
  facts.patchCursor = 1;
  facts.patchRecords = 2;
  facts.liveTargets = 1;
  auto table = ControlEnableTable(paused, facts);
  for (int id : {kDbgMapTrackbar, kDbgSearchGoTo, kDbgNextValue, kDbgFreeze, kDbgClearFreezes, kDbgSaveScan,
                 kDbgUndo, kDbgRedo, kDbgPatchGoTo, kDbgLiveGoTo}) {
    EXPECT_TRUE(Enabled(table, id)) << id;
  }
  // The process chooser stays off while paused, whatever the facts say.
  EXPECT_FALSE(Enabled(table, kDbgProcessCombo));
  // A cursor equal to the record count leaves nothing to redo, and without the candidate bitmap
  // there is nothing to rescan or save.
  facts.patchCursor = 2;
  facts.candidateBitmap = false;
  facts.freezes = 0;
  table = ControlEnableTable(paused, facts);
  EXPECT_FALSE(Enabled(table, kDbgRedo));
  EXPECT_FALSE(Enabled(table, kDbgSaveScan));
  EXPECT_FALSE(Enabled(table, kDbgNextValue));
  // While running, the live page's process chooser follows its identities.
  DebugCpuSnapshot running;
  running.running = 1;
  facts.processIdentities = 3;
  table = ControlEnableTable(running, facts);
  EXPECT_TRUE(Enabled(table, kDbgProcessCombo));
  EXPECT_FALSE(Enabled(table, kDbgLiveGoTo));
  EXPECT_FALSE(Enabled(table, kDbgUndo));
}

// ---- the registers panel ----

TEST(RegisterPanel, RowsAndFlags) {
  // gpr[0] is EAX and selectors[1] is CS. EFLAGS 202h sets IF plus the always-one bit 1.
  DebugCpuSnapshot s;
  s.gpr[0] = 0x12345678;
  s.selectors[1] = 0xF000;
  s.eflags = 0x202;
  s.cpl = 3;
  s.cycles = 1234567;
  s.instructions = 42;
  s.dr[7] = 0x400;
  const std::wstring text = RegisterPanelText(s);
  std::vector<std::wstring> rows;
  size_t start = 0;
  // Splits on CRLF. The last row has no trailing break, so it is added after the loop, giving 24
  // rows.
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    rows.push_back(text.substr(start, end - start));
  }
  rows.push_back(text.substr(start));
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0], L"EAX=12345678  ECX=00000000");
  EXPECT_EQ(rows[4], L"");
  EXPECT_EQ(rows[5], L"CS=F000  DS=0000  ES=0000");
  // Each set flag is printed with a blank after it, so IF alone gives "[IF ]". Flags 2h, with only
  // bit 1, gives "[]".
  EXPECT_EQ(rows[10], L"EFLAGS=00000202  [IF ]");
  EXPECT_EQ(rows[12], L"CR3=00000000  CPL=3");
  EXPECT_EQ(rows[13], L"GDTR=00000000:0000");
  EXPECT_EQ(rows[20], L"DR6=00000000  DR7=00000400");
  EXPECT_EQ(rows[22], L"CYCLES=1234567");
  EXPECT_EQ(rows[23], L"INSNS =42");
  s.eflags = 0x2;
  EXPECT_NE(RegisterPanelText(s).find(L"EFLAGS=00000002  []"), std::wstring::npos);
  s.eflags = 0x20FD5;
  // 20FD5h sets CF, PF, AF, ZF, SF, TF, IF, DF, OF and VM, printed in that order.
  EXPECT_NE(RegisterPanelText(s).find(L"[CF PF AF ZF SF TF IF DF OF VM ]"), std::wstring::npos);
}

TEST(RegisterPanel, SelectedRegisterValues) {
  DebugCpuSnapshot s;
  s.gpr[3] = 0xB;
  s.selectors[3] = 0x40;  // DS
  s.eip = 0x100;
  s.dr[5] = 0x55;
  // Every name in kRegisterNames must give some text. gpr[3] is EBX and selectors[3] is DS.
  for (const wchar_t* name : kRegisterNames) EXPECT_FALSE(SelectedRegisterText(name, s).empty()) << name;
  EXPECT_EQ(SelectedRegisterText(L"EBX", s), L"0000000B");
  // Names match in any case. Selectors print as four digits and 32-bit registers as eight. A name
  // not known, such as XMM0, gives empty text.
  EXPECT_EQ(SelectedRegisterText(L"ds", s), L"0040");
  EXPECT_EQ(SelectedRegisterText(L"EIP", s), L"00000100");
  EXPECT_EQ(SelectedRegisterText(L"DR5", s), L"00000055");
  EXPECT_EQ(SelectedRegisterText(L"XMM0", s), L"");
}

// ---- patch rows ----

TEST(PatchRows, AppliedStateAndByteLists) {
  // A patch holds the address, the address kind, the bytes before, the bytes after and a label.
  // The row shows [ON ] or [OFF], LIN or PHY, the eight-digit address, the label, then the before
  // and after lists.
  PatchRecord small{0x7C00, kLinearAddress, {0x74, 0x05}, {0x75, 0x05}, L"Invert branch"};
  EXPECT_EQ(PatchRowText(small, true), L"[ON ] LIN 00007C00  Invert branch  [74 05] -> [75 05]");
  EXPECT_EQ(PatchRowText(small, false), L"[OFF] LIN 00007C00  Invert branch  [74 05] -> [75 05]");
  PatchRecord big{0x1000, kPhysicalAddress, std::vector<uint8_t>(10, 0), std::vector<uint8_t>(10, 0x90),
                  L"Write bytes"};
  // A list of more than eight bytes shows its first eight and then "...".
  EXPECT_EQ(PatchRowText(big, true),
            L"[ON ] PHY 00001000  Write bytes  [00 00 00 00 00 00 00 00 ...] -> [90 90 90 90 90 90 90 90 ...]");
}

// ---- layout ----

TEST(Layout, KeepsItsMinimaAtAnySize) {
  // The minima must hold at every size, down to 1x1: the listing's right edge at 610 or more, tabs
  // of at least 350x250, and the HEX caption no more than 350 pixels above the bottom.
  for (auto [w, h] : {std::pair{1104, 762}, std::pair{1364, 881}, std::pair{1920, 1200}, std::pair{1, 1}}) {
    const auto rects = DebuggerLayout(w, h);
    auto find = [&](int id) {
      for (const ControlRect& r : rects) {
        if (r.id == id) return r;
      }
      ADD_FAILURE() << "no rectangle for " << id;
      return ControlRect{};
    };
    const ControlRect listing = find(kDbgListing);
    EXPECT_GE(listing.x + listing.width, 610);
    const ControlRect tabs = find(kDbgTabs);
    EXPECT_GE(tabs.width, 350);
    EXPECT_GE(tabs.height, 250);
    EXPECT_LE(find(kDbgHexCaption).y - 3, std::max(h, 1) - 350);
  }
  const auto rects = DebuggerLayout(1364, 881);
  // DebuggerControlPage gives -1 for controls that are always shown. Those are not counted, so the
  // totals are per tab page.
  int pages[5] = {};
  for (const ControlRect& r : rects) {
    const int page = DebuggerControlPage(r.id);
    if (page >= 0) ++pages[page];
  }
  EXPECT_EQ(pages[0], 11);
  EXPECT_EQ(pages[1], 7);
  EXPECT_EQ(pages[2], 14);
  EXPECT_EQ(pages[3], 12);
  EXPECT_EQ(pages[4], 6);
}

// Measured widths widen their controls and move the controls beside them
// along, never onto each other; unmeasured ones keep the designed places.
TEST(Layout, MeasuredColumnsWidenAndMoveTheirNeighbours) {
  // Measured widths larger than the designed ones, to push each control into its right-hand
  // neighbour unless the layout moves it along.
  DebuggerColumnWidths wide;
  wide.listingAddress = 150;
  wide.targetField = 150;
  wide.registerCombo = 120;
  wide.searchMode = 140;
  wide.memoryAddress = 150;
  wide.physical = 110;
  wide.offsetColumn = 130;
  wide.hexColumn = 520;
  wide.asciiColumn = 230;
  wide.writeAddress = 150;
  const struct {
    const char* name;
    DebuggerColumnWidths columns;
  } fonts[] = {{"as designed", {}}, {"a wider font", wide}};
  // Controls that share a row, from left to right.
  const std::vector<std::vector<int>> rows = {
      {kDbgListingCaption, kDbgListingAddress, kDbgGo, kDbgPc},
      {kDbgTargetField, kDbgNop, kDbgRetarget, kDbgForceJmp},
      {kDbgRegisterCombo, kDbgRegisterValue, kDbgSetRegister},
      {kDbgSearchMode, kDbgSearchPattern, kDbgSearchRam},
      {kDbgHexCaption, kDbgMemoryAddress, kDbgPhysical, kDbgMemoryRefresh, kDbgApplyHex, kDbgApplyAscii},
      {kDbgOffsetColumn, kDbgHexColumn, kDbgAsciiColumn},
      {kDbgWriteAddress, kDbgWriteBytesField, kDbgWriteBytes},
  };
  for (const auto& font : fonts) {
    for (auto [w, h] : {std::pair{1104, 762}, std::pair{1364, 881}}) {
      SCOPED_TRACE(testing::Message() << font.name << " at " << w << "x" << h);
      const auto rects = DebuggerLayout(w, h, font.columns);
      auto find = [&](int id) {
        for (const ControlRect& r : rects) {
          if (r.id == id) return r;
        }
        ADD_FAILURE() << "no rectangle for " << id;
        return ControlRect{};
      };
      // Within each row, the right edge of each control must not pass the left edge of the next
      // one.
      for (const auto& row : rows) {
        for (size_t i = 1; i < row.size(); ++i) {
          const ControlRect left = find(row[i - 1]);
          EXPECT_LE(left.x + left.width, find(row[i]).x) << row[i - 1] << " runs into " << row[i];
        }
      }
      const ControlRect ascii = find(kDbgAsciiColumn);
      // The ASCII column keeps an eight-pixel margin from the client's right edge.
      EXPECT_LE(ascii.x + ascii.width, w - 8);
      EXPECT_GE(find(kDbgOffsetColumn).width, font.columns.offsetColumn);
      EXPECT_GE(find(kDbgHexColumn).width, font.columns.hexColumn);
      EXPECT_GE(ascii.width, font.columns.asciiColumn);
      EXPECT_GE(find(kDbgListingAddress).width, font.columns.listingAddress);
      EXPECT_GE(find(kDbgWriteAddress).width, font.columns.writeAddress);
      const ControlRect forceJmp = find(kDbgForceJmp);
      // The retarget row's last button must stay inside the listing column.
      EXPECT_LE(forceJmp.x + forceJmp.width, find(kDbgListing).x + find(kDbgListing).width);
    }
  }
  // As designed, the HEX band keeps its places.
  const int B = 881 - std::max(38 * 881 / 100, 350);
  auto designed = DebuggerLayout(1364, 881);
  auto at = [&](int id) {
    for (const ControlRect& r : designed) {
      if (r.id == id) return std::tuple{r.x, r.y, r.width};
    }
    return std::tuple{-1, -1, -1};
  };
  // The HEX column is 1364 - 317 = 1047 wide. The ASCII column starts at 1047 + 124 = 1171 and is
  // 185 wide, ending at 1356, eight pixels from the edge.
  EXPECT_EQ(at(kDbgOffsetColumn), std::tuple(8, B + 28, 104));
  EXPECT_EQ(at(kDbgHexColumn), std::tuple(118, B + 28, 1364 - 317));
  EXPECT_EQ(at(kDbgAsciiColumn), std::tuple(1364 - 317 + 124, B + 28, 185));
  EXPECT_EQ(at(kDbgMemoryRefresh), std::tuple(543, B, 76));
  EXPECT_EQ(at(kDbgForceJmp), std::tuple(421, B - 34, 96));
  EXPECT_EQ(std::get<0>(at(kDbgRegisterValue)) - std::get<0>(at(kDbgRegisterCombo)), 92);
}

// The rectangle of control `id`, or a failure.
ControlRect RectOf(const std::vector<ControlRect>& rects, int id) {
  // Returns the rectangle listed for `id`, or an empty rectangle after recording a failure.
  for (const ControlRect& r : rects) {
    if (r.id == id) return r;
  }
  ADD_FAILURE() << "no rectangle for " << id;
  return ControlRect{};
}

TEST(LayoutCollisions, NameControlsOnEachOtherAndPastTheTabs) {
  using Pairs = std::vector<std::pair<int, int>>;
  // The tabs run from x 600 to 1000 and from y 145 to 445. A page control whose bottom passes 445
  // is outside them.
  const ControlRect tabs{kDbgTabs, 600, 145, 400, 300};
  const struct {
    const char* name;
    std::vector<ControlRect> rects;
    Pairs expected;
  } cases[] = {
      {"controls of two pages share a place", {tabs, {kDbgSearchResults, 610, 200, 300, 100},
                                               {kDbgCandidates, 610, 200, 300, 100}}, {}},
      {"controls of one page share a place", {tabs, {kDbgLiveList, 610, 300, 300, 100},
                                              {kDbgLiveGoTo, 610, 390, 80, 25}},
       {{kDbgLiveList, kDbgLiveGoTo}}},
      {"a page control on one always shown", {tabs, {kDbgPatchCaption, 610, 176, 300, 42},
                                              {kDbgHexCaption, 8, 180, 800, 22}},
       {{kDbgPatchCaption, kDbgHexCaption}}},
      {"edges that only touch", {tabs, {kDbgLiveStatus, 610, 336, 300, 42}, {kDbgLiveList, 610, 378, 300, 50}},
       {}},
      {"a drop-down list's own list", {tabs, {kDbgLiveView, 610, 216, 300, 180}, {kDbgLiveRefresh, 610, 247, 80, 25}},
       {}},
      {"a page control past the tabs' bottom", {tabs, {kDbgPatchList, 610, 220, 300, 226}},
       {{kDbgPatchList, kDbgTabs}}},
  };
  // Controls of different pages can share a place, because only one page is shown at a time. Edges
  // that merely touch (336 + 42 = 378) do not count. A drop-down's height includes its list, so a
  // button below it is not a collision.
  for (const auto& c : cases) {
    EXPECT_EQ(DebuggerLayoutCollisions(c.rects), c.expected) << c.name;
  }
  // As designed, the least size the window had left the breakpoint list
  // below the tabs; the live list, in the HEX band's place, is clear of
  // its page and of the band it replaces.
  const Pairs designed = DebuggerLayoutCollisions(DebuggerLayout(1104, 789));
  EXPECT_NE(std::find(designed.begin(), designed.end(), std::pair{int{kDbgBreakpointList}, int{kDbgTabs}}),
            designed.end());
  for (const auto& [a, b] : designed) EXPECT_TRUE(a != kDbgLiveList && b != kDbgLiveList) << a << " on " << b;
  // The live list lies where the HEX band lies, but the two are never shown
  // together; a control of another page on that place would be a collision.
  const ControlRect band{kDbgHexColumn, 100, 500, 400, 200};
  // The live list can lie on the HEX band because the two are never shown together. The trainer's
  // candidates in the same place collide with the band and also lie past the tabs.
  EXPECT_EQ(DebuggerLayoutCollisions({tabs, band, {kDbgLiveList, 8, 500, 800, 200}}), Pairs{});
  EXPECT_EQ(DebuggerLayoutCollisions({tabs, band, {kDbgCandidates, 8, 500, 800, 200}}),
            (Pairs{{kDbgHexColumn, kDbgCandidates}, {kDbgCandidates, kDbgTabs}}));
  // At these real window sizes the layout has no collisions at all.
  for (auto [w, h] : {std::pair{1104, 900}, std::pair{1364, 881}, std::pair{1920, 1200}}) {
    EXPECT_EQ(DebuggerLayoutCollisions(DebuggerLayout(w, h)), Pairs{}) << w << "x" << h;
  }
}

// A label that needs more height than designed takes it; the controls
// below it move down by as much and the page's list gives up the room.
TEST(Layout, WrappingLabelsTakeTheHeightTheirTextNeeds) {
  const struct {
    const char* name;
    int label;
    // 0 means no control follows the label, so only the list's bottom is checked.
    int below;  // the next control down, 0 for none
    int list;
  } cases[] = {
      {"search caption", kDbgSearchCaption, kDbgSearchPattern, kDbgSearchResults},
      {"search status", kDbgSearchStatus, kDbgSearchResults, kDbgSearchResults},
      {"trainer caption", kDbgTrainerCaption, kDbgNewScan, kDbgCandidates},
      {"trainer status", kDbgTrainerStatus, kDbgCandidates, kDbgCandidates},
      {"live caption", kDbgLiveCaption, kDbgLiveRefresh, kDbgLiveList},
      {"live status", kDbgLiveStatus, 0, kDbgLiveList},
      {"patch caption", kDbgPatchCaption, kDbgPatchList, kDbgPatchList},
  };
  const auto designed = DebuggerLayout(1364, 881);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback receives each label's id and its designed width. It asks 80 pixels for the
    // label under test and 0 for the others, which keeps their designed heights.
    const auto rects = DebuggerLayout(1364, 881, {}, [&](int id, int width) {
      EXPECT_EQ(width, RectOf(designed, id).width);
      return id == c.label ? 80 : 0;
    });
    // The label grows by 80 less its designed height. The control below moves down by the same
    // amount, and the list keeps its bottom, so the list becomes shorter.
    const int grown = 80 - RectOf(designed, c.label).height;
    EXPECT_EQ(RectOf(rects, c.label).height, 80);
    if (c.below) {
      EXPECT_EQ(RectOf(rects, c.below).y, RectOf(designed, c.below).y + grown);
    }
    const ControlRect list = RectOf(rects, c.list);
    const ControlRect designedList = RectOf(designed, c.list);
    EXPECT_EQ(list.y + list.height, designedList.y + designedList.height);
    EXPECT_TRUE(DebuggerLayoutCollisions(rects).empty());
  }
  // Texts shorter than the designed heights keep them.
  const auto shortTexts = DebuggerLayout(1364, 881, {}, [](int, int) { return 17; });
  for (int id : kDbgWrappingLabels) EXPECT_EQ(RectOf(shortTexts, id).height, RectOf(designed, id).height) << id;
}

TEST(Layout, LabelsLeaveTheListItsLeastHeight) {
  // Every label asking 1000 pixels cannot be satisfied. The lists stop at their least heights, 70
  // for search results and 58 for candidates and patches, and nothing collides.
  const auto rects = DebuggerLayout(1104, 900, {}, [](int, int) { return 1000; });
  EXPECT_TRUE(DebuggerLayoutCollisions(rects).empty());
  EXPECT_EQ(RectOf(rects, kDbgSearchResults).height, 70);
  for (int list : {kDbgCandidates, kDbgPatchList}) EXPECT_EQ(RectOf(rects, list).height, 58) << list;
  // The live list, below the tabs, keeps the HEX band's whole height.
  EXPECT_EQ(RectOf(rects, kDbgLiveList).height, RectOf(DebuggerLayout(1104, 900), kDbgLiveList).height);
  const auto designed = DebuggerLayout(1104, 900);
  for (int id : kDbgWrappingLabels) EXPECT_GE(RectOf(rects, id).height, RectOf(designed, id).height) << id;
}

// The least height is the first at which every page shows its controls
// apart and each label's whole text; a pixel less fails one of the two.
TEST(Layout, TheLeastHeightGivesEveryLabelItsText) {
  // About seven pixels a character and seventeen a line.
  auto lines = [](int characters) {
    // Height is 17 times the number of lines: the characters times seven, divided by the width and
    // rounded up. For example, 150 characters at width 300 give ceil(1050/300) = 4 lines, or 68
    // pixels. The max guards against a zero width.
    return [characters](int, int width) { return 17 * ((characters * 7 + width - 1) / std::max(width, 1)); };
  };
  // A size fits when every wrapping label is at least as tall as its text needs at its laid-out
  // width and no controls collide.
  auto fits = [](int width, int height, const DebuggerTextHeight& text) {
    const auto rects = DebuggerLayout(width, height, {}, text);
    for (int id : kDbgWrappingLabels) {
      if (RectOf(rects, id).height < text(id, RectOf(rects, id).width)) return false;
    }
    return DebuggerLayoutCollisions(rects).empty();
  };
  const struct {
    const char* name;
    int width;
    DebuggerTextHeight text;
  } cases[] = {
      {"designed heights, least width", 1104, {}},
      {"three lines a label, least width", 1104, lines(150)},
      {"five lines a label, least width", 1104, lines(300)},
      {"five lines a label, wide", 1904, lines(300)},
  };
  int previous = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null callback is replaced by one that asks nothing for the fits check. The minimum-height
    // call still receives the null callback itself.
    const DebuggerTextHeight text = c.text ? c.text : [](int, int) { return 0; };
    // 789 is the designed least height. The result must fit, and one pixel less must not.
    const int least = DebuggerMinimumClientHeight(c.width, 789, {}, c.text);
    EXPECT_TRUE(fits(c.width, least, text));
    EXPECT_FALSE(fits(c.width, least - 1, text));
    // At one width, taller texts need a taller window.
    if (c.width == 1104) {
      // The 1104 cases are listed in order of taller texts, so each least height must strictly
      // exceed the one before.
      EXPECT_GT(least, previous);
      previous = least;
    }
  }
  // A window already tall enough keeps the height it was given.
  EXPECT_EQ(DebuggerMinimumClientHeight(1364, 2000), 2000);
}

// The Live Analysis page's result list has room for ten rows and more at
// the size the window opens with and at its least size, with the texts
// wrapped as tall as the fonts under test make them: a header of 24 pixels,
// rows of 19, a horizontal scroll bar and the list's edge.
TEST(Layout, TheLiveListShowsTenRowsAtEverySize) {
  // Ten rows need (height - 24 - 17 - 4) / 19 to be at least 10, so a list at least 235 pixels
  // tall.
  constexpr int kHeader = 24, kRow = 19, kScrollBar = 17, kEdges = 4;
  // The pages' labels as tall as Wine's fonts wrap them on a narrow page.
  auto wrapped = [](int id, int) { return id == kDbgLiveStatus ? 68 : id == kDbgLiveCaption ? 55 : 34; };
  const struct {
    const char* name;
    int width, height;
    DebuggerTextHeight text;
  } cases[] = {
      {"opened as designed", 1364, 881, {}},
      {"opened on a 1280x1024 screen", 1272, 893, wrapped},
      {"least size", 1104, 781, wrapped},
      {"least size, designed labels", 1104, 762, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rects = DebuggerLayout(c.width, c.height, {}, c.text);
    const ControlRect list = RectOf(rects, kDbgLiveList);
    EXPECT_GE((list.height - kHeader - kScrollBar - kEdges) / kRow, 10) << list.height;
    // The list spans the client width with eight-pixel margins on both sides.
    EXPECT_EQ(list.x, 8);
    EXPECT_EQ(list.width, c.width - 16);
    // It takes the HEX band's place, below the listing column and the tabs.
    EXPECT_EQ(list.y, RectOf(rects, kDbgHexCaption).y - 3);
    const ControlRect tabs = RectOf(rects, kDbgTabs);
    // It must start below the tabs and end at least eight pixels above the client's bottom.
    EXPECT_GE(list.y, tabs.y + tabs.height);
    EXPECT_LE(list.y + list.height, c.height - 8);
  }
}

// What each page shows: its own controls, and the controls always shown,
// but the HEX band not on the Live Analysis page, where its result list
// stands in the band's place.
TEST(Layout, PagesShowTheirControlsAndTheLivePageHidesTheHexBand) {
  const struct {
    const char* name;
    int id;
    // One flag per page, 0 through 4. Page 3 is Live Analysis, where the HEX band is hidden and
    // the live list is shown.
    bool shown[kDbgPages];
  } cases[] = {
      {"status line", kDbgStatusLine, {true, true, true, true, true}},
      {"listing", kDbgListing, {true, true, true, true, true}},
      {"HEX column", kDbgHexColumn, {true, true, true, false, true}},
      {"write bytes", kDbgWriteBytes, {true, true, true, false, true}},
      {"HEX caption", kDbgHexCaption, {true, true, true, false, true}},
      {"breakpoint list", kDbgBreakpointList, {true, false, false, false, false}},
      {"candidates", kDbgCandidates, {false, false, true, false, false}},
      {"live list", kDbgLiveList, {false, false, false, true, false}},
      {"live Go to", kDbgLiveGoTo, {false, false, false, true, false}},
      {"patch list", kDbgPatchList, {false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    for (int page = 0; page < kDbgPages; ++page) {
      // Each control is checked on every page, so a control that leaks onto a wrong page also
      // fails.
      EXPECT_EQ(DebuggerControlShown(c.id, page), c.shown[page]) << c.name << " on page " << page;
    }
  }
}

// The listing is as wide as a row of common width needs, measured in the
// window's font, as far as the tab control keeps room for its tabs; as
// designed it keeps its 60 per cent.
TEST(Layout, TheListingHoldsARowOfCommonWidth) {
  // 662 is 60 per cent of 1104 and 818 of 1364. The listing is that share less 73, and the tabs
  // get the rest less 14. A wide measured row may take more, but never leaves the tabs less than
  // their strip (420) or the 350 minimum. With 300-pixel tabs, the listing gets its full 640, and
  // 640 + 73 = 713.
  const struct {
    const char* name;
    int width;
    int listingRow, tabStrip;
    int listingWidth, tabsWidth;
  } cases[] = {
      {"designed fonts, least width", 1104, 0, 0, 662 - 73, 1104 - 662 - 14},
      {"a row narrower than designed", 1104, 500, 420, 662 - 73, 1104 - 662 - 14},
      {"a wide font, least width", 1104, 640, 420, 1104 - 14 - 420 - 73, 420},
      {"a wide font, room to spare", 1364, 640, 420, 818 - 73, 1364 - 818 - 14},
      {"a wide font and narrow tabs", 1104, 640, 300, 640, 1104 - 713 - 14},
      {"wider than the window allows", 1104, 2000, 0, 1104 - 14 - 350 - 73, 350},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DebuggerColumnWidths columns;
    columns.listingRow = c.listingRow;
    columns.tabStrip = c.tabStrip;
    const auto rects = DebuggerLayout(c.width, 900, columns);
    EXPECT_EQ(RectOf(rects, kDbgListing).width, c.listingWidth);
    EXPECT_EQ(RectOf(rects, kDbgTabs).width, c.tabsWidth);
    EXPECT_TRUE(DebuggerLayoutCollisions(rects).empty());
  }
}

TEST(LiveAnalysisPlaceholder, NamesEightViewsAndFillsATable) {
  // The placeholder provider names eight views. View 7 refreshes itself and view 1 does not.
  auto provider = MakePlaceholderAnalysisProvider();
  ASSERT_EQ(provider->ViewNames().size(), 8u);
  EXPECT_TRUE(provider->AutoRefreshes(7));
  EXPECT_FALSE(provider->AutoRefreshes(1));
}

TEST(LiveAnalysisRows, TheSelectedRowIsFoundAgainByWhereItLeads) {
  using Targets = std::vector<LiveRowTarget>;
  // Each target is a kind and an address. Rows 2 and 3 lead to the same place, which tests how
  // duplicates are told apart.
  const Targets before = {{0, 0xFF00}, {1, 0x1234}, {0, 0x5000}, {0, 0x5000}};
  struct Case {
    const char* name;
    int selected;
    Targets after;
    int expected;
  } cases[] = {
      {"nothing selected", -1, before, -1},
      {"selection past the rows", 4, before, -1},
      {"same rows", 1, before, 1},
      {"a row came before it", 1, {{0, 0x100}, {0, 0xFF00}, {1, 0x1234}}, 2},
      {"rows before it went", 2, {{0, 0x5000}}, 0},
      {"same target twice keeps its own row", 3, before, 3},
      {"same address, other kind", 1, {{0, 0x1234}}, -1},
      {"its row is gone", 0, {{1, 0x1234}}, -1},
      {"no rows now", 0, {}, -1},
  };
  // The selected row is found again by its kind and address. Among equal targets, its order among
  // them is kept: the second 5000h row stays the second one. A selection that is missing or out of
  // range, or whose target is gone, gives -1.
  for (const Case& c : cases) EXPECT_EQ(RowToReselect(before, c.selected, c.after), c.expected) << c.name;
}

}  // namespace
}  // namespace qel
