// The debugger window's grammars and texts: typed addresses and byte lists,
// the HEX page, the RAM search, the listing rows, the status line, the
// control-enable table, the register panel and the patch rows.
#include "debugger/debugger_view.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "debugger/disassembler.h"

namespace qel {

namespace {

// Indices into the snapshot's selector array, in the order ES, CS, SS, DS, FS, GS.
// SelectedRegisterText's segment-name table indexes selectors by its own loop position, so it
// depends on this same order.
constexpr int kSegmentEs = 0;
constexpr int kSegmentCs = 1;
constexpr int kSegmentSs = 2;
constexpr int kSegmentDs = 3;
constexpr int kSegmentFs = 4;
constexpr int kSegmentGs = 5;

// Returns -1 for anything that is not a hex digit. Callers test the result with >= 0, both before
// accepting a character and to decide where a number ends.
int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The character is cast to wint_t because iswspace takes a wint_t.
bool IsBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

// Returns a narrowed view into the caller's buffer, not a copy. Text made only of blanks comes
// back empty, and every caller treats empty text as "nothing entered".
std::wstring_view Trim(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// An unsigned 32-bit base-16 conversion as the C library's wide-string
// conversion makes it on the window's platform: leading blanks, a sign (a
// minus negates modulo 2^32), an optional 0x prefix, saturation at
// FFFFFFFFh. True only when the whole text was consumed with a digit.
bool ConvertHex32(std::wstring_view text, uint32_t& out) {
  // Only leading blanks are skipped. A trailing blank stops the digit loop with i short of n, so
  // the text is refused; that is why callers trim first.
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // The 0x prefix is skipped only when a hex digit follows it. For "0x" or "0xG", the 0 is read as
  // a digit and the x then ends the scan early, so the text is refused.
  if (i + 2 < n && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
      HexDigitValue(text[i + 2]) >= 0) {
    i += 2;
  }
  // The accumulator is 64 bits and is clamped after every digit. It therefore never exceeds
  // FFFFFFFFh before the next value * 16 + 15, which cannot overflow.
  uint64_t value = 0;
  bool saturated = false;
  size_t digits = 0;
  for (; i < n; ++i) {
    const int d = HexDigitValue(text[i]);
    if (d < 0) break;
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFu) {
      saturated = true;
      value = 0xFFFFFFFFu;
    }
    ++digits;
  }
  // Needs at least one digit and nothing left over. For example, "12G" reads 1 and 2, stops at G
  // with i = 2 of 3, and returns false.
  if (digits == 0 || i != n) return false;
  // Saturation takes precedence over the sign, so "-100000000" yields FFFFFFFFh. Without
  // saturation, a minus negates modulo 2^32: "-10" gives FFFFFFF0h.
  if (saturated) {
    out = 0xFFFFFFFFu;
  } else {
    out = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
  }
  return true;
}

// %0*X zero-pads in upper case to at least the given number of digits. A value wider than that
// prints all its digits, so 1FFh with 2 digits gives "1FF".
void AppendHex(std::wstring& out, uint32_t value, int digits) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"%0*X", digits, value);
  out += buffer;
}

void AppendDecimal(std::wstring& out, uint64_t value) { out += std::to_wstring(value); }

}  // namespace

std::wstring FormatHexWidth(uint32_t value, int digits) {
  std::wstring out;
  AppendHex(out, value, digits);
  return out;
}

// A uint8_t never exceeds FFh, so the result is always exactly two digits.
std::wstring FormatHexByte(uint8_t value) { return FormatHexWidth(value, 2); }

// ---- addresses ----

bool ParseAddressField(std::wstring_view text, const std::wstring& label, bool allowSegmentOffset,
                       bool snapshotValid, const DebugCpuSnapshot& snapshot, uint32_t& value, std::wstring& error) {
  text = Trim(text);
  if (text.empty()) {
    error = L"Enter a hexadecimal " + label + L".";
    return false;
  }
  // When segment:offset is not allowed, a colon is left in the text and later fails the hex
  // conversion as a non-digit.
  const size_t colon = text.find(L':');
  if (allowSegmentOffset && colon != std::wstring_view::npos) {
    uint32_t segment = 0;
    uint32_t offset = 0;
    // The segment must fit in 16 bits, while the offset may use the full 32. Each half accepts a
    // sign and a 0x prefix the way ConvertHex32 does.
    if (!ConvertHex32(text.substr(0, colon), segment) || !ConvertHex32(text.substr(colon + 1), offset) ||
        segment > 0xFFFFu) {
      error = L"Invalid " + label + L". Use HEX or segment:offset.";
      return false;
    }
    // A selector equal to the current CS uses the snapshot's CS base in any mode. For example,
    // with csBase 10000h and CS = 8, "8:1234" gives 11234h.
    if (snapshotValid && segment == snapshot.selectors[kSegmentCs]) {
      value = snapshot.csBase + offset;
      return true;
    }
    // In real mode or VM86 the address is segment * 16 + offset, so "B800:0010" gives B8010h. The
    // unsigned sum wraps modulo 2^32.
    if (snapshotValid && (!snapshot.protectedMode || snapshot.vm86)) {
      value = segment * 16u + offset;
      return true;
    }
    // This error is also reached when no valid snapshot exists, whatever the CPU mode.
    error =
        L"In protected mode, segment:offset is accepted for the current CS only. Enter a linear address for other "
        L"selectors.";
    return false;
  }
  // The size of at least 3 keeps a bare "0x" intact, so it is refused as invalid rather than read
  // as an empty number.
  if (text.size() >= 3 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) text.remove_prefix(2);
  uint32_t parsed = 0;
  if (!ConvertHex32(text, parsed)) {
    error = L"Invalid hexadecimal " + label + L".";
    return false;
  }
  value = parsed;
  return true;
}

// ---- byte lists and the HEX page ----

bool ParseByteList(std::wstring_view text, std::vector<uint8_t>& bytes, std::wstring& error) {
  // Tokens hold at most two hex digits. A token ends at a separator or at its second digit, so
  // "ABCD" gives AB CD and "A B" gives 0A 0B.
  bytes.clear();
  uint64_t count = 0;
  std::wstring token;
  auto endToken = [&]() -> bool {
    if (token.empty()) return true;
    uint32_t value = 0;
    for (wchar_t c : token) value = value * 16 + static_cast<uint32_t>(HexDigitValue(c));
    if (value > 255) {
      error = L"Invalid hexadecimal byte: " + token;
      return false;
    }
    // Counting goes on past the limit so the refusal names the real cause,
    // but the vector never grows beyond one byte over it.
    if (bytes.size() <= kMaxPatchBytes) bytes.push_back(static_cast<uint8_t>(value));
    ++count;
    token.clear();
    return true;
  };
  for (wchar_t c : text) {
    // Blanks, commas, dashes and semicolons separate bytes. Repeated separators make empty tokens,
    // which endToken skips.
    if (IsBlank(c) || c == L',' || c == L'-' || c == L';') {
      if (!endToken()) return false;
    } else if (HexDigitValue(c) >= 0) {
      token += c;
      if (token.size() == 2 && !endToken()) return false;
    } else if ((c == L'x' || c == L'X') && token == L"0") {
      token.clear();
    } else {
      error = L"Byte list contains a non-hexadecimal character.";
      bytes.clear();
      return false;
    }
  }
  // The last token has no separator after it, so it is flushed here.
  if (!endToken()) return false;
  if (count == 0) {
    error = L"Enter at least one byte.";
    return false;
  }
  // The vector holds one byte more than the limit at most. Here it is emptied, and the caller
  // never sees a partial list.
  if (count > kMaxPatchBytes) {
    error = L"A single patch is limited to 4096 bytes.";
    bytes.clear();
    return false;
  }
  return true;
}

// All edits go into a copy, so the caller's page changes only when every row passes.
bool ParseAsciiPage(std::wstring_view text, MemoryPage& page, std::wstring& error) {
  MemoryPage result = page;
  // Only the first 16 rows are kept (each cut a little beyond 16 characters);
  // of the rest it matters only whether any holds a character, because
  // empty rows after the sixteenth are dropped.
  std::vector<std::wstring> rows(1);
  // Counts every line, including lines past the sixteenth that are not stored. This is how the
  // code tells fewer than 16 rows from more.
  size_t rowCount = 1;
  bool textAfterRow16 = false;
  for (wchar_t c : text) {
    // Carriage returns are dropped, so rows ending in CRLF and in LF are read the same way.
    if (c == L'\r') continue;
    if (c == L'\n') {
      ++rowCount;
      if (rows.size() < 16) rows.emplace_back();
    } else if (rowCount > 16) {
      textAfterRow16 = true;
    } else if (rows.back().size() <= 16) {
      rows.back() += c;
    }
  }
  // A single newline after row 16 raises the count to 17 but adds no text, so a trailing line
  // break is still accepted.
  if (rowCount < 16 || textAfterRow16) {
    error = L"ASCII editor must contain exactly 16 rows.";
    return false;
  }
  for (size_t r = 0; r < 16; ++r) {
    if (rows[r].size() != 16) {
      error =
          L"Each ASCII row must contain exactly 16 characters. Non-printable bytes are shown as a middle dot "
          L"(\u00B7).";
      return false;
    }
    for (size_t i = 0; i < 16; ++i) {
      const wchar_t c = rows[r][i];
      // A middle dot leaves the byte unchanged. The copy already holds the old value, which is how
      // bytes shown as non-printable survive an edit.
      if (c == L'\u00B7') continue;
      if (c < 0x20 || c > 0x7E) {
        error = L"ASCII edits accept printable 7-bit characters only (20h..7Eh).";
        return false;
      }
      result[r * 16 + i] = static_cast<uint8_t>(c);
    }
  }
  page = result;
  return true;
}

// Builds three texts with the same 16 rows, separated by CRLF with none after the last. Row
// addresses are address + 16 * row modulo 2^32. Bytes outside 20h..7Eh show as the middle dot that
// ParseAsciiPage reads back as "unchanged".
HexPageText RenderMemoryPage(uint32_t address, const MemoryPage& page) {
  HexPageText out;
  for (uint32_t row = 0; row < 16; ++row) {
    if (row) {
      out.offsets += L"\r\n";
      out.hex += L"\r\n";
      out.ascii += L"\r\n";
    }
    AppendHex(out.offsets, address + 16 * row, 8);
    for (uint32_t i = 0; i < 16; ++i) {
      const uint8_t b = page[row * 16 + i];
      if (i) out.hex += L' ';
      AppendHex(out.hex, b, 2);
      out.ascii += (b >= 0x20 && b <= 0x7E) ? static_cast<wchar_t>(b) : L'\u00B7';
    }
  }
  return out;
}

// ---- RAM search ----

bool ParseSearchPattern(std::wstring_view text, SearchMode mode, std::vector<uint8_t>& pattern,
                        std::wstring& description, std::wstring& error) {
  pattern.clear();
  text = Trim(text);
  if (text.empty()) {
    error = L"Enter HEX bytes or an ASCII string to search for.";
    return false;
  }
  // Both ends must carry the same quote character. A lone quote has length 1 and does not count as
  // quoted.
  const bool quoted = text.size() >= 2 && ((text.front() == L'"' && text.back() == L'"') ||
                                           (text.front() == L'\'' && text.back() == L'\''));
  // Hex mode parses even quoted text as bytes, so the quote characters are refused there. Auto
  // mode picks ASCII only for quoted text. Any other mode searches ASCII, with or without quotes.
  const bool hex = mode == SearchMode::kHex || (mode == SearchMode::kAuto && !quoted);
  if (hex) {
    if (!ParseByteList(text, pattern, error)) return false;
    description = L"HEX";
    for (uint8_t b : pattern) {
      description += L' ';
      AppendHex(description, b, 2);
    }
    return true;
  }
  // Unquoted text in ASCII mode is searched exactly as typed, after trimming.
  if (quoted) text = text.substr(1, text.size() - 2);
  if (text.empty()) {
    error = L"ASCII search string is empty.";
    return false;
  }
  // Each wide character becomes one byte, so the character count is the pattern's byte count.
  if (text.size() > kMaxPatchBytes) {
    error = L"Search strings are limited to 4096 bytes.";
    return false;
  }
  for (wchar_t c : text) {
    // Code points 00..FFh map to the byte of the same value. Anything above that has no single
    // byte.
    if (static_cast<uint32_t>(c) > 0xFF) {
      error = L"ASCII search supports byte characters 00-FF only.";
      pattern.clear();
      return false;
    }
    pattern.push_back(static_cast<uint8_t>(c));
  }
  description = L"ASCII \"" + std::wstring(text) + L"\"";
  return true;
}

SearchOutcome SearchPattern(std::span<const uint8_t> ram, std::span<const uint8_t> pattern) {
  SearchOutcome out;
  const size_t length = pattern.size();
  // An empty pattern, or one longer than RAM, returns zero matches with no results.
  if (length == 0 || length > ram.size()) return out;
  // Knuth-Morris-Pratt: after a match or a mismatch the pattern slides by
  // its longest proper border, so each RAM byte is looked at a bounded
  // number of times and a run of equal bytes costs no more than any other.
  std::vector<uint32_t> border(length, 0);
  // border[i] is the length of the longest proper prefix of pattern[0..i] that is also its suffix.
  // For example, "AAB" gives 0, 1, 0.
  for (size_t i = 1, k = 0; i < length; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = static_cast<uint32_t>(k);
  }
  size_t matched = 0;
  for (size_t i = 0; i < ram.size(); ++i) {
    while (matched > 0 && ram[i] != pattern[matched]) matched = border[matched - 1];
    if (ram[i] == pattern[matched]) ++matched;
    if (matched == length) {
      ++out.matchCount;
      if (out.results.size() < kMaxSearchResults) {
        // i is the match's last byte, so the match starts at i + 1 - length. Offsets are stored as
        // 32-bit values.
        out.results.push_back(static_cast<uint32_t>(i + 1 - length));
      } else {
        out.truncated = true;
      }
      // Continuing from the border instead of from zero counts overlapping matches: "AA" in "AAA"
      // matches at 0 and 1.
      matched = border[length - 1];
    }
  }
  return out;
}

// Renders, for example, "HEX 90 90  |  3 matches". The singular form is used only for exactly one
// match. The truncation note's figure is fixed text.
std::wstring SearchStatusText(const std::wstring& description, const SearchOutcome& outcome) {
  std::wstring text = description + L"  |  ";
  AppendDecimal(text, outcome.matchCount);
  text += L" match";
  if (outcome.matchCount != 1) text += L"es";
  if (outcome.truncated) text += L"  |  first 50,000 retained";
  return text;
}

// Shows at most kMaxSearchRows results, each as "P:" followed by eight hex digits.
std::vector<std::wstring> SearchRowTexts(const std::vector<uint32_t>& results) {
  std::vector<std::wstring> rows;
  const size_t count = std::min(results.size(), kMaxSearchRows);
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) rows.push_back(L"P:" + FormatHexWidth(results[i], 8));
  return rows;
}

// ---- the listing ----

std::vector<InstructionRecord> DecodeListing(ByteSource& source, uint32_t viewStart, bool code32,
                                             const CodeSegment& segment) {
  std::vector<InstructionRecord> records;
  records.reserve(kListingRows);
  // The address is 64 bits so that stepping past FFFFFFFFh ends the listing instead of wrapping to
  // address 0.
  uint64_t address = viewStart;
  for (int row = 0; row < kListingRows; ++row) {
    InstructionRecord record;
    Disassemble(source, static_cast<uint32_t>(address), code32, segment, record);
    // A zero-length decode still advances one byte, so every row starts at a new address.
    const uint64_t length = record.length ? record.length : 1;
    records.push_back(std::move(record));
    address += length;
    if (address > 0xFFFFFFFFu) break;
  }
  return records;
}

CodeSegment ListingCodeSegment(bool snapshotValid, const DebugCpuSnapshot& snapshot) {
  // Both flags must be set; otherwise an empty default segment is returned.
  if (!snapshotValid || !snapshot.valid) return CodeSegment{};
  return CodeSegment{snapshot.csBase, snapshot.csLimit};
}

// Positive lines step forward by decoded lengths. Negative lines step back: each step tries k = 1
// up to kMaxInstructionLength and takes the first k whose decode at start - k is exactly k long,
// which is the shortest instruction ending at start. If none fits, it steps back one byte. Zero
// returns viewStart unchanged.
uint32_t ScrollListingStart(ByteSource& source, uint32_t viewStart, bool code32, const CodeSegment& segment,
                            int lines) {
  uint32_t start = viewStart;
  InstructionRecord record;
  for (int i = 0; i < lines; ++i) {
    Disassemble(source, start, code32, segment, record);
    start += record.length ? record.length : 1;
  }
  for (int i = 0; i > lines; --i) {
    uint32_t back = 1;
    for (uint32_t k = 1; k <= kMaxInstructionLength; ++k) {
      Disassemble(source, start - k, code32, segment, record);
      if (record.length == k) {
        back = k;
        break;
      }
    }
    // Arithmetic is 32-bit unsigned, so stepping back from address 0 wraps to the top of the
    // address space.
    start -= back;
  }
  return start;
}

// n bytes need 3n - 1 characters: two digits each and a space between. widest is the need of the
// longest byte list, kept at least kListingBytesLeast. With a measured font, the room left after
// the lead, two spaces and the longest text caps the width. For example, a 5-byte instruction
// needs 14.
int ListingBytesWidth(const std::vector<InstructionRecord>& records, int textWidth, int charWidth) {
  int widest = kListingBytesLeast;
  size_t longestText = 0;
  for (const InstructionRecord& r : records) {
    const int count = std::min<int>(r.byteCount, kMaxInstructionLength);
    widest = std::max(widest, count * 3 - 1);
    longestText = std::max(longestText, r.text.size());
  }
  // Without a character width nothing can be measured, so the full byte width is used.
  if (charWidth <= 0) return widest;
  const int room = std::max(textWidth, 0) / charWidth - kListingLeadChars - 2 - static_cast<int>(longestText);
  return std::clamp(room, kListingBytesShortest, widest);
}

// If the whole byte list does not fit, (width - 2) / 3 bytes plus "..." do. For example, width 14
// with six bytes needs 17, so it shows 4 bytes in 11 characters plus "..." for 14.
std::wstring ListingBytesText(const InstructionRecord& record, int width) {
  const int count = std::min<int>(record.byteCount, kMaxInstructionLength);
  // Whole bytes and "..." in the width, one byte at least.
  const int shown = count * 3 - 1 <= width ? count : std::max((width - 2) / 3, 1);
  std::wstring bytes;
  for (int i = 0; i < shown; ++i) {
    if (i) bytes += L' ';
    AppendHex(bytes, record.bytes[i], 2);
  }
  if (shown < count) bytes += L"...";
  // Padding to the width puts every row's instruction text in the same column.
  if (bytes.size() < static_cast<size_t>(std::max(width, 0))) bytes.append(width - bytes.size(), L' ');
  return bytes;
}

std::wstring ListingRowText(const InstructionRecord& record, uint32_t linearPc, const std::wstring& comment,
                            const std::wstring& annotation, int bytesWidth) {
  std::wstring text;
  // '>' marks the row whose address equals the current linear PC.
  text += record.address == linearPc ? L'>' : L' ';
  text += L' ';
  AppendHex(text, record.address, 8);
  text += L"  ";
  text += ListingBytesText(record, bytesWidth);
  text += L"  ";
  text += record.text;
  if (!comment.empty()) text += L"  ; " + comment;
  // An annotation follows the comment after " | ", or stands alone after "  ; ".
  if (!annotation.empty()) text += (comment.empty() ? L"  ; " : L" | ") + annotation;
  return text;
}

// Guesses which known strings an instruction refers to by reading its bytes as little-endian
// addresses. Strings are indexed by offset, and for a duplicate offset the first one is kept. Each
// instruction gets at most two distinct strings, joined by " | ".
std::unordered_map<uint32_t, std::wstring> BuildAnnotations(const std::vector<InstructionRecord>& records,
                                                           const std::vector<ListingString>& strings,
                                                           const DebugCpuSnapshot& snapshot) {
  std::unordered_map<uint32_t, std::wstring> annotations;
  if (strings.empty() || records.empty()) return annotations;
  std::unordered_map<uint32_t, size_t> byOffset;
  byOffset.reserve(strings.size());
  for (size_t i = 0; i < strings.size(); ++i) byOffset.emplace(strings[i].offset, i);

  for (const InstructionRecord& record : records) {
    size_t found[2];
    int matches = 0;
    auto look = [&](uint64_t address) {
      // Sums above 32 bits cannot be addresses and are skipped.
      if (matches >= 2 || address > 0xFFFFFFFFu) return;
      const auto it = byOffset.find(static_cast<uint32_t>(address));
      if (it == byOffset.end()) return;
      for (int m = 0; m < matches; ++m) {
        if (found[m] == it->second) return;
      }
      found[matches++] = it->second;
    };
    const int count = std::min<int>(record.byteCount, kMaxInstructionLength);
    // Starting at i = 1 means a word never begins at the first byte. The loop stops once two
    // strings are found.
    for (int i = 1; i < count && matches < 2; ++i) {
      const uint32_t w = record.bytes[i - 1] | (uint32_t{record.bytes[i]} << 8);
      look(w);
      // The same 16-bit word is also tried as an offset from the DS base and from the CS base.
      look(uint64_t{w} + snapshot.segmentBase[kSegmentDs]);
      look(uint64_t{w} + snapshot.csBase);
      if (i + 2 < count) {
        const uint32_t d = w | (uint32_t{record.bytes[i + 1]} << 16) | (uint32_t{record.bytes[i + 2]} << 24);
        look(d);
        // The two bytes after the word are also read as a real-mode segment, giving segment * 16 +
        // word.
        const uint32_t segment = record.bytes[i + 1] | (uint32_t{record.bytes[i + 2]} << 8);
        look(uint64_t{segment} * 16 + w);
      }
    }
    if (matches == 0) continue;
    std::wstring text;
    for (int m = 0; m < matches; ++m) {
      const ListingString& s = strings[found[m]];
      if (m) text += L" | ";
      if (s.kind == 1) text += L'u';
      text += L'"';
      // Previews longer than 58 characters are cut to 55 plus "...", which makes 58.
      text += s.preview.size() > 58 ? s.preview.substr(0, 55) + L"..." : s.preview;
      text += L'"';
    }
    annotations.emplace(record.address, std::move(text));
  }
  return annotations;
}

// ---- the status line ----

std::wstring StatusLineText(const DebugCpuSnapshot& snapshot, bool followPc, const std::wstring& stopReason) {
  // Without a valid snapshot only the running notice is shown, with any break message appended.
  if (!snapshot.valid) {
    std::wstring text = L"RUNNING - breakpoints remain active. Press Pause to inspect or modify live state.";
    if (!snapshot.breakMessage.empty()) text += L"  " + snapshot.breakMessage;
    return text;
  }
  wchar_t buffer[256];
  std::swprintf(buffer, 256, L"%ls  PC %04X:%08X  linear %08X  %ls-bit code  paging %ls  insns %llu",
                snapshot.pauseRequested ? L"PAUSED" : L"STOPPED", snapshot.selectors[kSegmentCs], snapshot.eip,
                snapshot.linearPc, snapshot.code32 ? L"32" : L"16", snapshot.paging ? L"ON" : L"OFF",
                static_cast<unsigned long long>(snapshot.instructions));
  std::wstring text = buffer;
  // A break message takes precedence over the stop reason. The stop reason is shown only when the
  // CPU is not running.
  if (!snapshot.breakMessage.empty()) {
    text += L"  |  " + snapshot.breakMessage;
  } else if (!snapshot.running && !stopReason.empty()) {
    text += L"  |  " + stopReason;
  }
  text += L"  [";
  // The vm86 flag is tested first, so VM86 is reported even when protectedMode is also set.
  text += snapshot.vm86 ? L"VM86" : snapshot.protectedMode ? L"PROTECTED" : L"REAL";
  text += L"]";
  text += followPc ? L"  [FOLLOW PC]" : L"  [FREE VIEW]";
  return text;
}

std::wstring DestinationPickText(uint32_t sourceAddress) {
  return L"DESTINATION PICK: click an instruction in the disassembly (Esc cancels). Source=" +
         FormatHexWidth(sourceAddress, 8);
}

// ---- the control-enable table ----

std::vector<ControlEnable> ControlEnableTable(const DebugCpuSnapshot& snapshot, const DebuggerWindowFacts& facts) {
  // v means a readable paused state, r an attached running CPU, p a pending or granted pause.
  // Pause needs r without p, Run needs r with p, and Step also needs v. Editors need v.
  // Live-analysis controls need only r or v.
  const bool v = snapshot.valid != 0;
  const bool r = snapshot.running != 0;
  const bool p = snapshot.pauseRequested != 0;
  std::vector<ControlEnable> table = {
      {kDbgPause, r && !p},
      {kDbgRun, r && p},
      {kDbgStep, r && p && v},
      {kDbgToggleBp, v},
      {kDbgSaveState, r || v},
      {kDbgLoadState, true},
  };
  auto add = [&](std::initializer_list<int> ids, bool enabled) {
    for (int id : ids) table.push_back({id, enabled});
  };
  add({kDbgListingAddress, kDbgGo, kDbgPc, kDbgListing, kDbgTargetField, kDbgNop, kDbgRetarget, kDbgForceJmp,
       kDbgCommentField, kDbgSetComment},
      v);
  add({kDbgRegisterCombo, kDbgRegisterValue, kDbgSetRegister}, v);
  add({kDbgMemoryAddress, kDbgPhysical, kDbgMemoryRefresh, kDbgOffsetColumn, kDbgHexColumn, kDbgAsciiColumn,
       kDbgApplyHex, kDbgApplyAscii, kDbgWriteAddress, kDbgWriteBytesField, kDbgWriteBytes},
      v);
  add({kDbgRefreshMap}, v);
  // The trackbar is enabled only after a map has been built, even when a snapshot is valid.
  add({kDbgMapTrackbar}, v && facts.mapBuilt);
  add({kDbgSearchMode, kDbgSearchPattern, kDbgSearchRam, kDbgSearchResults}, v);
  add({kDbgSearchGoTo}, v && facts.searchResults > 0);
  add({kDbgTrainerValue, kDbgNewScan, kDbgCandidates, kDbgPatchValue, kDbgLoadScan}, v);
  // Next Value refines an earlier scan, so it requires the candidate bitmap from New Scan.
  add({kDbgNextValue}, v && facts.candidateBitmap);
  add({kDbgCandidateGo, kDbgTrainerPatch, kDbgFreeze, kDbgUnfreeze}, v && facts.candidateRows > 0);
  add({kDbgClearFreezes}, v && facts.freezes > 0);
  add({kDbgSaveScan}, v && (facts.candidateBitmap || facts.freezes > 0));
  add({kDbgLiveView, kDbgLiveRefresh, kDbgTrackActivity, kDbgResetActivity, kDbgTraceCalls, kDbgResetTrace,
       kDbgLiveList},
      r || v);
  add({kDbgProcessCombo, kDbgCurrentProcess}, (r || v) && facts.processIdentities > 0);
  add({kDbgLiveGoTo}, v && facts.liveTargets > 0);
  add({kDbgPatchList}, v);
  // The patch cursor counts applied records. Undo needs at least one applied record, and Redo
  // needs one beyond the cursor.
  add({kDbgUndo}, v && facts.patchCursor > 0);
  add({kDbgRedo}, v && facts.patchCursor < facts.patchRecords);
  add({kDbgPatchGoTo, kDbgClearPatches}, v && facts.patchRecords > 0);
  return table;
}

// ---- the registers panel ----

const std::array<const wchar_t*, 27> kRegisterNames = {
    L"EAX", L"ECX", L"EDX", L"EBX", L"ESP", L"EBP", L"ESI", L"EDI", L"EIP", L"EFLAGS", L"CS", L"DS", L"ES", L"SS",
    L"FS",  L"GS",  L"CR0", L"CR2", L"CR3", L"DR0", L"DR1", L"DR2", L"DR3", L"DR4",    L"DR5", L"DR6", L"DR7"};

// The register layout is fixed, with blank lines between groups. Segments are printed by name
// through the index constants, not in array order.
std::wstring RegisterPanelText(const DebugCpuSnapshot& s) {
  std::wstring t;
  auto field = [&](const wchar_t* name, uint32_t value, int digits) {
    t += name;
    AppendHex(t, value, digits);
  };
  const wchar_t* const kLineEnd = L"\r\n";
  // The comma operator runs these calls left to right, so each line's text is appended in order.
  field(L"EAX=", s.gpr[0], 8), field(L"  ECX=", s.gpr[1], 8), t += kLineEnd;
  field(L"EDX=", s.gpr[2], 8), field(L"  EBX=", s.gpr[3], 8), t += kLineEnd;
  field(L"ESP=", s.gpr[4], 8), field(L"  EBP=", s.gpr[5], 8), t += kLineEnd;
  field(L"ESI=", s.gpr[6], 8), field(L"  EDI=", s.gpr[7], 8), t += kLineEnd;
  t += kLineEnd;
  field(L"CS=", s.selectors[kSegmentCs], 4), field(L"  DS=", s.selectors[kSegmentDs], 4);
  field(L"  ES=", s.selectors[kSegmentEs], 4), t += kLineEnd;
  field(L"SS=", s.selectors[kSegmentSs], 4), field(L"  FS=", s.selectors[kSegmentFs], 4);
  field(L"  GS=", s.selectors[kSegmentGs], 4), t += kLineEnd;
  field(L"EIP=", s.eip, 8), field(L"  LIN=", s.linearPc, 8), t += kLineEnd;
  field(L"CS.BASE=", s.csBase, 8), field(L"  LIMIT=", s.csLimit, 8), t += kLineEnd;
  t += kLineEnd;
  field(L"EFLAGS=", s.eflags, 8);
  t += L"  [";
  static const struct {
    int bit;
    const wchar_t* name;
  } kFlags[] = {{0, L"CF"}, {2, L"PF"},  {4, L"AF"},  {6, L"ZF"},  {7, L"SF"},
                {8, L"TF"}, {9, L"IF"}, {10, L"DF"}, {11, L"OF"}, {17, L"VM"}};
  // Each set flag is followed by a space. For example, EFLAGS 246h sets bits 1, 2, 6 and 9 and
  // shows "[PF ZF IF ]", because bit 1 is not in the table.
  for (const auto& flag : kFlags) {
    if (s.eflags & (1u << flag.bit)) {
      t += flag.name;
      t += L' ';
    }
  }
  t += L"]";
  t += kLineEnd;
  field(L"CR0=", s.cr0, 8), field(L"  CR2=", s.cr2, 8), t += kLineEnd;
  field(L"CR3=", s.cr3, 8);
  t += L"  CPL=";
  AppendDecimal(t, s.cpl);
  t += kLineEnd;
  field(L"GDTR=", s.gdtrBase, 8), field(L":", s.gdtrLimit, 4), t += kLineEnd;
  field(L"IDTR=", s.idtrBase, 8), field(L":", s.idtrLimit, 4), t += kLineEnd;
  field(L"LDTR=", s.ldtr, 4), field(L"  TR=", s.tr, 4), t += kLineEnd;
  t += kLineEnd;
  // Prints DR0 to DR7, two per line, so dr must hold eight values.
  for (int n = 0; n < 8; n += 2) {
    const std::wstring a = L"DR" + std::to_wstring(n) + L"=";
    const std::wstring b = L"  DR" + std::to_wstring(n + 1) + L"=";
    field(a.c_str(), s.dr[n], 8), field(b.c_str(), s.dr[n + 1], 8), t += kLineEnd;
  }
  t += kLineEnd;
  t += L"CYCLES=";
  AppendDecimal(t, s.cycles);
  t += kLineEnd;
  // The space makes "INSNS =" seven characters like "CYCLES=", so the two values line up.
  t += L"INSNS =";
  AppendDecimal(t, s.instructions);
  return t;
}

// Matching ignores case. The general-register and segment tables follow the gpr and selector index
// orders. Every name in kRegisterNames gives a value, and an unknown name gives an empty string.
std::wstring SelectedRegisterText(std::wstring_view name, const DebugCpuSnapshot& s) {
  std::wstring upper(name);
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  static const wchar_t* const kGeneral[] = {L"EAX", L"ECX", L"EDX", L"EBX", L"ESP", L"EBP", L"ESI", L"EDI"};
  for (int i = 0; i < 8; ++i) {
    if (upper == kGeneral[i]) return FormatHexWidth(s.gpr[i], 8);
  }
  static const wchar_t* const kSegments[] = {L"ES", L"CS", L"SS", L"DS", L"FS", L"GS"};
  for (int i = 0; i < 6; ++i) {
    if (upper == kSegments[i]) return FormatHexWidth(s.selectors[i], 4);
  }
  if (upper == L"EIP") return FormatHexWidth(s.eip, 8);
  if (upper == L"EFLAGS") return FormatHexWidth(s.eflags, 8);
  if (upper == L"CR0") return FormatHexWidth(s.cr0, 8);
  if (upper == L"CR2") return FormatHexWidth(s.cr2, 8);
  if (upper == L"CR3") return FormatHexWidth(s.cr3, 8);
  if (upper.size() == 3 && upper[0] == L'D' && upper[1] == L'R' && upper[2] >= L'0' && upper[2] <= L'7') {
    return FormatHexWidth(s.dr[upper[2] - L'0'], 8);
  }
  return {};
}

// ---- the patch list ----

std::wstring PatchRowText(const PatchRecord& record, bool applied) {
  // The number of bytes shown comes from oldBytes for both lists. A new byte beyond newBytes'
  // length shows as 00. At most eight bytes are listed, with " ..." after them when there are
  // more.
  std::wstring text = applied ? L"[ON ] " : L"[OFF] ";
  text += record.addressKind == kLinearAddress ? L"LIN " : L"PHY ";
  AppendHex(text, record.address, 8);
  text += L"  ";
  text += record.label;
  const size_t count = record.oldBytes.size();
  auto list = [&](const std::vector<uint8_t>& bytes) {
    const size_t shown = std::min<size_t>(count, 8);
    for (size_t i = 0; i < shown; ++i) {
      if (i) text += L' ';
      AppendHex(text, i < bytes.size() ? bytes[i] : 0, 2);
    }
    if (count > 8) text += L" ...";
  };
  text += L"  [";
  list(record.oldBytes);
  text += L"] -> [";
  list(record.newBytes);
  text += L"]";
  return text;
}

}  // namespace qel
