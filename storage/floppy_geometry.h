// The CHS geometry of a floppy image and the CMOS drive type that describes
// it. Images carry no geometry of their own beyond an optional BIOS
// parameter block, so the size decides most of the time.
#pragma once
#include <cstdint>
#include <memory>

#include "storage/block_device.h"

namespace qel {

struct FloppyFormat {
  uint32_t sectors;
  uint32_t heads;
  uint32_t sectorsPerTrack;
  uint32_t cylinders;
};

// The image sizes recognised exactly, in 512-byte sectors. These tables are
// plain constexpr, each file its own copy: as inline variables, the Windows
// linker warns about their sections once link-time optimisation drops them.
constexpr FloppyFormat kFloppyFormats[] = {
    {320, 1, 8, 40},    {360, 1, 9, 40},    {400, 1, 10, 40},   {640, 2, 8, 40},    {720, 2, 9, 40},
    {800, 2, 10, 40},   {1280, 2, 8, 80},   {1440, 2, 9, 80},   {1600, 2, 10, 80},  {2400, 2, 15, 80},
    {2464, 2, 16, 77},  {2880, 2, 18, 80},  {3200, 2, 20, 80},  {3360, 2, 21, 80},  {3444, 2, 21, 82},
    {3486, 2, 21, 83},  {3528, 2, 21, 84},  {3680, 2, 23, 80},  {3840, 2, 24, 80},  {5760, 2, 36, 80},
};

// Cylinder counts tried, in this order, for sizes outside the table.
constexpr uint32_t kFloppyCylinderCandidates[] = {80, 82, 83, 84, 81, 77, 40};

// Fills the geometry of the image in a floppy slot; an empty slot answers as
// a 1.44 MB drive (2 heads, 18 sectors, 80 cylinders, type 4). Never fails.
void DetectFloppyGeometry(const std::shared_ptr<BlockDevice>& device, uint32_t& heads, uint32_t& sectorsPerTrack,
                          uint32_t& cylinders, uint8_t& cmosType);

// The CMOS drive type (1 = 360 KB ... 5 = 2.88 MB) for an image of this many
// sectors; the CMOS register applies the same thresholds.
uint8_t FloppyCmosType(uint64_t sectors);

}  // namespace qel
