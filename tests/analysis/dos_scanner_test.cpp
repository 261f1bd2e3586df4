// The DOS arena scanner over fixture RAM: the chain it picks, the owners it
// lists and the texts it reads from PSPs and environments, with upper memory
// DOS links into its chain and paging as EMM386 sets it up.
#include "analysis/dos_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "analysis/guest_memory.h"
#include "tests/analysis/dos_layouts.h"
#include "tests/analysis/guest_ram_builder.h"

namespace qel {
namespace {

using test_support::DosFixture;
using test_support::EnvironmentWithoutPath;
using test_support::GuestRamBuilder;
using test_support::PutDump;
using test_support::UpperLink;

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

// A command tail of COUNT letters and its carriage return.
std::string LettersThenReturn(size_t count) {
  std::string tail(count, 'A');
  tail += '\r';
  return tail;
}

// A command tail is read only as DOS writes it: a length of at most 126,
// the text, and a carriage return right after it.
TEST(DosScanner, CommandTailOnlyWhereWellFormed) {
  const struct {
    const char* name;
    uint8_t length;
    std::string bytes;  // from offset 81h
    size_t ramSize;
    std::wstring tail;
  } cases[] = {
      {"the longest DOS writes", 126, LettersThenReturn(126), 1 << 20, std::wstring(126, L'A')},
      {"trimmed", 6, "  /X  \r", 1 << 20, L"/X"},
      {"ends at a line feed before its length", 8, "/A\nB/C/D\r", 1 << 20, L"/A"},
      {"a length past 126", 127, LettersThenReturn(127), 1 << 20, L""},
      {"a length of 200 over a long text", 200, LettersThenReturn(200), 1 << 20, L""},
      {"no carriage return after the text", 26, std::string("RITEXT EXEWRITEXT.EXE\0\0\0\0\0\0", 27), 1 << 20,
       L""},
      {"the carriage return one byte early", 4, "ABC\rD", 1 << 20, L""},
      {"the carriage return past the end of RAM", 3, "ABC", 0x3084, L""},
      {"a tail at the very end of RAM", 3, "ABC\r", 0x3085, L"ABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuestRamBuilder b(c.ramSize);
    b.Put8(0x3080, c.length);
    b.PutText(0x3081, c.bytes);
    EXPECT_EQ(ReadPspCommandTail(b.Snapshot(), 0x0300), c.tail);
  }
}

TEST(DosScanner, ProgramPathLimits) {
  GuestRamBuilder b(1 << 20);
  b.Psp(0x0300, 0x0300, 0x0400, "");
  b.Environment(0x4000, {"X=1"}, std::string(300, 'P'));
  EXPECT_EQ(ReadEnvironmentProgramPath(b.Snapshot(), 0x0300), std::wstring(260, L'P'));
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
    // A head inside a block a program holds, on a chain of two or more
    // blocks ending on 'Z', is that program's data, never the arena. Some
    // blocks here are such blocks: owned by the paragraph after the MCB or
    // by one elsewhere, some with a PSP's signature there.
    for (int i = 0; i < 40; ++i) {
      const uint32_t s = 64 + random() % (0x3F00 - 64);
      const uint32_t owner = random() % 2 ? s + 1 : 64 + random() % (0x3F00 - 64);
      b.Mcb(s, random() % 3 == 0 ? 'Z' : 'M', static_cast<uint16_t>(owner), static_cast<uint16_t>(random() % 400));
      if (random() % 2) b.Psp(owner, 0, 0, "");
    }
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
      if (owner != 0 && owner != 8 && PspSignatureAt(b.Snapshot(), owner * 16)) {
        programAreas.push_back({s + 1, s + 1 + u16(s * 16 + 3)});
      }
    }
    // The rules in order: several blocks, reaching the top, outside a
    // program's block, ending on 'Z', longer; the first (lowest) start
    // keeps a tie.
    const auto standing = [](const McbChainInfo& c, bool nested) {
      return std::make_tuple(c.blockCount >= 2, c.reachesTop, !nested, c.endedOnZ, c.blockCount);
    };
    McbChainInfo expected;
    auto expectedStanding = standing(expected, true);
    for (uint32_t s = 64; s < b.ram.size() / 16; ++s) {
      const uint8_t sig = b.ram[s * 16];
      if (sig != 'M' && sig != 'Z') continue;
      bool nested = false;
      for (const auto& [first, end] : programAreas) nested |= first <= s && s < end;
      const McbChainInfo c = WalkMcbChain(b.Snapshot(), static_cast<uint16_t>(s));
      if (standing(c, nested) > expectedStanding) {
        expected = c;
        expectedStanding = standing(c, nested);
      }
    }
    const McbChainInfo found = FindMcbArena(b.Snapshot());
    EXPECT_EQ(found.startSegment, expected.startSegment) << "round " << round;
    EXPECT_EQ(found.blockCount, expected.blockCount) << "round " << round;
    EXPECT_EQ(found.endedOnZ, expected.endedOnZ) << "round " << round;
    EXPECT_EQ(found.reachesTop, expected.reachesTop) << "round " << round;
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

// Free memory up to DOS's link at 9FFFh, which spans the adapters' area to
// the first upper memory block at C800h.
void FreeAfterTheShell(DosFixture& f, UpperLink link) { test_support::FreeToTheUpperLink(f, link, 0x0400); }

// Upper memory: MOUSE loaded high at C801h, a DOS block over an area upper
// memory leaves out, DOSKEY at D001h (an old byte after its name's NUL), and
// the free rest up to E000h.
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
const wchar_t* const kMouseRow = L"C801 MOUSE @000C8010 | DOS PSP C801h, parent 0300h";
const wchar_t* const kDosKeyRow = L"D001 DOSKEY @000D0010 | DOS PSP D001h, parent 0300h";

// The shell, free memory after it up to DOS's link, and the programs
// loaded high.
template <UpperLink kLink>
void ShellAndUpperPrograms(DosFixture& f) {
  DosAndShell(f);
  FreeAfterTheShell(f, kLink);
  UpperPrograms(f);
}

// MS-DOS 7.1's boot shell with everything loaded low, as DEBUG showed it at
// the prompt (SHELL=COMMAND.COM /P /E:640): DOS's own block, then the block
// holding COMMAND's PSP at 08FCh (its MCB named COMMAND), then the
// environment at 0A62h, whose MCB carries no name. DOS started the shell
// without a program path: after the strings' two NULs lie the word 1106h
// and left-over code. Free memory follows up to the 640 KiB line.
void CapturedBootShell(DosFixture& f) {
  f.b.Mcb(0x0100, 'M', 0x0008, 0x07FA, "SD");
  PutDump(f.b, 0x08FB0,
          "4D FC 08 65 01 2E 0D 0A-43 4F 4D 4D 41 4E 44 00 "
          "CD 20 00 A0 00 9A F0 FE-1D F0 A1 01 FC 08 6D 01 "
          "FC 08 78 01 FC 08 FC 08-01 01 01 00 02 FF FF FF "
          "FF FF FF FF FF FF FF FF-FF FF FF FF 62 0A 62 08");
  PutDump(f.b, 0x09040, "00 0D");  // an empty command tail
  PutDump(f.b, 0x0A610,
          "4D FC 08 69 00 5A D4 A8-8B 1E 31 09 3C 02 74 1F "
          "43 4F 4E 46 49 47 3D 4D-31 00 77 69 6E 62 6F 6F "
          "74 64 69 72 3D 2E 00 52-41 4D 44 52 49 56 45 3D "
          "44 3A 00 54 4D 50 3D 44-3A 5C 54 45 4D 50 00 54 "
          "45 4D 50 3D 44 3A 5C 54-45 4D 50 00 43 4F 4D 53 "
          "50 45 43 3D 44 3A 5C 53-59 53 54 45 4D 5C 43 4F "
          "4D 4D 41 4E 44 2E 43 4F-4D 00 44 49 52 43 4D 44 "
          "3D 2F 4F 47 4E 20 2F 34-00 50 52 4F 4D 50 54 3D "
          "24 50 24 47 00 50 41 54-48 3D 2E 5C 3B 44 3A 2E "
          "3B 44 3A 5C 53 59 53 54-45 4D 3B 43 3A 2E 3B 41 "
          "3A 2E 3B 2E 2E 00 43 44-52 4F 4D 3D 43 3A 00 43 "
          "4D 44 4C 49 4E 45 3D 64-65 62 75 67 00 00 06 11 "
          "04 01 1E 1E 1F 83 C4 02-80 3E 11 04 00 75 03 E9");
  f.b.Mcb(0x0ACB, 'Z', 0x0000, 0x9FFF - 0x0ACB);
}

// The same shell had DOS's EXEC started it: a count of 1 and its path.
void CapturedShellWithAPath(DosFixture& f) {
  CapturedBootShell(f);
  f.b.Put16(0x0A6CE, 0x0001);
  f.b.PutText(0x0A6D0, std::string("D:\\SYSTEM\\COMMAND.COM\0", 22));
}

// The shell, then a program at 0401h (its environment freed) whose MCB's
// name field holds the eight bytes given, and free memory to the line.
void ShellAndAProgramNamed(DosFixture& f, const char (&nameField)[9]) {
  DosAndShell(f);
  f.b.Mcb(0x0400, 'M', 0x0401, 0x0100);
  f.b.PutText(0x4008, std::string(nameField, 8));
  f.b.Psp(0x0401, 0x0300, 0x0000, "");
  f.b.Mcb(0x0501, 'Z', 0x0000, 0x9AFE);
}

// MS-DOS 3.30 at the prompt of the shell a 16-bit Windows was started
// from, as a 486 with 16 MB held it (639 KiB of conventional memory). DOS
// before 4.0 never writes an MCB's name field: it holds what lay there
// before, code or text. DOS started the shell (PSP 0C54h, its own parent)
// without a program path: after its environment's strings lie the word
// 3A00h and left-over text. WIN.COM (0D37h) and the program it started
// (0DC7h) were started by EXEC, whose environments (not in the dump) hold
// a copy of the shell's strings, a count of 1 and their paths.
void Dos33AtThePrompt(DosFixture& f) {
  f.b.Put16(0x413, 639);
  const test_support::McbDump blocks[] = {
      {0x0984, 'M', 0x0008, 0x02CE, "26 00 2B CF 3B FE 76 07"}, {0x0C53, 'M', 0x0C54, 0x00D3, "8B EC 83 EC 0F 16 07 06"},
      {0x0D27, 'M', 0x0D37, 0x0003, "00 00 00 00 00 00 00 00"}, {0x0D2B, 'M', 0x0C54, 0x000A, "00 00 00 00 00 00 00 00"},
      {0x0D36, 'M', 0x0D37, 0x008B, "00 00 00 00 00 00 00 00"}, {0x0DC2, 'M', 0x0DC7, 0x0003, "4D 69 63 72 6F 73 6F 66"},
      {0x0DC6, 'Z', 0x0DC7, 0x91F9, "72 61 74 69 6F 6E 2C 20"},
  };
  test_support::PutMcbs(f, blocks);
  f.b.Psp(0x0C54, 0x0C54, 0x0D2C, "");
  f.b.Psp(0x0D37, 0x0C54, 0x0D28, "");
  f.b.Psp(0x0DC7, 0x0D37, 0x0DC3, "");
  PutDump(f.b, 0x0D2C0,
          "50 41 54 48 3D 00 43 4F-4D 53 50 45 43 3D 41 3A "
          "5C 43 4F 4D 4D 41 4E 44-2E 43 4F 4D 00 00 00 3A "
          "5C 43 4F 4D 4D 41 4E 44-2E 43 4F 4D 00 00 00 00");
  f.b.Environment(0x0D280, {"PATH=", "COMSPEC=A:\\COMMAND.COM"}, "A:\\WIN.COM");
  f.b.Environment(0x0DC30, {"PATH=", "COMSPEC=A:\\COMMAND.COM"}, "A:\\WIN200.BIN");
}

// The same memory with a resident program at 0D37h that freed its
// environment (the block is free, its old path still in it) and whose own
// block's name field holds old code, and WIN.COM started after it.
void Dos33ResidentWithoutEnvironment(DosFixture& f) {
  Dos33AtThePrompt(f);
  f.b.Put16(0x0D270 + 1, 0x0000);
  f.b.Environment(0x0D280, {"PATH=", "COMSPEC=A:\\COMMAND.COM"}, "A:\\MOUSE.COM");
  PutDump(f.b, 0x0D360 + 8, "2E 8B 1E 12 01 E8 0A 00");
  f.b.Psp(0x0DC7, 0x0C54, 0x0DC3, "");
  f.b.Environment(0x0DC30, {"PATH=", "COMSPEC=A:\\COMMAND.COM"}, "A:\\WIN.COM");
}

const wchar_t* const kDos33Row = L"0008 DOS @00009850 | DOS's own memory, owner 0008h";
const wchar_t* const kDos33ShellRow = L"0C54 COMMAND.COM @0000C540 | DOS PSP 0C54h, parent 0C54h";
const wchar_t* const kDos33WinRow = L"0D37 WIN.COM @0000D370 | DOS PSP 0D37h, parent 0C54h, A:\\WIN.COM";
const wchar_t* const kDos33WindowsRow = L"0DC7 WIN200.BIN @0000DC70 | DOS PSP 0DC7h, parent 0D37h, A:\\WIN200.BIN";

struct DosListCase {
  const char* name;
  void (*build)(DosFixture&);
  std::vector<std::wstring> rows;  // owner, name, data start and description of each entry
};

const DosListCase kDosListCases[] = {
    // DOS starts the boot shell without a program path: the bytes after its
    // environment are code, and the shell takes its block's name.
    {"BootShellWithoutAProgramPathNamedFromItsBlock", CapturedBootShell,
     {kDosRow, L"08FC COMMAND @00008FC0 | DOS PSP 08FCh, parent 08FCh"}},
    {"ShellWithAProgramPathNamedFromIt", CapturedShellWithAPath,
     {kDosRow, L"08FC COMMAND.COM @00008FC0 | DOS PSP 08FCh, parent 08FCh, D:\\SYSTEM\\COMMAND.COM"}},
    {"ShellNamedFromItsPspBlock",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheLine(f);
     },
     {kDosRow, kShellRow}},
    // The environment block's MCB carries old bytes, not the shell's name;
    // without a name of its own the shell is named as DOS started it.
    {"ShellLeftWithOnlyItsEnvironmentIsNamedFromItsComspec",
     [](DosFixture& f) {
       DosAndShell(f);
       f.b.Mcb(0x02FF, 'M', 0x0000, 0x0100, "COMMAND");
       FreeToTheLine(f);
     },
     {kDosRow, L"0300 COMMAND.COM @00002010 | DOS PSP 0300h, parent 0300h"}},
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
    {"ProgramNameShorterThanItsField", [](DosFixture& f) { ShellAndAProgramNamed(f, "CTM\0\0\0\0\0"); },
     {kDosRow, kShellRow, L"0401 CTM @00004010 | DOS PSP 0401h, parent 0300h"}},
    // DOS writes one NUL after a shorter name and leaves the bytes after it
    // as they were.
    {"OldBytesAfterTheNamesNulAreNotPartOfIt", [](DosFixture& f) { ShellAndAProgramNamed(f, "CTM\0\x8D\x01\x02X"); },
     {kDosRow, kShellRow, L"0401 CTM @00004010 | DOS PSP 0401h, parent 0300h"}},
    {"NulFirstIsNoNameWhateverFollows", [](DosFixture& f) { ShellAndAProgramNamed(f, "\0CTMOUSE"); },
     {kDosRow, kShellRow, L"0401 PSP_0401 @00004010 | DOS PSP 0401h, parent 0300h"}},
    {"Dos33ShellNamedFromComspec", Dos33AtThePrompt,
     {kDos33Row, kDos33ShellRow, kDos33WinRow, kDos33WindowsRow}},
    {"Dos33ShellWithoutComspecIsCommand",
     [](DosFixture& f) {
       Dos33AtThePrompt(f);
       f.b.PutText(0x0D2C * 16 + 6, "COMSPEX");
     },
     {kDos33Row, L"0C54 COMMAND @0000C540 | DOS PSP 0C54h, parent 0C54h", kDos33WinRow, kDos33WindowsRow}},
    {"Dos33ProgramThatFreedItsEnvironmentNamedFromItsPsp", Dos33ResidentWithoutEnvironment,
     {kDos33Row, kDos33ShellRow, L"0D37 PSP_0D37 @0000D370 | DOS PSP 0D37h, parent 0C54h",
      L"0DC7 WIN.COM @0000DC70 | DOS PSP 0DC7h, parent 0C54h, A:\\WIN.COM"}},
    // The shell's environment in upper memory under EMM386: C810:0000 is
    // extended memory at 150100h; at C8100h itself lies another one.
    {"EnvironmentReadThroughThePageTables",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeToTheLine(f);
       f.Paging();
       f.b.MapPage(DosFixture::kDirectory, 0xC8000, 0x150000);
       f.b.Put16(0x302C, 0xC810);
       f.b.Mcb(0x1500F, 'M', 0x0300, 0x0010);
       f.b.Environment(0x150100, {"COMSPEC=C:\\COMMAND.COM"}, "C:\\COMMAND.COM");
       f.b.Mcb(0xC80F, 'M', 0x0300, 0x0010);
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
    {"ChainIntoUpperMemory", ShellAndUpperPrograms<UpperLink::kLinked>, {kDosRow, kShellRow, kMouseRow, kDosKeyRow}},
    {"ChainIntoUpperMemoryThroughThePageTables",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeAfterTheShell(f, UpperLink::kLinked);
       f.UpperMemoryAt(0x160000);
       UpperPrograms(f);
     },
     {kDosRow, kShellRow, L"C801 MOUSE @00160010 | DOS PSP C801h, parent 0300h",
      L"D001 DOSKEY @00168010 | DOS PSP D001h, parent 0300h"}},
    // While upper memory is not linked into DOS's chain, MS-DOS marks the
    // last conventional block 'Z' and leaves its link an 'M' (other DOS
    // versions mark the link 'Z'); the programs loaded high are still there
    // and still listed.
    {"UpperMemoryNotLinkedIsStillListed", ShellAndUpperPrograms<UpperLink::kNotLinked>,
     {kDosRow, kShellRow, kMouseRow, kDosKeyRow}},
    {"UpperMemoryNotLinkedWithTheLinkMarkedLast", ShellAndUpperPrograms<UpperLink::kNotLinkedLinkMarkedLast>,
     {kDosRow, kShellRow, kMouseRow, kDosKeyRow}},
    // A 'Z' block that ends right before a block that is not DOS's link
    // (here one DOS does not own) ends the chain there.
    {"LastBlockBeforeABlockThatIsNoLinkEndsTheChain",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeAfterTheShell(f, UpperLink::kNotLinked);
       f.b.Put16(0x9FFF * 16 + 1, 0x0300);
       UpperPrograms(f);
     },
     {kDosRow, kShellRow}},
    {"UpperMemoryNotPresentEndsTheChain",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeAfterTheShell(f, UpperLink::kLinked);
       f.UpperMemoryAt(0x160000);
       UpperPrograms(f);
       f.b.MapPage(DosFixture::kDirectory, 0xC8000, 0x160000, 0);
     },
     {kDosRow, kShellRow}},
    {"GarbageAfterTheLinkEndsTheChain",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeAfterTheShell(f, UpperLink::kLinked);
       f.b.PutText(0xC8000, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
     },
     {kDosRow, kShellRow}},
    // Sizes that in 16 bits would lead back into conventional memory and
    // loop: a link past FFFFh is no link, and an upper block whose next
    // would lie past FFFFh is the last one read.
    {"LinkWrappingBackIsNoLink",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeAfterTheShell(f, UpperLink::kLinked);
       f.b.Put16(0x9FFF * 16 + 3, 0x6001);
       f.b.Mcb(0x0000, 'M', 0x0001, 0x00FF, "LOOP");
     },
     // The chain ends before the link, on a block that is not 'Z'; it still
     // wins, being the longest.
     {kDosRow, kShellRow}},
    {"UpperBlockWrappingBackEndsTheChain",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeAfterTheShell(f, UpperLink::kLinked);
       f.b.Mcb(0xC800, 'M', 0x0000, 0x27FF);
       f.b.Mcb(0xF000, 'M', 0xF001, 0x1000, "LOOP");
       f.b.Mcb(0x0001, 'M', 0x0002, 0x00FE, "BACK");
     },
     {kDosRow, kShellRow, L"F001 LOOP @000F0010 | MCB owner PSP F001h (PSP signature not currently visible)"}},
    {"UpperBlockPastOneMebibyteAndSixtyFourKibibytesIsNotRead",
     [](DosFixture& f) {
       DosAndShell(f);
       FreeAfterTheShell(f, UpperLink::kLinked);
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
// The shell's two blocks as MEM /C counts them: 3568 bytes, its own block
// first.
TEST(DosScanner, Dos33ShellHoldsItsBlockAndItsEnvironment) {
  DosFixture f;
  Dos33AtThePrompt(f);
  const auto list = ScanDosPsps(f.b.Snapshot(), 512);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].ownerPsp, 0x0C54);
  EXPECT_EQ(list[1].totalBytes, 3568u);
  ASSERT_EQ(list[1].blocks.size(), 2u);
  EXPECT_EQ(list[1].blocks[0].mcbSegment, 0x0C53);
  EXPECT_TRUE(list[1].blocks[1].environment);
}

struct McbNameCase {
  const char* name;
  std::string field;  // the MCB's bytes 8 to 15
  std::wstring shown;
};

void PrintTo(const McbNameCase& c, std::ostream* os) { *os << c.name; }

class McbName : public testing::TestWithParam<McbNameCase> {};

TEST_P(McbName, OnlyWhatDosWrites) {
  const std::string& field = GetParam().field;
  ASSERT_EQ(field.size(), 8u);
  EXPECT_EQ(DosMcbName(std::span(reinterpret_cast<const uint8_t*>(field.data()), field.size())), GetParam().shown);
}

const McbNameCase kMcbNameCases[] = {
    {"SevenLetters", std::string("COMMAND\0", 8), L"COMMAND"},
    {"EightLettersOfEitherCase", "MousClip", L"MousClip"},
    {"DosKind", std::string("SD\0\0\0\0\0\0", 8), L"SD"},
    {"DigitsAndPunctuation", std::string("4DOS_$~\0", 8), L"4DOS_$~"},
    {"CodePageLetterShownAsADot", std::string("CAF\x90\0\0\0\0", 8), L"CAF."},
    {"NulFirst", std::string(8, '\0'), L""},
    {"CodeWithAControlByte", "\x8B\xEC\x83\xEC\x0F\x16\x07\x06", L""},
    // DOS 3.30's own block: the old bytes happen to hold a file-name
    // character and a NUL. DOS's blocks are named by their owner, not by
    // this field, so the list never shows it.
    {"OneCharacterThenOldBytes", std::string("\x26\x00\x2B\xCF\x3B\xFE\x76\x07", 8), L"&"},
    // As MS-DOS 7.1 left them on a reference PC: one NUL after the name,
    // then an old byte.
    {"DoskeyThenAnOldByte", std::string("DOSKEY\0\xC4", 8), L"DOSKEY"},
    {"XmsdskThenAnOldControlByte", std::string("XMSDSK\0\x01", 8), L"XMSDSK"},
    {"DoslfnThenAnOldQuote", std::string("DOSLFN\0'", 8), L"DOSLFN"},
    {"EscapeThenAnOldLetter", std::string("ESCAPE\0b", 8), L"ESCAPE"},
    {"ControlByteBeforeTheNul", std::string("DOS\x01KEY\0", 8), L""},
    {"TextWithASpace", "ration, ", L""},
    {"CharacterNoFileNameHolds", std::string("WIN.COM\0", 8), L""},
    {"DeleteCharacter", std::string("AB\x7F\0\0\0\0\0", 8), L""},
};

INSTANTIATE_TEST_SUITE_P(Cases, McbName, testing::ValuesIn(kMcbNameCases),
                         [](const testing::TestParamInfo<McbNameCase>& info) { return std::string(info.param.name); });

TEST(DosScanner, PspLoadedHighLiesWhereThePageTablesPutIt) {
  DosFixture f;
  DosAndShell(f);
  FreeAfterTheShell(f, UpperLink::kLinked);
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
  FreeAfterTheShell(f, UpperLink::kLinked);
  uint32_t owners = 0;
  for (uint32_t s = 0xC800; s + 2 <= 0xFFFF; s += 2, ++owners) {
    f.b.Mcb(s, 'M', static_cast<uint16_t>(0x1000 + owners), 1);
  }
  ASSERT_GT(owners, kMaxMcbChainBlocks);
  const auto list = ScanDosPsps(f.b.Snapshot(), 100000);
  EXPECT_EQ(list.size(), 2u + (kMaxMcbChainBlocks - 5));
}

// A real start-up's programs (see dos_layouts.h) in each layout: the list
// holds what MEM /C shows, each program under the name DOS gave its block
// (or that name with the extension its own environment's path gives) and
// with the total of the blocks it holds, each with its MCB, and DOS's own
// memory first.
struct MemCLine {
  std::wstring name;
  uint32_t bytes;
  bool operator==(const MemCLine&) const = default;
};

void PrintTo(const MemCLine& line, std::ostream* os) {
  *os << std::string(line.name.begin(), line.name.end()) << " " << line.bytes;
}

// MEM /C at MS-DOS 7.1's prompt with EMM386 and everything loaded high.
const std::vector<MemCLine> kMsDosAtThePromptMemC = {
    {L"DOS (SD)", 5504}, {L"COMMAND", 7424}, {L"KILLER", 400},    {L"DOSKEY", 3968}, {L"CTMOUSE", 3328},
    {L"SHSUCDX", 6912},  {L"XMSDSK", 688},   {L"ZENO", 1376},     {L"MousClip", 2912}, {L"DOSLFN", 11808},
    {L"ESCAPE", 496}};

// MEM /C leaves out the extension; the list keeps it where the program's
// own environment gives a path (ESCAPE's and DOSKEY's here).
struct StartUpCase {
  const char* name;
  void (*build)(DosFixture&);
  std::vector<MemCLine> memC = {{L"DOS (SD)", 4096},  {L"COMMAND", 4384},    {L"ZENO", 2064},
                                {L"DOSLFN", 4112},    {L"ESCAPE.EXE", 8480}, {L"DOSKEY.COM", 4384}};
  // Whether ESCAPE holds ZENO's old environment as its own, as in the
  // start-up above; in the captured MS-DOS layouts that block is free.
  bool escapeOwnsItsEnvironment = true;
};

// A program that freed its environment and one whose environment is 0 are
// named from their blocks; DOSLFN's freed environment still names it, and
// ZENO's old one names ESCAPE, which was given it.
const StartUpCase kStartUpCases[] = {
    {"ResidentProgramsThatFreedTheirEnvironments", test_support::StartUpLow},
    // The shell a plain start-up leaves has no environment: below it lies
    // the interrupt table, which must not be read as one.
    {"ShellWithoutAnEnvironment",
     [](DosFixture& f) {
       test_support::StartUpLow(f);
       f.b.Put16(0x0212 * 16 + 0x2C, 0);
       f.b.Environment(0x0000, {"\x8D\x46"}, "\x01\x02g..t.=..u");
     }},
    {"LoadedHighWithUpperMemoryLinked", [](DosFixture& f) { test_support::StartUpHigh(f, UpperLink::kLinked); }},
    {"LoadedHighWithUpperMemoryNotLinked",
     [](DosFixture& f) { test_support::StartUpHigh(f, UpperLink::kNotLinked); }},
    {"LoadedHighNotLinkedWithTheLinkMarkedLast",
     [](DosFixture& f) { test_support::StartUpHigh(f, UpperLink::kNotLinkedLinkMarkedLast); }},
    {"LoadedHighThroughEmm386sPageTables",
     [](DosFixture& f) {
       f.UpperMemoryAt(0x160000);
       test_support::StartUpHigh(f, UpperLink::kLinked);
     }},
    {"LoadedHighNotLinkedThroughEmm386sPageTables",
     [](DosFixture& f) {
       f.UpperMemoryAt(0x160000);
       test_support::StartUpHigh(f, UpperLink::kNotLinked);
     }},
    // Bytes in DOS's own data that read as a lone 'Z' block over most of
    // memory, as FreeDOS's kernel has.
    {"StrayLoneZBlockLowInMemory",
     [](DosFixture& f) {
       test_support::StartUpLow(f);
       f.b.Mcb(0x0060, 'Z', 0xD803, 0x7000);
     }},
    // DOS's last block damaged to an 'M' leaves its chain without an end;
    // a lone 'Z' block still never beats a chain of several blocks.
    {"StrayLoneZBlockBesideAChainWithoutItsEnd",
     [](DosFixture& f) {
       test_support::StartUpLow(f);
       f.b.Put8(0x07C9 * 16, 'M');
       f.b.Mcb(0x0060, 'Z', 0xD803, 0x7000);
     }},
    {"StrayLoneZBlockWithEverythingHigh",
     [](DosFixture& f) {
       f.UpperMemoryAt(0x160000);
       test_support::StartUpHigh(f, UpperLink::kNotLinked);
       f.b.Mcb(0x0060, 'Z', 0xD803, 0x7000);
     }},
    // Two stray blocks below DOS's first one, the second spanning all of
    // DOS's chain and owned by a PSP in upper memory: no program's block
    // holds DOS's chain, and the stray pair, ending short of the top of
    // conventional memory, is not DOS's.
    {"StrayChainSpanningDosChain",
     [](DosFixture& f) {
       f.UpperMemoryAt(0x160000);
       test_support::StartUpHigh(f, UpperLink::kLinked);
       f.b.Mcb(0x0070, 'M', 0x0008, 0x000F, "SD");
       f.b.Mcb(0x0080, 'Z', 0xCECA, 0x9C70);
       f.b.Psp(0xCECA, 0xCECA, 0x0000, "");
     }},
    // The same pair when the stray owner's PSP is the paragraph after its
    // block's MCB, as a program's block holding a heap would be: DOS's
    // chain lies inside that block, but the pair ends short of the top of
    // conventional memory and DOS's chain reaches it.
    {"StrayProgramBlockSpanningDosChain",
     [](DosFixture& f) {
       test_support::StartUpLow(f);
       f.b.Mcb(0x0070, 'M', 0x0008, 0x000F, "SD");
       f.b.Mcb(0x0080, 'Z', 0x0081, 0x9C70);
       f.b.Psp(0x0081, 0x0081, 0x0000, "");
     }},
    // MS-DOS 7.1 at the prompt as a machine held it: the shell's block up
    // to the link holds a longer stale chain that also ends right before
    // the link, and the shell's PSP lies in upper memory.
    {"MsDosAtThePromptLoadedHigh", test_support::MsDosAtThePrompt, kMsDosAtThePromptMemC, false},
    // The upper memory chain a reference PC's MS-DOS 7.1 left, old bytes
    // after its names' NULs and all: every program by its name, none as
    // PSP_ and a segment.
    {"MsDosWithEmm386OnAReferencePc", test_support::MsDosWithEmm386OnAReferencePc, kMsDosAtThePromptMemC,
     false},
};

void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class DosStartUp : public testing::TestWithParam<StartUpCase> {};

TEST_P(DosStartUp, ListsWhatMemCShows) {
  DosFixture f;
  GetParam().build(f);
  const AddressSpace space = f.Space();
  const auto list = ScanDosPsps(f.b.Snapshot(), 512, nullptr, &space);

  std::vector<MemCLine> shown;
  for (const DosProcessInfo& d : list) {
    shown.push_back({d.name, d.totalBytes});
    if (d.ownerPsp == 0x0008) continue;
    // The entry's range is the block holding the PSP, where the PSP lies.
    EXPECT_EQ(d.dataStart, d.pspPhysical) << d.name;
    EXPECT_EQ(d.pspPhysical, f.At(d.ownerPsp) * 16) << d.name;
    // No tail here is anything but empty or what DOS wrote.
    EXPECT_TRUE(d.commandTail.empty() || d.commandTail == L"/P" || d.commandTail == L"/R") << d.name;
  }
  EXPECT_EQ(shown, GetParam().memC);

  const auto row = [&list](std::wstring_view name) -> const DosProcessInfo* {
    const auto it = std::find_if(list.begin(), list.end(), [&](const DosProcessInfo& d) { return d.name == name; });
    return it != list.end() ? &*it : nullptr;
  };
  const DosProcessInfo* zeno = row(L"ZENO");
  ASSERT_NE(zeno, nullptr);
  EXPECT_EQ(zeno->description.find(L"ESCAPE"), std::wstring::npos) << zeno->description;

  // The shell's environment is its own, though it holds no path.
  const DosProcessInfo* shell = row(L"COMMAND");
  ASSERT_NE(shell, nullptr);
  ASSERT_EQ(shell->blocks.size(), 2u);
  const bool marked = shell->blocks[0].environment || shell->blocks[1].environment;
  EXPECT_EQ(marked, std::string(GetParam().name) != "ShellWithoutAnEnvironment");

  if (GetParam().escapeOwnsItsEnvironment) {
    // Named from its environment's program path, not its block's name.
    const DosProcessInfo* escape = row(L"ESCAPE.EXE");
    ASSERT_NE(escape, nullptr);
    EXPECT_NE(escape->description.find(L", C:\\UTIL\\ESCAPE.EXE"), std::wstring::npos) << escape->description;
    EXPECT_EQ(escape->commandTail, L"/R");
    // Its environment, ZENO's old block, comes first in the chain.
    ASSERT_EQ(escape->blocks.size(), 2u);
    EXPECT_TRUE(escape->blocks[0].environment);
    EXPECT_EQ(escape->blocks[0].sizeBytes, 0x11u * 16);
    EXPECT_FALSE(escape->blocks[1].environment);
    EXPECT_EQ(escape->blocks[1].dataStart, escape->dataStart);
    EXPECT_EQ(escape->sizeBytes, 0x200u * 16);
  } else {
    // A freed environment is no longer the program's: its old path names
    // nothing, and the block's own name stands.
    const DosProcessInfo* escape = row(L"ESCAPE");
    ASSERT_NE(escape, nullptr);
    EXPECT_EQ(escape->description.find(L"ESCAPE.EXE"), std::wstring::npos) << escape->description;
    ASSERT_EQ(escape->blocks.size(), 1u);
    EXPECT_FALSE(escape->blocks[0].environment);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DosStartUp, testing::ValuesIn(kStartUpCases),
                         [](const testing::TestParamInfo<StartUpCase>& info) { return std::string(info.param.name); });

// The arena search picks DOS's chain in each layout, counting upper blocks
// after the link where paging maps them.
TEST(DosScanner, ArenaIsDosChainWithItsUpperBlocks) {
  DosFixture f;
  f.UpperMemoryAt(0x160000);
  test_support::StartUpHigh(f, UpperLink::kNotLinked);
  f.b.Mcb(0x0070, 'M', 0x0008, 0x000F, "SD");
  f.b.Mcb(0x0080, 'Z', 0xCECA, 0x9C70);
  f.b.Mcb(0x0060, 'Z', 0xD803, 0x7000);
  const AddressSpace space = f.Space();
  const McbChainInfo arena = FindMcbArena(f.b.Snapshot(), nullptr, &space);
  EXPECT_EQ(arena.startSegment, 0x0100);
  EXPECT_EQ(arena.blockCount, 3u);  // DOS's data, free memory, the link
  EXPECT_TRUE(arena.endedOnZ);
  EXPECT_TRUE(arena.reachesTop);
  EXPECT_EQ(arena.upperBlockCount, 11u);  // nine blocks of programs, DOS's area, free memory
  // Without the page tables the upper blocks are not where DOS sees them.
  EXPECT_EQ(FindMcbArena(f.b.Snapshot()).upperBlockCount, 0u);
  const McbChainInfo stray = WalkMcbChain(f.b.Snapshot(), 0x0070);
  EXPECT_EQ(stray.blockCount, 2u);
  EXPECT_TRUE(stray.endedOnZ);
  EXPECT_FALSE(stray.reachesTop);
}

// MS-DOS at the prompt (see dos_layouts.h): DOS's chain, which ends on the
// shell's 'Z' block right before the link and leads on into upper memory,
// beats the longer stale chain inside that block; the shell's block, held
// only at the prompt, is not counted as its memory.
TEST(DosScanner, MsDosAtThePromptChainIsDosNotTheStaleOneInTheShellsBlock) {
  DosFixture f;
  test_support::MsDosAtThePrompt(f);
  const AddressSpace space = f.Space();
  const McbChainInfo arena = FindMcbArena(f.b.Snapshot(), nullptr, &space);
  EXPECT_EQ(arena.startSegment, 0x0205);
  EXPECT_EQ(arena.blockCount, 6u);  // five conventional blocks and the link
  EXPECT_TRUE(arena.reachesTop);
  EXPECT_EQ(arena.upperBlockCount, 17u);
  const McbChainInfo stale = WalkMcbChain(f.b.Snapshot(), 0x26B8);
  EXPECT_EQ(stale.blockCount, 12u);
  EXPECT_TRUE(stale.reachesTop);

  const auto list = ScanDosPsps(f.b.Snapshot(), 512, nullptr, &space);
  ASSERT_EQ(list.size(), 11u);
  const DosProcessInfo& shell = list[1];
  EXPECT_EQ(shell.name, L"COMMAND");
  EXPECT_EQ(shell.description, L"DOS PSP D025h, parent D025h");
  ASSERT_EQ(shell.blocks.size(), 2u);
  EXPECT_EQ(shell.blocks[0].mcbSegment, 0xD024);
  EXPECT_EQ(shell.blocks[0].mcbPhysical, 0x12B240u);
  EXPECT_EQ(shell.blocks[1].mcbSegment, 0xD18A);
  EXPECT_TRUE(shell.blocks[1].environment);
  EXPECT_EQ(list[4].name, L"CTMOUSE");
  EXPECT_EQ(list[4].description, L"MCB owner PSP D30Fh (PSP signature not currently visible)");
  EXPECT_EQ(list[9].name, L"DOSLFN");
  EXPECT_EQ(list[9].commandTail, L"");

  // A program that is not the shell holds the block up to the link as its
  // own memory.
  f.b.Put16(uint64_t{f.At(0xD025)} * 16 + 0x16, 0x0100);
  const auto notShell = ScanDosPsps(f.b.Snapshot(), 512, nullptr, &space);
  ASSERT_EQ(notShell.size(), 11u);
  EXPECT_EQ(notShell[1].totalBytes, 7424u + (0x9C5Au + 1) * 16);
  EXPECT_EQ(notShell[1].blocks.size(), 3u);
}

// A guest that makes a link into upper memory of every paragraph from
// 8000h, each to a different upper paragraph, over upper memory full of
// one-paragraph blocks: each upper paragraph is examined once too.
TEST(DosScanner, ArenaSearchIsLinearWithALinkFromEveryParagraph) {
  DosFixture f;
  for (uint32_t s = 0x8000; s < 0xA000; ++s) f.b.Mcb(s, 'M', 0x0008, 0x2FFF);
  for (uint32_t s = 0xB000; s <= 0xFFFF; ++s) f.b.Mcb(s, 'M', 0x1234, 1);
  DosScanStats stats;
  const McbChainInfo arena = FindMcbArena(f.b.Snapshot(), &stats);
  EXPECT_LE(stats.blocksExamined, 0xA000u + 0x6000u);
  EXPECT_EQ(arena.startSegment, 0x8000);
  EXPECT_EQ(arena.blockCount, 1u);
  EXPECT_EQ(arena.upperBlockCount, kMaxMcbChainBlocks - 1);
  EXPECT_EQ(ScanDosPsps(f.b.Snapshot(), 512).size(), 2u);  // DOS and the upper blocks' owner
}

// The top of conventional memory is where the BIOS says it ends: a chain
// ending there (639 KiB, with a KiB of BIOS data above it) reaches it.
TEST(DosScanner, TopOfConventionalMemoryFromTheBiosDataArea) {
  DosFixture f;
  test_support::DosData(f);
  f.b.Mcb(0x0200, 'Z', 0x0000, 0x9FC0 - 0x0201);
  EXPECT_FALSE(WalkMcbChain(f.b.Snapshot(), 0x0100).reachesTop);
  f.b.Put16(0x413, 639);
  EXPECT_TRUE(WalkMcbChain(f.b.Snapshot(), 0x0100).reachesTop);
}

// The program path counts only where DOS's EXEC left one: a count of 1
// after the strings' two NULs, then printable characters up to a NUL.
struct ProgramPathCase {
  const char* name;
  std::string afterStrings;  // the bytes after the two NULs
  std::wstring path;
};

void PrintTo(const ProgramPathCase& c, std::ostream* os) { *os << c.name; }

class ProgramPath : public testing::TestWithParam<ProgramPathCase> {};

TEST_P(ProgramPath, OnlyWhereExecLeftOne) {
  const ProgramPathCase& c = GetParam();
  GuestRamBuilder b(1 << 20);
  b.Psp(0x0300, 0x0300, 0x0400, "");
  const std::string strings("PATH=C:\\DOS\0\0", 13);
  b.PutText(0x4000, strings + c.afterStrings);
  EXPECT_EQ(ReadEnvironmentProgramPath(b.Snapshot(), 0x0300), c.path);
}

const ProgramPathCase kProgramPathCases[] = {
    {"CountOfOneAndAPath", std::string("\x01\x00" "C:\\GAME.EXE\0", 14), L"C:\\GAME.EXE"},
    {"CountOfZero", std::string("\x00\x00" "C:\\GAME.EXE\0", 14), L""},
    {"CountOfTwo", std::string("\x02\x00" "C:\\GAME.EXE\0", 14), L""},
    {"LeftOverCodeAfterTheStrings", std::string("\x06\x11\x04\x01\x1E\x1E\x1F\x83\xC4\x02\x80\x3E\x11\x04\x00", 15),
     L""},
    {"ControlCharacterBeforeTheNul", std::string("\x01\x00" "C:\\GA\x08ME.EXE\0", 15), L""},
    {"DeleteCharacterBeforeTheNul", std::string("\x01\x00" "C:\\GA\x7FME.EXE\0", 15), L""},
    {"EmptyPath", std::string("\x01\x00\x00", 3), L""},
    {"CharacterAboveAsciiShownAsADot", std::string("\x01\x00" "C:\\CAF\x90.EXE\0", 14), L"C:\\CAF..EXE"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProgramPath, testing::ValuesIn(kProgramPathCases),
                         [](const testing::TestParamInfo<ProgramPathCase>& info) {
                           return std::string(info.param.name);
                         });

// A path that runs to the end of RAM without its NUL is no path; nor is a
// count word cut off by the end.
TEST(DosScanner, ProgramPathMustEndInsideTheCopy) {
  const size_t size = 1 << 20;
  GuestRamBuilder b(size);
  b.Psp(0x0300, 0x0300, 0xFFFE, "");
  b.PutText(0xFFFE0, std::string("A=1\0\0\x01\x00" "C:\\", 10));
  for (size_t i = 0xFFFEA; i < size; ++i) b.Put8(i, 'X');
  EXPECT_EQ(ReadEnvironmentProgramPath(b.Snapshot(), 0x0300), L"");
  GuestRamBuilder c(size);
  c.Psp(0x0300, 0x0300, 0xFFFF, "");
  c.PutText(0xFFFF0, std::string("ABCDEFGHIJKLM\0\0\x01", 16));
  EXPECT_EQ(ReadEnvironmentProgramPath(c.Snapshot(), 0x0300), L"");
}

}  // namespace
}  // namespace qel
