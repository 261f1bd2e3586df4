// A host folder as a hard disk: BuildFolderFat16 reads the folder and
// everything below it once and builds, in memory, a partitioned FAT16 disk
// holding all of it under DOS short names. The result is a writable memory
// device; what the guest writes stays in memory and never reaches the host.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "storage/folder_scan.h"

namespace qel {

struct FolderFat16Result {
  std::shared_ptr<MemoryBlockDevice> device;
  uint64_t totalBytes = 0;      // sum of the sizes of all files taken
  uint64_t fileCount = 0;       // regular files taken, at all levels
  uint64_t directoryCount = 0;  // directories below the chosen folder
  std::wstring summary;         // one line for the user
  // Entries left out of the disk while the rest of the folder maps: those
  // the scan did not take, then files that could not be read.
  std::vector<FolderSkippedFile> skipped;
};

// Throws std::runtime_error with a UTF-8 text for the user, or the standard
// library's filesystem error for a host failure; leaves nothing behind then.
FolderFat16Result BuildFolderFat16(const std::wstring& folder);

// Whether sector 0 of a disk is the master boot record BuildFolderFat16
// writes: its only code is INT 18h, so the disk can never start. A guest
// that writes its own boot record there makes the disk one like any other.
bool IsFolderBootRecord(std::span<const uint8_t> sector);

// The folder's own name from a folder disk's display name ("Folder: GAMES"
// gives GAMES); any other name as it stands.
std::wstring FolderNameOfDisk(const std::wstring& displayName);

// The disk's shape. Sector numbers are absolute: the partition starts at 63,
// the FATs at 64, the root directory after them, clusters after that.
struct FolderLayout {
  uint32_t totalSectors = 0;      // whole cylinders of 16 x 63 sectors
  uint32_t partitionSectors = 0;  // totalSectors - 63
  uint32_t sectorsPerCluster = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t clusterCount = 0;

  uint32_t FirstRootSector() const { return 64 + 2 * sectorsPerFat; }
  uint32_t FirstDataSector() const { return FirstRootSector() + 64; }
};

// The clusters a node takes with this cluster size: a directory its "." and
// ".." and 32 bytes a child (one cluster at least), a file its bytes.
uint32_t ClustersNeeded(const Node& node, uint32_t sectorsPerCluster);

// Picks the image size and cluster size for the pre-order list of nodes.
// Throws the size or cluster-count message when nothing fits.
FolderLayout ChooseFolderLayout(const std::vector<Node*>& nodes, const FolderCounts& counts);

}  // namespace qel
