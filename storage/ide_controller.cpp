// The IDE channel's registers, commands and interrupt line. Register writes
// reach only the selected drive's task file; a command starts on the write
// to 1F7h and either completes at once, fails with an error in the task
// file, or opens a data phase that ide_transfer.cpp carries block by block.
// IRQ 14 follows the channel's request by level, gated by nIEN.
#include "storage/ide_controller.h"

#include <algorithm>

#include "storage/ata_bus.h"
#include "storage/chs_geometry.h"

namespace qel {

void IdeController::Reset() {
  deviceControl = 0;
  selectedDrive = 0;
  irqPending = false;
  resetAsserted = false;
  ResetDrive(0);
  ResetDrive(1);
}

// The translation a drive starts with and that IDENTIFY reports: the disk's
// own heads (at most the 16 the head register selects) and sectors per
// track, over whole cylinders only, so C x H x S never exceeds the disk.
// LBA reaches every sector.
ChsGeometry IdeController::DefaultGeometry(const IdeDrive& d) {
  if (!d.device) return ChsGeometry{16383, 16, 63};
  return FitChsGeometry(d.device->SectorCount(), std::clamp<uint32_t>(d.device->Heads(), 1, 16),
                        std::clamp<uint32_t>(d.device->SectorsPerTrack(), 1, 63), 16383);
}

void IdeController::ResetDrive(uint32_t index) {
  IdeDrive& d = drives[index & 1];
  const bool present = d.device != nullptr;
  d.error = 0x01;
  d.features = 0x00;
  d.sectorCount = 0x01;
  d.sectorNumber = 0x01;
  d.cylinderLow = 0x00;
  d.cylinderHigh = 0x00;
  d.driveHead = (index & 1) ? 0xB0 : 0xA0;
  d.status = present ? kStatusReady : 0x00;
  d.command = 0x00;
  d.transfer = 0;
  d.buffer.clear();
  d.buffer.shrink_to_fit();
  d.bufferIndex = 0;
  d.remaining = 0;
  d.blockSectors = 0;
  d.multipleCount = 1;
  const ChsGeometry geometry = DefaultGeometry(d);
  d.heads = geometry.heads;
  d.sectorsPerTrack = geometry.sectorsPerTrack;
  d.blockLba = 0;
}

void IdeController::AttachMaster(std::shared_ptr<BlockDevice> device) {
  drives[0].device = std::move(device);
  ResetDrive(0);
}

void IdeController::AttachSlave(std::shared_ptr<BlockDevice> device) {
  drives[1].device = std::move(device);
  ResetDrive(1);
}

void IdeController::RaiseIrq() {
  irqPending = true;
  if ((deviceControl & kControlInterruptDisable) == 0 && irqLine) irqLine(true);
}

void IdeController::ClearIrq() {
  if (!irqPending) return;
  irqPending = false;
  if (irqLine) irqLine(false);
}

void IdeController::FailCommand(IdeDrive& drive, uint8_t code) {
  drive.error = code;
  drive.status = kStatusError;
  drive.transfer = 0;
  drive.buffer.clear();
  drive.bufferIndex = 0;
  drive.remaining = 0;
  drive.blockSectors = 0;
  RaiseIrq();
}

void IdeController::CompleteCommand(IdeDrive& drive, bool raise) {
  drive.error = 0x00;
  drive.status = kStatusReady;
  drive.transfer = 0;
  drive.buffer.clear();
  drive.bufferIndex = 0;
  drive.blockSectors = 0;
  if (raise) RaiseIrq();
}

uint32_t IdeController::ReadPort(uint16_t port, uint32_t width) {
  if (port == 0x1F0) return ReadData(width);
  const IdeDrive& d = drives[selectedDrive];
  const bool present = IsSelectedPresent();
  switch (port) {
    case 0x1F1: return present ? d.error : 0xFF;
    case 0x1F2: return present ? d.sectorCount : 0xFF;
    case 0x1F3: return present ? d.sectorNumber : 0xFF;
    case 0x1F4: return present ? d.cylinderLow : 0xFF;
    case 0x1F5: return present ? d.cylinderHigh : 0xFF;
    case 0x1F6: return present ? d.driveHead : 0xFF;
    case 0x1F7: {
      const uint8_t status = present ? d.status : 0x00;
      ClearIrq();
      return status;
    }
    case 0x3F6: return present ? d.status : 0x00;
    case 0x3F7:
      if (!present) return 0xFF;
      return selectedDrive == 0 ? 0xA0 : 0xB0;
    default: return 0xFF;
  }
}

void IdeController::WritePort(uint16_t port, uint32_t value, uint32_t width) {
  const uint8_t low = static_cast<uint8_t>(value);
  IdeDrive& d = drives[selectedDrive];
  switch (port) {
    case 0x1F0: WriteData(value, width); return;
    case 0x1F1: d.features = low; return;
    case 0x1F2: d.sectorCount = low; return;
    case 0x1F3: d.sectorNumber = low; return;
    case 0x1F4: d.cylinderLow = low; return;
    case 0x1F5: d.cylinderHigh = low; return;
    case 0x1F6:
      selectedDrive = (low >> 4) & 1;
      drives[selectedDrive].driveHead = low;
      return;
    case 0x1F7: ExecuteCommand(low); return;
    case 0x3F6: WriteDeviceControl(low); return;
    default: return;
  }
}

void IdeController::WriteDeviceControl(uint8_t value) {
  const uint8_t old = deviceControl;
  deviceControl = value & 0x0E;
  if (deviceControl & kControlSoftReset) {
    resetAsserted = true;
    if (irqPending) {
      irqPending = false;
      if (irqLine) irqLine(false);
    }
    for (IdeDrive& d : drives) {
      if (d.device) d.status = kStatusBusy;
    }
    return;
  }
  if (resetAsserted) {
    resetAsserted = false;
    ClearIrq();
    ResetDrive(0);
    ResetDrive(1);
    return;
  }
  const bool wasDisabled = (old & kControlInterruptDisable) != 0;
  const bool nowEnabled = (deviceControl & kControlInterruptDisable) == 0;
  if (wasDisabled && nowEnabled && irqPending && irqLine) irqLine(true);
}

void IdeController::ExecuteDiagnostic() {
  ResetDrive(0);
  ResetDrive(1);
  selectedDrive = 0;
  if (drives[0].device) {
    CompleteCommand(drives[0], false);
    drives[0].error = 0x01;
  }
  if (drives[0].device || drives[1].device) RaiseIrq();
}

void IdeController::ExecuteCommand(uint8_t cmd) {
  IdeDrive& d = drives[selectedDrive];
  d.command = cmd;
  if (irqPending) {
    irqPending = false;
    if (irqLine) irqLine(false);
  }
  // The diagnostic is addressed to both positions at once, so it runs
  // whichever position is selected, and a slave alone on the channel
  // answers it when the master position is empty.
  if (cmd == 0x90) return ExecuteDiagnostic();
  if (!d.device) {
    d.status = 0x00;
    return;
  }
  d.error = 0x00;
  const uint32_t n = d.sectorCount == 0 ? 256 : d.sectorCount;
  auto complete = [&] { CompleteCommand(d, true); };
  auto fail = [&] { FailCommand(d, kErrorAborted); };
  // A transfer whose last sector lies past the end of the disk is refused
  // before its first block moves.
  auto inside = [&] { return SectorRangeInside(CurrentLba(d), n, d.device->SectorCount()); };

  if (cmd >= 0x10 && cmd <= 0x1F) return complete();  // recalibrate
  if (cmd >= 0x70 && cmd <= 0x7F) return complete();  // seek
  switch (cmd) {
    case 0x08:  // device reset
      ResetDrive(selectedDrive);
      RaiseIrq();
      return;
    case 0x20: case 0x21:  // read sectors
      if (!inside()) return fail();
      d.remaining = n;
      BeginReadBlock(d, false);
      return;
    case 0x30: case 0x31:  // write sectors
      if (!inside()) return fail();
      d.remaining = n;
      BeginWriteBlock(d, false);
      return;
    case 0x40: case 0x41: {  // read verify
      if (!inside()) return fail();
      d.remaining = 0;
      d.sectorCount = 0x00;
      AdvanceAddress(d, n);
      return complete();
    }
    case 0x91:  // initialize device parameters
      d.sectorsPerTrack = n;
      d.heads = (d.driveHead & 0x0Fu) + 1;
      return complete();
    case 0xC4:  // read multiple
      if (!inside()) return fail();
      d.remaining = n;
      BeginReadBlock(d, true);
      return;
    case 0xC5:  // write multiple
      if (!inside()) return fail();
      d.remaining = n;
      BeginWriteBlock(d, true);
      return;
    case 0xC6:  // set multiple mode
      switch (d.sectorCount) {
        case 1: case 2: case 4: case 8: case 16:
          d.multipleCount = d.sectorCount;
          return complete();
        default:
          return fail();
      }
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE6:  // power modes
      return complete();
    case 0xE5:  // check power mode
      d.sectorCount = 0xFF;
      return complete();
    case 0xE7:  // flush cache: a disk that cannot keep its data says so
      if (!d.device->Flush()) return FailCommand(d, kErrorMedia);
      return complete();
    case 0xEC:  // identify device
      d.buffer = Identify(d);
      d.bufferIndex = 0;
      d.blockSectors = 1;
      d.remaining = 1;
      d.sectorCount = 0x01;
      d.sectorNumber = 0x00;
      d.cylinderLow = 0x00;
      d.cylinderHigh = 0x00;
      d.status = kStatusDataRequest;
      d.transfer = 5;
      RaiseIrq();
      return;
    case 0xEF:  // set features
      return complete();
    default:  // identify packet device (A1h) and everything not listed
      return fail();
  }
}

}  // namespace qel
