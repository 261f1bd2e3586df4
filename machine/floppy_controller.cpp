// The floppy disk controller: digital output register 3F2h, main status
// 3F4h, data FIFO 3F5h, the disk-change line in bit 7 of 3F7h, interrupt
// line IRQ 6 and DMA channel 2. A command arrives byte by byte through the
// FIFO; once its last parameter byte is in, it runs at once, moves its
// sectors through the DMA controller a sector at a time until terminal
// count or the end of the track, and leaves its result bytes for the guest
// to read back. Drive 0 is the image in the A: slot; drives 1-3 never hold
// a medium. Every length that a guest register gives is bounded by the
// sectors of one track, so no command can move or allocate more.
#include <algorithm>
#include <vector>

#include "machine/machine.h"
#include "storage/floppy_geometry.h"

namespace qel {

namespace {

constexpr uint32_t kDmaChannel = 2;
constexpr unsigned kIrqLine = 6;
constexpr uint32_t kDisketteStatusByte = 0x43E;
constexpr uint8_t kDorNotReset = 0x04;

// Status register 0: interrupt code and seek end; 1 and 3: the bits used.
constexpr uint8_t kSt0Abnormal = 0x40;
constexpr uint8_t kSt0Invalid = 0x80;
constexpr uint8_t kSt0SeekEnd = 0x20;
constexpr uint8_t kSt0ResetReady = 0xC0;
constexpr uint8_t kSt1MissingAddressMark = 0x01;
constexpr uint8_t kSt1NotWritable = 0x02;
constexpr uint8_t kSt1NoData = 0x04;
constexpr uint8_t kSt3TrackZero = 0x10;
constexpr uint8_t kSt3Ready = 0x20;
constexpr uint8_t kSt3WriteProtected = 0x40;

// The sector buffer is as large as the largest sector a size code names.
constexpr uint32_t kMaxSizeCode = 7;

// The bytes each command takes, first byte included, by its low five
// bits: the controller consumes the parameters of commands it does not
// perform before it answers "invalid", so they never start a command.
uint32_t CommandLength(uint8_t first) {
  switch (first & 0x1F) {
    case 0x02: case 0x05: case 0x06: case 0x09: case 0x0C: case 0x11: case 0x16: case 0x19: case 0x1D:
      return 9;
    case 0x0D: return 6;
    case 0x13: return 4;
    case 0x03: case 0x0F: return 3;
    case 0x04: case 0x07: case 0x0A: case 0x12: return 2;
    default: return 1;
  }
}

uint32_t SectorBytes(uint8_t sizeCode) { return sizeCode <= kMaxSizeCode ? 128u << sizeCode : kSectorSize; }

struct Geometry {
  uint32_t heads = 2;
  uint32_t sectorsPerTrack = 18;
  uint32_t cylinders = 80;
};

}  // namespace

void Machine::ResetFdc() {
  fdcDor = 0x0C;
  fdcCommandBytes.clear();
  fdcResults.clear();
  fdcExpectedLength = 0;
  fdcSenseStatus.fill(0);
  fdcCylinder.fill(0);
  LowerIrq(kIrqLine);
}

uint8_t Machine::FloppyChangeLine() const {
  // The line of the drive the DOR selects. A drive without a disk keeps
  // its line up, as a real drive with its door open does.
  if ((fdcDor & 0x03) != 0 || !floppyA) return 0x80;
  return floppyDiskChanged ? 0x80 : 0x00;
}

uint8_t Machine::ReadFdcPort(uint16_t port) {
  switch (port) {
    case 0x3F2: return fdcDor;
    case 0x3F4:
      if (!fdcResults.empty()) return 0xD0;
      return fdcCommandBytes.empty() ? 0x80 : 0x90;
    case 0x3F5: {
      if (fdcResults.empty()) return 0x00;
      const uint8_t value = fdcResults.front();
      fdcResults.pop_front();
      if (fdcResults.empty()) LowerIrq(kIrqLine);
      return value;
    }
    default: return 0xFF;
  }
}

void Machine::WriteFdcPort(uint16_t port, uint8_t value) {
  if (port == 0x3F2) {
    const uint8_t old = fdcDor;
    fdcDor = value;
    if ((value & kDorNotReset) == 0) {
      fdcCommandBytes.clear();
      fdcResults.clear();
      fdcExpectedLength = 0;
      fdcSenseStatus.fill(0);
      fdcCylinder.fill(0);
      LowerIrq(kIrqLine);
    } else if ((old & kDorNotReset) == 0) {
      // Leaving reset, the controller polls the four drives and interrupts
      // once; four SENSE INTERRUPT STATUS commands then collect C0h-C3h.
      for (uint8_t drive = 0; drive < 4; ++drive) fdcSenseStatus[drive] = kSt0ResetReady | drive;
      RaiseIrq(kIrqLine);
    }
    return;
  }
  if (port != 0x3F5) return;
  // A byte written while results still wait starts a command all the same:
  // a driver that gave up on the results of the last command must not find
  // the controller deaf to the next one. The abandoned results go, with the
  // interrupt that announced them, so the main status shows the command
  // phase and the driver's wait for each further byte ends.
  if (fdcCommandBytes.empty()) {
    if (!fdcResults.empty()) {
      fdcResults.clear();
      LowerIrq(kIrqLine);
    }
    fdcExpectedLength = CommandLength(value);
  }
  fdcCommandBytes.push_back(value);
  if (fdcCommandBytes.size() >= fdcExpectedLength) ExecuteFdcCommand();
}

void Machine::FinishFdcCommand(const std::vector<uint8_t>& results, bool raise) {
  fdcResults.assign(results.begin(), results.end());
  fdcCommandBytes.clear();
  fdcExpectedLength = 0;
  if (!raise) return;
  if (ram.size() > kDisketteStatusByte) ram[kDisketteStatusByte] |= 0x80;
  RaiseIrq(kIrqLine);
}

void Machine::ExecuteFdcCommand() {
  const std::vector<uint8_t> bytes = fdcCommandBytes;
  const uint8_t op = bytes[0] & 0x1F;
  const uint8_t select = bytes.size() > 1 ? bytes[1] : 0;
  const uint32_t drive = select & 0x03;
  switch (op) {
    case 0x03:  // specify: step rate, head times and the DMA mode bit
      return FinishFdcCommand({}, false);
    case 0x04: {  // sense drive status
      uint8_t st3 = static_cast<uint8_t>(kSt3Ready | (select & 0x07));
      if (fdcCylinder[drive] == 0) st3 |= kSt3TrackZero;
      if (drive == 0 && floppyA && floppyA->IsReadOnly()) st3 |= kSt3WriteProtected;
      return FinishFdcCommand({st3}, false);
    }
    case 0x07:  // recalibrate
    case 0x0F: {  // seek, relative when bit 7 of the command byte is set
      uint8_t target = 0;
      if (op == 0x0F) {
        target = bytes[2];
        if (bytes[0] & 0x80) {
          const int step = (bytes[0] & 0x40) ? bytes[2] : -int{bytes[2]};
          target = static_cast<uint8_t>(std::clamp(int{fdcCylinder[drive]} + step, 0, 255));
        }
      }
      fdcCylinder[drive] = target;
      fdcSenseStatus[drive] = static_cast<uint8_t>(kSt0SeekEnd | (select & 0x07));
      // A step with a disk in the drive clears its change line.
      if (drive == 0 && floppyA) floppyDiskChanged = 0;
      return FinishFdcCommand({}, true);
    }
    case 0x08: {  // sense interrupt status
      for (uint32_t d = 0; d < 4; ++d) {
        if (fdcSenseStatus[d] == 0) continue;
        const uint8_t st0 = fdcSenseStatus[d];
        fdcSenseStatus[d] = 0;
        return FinishFdcCommand({st0, fdcCylinder[d]}, false);
      }
      return FinishFdcCommand({kSt0Invalid}, false);
    }
    case 0x0A: {  // read id
      const uint8_t head = (select >> 2) & 1;
      const uint8_t st0 = static_cast<uint8_t>(select & 0x07);
      if (drive != 0 || !floppyA) {
        return FinishFdcCommand({static_cast<uint8_t>(st0 | kSt0Abnormal), kSt1MissingAddressMark, 0x00,
                                 fdcCylinder[drive], head, 0x01, 0x02},
                                true);
      }
      NoteFloppyAccess();
      return FinishFdcCommand({st0, 0x00, 0x00, fdcCylinder[drive], head, 0x01, 0x02}, true);
    }
    case 0x02:  // read track
    case 0x05:  // write data
    case 0x06:  // read data
      return TransferFdcSectors();
    case 0x0D:  // format track
      return FormatFdcTrack();
    default:
      return FinishFdcCommand({kSt0Invalid}, false);
  }
}

// READ DATA, WRITE DATA and READ TRACK: sector after sector from the one the
// command names, through DMA channel 2, until the channel reaches terminal
// count or the last sector of the track (of both sides with the MT bit)
// has moved. The result names the sector after the last one moved.
void Machine::TransferFdcSectors() {
  const std::vector<uint8_t> bytes = fdcCommandBytes;
  const uint8_t op = bytes[0] & 0x1F;
  const bool write = op == 0x05;
  const bool readTrack = op == 0x02;
  const bool multiTrack = (bytes[0] & 0x80) != 0 && !readTrack;
  const uint8_t select = bytes[1];
  const uint32_t drive = select & 0x03;
  uint8_t cylinder = bytes[2];
  uint8_t head = bytes[3];
  uint8_t sector = bytes[4] == 0 ? 1 : bytes[4];
  const uint8_t sizeCode = bytes[5];
  uint8_t lastSector = bytes[6];
  if (readTrack) ++fdcReadTrackCount;

  const std::shared_ptr<BlockDevice> device = drive == 0 ? floppyA : nullptr;
  Geometry g;
  if (device) {
    uint8_t cmosType = 0;
    NoteFloppyAccess();
    DetectFloppyGeometry(device, g.heads, g.sectorsPerTrack, g.cylinders, cmosType);
  }
  if (readTrack) lastSector = static_cast<uint8_t>(std::min<uint32_t>(g.sectorsPerTrack, std::max(sector, lastSector)));

  uint8_t headSelect = static_cast<uint8_t>((select >> 2) & 1);
  auto finish = [&](uint8_t st0Bits, uint8_t st1) {
    const uint8_t st0 = static_cast<uint8_t>(st0Bits | (headSelect << 2) | drive);
    FinishFdcCommand({st0, st1, 0x00, cylinder, head, sector, sizeCode}, true);
  };
  if (!device) return finish(kSt0Abnormal, kSt1NoData);
  if (write && device->IsReadOnly()) return finish(kSt0Abnormal, kSt1NotWritable);

  const uint32_t length = SectorBytes(sizeCode);
  std::vector<uint8_t> data(length);
  uint8_t image[kSectorSize];
  bool movedAny = false;
  while (true) {
    const bool valid = cylinder < g.cylinders && head < g.heads && sector >= 1 && sector <= g.sectorsPerTrack;
    const uint64_t lba = (uint64_t{cylinder} * g.heads + head) * g.sectorsPerTrack + sector - 1;
    if (!valid || lba >= device->SectorCount()) return finish(kSt0Abnormal, kSt1NoData);
    const uint64_t available = dma.BytesToTerminalCount(kDmaChannel);
    if (available == 0) {
      // Terminal count came with the previous sector, or the channel was
      // never ready for this command.
      if (movedAny) break;
      return finish(kSt0Abnormal, kSt1NoData);
    }
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(length, available));
    if (write) {
      std::vector<uint8_t> incoming = dma.ReadForDevice(kDmaChannel, wanted, false);
      if (incoming.empty()) return finish(kSt0Abnormal, kSt1NoData);
      // A sector shorter than the image's keeps the rest of the image
      // sector; bytes that terminal count cut off are written as zeros.
      if (length < kSectorSize && !device->Read(lba, 1, image)) return finish(kSt0Abnormal, kSt1NoData);
      std::fill(data.begin(), data.end(), 0);
      std::copy(incoming.begin(), incoming.end(), data.begin());
      std::copy_n(data.begin(), std::min<uint32_t>(length, kSectorSize), image);
      if (!device->Write(lba, 1, image)) return finish(kSt0Abnormal, kSt1NoData);
    } else {
      // Sizes above 512 bytes carry the image sector and zeros after it.
      if (!device->Read(lba, 1, image)) return finish(kSt0Abnormal, kSt1NoData);
      std::fill(data.begin(), data.end(), 0);
      std::copy_n(image, std::min<uint32_t>(length, kSectorSize), data.begin());
      if (dma.WriteFromDevice(kDmaChannel, data.data(), wanted, false) == 0) {
        return finish(kSt0Abnormal, kSt1NoData);
      }
    }
    movedAny = true;
    const bool terminalCount = wanted == available;
    // Step to the next sector: past the last one of the track the head
    // changes on a multi-track command's first side, else the cylinder.
    bool trackEnd = false;
    if (sector >= lastSector) {
      sector = 1;
      if (multiTrack && (head & 1) == 0) {
        head = static_cast<uint8_t>(head | 1);
        headSelect = 1;
      } else {
        if (multiTrack) {
          head = static_cast<uint8_t>(head & ~1);
          headSelect = 0;
        }
        ++cylinder;
        trackEnd = true;
      }
    } else {
      ++sector;
    }
    if (terminalCount || trackEnd) break;
  }
  // A write reports success only once the image has the data.
  if (write && !device->Flush()) return finish(kSt0Abnormal, kSt1NoData);
  finish(0x00, 0x00);
}

// FORMAT TRACK: the guest hands one four-byte ID field (cylinder, head,
// sector, size code) per sector through DMA; each named sector of the image
// is filled with the command's filler byte.
void Machine::FormatFdcTrack() {
  const std::vector<uint8_t> bytes = fdcCommandBytes;
  const uint8_t select = bytes[1];
  const uint32_t drive = select & 0x03;
  const uint8_t sizeCode = bytes[2];
  const uint8_t sectorsPerTrack = bytes[3];
  const uint8_t filler = bytes[5];
  const uint8_t headSelect = static_cast<uint8_t>((select >> 2) & 1);
  const uint8_t st0 = static_cast<uint8_t>((headSelect << 2) | drive);
  uint8_t cylinder = fdcCylinder[drive];
  uint8_t head = headSelect;
  uint8_t sector = 1;
  auto finish = [&](uint8_t st0Bits, uint8_t st1) {
    FinishFdcCommand({static_cast<uint8_t>(st0 | st0Bits), st1, 0x00, cylinder, head, sector, sizeCode}, true);
  };
  const std::shared_ptr<BlockDevice> device = drive == 0 ? floppyA : nullptr;
  if (!device) return finish(kSt0Abnormal, kSt1NoData);
  if (device->IsReadOnly()) return finish(kSt0Abnormal, kSt1NotWritable);
  NoteFloppyAccess();
  Geometry g;
  uint8_t cmosType = 0;
  DetectFloppyGeometry(device, g.heads, g.sectorsPerTrack, g.cylinders, cmosType);

  uint8_t fill[kSectorSize];
  std::fill(std::begin(fill), std::end(fill), filler);
  for (uint32_t i = 0; i < sectorsPerTrack; ++i) {
    const std::vector<uint8_t> id = dma.ReadForDevice(kDmaChannel, 4, false);
    if (id.size() < 4) return finish(kSt0Abnormal, kSt1NoData);
    cylinder = id[0];
    head = id[1];
    sector = id[2];
    const bool valid = cylinder < g.cylinders && head < g.heads && sector >= 1 && sector <= g.sectorsPerTrack;
    const uint64_t lba = (uint64_t{cylinder} * g.heads + head) * g.sectorsPerTrack + sector - 1;
    // An ID the image cannot hold has no place to go and is passed over.
    if (!valid || lba >= device->SectorCount()) continue;
    if (!device->Write(lba, 1, fill)) return finish(kSt0Abnormal, kSt1NoData);
  }
  if (!device->Flush()) return finish(kSt0Abnormal, kSt1NoData);
  finish(0x00, 0x00);
}

}  // namespace qel
