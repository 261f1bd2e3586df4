// The folder disk image: its layouts and limits, the structures written for
// a real folder (read back with a small FAT reader), the refusals, and that
// nothing the guest writes reaches the host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "machine/machine.h"
#include "storage/folder_fat16.h"
#include "tests/storage/fat16_reader.h"
#include "tests/storage/storage_test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qel {
namespace {

namespace fs = std::filesystem;
using test_support::Fat16Reader;
using test_support::FatEntry;
using test_support::TempDir;

// Sizes in the layout table and the 100 MiB test are whole multiples of this 1,048,576-byte unit.
constexpr uint64_t kMiB = 1024 * 1024;

// The runtime_error text of a failed build, or "" when the build succeeds.
std::string BuildError(const fs::path& folder) {
  // Only std::runtime_error is caught, so any other exception escapes and fails the calling test
  // instead of being read as a refusal.
  try {
    BuildFolderFat16(folder.wstring());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A single one-byte file yields the smallest disk. 33,264 sectors is 33 cylinders of 16 heads × 63
// sectors, and 33,264 × 512 = 17,031,168 bytes, which divided by 1,048,576 gives the "16.2 MB" in
// the summary. The device has no host path behind it, yet it still accepts writes.
TEST(FolderImage, OneByteFileGivesTheSmallestDisk) {
  TempDir dir;
  fs::create_directories(dir.File("one"));
  test_support::WriteBytes(dir.File("one") / "a.bin", {0x5A});
  const FolderFat16Result result = BuildFolderFat16(dir.WideFile("one"));
  EXPECT_EQ(result.fileCount, 1u);
  EXPECT_EQ(result.directoryCount, 0u);
  EXPECT_EQ(result.totalBytes, 1u);
  EXPECT_EQ(result.summary, L"FAT16 folder snapshot: 1 files, 0 directories, 16.2 MB");
  EXPECT_EQ(result.device->DisplayName(), L"Folder: one");
  EXPECT_FALSE(result.device->IsReadOnly());
  EXPECT_TRUE(result.device->Path().empty());
  ASSERT_EQ(result.device->SectorCount(), 33'264u);

  const std::vector<uint8_t>& disk = result.device->Bytes();
  Fat16Reader fat(disk);
  // Master boot record: one inactive FAT16 partition at 63, ending at the
  // disk's last sector (cylinder 32, head 15, sector 63).
  EXPECT_EQ(std::memcmp(disk.data() + 5, "QEL FOLDER DRIVE - NON BOOTABLE", 31), 0);
  // Booted as the only hard disk, it ends at once in INT 18h and halts.
  EXPECT_EQ(std::vector<uint8_t>(disk.begin(), disk.begin() + 5), (std::vector<uint8_t>{0xCD, 0x18, 0xF4, 0xEB, 0xFD}));
  // The 16-byte partition entry holds these fields in order. Status is 0, and start CHS (head 1,
  // sector 1, cylinder 0) is LBA 63. Then come type 06h, the end CHS and start LBA 63 in
  // little-endian order. The length B1h 81h reads as 0x81B1 = 33,201 sectors, which is 33,264 −
  // 63.
  const std::vector<uint8_t> partition(disk.begin() + 446, disk.begin() + 462);
  EXPECT_EQ(partition, (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x00, 0x06, 15, 63, 32, 63, 0, 0, 0, 0xB1, 0x81, 0,
                                             0}));
  // The other three partition slots stay zero.
  EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 462, disk.begin() + 510), std::vector<uint8_t>(48, 0));
  EXPECT_EQ(disk[510], 0x55);
  EXPECT_EQ(disk[511], 0xAA);
  // Sectors 1 to 62, between the MBR and the partition, are all zero.
  EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 512, disk.begin() + 63 * 512), std::vector<uint8_t>(62 * 512, 0));

  // Boot sector.
  const uint8_t* boot = disk.data() + 63 * 512;
  // The boot sector starts with a short jump over the parameter block (EB 3C 90), then the
  // eight-byte OEM name.
  EXPECT_EQ(std::memcmp(boot, "\xEB\x3C\x90QELFAT16", 11), 0);
  // The 16-bit bytes-per-sector field at offset 11 opens the BIOS parameter block.
  EXPECT_EQ(fat.U16(63 * 512 + 11), 512u);
  EXPECT_EQ(fat.sectorsPerCluster, 1u);
  EXPECT_EQ(fat.reservedSectors, 1u);
  EXPECT_EQ(fat.fatCount, 2u);
  EXPECT_EQ(fat.rootEntries, 1024u);
  // Offset 19 is the 16-bit total sector count. 33,201 fits below 65,536, so the 32-bit count at
  // offset 32 stays 0.
  EXPECT_EQ(fat.U16(63 * 512 + 19), 33'201u);
  // F8h is the media byte for a fixed disk, and it reappears as the low byte of FAT entry 0.
  EXPECT_EQ(boot[21], 0xF8);
  // 32,878 clusters plus the two reserved entries take 65,760 bytes at two bytes each. That is
  // 128.4 sectors, rounded up to 129.
  EXPECT_EQ(fat.sectorsPerFat, 129u);
  // The geometry fields give 63 sectors per track, 16 heads and 63 hidden sectors before the
  // partition, all matching the MBR.
  EXPECT_EQ(fat.U16(63 * 512 + 24), 63u);
  EXPECT_EQ(fat.U16(63 * 512 + 26), 16u);
  EXPECT_EQ(fat.U32(63 * 512 + 28), 63u);
  EXPECT_EQ(fat.U32(63 * 512 + 32), 0u);
  // Drive number 80h and extended boot signature 29h, which marks the serial, label and type
  // fields that follow as present.
  EXPECT_EQ(boot[36], 0x80);
  EXPECT_EQ(boot[38], 0x29);
  EXPECT_EQ(fat.U32(63 * 512 + 39), 0x51454C01u);
  // An eleven-byte label and an eight-byte type are followed by the boot code at offset 62. That
  // code begins with CD 18, so booting the partition itself also ends in INT 18h.
  EXPECT_EQ(std::memcmp(boot + 43, "WINDOWS D  FAT16   \xCD\x18", 21), 0);
  EXPECT_EQ(boot[510], 0x55);
  EXPECT_EQ(boot[511], 0xAA);

  // FATs at 64 and 193, root directory at 322, data at 386.
  EXPECT_EQ(fat.fatStart, 64u);
  // The root sits at 193 + 129 = 322, and its 1,024 entries of 32 bytes fill 64 sectors, so data
  // begins at 386. The partition's 33,201 sectors minus 1 reserved, 258 FAT and 64 root sectors
  // leave 32,878 one-sector clusters.
  EXPECT_EQ(fat.rootStart, 322u);
  EXPECT_EQ(fat.dataStart, 386u);
  // Entries 0 and 1 are reserved (the media byte, then all ones). Cluster 2 holds the one-byte
  // file and ends its chain at once, and cluster 3 is free.
  EXPECT_EQ(fat.FatEntryOf(0), 0xFFF8);
  EXPECT_EQ(fat.FatEntryOf(1), 0xFFFF);
  EXPECT_EQ(fat.FatEntryOf(2), 0xFFFF);
  EXPECT_EQ(fat.FatEntryOf(3), 0);
  // The second FAT is a byte-for-byte copy of the first.
  EXPECT_TRUE(std::equal(disk.begin() + 64 * 512, disk.begin() + 193 * 512, disk.begin() + 193 * 512));

  // Cluster 0 lists the fixed root directory. The volume label comes first, with attribute 08h and
  // no cluster, followed by the file with the archive attribute 20h.
  const std::vector<FatEntry> root = fat.List(0);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].name, "WINDOWS D");
  EXPECT_EQ(root[0].attribute, 0x08);
  EXPECT_EQ(root[0].firstCluster, 0);
  EXPECT_EQ(root[1].name, "A.BIN");
  EXPECT_EQ(root[1].attribute, 0x20);
  EXPECT_EQ(root[1].firstCluster, 2);
  EXPECT_EQ(root[1].size, 1u);
  // Cluster 2 is data sector 386. The byte after the file's single byte is zero-filled.
  EXPECT_EQ(disk[386 * 512], 0x5A);
  EXPECT_EQ(disk[386 * 512 + 1], 0);
}

// One row of the layout table holds the host files reduced to their sizes. It also holds either
// the expected geometry or, when totalSectors is 0, the exact refusal text. Every accepted total
// here is a whole number of 1,008-sector cylinders (16 heads × 63).
struct LayoutCase {
  const char* name;
  std::vector<uint64_t> fileSizes;  // files in the root
  uint32_t totalSectors;            // 0: refused with `error`
  uint32_t sectorsPerCluster, sectorsPerFat, clusterCount;
  const char* error;
};

// Lets gtest print the case name instead of a byte dump of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Trace of HundredMiB: 213,696 − 63 = 213,633 partition sectors. Subtracting 1 reserved, 418 FAT
// and 64 root sectors leaves 213,150, which is 53,287 four-sector clusters. (53,287 + 2) × 2 bytes
// then need 209 FAT sectors. LargestFile uses 1,032,192 = 1,024 × 1,008 sectors.
const LayoutCase kLayoutCases[] = {
    {"OneByte", {1}, 33'264, 1, 129, 32'878, nullptr},
    {"OneEmptyFileTakesNoCluster", {0}, 33'264, 1, 129, 32'878, nullptr},
    {"HundredMiB", {100 * kMiB}, 213'696, 4, 209, 53'287, nullptr},
    {"ThousandFilesOf100KB", std::vector<uint64_t>(1000, 104'857), 221'760, 4, 217, 55'299, nullptr},
    {"FourHundredEightyMiB", {480 * kMiB}, 991'872, 16, 243, 61'953, nullptr},
    {"LargestFile", {524'283'904}, 1'032'192, 16, 252, 64'472, nullptr},
    {"LargestFilePlusOne", {524'283'905}, 0, 0, 0, 0, kFolderTooLargeMessage},
    {"FiveHundredMiB", {500 * kMiB}, 0, 0, 0, 0, kFolderTooLargeMessage},
    {"FourGiB", {4096 * kMiB}, 0, 0, 0, 0, kFolderTooLargeMessage},
    {"SixtyThousandSmallFiles", std::vector<uint64_t>(60'000, 1), 488'880, 8, 239, 61'034, nullptr},
    // Each takes a cluster, and no disk size gives 65,000 clusters at once.
    {"SixtyFiveThousandSmallFiles", std::vector<uint64_t>(65'000, 1), 0, 0, 0, 0, kTooManyClustersMessage},
};

class FolderLayouts : public ::testing::TestWithParam<LayoutCase> {};

// The node list is built in memory with sizes only, so the layout choice is checked without a host
// folder. The counts are summed by hand to match.
TEST_P(FolderLayouts, SizeAndClusterSize) {
  const LayoutCase& c = GetParam();
  std::vector<std::unique_ptr<Node>> storage;
  std::vector<Node*> nodes;
  FolderCounts counts;
  for (uint64_t size : c.fileSizes) {
    storage.push_back(std::make_unique<Node>());
    storage.back()->size = size;
    nodes.push_back(storage.back().get());
    ++counts.fileCount;
    counts.totalBytes += size;
  }
  // A refused row must throw std::runtime_error with exactly the expected message; getting a
  // layout back fails the test.
  if (c.error != nullptr) {
    try {
      ChooseFolderLayout(nodes, counts);
      FAIL() << "a layout was found";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    return;
  }
  const FolderLayout layout = ChooseFolderLayout(nodes, counts);
  EXPECT_EQ(layout.totalSectors, c.totalSectors);
  // The partition starts after 63 sectors, so it is 63 sectors shorter than the disk.
  EXPECT_EQ(layout.partitionSectors, c.totalSectors - 63);
  EXPECT_EQ(layout.sectorsPerCluster, c.sectorsPerCluster);
  EXPECT_EQ(layout.sectorsPerFat, c.sectorsPerFat);
  EXPECT_EQ(layout.clusterCount, c.clusterCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderLayouts, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FolderLayouts, ClustersADirectoryAndAFileNeed) {
  struct Case {
    bool isDirectory;
    size_t children;
    uint64_t size;
    uint32_t sectorsPerCluster, clusters;
  };
  // A directory needs room for its children plus "." and "..", at 32 bytes each. 14 children make
  // 16 entries, exactly one 512-byte sector, while 15 spill into a second cluster. 1,022 children
  // make 1,024 entries, exactly one 64-sector cluster. A file needs its size rounded up to whole
  // clusters, and an empty file needs none; 513 bytes at one sector per cluster take 2.
  const Case cases[] = {
      {true, 0, 0, 1, 1},   {true, 14, 0, 1, 1},   {true, 15, 0, 1, 2},     {true, 1022, 0, 64, 1},
      {true, 1023, 0, 64, 2}, {false, 0, 0, 1, 0},  {false, 0, 1, 64, 1},    {false, 0, 512, 1, 1},
      {false, 0, 513, 1, 2},  {false, 0, 8192, 16, 1}, {false, 0, 8193, 16, 2},
  };
  for (const Case& c : cases) {
    Node node;
    node.isDirectory = c.isDirectory;
    for (size_t i = 0; i < c.children; ++i) node.children.push_back(std::make_unique<Node>());
    node.size = c.size;
    EXPECT_EQ(ClustersNeeded(node, c.sectorsPerCluster), c.clusters)
        << c.isDirectory << " " << c.children << " " << c.size << " " << c.sectorsPerCluster;
  }
}

// A tree with subfolders, empty files and folders, names that need
// numbering, and files that span clusters.
struct HostFile {
  const char* path;  // host path below the folder, '/'-separated
  size_t size;
};

// The sizes cross cluster edges on the smallest disk: 513 is one byte over a sector, 1,500 and
// 5,000 span several clusters, and 70,000 spans many. The blank and long names force numbered
// short names.
const HostFile kTree[] = {
    {"readme.txt", 40},
    {"Long File Name.text", 1500},
    {"empty.dat", 0},
    {"docs/manual.doc", 513},
    {"docs/notes/deep.txt", 2},
    {"docs/notes/more notes.txt", 5000},
    {"games/game.exe", 70'000},
};

// The empty folder is made first. Each file gets its own pattern seed, counting up from 1 in table
// order.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "empty folder");
  uint32_t seed = 1;
  for (const HostFile& f : kTree) {
    const fs::path path = root / fs::path(f.path);
    fs::create_directories(path.parent_path());
    test_support::WriteBytes(path, test_support::PatternBytes(f.size, seed++));
  }
}

TEST(FolderImage, DirectoriesChainsAndContentsMatchTheHost) {
  TempDir dir;
  const fs::path root = dir.File("tree");
  MakeTree(root);
  const FolderFat16Result result = BuildFolderFat16(root.wstring());
  EXPECT_EQ(result.fileCount, 7u);
  // Four directories are counted: docs, docs/notes, games and the empty folder; the root itself is
  // not.
  EXPECT_EQ(result.directoryCount, 4u);
  EXPECT_EQ(result.totalBytes, 40u + 1500 + 513 + 2 + 5000 + 70'000);
  const std::vector<uint8_t>& disk = result.device->Bytes();
  Fat16Reader fat(disk);

  std::vector<std::string> rootNames;
  for (const FatEntry& e : fat.List(0)) rootNames.push_back(e.name);
  // Root order is the volume label, then directories, then files, each group sorted by name
  // without case. That is why EMPTY.DAT precedes LONG_F~1.TEX.
  EXPECT_EQ(rootNames, (std::vector<std::string>{"WINDOWS D", "DOCS", "EMPTY_~1", "GAMES", "EMPTY.DAT", "LONG_F~1.TEX",
                                                 "README.TXT"}));

  // Every directory starts with "." (itself) and ".." (its parent, 0 for
  // the root), stamped with its own time.
  const FatEntry docs = fat.Find(0, "DOCS");
  const FatEntry notes = fat.Find(docs.firstCluster, "NOTES");
  // Each pair is a directory and the cluster its ".." must hold: 0 for docs, which sits in the
  // root, and docs' own cluster for notes.
  for (const auto& [directory, parent] : {std::pair{docs, uint16_t{0}}, std::pair{notes, docs.firstCluster}}) {
    const std::vector<FatEntry> entries = fat.List(directory.firstCluster);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, ".");
    EXPECT_EQ(entries[0].firstCluster, directory.firstCluster);
    EXPECT_EQ(entries[0].attribute, 0x10);
    EXPECT_EQ(entries[1].name, "..");
    EXPECT_EQ(entries[1].firstCluster, parent);
    EXPECT_EQ(entries[0].date, directory.date);
    EXPECT_EQ(entries[1].date, directory.date);
  }
  // A directory with no children still gets one cluster, holding only "." and "..".
  const FatEntry emptyFolder = fat.Find(0, "EMPTY_~1");
  EXPECT_EQ(fat.Chain(emptyFolder.firstCluster).size(), 1u);
  EXPECT_EQ(fat.List(emptyFolder.firstCluster).size(), 2u);
  const FatEntry emptyFile = fat.Find(0, "EMPTY.DAT");
  // A zero-length file has no cluster, so its first-cluster field is 0.
  EXPECT_EQ(emptyFile.firstCluster, 0);
  EXPECT_EQ(emptyFile.size, 0u);

  // Contents, read through the FAT chains, equal the host files; clusters
  // run in pre-order and every chain is contiguous.
  const struct {
    uint16_t directory;
    const char* name;
    const char* host;
  } files[] = {
      {0, "README.TXT", "readme.txt"},
      {0, "LONG_F~1.TEX", "Long File Name.text"},
      {docs.firstCluster, "MANUAL.DOC", "docs/manual.doc"},
      {notes.firstCluster, "DEEP.TXT", "docs/notes/deep.txt"},
      {notes.firstCluster, "MORE_N~1.TXT", "docs/notes/more notes.txt"},
      {fat.Find(0, "GAMES").firstCluster, "GAME.EXE", "games/game.exe"},
  };
  for (const auto& f : files) {
    const FatEntry entry = fat.Find(f.directory, f.name);
    EXPECT_EQ(fat.ReadFile(entry), test_support::ReadBytes(root / fs::path(f.host))) << f.name;
    const std::vector<uint16_t> chain = fat.Chain(entry.firstCluster);
    // Consecutive cluster numbers show each file was laid down in one run.
    for (size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(chain[i], chain[i - 1] + 1) << f.name;
    // The chain's last cluster carries the end-of-chain mark 0xFFFF.
    EXPECT_EQ(fat.FatEntryOf(chain.back(), 1), 0xFFFF) << f.name;
  }
  // Directories sort before files and are placed in pre-order. So docs, first among them, takes
  // cluster 2, and its subfolder notes comes before the next root folder.
  EXPECT_EQ(docs.firstCluster, 2);  // the first directory in pre-order
  EXPECT_LT(docs.firstCluster, notes.firstCluster);
  EXPECT_LT(notes.firstCluster, fat.Find(0, "EMPTY_~1").firstCluster);
}

// A 100 MiB file pushes the partition past 65,535 sectors. The 16-bit count at offset 19 therefore
// becomes 0, the 32-bit count at offset 32 holds 213,633, and the partition type changes from 06h
// to 0Eh.
TEST(FolderImage, LargePartitionUsesTheLongSectorCount) {
  TempDir dir;
  fs::create_directories(dir.File("big"));
  const fs::path big = dir.File("big") / "big.bin";
  test_support::WriteBytes(big, {1, 2, 3});
  // Only the first three bytes are written; resizing fills the rest with zeros.
  fs::resize_file(big, 100 * kMiB);  // sparse where the host allows
  const FolderFat16Result result = BuildFolderFat16(dir.WideFile("big"));
  Fat16Reader fat(result.device->Bytes());
  EXPECT_EQ(result.device->SectorCount(), 213'696u);
  EXPECT_EQ(result.device->Bytes()[446 + 4], 0x0E);
  EXPECT_EQ(fat.partitionSectors, 213'633u);
  EXPECT_EQ(fat.U16(63 * 512 + 19), 0u);
  EXPECT_EQ(fat.U32(63 * 512 + 32), 213'633u);
  EXPECT_EQ(fat.sectorsPerCluster, 4u);
  EXPECT_EQ(fat.sectorsPerFat, 209u);
  const FatEntry entry = fat.Find(0, "BIG.BIN");
  EXPECT_EQ(entry.size, 100 * kMiB);
  // Four sectors per cluster is 2,048 bytes, so 104,857,600 bytes fill exactly 51,200 clusters.
  EXPECT_EQ(fat.Chain(entry.firstCluster).size(), 100 * kMiB / 2048);
  // Byte 2 of the file's first cluster is the 3 written before resizing.
  EXPECT_EQ(result.device->Bytes()[fat.ClusterOffset(entry.firstCluster) + 2], 3);
  // 213,696 × 512 = 109,412,352 bytes, shown as 104.3 when divided by 1,048,576.
  EXPECT_EQ(result.summary, L"FAT16 folder snapshot: 1 files, 0 directories, 104.3 MB");
}

TEST(FolderImage, RefusalsNameTheirLimit) {
  TempDir dir;
  const fs::path full = dir.File("full"), over = dir.File("over");
  fs::create_directories(full);
  // 1,023 empty files plus the volume label fill all 1,024 root entries.
  for (int i = 0; i < 1023; ++i) test_support::WriteBytes(full / ("f" + std::to_string(i)), {});
  // Copying a directory without options copies its top-level files, so over starts with the same
  // 1,023 files before getting one more.
  fs::copy(full, over);
  test_support::WriteBytes(over / "one more", {});
  // hollow holds only nested empty folders, which count as no files.
  fs::create_directories(dir.File("hollow") / "a" / "b");
  fs::create_directories(dir.File("hollow") / "c");
  fs::create_directories(dir.File("nothing"));
  test_support::WriteBytes(dir.File("plain.txt"), {1});

  struct Case {
    const char* name;
    fs::path folder;
    std::string error;
  };
  const Case cases[] = {
      {"1023 root entries", full, ""},
      {"1024 root entries", over, "Too many FAT16 root entries (limit 1023 plus the volume label)."},
      {"only empty folders", dir.File("hollow"), "The selected folder contains no files."},
      {"empty folder", dir.File("nothing"), "The selected folder contains no files."},
      {"a file", dir.File("plain.txt"), "Selected path is not a folder."},
      {"a missing path", dir.File("missing"), "Selected path is not a folder."},
      {"below a file", dir.File("plain.txt") / "x", "Selected path is not a folder."},
  };
  // An empty expected error means the build must succeed.
  for (const Case& c : cases) EXPECT_EQ(BuildError(c.folder), c.error) << c.name;
}

#ifndef _WIN32
// Links a kernel attribute file into a test folder; false when the host has
// no such file.
bool LinkToKernelFile(const fs::path& at, const char* target) {
  std::error_code ec;
  // The error_code keeps a missing sysfs path from throwing; only a regular file there is linked.
  if (!fs::is_regular_file(target, ec)) return false;
  fs::create_symlink(target, at);
  return true;
}

// A file the builder cannot read is left out of the disk and named in the
// skip list; the rest of the folder maps, and the skipped file's clusters
// are free again. Only when nothing at all could be read is the build
// refused. As root no permission stops a read, so kernel attribute files
// stand in: a write-only one cannot be opened, and one that claims a page
// of size gives less.
TEST(FolderImage, UnreadableFilesAreSkippedAndTheRestMaps) {
  // Under effective uid 0 a file with no permissions can still be opened. Each case's root path
  // therefore links a kernel attribute file instead, or skips the case.
  const bool privileged = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool (*make)(const fs::path& at, bool privileged);
  };
  const Case cases[] = {
      {"a file that cannot be opened",
       [](const fs::path& at, bool root) {
         if (root) return LinkToKernelFile(at, "/sys/bus/platform/drivers_probe");
         test_support::WriteBytes(at, {1, 2, 3, 4});
         // Clearing every permission bit makes the open fail for an unprivileged user.
         fs::permissions(at, fs::perms::none);
         return true;
       }},
      {"an empty file that cannot be opened",
       [](const fs::path& at, bool root) {
         // As root an empty file with no permissions still opens, so this case is skipped there.
         if (root) return false;
         test_support::WriteBytes(at, {});
         fs::permissions(at, fs::perms::none);
         return true;
       }},
      {"a file that reads shorter than its size",
       [](const fs::path& at, bool) { return LinkToKernelFile(at, "/sys/kernel/mm/transparent_hugepage/enabled"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir.File("f");
    fs::create_directories(folder / "sub");
    test_support::WriteBytes(folder / "good.txt", {'o', 'k'});
    const fs::path bad = folder / "sub" / "secret.bin";
    // A case the host cannot set up is skipped rather than failed.
    if (!c.make(bad, privileged)) continue;

    const FolderFat16Result result = BuildFolderFat16(folder.wstring());
    ASSERT_EQ(result.skipped.size(), 1u);
    // Skipped paths are given relative to the selected folder.
    EXPECT_EQ(result.skipped[0].path, (fs::path("sub") / "secret.bin").wstring());
    EXPECT_FALSE(result.skipped[0].reason.empty());
    // Only good.txt counts, with 2 bytes; the unreadable file adds to neither the file count nor
    // the byte total.
    EXPECT_EQ(result.fileCount, 1u);
    EXPECT_EQ(result.totalBytes, 2u);
    EXPECT_NE(result.summary.find(L", 1 files skipped"), std::wstring::npos) << WideToUtf8(result.summary);

    Fat16Reader fat(result.device->Bytes());
    EXPECT_EQ(fat.ReadFile(fat.Find(0, "GOOD.TXT")), (std::vector<uint8_t>{'o', 'k'}));
    const FatEntry sub = fat.Find(0, "SUB");
    const std::vector<FatEntry> inSub = fat.List(sub.firstCluster);
    ASSERT_EQ(inSub.size(), 2u) << "only . and ..";
    size_t used = 0;
    // Non-zero FAT entries are counted from cluster 2 on. Only the SUB directory's cluster and
    // good.txt's cluster may be in use, so any cluster set aside for the skipped file must have
    // been released.
    for (uint32_t cluster = 2; cluster < 4096; ++cluster) used += fat.FatEntryOf(cluster) != 0;
    EXPECT_EQ(used, 2u) << "the skipped file's clusters are free again";

    // With good.txt gone and a second unreadable file added, no file in the folder can be read, so
    // the build must be refused.
    fs::remove(folder / "good.txt");
    ASSERT_TRUE(c.make(folder / "other.bin", privileged));
    EXPECT_EQ(BuildError(folder), "None of the files in the selected folder could be read.");
  }
}
#endif

TEST(FolderImage, GuestWritesNeverReachTheHost) {
  TempDir dir;
  const fs::path folder = dir.File("f");
  fs::create_directories(folder);
  const std::vector<uint8_t> original = test_support::PatternBytes(3000, 5);
  test_support::WriteBytes(folder / "data.bin", original);
  const FolderFat16Result first = BuildFolderFat16(folder.wstring());
  Fat16Reader fat(first.device->Bytes());
  const FatEntry entry = fat.Find(0, "DATA.BIN");

  // The guest overwrites the file's clusters and the whole FAT.
  const std::vector<uint8_t> junk(64 * 512, 0xEE);
  const uint64_t dataLba = fat.ClusterOffset(entry.firstCluster) / 512;
  // The smallest disk has one sector per cluster, so six sectors from the first cluster cover the
  // 3,000-byte file (5.9 sectors).
  ASSERT_TRUE(first.device->Write(dataLba, 6, junk.data()));
  ASSERT_TRUE(first.device->Write(64, 64, junk.data()));
  EXPECT_TRUE(first.device->Flush());
  // The host file is unchanged after the writes and the flush.
  EXPECT_EQ(test_support::ReadBytes(folder / "data.bin"), original);

  // A new build sees the host's current contents, the old one keeps its own.
  std::vector<uint8_t> changed = original;
  changed[0] ^= 0xFF;
  test_support::WriteBytes(folder / "data.bin", changed);
  // A fresh build reads the changed host file.
  const FolderFat16Result second = BuildFolderFat16(folder.wstring());
  Fat16Reader again(second.device->Bytes());
  EXPECT_EQ(again.ReadFile(again.Find(0, "DATA.BIN")), changed);
  // The first image still holds the guest's 0xEE bytes, so the two builds share no data.
  EXPECT_EQ(first.device->Bytes()[dataLba * 512], 0xEE);
}

// FAT dates pack (year − 1980) << 9, month << 5 and day. 1975 is clamped to 1980, giving a year
// field of 0, and 2001 gives 21. The hour is not checked because it depends on the local time
// zone.
TEST(FolderImage, EntriesCarryTheHostTimeStamps) {
  TempDir dir;
  const fs::path folder = dir.File("f");
  fs::create_directories(folder / "sub");
  test_support::WriteBytes(folder / "old.txt", {1});
  test_support::WriteBytes(folder / "new.txt", {2});
  using namespace std::chrono;
  auto at = [](int year, unsigned month, unsigned day, int hms) {
    const sys_seconds when = sys_days{std::chrono::year{year} / month / day} + seconds{hms};
    return file_clock::from_sys(when);
  };
  // Noon UTC keeps the date in every usual time zone.
  fs::last_write_time(folder / "old.txt", at(1975, 6, 1, 12 * 3600));
  fs::last_write_time(folder / "new.txt", at(2001, 7, 4, 12 * 3600 + 34 * 60 + 59));
#ifndef _WIN32
  // (The Windows standard library sets the times of files only.)
  fs::last_write_time(folder / "sub", at(1999, 12, 31, 12 * 3600));
#endif
  const FolderFat16Result result = BuildFolderFat16(folder.wstring());
  Fat16Reader fat(result.device->Bytes());
  const FatEntry old = fat.Find(0, "OLD.TXT"), recent = fat.Find(0, "NEW.TXT"), sub = fat.Find(0, "SUB");
  EXPECT_EQ(old.date, (0 << 9) | (6 << 5) | 1);
  EXPECT_EQ(recent.date, (21 << 9) | (7 << 5) | 4);
  // Seconds are stored halved: 59 / 2 = 29.
  EXPECT_EQ(recent.time & 31, 29);
  EXPECT_EQ((recent.time >> 5) & 63, 34);
#ifndef _WIN32
  EXPECT_EQ(sub.date, (19 << 9) | (12 << 5) | 31);
#endif
  const std::vector<FatEntry> inside = fat.List(sub.firstCluster);
  ASSERT_EQ(inside.size(), 2u);
  // The "." and ".." entries inside sub carry sub's own date.
  EXPECT_EQ(inside[0].date, sub.date);
  EXPECT_EQ(inside[1].date, sub.date);
}

TEST(FolderImage, SameFolderBuildsTheSameImage) {
  TempDir dir;
  MakeTree(dir.File("tree"));
  // Two builds of an unchanged tree must match byte for byte, apart from the label entry.
  std::vector<uint8_t> a = BuildFolderFat16(dir.WideFile("tree")).device->Bytes();
  std::vector<uint8_t> b = BuildFolderFat16(dir.WideFile("tree")).device->Bytes();
  // Only the volume label's time stamp, the moment of building, may differ.
  Fat16Reader fat(a);
  const size_t label = size_t{fat.rootStart} * 512;
  // Bytes 22 to 25 of the 32-byte label entry are its time and date, cleared in both copies before
  // comparing.
  for (size_t i = 22; i < 26; ++i) a[label + i] = b[label + i] = 0;
  EXPECT_TRUE(a == b);
}

TEST(FolderImage, MountsAsTheSecondHardDisk) {
  TempDir dir;
  MakeTree(dir.File("tree"));
  FolderFat16Result result = BuildFolderFat16(dir.WideFile("tree"));
  Machine machine(1);
  std::wstring error;
  ASSERT_TRUE(machine.Initialize(error));
  // Mounting a device resets the third int13Status byte, preset here to 7. Mounting nullptr
  // detaches the disk, and a use count of 1 then shows the machine kept no reference.
  machine.int13Status = {0, 0, 7};
  machine.MountHddD(result.device);
  EXPECT_EQ(machine.diskD, result.device);
  EXPECT_EQ(machine.int13Status[2], 0);
  machine.MountHddD(nullptr);
  EXPECT_EQ(machine.diskD, nullptr);
  EXPECT_EQ(result.device.use_count(), 1);
}

}  // namespace
}  // namespace qel
