// The S3 linear frame buffer window: the whole display memory mapped at a
// guest-physical base taken from CR59/CR5A, sized by CR58. The new
// memory-mapped register window sits 16 MiB above the same base.
#include <algorithm>

#include "video/video_adapter.h"

namespace qel {

uint32_t VideoAdapter::LinearWindowSize() const {
  switch (s3cr[0x58] & 3) {
    case 0: return 0x10000;
    case 1: return 0x100000;
    case 2: return 0x200000;
    default: return 0x400000;
  }
}

void VideoAdapter::UpdateLinearBase() {
  const uint32_t b = (uint32_t{s3cr[0x59]} << 8) | s3cr[0x5A];
  switch (s3cr[0x58] & 3) {
    case 0: linearBase = b << 16; break;
    case 1: linearBase = (b >> 4) << 20; break;
    case 2: linearBase = (b >> 5) << 21; break;
    default: linearBase = (b >> 6) << 22; break;
  }
}

int64_t VideoAdapter::LinearWindowOffset(uint32_t address) const {
  if (adapterType != 3 || !(pciCommand & 0x02) || !(s3cr[0x58] & 0x10)) return -1;
  if (linearBase == 0 || linearBase == 0xA0000) return -1;
  const uint32_t size = LinearWindowSize();
  if (size <= 0x10000) return -1;
  const uint32_t offset = address - linearBase;
  if (address < linearBase || offset >= std::min(size, kVramSize)) return -1;
  return offset;
}

}  // namespace qel
