// The folder disk image. The folder is read into a tree with short names
// (folder_scan.cpp), a size and cluster size are chosen that hold it, and the
// whole disk is written into one zero-filled buffer: a master boot record
// with one FAT16 partition at sector 63, its boot sector, two equal FATs, the
// root directory and then every directory and file in pre-order, each in one
// contiguous run of clusters. Zero bytes need no writing, so the cost is the
// structures and the file data, read once straight into their clusters.
#include "storage/folder_fat16.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/host_path.h"
#include "common/text.h"
#include "platform/file.h"

namespace qel {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSectorsPerCylinder = 16 * 63;
constexpr uint32_t kPartitionStart = 63;
constexpr uint32_t kRootDirectorySectors = 64;  // 1024 entries of 32 bytes
constexpr uint32_t kMinClusters = 4085;         // below this a FAT is FAT12
constexpr uint64_t kMinEstimate = 16 * 1024 * 1024;
constexpr int kLayoutAttempts = 30;
constexpr int kFatSettleRounds = 20;
constexpr uint32_t kClusterSizes[] = {1, 2, 4, 8, 16, 32, 64};

constexpr uint8_t kAttributeVolumeLabel = 0x08;
constexpr uint8_t kAttributeDirectory = 0x10;
constexpr uint8_t kAttributeArchive = 0x20;

constexpr char kVolumeLabel[] = "WINDOWS D  ";

// The master boot record's first bytes. The BIOS boots this disk when it is
// the only hard disk, so they must be code: INT 18h (no operating system to
// start), then halt for good should it return. The banner after them is
// never reached.
constexpr uint8_t kBootCode[5] = {0xCD, 0x18, 0xF4, 0xEB, 0xFD};  // int 18h; hlt; jmp to the hlt
constexpr char kBanner[] = "QEL FOLDER DRIVE - NON BOOTABLE";
constexpr size_t kBannerLength = sizeof kBanner - 1;

constexpr wchar_t kDiskNamePrefix[] = L"Folder: ";
constexpr uint32_t kVolumeSerial = 0x51454C01;

// File data moves from the host in pieces no larger than this.
constexpr size_t kReadPiece = 4 * 1024 * 1024;

void Put16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* p, uint32_t value) {
  Put16(p, value & 0xFFFF);
  Put16(p + 2, value >> 16);
}

ShortNameField FieldOf(const char (&text)[12]) {
  ShortNameField field;
  std::copy(text, text + 11, field.begin());
  return field;
}

int64_t FileTimeNow() {
  using namespace std::chrono;
  const int64_t seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  return (seconds + 11'644'473'600) * 10'000'000;
}

void WriteMasterBootRecord(uint8_t* sector, const FolderLayout& layout) {
  std::copy(std::begin(kBootCode), std::end(kBootCode), sector);
  std::copy(kBanner, kBanner + kBannerLength, sector + sizeof kBootCode);
  uint8_t* entry = sector + 446;
  entry[0] = 0x00;  // not active: there is nothing to boot
  entry[1] = 0x01;  // CHS of LBA 63: head 1, sector 1, cylinder 0
  entry[2] = 0x01;
  entry[3] = 0x00;
  const uint32_t p = layout.partitionSectors;
  entry[4] = p < 65536 ? 0x06 : 0x0E;
  const uint32_t last = p + kPartitionStart - 1;
  const uint32_t cylinder = last / kSectorsPerCylinder;
  entry[5] = static_cast<uint8_t>((last % kSectorsPerCylinder) / 63);
  entry[6] = static_cast<uint8_t>((last % 63 + 1) | ((cylinder >> 8) & 3) << 6);
  entry[7] = static_cast<uint8_t>(cylinder);
  Put32(entry + 8, kPartitionStart);
  Put32(entry + 12, p);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

void WriteBootSector(uint8_t* sector, const FolderLayout& layout) {
  const uint32_t p = layout.partitionSectors;
  sector[0] = 0xEB;
  sector[1] = 0x3C;
  sector[2] = 0x90;
  std::memcpy(sector + 3, "QELFAT16", 8);
  Put16(sector + 11, kSectorSize);
  sector[13] = static_cast<uint8_t>(layout.sectorsPerCluster);
  Put16(sector + 14, 1);  // reserved sectors: the boot sector itself
  sector[16] = 2;         // FATs
  Put16(sector + 17, 1024);
  Put16(sector + 19, p < 65536 ? p : 0);
  sector[21] = 0xF8;
  Put16(sector + 22, layout.sectorsPerFat);
  Put16(sector + 24, 63);
  Put16(sector + 26, 16);
  Put32(sector + 28, kPartitionStart);
  Put32(sector + 32, p >= 65536 ? p : 0);
  sector[36] = 0x80;
  sector[38] = 0x29;
  Put32(sector + 39, kVolumeSerial);
  std::memcpy(sector + 43, kVolumeLabel, 11);
  std::memcpy(sector + 54, "FAT16   ", 8);
  sector[62] = 0xCD;  // INT 18h: no operating system to start
  sector[63] = 0x18;
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

// Copies a file's bytes to the start of its cluster run (null for a file
// with no clusters). Returns the host's reason when the file cannot be read
// whole, empty on success; the caller then leaves the file out, so the disk
// never holds zeros in place of a file's data.
std::wstring CopyFileData(const Node& node, uint8_t* destination) {
  platform::File file;
  if (!file.Open(WideFromPath(node.hostPath), platform::OpenMode::kRead)) return WindowsErrorText(file.LastError());
  uint64_t size = 0;
  if (!file.Size(size)) return WindowsErrorText(file.LastError());
  if (size < node.size) return L"it became shorter while the folder was read";
  for (uint64_t done = 0; done < node.size;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kReadPiece, node.size - done));
    if (!file.ReadAt(done, destination + done, piece)) return WindowsErrorText(file.LastError());
    done += piece;
  }
  return {};
}

}  // namespace

uint32_t ClustersNeeded(const Node& node, uint32_t sectorsPerCluster) {
  const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * kSectorSize;
  if (node.isDirectory) {
    const uint64_t bytes = 32 * uint64_t{node.children.size()} + 64;
    return static_cast<uint32_t>(std::max<uint64_t>(1, (bytes + clusterBytes - 1) / clusterBytes));
  }
  return static_cast<uint32_t>(std::min<uint64_t>((node.size + clusterBytes - 1) / clusterBytes, UINT32_MAX));
}

FolderLayout ChooseFolderLayout(const std::vector<Node*>& nodes, const FolderCounts& counts) {
  constexpr uint64_t kMaxImageBytes = uint64_t{kMaxImageSectors} * kSectorSize;
  if (counts.totalBytes > kMaxImageBytes) throw std::runtime_error(kFolderTooLargeMessage);
  uint64_t estimate = (counts.directoryCount + counts.fileCount + 1024) * 4096 + counts.totalBytes;
  estimate = std::max(estimate, kMinEstimate);
  for (int attempt = 0; attempt < kLayoutAttempts; ++attempt) {
    uint64_t total = (estimate + kSectorSize - 1) / kSectorSize;
    total = (total + kSectorsPerCylinder - 1) / kSectorsPerCylinder * kSectorsPerCylinder;
    if (total > kMaxImageSectors) {
      // The data alone overflows the largest disk; otherwise it was the
      // cluster count that no disk size could meet.
      if (attempt == 0) throw std::runtime_error(kFolderTooLargeMessage);
      break;
    }
    const int64_t partition = static_cast<int64_t>(total) - kPartitionStart;
    for (const uint32_t spc : kClusterSizes) {
      // The FAT's size and the cluster count depend on each other; a few
      // rounds settle them.
      int64_t fat = 1, clusters = 0;
      bool settled = false;
      for (int round = 0; round < kFatSettleRounds; ++round) {
        clusters = (partition - 2 * fat - 1 - kRootDirectorySectors) / spc;
        const int64_t next = (2 * clusters + 515) / 512;
        if (next == fat) {
          settled = true;
          break;
        }
        fat = next;
      }
      if (!settled || clusters < kMinClusters || clusters > kMaxFat16Clusters) continue;
      uint64_t needed = 0;
      for (const Node* node : nodes) needed += ClustersNeeded(*node, spc);
      if (needed > static_cast<uint64_t>(clusters)) continue;
      FolderLayout layout;
      layout.totalSectors = static_cast<uint32_t>(total);
      layout.partitionSectors = static_cast<uint32_t>(partition);
      layout.sectorsPerCluster = spc;
      layout.sectorsPerFat = static_cast<uint32_t>(fat);
      layout.clusterCount = static_cast<uint32_t>(clusters);
      return layout;
    }
    estimate = std::max(static_cast<uint64_t>(static_cast<double>(estimate) * 1.35), estimate + 8 * 1024 * 1024);
  }
  throw std::runtime_error(kTooManyClustersMessage);
}

FolderFat16Result BuildFolderFat16(const std::wstring& folder) {
  const fs::path folderPath = PathFromWide(folder);
  std::error_code ec;
  const fs::file_status status = fs::status(folderPath, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw fs::filesystem_error("status " + WideToUtf8(folder), ec);
  }
  if (!fs::is_directory(status)) throw std::runtime_error("Selected path is not a folder.");

  Node root;
  root.isDirectory = true;
  root.hostPath = folderPath;
  FolderCounts counts;
  ScanFolderNode(root, counts);
  if (counts.fileCount == 0) throw std::runtime_error("The selected folder contains no files.");
  if (root.children.size() > kMaxRootEntries) {
    throw std::runtime_error("Too many FAT16 root entries (limit 1023 plus the volume label).");
  }
  AssignShortNamesRecursive(root);
  std::vector<Node*> nodes;
  FlattenNodes(root, nodes);
  const FolderLayout layout = ChooseFolderLayout(nodes, counts);

  std::vector<uint8_t> image(size_t{layout.totalSectors} * kSectorSize);
  WriteMasterBootRecord(image.data(), layout);
  WriteBootSector(image.data() + size_t{kPartitionStart} * kSectorSize, layout);

  // Clusters in pre-order, each node's run contiguous.
  std::vector<uint16_t> fat(size_t{layout.clusterCount} + 2, 0);
  fat[0] = 0xFFF8;
  fat[1] = 0xFFFF;
  uint32_t next = 2;
  for (Node* node : nodes) {
    node->clusterCount = ClustersNeeded(*node, layout.sectorsPerCluster);
    node->firstCluster = node->clusterCount == 0 ? 0 : static_cast<uint16_t>(next);
    for (uint32_t i = 0; i < node->clusterCount; ++i, ++next) {
      fat[next] = i + 1 == node->clusterCount ? 0xFFFF : static_cast<uint16_t>(next + 1);
    }
  }

  const size_t clusterBytes = size_t{layout.sectorsPerCluster} * kSectorSize;
  const size_t dataStart = size_t{layout.FirstDataSector()} * kSectorSize;
  auto clusterOffset = [&](uint16_t cluster) { return dataStart + size_t{cluster - 2u} * clusterBytes; };

  // File data comes first, so a file that cannot be read is known before
  // any directory names it: its clusters go back to the free pool and its
  // entry is left out, and the rest of the folder maps.
  std::vector<FolderSkippedFile> skipped = std::move(counts.leftOut);
  for (Node* node : nodes) {
    if (node->isDirectory) continue;
    uint8_t* data = node->clusterCount == 0 ? nullptr : image.data() + clusterOffset(node->firstCluster);
    std::wstring reason = CopyFileData(*node, data);
    if (reason.empty()) continue;
    node->skipped = true;
    if (data != nullptr) std::memset(data, 0, size_t{node->clusterCount} * clusterBytes);
    for (uint32_t i = 0; i < node->clusterCount; ++i) fat[size_t{node->firstCluster} + i] = 0;
    node->firstCluster = 0;
    --counts.fileCount;
    counts.totalBytes -= node->size;
    skipped.push_back({WideFromPath(node->hostPath.lexically_relative(folderPath)), std::move(reason)});
  }
  if (counts.fileCount == 0) throw std::runtime_error("None of the files in the selected folder could be read.");

  const size_t fatBytes = size_t{layout.sectorsPerFat} * kSectorSize;
  uint8_t* fat1 = image.data() + size_t{64} * kSectorSize;
  for (size_t i = 0; i < fat.size(); ++i) Put16(fat1 + 2 * i, fat[i]);
  std::memcpy(fat1 + fatBytes, fat1, fatBytes);

  auto writeChildren = [&](const Node& directory, size_t offset) {
    for (const auto& child : directory.children) {
      if (child->skipped) continue;
      WriteFat16DirEntry(image, offset, child->shortName, child->isDirectory ? kAttributeDirectory : kAttributeArchive,
                         child->firstCluster, child->isDirectory ? 0 : static_cast<uint32_t>(child->size),
                         child->lastWriteTime);
      offset += 32;
    }
  };

  const size_t rootOffset = size_t{layout.FirstRootSector()} * kSectorSize;
  WriteFat16DirEntry(image, rootOffset, FieldOf(kVolumeLabel), kAttributeVolumeLabel, 0, 0, FileTimeNow());
  writeChildren(root, rootOffset + 32);
  for (const Node* node : nodes) {
    if (!node->isDirectory) continue;
    const size_t offset = clusterOffset(node->firstCluster);
    const uint16_t parentCluster = node->parent == &root ? 0 : node->parent->firstCluster;
    WriteFat16DirEntry(image, offset, FieldOf(".          "), kAttributeDirectory, node->firstCluster, 0,
                       node->lastWriteTime);
    WriteFat16DirEntry(image, offset + 32, FieldOf("..         "), kAttributeDirectory, parentCluster, 0,
                       node->lastWriteTime);
    writeChildren(*node, offset + 64);
  }

  size_t nameStart = folder.size();
  while (nameStart > 0 && !IsPathSeparator(folder[nameStart - 1])) --nameStart;
  FolderFat16Result result;
  result.device = std::make_shared<MemoryBlockDevice>(std::move(image), kDiskNamePrefix + folder.substr(nameStart), false);
  result.totalBytes = counts.totalBytes;
  result.fileCount = counts.fileCount;
  result.directoryCount = counts.directoryCount;
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(layout.totalSectors) * kSectorSize / 1048576.0);
  result.summary = L"FAT16 folder snapshot: " + std::to_wstring(counts.fileCount) + L" files, " +
                   std::to_wstring(counts.directoryCount) + L" directories, " + Utf8ToWide(size);
  if (!skipped.empty()) result.summary += L", " + std::to_wstring(skipped.size()) + L" files skipped";
  result.skipped = std::move(skipped);
  return result;
}

bool IsFolderBootRecord(std::span<const uint8_t> sector) {
  if (sector.size() < sizeof kBootCode + kBannerLength) return false;
  return std::equal(std::begin(kBootCode), std::end(kBootCode), sector.begin()) &&
         std::equal(kBanner, kBanner + kBannerLength, sector.begin() + sizeof kBootCode);
}

std::wstring FolderNameOfDisk(const std::wstring& displayName) {
  const std::wstring_view prefix = kDiskNamePrefix;
  return displayName.starts_with(prefix) ? displayName.substr(prefix.size()) : displayName;
}

}  // namespace qel
