// DOS memory as MS-DOS 7 lays it out, for the DOS list's tests: a machine's
// RAM with its paging, and the programs of a real start-up (a shell whose
// environment holds no path, resident programs that freed their
// environments, a later program given a freed block for its own) placed in
// conventional memory or loaded high, with upper memory linked into DOS's
// chain or not and mapped by EMM386's page tables or not; and one machine's
// memory as it was captured at the prompt.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/guest_memory.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel::test_support {

// The DOS list of one machine: the RAM, and the paging the processor had
// (the page directory high in RAM, away from DOS's memory).
struct DosFixture {
  GuestRamBuilder b{2 << 20};
  bool paging = false;
  uint32_t cr3 = kDirectory;
  uint32_t upperFrame = 0;  // where C800:0000 lies when paging maps it elsewhere
  static constexpr uint32_t kDirectory = 0x180000;

  // Turns paging on with the first MiB mapped to itself.
  void Paging(uint32_t directory = kDirectory) {
    paging = true;
    cr3 = directory;
    b.IdentityPaging(directory);
  }
  // Upper memory from C800h up to `end` (E000h unless given) as EMM386
  // makes it: extended memory from `frame`, mapped there page by page.
  void UpperMemoryAt(uint32_t frame, uint32_t end = 0xE000, uint32_t directory = kDirectory) {
    Paging(directory);
    upperFrame = frame;
    for (uint32_t page = 0xC8; page < end >> 8; ++page) b.MapPage(cr3, page << 12, frame + ((page - 0xC8) << 12));
  }
  // The paragraph that holds DOS's paragraph `segment` in this RAM.
  uint32_t At(uint32_t segment) const {
    return upperFrame != 0 && segment >= 0xC800 ? upperFrame / 16 + (segment - 0xC800) : segment;
  }
  AddressSpace Space() const { return AddressSpace(b.Snapshot(), paging, cr3); }
  // The processor as the snapshot saw it: real mode, or virtual-8086 mode
  // under EMM386's paging.
  LiveGuestState State() const {
    LiveGuestState state = StateOver(b);
    if (paging) {
      state.snapshot.protectedMode = 1;
      state.snapshot.vm86 = 1;
      state.snapshot.paging = 1;
      state.snapshot.cr3 = cr3;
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
// DOS writes a name shorter than eight with one NUL after it and leaves the
// bytes after that as they were: DOSLFN's, ESCAPE's and DOSKEY's fields end
// in the old bytes a reference PC's MS-DOS 7.1 left there.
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
  put(0x1B5, seg(0x1B6), 0x0100, std::string("DOSLFN\0\x27", 8));
  f.b.Psp(f.At(base + 0x1B6), seg(0x012), seg(0x1A5), "");

  put(0x2B6, seg(0x2B7), 0x0200, std::string("ESCAPE\0b", 8));
  f.b.Psp(f.At(base + 0x2B7), seg(0x012), seg(0x113), "/R");

  put(0x4B7, seg(0x4C9), 0x0010);
  f.b.Environment(data(0x4B8), {"PATH=C:\\DOS"}, "C:\\DOS\\DOSKEY.COM");
  put(0x4C8, seg(0x4C9), 0x0100, std::string("DOSKEY\0\xC4", 8));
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

// How the chain meets DOS's link into upper memory, the block at 9FFFh
// that spans the adapters' area: while upper memory is linked every block
// up to the link is an 'M'; while it is not, MS-DOS marks the last
// conventional block 'Z' and leaves the link an 'M', and other DOS versions
// mark the link 'Z' instead.
enum class UpperLink { kLinked, kNotLinked, kNotLinkedLinkMarkedLast };

// Free memory from paragraph `from` up to DOS's link at 9FFFh, which leads
// to the first upper memory block at C800h.
inline void FreeToTheUpperLink(DosFixture& f, UpperLink link, uint32_t from = 0x0200) {
  f.b.Mcb(from, link == UpperLink::kNotLinked ? 'Z' : 'M', 0x0000, static_cast<uint16_t>(0x9FFF - from - 1));
  f.b.Mcb(0x9FFF, link == UpperLink::kNotLinkedLinkMarkedLast ? 'Z' : 'M', 0x0008, 0x2800, "SC");
}

// DOS=HIGH,UMB with everything loaded high: conventional memory holds
// DOS's data and free memory up to DOS's link at 9FFFh. Upper memory holds
// the programs, a DOS block over an area it leaves out, and free memory up
// to E000h.
inline void StartUpHigh(DosFixture& f, UpperLink link) {
  DosData(f);
  FreeToTheUpperLink(f, link);
  const uint32_t end = StartUpPrograms(f, 0xC800);
  f.b.Mcb(f.At(end), 'M', 0x0008, 0x0100, "SC");
  f.b.Mcb(f.At(end + 0x101), 'Z', 0x0000, static_cast<uint16_t>(0xE000 - (end + 0x101) - 1));
}

// Bytes written as a memory dump shows them: hexadecimal pairs, spaces and
// dashes between them.
inline void PutDump(GuestRamBuilder& b, uint64_t at, const char* dump) {
  for (const char* p = dump; *p != 0;) {
    if (*p == ' ' || *p == '-') {
      ++p;
      continue;
    }
    b.Put8(at++, static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
}

// One MCB as a dump shows it: its paragraph (DOS's, placed where the
// fixture's paging puts it), signature, owner, size and name field (its
// bytes 8-15, written as dump bytes).
struct McbDump {
  uint16_t segment;
  char signature;
  uint16_t owner;
  uint16_t size;
  const char* nameField;
};

template <size_t kCount>
void PutMcbs(DosFixture& f, const McbDump (&blocks)[kCount]) {
  for (const McbDump& m : blocks) {
    f.b.Mcb(f.At(m.segment), m.signature, m.owner, m.size);
    PutDump(f.b, uint64_t{f.At(m.segment)} * 16 + 8, m.nameField);
  }
}

// MS-DOS 7.1's conventional memory at the prompt with the shell loaded
// high: DOS's List of Lists at 00C9:0026 (the first MCB in the word before
// it, DOS's link into upper memory at +66h), DOS's blocks, two free ones
// (one with an old name), the block the shell at `shell` holds up to 9FFFh
// for its transient part, marked 'Z' as upper memory is not linked, and
// DOS's link at 9FFFh, an 'M', spanning the adapters' area up to the first
// upper memory block at `firstUpper`.
inline void MsDosConventionalMemory(DosFixture& f, uint16_t shell, uint16_t firstUpper) {
  f.b.Put16(0x413, 640);
  f.b.Put16(0x00C9 * 16 + 0x24, 0x0205);
  f.b.Put16(0x00C9 * 16 + 0x26 + 0x66, 0x9FFF);
  f.b.Mcb(0x0205, 'M', 0x0008, 0x0152, "SD");
  f.b.Mcb(0x0358, 'M', 0x0008, 0x0004, "SC");
  f.b.Mcb(0x035D, 'M', 0x0000, 0x0004);
  f.b.Mcb(0x0362, 'M', 0x0000, 0x0041, "OM");
  f.b.Mcb(0x03A4, 'Z', shell, 0x9C5A);
  f.b.Mcb(0x9FFF, 'M', 0x0008, static_cast<uint16_t>(firstUpper - 0x9FFF - 1), "SC");
}

// MS-DOS 7.1 at the prompt after the floppy's start-up (HIMEM, EMM386
// NOEMS, DOS=HIGH,UMB), as a machine's memory held it, with every program
// loaded high and upper memory not linked into DOS's chain.
//  - EMM386's paging (CR3 00118000h): the first MiB maps to itself, but
//    C8000h-EFFFFh maps to extended memory at 00123000h-0014AFFFh and
//    FF000h to 0014B000h.
//  - Conventional memory: DOS's blocks, two free ones (one with an old
//    name), and the shell's block up to 9FFFh, marked 'Z', where the shell
//    keeps its transient part while it waits at the prompt; inside it lies
//    a stale chain of eleven free blocks that also ends right before DOS's
//    link at 9FFFh, which stays an 'M'.
//  - Upper memory from C9A2h: DOS's data, then COMMAND (its PSP D025h its
//    own parent, its environment after it, holding no path), KILLER,
//    DOSKEY, CTMOUSE (whose PSP no longer begins with a signature),
//    SHSUCDX, XMSDSK (whose environment field names no MCB), ZENO,
//    MousClip, DOSLFN (its command tail overwritten) and ESCAPE, with the
//    blocks of freed environments between them, some still holding their
//    paths, and free memory up to F000h.
// What MEM /C shows for them, each block counted with its MCB and the
// shell's block up to 9FFFh not at all (MEM runs in it): COMMAND 7424
// bytes, KILLER 400, DOSKEY 3968, CTMOUSE 3328, SHSUCDX 6912, XMSDSK 688,
// ZENO 1376, MousClip 2912, DOSLFN 11808, ESCAPE 496.
inline void MsDosAtThePrompt(DosFixture& f) {
  constexpr uint32_t kEmm386Directory = 0x118000;
  f.UpperMemoryAt(0x123000, 0xF000, kEmm386Directory);
  f.b.MapPage(kEmm386Directory, 0xFF000, 0x14B000);
  MsDosConventionalMemory(f, 0xD025, 0xC9A2);

  struct Block {
    uint16_t segment;
    char signature;
    uint16_t owner;
    uint16_t size;
    const char* name;
  };
  const Block blocks[] = {
      // The stale chain inside the shell's block.
      {0x26B8, 'M', 0x0000, 0x0200, ""}, {0x28B9, 'M', 0x0000, 0x0001, ""}, {0x28BB, 'M', 0x0000, 0x0001, ""},
      {0x28BD, 'M', 0x0000, 0x0003, ""}, {0x28C1, 'M', 0x0000, 0x0078, ""}, {0x293A, 'M', 0x0000, 0x007F, ""},
      {0x29BA, 'M', 0x0000, 0x0980, ""}, {0x333B, 'M', 0x0000, 0x0800, ""}, {0x3B3C, 'M', 0x0000, 0x02FB, ""},
      {0x3E38, 'M', 0x0000, 0x4000, ""}, {0x7E39, 'Z', 0x0000, 0x21C5, ""},
      // Upper memory.
      {0xC9A2, 'M', 0x0008, 0x0681, "SD"},
      {0xD024, 'M', 0xD025, 0x0165, "COMMAND"}, {0xD18A, 'M', 0xD025, 0x0069, ""},
      {0xD1F4, 'M', 0x0000, 0x0008, ""}, {0xD1FD, 'M', 0xD1FE, 0x0018, "KILLER"},
      {0xD216, 'M', 0xD217, 0x00F7, "DOSKEY"}, {0xD30E, 'M', 0xD30F, 0x00CF, "CTMOUSE"},
      {0xD3DE, 'M', 0x0000, 0x0009, "CTMOUSE"}, {0xD3E8, 'M', 0xD3E9, 0x01AF, "SHSUCDX"},
      {0xD598, 'M', 0xD599, 0x002A, "XMSDSK"}, {0xD5C3, 'M', 0x0000, 0x000C, ""},
      {0xD5D0, 'M', 0xD5D1, 0x0055, "ZENO"}, {0xD626, 'M', 0xD627, 0x00B5, "MousClip"},
      {0xD6DC, 'M', 0x0000, 0x000D, ""}, {0xD6EA, 'M', 0xD6EB, 0x02E1, "DOSLFN"},
      {0xD9CC, 'M', 0xD9CD, 0x001E, "ESCAPE"}, {0xD9EB, 'Z', 0x0000, 0x1614, ""},
  };
  for (const Block& m : blocks) f.b.Mcb(f.At(m.segment), m.signature, m.owner, m.size, m.name);
  const auto at = [&](uint32_t segment) { return uint64_t{f.At(segment)} * 16; };

  f.b.Psp(f.At(0xD025), 0xD025, 0xD18B, "");
  EnvironmentWithoutPath(f.b, at(0xD18B), {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"});
  // The programs' PSPs, the shell their parent, and the environments their
  // fields name: none (0), freed blocks, or 0116h, where no MCB lies.
  const uint16_t psps[][2] = {{0xD1FE, 0xD1F5}, {0xD217, 0xD1F5}, {0xD3E9, 0x0000}, {0xD599, 0x0116},
                              {0xD5D1, 0xD5C4}, {0xD627, 0x0000}, {0xD6EB, 0xD6DD}, {0xD9CD, 0xD5C4}};
  for (const auto& [psp, environment] : psps) f.b.Psp(f.At(psp), 0xD025, environment, "");
  // What those places hold: freed environments that still name a program
  // (KILLER's, given to DOSKEY; CTMOUSE's; ZENO's, given to ESCAPE;
  // DOSLFN's), and DOS's data at 0116h, which happens to read as one.
  const std::pair<uint16_t, const char*> paths[] = {{0xD1F5, "C:\\DOS\\DOSKEY.COM"},
                                                     {0xD3DF, "C:\\MOUSE\\CTMOUSE.EXE"},
                                                     {0xD5C4, "C:\\UTIL\\ESCAPE.EXE"},
                                                     {0xD6DD, "C:\\DOSLFN.COM"},
                                                     {0x0116, "C:\\XMSDSK.EXE"}};
  for (const auto& [segment, path] : paths) f.b.Environment(at(segment), {"PATH=C:\\DOS"}, path);
  // CTMOUSE's PSP no longer begins with a signature.
  f.b.Put8(at(0xD30F), 0xF5);
  f.b.Put8(at(0xD30F) + 1, 0x31);
  // DOSLFN keeps its own data where its command tail was: a length byte
  // with no carriage return after the text it counts.
  f.b.Put8(at(0xD6EB) + 0x80, 0x1A);
  f.b.PutText(at(0xD6EB) + 0x81, std::string("RITEXT EXEWRITEXT.EXE\0\0\0\0\0\0", 27));
}

// MS-DOS 7.1 at the prompt with EMM386 on a reference 486 PC with 16 MB,
// its upper memory chain as captured there: each block's signature, owner,
// size and name field (bytes 8-15), and each PSP's parent and environment.
// DOS ends a name shorter than eight with one NUL and leaves the bytes after
// it as they were: DOSKEY's, XMSDSK's, DOSLFN's and ESCAPE's fields end in
// an old byte, and two free blocks hold old bytes of their own. KILLER,
// DOSKEY, CTMOUSE, ZENO, DOSLFN and ESCAPE freed their environments (ZENO
// and ESCAPE were each given the block at D8C4h); SHSUCDX and MousClip name
// none; XMSDSK names 0116h, where no MCB lies, and its parent 0049h is no
// PSP; DOSKEY's parent D5ABh lies inside its own block.
// Not in the capture, and laid out as on this machine: conventional memory
// (see MsDosConventionalMemory, the shell's transient block there without a
// stale chain), the extended memory EMM386 maps upper memory from, and what
// the environments hold: the shell's strings without a program path, and in
// each freed block the path of the last program that had it.
// What MEM /C shows: as for MsDosAtThePrompt, whose blocks have the same
// sizes.
inline void MsDosWithEmm386OnAReferencePc(DosFixture& f) {
  constexpr uint32_t kEmm386Directory = 0x118000;
  f.UpperMemoryAt(0x123000, 0xE800, kEmm386Directory);
  MsDosConventionalMemory(f, 0xD325, 0xCCA2);

  const McbDump blocks[] = {
      {0xCCA2, 'M', 0x0008, 0x0681, "53 44 00 00 00 00 00 00"}, {0xD324, 'M', 0xD325, 0x0165, "43 4F 4D 4D 41 4E 44 00"},
      {0xD48A, 'M', 0xD325, 0x0069, "00 00 00 00 00 00 00 00"}, {0xD4F4, 'M', 0x0000, 0x0008, "00 00 00 00 00 00 00 00"},
      {0xD4FD, 'M', 0xD4FE, 0x0018, "4B 49 4C 4C 45 52 00 00"}, {0xD516, 'M', 0xD517, 0x00F7, "44 4F 53 4B 45 59 00 C4"},
      {0xD60E, 'M', 0xD60F, 0x00CF, "43 54 4D 4F 55 53 45 00"}, {0xD6DE, 'M', 0x0000, 0x0009, "43 54 4D 4F 55 53 45 00"},
      {0xD6E8, 'M', 0xD6E9, 0x01AF, "53 48 53 55 43 44 58 00"}, {0xD898, 'M', 0xD899, 0x002A, "58 4D 53 44 53 4B 00 01"},
      {0xD8C3, 'M', 0x0000, 0x000C, "00 00 00 00 00 00 00 00"}, {0xD8D0, 'M', 0xD8D1, 0x0055, "5A 45 4E 4F 00 00 00 00"},
      {0xD926, 'M', 0xD927, 0x00B5, "4D 6F 75 73 43 6C 69 70"}, {0xD9DC, 'M', 0x0000, 0x000D, "BA E4 15 B0 00 07 1F C3"},
      {0xD9EA, 'M', 0xD9EB, 0x02E1, "44 4F 53 4C 46 4E 00 27"}, {0xDCCC, 'M', 0xDCCD, 0x001E, "45 53 43 41 50 45 00 62"},
      {0xDCEB, 'Z', 0x0000, 0x0B14, "00 00 00 00 00 00 00 00"},
  };
  PutMcbs(f, blocks);
  const auto at = [&](uint32_t segment) { return uint64_t{f.At(segment)} * 16; };

  const uint16_t psps[][3] = {{0xD325, 0xD325, 0xD48B}, {0xD4FE, 0xD325, 0xD4F5}, {0xD517, 0xD5AB, 0xD4F5},
                              {0xD60F, 0xD325, 0xD4F5}, {0xD6E9, 0xD325, 0x0000}, {0xD899, 0x0049, 0x0116},
                              {0xD8D1, 0xD325, 0xD8C4}, {0xD927, 0xD325, 0x0000}, {0xD9EB, 0xD325, 0xD9DD},
                              {0xDCCD, 0xD325, 0xD8C4}};
  for (const auto& [psp, parent, environment] : psps) f.b.Psp(f.At(psp), parent, environment, "");
  EnvironmentWithoutPath(f.b, at(0xD48B), {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"});
  const std::pair<uint16_t, const char*> oldPaths[] = {{0xD4F5, "C:\\MOUSE\\CTMOUSE.EXE"},
                                                        {0xD8C4, "C:\\UTIL\\ESCAPE.EXE"},
                                                        {0xD9DD, "C:\\DOSLFN.COM"}};
  for (const auto& [segment, path] : oldPaths) f.b.Environment(at(segment), {"PATH=C:\\DOS"}, path);
}

}  // namespace qel::test_support
