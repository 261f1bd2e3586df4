// DOS keeps its memory as a chain of 16-byte memory control blocks below
// the 640 KiB line: 'M' blocks followed by one 'Z' block, each naming its
// owner's PSP and its size in paragraphs. The scan tries every paragraph
// that could head a chain, keeps the best chain, and lists each owner once.
//
// A program may keep a heap of its own in the same format inside its DOS
// block (an early 16-bit Windows does): that chain can be longer than
// DOS's and end on 'Z' too, but it belongs to the program. A head that lies
// inside the data of a program's block on a chain ending on 'Z' is therefore
// never DOS's arena (the block must lie on a chain of two or more blocks
// ending on 'Z'); DOS's own chain, starting at its first block and
// running through the system's blocks, lies inside no one's block.
//
// Choosing the chain walks from every candidate head. Walking each head
// afresh would cost heads x chain length (a guest that fills memory with
// 'M' bytes makes that tens of millions of steps on every refresh), so the
// walk is memoised: each paragraph's chain length is worked out once, from
// the length of the chain that follows it.
#include "analysis/dos_scanner.h"

#include <algorithm>
#include <cwctype>
#include <unordered_set>

#include "analysis/guest_memory.h"

namespace qel {
namespace {

constexpr uint32_t kArenaTop = 0xA000;  // paragraph of the 640 KiB line
constexpr uint32_t kLastHead = 40959;
constexpr uint16_t kFreeOwner = 0;
constexpr uint16_t kSystemOwner = 8;  // DOS's own blocks

// The block at paragraph s when it is one the chain walk accepts: its
// signature and the paragraph of the block after it.
struct AcceptedBlock {
  bool accepted = false;
  bool last = false;
  uint32_t next = 0;
};

AcceptedBlock CheckBlock(const GuestReader& ram, uint32_t s) {
  AcceptedBlock block;
  const uint64_t at = uint64_t{s} * 16;
  if (!ram.Has(at, 16) || s > 0x9FFF) return block;
  const uint8_t signature = ram.U8(at);
  if (signature != 'M' && signature != 'Z') return block;
  const uint32_t size = ram.U16(at + 3);
  if (size == 0) return block;
  const uint32_t next = s + 1 + size;
  if (next <= s || next > kArenaTop) return block;
  block.accepted = true;
  block.last = signature == 'Z';
  block.next = next;
  return block;
}

std::wstring Trim(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::iswspace(text[begin])) ++begin;
  while (end > begin && std::iswspace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Chain lengths for every paragraph, found once. length[s] counts the
// blocks a walk from s accepts before it stops, without the 2048 cap; a
// walk that comes back to a block it has seen stops there, so every block
// of a loop counts the loop once.
struct ChainMemo {
  std::vector<uint32_t> length;
  std::vector<uint8_t> endsOnZ;
  std::vector<uint8_t> state;  // 0 new, 1 on the current path, 2 done
  uint64_t examined = 0;

  explicit ChainMemo(size_t paragraphs) : length(paragraphs, 0), endsOnZ(paragraphs, 0), state(paragraphs, 0) {}

  void Resolve(const GuestReader& ram, uint32_t head) {
    if (state[head] == 2) return;
    std::vector<uint32_t> path;
    uint32_t s = head;
    uint32_t tailLength = 0;
    bool tailZ = false;
    for (;;) {
      if (s >= state.size()) break;  // past the 640 KiB line: no block
      if (state[s] == 2) {
        tailLength = length[s];
        tailZ = endsOnZ[s] != 0;
        break;
      }
      if (state[s] == 1) {
        // A loop: every block from s to the end of the path lies on it.
        const auto loopStart = std::find(path.begin(), path.end(), s);
        const uint32_t loopLength = static_cast<uint32_t>(path.end() - loopStart);
        for (auto it = loopStart; it != path.end(); ++it) {
          length[*it] = loopLength;
          endsOnZ[*it] = 0;
          state[*it] = 2;
        }
        path.erase(loopStart, path.end());
        tailLength = loopLength;
        tailZ = false;
        break;
      }
      ++examined;
      const AcceptedBlock block = CheckBlock(ram, s);
      if (!block.accepted) {
        state[s] = 2;
        length[s] = 0;
        break;
      }
      if (block.last) {
        state[s] = 2;
        length[s] = 1;
        endsOnZ[s] = 1;
        tailLength = 1;
        tailZ = true;
        break;
      }
      state[s] = 1;
      path.push_back(s);
      s = block.next;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      ++tailLength;
      length[*it] = tailLength;
      endsOnZ[*it] = tailZ ? 1 : 0;
      state[*it] = 2;
    }
  }

  McbChainInfo Chain(uint32_t head) const {
    McbChainInfo info{static_cast<uint16_t>(head), length[head], endsOnZ[head] != 0};
    if (info.blockCount > kMaxMcbChainBlocks) {
      info.blockCount = kMaxMcbChainBlocks;
      info.endedOnZ = false;
    }
    return info;
  }
};

}  // namespace

McbChainInfo WalkMcbChain(const GuestRamSnapshot& snapshot, uint16_t startSegment) {
  const GuestReader ram(snapshot);
  McbChainInfo info{startSegment, 0, false};
  std::unordered_set<uint32_t> visited;
  uint32_t s = startSegment;
  for (;;) {
    if (!visited.insert(s).second) break;
    const AcceptedBlock block = CheckBlock(ram, s);
    if (!block.accepted) break;
    ++info.blockCount;
    if (block.last) {
      info.endedOnZ = true;
      break;
    }
    s = block.next;
    if (info.blockCount >= kMaxMcbChainBlocks) break;
  }
  return info;
}

bool PspSignatureAt(const GuestRamSnapshot& snapshot, uint64_t address) {
  const GuestReader ram(snapshot);
  if (!ram.Has(address, 144) || ram.U8(address) != 0xCD) return false;
  return ram.U8(address + 1) == 0x20 || (ram.U8(address + 1) == 0x21 && ram.U8(address + 2) == 0xCB);
}

std::wstring ReadPspCommandTail(const GuestRamSnapshot& snapshot, uint16_t pspSegment) {
  const GuestReader ram(snapshot);
  const uint64_t o = uint64_t{pspSegment} * 16 + 0x80;
  if (o >= ram.Size()) return {};
  uint64_t n = std::min<uint64_t>(ram.U8(o), 126);
  if (o + 1 + n > ram.Size()) n = ram.Size() - o - 1;
  std::wstring tail;
  for (uint8_t b : ram.Bytes(o + 1, n)) {
    if (b == 0x0D || b == 0x0A || b == 0) break;
    tail += GuestTextChar(b);
  }
  return Trim(tail);
}

std::wstring ReadEnvironmentProgramPath(const GuestRamSnapshot& snapshot, uint16_t pspSegment) {
  const GuestReader ram(snapshot);
  const uint64_t field = uint64_t{pspSegment} * 16 + 0x2C;
  if (!ram.Has(field, 2)) return {};
  const uint64_t e = uint64_t{ram.U16(field)} * 16;
  if (e == 0 || !ram.Has(e, 4)) return {};
  const uint64_t end = std::min<uint64_t>(e + 32768, ram.Size());
  uint64_t q = e;
  while (q + 1 < end && !(ram.U8(q) == 0 && ram.U8(q + 1) == 0)) ++q;
  if (q + 1 >= end) return {};
  // The count of strings after the environment: 0 means DOS put no
  // program path there, and what follows is whatever the block held.
  if (q + 4 <= end && ram.U16(q + 2) == 0) return {};
  const uint64_t start = q + 4;
  if (start >= end) return {};
  std::wstring path;
  for (uint64_t i = start; i < end && path.size() < 260; ++i) {
    const uint8_t b = ram.U8(i);
    if (b == 0) break;
    path += GuestTextChar(b);
  }
  return path;
}

McbChainInfo FindMcbArena(const GuestRamSnapshot& snapshot, DosScanStats* stats) {
  const GuestReader ram(snapshot);
  const uint64_t paragraphs = std::min<uint64_t>(ram.Size() / 16, kLastHead);
  ChainMemo memo(kArenaTop);
  std::vector<uint32_t> heads;
  for (uint32_t s = 64; s < paragraphs; ++s) {
    const uint8_t signature = ram.U8(uint64_t{s} * 16);
    if (signature != 'M' && signature != 'Z') continue;
    memo.Resolve(ram, s);
    heads.push_back(s);
  }

  // The blocks of chains of two or more blocks that end on 'Z'. A lone 'Z'
  // block is no evidence of anything: stray bytes in DOS's own data make
  // them, some covering most of memory.
  std::vector<uint8_t> onChain(kArenaTop, 0);
  for (uint32_t s : heads) {
    if (!memo.endsOnZ[s] || memo.length[s] < 2) continue;
    onChain[s] = 1;
    onChain[CheckBlock(ram, s).next] = 1;
  }
  // The data areas of programs' blocks on those chains, as [first, end)
  // paragraphs sorted by their first paragraph, with the furthest end
  // reached so far, so one search answers "inside any?".
  struct Area {
    uint32_t first;
    uint32_t end;
  };
  std::vector<Area> programAreas;
  for (uint32_t s : heads) {
    if (!onChain[s]) continue;
    const uint16_t owner = ram.U16(uint64_t{s} * 16 + 1);
    if (owner == kFreeOwner || owner == kSystemOwner) continue;
    const AcceptedBlock block = CheckBlock(ram, s);
    if (block.accepted && block.next > s + 1) programAreas.push_back({s + 1, block.next});
  }
  std::vector<uint32_t> furthestEnd(programAreas.size());
  for (size_t i = 0; i < programAreas.size(); ++i) {
    furthestEnd[i] = std::max(programAreas[i].end, i ? furthestEnd[i - 1] : 0u);
  }
  const auto insideProgram = [&](uint32_t head) {
    const auto after = std::upper_bound(programAreas.begin(), programAreas.end(), head,
                                        [](uint32_t h, const Area& a) { return h < a.first; });
    if (after == programAreas.begin()) return false;
    return furthestEnd[static_cast<size_t>(after - programAreas.begin()) - 1] > head;
  };

  McbChainInfo best;
  for (uint32_t s : heads) {
    const McbChainInfo c = memo.Chain(s);
    const bool better = (c.endedOnZ && (!best.endedOnZ || c.blockCount > best.blockCount)) ||
                        (!best.endedOnZ && c.blockCount > best.blockCount);
    if (better && !insideProgram(s)) best = c;
  }
  if (stats) stats->blocksExamined = memo.examined;
  return best;
}

std::vector<DosProcessInfo> ScanDosPsps(const GuestRamSnapshot& snapshot, size_t maxCount, DosScanStats* stats) {
  std::vector<DosProcessInfo> result;
  const GuestReader ram(snapshot);
  if (ram.Size() < 4096 || maxCount == 0) return result;

  const McbChainInfo best = FindMcbArena(snapshot, stats);
  if (best.blockCount < 2) return result;

  std::unordered_set<uint16_t> seen;
  uint32_t s = best.startSegment;
  for (uint64_t visited = 0; visited < best.blockCount; ++visited) {
    const uint64_t at = uint64_t{s} * 16;
    if (!ram.Has(at, 16)) break;
    const uint8_t signature = ram.U8(at);
    const uint16_t owner = ram.U16(at + 1);
    const uint16_t size = ram.U16(at + 3);
    // DOS allocates a program's environment before its program block, so
    // an owner's first block is often the environment. The block that holds
    // the PSP itself is the program's memory: the entry takes that block.
    if (owner != 0 && seen.count(owner) && s + 1 == owner) {
      for (DosProcessInfo& info : result) {
        if (info.ownerPsp != owner) continue;
        info.mcbSegment = static_cast<uint16_t>(s);
        info.dataStart = (s + 1) * 16;
        info.sizeBytes = uint32_t{size} * 16;
      }
    }
    if (owner != 0 && !seen.count(owner)) {
      if (result.size() >= maxCount) {
        if (stats) stats->truncated = true;
        break;
      }
      seen.insert(owner);
      DosProcessInfo info;
      info.mcbSegment = static_cast<uint16_t>(s);
      info.ownerPsp = owner;
      info.dataStart = (s + 1) * 16;
      info.sizeBytes = uint32_t{size} * 16;
      const std::wstring mcbName = PrintableName(ram.Bytes(at + 8, 8));
      const uint64_t psp = uint64_t{owner} * 16;
      if (PspSignatureAt(snapshot, psp)) {
        info.parentPsp = ram.U16(psp + 0x16);
        info.commandTail = ReadPspCommandTail(snapshot, owner);
        const std::wstring path = ReadEnvironmentProgramPath(snapshot, owner);
        info.name = !path.empty() ? PathBaseName(path) : mcbName;
        if (info.name.empty()) info.name = L"PSP_" + HexText(owner, 4);
        info.description = L"DOS PSP " + HexText(owner, 4) + L"h, parent " + HexText(info.parentPsp, 4) + L"h";
        if (!path.empty()) info.description += L", " + path;
      } else {
        info.name = !mcbName.empty() ? mcbName : L"DOS memory owner " + HexText(owner, 4) + L"h";
        info.description = L"MCB owner PSP " + HexText(owner, 4) + L"h (PSP signature not currently visible)";
      }
      result.push_back(std::move(info));
    }
    if (signature == 'Z') break;
    s = s + 1 + size;
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const DosProcessInfo& a, const DosProcessInfo& b) { return a.dataStart < b.dataStart; });
  return result;
}

}  // namespace qel
