// The folder image checked by independent tools: fsck.fat finds the
// partition sound, and mtools lists the expected short names and copies out
// every file with its bytes unchanged.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/folder_fat16.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test_support::Quoted;
using test_support::RunQuiet;
using test_support::RunStatus;
using test_support::TempDir;

// One file of the fixture: host is its path under the folder on the host, and shortPath is both
// what mdir must print after "::/" and the path where mcopy's copy is compared.
struct MappedFile {
  std::string host;       // below the folder
  std::string shortPath;  // as DOS sees it
  size_t size;
};

// Covers an exact collision, where "case/ABC" against "case/abc" gives the second a "~1" tail, and
// sizes from zero to past 3 MiB. The list order is also the order in which SetUp hands out content
// seeds.
std::vector<MappedFile> Fixture() {
  std::vector<MappedFile> files = {
      {"readme.txt", "README.TXT", 40},
      {"Long File Name.text", "LONG_F~1.TEX", 1500},
      {"empty.dat", "EMPTY.DAT", 0},
      {"con.txt", "_CON.TXT", 3},
      {".profile", "_PROFILE", 17},
      {"caf\xC3\xA9 menu.txt", "CAF__M~1.TXT", 99},
      {"docs/manual.doc", "DOCS/MANUAL.DOC", 513},
      {"docs/notes/more notes.txt", "DOCS/NOTES/MORE_N~1.TXT", 5000},
      {"games/game.exe", "GAMES/GAME.EXE", 70'000},
      {"big/blob.bin", "BIG/BLOB.BIN", 3 * 1024 * 1024 + 7},
      {"case/ABC", "CASE/ABC", 1},
      {"case/abc", "CASE/ABC~1", 2},
  };
  // Ten names share their first nine letters. Once the tail needs two digits the base gives up a
  // letter: i = 0 gives "abcdefghia.txt" as "TILDE/ABCDEF~1.TXT", and i = 9 gives "abcdefghij.txt"
  // as "TILDE/ABCDE~10.TXT", with sizes 10 to 19.
  for (int i = 0; i < 10; ++i) {
    const std::string suffix = std::to_string(i + 1);
    files.push_back({"tilde/abcdefghi" + std::string(1, static_cast<char>('a' + i)) + ".txt",
                     "TILDE/" + std::string(i < 9 ? "ABCDEF~" : "ABCDE~") + suffix + ".TXT", 10u + i});
  }
  // Enough entries that the directory spans several clusters.
  for (int i = 0; i < 300; ++i) {
    char name[24];
    // Zero-padded numbers give file000.bin to file299.bin, each a valid short name once
    // uppercased. Sizes are i * 37, so file000.bin is empty and file299.bin holds 11063 bytes.
    std::snprintf(name, sizeof name, "file%03d.bin", i);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    files.push_back({std::string("many/") + name, "MANY/" + upper, static_cast<size_t>(i * 37)});
  }
  return files;
}

class FolderImageTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP ends SetUp and marks the test skipped, so the body never runs on a host lacking
    // any of these tools.
    for (const char* tool : {"fsck.fat", "mdir", "mcopy", "cmp", "dd"}) {
      if (!test_support::ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    files = Fixture();
    // Each file takes the next seed, so a copy landing under the wrong short name fails cmp.
    uint32_t seed = 100;
    for (const MappedFile& f : files) {
      const fs::path path = dir.File("folder") / fs::path(f.host);
      fs::create_directories(path.parent_path());
      test_support::WriteBytes(path, test_support::PatternBytes(f.size, seed++));
    }
    // An empty directory is added after the files; the listing test expects it as "EMPTY_~1/".
    fs::create_directories(dir.File("folder") / "empty folder");
    const FolderFat16Result result = BuildFolderFat16(dir.WideFile("folder"));
    test_support::WriteBytes(image, result.device->Bytes());
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  }

  // The partition as mtools addresses it: 63 sectors into the disk.
  std::string Drive() const { return Quoted(image) + "@@32256"; }

  TempDir dir;
  std::vector<MappedFile> files;
  // Declared after dir, so dir is already constructed when this initializer calls dir.File.
  const fs::path image = dir.File("disk.img");
};

TEST_F(FolderImageTools, FsckFindsNoError) {
  const fs::path partition = dir.File("partition.img");
  // fsck.fat is given the bare volume, so dd drops the 63 sectors of 512 bytes ahead of it.
  ASSERT_TRUE(RunQuiet("dd if=" + Quoted(image) + " of=" + Quoted(partition) + " bs=512 skip=63"));
  const fs::path report = dir.File("fsck.txt");
  // The braces send fsck's own output into the report file. -n keeps fsck from changing anything,
  // and a nonzero status prints the report.
  const int status = RunStatus("{ fsck.fat -n " + Quoted(partition) + " >" + Quoted(report) + " 2>&1; }");
  const std::vector<uint8_t> text = test_support::ReadBytes(report);
  EXPECT_EQ(status, 0) << std::string(text.begin(), text.end());
}

TEST_F(FolderImageTools, MtoolsListsTheShortNamesAndCopiesEveryByte) {
  const fs::path listing = dir.File("listing.txt");
  ASSERT_TRUE(RunQuiet("{ mdir -i " + Drive() + " -/ -b :: >" + Quoted(listing) + "; }"));
  const std::vector<uint8_t> bytes = test_support::ReadBytes(listing);
  const std::string text(bytes.begin(), bytes.end());
  // The trailing newline keeps a name from matching as a prefix of a longer one, such as
  // "CASE/ABC" inside "CASE/ABC~1".
  for (const MappedFile& f : files) EXPECT_NE(text.find("::/" + f.shortPath + "\n"), std::string::npos) << f.shortPath;
  EXPECT_NE(text.find("::/EMPTY_~1/\n"), std::string::npos) << text;

  const fs::path out = dir.File("out");
  fs::create_directories(out);
  ASSERT_TRUE(RunQuiet("mcopy -i " + Drive() + " -s -n -m '::/*' " + Quoted(out)));
  for (const MappedFile& f : files) {
    // Compares each host original byte for byte with its copy under the short path.
    EXPECT_TRUE(RunQuiet("cmp " + Quoted(dir.File("folder") / fs::path(f.host)) + " " +
                         Quoted(out / fs::path(f.shortPath))))
        << f.host << " as " << f.shortPath;
  }
}

}  // namespace
}  // namespace qel
#endif
