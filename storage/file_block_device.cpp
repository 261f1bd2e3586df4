// The file block device's open sequence, its sector paths for raw and fixed
// images, and the geometry guess taken from the disk's own partition table.
// Dynamic VHD parsing and block mapping live in vhd_image.cpp.
#include <cstring>
#include <cwctype>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/host_path.h"
#include "common/text.h"
#include "storage/file_block_device.h"

namespace qel {

namespace {

// Host transfers go out in pieces no larger than this, so a long guest
// transfer never asks the host for one enormous read or write.
constexpr uint64_t kMaxHostPiece = 1048576;

std::wstring FileNamePart(const std::wstring& path) {
  size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
#ifdef _WIN32
  // A drive prefix such as "C:name" also ends before the file name.
  if (start == 0 && path.size() >= 2 && path[1] == L':') start = 2;
#endif
  return path.substr(start);
}

}  // namespace

bool HasVhdExtension(const std::wstring& path) {
  const std::wstring name = FileNamePart(path);
  if (name == L"." || name == L"..") return false;
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return false;
  std::wstring extension = name.substr(dot);
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return extension == L".vhd";
}

FileBlockDevice::FileBlockDevice(const std::wstring& imagePath, bool openReadOnly)
    : path(imagePath), displayName(FileNamePart(imagePath)) {
  if (!file.Open(path, openReadOnly ? platform::OpenMode::kRead : platform::OpenMode::kReadWriteOrReadOnly)) {
    throw std::runtime_error("Cannot open disk image: " + WideToUtf8(WindowsErrorText(file.LastError())));
  }
  readOnly = openReadOnly || file.IsReadOnly();
  uint64_t length = 0;
  if (!file.Size(length)) throw std::runtime_error(WideToUtf8(WindowsErrorText(file.LastError())));
  fileSize = length;
  DetectVhd(length);
  if (virtualSize < kSectorSize) throw std::runtime_error("Disk image is smaller than one sector.");
  sectorCount = virtualSize / kSectorSize;
  ProbeGeometry();
}

FileBlockDevice::~FileBlockDevice() {
  if (!written) return;
  // Some hosts stamp a file written through a handle again when the handle
  // closes. A save state tells a disk changed since it was saved by that
  // time, so the time of the last write is put back.
  int64_t lastWrite = 0;
  const bool known = file.WriteTime(lastWrite);
  file.Close();
  int64_t afterClose = 0;
  if (known && platform::GetFileWriteTime(path, afterClose) && afterClose > lastWrite) {
    platform::SetFileWriteTime(path, lastWrite);
  }
}

bool FileBlockDevice::RawRead(uint64_t offset, uint8_t* buffer, uint64_t length) {
  while (length > 0) {
    const uint64_t piece = length < kMaxHostPiece ? length : kMaxHostPiece;
    if (!file.ReadAt(offset, buffer, static_cast<size_t>(piece))) return false;
    offset += piece;
    buffer += piece;
    length -= piece;
  }
  return true;
}

bool FileBlockDevice::RawWrite(uint64_t offset, const uint8_t* buffer, uint64_t length) {
  if (length == 0) return true;
  if (readOnly) return false;
  while (length > 0) {
    const uint64_t piece = length < kMaxHostPiece ? length : kMaxHostPiece;
    written = unflushed = true;
    if (!file.WriteAt(offset, buffer, static_cast<size_t>(piece))) return false;
    offset += piece;
    buffer += piece;
    length -= piece;
  }
  return true;
}

bool FileBlockDevice::Read(uint64_t lba, uint32_t count, uint8_t* buffer) {
  if (buffer == nullptr || count == 0 || !SectorRangeInside(lba, count, sectorCount)) return false;
  std::lock_guard<std::mutex> guard(lock);
  if (dynamic) return DynamicRead(lba, count, buffer);
  // The range test above bounds lba + count by the sector count, so neither
  // the sum nor the byte offset can wrap.
  if ((lba + count) * kSectorSize > virtualSize) return false;
  return RawRead(lba * kSectorSize, buffer, uint64_t{count} * kSectorSize);
}

bool FileBlockDevice::Write(uint64_t lba, uint32_t count, const uint8_t* buffer) {
  if (readOnly || buffer == nullptr || count == 0 || !SectorRangeInside(lba, count, sectorCount)) return false;
  std::lock_guard<std::mutex> guard(lock);
  if (dynamic) return DynamicWrite(lba, count, buffer);
  if ((lba + count) * kSectorSize > virtualSize) return false;
  return RawWrite(lba * kSectorSize, buffer, uint64_t{count} * kSectorSize);
}

bool FileBlockDevice::Flush() {
  std::lock_guard<std::mutex> guard(lock);
  // Nothing written since the last flush: the host has nothing to do, and
  // the image's times stay as the last write left them.
  if (readOnly || !unflushed) return true;
  if (!file.Flush()) return false;
  unflushed = false;
  return true;
}

// The BIOS and the IDE drive translate CHS with the geometry the disk was
// partitioned with; the active partition's boot sector records it most
// reliably, so it wins over the VHD footer and the 16/63 default.
void FileBlockDevice::ProbeGeometry() {
  if (sectorCount < 64) return;
  uint8_t sector[kSectorSize];
  if (!Read(0, 1, sector) || sector[510] != 0x55 || sector[511] != 0xAA) return;
  int chosen = -1;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* entry = sector + 446 + 16 * i;
    const uint32_t start = LittleEndian32(entry + 8);
    const uint32_t count = LittleEndian32(entry + 12);
    if (entry[4] == 0 || count == 0 || start == 0 || start >= sectorCount) continue;
    if (chosen < 0) {
      chosen = i;
      if (entry[0] == 0x80) break;
    } else if (entry[0] == 0x80) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0) return;
  const uint8_t* entry = sector + 446 + 16 * chosen;
  const uint64_t start = LittleEndian32(entry + 8);
  const uint64_t count = LittleEndian32(entry + 12);
  uint8_t boot[kSectorSize];
  if (!Read(start, 1, boot) || boot[510] != 0x55 || boot[511] != 0xAA) return;
  const uint32_t bytesPerSector = LittleEndian16(boot + 11);
  const uint32_t bootSectors = LittleEndian16(boot + 24);
  const uint32_t bootHeads = LittleEndian16(boot + 26);
  const uint32_t hidden = LittleEndian32(boot + 28);
  if (bytesPerSector != kSectorSize || bootSectors < 1 || bootSectors > 63 || bootHeads < 1 || bootHeads > 255) return;
  if (hidden != 0 && hidden != start) return;
  if (start + count > uint64_t{bootHeads} * bootSectors * 1024) return;
  heads = bootHeads;
  sectorsPerTrack = bootSectors;
}

}  // namespace qel
