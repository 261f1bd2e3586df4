// The trainer's exact-byte scan and its scan file.
//
// The scans make one pass over a copy of guest RAM. The bitmap is built a
// 64-byte block at a time into one word, eight bytes per compare, and the
// RAM copy's buffer is kept between scans, so a new scan of 64 MB stays
// well under a tenth of a second.
//
// The scan file is hostile input like any other: it is read whole (up to a
// bound), parsed into a TrainerFile, and only a file that parses completely
// replaces the scan and the machine's freezes. A file written while no scan
// existed carries "RAM=0" and loads back as its freezes alone.
#include "debugger/trainer_scan.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cwctype>
#include <string_view>

#include "common/host_path.h"
#include "machine/machine.h"
#include "platform/file.h"

namespace qel {

namespace {

// The first line of every scan file; ParseFile rejects any file whose first line differs from it.
constexpr std::string_view kHeader = "QEL486TRAINER1";

// The blanks that the standard conversions skip in the C locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The standard conversions' rules: leading blanks, an optional sign (minus
// negates modulo the width), at least one digit, conversion stops at the
// first character that is not a digit of the base.
bool ParseUnsigned(std::string_view text, int base, int bits, uint64_t& value, std::wstring& error) {
  // The name appears only in the error texts.
  const wchar_t* name = bits == 64 ? L"stoull" : L"stoul";
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view digitsOnward = text.substr(i);
  // A 0x prefix is skipped only when a hex digit follows it, so "0x" alone parses as the digit 0
  // and stops at the x.
  if (base == 16 && (digitsOnward.starts_with("0x") || digitsOnward.starts_with("0X")) && digitsOnward.size() > 2 &&
      std::isxdigit(static_cast<unsigned char>(digitsOnward[2]))) {
    i += 2;
  }
  // A 32-bit parse overflows above 0xFFFFFFFF: "4294967296" in base 10 fails.
  const uint64_t limit = bits == 64 ? ~uint64_t{0} : 0xFFFFFFFFull;
  uint64_t result = 0;
  size_t digits = 0;
  bool overflow = false;
  for (; i < text.size(); ++i, ++digits) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // The bound is tested before multiplying, so a wrap is always flagged; the loop still consumes
    // the remaining digits before failing.
    if (result > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) overflow = true;
    result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (digits == 0) {
    error = std::wstring(L"invalid ") + name + L" argument";
    return false;
  }
  if (overflow) {
    error = std::wstring(name) + L" argument out of range";
    return false;
  }
  // A minus sign gives the two's-complement negation within the width: "-1" with 32 bits yields
  // 0xFFFFFFFF.
  value = negative ? ((~result + 1) & limit) : result;
  return true;
}

std::wstring Decimal(uint64_t value) { return std::to_wstring(value); }

// Upper-case hex, zero-padded to `digits` places.
std::wstring Hex(uint32_t value, int digits) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%0*X", digits, value);
  return text;
}

}  // namespace

// Trims wide whitespace at both ends. The base is 16 for a 0x/0X prefix with something after it, a
// leading $ or a trailing h/H, and 10 otherwise. The rest must be ASCII and consist only of
// optional blanks, an optional sign and digits of that base. "0x1F", "$1F" and "1Fh" each give 31;
// "256" and "1 2" fail.
bool ParseByteValue(const std::wstring& text, const std::wstring& label, uint8_t& value, std::wstring& error) {
  error.clear();
  size_t first = 0, last = text.size();
  while (first < last && std::iswspace(static_cast<wint_t>(text[first]))) ++first;
  while (last > first && std::iswspace(static_cast<wint_t>(text[last - 1]))) --last;
  std::wstring body = text.substr(first, last - first);
  if (body.empty()) {
    error = L"Enter a " + label + L" (0-255 decimal or 0xNN/$NN/NNh hexadecimal).";
    return false;
  }
  int base = 10;
  // A bare "0x" of two characters is not taken as a prefix; it then fails as decimal text, because
  // the x is not a digit.
  if (body.size() >= 3 && body[0] == L'0' && (body[1] == L'x' || body[1] == L'X')) {
    base = 16;
    body = body.substr(2);
  } else if (body[0] == L'$') {
    base = 16;
    body = body.substr(1);
  } else if (body.back() == L'h' || body.back() == L'H') {
    base = 16;
    body.pop_back();
  }
  // Wide characters are narrowed by truncation; `ascii` records whether any lay above 0x7F, so
  // that such text is rejected instead of matching a truncated digit.
  std::string narrow;
  bool ascii = true;
  for (wchar_t c : body) {
    if (c > 0x7F) ascii = false;
    narrow.push_back(static_cast<char>(c));
  }
  // The whole rest must be the number: blanks may lead, nothing may follow.
  size_t start = 0;
  while (start < narrow.size() && IsBlank(narrow[start])) ++start;
  size_t end = start;
  if (end < narrow.size() && (narrow[end] == '+' || narrow[end] == '-')) ++end;
  while (end < narrow.size() && (base == 16 ? std::isxdigit(static_cast<unsigned char>(narrow[end]))
                                            : std::isdigit(static_cast<unsigned char>(narrow[end])))) {
    ++end;
  }
  uint64_t number = 0;
  std::wstring ignored;
  // ParseUnsigned accepts a sign, so "-0" yields 0, while "-1" wraps to 0xFFFFFFFF and fails the
  // 255 bound.
  if (ascii && end == narrow.size() && ParseUnsigned(narrow, base, 32, number, ignored) && number <= 255) {
    value = static_cast<uint8_t>(number);
    return true;
  }
  error = L"Invalid " + label + L". Use 0-255 decimal or 0xNN/$NN/NNh hexadecimal.";
  return false;
}

// ---- scans ----

void TrainerScan::NewScan(std::span<const uint8_t> ram, uint8_t value) {
  // NextScan later requires the RAM to have exactly this size.
  scanRamSize = ram.size();
  // One bit per RAM byte, 64 to a word; bit i of word w stands for address w*64+i.
  candidateBits.assign((ram.size() + 63) / 64, 0);
  candidateCount = 0;
  const uint8_t* data = ram.data();
  const size_t whole = ram.size() / 64;
  // The value repeated in all eight bytes: 0x2A becomes 0x2A2A2A2A2A2A2A2A.
  const uint64_t pattern = 0x0101010101010101ull * value;
  for (size_t w = 0; w < whole; ++w) {
    const uint8_t* block = data + w * 64;
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) {
      uint64_t word;
      std::memcpy(&word, block + k * 8, 8);
      // A byte equal to the value becomes zero; its high bit is then the
      // only one left clear, without carries from neighbouring bytes.
      const uint64_t x = word ^ pattern;
      // Adding 0x7F to a byte's low seven bits sets its bit 7 whenever any of those bits is set,
      // and it cannot carry into the next byte. Or-ing in x covers a byte whose only set bit is
      // bit 7.
      const uint64_t nonzero = ((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x;
      const uint64_t hits = (~nonzero & 0x8080808080808080ull) >> 7;
      // Gathers the eight flags (bits 0, 8, ... 56) into one byte.
      bits |= ((hits * 0x0102040810204080ull) >> 56) << (k * 8);
    }
    candidateBits[w] = bits;
    candidateCount += static_cast<uint64_t>(std::popcount(bits));
  }
  // Bytes after the last whole 64-byte block are tested one at a time: a RAM of 100 bytes has one
  // whole block and 36 tail bytes, all in word 1.
  for (size_t n = whole * 64; n < ram.size(); ++n) {
    if (data[n] == value) {
      candidateBits[n / 64] |= uint64_t{1} << (n % 64);
      ++candidateCount;
    }
  }
  // A new scan restarts the value history with this value alone.
  valueSequence.assign(1, value);
}

// Keeps only the candidates whose byte now equals `value`. A dropped address is never looked at
// again, so the set only shrinks. Only set bits are visited, so each pass gets cheaper as the
// candidates narrow.
bool TrainerScan::NextScan(std::span<const uint8_t> ram, uint8_t value, std::wstring& error) {
  error.clear();
  if (candidateBits.empty() || valueSequence.empty()) {
    error = L"Start with New scan first.";
    return false;
  }
  if (ram.size() != scanRamSize) {
    error = L"Installed RAM size changed since the trainer scan began. Start a new scan.";
    return false;
  }
  candidateCount = 0;
  for (size_t w = 0; w < candidateBits.size(); ++w) {
    uint64_t bits = candidateBits[w];
    uint64_t kept = 0;
    while (bits != 0) {
      const int i = std::countr_zero(bits);
      // Clears the lowest set bit, the one countr_zero just found.
      bits &= bits - 1;
      const uint64_t n = uint64_t{w} * 64 + static_cast<uint64_t>(i);
      if (n < ram.size() && ram[n] == value) kept |= uint64_t{1} << i;
    }
    candidateBits[w] = kept;
    candidateCount += static_cast<uint64_t>(std::popcount(kept));
  }
  valueSequence.push_back(value);
  return true;
}

// When the copy fails, the call returns the machine's error before the scan state is touched.
bool TrainerScan::NewScan(Machine& machine, uint8_t value, std::wstring& error) {
  if (!machine.CopyPhysicalRam(ramCopy, error)) return false;
  NewScan(ramCopy, value);
  return true;
}

// Checks for an existing scan before copying RAM, so without one the machine is never asked for a
// copy.
bool TrainerScan::NextScan(Machine& machine, uint8_t value, std::wstring& error) {
  if (candidateBits.empty() || valueSequence.empty()) {
    error = L"Start with New scan first.";
    return false;
  }
  if (!machine.CopyPhysicalRam(ramCopy, error)) return false;
  return NextScan(ramCopy, value, error);
}

// An address at or past the scanned RAM size is never a candidate; this also covers the spare bits
// of the last word.
bool TrainerScan::IsCandidate(uint64_t address) const {
  return address < scanRamSize && address / 64 < candidateBits.size() &&
         ((candidateBits[address / 64] >> (address % 64)) & 1) != 0;
}

// Lists the candidates in ascending address order and stops after `limit`; bits past the scanned
// size end the listing.
std::vector<uint32_t> TrainerScan::CandidateAddresses(size_t limit) const {
  std::vector<uint32_t> out;
  for (size_t w = 0; w < candidateBits.size() && out.size() < limit; ++w) {
    uint64_t bits = candidateBits[w];
    while (bits != 0 && out.size() < limit) {
      const uint64_t n = uint64_t{w} * 64 + static_cast<uint64_t>(std::countr_zero(bits));
      bits &= bits - 1;
      if (n >= scanRamSize) break;
      out.push_back(static_cast<uint32_t>(n));
    }
  }
  return out;
}

// Merges the listed candidates with every frozen address, sorted and without duplicates, so a
// frozen byte keeps its row even after a scan drops it.
std::vector<uint32_t> TrainerScan::RowAddresses(const std::vector<FreezeEntry>& freezes) const {
  std::vector<uint32_t> rows = CandidateAddresses();
  for (const FreezeEntry& f : freezes) rows.push_back(f.address);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Each row shows the physical address, then the last scanned value if the address is a candidate,
// then the frozen value if it is frozen. The current byte is added only when it matches neither
// shown value. Example: candidate 0x1000, scanned at 5 and now holding 7, reads "P:00001000   = 5
// / 0x05   now 7 / 0x07".
std::vector<std::wstring> TrainerScan::CandidateRowTexts(const std::vector<FreezeEntry>& freezes,
                                                         const CurrentByte& current) const {
  std::vector<std::wstring> rows;
  for (uint32_t address : RowAddresses(freezes)) {
    std::wstring row = L"P:" + Hex(address, 8);
    const bool candidate = IsCandidate(address);
    if (candidate && !valueSequence.empty()) {
      row += L"   = " + Decimal(valueSequence.back()) + L" / 0x" + Hex(valueSequence.back(), 2);
    }
    const FreezeEntry* frozen = nullptr;
    for (const FreezeEntry& f : freezes) {
      if (f.address == address) {
        frozen = &f;
        break;
      }
    }
    if (frozen) row += L"   [FROZEN=" + Decimal(frozen->value) + L" / 0x" + Hex(frozen->value, 2) + L"]";
    uint8_t now = 0;
    // When `current` is empty or cannot read the address, the row gets no "now" part.
    if (current && current(address, now)) {
      const bool asScanned = candidate && !valueSequence.empty() && now == valueSequence.back();
      const bool asFrozen = frozen && now == frozen->value;
      if (!asScanned && !asFrozen) row += L"   now " + Decimal(now) + L" / 0x" + Hex(now, 2);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Joins the value history with arrows, e.g. "Sequence: 5 -> 7", then adds the counts and the
// optional note.
std::wstring TrainerScan::StatusText(const std::vector<FreezeEntry>& freezes, const std::wstring& note) const {
  std::wstring text = L"Sequence: ";
  if (valueSequence.empty()) text += L"(none)";
  for (size_t i = 0; i < valueSequence.size(); ++i) {
    if (i != 0) text += L" -> ";
    text += Decimal(valueSequence[i]);
  }
  text += L"   |   candidates: " + Decimal(candidateCount);
  // candidateCount counts every candidate, while CandidateAddresses() stops at its default limit,
  // so the note appears exactly when the listing is cut short.
  if (candidateCount > CandidateAddresses().size()) text += L"   |   first 10,000 shown";
  text += L"   |   freezes: " + Decimal(freezes.size());
  if (!note.empty()) text += L"   |   " + note;
  return text;
}

// Freezes are matched by address only, so a freeze that kept its address but changed its value is
// not reported as dropped.
std::wstring FreezesDroppedText(const std::vector<FreezeEntry>& before, const std::vector<FreezeEntry>& after) {
  std::vector<uint32_t> dropped;
  for (const FreezeEntry& f : before) {
    bool kept = false;
    for (const FreezeEntry& g : after) kept = kept || g.address == f.address;
    if (!kept) dropped.push_back(f.address);
  }
  if (dropped.empty()) return {};
  if (dropped.size() == 1) {
    return L"The freeze at P:" + Hex(dropped[0], 8) +
           L" was dropped: the machine has no memory there any more.";
  }
  return Decimal(dropped.size()) + L" freezes were dropped: the machine has no memory at their addresses any more.";
}

std::wstring ScanSavedMessage(const std::wstring& path) { return L"Scan saved to " + LastPathPart(path); }

std::wstring ScanLoadedMessage(const std::wstring& path) { return L"Scan loaded from " + LastPathPart(path); }

// ---- the scan file ----

std::string TrainerScan::FileText(const std::vector<FreezeEntry>& freezes) const {
  std::string text(kHeader);
  // RAM=0, written when there is no scan, is what ParseFile and Adopt read as a file of freezes
  // alone.
  text += "\nRAM=" + std::to_string(HasScan() ? scanRamSize : 0) + "\nSEQUENCE=";
  for (size_t i = 0; i < valueSequence.size(); ++i) {
    if (i != 0) text += ",";
    text += std::to_string(valueSequence[i]);
  }
  text += "\nCANDIDATES=" + std::to_string(candidateCount) + "\n";
  char line[32];
  // SIZE_MAX lifts the listing limit so that every candidate is written; Save has already refused
  // more than kMaxSavedCandidates.
  for (uint32_t address : CandidateAddresses(SIZE_MAX)) {
    // The longest line, a FREEZE line, is 19 characters plus the terminator, well inside the
    // 32-byte buffer.
    std::snprintf(line, sizeof(line), "ADDR=%08X\n", address);
    text += line;
  }
  for (const FreezeEntry& f : freezes) {
    std::snprintf(line, sizeof(line), "FREEZE=%08X,%02X\n", f.address, f.value);
    text += line;
  }
  return text;
}

bool TrainerScan::Save(const std::wstring& path, const std::vector<FreezeEntry>& freezes,
                       std::wstring& error) const {
  error.clear();
  // A file is still saved when there is no scan but there are freezes.
  if (!HasScan() && freezes.empty()) {
    error = L"There is no trainer scan or freeze list to save.";
    return false;
  }
  if (candidateCount > kMaxSavedCandidates) {
    error = L"The trainer still has more than 1,000,000 candidates. Narrow the scan before saving it.";
    return false;
  }
  const std::string text = FileText(freezes);
  std::wstring reason;
  if (!platform::WriteFileReplacing(
          path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), reason)) {
    // An empty reason from the platform layer is replaced by a fixed text.
    error = L"Could not save trainer scan: " + (reason.empty() ? std::wstring(L"Trainer file write failed.") : reason);
    return false;
  }
  return true;
}

// Fills a fresh TrainerFile and changes nothing else, so a failing file leaves the scan and the
// freezes as they were. Lines with unknown keys, including CANDIDATES, are skipped, since Adopt
// recounts from the ADDR lines. A malformed number fails the whole file. A value out of range is
// dropped silently: a sequence entry above 255, an address at or beyond installedRam, or a freeze
// past kMaxFileFreezes.
bool TrainerScan::ParseFile(std::span<const uint8_t> bytes, uint64_t installedRam, TrainerFile& file,
                            std::wstring& error) {
  error.clear();
  file = TrainerFile{};
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t lineEnd = text.find('\n');
  // The header must end with a newline; a file holding the header alone without one fails.
  if (lineEnd == std::string_view::npos || text.substr(0, lineEnd) != kHeader) {
    error = L"Not a QEL486 trainer file.";
    return false;
  }
  size_t at = lineEnd + 1;
  while (at < text.size()) {
    lineEnd = text.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(at, lineEnd - at);
    at = lineEnd + 1;
    // CRLF line ends are accepted by dropping one trailing carriage return.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    uint64_t number = 0;
    if (line.starts_with("RAM=")) {
      if (!ParseUnsigned(line.substr(4), 10, 64, number, error)) return false;
      // When there are several RAM lines, the last one wins.
      if (number > 0xFFFFFFFFull) {
        error = L"Trainer RAM size is invalid.";
        return false;
      }
      file.ramLineSeen = true;
      file.ramSize = number;
    } else if (line.starts_with("SEQUENCE=")) {
      std::string_view rest = line.substr(9);
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Empty pieces from doubled or trailing commas are skipped: "5,,7," yields 5 and 7.
        if (piece.empty()) continue;
        if (!ParseUnsigned(piece, 10, 32, number, error)) return false;
        if (number <= 255) file.valueSequence.push_back(static_cast<uint8_t>(number));
      }
    } else if (line.starts_with("ADDR=")) {
      if (!ParseUnsigned(line.substr(5), 16, 64, number, error)) return false;
      if (number < installedRam) file.candidates.push_back(static_cast<uint32_t>(number));
    } else if (line.starts_with("FREEZE=")) {
      const std::string_view rest = line.substr(7);
      const size_t comma = rest.find(',');
      // A FREEZE line without a comma is ignored instead of failing the file.
      if (comma == std::string_view::npos) continue;
      uint64_t value = 0;
      if (!ParseUnsigned(rest.substr(0, comma), 16, 64, number, error)) return false;
      if (!ParseUnsigned(rest.substr(comma + 1), 16, 32, value, error)) return false;
      if (number < installedRam && value <= 255 && file.freezes.size() < kMaxFileFreezes) {
        file.freezes.push_back(FreezeEntry{static_cast<uint32_t>(number), static_cast<uint8_t>(value)});
      }
    }
  }
  // "RAM=0" marks a file saved without a scan: its freezes load on any RAM.
  if (file.ramLineSeen && file.ramSize != 0 && file.ramSize != installedRam) {
    error = L"Trainer scan RAM size does not match the current VM configuration.";
    return false;
  }
  return true;
}

// Rebuilds the bitmap for the installed RAM from the file's candidate list; a duplicate ADDR line
// sets the same bit and counts only once. A RAM=0 file leaves no scan at all, while a file without
// a RAM line is adopted as a scan of the installed RAM.
void TrainerScan::Adopt(const TrainerFile& file, uint64_t installedRam) {
  candidateBits.clear();
  scanRamSize = 0;
  candidateCount = 0;
  valueSequence.clear();
  if (file.ramLineSeen && file.ramSize == 0) return;
  scanRamSize = installedRam;
  candidateBits.assign((installedRam + 63) / 64, 0);
  for (uint32_t address : file.candidates) {
    // ParseFile kept only addresses below installedRam, so address/64 always indexes inside the
    // bitmap.
    uint64_t& word = candidateBits[address / 64];
    const uint64_t bit = uint64_t{1} << (address % 64);
    if ((word & bit) == 0) {
      word |= bit;
      ++candidateCount;
    }
  }
  valueSequence = file.valueSequence;
}

bool TrainerScan::Load(const std::wstring& path, Machine& machine, std::wstring& error) {
  error.clear();
  // Checked before anything is read, so while the guest runs neither the file nor the trainer's
  // state is touched.
  if (!machine.IsInspectable()) {
    error = L"Pause the guest before loading a trainer scan so saved freezes can be restored safely.";
    return false;
  }
  auto fail = [&error](const std::wstring& reason) {
    error = L"Could not load trainer scan: " + reason;
    return false;
  };
  std::vector<uint8_t> bytes;
  std::wstring reason;
  // The platform's reason is replaced by a fixed text; kMaxFileBytes bounds the read.
  if (!platform::ReadWholeFile(path, bytes, reason, kMaxFileBytes)) return fail(L"Cannot open trainer file.");
  // The installed size in bytes: the machine's megabytes times kMegabyte.
  const uint64_t installedRam = uint64_t{machine.ramMegabytes} * kMegabyte;
  TrainerFile file;
  if (!ParseFile(bytes, installedRam, file, reason)) return fail(reason);
  // The old freezes are cleared only after the file has parsed. If a SetFreeze fails, the call
  // returns before Adopt: the scan stays as it was and the freezes set so far remain.
  if (!machine.ClearFreezes(reason)) return fail(reason);
  for (const FreezeEntry& f : file.freezes) {
    if (!machine.SetFreeze(f.address, f.value, reason)) return fail(reason);
  }
  Adopt(file, installedRam);
  return true;
}

}  // namespace qel
