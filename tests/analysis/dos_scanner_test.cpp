// The DOS arena scanner over fixture RAM: the chain it picks, the owners it
// lists and the texts it reads from PSPs and environments, with upper memory
// DOS links into its chain and paging as EMM386 sets it up.
#include "analysis/dos_scanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <set>

#include "analysis/guest_memory.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel {
namespace {

using test_support::GuestRamBuilder;

// A small DOS: the DOS block, COMMAND.COM's environment before its PSP,
// COMMAND itself, a free block, a resident program and the last free block.
GuestRamBuilder SmallDos() {
  GuestRamBuilder b(1 << 20);
  b.Mcb(0x0100, 'M', 0x0008, 0x00FF, "SC");
  b.Mcb(0x0200, 'M', 0x0300, 0x00FE);  // environment of the PSP at 0300h
  b.Environment(0x2010, {"COMSPEC=A:\\COMMAND.COM", "PATH=A:\\"}, "A:\\COMMAND.COM");
  b.Mcb(0x02FF, 'M', 0x0300, 0x0100, "COMMAND");
  b.Psp(0x0300, 0x0300, 0x0201, "");
  b.Mcb(0x0400, 'M', 0x0000, 0x000F);
  b.Mcb(0x0410, 'M', 0x0411, 0x0200, "MOUSE");
  b.Psp(0x0411, 0x0300, 0x0000, "  /X  ");
  b.Mcb(0x0611, 'Z', 0x0000, 0x9000);
  return b;
}

TEST(DosScanner, ListsEachOwnerOnceWithItsPspTexts) {
  const GuestRamBuilder b = SmallDos();
  const auto list = ScanDosPsps(b.Snapshot(), 512);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ownerPsp, 0x0008);
  EXPECT_EQ(list[0].name, L"DOS (SC)");
  EXPECT_EQ(list[0].description, L"DOS system code, owner 0008h");
  // COMMAND's first block is its environment; the block holding its PSP
  // describes it, since that is where its code runs.
  EXPECT_EQ(list[1].ownerPsp, 0x0300);
  EXPECT_EQ(list[1].mcbSegment, 0x02FF);
  EXPECT_EQ(list[1].dataStart, 0x3000u);
  EXPECT_EQ(list[1].sizeBytes, 0x1000u);
  EXPECT_EQ(list[1].name, L"COMMAND.COM");
  EXPECT_EQ(list[1].parentPsp, 0x0300);
  EXPECT_EQ(list[1].description, L"DOS PSP 0300h, parent 0300h, A:\\COMMAND.COM");
  EXPECT_EQ(list[2].ownerPsp, 0x0411);
  EXPECT_EQ(list[2].name, L"MOUSE");
  EXPECT_EQ(list[2].commandTail, L"/X");
  EXPECT_EQ(list[2].description, L"DOS PSP 0411h, parent 0300h");
}

TEST(DosScanner, EmptyResults) {
  GuestRamBuilder tiny(4095);
  EXPECT_TRUE(ScanDosPsps(tiny.Snapshot(), 512).empty());
  EXPECT_TRUE(ScanDosPsps(SmallDos().Snapshot(), 0).empty());
  GuestRamBuilder single(1 << 20);
  single.Mcb(0x0100, 'Z', 0x0200, 0x0100);
  EXPECT_TRUE(ScanDosPsps(single.Snapshot(), 512).empty());
  EXPECT_TRUE(ScanDosPsps(GuestRamSnapshot{}, 512).empty());
}

TEST(DosScanner, ChainPassingTheLineLosesToAShorterOneEndingOnZ) {
  GuestRamBuilder b(1 << 20);
  // Three blocks whose 'Z' reaches past A000h: counted 2, not ended.
  b.Mcb(0x1000, 'M', 0x1001, 0x0100);
  b.Mcb(0x1101, 'M', 0x1102, 0x0100);
  b.Mcb(0x1202, 'Z', 0x1203, 0x9000);
  // Two blocks ending on 'Z' inside conventional memory.
  b.Mcb(0x5000, 'M', 0x5001, 0x0010);
  b.Mcb(0x5011, 'Z', 0x5012, 0x0010);
  EXPECT_EQ(WalkMcbChain(b.Snapshot(), 0x1000).blockCount, 2u);
  EXPECT_FALSE(WalkMcbChain(b.Snapshot(), 0x1000).endedOnZ);
  const McbChainInfo best = FindMcbArena(b.Snapshot());
  EXPECT_EQ(best.startSegment, 0x5000);
  EXPECT_TRUE(best.endedOnZ);
  const auto list = ScanDosPsps(b.Snapshot(), 512);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ownerPsp, 0x5001);
}

// A program that keeps a heap of MCB-like blocks inside its own DOS block
// (an early 16-bit Windows does): the heap's chain is longer than DOS's and
// ends on 'Z' too, yet the DOS list is DOS's arena, with the program as one
// owner and none of its heap's owners.
TEST(DosScanner, AProgramsOwnHeapIsNotTheArena) {
  const struct {
    const char* name;
    char programSignature;  // the program's block is DOS's last one, or free memory follows it
  } cases[] = {{"free memory after the program", 'M'}, {"the program holds the rest of memory", 'Z'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuestRamBuilder b(1 << 20);
    b.Mcb(0x0100, 'M', 0x0008, 0x00FF, "SC");
    b.Mcb(0x0200, 'M', 0x0300, 0x00FE);
    b.Environment(0x2010, {"COMSPEC=A:\\COMMAND.COM"}, "A:\\COMMAND.COM");
    b.Mcb(0x02FF, 'M', 0x0300, 0x0100, "COMMAND");
    b.Psp(0x0300, 0x0300, 0x0201, "");
    const uint16_t programSize = c.programSignature == 'Z' ? 0x9BFF : 0x4000;
    b.Mcb(0x0400, c.programSignature, 0x0401, programSize, "KERNEL");
    b.Psp(0x0401, 0x0300, 0x0000, "");
    // The heap: twelve blocks from 0500h, owned by handles that are no PSPs.
    uint32_t s = 0x0500;
    for (int i = 0; i < 12; ++i) {
      b.Mcb(s, i == 11 ? 'Z' : 'M', static_cast<uint16_t>(0x0020 + i), 0x0100, "(*");
      s += 0x0101;
    }
    if (c.programSignature == 'M') b.Mcb(0x4401, 'Z', 0x0000, 0x5BFE);
    // Stray bytes in DOS's own data that read as a lone 'Z' block over most
    // of memory, as FreeDOS's kernel has, are no program's block.
    b.Mcb(0x0060, 'Z', 0xD803, 0x7000);

    const McbChainInfo arena = FindMcbArena(b.Snapshot());
    EXPECT_EQ(arena.startSegment, 0x0100);
    EXPECT_TRUE(arena.endedOnZ);
    const auto list = ScanDosPsps(b.Snapshot(), 512);
    std::vector<uint16_t> owners;
    for (const DosProcessInfo& info : list) owners.push_back(info.ownerPsp);
    EXPECT_EQ(owners, (std::vector<uint16_t>{0x0008, 0x0300, 0x0401}));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].name, L"COMMAND.COM");
    EXPECT_EQ(list[2].name, L"KERNEL");
  }
}

TEST(DosScanner, PspRunningPastTheEndIsNotVisible) {
  GuestRamBuilder b(0x12340 + 100);
  b.Mcb(0x0100, 'M', 0x1234, 0x0010, "TSR");
  b.Mcb(0x0111, 'Z', 0x0000, 0x0010);
  b.Put8(0x12340, 0xCD);
  b.Put8(0x12341, 0x20);
  const auto list = ScanDosPsps(b.Snapshot(), 512);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, L"TSR");
  EXPECT_EQ(list[0].description, L"MCB owner PSP 1234h (PSP signature not currently visible)");
  b.PutText(0x1008, std::string(8, '\0'));
  EXPECT_EQ(ScanDosPsps(b.Snapshot(), 512)[0].name, L"DOS memory owner 1234h");
}

TEST(DosScanner, CommandTailAndProgramPathLimits) {
  GuestRamBuilder b(1 << 20);
  b.Psp(0x0300, 0x0300, 0x0400, std::string(130, 'A'));
  b.Put8(0x3080, 200);
  EXPECT_EQ(ReadPspCommandTail(b.Snapshot(), 0x0300), std::wstring(126, L'A'));
  b.Environment(0x4000, {"X=1"}, std::string(300, 'P'));
  EXPECT_EQ(ReadEnvironmentProgramPath(b.Snapshot(), 0x0300), std::wstring(260, L'P'));
  // A tail at the very end of RAM is cut where RAM ends.
  GuestRamBuilder end(0x3080 + 4);
  end.Put8(0x3080, 100);
  end.PutText(0x3081, "ABC");
  EXPECT_EQ(ReadPspCommandTail(end.Snapshot(), 0x0300), L"ABC");
  // An environment segment far past the end reads as no path.
  b.Put16(0x302C, 0xFFFF);
  EXPECT_EQ(ReadEnvironmentProgramPath(b.Snapshot(), 0x0300), L"");
}

TEST(DosScanner, TextRoutines) {
  EXPECT_EQ(HexText(0x2F, 4), L"002F");
  EXPECT_EQ(HexText(0x12345, 4), L"12345");
  EXPECT_EQ(PathBaseName(L"C:\\GAMES\\"), L"C:\\GAMES\\");
  EXPECT_EQ(PathBaseName(L"A:/GAME.EXE"), L"GAME.EXE");
  EXPECT_EQ(PathBaseName(L"NOSEP"), L"NOSEP");
  const uint8_t name[] = {'A', 0x01, 'B', ' ', ' ', 0, 'X'};
  EXPECT_EQ(PrintableName(name), L"A.B");
}

TEST(DosScanner, MaximumKeepsTheFirstOwnersInChainOrderAndSaysSo) {
  GuestRamBuilder b(1 << 20);
  // Five owners whose blocks lie in chain order at falling PSP numbers.
  uint32_t s = 0x0100;
  for (int i = 0; i < 5; ++i) {
    b.Mcb(s, i == 4 ? 'Z' : 'M', static_cast<uint16_t>(0x0900 - i), 0x0010);
    s += 0x11;
  }
  DosScanStats stats;
  const auto list = ScanDosPsps(b.Snapshot(), 2, &stats);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ownerPsp, 0x0900);
  EXPECT_EQ(list[1].ownerPsp, 0x08FF);
  EXPECT_TRUE(stats.truncated);
  DosScanStats all;
  EXPECT_EQ(ScanDosPsps(b.Snapshot(), 5, &all).size(), 5u);
  EXPECT_FALSE(all.truncated);
}

// A guest that fills conventional memory with one-paragraph 'M' blocks
// makes every paragraph a chain head. Each paragraph is examined once.
TEST(DosScanner, ArenaSearchIsLinearInAGuestFullOfMBlocks) {
  GuestRamBuilder b(640 * 1024);
  for (uint32_t s = 64; s < 0xA000; ++s) b.Mcb(s, 'M', 0x1234, 1);
  DosScanStats stats;
  const auto list = ScanDosPsps(b.Snapshot(), 512, &stats);
  EXPECT_LE(stats.blocksExamined, 0xA000u);
  EXPECT_EQ(list.size(), 1u);
  const McbChainInfo best = FindMcbArena(b.Snapshot());
  EXPECT_EQ(best.blockCount, kMaxMcbChainBlocks);
  EXPECT_EQ(best.startSegment, 64);
}

// The memoised search picks the same chain as walking every head afresh.
TEST(DosScanner, MemoisedSearchMatchesTheWalkFromEveryHead) {
  std::mt19937 random(24);
  for (int round = 0; round < 20; ++round) {
    GuestRamBuilder b(256 * 1024);
    for (int i = 0; i < 400; ++i) {
      const uint32_t s = 64 + random() % (0x4000 - 64);
      const char sig = random() % 5 == 0 ? 'Z' : 'M';
      b.Mcb(s, sig, static_cast<uint16_t>(random() % 4), static_cast<uint16_t>(random() % 40));
    }
    // A head inside the data of a program's block (owner 1 to 3 here) on a
    // chain of two or more blocks ending on 'Z' is that program's heap,
    // never the arena.
    const auto u16 = [&](uint32_t at) { return static_cast<uint32_t>(b.ram[at] | b.ram[at + 1] << 8); };
    std::set<uint32_t> onChain;
    for (uint32_t s = 64; s < b.ram.size() / 16; ++s) {
      const McbChainInfo c = WalkMcbChain(b.Snapshot(), static_cast<uint16_t>(s));
      if (!c.endedOnZ || c.blockCount < 2) continue;
      onChain.insert(s);
      onChain.insert(s + 1 + u16(s * 16 + 3));
    }
    std::vector<std::pair<uint32_t, uint32_t>> programAreas;
    for (uint32_t s : onChain) {
      const uint32_t owner = u16(s * 16 + 1);
      if (owner != 0 && owner != 8) programAreas.push_back({s + 1, s + 1 + u16(s * 16 + 3)});
    }
    McbChainInfo expected;
    for (uint32_t s = 64; s < b.ram.size() / 16; ++s) {
      const uint8_t sig = b.ram[s * 16];
      if (sig != 'M' && sig != 'Z') continue;
      bool nested = false;
      for (const auto& [first, end] : programAreas) nested |= first <= s && s < end;
      if (nested) continue;
      const McbChainInfo c = WalkMcbChain(b.Snapshot(), static_cast<uint16_t>(s));
      if ((c.endedOnZ && (!expected.endedOnZ || c.blockCount > expected.blockCount)) ||
          (!expected.endedOnZ && c.blockCount > expected.blockCount)) {
        expected = c;
      }
    }
    const McbChainInfo found = FindMcbArena(b.Snapshot());
    EXPECT_EQ(found.startSegment, expected.startSegment) << "round " << round;
    EXPECT_EQ(found.blockCount, expected.blockCount) << "round " << round;
    EXPECT_EQ(found.endedOnZ, expected.endedOnZ) << "round " << round;
  }
}

// Hostile sizes: nothing reads outside the copy (checked under ASan) and
// nothing is listed from a chain that does not fit.
TEST(DosScanner, HostileSizesAndBlocksAtTheEnd) {
  for (size_t size : {size_t{0}, size_t{15}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{0x1000F}}) {
    GuestRamBuilder b(size);
    for (size_t i = 0; i < size; ++i) b.ram[i] = (i % 16 == 0) ? 'M' : 0xFF;
    if (size >= 16) b.ram[size - 16 + (size % 16 == 0 ? 0 : 0)] = 'Z';
    const auto list = ScanDosPsps(b.Snapshot(), 512);
    for (const DosProcessInfo& d : list) EXPECT_LT(d.dataStart, size);
    EXPECT_EQ(ReadPspCommandTail(b.Snapshot(), 0xFFFF), L"");
    EXPECT_EQ(ReadEnvironmentProgramPath(b.Snapshot(), 0xFFFF), L"");
  }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The first shell's environment comes from the kernel with a string count
// of 0 and no path after it; the bytes that follow are not a name.
TEST(DosScanner, EnvironmentWithoutAProgramPath) {
  GuestRamBuilder b(1 << 20);
  b.Mcb(0x0100, 'M', 0x0101, 0x00FF, "COMMAND");
  b.Mcb(0x0200, 'Z', 0x0000, 0x0100);
  b.Psp(0x0101, 0x0101, 0x0400, "/P");
  b.Environment(0x4000, {"COMSPEC=A:\\COMMAND.COM"}, "\x8D\x46\x08PV");
  b.Put16(0x4000 + 23 + 1, 0);  // the count word
  EXPECT_EQ(ReadEnvironmentProgramPath(b.Snapshot(), 0x0101), L"");
  const auto list = ScanDosPsps(b.Snapshot(), 512);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, L"COMMAND");
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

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
};

// An environment as the kernel gives the first shell: its strings, then a
// string count of 0 and no program path; the bytes after it are old data.
void EnvironmentWithoutPath(GuestRamBuilder& b, uint64_t at, const std::vector<std::string>& strings) {
  for (const std::string& s : strings) {
    b.PutText(at, s);
    at += s.size() + 1;
  }
  b.Put8(at, 0);
  b.Put16(at + 1, 0);
  b.PutText(at + 3, "\x8D\x46\x08PV");
}

// DOS's own block (its name field "SD" and old bytes after it), then the
// shell: its environment block first, with old bytes in the name field DOS
// never fills, then the block holding its PSP, named COMMAND.
void DosAndShell(DosFixture& f) {
  f.b.Mcb(0x0100, 'M', 0x0008, 0x00FF, std::string("SD\x01t\x8D\x02\x03\x04", 8));
  f.b.Mcb(0x0200, 'M', 0x0300, 0x00FE, std::string("\x8B\x1E" "4\x01\x02\x03t\x05", 8));
  EnvironmentWithoutPath(f.b, 0x2010, {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"});
  f.b.Mcb(0x02FF, 'M', 0x0300, 0x0100, "COMMAND");
  f.b.Psp(0x0300, 0x0300, 0x0201, "");
}

// Free memory up to the 640 KiB line, the last block.
void FreeToTheLine(DosFixture& f) { f.b.Mcb(0x0400, 'Z', 0x0000, 0x9BFF); }

// Free memory up to 9FFFh, where DOS's block spans the adapters' area to
// the first upper memory block at C800h: 'M' while DOS links upper memory
// into its chain, 'Z' while it does not.
void FreeToTheUpperLink(DosFixture& f, char link) {
  f.b.Mcb(0x0400, 'M', 0x0000, 0x9BFE);
  f.b.Mcb(0x9FFF, link, 0x0008, 0x2800, "SC");
}

// Upper memory: MOUSE loaded high at C801h, a DOS block over an area upper
// memory leaves out, DOSKEY at D001h, and the free rest up to E000h.
void UpperPrograms(DosFixture& f) {
  f.b.Mcb(f.At(0xC800), 'M', 0xC801, 0x0100, "MOUSE");
  f.b.Psp(f.At(0xC801), 0x0300, 0x0000, "/Y");
  f.b.Mcb(f.At(0xC901), 'M', 0x0008, 0x06FE, "SC");
  f.b.Mcb(f.At(0xD000), 'M', 0xD001, 0x0080, std::string("DOSKEY\0\x7F", 8));
  f.b.Psp(f.At(0xD001), 0x0300, 0x0000, "");
  f.b.Mcb(f.At(0xD081), 'Z', 0x0000, 0x0F7E);
}

const wchar_t* const kDosRow = L"0008 DOS (SD) @00001010 | DOS system data, owner 0008h";
const wchar_t* const kShellRow = L"0300 COMMAND @00003000 | DOS PSP 0300h, parent 0300h";

struct DosListCase {
  const char* name;
  void (*build)(DosFixture&);
  std::vector<std::wstring> rows;  // owner, name, data start and description of each entry
};

const DosListCase kDosListCases[] = {
    {"ShellNamedFromItsPspBlock",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheLine(f);
     },
     {kDosRow, kShellRow}},
    {"ShellLeftWithOnlyItsEnvironmentIsNotNamedFromIt",
     [](DosFixture& f) {
       DosAndShell(f);
       f.b.Mcb(0x02FF, 'M', 0x0000, 0x0100, "COMMAND");
       FreeToTheLine(f);
     },
     {kDosRow, L"0300 PSP_0300 @00002010 | DOS PSP 0300h, parent 0300h"}},
    {"DosCodeBlockNamedByItsKind",
     [](DosFixture& f) {
       DosAndShell(f);
       f.b.PutText(0x1008, std::string("SC\0\x12" "ABCD", 8));
       FreeToTheLine(f);
     },
     {L"0008 DOS (SC) @00001010 | DOS system code, owner 0008h", kShellRow}},
    {"DosBlockWithoutAKind",
     [](DosFixture& f) {
       DosAndShell(f);
       f.b.PutText(0x1008, std::string("\x01\x02xyz\0\0\0", 8));
       FreeToTheLine(f);
     },
     {L"0008 DOS @00001010 | DOS's own memory, owner 0008h", kShellRow}},
    {"ProgramNameEndsAtItsFirstNul",
     [](DosFixture& f) {
       DosAndShell(f);
       f.b.Mcb(0x0400, 'M', 0x0401, 0x0100, std::string("CTM\0\x8D\x01\x02X", 8));
       f.b.Psp(0x0401, 0x0300, 0x0000, "");
       f.b.Mcb(0x0501, 'Z', 0x0000, 0x9AFE);
     },
     {kDosRow, kShellRow, L"0401 CTM @00004010 | DOS PSP 0401h, parent 0300h"}},
    // The shell's environment in upper memory under EMM386: C810:0000 is
    // extended memory at 150100h; at C8100h itself lies another one.
    {"EnvironmentReadThroughThePageTables",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheLine(f);
       f.Paging();
       f.b.MapPage(DosFixture::kDirectory, 0xC8000, 0x150000);
       f.b.Put16(0x302C, 0xC810);
       f.b.Environment(0x150100, {"COMSPEC=C:\\COMMAND.COM"}, "C:\\COMMAND.COM");
       f.b.Environment(0xC8100, {"COMSPEC=C:\\DECOY.COM"}, "C:\\DECOY.COM");
     },
     {kDosRow, L"0300 COMMAND.COM @00003000 | DOS PSP 0300h, parent 0300h, C:\\COMMAND.COM"}},
    {"EnvironmentOnAPageNotPresentGivesNoPath",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheLine(f);
       f.Paging();
       f.b.MapPage(DosFixture::kDirectory, 0xC8000, 0x150000, 0);
       f.b.Put16(0x302C, 0xC810);
       f.b.Environment(0x150100, {"COMSPEC=C:\\COMMAND.COM"}, "C:\\COMMAND.COM");
     },
     {kDosRow, kShellRow}},
    // The environment's strings fill its page; the path would lie on the
    // next, which is not present.
    {"EnvironmentRunningOntoAPageNotPresentGivesNoPath",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheLine(f);
       f.Paging();
       f.b.MapPage(DosFixture::kDirectory, 0xC8000, 0x150000);
       f.b.MapPage(DosFixture::kDirectory, 0xC9000, 0x151000, 0);
       f.b.Put16(0x302C, 0xC8F0);
       f.b.Environment(0x150F00, {std::string(250, 'A')}, "C:\\COMMAND.COM");
     },
     {kDosRow, kShellRow}},
    // Page tables are guest data: a table entry or a directory entry that
    // points past the end of RAM maps nothing. Without the directory entry
    // no PSP can be read; the chain itself lies where the search found it.
    {"PageTablePointingPastRamMapsNothing",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheLine(f);
       f.Paging();
       f.b.MapPage(DosFixture::kDirectory, 0xC8000, 0xFFFFF000u);
       f.b.Put16(0x302C, 0xC810);
     },
     {kDosRow, kShellRow}},
    {"PageDirectoryPointingPastRamMapsNothing",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheLine(f);
       f.Paging();
       f.b.Put32(DosFixture::kDirectory, 0xFFFFF001u);
     },
     {kDosRow, L"0300 COMMAND @00003000 | MCB owner PSP 0300h (PSP signature not currently visible)"}},
    {"ChainIntoUpperMemory",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheUpperLink(f, 'M');
       UpperPrograms(f);
     },
     {kDosRow, kShellRow, L"C801 MOUSE @000C8010 | DOS PSP C801h, parent 0300h",
      L"D001 DOSKEY @000D0010 | DOS PSP D001h, parent 0300h"}},
    {"ChainIntoUpperMemoryThroughThePageTables",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheUpperLink(f, 'M');
       f.UpperMemoryAt(0x160000);
       UpperPrograms(f);
     },
     {kDosRow, kShellRow, L"C801 MOUSE @00160010 | DOS PSP C801h, parent 0300h",
      L"D001 DOSKEY @00168010 | DOS PSP D001h, parent 0300h"}},
    {"UpperMemoryNotLinkedEndsTheChain",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheUpperLink(f, 'Z');
       UpperPrograms(f);
     },
     {kDosRow, kShellRow}},
    {"UpperMemoryNotPresentEndsTheChain",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheUpperLink(f, 'M');
       f.UpperMemoryAt(0x160000);
       UpperPrograms(f);
       f.b.MapPage(DosFixture::kDirectory, 0xC8000, 0x160000, 0);
     },
     {kDosRow, kShellRow}},
    {"GarbageAfterTheLinkEndsTheChain",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheUpperLink(f, 'M');
       f.b.PutText(0xC8000, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
     },
     {kDosRow, kShellRow}},
    // Sizes that in 16 bits would lead back into conventional memory and
    // loop: a link past FFFFh is no link, and an upper block whose next
    // would lie past FFFFh is the last one read.
    {"LinkWrappingBackIsNoLink",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheUpperLink(f, 'M');
       f.b.Put16(0x9FFF * 16 + 3, 0x6001);
       f.b.Mcb(0x0000, 'M', 0x0001, 0x00FF, "LOOP");
     },
     // The chain ends before the link, on a block that is not 'Z'; it still
     // wins, being the longest.
     {kDosRow, kShellRow}},
    {"UpperBlockWrappingBackEndsTheChain",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheUpperLink(f, 'M');
       f.b.Mcb(0xC800, 'M', 0x0000, 0x27FF);
       f.b.Mcb(0xF000, 'M', 0xF001, 0x1000, "LOOP");
       f.b.Mcb(0x0001, 'M', 0x0002, 0x00FE, "BACK");
     },
     {kDosRow, kShellRow, L"F001 LOOP @000F0010 | MCB owner PSP F001h (PSP signature not currently visible)"}},
    {"UpperBlockPastOneMebibyteAndSixtyFourKibibytesIsNotRead",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheUpperLink(f, 'M');
       f.b.Mcb(0xC800, 'M', 0xC801, 0xFFFF, "HUGE");
     },
     {kDosRow, kShellRow}},
};

void PrintTo(const DosListCase& c, std::ostream* os) { *os << c.name; }

class DosList : public testing::TestWithParam<DosListCase> {};

TEST_P(DosList, NamesEachOwner) {
  const DosListCase& c = GetParam();
  DosFixture f;
  c.build(f);
  const AddressSpace space(f.b.Snapshot(), f.paging, DosFixture::kDirectory);
  std::vector<std::wstring> rows;
  for (const DosProcessInfo& d : ScanDosPsps(f.b.Snapshot(), 512, nullptr, &space)) {
    rows.push_back(HexText(d.ownerPsp, 4) + L" " + d.name + L" @" + HexText(d.dataStart, 8) + L" | " + d.description);
  }
  EXPECT_EQ(rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosList, testing::ValuesIn(kDosListCases),
                         [](const testing::TestParamInfo<DosListCase>& info) { return std::string(info.param.name); });

// Where paging maps a program's PSP elsewhere, the entry says where it lies.
TEST(DosScanner, PspLoadedHighLiesWhereThePageTablesPutIt) {
  DosFixture f;
  DosAndShell(f);
  FreeToTheUpperLink(f, 'M');
  f.UpperMemoryAt(0x160000);
  UpperPrograms(f);
  const AddressSpace space(f.b.Snapshot(), true, DosFixture::kDirectory);
  const auto list = ScanDosPsps(f.b.Snapshot(), 512, nullptr, &space);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].pspPhysical, 0x3000u);
  EXPECT_EQ(list[2].ownerPsp, 0xC801);
  EXPECT_EQ(list[2].mcbSegment, 0xC800);
  EXPECT_EQ(list[2].pspPhysical, 0x160010u);
  EXPECT_EQ(list[2].sizeBytes, 0x1000u);
  EXPECT_EQ(list[2].commandTail, L"/Y");
  EXPECT_EQ(ReadPspCommandTail(f.b.Snapshot(), 0xC801, &space), L"/Y");
  EXPECT_EQ(ReadPspCommandTail(f.b.Snapshot(), 0xC801), L"");
}

// Upper memory full of one-paragraph blocks, each its own owner: the
// listing stops at the chain's cap, five conventional blocks (DOS, the
// shell's two, free memory and the link) and 2043 upper ones.
TEST(DosScanner, UpperMemoryChainIsCapped) {
  DosFixture f;
  DosAndShell(f);
  FreeToTheUpperLink(f, 'M');
  uint32_t owners = 0;
  for (uint32_t s = 0xC800; s + 2 <= 0xFFFF; s += 2, ++owners) {
    f.b.Mcb(s, 'M', static_cast<uint16_t>(0x1000 + owners), 1);
  }
  ASSERT_GT(owners, kMaxMcbChainBlocks);
  const auto list = ScanDosPsps(f.b.Snapshot(), 100000);
  EXPECT_EQ(list.size(), 2u + (kMaxMcbChainBlocks - 5));
}

}  // namespace
}  // namespace qel
