// The trainer's exact-byte scan: a bitmap with one bit per byte of guest
// RAM that a new scan fills and every next value narrows, the values
// entered so far, the candidate rows the Trainer page lists, and the scan
// file that keeps a scan and the machine's freezes between sessions.
//
// This is the logic behind the Trainer page with plain inputs and outputs
// (texts, values, error sentences); the window only shows what it returns.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "debugger/debug_types.h"

namespace qel {

class Machine;

// Reads one byte value as typed: decimal, or hexadecimal written 0xNN,
// $NN or NNh. On failure error holds the sentence to show.
bool ParseByteValue(const std::wstring& text, const std::wstring& label, uint8_t& value, std::wstring& error);

// The byte a candidate holds now, where the window can read it: false when
// it cannot (the guest runs).
using CurrentByte = std::function<bool(uint32_t physical, uint8_t& value)>;

// What the Trainer page says when a machine built anew (a reset, new RAM,
// a loaded state) no longer has the addresses of some of the freezes the
// page showed before; empty when every freeze is still there.
std::wstring FreezesDroppedText(const std::vector<FreezeEntry>& before, const std::vector<FreezeEntry>& after);
// The debugger's status line after the scan file was written or read.
std::wstring ScanSavedMessage(const std::wstring& path);
std::wstring ScanLoadedMessage(const std::wstring& path);

// What a scan file holds once it has been read in full.
struct TrainerFile {
  bool ramLineSeen = false;
  uint64_t ramSize = 0;
  std::vector<uint8_t> valueSequence;
  std::vector<uint32_t> candidates;
  std::vector<FreezeEntry> freezes;
};

class TrainerScan {
 public:
  static constexpr size_t kMaxRows = 10000;
  static constexpr uint64_t kMaxSavedCandidates = 1000000;
  static constexpr int kMaxFileFreezes = 64;
  static constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

  bool HasScan() const { return !candidateBits.empty(); }

  // The scans over a RAM copy.
  void NewScan(std::span<const uint8_t> ram, uint8_t value);
  bool NextScan(std::span<const uint8_t> ram, uint8_t value, std::wstring& error);
  // The same through the machine's RAM copy (refused unless paused).
  bool NewScan(Machine& machine, uint8_t value, std::wstring& error);
  bool NextScan(Machine& machine, uint8_t value, std::wstring& error);

  bool IsCandidate(uint64_t address) const;
  // Up to kMaxRows candidate addresses in address order.
  std::vector<uint32_t> CandidateAddresses(size_t limit = kMaxRows) const;
  // The addresses the Trainer page lists, in address order: the first
  // kMaxRows candidates and every freeze, a candidate or not, so a freeze
  // that acts is always seen and can be removed.
  std::vector<uint32_t> RowAddresses(const std::vector<FreezeEntry>& freezes) const;
  // The list rows (one per RowAddresses entry) and the status line the
  // Trainer page shows. A row names
  // the value the scan last matched; where the byte can be read and now
  // holds another value (and is not simply frozen at it), the row says so.
  std::vector<std::wstring> CandidateRowTexts(const std::vector<FreezeEntry>& freezes,
                                              const CurrentByte& current = {}) const;
  // `note` (a dropped freeze, for one) follows the counts.
  std::wstring StatusText(const std::vector<FreezeEntry>& freezes, const std::wstring& note = {}) const;

  // The scan file. Save writes through a temporary beside the target and
  // moves it over; Load reads the whole file into a TrainerFile first and
  // changes the scan and the machine's freezes only when all of it is valid.
  std::string FileText(const std::vector<FreezeEntry>& freezes) const;
  bool Save(const std::wstring& path, const std::vector<FreezeEntry>& freezes, std::wstring& error) const;
  bool Load(const std::wstring& path, Machine& machine, std::wstring& error);
  static bool ParseFile(std::span<const uint8_t> bytes, uint64_t installedRam, TrainerFile& file,
                        std::wstring& error);
  // Makes a parsed file the scan (installedRam bytes large, or no scan for
  // a freeze-only file) without touching any machine.
  void Adopt(const TrainerFile& file, uint64_t installedRam);

  std::vector<uint64_t> candidateBits;
  uint64_t scanRamSize = 0;
  uint64_t candidateCount = 0;
  std::vector<uint8_t> valueSequence;

 private:
  // The last RAM copy, kept so the next scan reuses its memory.
  std::vector<uint8_t> ramCopy;
};

}  // namespace qel
