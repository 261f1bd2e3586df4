// The memory map strip: one content value per column of installed RAM (how
// varied its bytes are) and one activity colour per column (how much the
// processor read, wrote and executed there), the colour ramp the strip
// draws with, and the mapping between strip positions and addresses.
#include <algorithm>
#include <array>
#include <cmath>

#include "debugger/debugger_view.h"

namespace qel {

namespace {
// Size of one activity page: entry k of the page list covers physical bytes k*4096 up to the next
// page.
constexpr uint64_t kPageBytes = 4096;
}

// Scores a slice 0..255 from three measures: the Shannon entropy of its byte histogram (out of 8
// bits), the share of neighbouring pairs that differ, and the share of bytes other than 0x00 and
// 0xFF. Entropy carries most weight. Example: bytes alternating 0x00 and 0xFF give 1 bit of
// entropy, so e=0.125, t=1 and m=0; v=0.2675, and the result is 68.
uint8_t MapColumnValue(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n == 0) return 0;
  std::array<uint32_t, 256> counts{};
  uint64_t transitions = 0;
  uint64_t nonTrivial = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    ++counts[b];
    if (i && b != bytes[i - 1]) ++transitions;
    if (b != 0x00 && b != 0xFF) ++nonTrivial;
  }
  double entropy = 0;
  for (uint32_t count : counts) {
    if (!count) continue;
    const double p = static_cast<double>(count) / static_cast<double>(n);
    entropy -= p * std::log2(p);
  }
  const double e = std::clamp(entropy * 0.125, 0.0, 1.0);
  const double t = n > 1 ? static_cast<double>(transitions) / static_cast<double>(n - 1) : 0.0;
  // The 1.5 factor saturates m once two thirds of the bytes are neither 0x00 nor 0xFF.
  const double m = std::clamp(static_cast<double>(nonTrivial) / static_cast<double>(n) * 1.5, 0.0, 1.0);
  const double v = std::clamp(0.78 * e + 0.17 * t + 0.05 * m, 0.0, 1.0);
  return static_cast<uint8_t>(std::lround(255.0 * v));
}

// Slice bounds are size*i/kMapColumns rounded down, so slice sizes differ by at most one byte. A
// column whose slice is empty (RAM smaller than the column count) stays 0.
std::vector<uint8_t> BuildMapContent(std::span<const uint8_t> ram) {
  std::vector<uint8_t> content(kMapColumns, 0);
  const uint64_t size = ram.size();
  for (size_t i = 0; i < kMapColumns; ++i) {
    const uint64_t begin = size * i / kMapColumns;
    const uint64_t end = size * (i + 1) / kMapColumns;
    if (end > begin) content[i] = MapColumnValue(ram.subspan(begin, end - begin));
  }
  return content;
}

// Adds each page's read, write and execute counts to the column holding the page's start address.
// Each kind is then scaled on a log scale against its own busiest column, so a few very hot pages
// do not flatten the rest. Pages past ramBytes or past the end of the page list are ignored.
std::vector<uint32_t> BuildMapActivity(const std::vector<PageActivity>& pages, uint64_t ramBytes) {
  std::vector<uint32_t> colours(kMapColumns, 0);
  if (ramBytes == 0) return colours;
  std::vector<std::array<uint64_t, 3>> sums(kMapColumns, {0, 0, 0});
  for (uint64_t k = 0; k * kPageBytes < ramBytes && k < pages.size(); ++k) {
    const size_t column = static_cast<size_t>(std::min<uint64_t>(k * kPageBytes * kMapColumns / ramBytes,
                                                                 kMapColumns - 1));
    sums[column][0] += pages[k].reads;
    sums[column][1] += pages[k].writes;
    sums[column][2] += pages[k].executes;
  }
  std::array<uint64_t, 3> maxima{0, 0, 0};
  for (const auto& column : sums) {
    for (int kind = 0; kind < 3; ++kind) maxima[kind] = std::max(maxima[kind], column[kind]);
  }
  auto level = [](uint64_t sum, uint64_t maximum) -> uint32_t {
    if (sum == 0 || maximum == 0) return 0;
    // log1p keeps a sum of 1 visible: against a maximum of 1000 it gives log(2)/log(1001)*255,
    // about 26.
    const double scaled = std::log1p(static_cast<double>(sum)) / std::log1p(static_cast<double>(maximum)) * 255.0;
    return static_cast<uint32_t>(std::clamp<long>(std::lround(scaled), 0, 255));
  };
  for (size_t i = 0; i < kMapColumns; ++i) {
    const uint32_t reads = level(sums[i][0], maxima[0]);
    const uint32_t writes = level(sums[i][1], maxima[1]);
    const uint32_t executes = level(sums[i][2], maxima[2]);
    // Packed as 0x00WWXXRR: writes in bits 16-23, executes in bits 8-15, reads in bits 0-7.
    colours[i] = (writes << 16) | (executes << 8) | reads;
  }
  return colours;
}

// Four bands of 64 values each. First blue rises from black. Then green rises while blue fades.
// Then red rises with green full. Last, green falls, leaving red. The colour is packed as
// 0x00RRGGBB; for example, 128 gives 0x00FF7E.
uint32_t MapContentColour(uint8_t value) {
  const int v = value;
  int red = 0, green = 0, blue = 0;
  if (v < 64) {
    blue = 4 * v;
  } else if (v < 128) {
    green = 4 * (v - 64);
    blue = 255 - 3 * (v - 64);
  } else if (v < 192) {
    red = 4 * (v - 128);
    green = 255;
    blue = 2 * (191 - v);
  } else {
    red = 255;
    green = 255 - 4 * (v - 192);
  }
  return (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | static_cast<uint32_t>(blue);
}

// Clamps x into the strip, then scales it so that pixel 0 maps to column 0 and the last pixel
// lands near the last column; with width 500 and 1000 columns, x=499 gives 998.
size_t MapColumnForPixel(int x, int width, size_t columns) {
  if (columns == 0) return 0;
  if (width < 1) width = 1;
  x = std::clamp(x, 0, width - 1);
  return std::min<size_t>(static_cast<size_t>(x) * columns / static_cast<size_t>(width), columns - 1);
}

// Returns -1 for an address outside RAM or a RAM of at most one byte. Otherwise address 0 maps to
// pixel 0 and ramBytes-1 to pixel width-1.
int MapMarkerX(uint32_t address, int width, uint32_t ramBytes) {
  if (ramBytes <= 1 || address >= ramBytes) return -1;
  const uint64_t span = static_cast<uint64_t>(std::max(width - 1, 1));
  return static_cast<int>(span * address / (ramBytes - 1));
}

std::wstring MapCaption(uint32_t ramBytes, uint32_t ramMegabytes) {
  return L"MEMORY MAP - physical RAM 00000000-" + FormatHexWidth(ramBytes ? ramBytes - 1 : 0, 8) + L"  (" +
         std::to_wstring(ramMegabytes) +
         L" MB)   TOP=content/entropy   BOTTOM=CPU activity (R=blue W=red X=green)   click/drag";
}

// Clamps the position to 0..kMapPositions, scales it linearly over 0..ramBytes-1 and rounds the
// address down to a 16-byte boundary.
bool MapPositionToAddress(int32_t position, uint64_t ramBytes, uint32_t& address) {
  if (ramBytes == 0) return false;
  const uint64_t q = static_cast<uint64_t>(std::clamp<int32_t>(position, 0, kMapPositions));
  const uint64_t physical = ramBytes > 1 ? (ramBytes - 1) * q / kMapPositions : 0;
  address = static_cast<uint32_t>(physical) & ~0xFu;
  return true;
}

// The inverse of MapPositionToAddress, up to rounding; an address beyond RAM maps to the last
// position.
int32_t MapAddressToPosition(uint32_t address, uint64_t ramBytes) {
  if (ramBytes <= 1) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(address, ramBytes - 1) * kMapPositions / (ramBytes - 1));
}

// A client width of 1 or less maps every click to position 0; otherwise the last pixel maps to
// kMapPositions.
int32_t MapStripClickPosition(int x, int clientWidth) {
  const int w = std::max(clientWidth, 1) - 1;
  x = std::clamp(x, 0, w);
  return static_cast<int32_t>(static_cast<int64_t>(x) * kMapPositions / std::max(w, 1));
}

}  // namespace qel
