// The IDE channel's data phases: CHS and LBA28 addressing of the task file,
// block reads and writes through the disk, the data port, and the IDENTIFY
// DEVICE block. Sector arithmetic is 64-bit throughout, so no task-file
// value or disk size can wrap a sum into a valid-looking address.
#include <algorithm>
#include <cstring>
#include <string>

#include "storage/ata_bus.h"
#include "storage/ide_controller.h"

namespace qel {

namespace {

// Returned by CurrentLba when no address can be formed; callers test for it before touching the
// disk, and a 28-bit LBA never equals it.
constexpr uint64_t kInvalidLba = ~uint64_t{0};
// Bit 6 of the drive/head register chooses LBA addressing over CHS.
constexpr uint8_t kDriveHeadLba = 0x40;

// Port widths outside 1 to 4 are taken as the nearest one, so a 0-byte access moves one byte and
// an 8-byte access moves four.
uint32_t ClampWidth(uint32_t width) { return std::clamp<uint32_t>(width, 1, 4); }

// Stores the value little-endian at bytes 2 x word and 2 x word + 1, with no bounds check, so the
// word must lie inside the block.
void PutWord(std::vector<uint8_t>& block, uint32_t word, uint32_t value) {
  block[2 * word] = static_cast<uint8_t>(value);
  block[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

void WriteAtaString(std::vector<uint8_t>& block, uint32_t firstWord, uint32_t words, const std::string& text) {
  std::string padded = text.substr(0, std::min<size_t>(text.size(), size_t{words} * 2));
  padded.resize(size_t{words} * 2, ' ');
  for (size_t i = 0; i < padded.size(); ++i) {
    // The i ^ 1 swaps each pair, putting the first character of a pair in the high byte: for
    // "1.10" at word 23, '1' lands at byte 47 and '.' at byte 46.
    const size_t at = size_t{firstWord} * 2 + (i ^ 1);
    if (at < block.size()) block[at] = static_cast<uint8_t>(padded[i]);
  }
}

// In LBA mode the head nibble gives bits 24-27, cylinder high bits 16-23, cylinder low bits 8-15
// and sector number bits 0-7. In CHS mode, with 16 heads and 63 sectors, cylinder 2, head 3,
// sector 5 gives (2 x 16 + 3) x 63 + 4 = 2209.
uint64_t IdeController::CurrentLba(const IdeDrive& d) const {
  if (!d.device) return kInvalidLba;
  if (d.driveHead & kDriveHeadLba) {
    return (uint64_t{d.driveHead & 0x0Fu} << 24) | (uint64_t{d.cylinderHigh} << 16) |
           (uint64_t{d.cylinderLow} << 8) | d.sectorNumber;
  }
  // A zero in the translation is counted as one.
  const uint64_t heads = d.heads == 0 ? 1 : d.heads;
  const uint64_t sectors = d.sectorsPerTrack == 0 ? 1 : d.sectorsPerTrack;
  const uint64_t head = d.driveHead & 0x0Fu;
  const uint64_t cylinder = uint64_t{d.cylinderHigh} * 256 + d.cylinderLow;
  // Sector numbers start at 1, so sector 0, a sector past the track or a head past the translation
  // has no address.
  if (d.sectorNumber == 0 || d.sectorNumber > sectors || head >= heads) return kInvalidLba;
  return (cylinder * heads + head) * sectors + d.sectorNumber - 1;
}

// Moves the task-file address on one sector per step, so that after a block it names the next
// sector. In LBA mode the top nibble of the drive/head register (the LBA bit and drive select) is
// kept, and only 28 bits are written back, so 0x0FFFFFFF steps to all-zero fields.
void IdeController::AdvanceAddress(IdeDrive& d, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (d.driveHead & kDriveHeadLba) {
      const uint64_t lba = CurrentLba(d);
      if (lba == kInvalidLba) return;
      const uint64_t next = lba + 1;
      d.sectorNumber = static_cast<uint8_t>(next);
      d.cylinderLow = static_cast<uint8_t>(next >> 8);
      d.cylinderHigh = static_cast<uint8_t>(next >> 16);
      d.driveHead = static_cast<uint8_t>((d.driveHead & 0xF0u) | ((next >> 24) & 0x0Fu));
      continue;
    }
    const uint32_t heads = d.heads == 0 ? 1 : d.heads;
    const uint32_t sectors = d.sectorsPerTrack == 0 ? 1 : d.sectorsPerTrack;
    uint32_t head = d.driveHead & 0x0Fu;
    // With 63 sectors, sector 63 steps to sector 1 of the next head; with 16 heads, head 15 steps
    // to head 0 of the next cylinder, which wraps at 65536 through the 16-bit cast.
    uint32_t sector = d.sectorNumber + 1u;
    if (sector > sectors) {
      sector = 1;
      if (++head >= heads) {
        head = 0;
        const uint16_t cylinder = static_cast<uint16_t>(d.cylinderHigh * 256 + d.cylinderLow + 1);
        d.cylinderLow = static_cast<uint8_t>(cylinder);
        d.cylinderHigh = static_cast<uint8_t>(cylinder >> 8);
      }
    }
    d.sectorNumber = static_cast<uint8_t>(sector);
    d.driveHead = static_cast<uint8_t>((d.driveHead & 0xF0u) | (head & 0x0Fu));
  }
}

// The block is multipleCount sectors for READ MULTIPLE and one sector otherwise, cut to what
// remains: multipleCount 16 with 5 remaining reads 5. The whole block is read from the disk before
// DRQ and the interrupt, and a bad address or a failed host read ends the command.
bool IdeController::BeginReadBlock(IdeDrive& d, bool multiple) {
  const uint32_t block = multiple ? std::max<uint32_t>(d.multipleCount, 1) : 1;
  const uint32_t k = std::min(block, d.remaining);
  const uint64_t lba = CurrentLba(d);
  if (!d.device || lba == kInvalidLba || !SectorRangeInside(lba, k, d.device->SectorCount())) {
    FailCommand(d, kErrorAborted);
    return false;
  }
  d.buffer.assign(size_t{k} * kSectorSize, 0);
  if (!d.device->Read(lba, k, d.buffer.data())) {
    FailCommand(d, kErrorMedia);
    return false;
  }
  d.bufferIndex = 0;
  d.blockSectors = k;
  d.blockLba = lba;
  d.status = kStatusDataRequest;
  d.transfer = multiple ? 2 : 1;
  RaiseIrq();
  return true;
}

// Unlike reads, the first block of a write raises no interrupt here; the guest waits for DRQ. The
// block's address is fixed now because the task file advances only after the commit.
bool IdeController::BeginWriteBlock(IdeDrive& d, bool multiple) {
  const uint32_t block = multiple ? std::max<uint32_t>(d.multipleCount, 1) : 1;
  const uint32_t k = std::min(block, d.remaining);
  d.buffer.assign(size_t{k} * kSectorSize, 0);
  d.bufferIndex = 0;
  d.blockSectors = k;
  d.blockLba = CurrentLba(d);
  if (!d.device || d.blockLba == kInvalidLba || !SectorRangeInside(d.blockLba, k, d.device->SectorCount())) {
    FailCommand(d, kErrorAborted);
    return false;
  }
  // A write-protected disk refuses the command before any data moves, as
  // a drive does; the guest never sees a write it cannot keep succeed.
  if (d.device->IsReadOnly()) {
    FailCommand(d, kErrorAborted);
    return false;
  }
  d.status = kStatusDataRequest;
  d.transfer = multiple ? 4 : 3;
  return true;
}

// Bytes are taken little-endian, and one access may cross a block end. If a next block began, the
// rest of the access comes from it. If the command ended or failed, DRQ is clear and the rest
// reads as 0xFF.
uint32_t IdeController::ReadData(uint32_t width) {
  const uint32_t w = ClampWidth(width);
  IdeDrive& d = drives[selectedDrive];
  // Phases 1, 2 and 5 move data to the guest; anything else reads as a floating bus.
  const bool dataIn = d.transfer == 1 || d.transfer == 2 || d.transfer == 5;
  if (!d.device || (d.status & 0x08) == 0 || !dataIn) return FloatingBus(w);
  uint32_t value = 0;
  for (uint32_t i = 0; i < w; ++i) {
    if ((d.status & 0x08) == 0) {
      value |= 0xFFu << (8 * i);
      continue;
    }
    uint32_t byte = 0xFF;
    if (d.bufferIndex < d.buffer.size()) {
      byte = d.buffer[static_cast<size_t>(d.bufferIndex)];
      ++d.bufferIndex;
    }
    value |= byte << (8 * i);
    if (d.bufferIndex < d.buffer.size()) continue;
    // End of the block.
    if (d.transfer == 5) {
      CompleteCommand(d, false);
      continue;
    }
    const uint32_t done = std::max<uint32_t>(d.blockSectors, 1);
    d.remaining = d.remaining > done ? d.remaining - done : 0;
    // The register shows what remains modulo 256, so 256 sectors read back as 0.
    d.sectorCount = static_cast<uint8_t>(d.remaining);
    AdvanceAddress(d, done);
    if (d.remaining == 0) {
      CompleteCommand(d, false);
    } else {
      // If this fails, FailCommand has already cleared DRQ and raised the interrupt.
      BeginReadBlock(d, d.transfer == 2);
    }
  }
  return value;
}

// Writes outside a data-out phase with DRQ are dropped. Once the buffer fills the block is
// committed; bytes left in the same access go into the next block's buffer, or are dropped when
// the command has ended.
void IdeController::WriteData(uint32_t value, uint32_t width) {
  const uint32_t w = ClampWidth(width);
  IdeDrive& d = drives[selectedDrive];
  if (!d.device || (d.status & 0x08) == 0 || (d.transfer != 3 && d.transfer != 4)) return;
  for (uint32_t i = 0; i < w; ++i) {
    if (d.bufferIndex < d.buffer.size()) {
      d.buffer[static_cast<size_t>(d.bufferIndex)] = static_cast<uint8_t>(value >> (8 * i));
      ++d.bufferIndex;
    }
    if (d.bufferIndex >= d.buffer.size()) {
      CommitSector(d);
      if ((d.status & 0x08) == 0) return;
    }
  }
}

// The whole block goes to the disk in one Write at the address fixed when the block began; the
// task file advances only once that succeeded.
void IdeController::CommitSector(IdeDrive& d) {
  const uint32_t k = std::max<uint32_t>(d.blockSectors, 1);
  const uint64_t lba = d.blockLba;
  if (!d.device) return FailCommand(d, kErrorMedia);
  if (d.device->IsReadOnly()) return FailCommand(d, kErrorAborted);
  if (lba == kInvalidLba || d.buffer.size() < size_t{k} * kSectorSize || !d.device->Write(lba, k, d.buffer.data())) {
    return FailCommand(d, kErrorMedia);
  }
  d.remaining = d.remaining > k ? d.remaining - k : 0;
  d.sectorCount = static_cast<uint8_t>(d.remaining);
  AdvanceAddress(d, k);
  if (d.remaining == 0) {
    // The command reports success only once the data is on the host disk.
    if (!d.device->Flush()) return FailCommand(d, kErrorMedia);
    return CompleteCommand(d, true);
  }
  // A failed start has already raised the interrupt through FailCommand, so it is raised here only
  // for a block that began.
  if (BeginWriteBlock(d, d.transfer == 4)) RaiseIrq();
}

// Reports DefaultGeometry in both the default and the current-translation words, so a translation
// set by INITIALIZE DEVICE PARAMETERS is not shown.
std::vector<uint8_t> IdeController::Identify(const IdeDrive& d) const {
  std::vector<uint8_t> block(512, 0);
  if (!d.device) return block;
  const ChsGeometry geometry = DefaultGeometry(d);
  const uint64_t heads = geometry.heads;
  const uint64_t sectors = geometry.sectorsPerTrack;
  const uint64_t total = d.device->SectorCount();
  const uint64_t cylinders = geometry.cylinders;
  // Whole cylinders only, so this never exceeds the disk.
  const uint64_t chsCapacity = cylinders * heads * sectors;
  // LBA28 can address at most 0x0FFFFFFF sectors, so a larger disk is reported at that size.
  const uint64_t lbaCapacity = std::min<uint64_t>(total, 0x0FFFFFFF);
  const bool master = selectedDrive == 0;

  PutWord(block, 0, 0x0040);
  PutWord(block, 1, static_cast<uint32_t>(cylinders));
  PutWord(block, 3, static_cast<uint32_t>(heads));
  PutWord(block, 4, static_cast<uint32_t>(sectors * 512));
  PutWord(block, 5, 0x0200);
  PutWord(block, 6, static_cast<uint32_t>(sectors));
  WriteAtaString(block, 10, 10, std::string("QEL") + (master ? "0" : "1") + std::to_string(total));
  PutWord(block, 20, 0x0001);
  PutWord(block, 21, 0x0004);
  WriteAtaString(block, 23, 4, "1.10");
  WriteAtaString(block, 27, 20, std::string("QEL Virtual IDE Disk ") + (master ? "Master" : "Slave"));
  PutWord(block, 47, 0x8010);
  PutWord(block, 49, 0x0A00);
  PutWord(block, 50, 0x4000);
  PutWord(block, 53, 0x0001);
  PutWord(block, 54, static_cast<uint32_t>(cylinders));
  PutWord(block, 55, static_cast<uint32_t>(heads));
  PutWord(block, 56, static_cast<uint32_t>(sectors));
  PutWord(block, 57, static_cast<uint32_t>(chsCapacity));
  PutWord(block, 58, static_cast<uint32_t>(chsCapacity >> 16));
  PutWord(block, 59, 0x0100 + (d.multipleCount & 0xFF));
  PutWord(block, 60, static_cast<uint32_t>(lbaCapacity));
  PutWord(block, 61, static_cast<uint32_t>(lbaCapacity >> 16));
  PutWord(block, 64, 0x0003);
  PutWord(block, 67, 0x0078);
  PutWord(block, 68, 0x0078);
  PutWord(block, 80, 0x000E);
  block[510] = 0xA5;
  // Byte 511 makes all 512 bytes sum to zero modulo 256: a sum of 0x37 over the first 511 gives
  // 0xC9.
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + block[i]);
  block[511] = static_cast<uint8_t>(0x100 - sum);
  return block;
}

}  // namespace qel
