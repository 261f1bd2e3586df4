// DOS memory as MS-DOS 7 lays it out, for the DOS list's tests: a machine's
// RAM with its paging, and the programs of a real start-up (a shell whose
// environment holds no path, resident programs that freed their
// environments, a later program given a freed block for its own) placed in
// conventional memory or loaded high, with upper memory linked into DOS's
// chain or not and mapped by EMM386's page tables or not.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/guest_memory.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel::test_support {

// The DOS list of one machine: the RAM, and the paging the processor had
// (the page directory high in RAM, away from DOS's memory).
struct DosFixture {
  GuestRamBuilder b{2 << 20};
  bool paging = false;
  uint32_t upperFrame = 0;  // where C800:0000 lies when paging maps it elsewhere
  static constexpr uint32_t kDirectory = 0x180000;

  // Turns paging on with the first MiB mapped to itself.
  void Paging() {
    paging = true;
    b.IdentityPaging(kDirectory);
  }
  // Upper memory from C800h to DFFFh as EMM386 makes it: extended memory
  // from `frame`, mapped there page by page.
  void UpperMemoryAt(uint32_t frame) {
    Paging();
    upperFrame = frame;
    for (uint32_t page = 0xC8; page < 0xE0; ++page) b.MapPage(kDirectory, page << 12, frame + ((page - 0xC8) << 12));
  }
  // The paragraph that holds DOS's paragraph `segment` in this RAM.
  uint32_t At(uint32_t segment) const {
    return upperFrame != 0 && segment >= 0xC800 ? upperFrame / 16 + (segment - 0xC800) : segment;
  }
  AddressSpace Space() const { return AddressSpace(b.Snapshot(), paging, kDirectory); }
  // The processor as the snapshot saw it: real mode, or virtual-8086 mode
  // under EMM386's paging.
  LiveGuestState State() const {
    LiveGuestState state = StateOver(b);
    if (paging) {
      state.snapshot.protectedMode = 1;
      state.snapshot.vm86 = 1;
      state.snapshot.paging = 1;
      state.snapshot.cr3 = kDirectory;
    }
    return state;
  }
};

// An environment as the kernel gives the first shell: its strings, then a
// string count of 0 and no program path; the bytes after it are old data.
inline void EnvironmentWithoutPath(GuestRamBuilder& b, uint64_t at, const std::vector<std::string>& strings) {
  for (const std::string& s : strings) {
    b.PutText(at, s);
    at += s.size() + 1;
  }
  b.Put8(at, 0);
  b.Put16(at + 1, 0);
  b.PutText(at + 3, "\x8D\x46\x08PV");
}

// DOS's first block, its system data.
inline void DosData(DosFixture& f) { f.b.Mcb(0x0100, 'M', 0x0008, 0x00FF, "SD"); }

// The programs of the start-up from paragraph `base` on, one after the
// other; returns the paragraph after the last. In chain order:
//  - COMMAND: its environment (no program path) and its PSP's block;
//  - ZENO: its environment, freed when it went resident and since given to
//    ESCAPE, and its block;
//  - DOSLFN: its environment, freed and still free, old bytes naming
//    DOSLFN.COM in it, and its block;
//  - ESCAPE: its block; its environment is ZENO's old one;
//  - DOSKEY: its environment, naming C:\DOS\DOSKEY.COM, and its block.
// What MEM /C shows for them, each block counted with its MCB: COMMAND
// 4384 bytes (two blocks), ZENO 2064, DOSLFN 4112, ESCAPE 8480 (two
// blocks), DOSKEY 4384 (two blocks).
inline uint32_t StartUpPrograms(DosFixture& f, uint32_t base) {
  const auto put = [&](uint32_t offset, uint16_t owner, uint16_t size, const std::string& name = "") {
    f.b.Mcb(f.At(base + offset), 'M', owner, size, name);
  };
  const auto data = [&](uint32_t offset) { return uint64_t{f.At(base + offset)} * 16; };
  const auto seg = [&](uint32_t offset) { return static_cast<uint16_t>(base + offset); };

  put(0x000, seg(0x012), 0x0010);
  EnvironmentWithoutPath(f.b, data(0x001), {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"});
  put(0x011, seg(0x012), 0x0100, "COMMAND");
  f.b.Psp(f.At(base + 0x012), seg(0x012), seg(0x001), "/P");

  put(0x112, seg(0x2B7), 0x0010);  // ZENO's old environment, now ESCAPE's
  f.b.Environment(data(0x113), {"PATH=C:\\DOS"}, "C:\\UTIL\\ESCAPE.EXE");
  put(0x123, seg(0x124), 0x0080, "ZENO");
  f.b.Psp(f.At(base + 0x124), seg(0x012), seg(0x113), "");

  put(0x1A4, 0x0000, 0x0010);  // DOSLFN's old environment, free
  f.b.Environment(data(0x1A5), {"PATH=C:\\DOS"}, "C:\\DOSLFN.COM");
  put(0x1B5, seg(0x1B6), 0x0100, "DOSLFN");
  f.b.Psp(f.At(base + 0x1B6), seg(0x012), seg(0x1A5), "");

  put(0x2B6, seg(0x2B7), 0x0200, "ESCAPE");
  f.b.Psp(f.At(base + 0x2B7), seg(0x012), seg(0x113), "/R");

  put(0x4B7, seg(0x4C9), 0x0010);
  f.b.Environment(data(0x4B8), {"PATH=C:\\DOS"}, "C:\\DOS\\DOSKEY.COM");
  put(0x4C8, seg(0x4C9), 0x0100, "DOSKEY");
  f.b.Psp(f.At(base + 0x4C9), seg(0x012), seg(0x4B8), "");
  return base + 0x5C9;
}

// Everything in conventional memory, free memory after it up to the 640
// KiB line.
inline void StartUpLow(DosFixture& f) {
  DosData(f);
  const uint32_t end = StartUpPrograms(f, 0x0200);
  f.b.Mcb(end, 'Z', 0x0000, static_cast<uint16_t>(0xA000 - end - 1));
}

// DOS=HIGH,UMB with everything loaded high: conventional memory holds
// DOS's data and free memory up to 9FFFh, where DOS's block spans the
// adapters' area to the first upper memory block at C800h ('M' while DOS
// links upper memory into its chain, 'Z' while it does not). Upper memory
// holds the programs, a DOS block over an area it leaves out, and free
// memory up to E000h.
inline void StartUpHigh(DosFixture& f, char link) {
  DosData(f);
  f.b.Mcb(0x0200, 'M', 0x0000, 0x9DFE);
  f.b.Mcb(0x9FFF, link, 0x0008, 0x2800, "SC");
  const uint32_t end = StartUpPrograms(f, 0xC800);
  f.b.Mcb(f.At(end), 'M', 0x0008, 0x0100, "SC");
  f.b.Mcb(f.At(end + 0x101), 'Z', 0x0000, static_cast<uint16_t>(0xE000 - (end + 0x101) - 1));
}

}  // namespace qel::test_support
