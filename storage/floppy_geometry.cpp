// Floppy geometry detection: the image's own BIOS parameter block when it is
// believable and matches the image size, else the table of known formats,
// else a search over plausible cylinder counts, else a 9- or 18-sector
// guess. Everything the boot sector claims is bounded before use.
#include "storage/floppy_geometry.h"

#include "common/byte_order.h"

namespace qel {

// Thresholds on the sector count: 720 gives 1, exactly 2400 gives 2, 1440 gives 3, 2880 gives 4,
// and 4001 or more gives 5.
uint8_t FloppyCmosType(uint64_t sectors) {
  if (sectors < 801) return 1;
  if (sectors == 2400) return 2;
  if (sectors < 1601) return 3;
  if (sectors >= 4001) return 5;
  return 4;
}

void DetectFloppyGeometry(const std::shared_ptr<BlockDevice>& device, uint32_t& heads, uint32_t& sectorsPerTrack,
                          uint32_t& cylinders, uint8_t& cmosType) {
  // An empty slot is taken as 2880 sectors, so the defaults below and type 4 describe it.
  const uint64_t total = device ? device->SectorCount() : 2880;
  heads = 2;
  sectorsPerTrack = 18;
  cylinders = 80;
  cmosType = device ? FloppyCmosType(total) : 4;

  if (device && total > 0) {
    uint8_t sector[kSectorSize];
    // The boot sector's parameters are read only when its bytes-per-sector field says 512.
    if (device->Read(0, 1, sector) && LittleEndian16(sector + 11) == kSectorSize) {
      const uint32_t bpbSectors = LittleEndian16(sector + 24);
      const uint32_t bpbHeads = LittleEndian16(sector + 26);
      uint64_t bpbTotal = LittleEndian16(sector + 19);
      // A zero 16-bit total means the count sits in the 32-bit field at offset 32.
      if (bpbTotal == 0) bpbTotal = LittleEndian32(sector + 32);
      // The claimed total must equal the image's size exactly, or the table and search below
      // decide.
      if (bpbSectors >= 1 && bpbSectors <= 63 && bpbHeads >= 1 && bpbHeads <= 16 && bpbTotal == total) {
        const uint64_t perCylinder = uint64_t{bpbSectors} * bpbHeads;
        // Rounds up: 2880 sectors at 18 x 2 gives 80 cylinders.
        const uint64_t bpbCylinders = (total + perCylinder - 1) / perCylinder;
        if (bpbCylinders >= 1 && bpbCylinders <= 1024) {
          heads = bpbHeads;
          sectorsPerTrack = bpbSectors;
          cylinders = static_cast<uint32_t>(bpbCylinders);
          return;
        }
      }
    }
  }

  for (const FloppyFormat& format : kFloppyFormats) {
    if (format.sectors == total) {
      heads = format.heads;
      sectorsPerTrack = format.sectorsPerTrack;
      cylinders = format.cylinders;
      return;
    }
  }

  // Two heads are tried before one. For 1640 sectors, 80 cylinders leaves a remainder, but 82
  // gives 2 heads, 10 sectors and 82 cylinders.
  for (uint32_t h = 2; h >= 1; --h) {
    for (uint32_t c : kFloppyCylinderCandidates) {
      const uint64_t perSide = uint64_t{h} * c;
      if (total % perSide != 0) continue;
      const uint64_t s = total / perSide;
      if (s >= 1 && s <= 63) {
        heads = h;
        sectorsPerTrack = static_cast<uint32_t>(s);
        cylinders = c;
        return;
      }
    }
  }

  // The last resort for sizes nothing else fits: 500 sectors gives 2 heads, 9 sectors and 28
  // cylinders (rounded up, held to 1..1024).
  heads = total < 361 ? 1 : 2;
  sectorsPerTrack = total < 721 ? 9 : 18;
  const uint64_t perCylinder = uint64_t{heads} * sectorsPerTrack;
  uint64_t guess = (total + perCylinder - 1) / perCylinder;
  if (guess < 1) guess = 1;
  if (guess > 1024) guess = 1024;
  cylinders = static_cast<uint32_t>(guess);
}

}  // namespace qel
