// What a boot started in place of the disk it was asked for, so the window
// can tell the user.
#pragma once
#include <cstdint>
#include <string>

namespace qel {

enum class BootFallback : uint8_t {
  kNone,              // the disk asked for
  kFloppyForHdd,      // a hard disk was asked for and there is none: A:
  kFloppyForFolder,   // the only hard disk is a mapped folder, which cannot start: A:
  kHddCForFloppy,     // A: was asked for and is empty: C:
  kHddDForFloppy,     // A: was asked for and is empty, C: too: D:, the BIOS's first hard disk
};

struct BootOutcome {
  BootFallback fallback = BootFallback::kNone;
  std::wstring folderName;  // the mapped folder's name, for kFloppyForFolder
};

}  // namespace qel
