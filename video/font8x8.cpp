#include "video/font8x8.h"

namespace qel {

const uint8_t kFont8x8[256 * 8] = {};

}  // namespace qel
