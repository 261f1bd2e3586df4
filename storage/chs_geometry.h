// The cylinder-head-sector view of a hard disk that the BIOS and the IDE
// drive give the guest. Only whole cylinders are counted: a partitioning
// tool lays its partitions out to the cylinders it is told of, so a count
// rounded up would let it place a partition past the disk's end. The
// sectors of a last partial cylinder stay reachable through LBA.
#pragma once
#include <cstdint>

namespace qel {

struct ChsGeometry {
  uint32_t cylinders = 1;
  uint32_t heads = 1;
  uint32_t sectorsPerTrack = 1;
};

// Fits a geometry to a disk of sectorCount sectors from the heads and
// sectors per track the disk names (already limited by the caller to what
// its interface can express; 0 counts as 1). Cylinders = floor(sectors /
// (heads x sectors per track)), at most maxCylinders. A disk smaller than
// one cylinder keeps one cylinder and gives up heads, then sectors per
// track, until the cylinder fits. For every disk of at least one sector,
// cylinders x heads x sectors per track never exceeds its sector count.
ChsGeometry FitChsGeometry(uint64_t sectorCount, uint32_t heads, uint32_t sectorsPerTrack, uint32_t maxCylinders);

}  // namespace qel
