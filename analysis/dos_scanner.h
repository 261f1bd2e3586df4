// The DOS memory arena scanner: finds DOS's chain of memory control blocks
// in a RAM copy, and for each distinct block owner the program segment
// prefix that names it. The scanners over the copy are pure functions: they
// keep nothing, change nothing and return plain records.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/guest_memory.h"
#include "analysis/process_identity.h"
#include "debugger/debug_types.h"

namespace qel {

struct McbChainInfo {
  uint16_t startSegment = 0;
  uint64_t blockCount = 0;  // blocks below the 640 KiB line, DOS's link to upper memory included
  bool endedOnZ = false;
  // The chain ends where conventional memory ends (the BIOS's memory size,
  // or the 640 KiB line), or on DOS's link into upper memory.
  bool reachesTop = false;
  uint64_t upperBlockCount = 0;  // the upper memory blocks after that link
};

struct DosProcessInfo {
  uint16_t mcbSegment = 0;
  uint16_t ownerPsp = 0;
  uint16_t parentPsp = 0;
  // The block holding the PSP (else the owner's first block): physical
  // address of its first byte, and its size.
  uint32_t dataStart = 0;
  uint32_t sizeBytes = 0;
  uint32_t pspPhysical = 0;  // where the PSP lies; ownerPsp x 16 where no page maps it
  uint32_t totalBytes = 0;  // every block the owner holds, each with its MCB
  std::vector<DosBlock> blocks;  // in chain order
  std::wstring name;
  std::wstring commandTail;
  std::wstring description;
};

// What one DOS scan did, for the status line and for tests that check its
// work stays bounded.
struct DosScanStats {
  bool truncated = false;       // more owners than the maximum
  uint64_t blocksExamined = 0;  // MCB checks made while choosing the chain
};

// The most blocks one listing follows, conventional and upper memory
// together; a chain walk stops there too.
constexpr uint32_t kMaxMcbChainBlocks = 2048;

// A walk ends on a 'Z' block, or on DOS's link at the top of conventional
// memory (owner 0008h) that spans the adapters' area up to the first upper
// memory block, 'M' or 'Z'; both count as the chain's end. A 'Z' block
// right before DOS's link leads on to the link, which ends the walk. The
// walk stays below the line: it counts no upper blocks.
McbChainInfo WalkMcbChain(const GuestRamSnapshot& snapshot, uint16_t startSegment);
// The best chain head: every paragraph from 64 below the 640 KiB line that
// starts with 'M' or 'Z' is tried. Chains are ranked, each rule deciding
// only between chains the rules before it leave equal:
//  1. a chain of two or more blocks beats a single block (the upper blocks
//     after DOS's link count, see 5);
//  2. a chain that reaches the top of conventional memory beats one that
//     does not;
//  3. a chain whose head lies inside a program's block (owned by a PSP
//     whose signature is in place where DOS sees it, read through `space`)
//     on a chain of two or more blocks ending on 'Z' is that program's
//     data, stale or a heap of its own, and loses;
//  4. a chain ending on 'Z' beats one that does not;
//  5. a longer chain beats a shorter one, upper blocks after DOS's link
//     counted (read through `space` when given);
//  6. of equals the lowest start wins.
McbChainInfo FindMcbArena(const GuestRamSnapshot& snapshot, DosScanStats* stats = nullptr,
                          const AddressSpace* space = nullptr);
// `space`, when given, is how DOS's addresses (segment x 16) are read with
// paging on: PSPs, environments and the upper memory blocks after DOS's
// link (linked into its chain or not) go through the guest's page tables,
// where EMM386 keeps upper memory. Without it, or with paging off, they are
// physical addresses. A program is named from its environment's path only
// while its PSP owns the environment's block, else from its own block. Its
// size counts each block with its MCB, as MEM /C does; the shell's block
// at the top of conventional memory, held only while it waits at the
// prompt, counts as free.
std::vector<DosProcessInfo> ScanDosPsps(const GuestRamSnapshot& snapshot, size_t maxCount,
                                        DosScanStats* stats = nullptr, const AddressSpace* space = nullptr);
// The command tail when it is as DOS writes it (a length of at most 126
// and a carriage return after the text), else empty.
std::wstring ReadPspCommandTail(const GuestRamSnapshot& snapshot, uint16_t pspSegment,
                                const AddressSpace* space = nullptr);
// The path in the environment the PSP's field names, whoever holds it now.
std::wstring ReadEnvironmentProgramPath(const GuestRamSnapshot& snapshot, uint16_t pspSegment,
                                        const AddressSpace* space = nullptr);
// The owner name in an MCB's name field (its bytes 8 to 15) when it is one
// DOS wrote: DOS 4.0 and later write one to eight file-name characters
// (letters of either case, digits, the punctuation a file name may hold,
// and bytes 80h-FFh), and one NUL after a shorter name; the bytes after
// that NUL keep whatever lay there before and are not read. The name is
// the bytes before the first NUL, or all eight. DOS before 4.0 never
// writes the field, so it holds whatever lay there, code or text; a field
// that begins with a NUL, or holds a space, a control byte or a character
// no file name holds before its NUL, is no name and gives an empty text.
std::wstring DosMcbName(std::span<const uint8_t> field);
// True when a PSP signature (CDh 20h, or CDh 21h CBh) stands at `address`
// and the PSP's first 144 bytes lie inside the copy.
bool PspSignatureAt(const GuestRamSnapshot& snapshot, uint64_t address);

}  // namespace qel
