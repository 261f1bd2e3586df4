// A whole disk read into memory, sector by sector through the device, so
// the copy is the disk the guest sees whatever the image's format: a VHD
// gives the disk it holds (absent blocks and sectors as zeros), not the
// bytes of its file.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "storage/block_device.h"

namespace qel {

namespace {

// Sectors read per call: large enough that the device's per-call work
// (a dynamic VHD reads a block bitmap) is spread thin, small enough that
// no single call asks for much.
constexpr uint32_t kSectorsPerPiece = 2048;

}  // namespace

std::vector<uint8_t> ReadWholeDisk(BlockDevice& device, uint64_t largest) {
  const uint64_t sectors = device.SectorCount();
  // Compared in sectors: the byte count of a disk that claims close to 2^64
  // sectors would wrap.
  if (sectors > largest / kSectorSize) {
    throw std::runtime_error("The disk is larger than the " + std::to_string(largest >> 20) +
                             " MiB that can be held in memory.");
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(sectors * kSectorSize);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("There is not enough memory to hold the disk.");
  }
  for (uint64_t lba = 0; lba < sectors;) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kSectorsPerPiece, sectors - lba));
    if (!device.Read(lba, count, bytes.data() + lba * kSectorSize)) {
      throw std::runtime_error("Sector " + std::to_string(lba) + " of the disk could not be read.");
    }
    lba += count;
  }
  return bytes;
}

}  // namespace qel
