// DOS keeps its memory as a chain of 16-byte memory control blocks below
// the 640 KiB line: 'M' blocks followed by one 'Z' block, each naming its
// owner's PSP and its size in paragraphs. The scan tries every paragraph
// that could head a chain, keeps the best chain, and lists each owner once.
//
// Which chain is DOS's: DOS's chain starts after DOS's own structures and
// covers memory without a gap up to the top of conventional memory, where
// its last block ends (or where its link into upper memory begins). Stray
// bytes that read as a block, often a lone 'Z', rarely end exactly there, so
// a chain that reaches the top beats one that does not, and a single block
// never beats a chain of several, whatever its signature.
//
// A program's block may hold a chain in the same format: a heap of its own
// (an early 16-bit Windows keeps one), or DOS's old blocks left in memory
// the shell took back (MS-DOS's shell holds the rest of conventional memory
// at the prompt, its PSP loaded high). That chain can be longer than DOS's
// and end on 'Z' too, even at the top of memory or right before DOS's link,
// but it is the program's data. Of two chains that both reach the top, one
// whose head lies inside a block owned by a program, on a chain of two or
// more blocks ending on 'Z', loses. Only a block whose owner's PSP
// signature is in place where DOS sees it counts, and only after the test
// of the top: a stray block that happens to span DOS's own chain must not
// hide it.
//
// Choosing the chain walks from every candidate head. Walking each head
// afresh would cost heads x chain length (a guest that fills memory with
// 'M' bytes makes that tens of millions of steps on every refresh), so the
// walk is memoised: each paragraph's chain length is worked out once, from
// the length of the chain that follows it.
//
// With DOS=UMB, DOS ends conventional memory with a block of its own that
// spans the adapters' area up to the first upper memory block. While DOS
// links upper memory into its chain every block up to that link is an 'M';
// while it does not, MS-DOS marks the block before the link 'Z' (other DOS
// versions mark the link itself). The upper chain lies after the link
// either way, and programs loaded high stay there while it is unlinked, so
// the listing follows it in every case. Under EMM386 upper memory is
// extended memory that the page tables map there, so the upper blocks, and
// every PSP and environment, are read through the page tables when paging
// is on.
#include "analysis/dos_scanner.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "analysis/guest_memory.h"

namespace qel {
namespace {

constexpr uint32_t kArenaTop = 0xA000;  // paragraph of the 640 KiB line
constexpr uint32_t kLastHead = 40959;
constexpr uint32_t kLastUpperMcb = 0xFFFF;  // the last paragraph a segment names
// The paragraph after FFFF:FFFF, the last byte a real-mode address reaches
// (1 MiB + 64 KiB - 16): no upper memory block reaches past it.
constexpr uint32_t kUpperTop = 0x10FFF;
constexpr uint16_t kFreeOwner = 0;
constexpr uint16_t kSystemOwner = 8;  // DOS's own blocks
constexpr uint64_t kMaxCommandTail = 126;

// The block at paragraph s when it is one the chain walk accepts: its
// signature and the paragraph of the block after it.
struct AcceptedBlock {
  bool accepted = false;
  bool last = false;
  bool linksUpper = false;  // DOS's block that leads on into upper memory, 'M' or 'Z'
  uint32_t next = 0;
};

// DOS's block at the top of conventional memory that spans the adapters'
// area up to the first upper memory block: owned by DOS, reaching past the
// 640 KiB line but not past the last paragraph a segment names. Its
// signature does not matter: DOS marks either it or the block before it
// as the last one, depending on its version and on whether upper memory is
// linked into the chain.
bool IsDosLink(const GuestReader& ram, uint32_t s) {
  const uint64_t at = uint64_t{s} * 16;
  if (!ram.Has(at, 16) || s > 0x9FFF) return false;
  const uint8_t signature = ram.U8(at);
  const uint32_t size = ram.U16(at + 3);
  const uint32_t next = s + 1 + size;
  return (signature == 'M' || signature == 'Z') && size != 0 && ram.U16(at + 1) == kSystemOwner &&
         next > kArenaTop && next <= kLastUpperMcb;
}

AcceptedBlock CheckBlock(const GuestReader& ram, uint32_t s) {
  AcceptedBlock block;
  const uint64_t at = uint64_t{s} * 16;
  if (!ram.Has(at, 16) || s > 0x9FFF) return block;
  const uint8_t signature = ram.U8(at);
  if (signature != 'M' && signature != 'Z') return block;
  const uint32_t size = ram.U16(at + 3);
  if (size == 0) return block;
  const uint32_t next = s + 1 + size;
  if (next <= s) return block;
  if (next > kArenaTop) {
    // Only DOS's link reaches past the line: it ends the conventional
    // chain, and the upper chain follows it.
    if (!IsDosLink(ram, s)) return block;
    block.accepted = true;
    block.last = true;
    block.linksUpper = true;
    block.next = next;
    return block;
  }
  block.accepted = true;
  // MS-DOS with upper memory not linked marks the last conventional block
  // 'Z' and leaves its link an 'M': a 'Z' right before DOS's link still
  // leads on to it.
  block.last = signature == 'Z' && !IsDosLink(ram, next);
  block.next = next;
  return block;
}

// The paragraph where conventional memory ends: the BIOS's memory size in
// KiB (word 0413h), where it is a size DOS could run in, else the 640 KiB
// line. Memory a program takes off the top after DOS started lowers that
// word below DOS's last block, so the test is "at or past".
uint32_t ConventionalTop(const GuestReader& ram) {
  const uint32_t kib = ram.U16(0x413);
  return kib >= 64 && kib <= 640 ? kib * 64 : kArenaTop;
}

std::wstring Trim(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::iswspace(text[begin])) ++begin;
  while (end > begin && std::iswspace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// DOS's addresses (segment x 16 + offset) as the processor sees them:
// through the guest's page tables when paging is on, else physical. A byte
// no page maps, or that lies past the copy, cannot be read. The page tables
// are guest data: the walk reads them with bounds like any other field.
// Readers go a byte at a time, so the last page's translation is kept.
class DosMemory {
 public:
  DosMemory(const GuestRamSnapshot& snapshot, const AddressSpace* space)
      : ram_(snapshot), space_(space ? *space : AddressSpace(snapshot, false, 0)) {}

  bool Physical(uint64_t address, uint64_t& physical) const {
    if (address > 0xFFFFFFFFull) return false;
    const uint64_t page = address & ~uint64_t{0xFFF};
    if (page != cachedPage_) {
      uint32_t frame = 0;
      cachedPage_ = page;
      cachedFrame_ = space_.Translate(static_cast<uint32_t>(page), frame) ? frame : kUnmapped;
    }
    if (cachedFrame_ == kUnmapped) return false;
    physical = cachedFrame_ + (address & 0xFFF);
    return ram_.Has(physical, 1);
  }
  // How many of the `count` bytes from `address` can be read, in order.
  uint64_t Readable(uint64_t address, uint64_t count) const {
    uint64_t done = 0;
    while (done < count) {
      uint64_t physical = 0;
      if (!Physical(address + done, physical)) break;
      const uint64_t pageLeft = 0x1000 - ((address + done) & 0xFFF);
      done += std::min({count - done, pageLeft, ram_.Size() - physical});
    }
    return done;
  }
  uint8_t U8(uint64_t address) const {
    uint64_t physical = 0;
    return Physical(address, physical) ? ram_.U8(physical) : 0;
  }
  uint16_t U16(uint64_t address) const {
    if (Readable(address, 2) < 2) return 0;
    return static_cast<uint16_t>(U8(address) | (U8(address + 1) << 8));
  }
  // The physical address of `address`; `address` itself where none maps.
  uint32_t PhysicalOr(uint64_t address) const {
    uint64_t physical = 0;
    return static_cast<uint32_t>(Physical(address, physical) ? physical : address);
  }

 private:
  static constexpr uint64_t kUnmapped = ~uint64_t{0};
  GuestReader ram_;
  AddressSpace space_;
  mutable uint64_t cachedPage_ = kUnmapped;
  mutable uint64_t cachedFrame_ = kUnmapped;
};

// A PSP begins with INT 20h (CDh 20h), or with the far call to DOS that
// some DOS versions put there (CDh 21h CBh).
bool IsPspSignature(uint8_t b0, uint8_t b1, uint8_t b2) {
  return b0 == 0xCD && (b1 == 0x20 || (b1 == 0x21 && b2 == 0xCB));
}

bool PspAt(const DosMemory& dos, uint64_t address) {
  return dos.Readable(address, 144) == 144 &&
         IsPspSignature(dos.U8(address), dos.U8(address + 1), dos.U8(address + 2));
}

// DOS writes a command tail as its length (at most 126), the text and a
// carriage return. A program may reuse the area for its own data once it
// has read its arguments; what is left then is no command tail.
std::wstring CommandTail(const DosMemory& dos, uint16_t pspSegment) {
  const uint64_t o = uint64_t{pspSegment} * 16 + 0x80;
  const uint64_t n = dos.U8(o);
  if (n > kMaxCommandTail || dos.Readable(o, n + 2) < n + 2 || dos.U8(o + 1 + n) != 0x0D) return {};
  std::wstring tail;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t b = dos.U8(o + 1 + i);
    if (b == 0x0D || b == 0x0A || b == 0) break;
    tail += GuestTextChar(b);
  }
  return Trim(tail);
}

std::wstring EnvironmentProgramPath(const DosMemory& dos, uint16_t pspSegment) {
  const uint64_t field = uint64_t{pspSegment} * 16 + 0x2C;
  if (dos.Readable(field, 2) < 2) return {};
  const uint64_t e = uint64_t{dos.U16(field)} * 16;
  if (e == 0 || dos.Readable(e, 4) < 4) return {};
  // The environment ends where the copy ends or a page does not map.
  return ProgramPathAfterEnvironment(dos, e, e + dos.Readable(e, 32768));
}

// The file name a shell was started as, from its environment's COMSPEC=
// entry (the text after its last '\', '/' or ':'), else "COMMAND". A shell
// DOS starts itself is given no program path; DOS sets COMSPEC to the file
// it started it from.
std::wstring ShellNameFromEnvironment(const DosMemory& dos, uint16_t environment) {
  const std::wstring fallback = L"COMMAND";
  if (environment == 0) return fallback;
  static constexpr char kComspec[] = "COMSPEC=";
  constexpr uint64_t kComspecLength = sizeof(kComspec) - 1;
  const uint64_t begin = uint64_t{environment} * 16;
  const uint64_t end = begin + dos.Readable(begin, 32768);
  uint64_t q = begin;
  while (q < end && dos.U8(q) != 0) {
    uint64_t stringEnd = q;
    while (stringEnd < end && dos.U8(stringEnd) != 0) ++stringEnd;
    if (stringEnd == end) break;  // a string the copy cuts off
    bool comspec = stringEnd - q > kComspecLength;
    for (uint64_t i = 0; comspec && i < kComspecLength; ++i) comspec = dos.U8(q + i) == uint8_t(kComspec[i]);
    if (comspec) {
      std::wstring name;
      for (uint64_t i = q + kComspecLength; i < stringEnd; ++i) {
        const uint8_t b = dos.U8(i);
        if (b == '\\' || b == '/' || b == ':') {
          name.clear();
        } else if (b < 0x20 || b == 0x7F) {
          return fallback;
        } else if (name.size() < kMaxProgramPath) {
          name += GuestTextChar(b);
        }
      }
      return name.empty() ? fallback : name;
    }
    q = stringEnd + 1;
  }
  return fallback;
}

// One block of the chain as the listing read it.
struct ChainBlock {
  uint32_t segment = 0;
  uint16_t owner = 0;
  uint16_t size = 0;
  uint32_t mcbPhysical = 0;
  uint32_t dataPhysical = 0;
  std::array<uint8_t, 8> name{};
  // The conventional block that runs up to the top of conventional memory
  // or to DOS's link into upper memory.
  bool endsConventional = false;
};

// DOS's own blocks carry a kind where a program's block carries its name:
// "SC" for system code (and the areas upper memory leaves out), "SD" for
// system data. What follows the two letters is not part of it.
void NameDosOwnBlock(const ChainBlock& block, DosProcessInfo& info) {
  const std::wstring owner = L", owner " + HexText(kSystemOwner, 4) + L"h";
  if (block.name[0] == 'S' && block.name[1] == 'C') {
    info.name = L"DOS (SC)";
    info.description = L"DOS system code" + owner;
  } else if (block.name[0] == 'S' && block.name[1] == 'D') {
    info.name = L"DOS (SD)";
    info.description = L"DOS system data" + owner;
  } else {
    info.name = L"DOS";
    info.description = L"DOS's own memory" + owner;
  }
}

// Chain lengths for every paragraph, found once. length[s] counts the
// blocks a walk from s accepts before it stops, without the 2048 cap; a
// walk that comes back to a block it has seen stops there, so every block
// of a loop counts the loop once. For a chain that ends, end[s] is the
// paragraph after its last block and viaLink[s] tells that the last block
// is DOS's link into upper memory.
struct ChainMemo {
  std::vector<uint32_t> length;
  std::vector<uint32_t> end;
  std::vector<uint8_t> endsOnZ;
  std::vector<uint8_t> viaLink;
  std::vector<uint8_t> state;  // 0 new, 1 on the current path, 2 done
  uint64_t examined = 0;

  explicit ChainMemo(size_t paragraphs)
      : length(paragraphs, 0), end(paragraphs, 0), endsOnZ(paragraphs, 0), viaLink(paragraphs, 0),
        state(paragraphs, 0) {}

  void Resolve(const GuestReader& ram, uint32_t head) {
    if (state[head] == 2) return;
    std::vector<uint32_t> path;
    uint32_t s = head;
    uint32_t tailLength = 0;
    bool tailZ = false;
    uint32_t tailEnd = 0;
    bool tailLink = false;
    for (;;) {
      if (s >= state.size()) break;  // past the 640 KiB line: no block
      if (state[s] == 2) {
        tailLength = length[s];
        tailZ = endsOnZ[s] != 0;
        tailEnd = end[s];
        tailLink = viaLink[s] != 0;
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
        end[s] = block.next;
        viaLink[s] = block.linksUpper ? 1 : 0;
        tailLength = 1;
        tailZ = true;
        tailEnd = block.next;
        tailLink = block.linksUpper;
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
      end[*it] = tailEnd;
      viaLink[*it] = tailLink ? 1 : 0;
      state[*it] = 2;
    }
  }

  McbChainInfo Chain(uint32_t head, uint32_t top) const {
    McbChainInfo info{static_cast<uint16_t>(head), length[head], endsOnZ[head] != 0};
    if (info.blockCount > kMaxMcbChainBlocks) {
      info.blockCount = kMaxMcbChainBlocks;
      info.endedOnZ = false;
    }
    info.reachesTop = info.endedOnZ && (viaLink[head] || end[head] >= top);
    return info;
  }
};

// The upper memory block at paragraph s when the upper walk accepts it. The
// blocks are guest data like the rest: each lies above the one before (so a
// walk cannot come back on itself) and none reaches past FFFF:FFFF.
struct UpperBlock {
  bool accepted = false;
  bool last = false;
  uint32_t next = 0;
};

UpperBlock CheckUpperBlock(const DosMemory& dos, uint32_t s) {
  UpperBlock block;
  const uint64_t at = uint64_t{s} * 16;
  if (s > kLastUpperMcb || dos.Readable(at, 16) < 16) return block;
  const uint8_t signature = dos.U8(at);
  if (signature != 'M' && signature != 'Z') return block;
  const uint16_t size = dos.U16(at + 3);
  block.next = s + 1 + size;
  if (size == 0 || block.next > kUpperTop) return block;
  block.accepted = true;
  block.last = signature == 'Z' || block.next > kLastUpperMcb;
  return block;
}

// The upper memory blocks from paragraph s on, appended to `blocks` while
// it holds fewer than kMaxMcbChainBlocks.
void ReadUpperChain(const DosMemory& dos, uint32_t s, std::vector<ChainBlock>& blocks) {
  while (blocks.size() < kMaxMcbChainBlocks) {
    const UpperBlock accepted = CheckUpperBlock(dos, s);
    if (!accepted.accepted) break;
    const uint64_t at = uint64_t{s} * 16;
    ChainBlock block;
    block.segment = s;
    block.owner = dos.U16(at + 1);
    block.size = dos.U16(at + 3);
    block.mcbPhysical = dos.PhysicalOr(at);
    block.dataPhysical = dos.PhysicalOr(uint64_t{s + 1} * 16);
    for (uint32_t i = 0; i < 8; ++i) block.name[i] = dos.U8(at + 8 + i);
    blocks.push_back(block);
    if (accepted.last) break;
    s = accepted.next;
  }
}

// The length of the upper chain from each paragraph above the 640 KiB
// line, found once. A guest can make a link into upper memory of every
// paragraph below the line, each to a different place, and walking each
// afresh would cost links x chain length.
class UpperChainLengths {
 public:
  explicit UpperChainLengths(const DosMemory& dos) : dos_(dos), length_(kLastUpperMcb + 1 - kArenaTop, kUnknown) {}

  uint32_t From(uint32_t head) {
    std::vector<uint32_t> path;
    uint32_t tail = 0;
    for (uint32_t s = head; s >= kArenaTop && s <= kLastUpperMcb;) {
      uint32_t& known = length_[s - kArenaTop];
      if (known != kUnknown) {
        tail = known;
        break;
      }
      ++examined;
      const UpperBlock block = CheckUpperBlock(dos_, s);
      if (!block.accepted) {
        known = 0;
        break;
      }
      path.push_back(s);
      if (block.last) break;
      s = block.next;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) length_[*it - kArenaTop] = ++tail;
    return head >= kArenaTop && head <= kLastUpperMcb ? length_[head - kArenaTop] : 0;
  }

  uint64_t examined = 0;

 private:
  static constexpr uint32_t kUnknown = ~uint32_t{0};
  const DosMemory& dos_;
  std::vector<uint32_t> length_;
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
      info.reachesTop = block.linksUpper || block.next >= ConventionalTop(ram);
      break;
    }
    s = block.next;
    if (info.blockCount >= kMaxMcbChainBlocks) break;
  }
  return info;
}

bool PspSignatureAt(const GuestRamSnapshot& snapshot, uint64_t address) {
  const GuestReader ram(snapshot);
  return ram.Has(address, 144) && IsPspSignature(ram.U8(address), ram.U8(address + 1), ram.U8(address + 2));
}

std::wstring ReadPspCommandTail(const GuestRamSnapshot& snapshot, uint16_t pspSegment, const AddressSpace* space) {
  return CommandTail(DosMemory(snapshot, space), pspSegment);
}

std::wstring ReadEnvironmentProgramPath(const GuestRamSnapshot& snapshot, uint16_t pspSegment,
                                        const AddressSpace* space) {
  return EnvironmentProgramPath(DosMemory(snapshot, space), pspSegment);
}

McbChainInfo FindMcbArena(const GuestRamSnapshot& snapshot, DosScanStats* stats, const AddressSpace* space) {
  const GuestReader ram(snapshot);
  const DosMemory dos(snapshot, space);
  const uint64_t paragraphs = std::min<uint64_t>(ram.Size() / 16, kLastHead);
  const uint32_t top = ConventionalTop(ram);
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
  // The data areas of the blocks on those chains that a program holds (its
  // PSP in place where DOS sees it), as [first, end) paragraphs sorted by
  // their first paragraph, with the furthest end reached so far, so one
  // search answers "inside any?".
  struct Area {
    uint32_t first;
    uint32_t end;
  };
  std::vector<Area> programAreas;
  for (uint32_t s : heads) {
    if (!onChain[s]) continue;
    const uint16_t owner = ram.U16(uint64_t{s} * 16 + 1);
    if (owner == kFreeOwner || owner == kSystemOwner || !PspAt(dos, uint64_t{owner} * 16)) continue;
    const AcceptedBlock block = CheckBlock(ram, s);
    if (block.accepted && block.next > s + 1) programAreas.push_back({s + 1, std::min(block.next, kArenaTop)});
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

  UpperChainLengths upper(dos);
  // The standing of a chain, compared rule by rule (see the header).
  const auto standing = [](const McbChainInfo& c, bool nested) {
    const uint64_t count = c.blockCount + c.upperBlockCount;
    return std::make_tuple(count >= 2, c.reachesTop, !nested, c.endedOnZ, count);
  };

  McbChainInfo best;
  auto bestStanding = standing(best, true);
  for (uint32_t s : heads) {
    McbChainInfo c = memo.Chain(s, top);
    if (c.endedOnZ && memo.viaLink[s]) {
      c.upperBlockCount = std::min<uint64_t>(upper.From(memo.end[s]), kMaxMcbChainBlocks - c.blockCount);
    }
    const auto cStanding = standing(c, insideProgram(s));
    if (cStanding > bestStanding) {
      best = c;
      bestStanding = cStanding;
    }
  }
  if (stats) stats->blocksExamined = memo.examined + upper.examined;
  return best;
}

namespace {

// The chain the listing follows: the conventional blocks the arena search
// chose, read from the copy where that search found them, then, when the
// chain ends on DOS's link, the upper blocks, read through DOS's addresses.
// The whole chain holds at most kMaxMcbChainBlocks.
std::vector<ChainBlock> ReadChain(const GuestReader& ram, const DosMemory& dos, const McbChainInfo& arena) {
  std::vector<ChainBlock> blocks;
  const uint32_t top = ConventionalTop(ram);
  uint32_t s = arena.startSegment;
  AcceptedBlock last;
  for (uint64_t visited = 0; visited < arena.blockCount; ++visited) {
    const uint64_t at = uint64_t{s} * 16;
    last = CheckBlock(ram, s);
    if (!last.accepted) break;
    ChainBlock block;
    block.segment = s;
    block.owner = ram.U16(at + 1);
    block.size = ram.U16(at + 3);
    block.mcbPhysical = s * 16;
    block.dataPhysical = (s + 1) * 16;
    const auto name = ram.Bytes(at + 8, 8);
    std::copy(name.begin(), name.end(), block.name.begin());
    block.endsConventional = !last.linksUpper && (IsDosLink(ram, last.next) || (last.last && last.next >= top));
    blocks.push_back(block);
    if (last.last) break;
    s = last.next;
  }
  if (last.linksUpper) ReadUpperChain(dos, last.next, blocks);
  return blocks;
}

// The environment segment of the PSP at `owner` while the program still
// holds that block, else 0. A program may free its environment (resident
// ones often do) and DOS give the block to a later program, whose path it
// then holds; and a PSP may name no environment at all (segment 0), where
// the interrupt table would be read as one.
uint16_t OwnEnvironment(const DosMemory& dos, uint16_t owner) {
  const uint16_t environment = dos.U16(uint64_t{owner} * 16 + 0x2C);
  if (environment == 0) return 0;
  const uint64_t mcb = uint64_t{environment - 1u} * 16;
  if (dos.Readable(mcb, 16) < 16) return 0;
  const uint8_t signature = dos.U8(mcb);
  if ((signature != 'M' && signature != 'Z') || dos.U16(mcb + 1) != owner) return 0;
  return environment;
}

}  // namespace

std::wstring DosMcbName(std::span<const uint8_t> field) {
  // The characters besides letters and digits that DOS takes in a file name.
  static constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";
  size_t length = 0;
  while (length < field.size() && field[length] != 0) {
    const uint8_t b = field[length];
    const bool fileNameCharacter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                   b >= 0x80 || kPunctuation.find(static_cast<char>(b)) != std::string_view::npos;
    if (!fileNameCharacter) return {};
    ++length;
  }
  // DOS ends a name shorter than the field with one NUL and leaves the
  // bytes after it as they were: they are not part of the name.
  if (length == 0 || length > 8) return {};
  return PrintableName(field.first(length));
}

std::vector<DosProcessInfo> ScanDosPsps(const GuestRamSnapshot& snapshot, size_t maxCount, DosScanStats* stats,
                                        const AddressSpace* space) {
  std::vector<DosProcessInfo> result;
  const GuestReader ram(snapshot);
  if (ram.Size() < 4096 || maxCount == 0) return result;

  const McbChainInfo best = FindMcbArena(snapshot, stats, space);
  if (best.blockCount + best.upperBlockCount < 2) return result;

  const DosMemory dos(snapshot, space);
  const std::vector<ChainBlock> blocks = ReadChain(ram, dos, best);
  std::unordered_map<uint32_t, size_t> blockAt;
  std::unordered_map<uint16_t, std::vector<size_t>> blocksOf;
  std::vector<uint16_t> owners;  // in the order of their first block
  for (size_t i = 0; i < blocks.size(); ++i) {
    blockAt.emplace(blocks[i].segment, i);
    const uint16_t owner = blocks[i].owner;
    if (owner == kFreeOwner) continue;
    auto& mine = blocksOf[owner];
    if (mine.empty()) owners.push_back(owner);
    mine.push_back(i);
  }

  for (const uint16_t owner : owners) {
    if (result.size() >= maxCount) {
      if (stats) stats->truncated = true;
      break;
    }
    const ChainBlock& first = blocks[blocksOf[owner].front()];
    // DOS allocates a program's environment before its program block, so
    // an owner's first block is often the environment. The block that holds
    // the PSP itself is the program's memory, and the one DOS names: the
    // entry takes that block and its name.
    const ChainBlock* own = nullptr;
    if (const auto it = blockAt.find(uint32_t{owner} - 1); it != blockAt.end() && blocks[it->second].owner == owner) {
      own = &blocks[it->second];
    }
    const ChainBlock& block = own ? *own : first;
    DosProcessInfo info;
    info.mcbSegment = static_cast<uint16_t>(block.segment);
    info.ownerPsp = owner;
    info.dataStart = block.dataPhysical;
    info.sizeBytes = uint32_t{block.size} * 16;
    const uint64_t psp = uint64_t{owner} * 16;
    info.pspPhysical = dos.PhysicalOr(psp);
    const bool hasPsp = owner != kSystemOwner && PspAt(dos, psp);
    const uint16_t environment = hasPsp ? OwnEnvironment(dos, owner) : 0;

    // Each block the owner holds, and their total as MEM /C gives it: every
    // block with its MCB. DOS's own blocks count where their memory is
    // conventional: its link block and the upper areas it marks as its own
    // span adapters' memory and areas upper memory leaves out, not memory
    // DOS uses. The shell (its own parent) holds the rest of conventional
    // memory for its transient part while it waits at the prompt, and gives
    // it back before it runs a program, MEM among them: that block counts
    // as free.
    const bool shell = hasPsp && dos.U16(psp + 0x16) == owner;
    for (const size_t i : blocksOf[owner]) {
      const ChainBlock& held = blocks[i];
      if (owner == kSystemOwner && held.segment + 1 >= kArenaTop) continue;
      const bool isEnvironment = environment != 0 && held.segment + 1 == environment;
      if (shell && held.endsConventional && &held != own && !isEnvironment) continue;
      DosBlock entry;
      entry.mcbSegment = static_cast<uint16_t>(held.segment);
      entry.mcbPhysical = held.mcbPhysical;
      entry.dataStart = held.dataPhysical;
      entry.sizeBytes = (uint32_t{held.size} + 1) * 16;
      entry.environment = isEnvironment;
      info.totalBytes += entry.sizeBytes;
      info.blocks.push_back(entry);
    }

    if (owner == kSystemOwner) {
      NameDosOwnBlock(first, info);
      result.push_back(std::move(info));
      continue;
    }
    std::wstring mcbName = DosMcbName(block.name);
    if (hasPsp) {
      info.parentPsp = dos.U16(psp + 0x16);
      info.commandTail = CommandTail(dos, owner);
      const std::wstring path = environment != 0 ? EnvironmentProgramPath(dos, owner) : std::wstring();
      // Without the PSP's own block, the first block may be the
      // environment, whose MCB DOS never names.
      if (!own && first.segment + 1 == dos.U16(psp + 0x2C)) mcbName.clear();
      info.name = !path.empty() ? PathBaseName(path) : mcbName;
      // A shell DOS started (its own parent) under a DOS before 4.0 has
      // neither: it is named as DOS started it.
      if (info.name.empty() && shell) info.name = ShellNameFromEnvironment(dos, environment);
      if (info.name.empty()) info.name = L"PSP_" + HexText(owner, 4);
      info.description = L"DOS PSP " + HexText(owner, 4) + L"h, parent " + HexText(info.parentPsp, 4) + L"h";
      if (!path.empty()) info.description += L", " + path;
    } else {
      info.name = !mcbName.empty() ? mcbName : L"DOS memory owner " + HexText(owner, 4) + L"h";
      info.description = L"MCB owner PSP " + HexText(owner, 4) + L"h (PSP signature not currently visible)";
    }
    result.push_back(std::move(info));
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const DosProcessInfo& a, const DosProcessInfo& b) { return a.dataStart < b.dataStart; });
  return result;
}

}  // namespace qel
