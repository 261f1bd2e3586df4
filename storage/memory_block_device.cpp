/*
 * Holds a whole disk image in memory as a byte vector, padded with zero bytes to a whole number of
 * sectors. Sector reads and writes are each one memcpy between that vector and the caller's
 * buffer, done once the sector range has been checked.
 */
#include <cstring>

#include "storage/block_device.h"

namespace qel {

MemoryBlockDevice::MemoryBlockDevice(std::vector<uint8_t>&& bytes, std::wstring&& displayName, bool readOnly)
    : data(std::move(bytes)), name(std::move(displayName)), readOnlyFlag(readOnly) {
  const size_t remainder = data.size() % kSectorSize;
  if (remainder != 0) data.resize(data.size() + (kSectorSize - remainder), 0);
}

bool MemoryBlockDevice::Read(uint64_t lba, uint32_t count, uint8_t* buffer) {
  if (buffer == nullptr || !SectorRangeInside(lba, count, SectorCount())) return false;
  if (count != 0) std::memcpy(buffer, data.data() + lba * kSectorSize, uint64_t{count} * kSectorSize);
  return true;
}

bool MemoryBlockDevice::Write(uint64_t lba, uint32_t count, const uint8_t* buffer) {
  // The read-only check comes first, so even a zero-count write fails on a read-only device.
  if (readOnlyFlag || buffer == nullptr || !SectorRangeInside(lba, count, SectorCount())) return false;
  if (count != 0) std::memcpy(data.data() + lba * kSectorSize, buffer, uint64_t{count} * kSectorSize);
  return true;
}

}  // namespace qel
