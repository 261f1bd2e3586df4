// A host folder read into a tree for the folder disk image: the scan in a
// fixed child order, a unique DOS 8.3 short name for every entry within its
// directory, the pre-order list that fixes the cluster order, and the 32-byte
// FAT directory entries. Host access goes through std::filesystem and the
// platform layer only.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"

namespace qel {

// The 11-byte name field of a directory entry: base in bytes 0-7, extension
// in bytes 8-10, blank-padded, no dot.
using ShortNameField = std::array<char, 11>;

// A last write time that the host could not give.
constexpr int64_t kUnknownFileTime = INT64_MIN;

// Links may lead anywhere, even back into the folder being read; the walk
// never goes deeper than this below the chosen folder. DOS paths end long
// before it (64 characters), so no folder DOS can reach is refused by it.
constexpr int kMaxFolderDepth = 64;

// Limits of the image, shared by the scan (which stops as soon as one is
// exceeded) and the layout choice.
constexpr uint32_t kMaxImageSectors = 1'032'192;  // 1024 cylinders of 16 x 63 sectors
constexpr uint32_t kMaxFat16Clusters = 65'524;
constexpr size_t kMaxRootEntries = 1023;  // plus the volume label

// One file or directory of the host folder.
struct Node {
  std::wstring name;  // the host entry's file-name part; empty for the root
  bool isDirectory = false;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;  // in child order
  std::filesystem::path hostPath;
  uint64_t size = 0;                        // bytes; 0 for a directory
  int64_t lastWriteTime = kUnknownFileTime;  // 100-ns ticks since 1601-01-01 UTC
  ShortNameField shortName{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  bool identified = false;  // directories: whether the host gave `identity`
  platform::FileIdentity identity;
  uint32_t clusterCount = 0;  // given by the image builder; the chain is contiguous
  uint16_t firstCluster = 0;  // 0 when the node has no clusters
  bool skipped = false;       // a file the builder could not read: left out of the disk
};

// An entry of the folder that is not on the disk: a file that could not be
// opened or read whole, or an entry that is no file or folder at all.
struct FolderSkippedFile {
  std::wstring path;    // below the chosen folder
  std::wstring reason;  // the host's words, or what the entry is
};

struct FolderCounts {
  uint64_t directoryCount = 0;  // below the chosen folder
  uint64_t fileCount = 0;
  uint64_t totalBytes = 0;
  uint64_t nodesWithData = 0;  // directories and non-empty files: each takes a cluster at least
  // What the scan left out (a dangling link, a pipe, a device, a folder it
  // could not list), in the order it met them.
  std::vector<FolderSkippedFile> leftOut;
};

// One entry of a directory listing, as the sort sees it.
struct FolderEntry {
  std::filesystem::path path;
  std::wstring name;
  bool isDirectory = false;
  bool isFile = false;
};

// Fills the directory node's children from the host and recurses into every
// subdirectory at once, counting what it takes. Throws on a host error, a
// link cycle, a tree deeper than kMaxFolderDepth, and as soon as the tree
// is certain to exceed the image's limits. A file the host cannot size
// counts as empty.
void ScanFolderNode(Node& node, FolderCounts& counts);

// Directories first, then by name with ASCII letters compared without case;
// names equal that way fall back to their exact code values, so the order
// never depends on the order the host lists them in.
bool CompareFolderEntries(const FolderEntry& a, const FolderEntry& b);

// The fields already given in one directory, and for each numbered stem the
// last number tried, so a crowd of colliding names is numbered in linear time.
struct ShortNameSet {
  std::set<ShortNameField> used;
  std::map<std::wstring, uint32_t> lastNumber;
};

void AssignShortNamesRecursive(Node& directory);
ShortNameField MakeUniqueShortName(const std::wstring& longName, bool isDirectory, ShortNameSet& used);
// Upper case (ASCII only), every character that may not stand in a short name
// replaced by "_"; "FILE" for an empty text. The result is always ASCII.
std::wstring SanitizeDosName(const std::wstring& text);
ShortNameField MakeShortNameField(const std::wstring& base, const std::wstring& extension);
std::string ShortNameText(const ShortNameField& field);  // "README.TXT" form, for messages and tests

// Appends the subtree below the node in pre-order.
void FlattenNodes(Node& node, std::vector<Node*>& list);

// The FAT time and date words of a host file time, in the host's local time
// zone; 1980-01-01 00:00 when the time is unknown.
struct FatTimeStamp {
  uint16_t time = 0;
  uint16_t date = 0x21;
};
FatTimeStamp FatTimeOf(int64_t fileTime);

void WriteFat16DirEntry(std::vector<uint8_t>& image, size_t offset, const ShortNameField& name, uint8_t attribute,
                        uint16_t firstCluster, uint32_t size, int64_t lastWriteTime);

// Host paths as wide text and back; on POSIX hosts the narrow side is UTF-8.
std::filesystem::path PathFromWide(const std::wstring& path);
std::wstring WideFromPath(const std::filesystem::path& path);

// The message texts of the folder image, shared with the builder.
extern const char kFolderTooLargeMessage[];
extern const char kTooManyClustersMessage[];

}  // namespace qel
