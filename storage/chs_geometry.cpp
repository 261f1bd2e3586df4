// Whole-cylinder CHS geometry for hard disks, shared by the BIOS disk
// services and the IDE drive so that both describe a disk alike.
#include "storage/chs_geometry.h"

#include <algorithm>

namespace qel {

ChsGeometry FitChsGeometry(uint64_t sectorCount, uint32_t heads, uint32_t sectorsPerTrack, uint32_t maxCylinders) {
  ChsGeometry g;
  g.heads = std::max<uint32_t>(heads, 1);
  g.sectorsPerTrack = std::max<uint32_t>(sectorsPerTrack, 1);
  if (sectorCount < uint64_t{g.heads} * g.sectorsPerTrack) {
    // Less than one cylinder: as many whole tracks as the disk holds, or a
    // single track as long as the disk when it holds less than one.
    if (sectorCount < g.sectorsPerTrack) {
      g.heads = 1;
      g.sectorsPerTrack = static_cast<uint32_t>(std::max<uint64_t>(sectorCount, 1));
    } else {
      g.heads = static_cast<uint32_t>(sectorCount / g.sectorsPerTrack);
    }
  }
  const uint64_t perCylinder = uint64_t{g.heads} * g.sectorsPerTrack;
  g.cylinders = static_cast<uint32_t>(std::clamp<uint64_t>(sectorCount / perCylinder, 1, std::max<uint32_t>(maxCylinders, 1)));
  return g;
}

}  // namespace qel
