// INT 13h, the BIOS disk services, performed in host code. The guest's
// requests go straight to the block devices in the media slots (A: is
// DL = 00h, C: 80h, D: 81h), bypassing the floppy and IDE controller models,
// so the BIOS and a driver that programs the controllers see the same
// sectors. Results follow the PC convention: status in AH, CF set on error,
// and the status kept per drive for function 01h.
#include <algorithm>
#include <optional>
#include <vector>

#include "machine/bios/bios_internal.h"
#include "machine/machine.h"
#include "storage/chs_geometry.h"
#include "storage/floppy_geometry.h"

namespace qel {

namespace {

using x86::Cpu;
using bios::ReadGuest16;
using bios::ReadGuest32;
using bios::WriteGuest16;
using bios::WriteGuest32;
using bios::kCarryFlag;

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusBadCommand = 0x01;
constexpr uint8_t kStatusWriteProtected = 0x03;
constexpr uint8_t kStatusSectorNotFound = 0x04;
constexpr uint8_t kStatusMediaChanged = 0x06;
constexpr uint8_t kStatusNotReady = 0x80;  // time-out: the drive holds no diskette
// Function 41h's answer: version 1.1 of the extensions, the one whose
// packet functions 42h-48h are served here.
constexpr uint8_t kExtensionsVersion = 0x21;

uint8_t Low8(const Cpu& cpu, int reg) { return static_cast<uint8_t>(cpu.regs[reg]); }
uint8_t High8(const Cpu& cpu, int reg) { return static_cast<uint8_t>(cpu.regs[reg] >> 8); }
uint16_t Low16(const Cpu& cpu, int reg) { return static_cast<uint16_t>(cpu.regs[reg]); }

void SetLow8(Cpu& cpu, int reg, uint8_t value) { cpu.regs[reg] = (cpu.regs[reg] & 0xFFFFFF00u) | value; }
void SetHigh8(Cpu& cpu, int reg, uint8_t value) {
  cpu.regs[reg] = (cpu.regs[reg] & 0xFFFF00FFu) | (uint32_t{value} << 8);
}
void SetLow16(Cpu& cpu, int reg, uint16_t value) { cpu.regs[reg] = (cpu.regs[reg] & 0xFFFF0000u) | value; }
void SetCarry(Cpu& cpu, bool set) { cpu.eflags = set ? (cpu.eflags | kCarryFlag) : (cpu.eflags & ~kCarryFlag); }

// The geometry INT 13h addresses a drive with.
struct DiskGeometry {
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t cylinders = 0;
  uint8_t cmosType = 0;
};

DiskGeometry GeometryOf(const std::shared_ptr<BlockDevice>& device, bool floppy) {
  DiskGeometry g;
  if (floppy) {
    DetectFloppyGeometry(device, g.heads, g.sectorsPerTrack, g.cylinders, g.cmosType);
    return g;
  }
  // Whole cylinders only, so that C x H x S never describes more disk
  // than there is; the remainder is reached through functions 42h/43h.
  const ChsGeometry fitted = FitChsGeometry(device->SectorCount(), std::clamp<uint32_t>(device->Heads(), 1, 255),
                                            std::clamp<uint32_t>(device->SectorsPerTrack(), 1, 63), 1024);
  g.heads = fitted.heads;
  g.sectorsPerTrack = fitted.sectorsPerTrack;
  g.cylinders = fitted.cylinders;
  return g;
}

// Function 08h's packing of the last cylinder into CH and the top of CL.
// Every whole cylinder is offered: none is kept back for diagnostics, so a
// disk partitioned up to its last whole cylinder still fits what the BIOS
// reports.
void PutChsLimits(Cpu& cpu, const DiskGeometry& g) {
  const uint32_t last = std::min<uint32_t>(g.cylinders == 0 ? 0 : g.cylinders - 1, 1023);
  SetHigh8(cpu, x86::kEdx, static_cast<uint8_t>(g.heads - 1));
  SetHigh8(cpu, x86::kEcx, static_cast<uint8_t>(last & 0xFF));
  SetLow8(cpu, x86::kEcx, static_cast<uint8_t>((g.sectorsPerTrack & 0x3F) | ((last >> 2) & 0xC0)));
}

// A segment register loaded with a real-mode segment value for the length
// of a scope and put back as it was, even when a guest access faults.
class SegmentLoan {
 public:
  SegmentLoan(Cpu& cpu, int index, std::optional<uint16_t> segment)
      : cpu(cpu), index(index), selector(cpu.selectors[index]), cache(cpu.segs[index]) {
    if (segment) cpu.LoadRealModeSegment(index, *segment);
  }
  ~SegmentLoan() {
    cpu.selectors[index] = selector;
    cpu.segs[index] = cache;
  }
  SegmentLoan(const SegmentLoan&) = delete;
  SegmentLoan& operator=(const SegmentLoan&) = delete;

 private:
  Cpu& cpu;
  int index;
  uint16_t selector;
  x86::SegmentCache cache;
};

// Functions 02h-04h (CHS in CX/DH, buffer ES:BX) and 42h-44h (disk address
// packet at DS:SI). Returns the status for AH; AL gets the sector count on
// success.
uint8_t TransferSectors(Machine& machine, Cpu& cpu, BlockDevice& device, int slot, const DiskGeometry& g) {
  const uint8_t function = High8(cpu, x86::kEax);
  const bool packet = function == 0x42 || function == 0x43 || function == 0x44;
  const bool write = function == 0x03 || function == 0x43;
  const bool verify = function == 0x04 || function == 0x44;
  uint32_t count = 0;
  uint64_t lba = 0;
  uint32_t bufferOffset = 0;
  std::optional<uint16_t> packetSegment;
  if (packet) {
    const uint32_t at = Low16(cpu, x86::kEsi);
    count = ReadGuest16(cpu, x86::kDs, at + 2);
    bufferOffset = ReadGuest16(cpu, x86::kDs, at + 4);
    packetSegment = ReadGuest16(cpu, x86::kDs, at + 6);
    lba = ReadGuest32(cpu, x86::kDs, at + 8);
    if (ReadGuest32(cpu, x86::kDs, at + 12) != 0) return kStatusSectorNotFound;
  } else {
    count = Low8(cpu, x86::kEax);
    if (count == 0) count = 256;
    const uint8_t cl = Low8(cpu, x86::kEcx);
    const uint32_t cylinder = (uint32_t{cl & 0xC0u} << 2) | High8(cpu, x86::kEcx);
    const uint32_t sector = cl & 0x3Fu;
    const uint32_t head = High8(cpu, x86::kEdx);
    if (sector == 0 || sector > g.sectorsPerTrack || head >= g.heads) return kStatusSectorNotFound;
    // A cylinder beyond those reported is still served while its sectors
    // exist: a disk partitioned under a geometry that counted the last
    // partial cylinder stays readable.
    lba = (uint64_t{cylinder} * g.heads + head) * g.sectorsPerTrack + sector - 1;
    bufferOffset = Low16(cpu, x86::kEbx);
  }
  if (count == 0 || !SectorRangeInside(lba, count, device.SectorCount())) return kStatusSectorNotFound;
  if (slot == 0) {
    machine.NoteFloppyAccess();
  } else {
    machine.NoteDiskAccess();
  }
  // A disk that refuses every write says so, so DOS reports the write
  // protection instead of a missing sector; other failed writes stay 04h.
  if (write && device.IsReadOnly()) return kStatusWriteProtected;

  const size_t bytes = size_t{count} * kSectorSize;
  std::vector<uint8_t> buffer(bytes);
  {
    // A packet names its buffer by a segment value, which the copy reaches
    // through ES as a real-mode BIOS does (LES from the packet).
    const SegmentLoan loan(cpu, x86::kEs, packetSegment);
    if (write) {
      bios::ReadGuestBlock(cpu, x86::kEs, bufferOffset, buffer.data(), bytes);
    } else {
      if (!device.Read(lba, count, buffer.data())) return kStatusSectorNotFound;
      if (!verify) bios::WriteGuestBlock(cpu, x86::kEs, bufferOffset, buffer.data(), bytes);
    }
  }
  if (write && !device.Write(lba, count, buffer.data())) return kStatusSectorNotFound;
  SetLow8(cpu, x86::kEax, static_cast<uint8_t>(count));
  if (slot == 0) machine.floppyDiskChanged = 0;
  return kStatusOk;
}

// Function 47h, extended seek: nothing moves on an image, so it succeeds
// when the packet's sector exists.
uint8_t SeekToPacket(Cpu& cpu, BlockDevice& device) {
  const uint32_t at = Low16(cpu, x86::kEsi);
  const uint64_t lba = ReadGuest32(cpu, x86::kDs, at + 8);
  if (ReadGuest32(cpu, x86::kDs, at + 12) != 0 || lba >= device.SectorCount()) return kStatusSectorNotFound;
  return kStatusOk;
}

// Function 48h: the extended drive parameters into the caller's buffer at
// DS:SI, whose first word says how large it is.
uint8_t WriteDriveParameters(Machine& machine, Cpu& cpu, BlockDevice& device, const DiskGeometry& g) {
  const uint32_t at = Low16(cpu, x86::kEsi);
  if (ReadGuest16(cpu, x86::kDs, at) < 0x1A) return kStatusBadCommand;
  WriteGuest16(cpu, x86::kDs, at, 0x001A);
  WriteGuest16(cpu, x86::kDs, at + 2, 0x0001);
  WriteGuest32(cpu, x86::kDs, at + 4, g.cylinders);
  WriteGuest32(cpu, x86::kDs, at + 8, g.heads);
  WriteGuest32(cpu, x86::kDs, at + 12, g.sectorsPerTrack);
  // The sector count is a 64-bit field; a disk beyond 2^32 sectors must
  // not report only the low half with a zero high half.
  const uint64_t sectors = device.SectorCount();
  WriteGuest32(cpu, x86::kDs, at + 16, static_cast<uint32_t>(sectors));
  WriteGuest32(cpu, x86::kDs, at + 20, static_cast<uint32_t>(sectors >> 32));
  WriteGuest16(cpu, x86::kDs, at + 24, kSectorSize);
  return kStatusOk;
}

}  // namespace

bool Machine::ServiceDiskInt13(x86::Cpu& processor) {
  const uint8_t function = High8(processor, x86::kEax);
  const uint8_t drive = Low8(processor, x86::kEdx);

  // A private reference keeps the device alive for the whole call even if
  // the window thread swaps the slot meanwhile. Each status byte belongs to
  // its slot, so it follows D: when D: moves between 80h and 81h.
  int slot = -1;
  std::shared_ptr<BlockDevice> device;
  int hardDiskCount = 0;
  {
    std::lock_guard<MachineMutex> guard(machineLock);
    slot = drive == 0x00 ? 0 : HardDiskSlot(drive);
    if (slot == 0) device = floppyA;
    if (slot == 1) device = diskC;
    if (slot == 2) device = diskD;
    hardDiskCount = HardDiskCount();
  }
  const bool floppy = slot == 0;

  auto finish = [&](uint8_t status) {
    if (slot >= 0) int13Status[slot] = status;
    SetHigh8(processor, x86::kEax, status);
    SetCarry(processor, status != kStatusOk);
    return true;
  };

  if (function == 0x00) return finish(kStatusOk);
  if (function == 0x01) {
    const uint8_t last = slot >= 0 ? int13Status[slot] : kStatusBadCommand;
    SetHigh8(processor, x86::kEax, last);
    SetCarry(processor, last != 0);
    return true;
  }
  if (function == 0x16 && drive < 0x80) {
    if (drive != 0x00) return finish(kStatusBadCommand);
    if (!device) return finish(kStatusMediaChanged);
    if (floppyDiskChanged == 0) return finish(kStatusOk);
    floppyDiskChanged = 0;
    return finish(kStatusMediaChanged);
  }
  // A: is a drive even while it holds no diskette: a transfer there times
  // out as on a PC, which DOS reports as "not ready" (and a program answers
  // by asking for a disk), not as a command the drive does not know.
  if (floppy && !device && function >= 0x02 && function <= 0x04) return finish(kStatusNotReady);
  if (function == 0x16 || !device) return finish(kStatusBadCommand);

  const DiskGeometry geometry = GeometryOf(device, floppy);
  switch (function) {
    case 0x02:
    case 0x03:
    case 0x04:
      return finish(TransferSectors(*this, processor, *device, slot, geometry));
    case 0x42:
    case 0x43:
    case 0x44:
      if (floppy) return finish(kStatusBadCommand);
      return finish(TransferSectors(*this, processor, *device, slot, geometry));
    case 0x47:
      if (floppy) return finish(kStatusBadCommand);
      return finish(SeekToPacket(processor, *device));
    case 0x08:
      PutChsLimits(processor, geometry);
      SetLow8(processor, x86::kEdx, static_cast<uint8_t>(floppy ? 1 : hardDiskCount));
      SetLow8(processor, x86::kEbx, floppy ? geometry.cmosType : 0);
      return finish(kStatusOk);
    case 0x15: {
      int13Status[slot] = kStatusOk;
      SetHigh8(processor, x86::kEax, floppy ? 0x01 : 0x03);
      SetCarry(processor, false);
      if (!floppy) {
        // CX:DX holds 32 bits; a larger disk reports the most it can
        // rather than its count modulo 2^32.
        const uint64_t sectors = std::min<uint64_t>(device->SectorCount(), 0xFFFFFFFFu);
        SetLow16(processor, x86::kEcx, static_cast<uint16_t>(sectors >> 16));
        SetLow16(processor, x86::kEdx, static_cast<uint16_t>(sectors));
      }
      return true;
    }
    case 0x17:
      return finish(floppy ? kStatusOk : kStatusBadCommand);
    case 0x18:
      if (!floppy) return finish(kStatusBadCommand);
      PutChsLimits(processor, geometry);
      return finish(kStatusOk);
    case 0x41:
      if (floppy || Low16(processor, x86::kEbx) != 0x55AA) return finish(kStatusBadCommand);
      // AH carries the version rather than a status; the call succeeded.
      // CX bit 0: the packet functions 42h-44h, 47h and 48h are served.
      int13Status[slot] = kStatusOk;
      SetHigh8(processor, x86::kEax, kExtensionsVersion);
      SetCarry(processor, false);
      SetLow16(processor, x86::kEbx, 0xAA55);
      SetLow16(processor, x86::kEcx, 0x0001);
      return true;
    case 0x48:
      if (floppy) return finish(kStatusBadCommand);
      return finish(WriteDriveParameters(*this, processor, *device, geometry));
    default:
      return finish(kStatusBadCommand);
  }
}

}  // namespace qel
