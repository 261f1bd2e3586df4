// The ATAPI CD-ROM, master of the secondary IDE channel: ports 170h-177h,
// device control 376h, drive address 377h, interrupt line IRQ 15. It reads
// an ISO image (a flat file of 2048-byte sectors), takes 12-byte SCSI/MMC
// command packets through the data port and returns their replies by
// programmed I/O in blocks no larger than the byte count the guest gives.
// The drive is always there, with or without a disc: with none it answers
// its ATA commands and identifies itself, and packet commands that need the
// medium fail with NOT READY, medium not present. A disc put in while the
// guest runs is reported once as UNIT ATTENTION, medium may have changed.
//
// Declarations are grouped by the file that defines them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/irq_callbacks.h"
#include "platform/file.h"

namespace qel {

class AtapiCdrom {
 public:
  static constexpr uint32_t kCdSectorSize = 2048;

  // ---- atapi_cdrom.cpp: the drive's face ----
  bool OpenIso(const std::wstring& path, std::wstring& error);
  void Eject();
  void Reset();
  void SetIrqCallback(IrqLineCallback callback) { irqLine = std::move(callback); }
  uint32_t ReadPort(uint16_t port, uint32_t width);
  void WritePort(uint16_t port, uint32_t value, uint32_t width);
  bool HasMedium() const { return isoFile.IsOpen(); }
  const std::wstring& IsoPath() const { return isoPath; }

  // The drive's registers and phase, readable by tests and the debugger.
  platform::File isoFile;
  std::wstring isoPath;
  uint64_t isoBytes = 0;
  uint64_t isoSectors = 0;
  uint8_t features = 0x00;
  uint8_t error = 0x01;
  uint8_t interruptReason = 0x01;
  uint8_t sectorNumber = 0x01;
  uint8_t byteCountLow = 0x14;
  uint8_t byteCountHigh = 0xEB;
  uint8_t driveHead = 0xA0;
  uint8_t status = 0x50;  // the drive is there, with or without a disc
  uint8_t command = 0x00;
  uint8_t deviceControl = 0;
  bool slaveSelected = false;
  bool irqPending = false;
  bool resetAsserted = false;
  // 0 idle, 1 receiving a packet, 2 packet data-in, 3 IDENTIFY PACKET
  // DEVICE data-in, 4 packet executing.
  uint8_t phase = 0;
  std::vector<uint8_t> buffer;
  uint64_t bufferIndex = 0;
  std::array<uint8_t, 12> packet{};
  uint64_t packetIndex = 0;
  uint16_t byteCountLimit = 0xFFFE;
  // The reply of the current packet command: either bytes built in memory,
  // or, for a sector read, a stretch of the image read block by block.
  std::vector<uint8_t> reply;
  uint64_t replyOffset = 0;
  uint64_t replyLength = 0;
  bool replyFromImage = false;
  uint64_t readLba = 0;
  uint8_t senseKey = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  // Latched by a medium change; the next command reports it.
  bool unitAttention = false;

 private:
  // ---- atapi_cdrom.cpp ----
  // The secondary slave position is always empty.
  bool IsPresent() const { return !slaveSelected; }
  uint8_t ReadRegister(uint16_t port);
  void WriteRegister(uint16_t port, uint8_t value);
  void WriteDeviceControl(uint8_t value);
  uint32_t ReadData(uint32_t width);
  void WritePacketBytes(uint32_t value, uint32_t width);
  void ExecuteAtaCommand(uint8_t cmd);
  void RaiseIrq();
  void ClearIrq();
  void ResetSignature();
  void ClearReply();
  void CompletePacket(bool raise);
  void SetSenseError(uint8_t key, uint8_t code, uint8_t qualifier);

  // ---- atapi_packets.cpp: packet commands and their replies ----
  void ExecutePacket();
  void SendReply(std::vector<uint8_t>&& bytes);
  void NextDataChunk();
  void ReadSectors(uint64_t lba, uint64_t count);
  bool ReadIsoBytes(uint64_t offset, uint8_t* out, uint64_t size);
  std::vector<uint8_t> IdentifyPacketDevice() const;
  std::vector<uint8_t> Inquiry() const;
  std::vector<uint8_t> RequestSense();
  std::vector<uint8_t> ModeSense6() const;
  std::vector<uint8_t> ModeSense10() const;
  std::vector<uint8_t> ReadToc() const;

  IrqLineCallback irqLine;
};

}  // namespace qel
