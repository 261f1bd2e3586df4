// The folder walk and the DOS short names: names given in one directory in
// child order, the order of a listing, FAT time stamps, and the walk over
// real host folders with links, cycles and deep trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/folder_scan.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// An input name paired with the exact short name it must receive.
struct Name {
  std::wstring longName;
  bool isDirectory;
  const char* expected;
};

struct ShortNameCase {
  const char* name;
  std::vector<Name> entries;  // given in this order within one directory
};

// Ten names share their first nine characters. ~1 to ~9 keep six base characters, and ~10 needs
// one more digit, which cuts the base to five and gives ABCDE~10.TXT.
std::vector<Name> TenCollidingNames() {
  std::vector<Name> names;
  const char* expected[] = {"ABCDEF~1.TXT", "ABCDEF~2.TXT", "ABCDEF~3.TXT", "ABCDEF~4.TXT", "ABCDEF~5.TXT",
                            "ABCDEF~6.TXT", "ABCDEF~7.TXT", "ABCDEF~8.TXT", "ABCDEF~9.TXT", "ABCDE~10.TXT"};
  for (int i = 0; i < 10; ++i) names.push_back({L"abcdefghi" + std::wstring(1, L'a' + i) + L".txt", false, expected[i]});
  return names;
}

// A name that fits is kept as it is. Truncation forces a ~n suffix (data.json becomes DATA~1.JSO),
// but a character merely replaced by an underscore does not (a+b.c becomes A_B.C). Inside one
// case, earlier names occupy the set, so a/b becomes A_B~1 because a\b already took A_B. com10 and
// console are not device names and stay as they are. A name already in ~n form is kept when free;
// the later ABCDEF~1.TXT gets ~4 because ~1 to ~3 are taken.
const ShortNameCase kShortNameCases[] = {
    {"FitsAsItIs", {{L"readme.txt", false, "README.TXT"}, {L"COMMAND.COM", false, "COMMAND.COM"}}},
    {"LongNameWithBlanks", {{L"Long File Name.text", false, "LONG_F~1.TEX"}}},
    {"LongExtensionAlone", {{L"data.json", false, "DATA~1.JSO"}}},
    {"SeveralDotsSplitAtTheLast", {{L"archive.tar.gz", false, "ARCHIV~1.GZ"}, {L"a.b.c", false, "A_B.C"}}},
    {"OutsideTheCharacterSet", {{L"a+b.c", false, "A_B.C"}, {L"+++", false, "___"}, {L"x=y;z", false, "X_Y_Z"}}},
    {"AllowedPunctuationStays", {{L"!#$%&'()", false, "!#$%&'()"}, {L"-@^_`{}~", false, "-@^_`{}~"}}},
    {"ReservedDeviceNames",
     {{L"con.txt", false, "_CON.TXT"},
      {L"clock$", false, "_CLOCK$"},
      {L"nul", true, "_NUL"},
      {L"Lpt9.doc", false, "_LPT9.DOC"},
      {L"aux", false, "_AUX"},
      {L"com10", false, "COM10"},
      {L"console", false, "CONSOLE"}}},
    {"LeadingDots",
     {{L".profile", false, "_PROFILE"}, {L".a", false, "_A"}, {L"..x", false, "_.X"}, {L".git", true, "_GIT"}}},
    {"DirectoriesAreNeverSplit", {{L"my.dir", true, "MY_DIR"}, {L"a.b", true, "A_B"}}},
    {"TrailingDotGivesNoExtension", {{L"notes.", false, "NOTES"}}},
    {"BlanksAndSeparators",
     {{L" lead", false, "_LEAD"},
      {L"tab\there", false, "TAB_HERE"},
      {L"a\\b", false, "A_B"},
      {L"a/b", false, "A_B~1"},
      {std::wstring(L"n\0l", 3), false, "N_L"},
      {L"x\x01y.z", false, "X_Y.Z"}}},
    {"NonAsciiBecomesUnderscore",
     {{L"caf\u00e9.txt", false, "CAF_.TXT"},
      {L"\u65e5\u672c\u8a9e.doc", false, "___.DOC"},
      {L"na\u00efve r\u00e9sum\u00e9.text", false, "NA_VE_~1.TEX"},
      {L"\u00dcn\u00efc\u00f6d\u00e9", true, "_N_C_D_"},
      {L"\u0131i", false, "_I"},
      {L"\U0001F600.txt", false, "_.TXT"}}},
    {"CaseOnlyCollisions",
     {{L"ABC", false, "ABC"},
      {L"abc", false, "ABC~1"},
      {L"Abc", false, "ABC~2"},
      {L"Readme.TXT", false, "README.TXT"},
      {L"README.txt", false, "README~1.TXT"}}},
    {"TildeSequenceToTen", TenCollidingNames()},
    {"NumberedNamesAlreadyTaken",
     {{L"LONGFI~1.TXT", false, "LONGFI~1.TXT"},
      {L"longfilename.txt", false, "LONGFI~2.TXT"},
      {L"ABCDEF~2.TXT", false, "ABCDEF~2.TXT"},
      {L"abcdefghij.txt", false, "ABCDEF~1.TXT"},
      {L"abcdefghik.txt", false, "ABCDEF~3.TXT"},
      {L"ABCDEF~1.TXT", false, "ABCDEF~4.TXT"}}},
    {"CollidingDirectoriesAndFiles", {{L"Program Files", true, "PROGRA~1"}, {L"Program Files.x", false, "PROGRA~1.X"}}},
    {"EmptyName", {{L"", false, "FILE"}}},
};

void PrintTo(const ShortNameCase& c, std::ostream* os) { *os << c.name; }

class ShortNames : public ::testing::TestWithParam<ShortNameCase> {};

// One ShortNameSet is shared across the case's entries, so each name is made against every name
// given before it in list order.
TEST_P(ShortNames, GivenInChildOrder) {
  ShortNameSet used;
  for (const Name& entry : GetParam().entries) {
    const ShortNameField field = MakeUniqueShortName(entry.longName, entry.isDirectory, used);
    EXPECT_EQ(ShortNameText(field), entry.expected);
    // Besides its blank padding a name field holds only characters DOS
    // accepts: never a dot, backslash, control byte or byte above 7Fh.
    for (char c : field) {
      // Casting first makes bytes above 7Fh test as large values rather than negative chars.
      const auto u = static_cast<unsigned char>(c);
      if (c != ' ') {
        EXPECT_TRUE(u > 0x20 && u < 0x7F && c != '.' && c != '\\' && c != '/') << entry.expected;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortNames, ::testing::ValuesIn(kShortNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShortNames, RunOutAfterTheLastNumber) {
  ShortNameSet used;
  // 999,999 calls use up ~1 to ~999999 for COLLIS with extension TEX. A name with extension TX
  // still gets ~1, since it does not collide, and the next .text name must throw.
  for (int i = 0; i < 999'999; ++i) MakeUniqueShortName(L"collision.text", false, used);
  EXPECT_EQ(ShortNameText(MakeUniqueShortName(L"collision.tx", false, used)), "COLLIS~1.TX");
  try {
    MakeUniqueShortName(L"collision.text", false, used);
    FAIL() << "a millionth colliding name was given";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Too many colliding DOS 8.3 names in one directory.");
  }
}

TEST(FolderOrder, DirectoriesFirstThenNamesWithoutAsciiCase) {
  std::vector<FolderEntry> entries;
  for (const auto& [name, isDirectory] : std::vector<std::pair<std::wstring, bool>>{
           {L"gamma", false}, {L"abc", false}, {L"Beta", false}, {L"zeta", true}, {L"alpha", false},
           {L"ABC", false}, {L"_under", false}, {L"Alpha2", true}, {L"alph", false}}) {
    FolderEntry e;
    e.name = name;
    e.isDirectory = isDirectory;
    e.isFile = !isDirectory;
    entries.push_back(e);
  }
  // Directories come first (Alpha2, zeta), then the rest by name without ASCII case, so alph
  // precedes alpha as its prefix. std::sort is not stable, so ABC landing before abc shows the
  // comparator itself orders names that are equal without case.
  std::sort(entries.begin(), entries.end(), CompareFolderEntries);
  std::vector<std::wstring> order;
  for (const FolderEntry& e : entries) order.push_back(e.name);
  // "_" (5Fh) sorts before the letters, which compare as lower case.
  const std::vector<std::wstring> expected = {L"Alpha2", L"zeta", L"_under", L"ABC", L"abc",
                                              L"alph",   L"alpha", L"Beta",  L"gamma"};
  EXPECT_EQ(order, expected);
}

// Returns Windows FILETIME: 100-nanosecond ticks since 1601-01-01 UTC. 11,644,473,600 is the
// number of seconds from 1601 to 1970, so 1970-01-01 00:00 gives 116,444,736,000,000,000.
int64_t FileTimeOfUtc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  const int64_t unixSeconds = days.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
  return (unixSeconds + 11'644'473'600) * 10'000'000;
}

TEST(FatTimeStamps, YearsClampedIntoTheFatRange) {
  struct Case {
    const char* name;
    int64_t fileTime;
    int year, month, day;
  };
  // Noon UTC keeps the date in every usual time zone.
  const Case cases[] = {
      {"before 1980", FileTimeOfUtc(1975, 6, 1, 12, 0, 0), 1980, 6, 1},
      {"after 2107", FileTimeOfUtc(2120, 3, 15, 12, 0, 0), 2107, 3, 15},
      {"leap day moved to a year without one", FileTimeOfUtc(2112, 2, 29, 12, 0, 0), 2107, 2, 28},
      {"leap day kept", FileTimeOfUtc(2024, 2, 29, 12, 0, 0), 2024, 2, 29},
      {"in range", FileTimeOfUtc(1999, 12, 31, 12, 0, 0), 1999, 12, 31},
  };
  for (const Case& c : cases) {
    const FatTimeStamp stamp = FatTimeOf(c.fileTime);
    EXPECT_EQ(stamp.date >> 9, c.year - 1980) << c.name;
    EXPECT_EQ((stamp.date >> 5) & 15, c.month) << c.name;
    EXPECT_EQ(stamp.date & 31, c.day) << c.name;
  }
  // Seconds are stored halved; every time zone moves time by whole minutes.
  EXPECT_EQ(FatTimeOf(FileTimeOfUtc(2001, 7, 4, 12, 34, 59)).time & 31, 29);
  // 9,999,999 ticks is just under one second, so 59.9999999 s still halves to 29: the fraction is
  // dropped.
  EXPECT_EQ(FatTimeOf(FileTimeOfUtc(2001, 7, 4, 12, 34, 59) + 9'999'999).time & 31, 29);
  EXPECT_EQ((FatTimeOf(FileTimeOfUtc(2001, 7, 4, 12, 34, 59)).time >> 5) & 63, 34);
  // An unknown time becomes time 0 and date 1980-01-01: year field 0, month 1, day 1.
  const FatTimeStamp unknown = FatTimeOf(kUnknownFileTime);
  EXPECT_EQ(unknown.time, 0);
  EXPECT_EQ(unknown.date, (1 << 5) | 1);
}

// Short names of a node's direct children, in stored order.
std::vector<std::string> ChildNames(const Node& node) {
  std::vector<std::string> names;
  for (const auto& child : node.children) names.push_back(ShortNameText(child->shortName));
  return names;
}

// The root is marked a directory with its host path before scanning, and short names are given
// only after the whole tree is scanned.
Node ScanAndName(const fs::path& folder, FolderCounts& counts) {
  Node root;
  root.isDirectory = true;
  root.hostPath = folder;
  ScanFolderNode(root, counts);
  AssignShortNamesRecursive(root);
  return root;
}

TEST(FolderScan, WalksDepthFirstInChildOrderAndCounts) {
  TempDir dir;
  const fs::path top = dir.File("top");
  fs::create_directories(top / "zeta" / "inner");
  fs::create_directories(top / "Empty Folder");
  test_support::WriteBytes(top / "gamma", {1, 2, 3});
  test_support::WriteBytes(top / "Beta", {});
  test_support::WriteBytes(top / "alpha", std::vector<uint8_t>(1000, 7));
  test_support::WriteBytes(top / "zeta" / "inner" / "deep file.dat", {9});
  FolderCounts counts;
  Node root = ScanAndName(top, counts);
  // Directories come first, sorted without case, then files: Empty Folder and zeta, then alpha,
  // Beta and gamma.
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"EMPTY_~1", "ZETA", "ALPHA", "BETA", "GAMMA"}));
  // The three directories are Empty Folder, zeta and zeta/inner; the root is not counted. The four
  // files total 3 + 0 + 1,000 + 1 = 1,004 bytes.
  EXPECT_EQ(counts.directoryCount, 3u);
  EXPECT_EQ(counts.fileCount, 4u);
  EXPECT_EQ(counts.totalBytes, 1004u);
  EXPECT_EQ(counts.nodesWithData, 6u);  // three directories, three non-empty files
  std::vector<Node*> list;
  // The flattened list is pre-order without the root: a folder, then its contents, then the next
  // sibling.
  FlattenNodes(root, list);
  std::vector<std::string> preOrder;
  for (const Node* n : list) preOrder.push_back(ShortNameText(n->shortName));
  EXPECT_EQ(preOrder, (std::vector<std::string>{"EMPTY_~1", "ZETA", "INNER", "DEEP_F~1.DAT", "ALPHA", "BETA",
                                                "GAMMA"}));
  // list[3] is deep file.dat, and its parent pointer is inner at list[2].
  EXPECT_EQ(list[3]->size, 1u);
  EXPECT_EQ(list[3]->parent, list[2]);
}

TEST(FolderScan, DepthIsBoundedWithAMessageNamingTheLimit) {
  TempDir dir;
  fs::path path = dir.File("d");
  // kMaxFolderDepth nested x folders below d hold one file. All of them are accepted and counted,
  // with the root excluded.
  for (int level = 0; level < kMaxFolderDepth; ++level) path /= "x";
  fs::create_directories(path);
  test_support::WriteBytes(path / "f", {1});
  FolderCounts counts;
  Node root = ScanAndName(dir.File("d"), counts);
  EXPECT_EQ(counts.directoryCount, static_cast<uint64_t>(kMaxFolderDepth));
  // One folder more than the limit must be refused, and the message must name the limit of 64.
  fs::create_directories(path / "y");
  try {
    FolderCounts again;
    ScanAndName(dir.File("d"), again);
    FAIL() << "a folder one level too deep was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("too deep for this FAT16 mapper (limit 64 levels)"), std::string::npos)
        << e.what();
  }
}

#ifndef _WIN32
TEST(FolderScan, LinksAreFollowedBrokenOnesSkippedAndCyclesRefused) {
  TempDir dir;
  const fs::path top = dir.File("top");
  fs::create_directories(top / "sub");
  fs::create_directories(dir.File("elsewhere"));
  test_support::WriteBytes(dir.File("elsewhere") / "far.txt", {1, 2});
  test_support::WriteBytes(top / "sub" / "a.txt", {3});
  // linked and alias.txt are followed to their targets. broken points nowhere and self points to
  // itself; both are left out without an error.
  fs::create_symlink(dir.File("elsewhere"), top / "linked");
  fs::create_symlink(top / "sub" / "a.txt", top / "alias.txt");
  fs::create_symlink(top / "missing", top / "broken");
  fs::create_symlink(top / "self", top / "self");
  FolderCounts counts;
  const Node root = ScanAndName(top, counts);
  // Directories come first (LINKED, SUB), then ALIAS.TXT. The three files are far.txt through
  // linked, a.txt in sub, and alias.txt.
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"LINKED", "SUB", "ALIAS.TXT"}));
  EXPECT_EQ(counts.fileCount, 3u);

  // back leads from inside top to top itself, forming a cycle, so the error must say so and name
  // the link.
  fs::create_directory_symlink(top, top / "sub" / "back");
  try {
    FolderCounts again;
    ScanAndName(top, again);
    FAIL() << "a link cycle was walked";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("link back into itself"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("back"), std::string::npos) << e.what();
  }
}

TEST(FolderScan, NamesDifferingOnlyInCaseGetStableDistinctNames) {
  TempDir dir;
  const fs::path top = dir.File("top");
  fs::create_directories(top);
  // Created in an order that differs from the sorted one.
  for (const char* name : {"abc", "ABC", "aBc", "Readme.txt", "README.TXT"}) test_support::WriteBytes(top / name, {1});
  // Both scans must give the same pairs. Names equal without case are ordered upper case first;
  // the first keeps the plain name and the rest are numbered in that order, whatever the creation
  // order.
  for (int build = 0; build < 2; ++build) {
    FolderCounts counts;
    const Node root = ScanAndName(top, counts);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& child : root.children) pairs.emplace_back(child->hostPath.filename().string(),
                                                               ShortNameText(child->shortName));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ABC", "ABC"}, {"aBc", "ABC~1"}, {"abc", "ABC~2"}, {"README.TXT", "README.TXT"}, {"Readme.txt", "README~1.TXT"}};
    EXPECT_EQ(pairs, expected);
  }
}
#endif

}  // namespace
}  // namespace qel
