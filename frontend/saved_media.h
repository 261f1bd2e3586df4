// Mounting again at start-up the media the settings file names. A drive
// that cannot be mounted adds one line to a report the window shows once;
// the paths themselves stay as they are.
#pragma once
#include <cstdint>
#include <string>

#include "frontend/settings.h"

namespace qel {

class Machine;
class MediaMounts;

// True for a flat image of 512-byte sectors from 32 KiB to 4 MiB whose size
// is exactly its sector count (VHD images have a footer and fail).
bool IsSupportedFloppyImage(uint64_t fileSize, uint64_t sectorCount);

// Mounts A:, C:, D: and the CD-ROM from the paths; returns the report, empty
// when every named medium was mounted. An image saved as read-only is
// opened read-only, as is A: under floppyReadOnly (the write policy).
std::wstring RestoreSavedMedia(const MediaPaths& media, bool floppyReadOnly, MediaMounts& mounts);
std::wstring RestoreSavedMedia(const MediaPaths& media, bool floppyReadOnly, Machine& machine);

}  // namespace qel
