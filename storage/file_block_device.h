// A disk over a host image file: a raw image (sector 0 at offset 0), a fixed
// VHD (raw payload followed by a 512-byte footer) or a dynamic VHD (footer,
// sparse header, block allocation table and bitmap-prefixed data blocks that
// are appended when the guest first writes them). The kind is decided once,
// at open; a damaged or hostile image is refused there with a message for
// the user, so the sector paths only ever see validated offsets.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/block_device.h"

namespace qel {

// True when the file-name part of path ends in ".vhd" in any letter case
// (a bare ".vhd" file name has no extension and does not count).
bool HasVhdExtension(const std::wstring& path);

class FileBlockDevice final : public BlockDevice {
 public:
  // Throws std::runtime_error with UTF-8 text when the image cannot be used.
  FileBlockDevice(const std::wstring& path, bool readOnly);
  // Closing the image is no write of the guest's: the file keeps the last
  // write time its last write gave it.
  ~FileBlockDevice() override;

  // ---- file_block_device.cpp ----
  uint64_t SectorCount() override { return sectorCount; }
  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override;
  bool Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override;
  bool IsReadOnly() override { return readOnly; }
  bool Flush() override;
  std::wstring DisplayName() override { return displayName; }
  std::wstring Path() override { return path; }
  uint32_t Heads() override { return heads; }
  uint32_t SectorsPerTrack() override { return sectorsPerTrack; }

  bool IsDynamic() const { return dynamic; }
  bool IsFixedVhd() const { return fixedVhd; }
  // Why an image that opened is less usable than asked (for example forced
  // read-only), as UTF-8 text for the user; empty when nothing needs saying.
  const std::string& OpenNotice() const { return openNotice; }
  uint64_t FileSize() const { return fileSize; }

 private:
  // ---- file_block_device.cpp ----
  bool RawRead(uint64_t offset, uint8_t* buffer, uint64_t length);
  bool RawWrite(uint64_t offset, const uint8_t* buffer, uint64_t length);
  void ProbeGeometry();

  // ---- vhd_image.cpp ----
  void DetectVhd(uint64_t length);
  void ParseDynamicHeader(uint64_t length);
  void CheckBlockPlacement(uint64_t length, uint64_t headerOffset);
  bool DynamicRead(uint64_t lba, uint32_t count, uint8_t* buffer);
  bool DynamicWrite(uint64_t lba, uint32_t count, const uint8_t* buffer);
  bool AllocateBlock(uint64_t block, uint64_t& position);

  platform::File file;
  std::wstring path;
  std::wstring displayName;
  std::string openNotice;
  uint64_t sectorCount = 0;
  uint64_t virtualSize = 0;
  uint64_t fileSize = 0;
  bool readOnly = false;
  bool dynamic = false;
  bool fixedVhd = false;
  bool written = false;    // some write reached the file since it was opened
  bool unflushed = false;  // and one since the last flush
  uint32_t heads = 16;
  uint32_t sectorsPerTrack = 63;
  uint64_t headerOffset = 0;
  uint64_t tableOffset = 0;
  uint64_t nextFreeOffset = 0;
  uint32_t tableEntries = 0;
  uint32_t blockSize = 0;
  uint32_t sectorsPerBlock = 0;
  uint32_t bitmapBytes = 0;
  uint32_t bitmapArea = 0;
  std::vector<uint32_t> blockTable;
  std::array<uint8_t, kSectorSize> footer{};
  std::mutex lock;
  // One block bitmap, reused by every dynamic transfer under the lock.
  std::vector<uint8_t> bitmapBuffer;
};

}  // namespace qel
