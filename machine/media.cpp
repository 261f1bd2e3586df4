// The media slots: the floppy drive A: and the hard disks C: and D:, filled
// and emptied by the window thread while the guest runs. Every swap happens
// under the machine lock, so it falls between two processor chunks and the
// guest never sees half a change; a floppy swap raises the change line that
// INT 13h function 16h reports, as a real drive's door switch does.
#include <algorithm>
#include <utility>

#include "machine/machine.h"
#include "storage/floppy_geometry.h"

namespace qel {

namespace {

// The diskette parameter table the BIOS publishes at F000:EFC7 (physical
// FEFC7h): step rate and head times, motor wait, 512-byte sectors, sectors
// per track, gap length, data length, format gap, fill byte, head settle and
// motor start time.
constexpr uint32_t kDisketteTableAddress = 0xFEFC7;
constexpr uint8_t kDefaultDisketteTable[11] = {0xDF, 0x03, 0x25, 0x02, 0x09, 0x2A, 0xFF, 0x50, 0xF6, 0x0F, 0x08};

// A floppy access lights the status bar for this long.
constexpr int64_t kActivityWindowMs = 451;

}  // namespace

void Machine::MountFloppy(std::shared_ptr<BlockDevice> device) {
  // The old device is released only after the lock, so closing its file
  // never happens while the machine thread waits.
  std::shared_ptr<BlockDevice> previous;
  std::lock_guard<MachineMutex> guard(machineLock);
  previous = std::exchange(floppyA, std::move(device));
  floppyDiskChanged = 1;
  int13Status[0] = 0;
  ResetFdc();
  if (ram.size() < kDisketteTableAddress + sizeof kDefaultDisketteTable) return;
  uint8_t* table = ram.data() + kDisketteTableAddress;
  std::copy(std::begin(kDefaultDisketteTable), std::end(kDefaultDisketteTable), table);
  if (!floppyA) return;
  uint32_t heads = 2, sectors = 18, cylinders = 80;
  uint8_t cmosType = 4;
  DetectFloppyGeometry(floppyA, heads, sectors, cylinders, cmosType);
  table[4] = static_cast<uint8_t>(std::clamp<uint32_t>(sectors, 1, 63));
  table[5] = sectors > 9 ? 0x1B : 0x2A;
  table[7] = sectors <= 9 ? 0x50 : (sectors <= 15 ? 0x54 : 0x6C);
}

void Machine::MountHddC(std::shared_ptr<BlockDevice> device) {
  std::shared_ptr<BlockDevice> previous;
  std::lock_guard<MachineMutex> guard(machineLock);
  previous = std::exchange(diskC, std::move(device));
  int13Status[1] = 0;
  ide.AttachMaster(diskC);
}

void Machine::MountHddD(std::shared_ptr<BlockDevice> device) {
  std::shared_ptr<BlockDevice> previous;
  std::lock_guard<MachineMutex> guard(machineLock);
  previous = std::exchange(diskD, std::move(device));
  int13Status[2] = 0;
  ide.AttachSlave(diskD);
}

// The CD-ROM image belongs to the ATAPI drive, which opens and closes it;
// a refused image leaves the disc that was in the drive.
bool Machine::MountCdromIso(const std::wstring& path, std::wstring& error) {
  std::lock_guard<MachineMutex> guard(machineLock);
  return atapi.OpenIso(path, error);
}

void Machine::EjectCdrom() {
  std::lock_guard<MachineMutex> guard(machineLock);
  atapi.Eject();
}

MediaActivityState Machine::MediaActivity() {
  const int64_t now = HostClock().NowMs();
  std::lock_guard<MachineMutex> guard(machineLock);
  MediaActivityState state;
  state.floppyPresent = floppyA != nullptr;
  state.diskPresent = diskC != nullptr || diskD != nullptr;
  state.diskDFirst = HardDiskSlot(0x80) == 2;
  state.floppyReadOnly = floppyA && floppyA->IsReadOnly();
  state.diskCReadOnly = diskC && diskC->IsReadOnly();
  state.diskDReadOnly = diskD && diskD->IsReadOnly();
  state.floppyActive = state.floppyPresent && now - lastFloppyAccessMs < kActivityWindowMs;
  state.diskActive = state.diskPresent && now - lastDiskAccessMs < kActivityWindowMs;
  return state;
}

void Machine::NoteFloppyAccess() { lastFloppyAccessMs = HostClock().NowMs(); }

void Machine::NoteDiskAccess() { lastDiskAccessMs = HostClock().NowMs(); }

// With no disk at all, 80h and 81h keep naming C: and D:, so their status
// bytes answer as before a disk was ever mounted.
int Machine::HardDiskSlot(uint8_t drive) const {
  if (drive == 0x80) return !diskC && diskD ? 2 : 1;
  if (drive == 0x81) return !diskC && diskD ? -1 : 2;
  return -1;
}

}  // namespace qel
