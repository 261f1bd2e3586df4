// VHD images behind the file block device. A VHD ends in a 512-byte footer
// (cookie "conectix", big-endian fields) that a dynamic disk also keeps as a
// copy at offset 0. A dynamic disk adds a 1024-byte sparse header ("cxsparse")
// and a block allocation table of big-endian sector numbers; each allocated
// block is a sector bitmap followed by the block's data, and new blocks are
// appended where the footer was, the footer moving to the new end.
//
// Everything an image claims is checked once, here, before the device
// exists: every offset and size in 64 bits, and no block may overlap the
// header, the table, either footer or another block, so that no guest write
// can ever land on the image's metadata.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "storage/file_block_device.h"

namespace qel {

namespace {

constexpr uint32_t kAbsentBlock = 0xFFFFFFFFu;
constexpr uint64_t kDynamicHeaderSize = 1024;
// The largest block a dynamic image may declare. Every image common tools
// make uses 2 MiB or less; without a bound one guest write into an absent
// block could grow the host file by up to 4 GiB.
constexpr uint32_t kMaxDynamicBlockSize = 256u << 20;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t BigEndian64(const uint8_t* p) { return (uint64_t{BigEndian32(p)} << 32) | BigEndian32(p + 4); }

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

bool BitmapBit(const std::vector<uint8_t>& bitmap, uint64_t bit) {
  return (bitmap[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

// True when [aStart, aStart + aLength) and [bStart, bStart + bLength) share
// a byte. Callers pass starts already bounded by the file length and
// lengths below 2^34, so the sums cannot wrap.
bool Overlaps(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength) {
  return aStart < bStart + bLength && bStart < aStart + aLength;
}

}  // namespace

void FileBlockDevice::DetectVhd(uint64_t length) {
  virtualSize = length;
  if (length < kSectorSize) return;
  std::array<uint8_t, kSectorSize> end{};
  std::array<uint8_t, kSectorSize> front{};
  const bool endFooter =
      RawRead(length - kSectorSize, end.data(), kSectorSize) && std::memcmp(end.data(), "conectix", 8) == 0;
  const bool frontCopy = RawRead(0, front.data(), kSectorSize) && std::memcmp(front.data(), "conectix", 8) == 0;
  if (!endFooter && !frontCopy) {
    if (HasVhdExtension(path)) Refuse("Invalid VHD: the VHD footer was not found.");
    return;
  }
  const std::array<uint8_t, kSectorSize>& chosen = endFooter ? end : front;
  const uint64_t currentSize = BigEndian64(chosen.data() + 48);
  if (currentSize < kSectorSize || currentSize % kSectorSize != 0) Refuse("Invalid VHD: unusable virtual disk size.");
  footer = chosen;
  virtualSize = currentSize;
  if (footer[58] != 0 && footer[59] >= 1 && footer[59] <= 63) {
    heads = footer[58];
    sectorsPerTrack = footer[59];
  }
  switch (BigEndian32(footer.data() + 60)) {
    case 2:
      // Compared as size <= length - 512: the sum size + 512 could wrap for
      // a footer that claims a size near 2^64.
      if (!endFooter || currentSize > length - kSectorSize) Refuse("Invalid fixed VHD: disk payload is incomplete.");
      fixedVhd = true;
      break;
    case 3:
      if (!endFooter) Refuse("Invalid dynamic VHD: the required end footer is missing.");
      ParseDynamicHeader(length);
      break;
    case 4:
      Refuse("Differencing VHD images require their parent disk and are not supported.");
    default:
      Refuse("Unsupported VHD disk type. QEL 486 Emulator supports raw HDD images, fixed VHD and dynamic VHD.");
  }
}

void FileBlockDevice::ParseDynamicHeader(uint64_t length) {
  const uint64_t header = BigEndian64(footer.data() + 16);
  if (header > length || header + kDynamicHeaderSize > length) Refuse("Invalid dynamic VHD header offset.");
  // The end footer moves forward over its old place when a block is added,
  // so a header reaching into it would be overwritten by the first new block.
  if (header + kDynamicHeaderSize > length - kSectorSize) Refuse("Invalid dynamic VHD header offset.");
  std::array<uint8_t, kDynamicHeaderSize> bytes{};
  if (!RawRead(header, bytes.data(), bytes.size())) Refuse("Could not read the dynamic VHD header.");
  if (std::memcmp(bytes.data(), "cxsparse", 8) != 0) Refuse("Invalid dynamic VHD header.");
  const uint64_t table = BigEndian64(bytes.data() + 16);
  const uint32_t entries = BigEndian32(bytes.data() + 28);
  const uint32_t size = BigEndian32(bytes.data() + 32);
  if (entries == 0) Refuse("Invalid dynamic VHD: empty block allocation table.");
  if (size < kSectorSize || size % kSectorSize != 0) Refuse("Unsupported dynamic VHD block size.");
  if (size > kMaxDynamicBlockSize) Refuse("Unsupported dynamic VHD block size: blocks above 256 MiB are refused.");
  const uint64_t tableBytes = uint64_t{entries} * 4;
  if (tableBytes > 0xFFFFFFFFu) Refuse("Dynamic VHD BAT is too large for this build.");
  if (table > length || table + tableBytes > length) Refuse("Invalid dynamic VHD block allocation table.");
  // Every table update is written in place, so the table must stay clear of
  // the footer copy at offset 0, the header and the end footer.
  if (table < kSectorSize || table + tableBytes > length - kSectorSize ||
      Overlaps(table, tableBytes, header, kDynamicHeaderSize)) {
    Refuse("Invalid dynamic VHD block allocation table.");
  }
  tableOffset = table;
  headerOffset = header;
  tableEntries = entries;
  blockSize = size;
  sectorsPerBlock = size / kSectorSize;
  bitmapBytes = (sectorsPerBlock + 7) / 8;
  bitmapArea = (bitmapBytes + kSectorSize - 1) / kSectorSize * kSectorSize;
  const uint64_t blocksNeeded = virtualSize / size + (virtualSize % size != 0 ? 1 : 0);
  if (blocksNeeded > entries) Refuse("Invalid dynamic VHD: block allocation table is too small.");
  std::vector<uint8_t> raw(static_cast<size_t>(tableBytes));
  if (!RawRead(table, raw.data(), raw.size())) Refuse("Could not read the dynamic VHD block allocation table.");
  blockTable.resize(entries);
  for (uint32_t k = 0; k < entries; ++k) blockTable[k] = BigEndian32(raw.data() + uint64_t{k} * 4);
  nextFreeOffset = length - kSectorSize;
  CheckBlockPlacement(length, header);
  bitmapBuffer.assign(bitmapArea, 0);
  dynamic = true;
  // New blocks go where the end footer starts, which must be a whole sector
  // from the start of the file; a file cut or padded off that grid can still
  // be read, but any block it allocated would be misplaced.
  if (length % kSectorSize != 0) {
    readOnly = true;
    openNotice =
        "The dynamic VHD's file length is not a multiple of 512 bytes (the file is damaged), "
        "so it was opened read-only.";
  }
}

void FileBlockDevice::CheckBlockPlacement(uint64_t length, uint64_t header) {
  const uint64_t dataEnd = length - kSectorSize;
  const uint64_t blockBytes = uint64_t{bitmapArea} + blockSize;
  std::vector<uint64_t> starts;
  for (uint32_t entry : blockTable) {
    if (entry == kAbsentBlock) continue;
    const uint64_t start = uint64_t{entry} * kSectorSize;
    if (start >= dataEnd || start + blockBytes > dataEnd) {
      Refuse("Invalid dynamic VHD: BAT entry points outside the data area.");
    }
    if (start < kSectorSize || Overlaps(start, blockBytes, header, kDynamicHeaderSize) ||
        Overlaps(start, blockBytes, tableOffset, uint64_t{tableEntries} * 4)) {
      Refuse("Invalid dynamic VHD: BAT entry points outside the data area.");
    }
    starts.push_back(start);
  }
  std::sort(starts.begin(), starts.end());
  for (size_t i = 1; i < starts.size(); ++i) {
    if (starts[i] - starts[i - 1] < blockBytes) Refuse("Invalid dynamic VHD: two BAT entries overlap.");
  }
}

bool FileBlockDevice::DynamicRead(uint64_t lba, uint32_t count, uint8_t* buffer) {
  std::vector<uint8_t>& bitmap = bitmapBuffer;
  while (count > 0) {
    const uint64_t block = lba / sectorsPerBlock;
    const uint64_t first = lba % sectorsPerBlock;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sectorsPerBlock - first, count));
    if (block >= blockTable.size()) return false;
    const uint32_t entry = blockTable[block];
    if (entry == kAbsentBlock) {
      std::memset(buffer, 0, uint64_t{n} * kSectorSize);
    } else {
      const uint64_t position = uint64_t{entry} * kSectorSize;
      if (position + bitmapArea + blockSize > nextFreeOffset) return false;
      if (!RawRead(position, bitmap.data(), bitmapArea)) return false;
      uint32_t i = 0;
      while (i < n) {
        if (!BitmapBit(bitmap, first + i)) {
          std::memset(buffer + uint64_t{i} * kSectorSize, 0, kSectorSize);
          ++i;
          continue;
        }
        uint32_t runEnd = i + 1;
        while (runEnd < n && BitmapBit(bitmap, first + runEnd)) ++runEnd;
        const uint64_t offset = position + bitmapArea + (first + i) * kSectorSize;
        if (!RawRead(offset, buffer + uint64_t{i} * kSectorSize, uint64_t{runEnd - i} * kSectorSize)) return false;
        i = runEnd;
      }
    }
    buffer += uint64_t{n} * kSectorSize;
    lba += n;
    count -= n;
  }
  return true;
}

bool FileBlockDevice::DynamicWrite(uint64_t lba, uint32_t count, const uint8_t* buffer) {
  std::vector<uint8_t>& bitmap = bitmapBuffer;
  while (count > 0) {
    const uint64_t block = lba / sectorsPerBlock;
    const uint64_t first = lba % sectorsPerBlock;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sectorsPerBlock - first, count));
    if (block >= blockTable.size()) return false;
    uint64_t position = 0;
    if (!AllocateBlock(block, position)) return false;
    if (!RawRead(position, bitmap.data(), bitmapArea)) return false;
    if (!RawWrite(position + bitmapArea + first * kSectorSize, buffer, uint64_t{n} * kSectorSize)) return false;
    for (uint64_t b = first; b < first + n; ++b) bitmap[b / 8] |= static_cast<uint8_t>(0x80u >> (b % 8));
    if (!RawWrite(position, bitmap.data(), bitmapArea)) return false;
    buffer += uint64_t{n} * kSectorSize;
    lba += n;
    count -= n;
  }
  return true;
}

// A new block goes where the end footer is now; the footer moves to the new
// end first, so an interrupted allocation leaves a file that still ends in a
// footer and whose table does not yet name the half-made block.
bool FileBlockDevice::AllocateBlock(uint64_t block, uint64_t& position) {
  if (readOnly || block >= blockTable.size()) return false;
  if (blockTable[block] != kAbsentBlock) {
    position = uint64_t{blockTable[block]} * kSectorSize;
    return true;
  }
  const uint64_t start = nextFreeOffset;
  if (start % kSectorSize != 0 || start / kSectorSize >= kAbsentBlock) return false;
  const uint64_t newFooter = start + bitmapArea + blockSize;
  if (!file.SetSize(newFooter + kSectorSize)) return false;
  fileSize = newFooter + kSectorSize;
  if (!RawWrite(newFooter, footer.data(), kSectorSize)) return false;
  const std::vector<uint8_t> zeros(bitmapArea, 0);
  if (!RawWrite(start, zeros.data(), zeros.size())) return false;
  const uint32_t sector = static_cast<uint32_t>(start / kSectorSize);
  const uint8_t entry[4] = {static_cast<uint8_t>(sector >> 24), static_cast<uint8_t>(sector >> 16),
                            static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)};
  if (!RawWrite(tableOffset + block * 4, entry, sizeof entry)) return false;
  blockTable[block] = sector;
  nextFreeOffset = newFooter;
  position = start;
  return true;
}

}  // namespace qel
