// The primary IDE channel: task-file ports 1F0h-1F7h, device control 3F6h,
// drive address 3F7h and interrupt line IRQ 14, with an ATA hard disk in the
// master (C:) and the slave (D:) position. Data move by programmed I/O: the
// guest reads or writes the data port 1, 2 or 4 bytes at a time while the
// channel moves whole blocks of sectors between its buffer and the disk.
//
// Declarations are grouped by the file that defines them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/irq_callbacks.h"
#include "storage/block_device.h"
#include "storage/chs_geometry.h"

namespace qel {

// One drive position. Fields from `error` on are the drive's saved state.
struct IdeDrive {
  std::shared_ptr<BlockDevice> device;
  uint8_t error = 0x01;
  uint8_t features = 0x00;
  uint8_t sectorCount = 0x01;
  uint8_t sectorNumber = 0x01;
  uint8_t cylinderLow = 0x00;
  uint8_t cylinderHigh = 0x00;
  uint8_t driveHead = 0xA0;
  uint8_t status = 0x00;
  uint8_t command = 0x00;
  // Data phase: 0 none, 1 READ SECTORS, 2 READ MULTIPLE, 3 WRITE SECTORS,
  // 4 WRITE MULTIPLE, 5 IDENTIFY DEVICE.
  uint8_t transfer = 0;
  std::vector<uint8_t> buffer;
  uint64_t bufferIndex = 0;
  uint32_t remaining = 0;
  uint32_t blockSectors = 0;
  uint32_t multipleCount = 1;
  uint32_t heads = 16;
  uint32_t sectorsPerTrack = 63;
  uint64_t blockLba = 0;
};

// Writes text as an ATA identify string: padded with spaces or cut to
// 2 x words characters, the first character of each pair in the high byte
// of its word. Bytes past the end of the block are skipped.
void WriteAtaString(std::vector<uint8_t>& block, uint32_t firstWord, uint32_t words, const std::string& text);

class IdeController {
 public:
  static constexpr uint8_t kStatusReady = 0x50;
  static constexpr uint8_t kStatusDataRequest = 0x58;
  static constexpr uint8_t kStatusError = 0x51;
  static constexpr uint8_t kStatusBusy = 0x80;

  // Error register bits.
  static constexpr uint8_t kErrorAborted = 0x04;
  static constexpr uint8_t kErrorMedia = 0x40;

  // ---- ide_controller.cpp: the channel's face ----
  void Reset();
  void ResetDrive(uint32_t index);
  void AttachMaster(std::shared_ptr<BlockDevice> device);
  void AttachSlave(std::shared_ptr<BlockDevice> device);
  void SetIrqCallback(IrqLineCallback callback) { irqLine = std::move(callback); }
  uint32_t ReadPort(uint16_t port, uint32_t width);
  void WritePort(uint16_t port, uint32_t value, uint32_t width);
  const IdeDrive& Drive(int index) const { return drives[index & 1]; }

  // Saved after the drives, in this order.
  IdeDrive drives[2];
  uint8_t deviceControl = 0;
  uint32_t selectedDrive = 0;
  bool irqPending = false;
  bool resetAsserted = false;

 private:
  // ---- ide_controller.cpp ----
  static ChsGeometry DefaultGeometry(const IdeDrive& drive);
  bool IsSelectedPresent() const { return drives[selectedDrive].device != nullptr; }
  void RaiseIrq();
  void ClearIrq();
  void FailCommand(IdeDrive& drive, uint8_t code);
  void CompleteCommand(IdeDrive& drive, bool raise);
  void WriteDeviceControl(uint8_t value);
  void ExecuteCommand(uint8_t command);
  void ExecuteDiagnostic();

  // ---- ide_transfer.cpp: addressing and the data phases ----
  uint64_t CurrentLba(const IdeDrive& drive) const;
  void AdvanceAddress(IdeDrive& drive, uint32_t count);
  bool BeginReadBlock(IdeDrive& drive, bool multiple);
  bool BeginWriteBlock(IdeDrive& drive, bool multiple);
  uint32_t ReadData(uint32_t width);
  void WriteData(uint32_t value, uint32_t width);
  void CommitSector(IdeDrive& drive);
  std::vector<uint8_t> Identify(const IdeDrive& drive) const;

  IrqLineCallback irqLine;
};

}  // namespace qel
