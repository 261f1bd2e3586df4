// The ATAPI drive's registers, ATA commands, packet reception, data port
// and interrupt line, and the image it reads. A packet command runs in
// phases: PACKET opens a command-out phase (CoD set), twelve bytes arrive
// through the data port, the packet executes (atapi_packets.cpp) and its
// reply leaves in DRQ blocks, one interrupt per block, ending with status
// 50h or a CHECK CONDITION (51h) whose sense data REQUEST SENSE reads.
#include "storage/atapi_cdrom.h"

#include <algorithm>

#include "common/text.h"
#include "storage/ata_bus.h"

namespace qel {

namespace {

// 50h is ready with seek complete, 58h adds the data-request bit (DRQ), and 51h adds the error
// bit.
constexpr uint8_t kStatusReady = 0x50;
constexpr uint8_t kStatusDataRequest = 0x58;
constexpr uint8_t kStatusError = 0x51;

}  // namespace

bool AtapiCdrom::OpenIso(const std::wstring& path, std::wstring& errorText) {
  platform::File file;
  // The new image is opened and measured before any drive state changes. A failed open therefore
  // leaves the current disc in place.
  if (!file.Open(path, platform::OpenMode::kRead)) {
    errorText = L"Cannot open ISO image: " + WindowsErrorText(file.LastError());
    return false;
  }
  uint64_t size = 0;
  if (!file.Size(size)) {
    errorText = L"Cannot read ISO size: " + WindowsErrorText(file.LastError());
    return false;
  }
  if (size < kCdSectorSize) {
    errorText = L"The selected ISO image is smaller than one 2048-byte CD-ROM sector.";
    return false;
  }
  ClearIrq();
  isoFile = std::move(file);
  isoPath = path;
  isoBytes = size;
  // A partial last sector still counts: 4097 bytes gives 3 sectors.
  isoSectors = (size + kCdSectorSize - 1) / kCdSectorSize;
  ResetSignature();
  // The guest learns of the new disc from the next command it sends, as
  // from a drive whose tray was opened and closed.
  unitAttention = true;
  return true;
}

void AtapiCdrom::Eject() {
  ClearIrq();
  isoFile.Close();
  isoPath.clear();
  isoBytes = 0;
  isoSectors = 0;
  ResetSignature();
  unitAttention = false;
}

void AtapiCdrom::Reset() {
  deviceControl = 0;
  slaveSelected = false;
  resetAsserted = false;
  features = 0x00;
  driveHead = 0xA0;
  command = 0x00;
  packet.fill(0);
  // FFFEh is the limit a PACKET command falls back to when the guest leaves the byte count at
  // zero.
  byteCountLimit = 0xFFFE;
  ResetSignature();
  // A machine that starts with a disc in the drive finds it there; only a
  // change while the guest runs is reported.
  unitAttention = false;
}

void AtapiCdrom::RaiseIrq() {
  // The pending flag is kept even while nIEN masks the line. This lets WriteDeviceControl assert
  // the line later, when interrupts are enabled again.
  irqPending = true;
  if ((deviceControl & kControlInterruptDisable) == 0 && irqLine) irqLine(true);
}

void AtapiCdrom::ClearIrq() {
  if (!irqPending) return;
  irqPending = false;
  if (irqLine) irqLine(false);
}

void AtapiCdrom::ClearReply() {
  reply.clear();
  // shrink_to_fit lets the reply's memory go instead of keeping the largest reply's capacity.
  reply.shrink_to_fit();
  replyOffset = 0;
  replyLength = 0;
  replyFromImage = false;
  readLba = 0;
}

void AtapiCdrom::ResetSignature() {
  ClearIrq();
  error = 0x01;
  interruptReason = 0x01;
  sectorNumber = 0x01;
  // The byte-count registers hold the ATAPI signature EB14h, so software probing the device sees a
  // packet device.
  byteCountLow = 0x14;
  byteCountHigh = 0xEB;
  phase = 0;
  status = kStatusReady;
  buffer.clear();
  bufferIndex = 0;
  ClearReply();
  packetIndex = 0;
  senseKey = 0;
  asc = 0;
  ascq = 0;
}

void AtapiCdrom::CompletePacket(bool raise) {
  status = kStatusReady;
  error = 0x00;
  phase = 0;
  buffer.clear();
  bufferIndex = 0;
  ClearReply();
  packetIndex = 0;
  // Setting both CoD and I/O in the interrupt reason marks the status phase, and the byte count is
  // zeroed.
  interruptReason |= 0x03;
  byteCountLow = 0;
  byteCountHigh = 0;
  if (raise) RaiseIrq();
}

void AtapiCdrom::SetSenseError(uint8_t key, uint8_t code, uint8_t qualifier) {
  senseKey = key & 0x0F;
  asc = code;
  ascq = qualifier;
  // The error register carries the sense key in its high nibble plus the abort bit: key 5 gives
  // 54h.
  error = static_cast<uint8_t>((senseKey << 4) | 0x04);
  status = kStatusError;
  phase = 0;
  buffer.clear();
  bufferIndex = 0;
  ClearReply();
  packetIndex = 0;
  interruptReason |= 0x03;
  byteCountLow = 0;
  byteCountHigh = 0;
  RaiseIrq();
}

uint32_t AtapiCdrom::ReadPort(uint16_t port, uint32_t width) {
  const uint32_t w = std::clamp<uint32_t>(width, 1, 4);
  if (port == 0x170) return ReadData(w);
  uint32_t value = 0;
  // Wider reads take consecutive registers, low byte first. A 16-bit read at 174h returns
  // byteCountLow | byteCountHigh << 8.
  for (uint32_t i = 0; i < w; ++i) value |= uint32_t{ReadRegister(static_cast<uint16_t>(port + i))} << (8 * i);
  return value;
}

void AtapiCdrom::WritePort(uint16_t port, uint32_t value, uint32_t width) {
  const uint32_t w = std::clamp<uint32_t>(width, 1, 4);
  if (port == 0x170) return WritePacketBytes(value, w);
  if (port == 0x376) return WriteDeviceControl(static_cast<uint8_t>(value));
  for (uint32_t i = 0; i < w; ++i) {
    WriteRegister(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint8_t AtapiCdrom::ReadRegister(uint16_t port) {
  const bool present = IsPresent();
  switch (port) {
    case 0x171: return present ? error : 0xFF;
    case 0x172: return present ? interruptReason : 0xFF;
    case 0x173: return present ? sectorNumber : 0xFF;
    case 0x174: return present ? byteCountLow : 0xFF;
    case 0x175: return present ? byteCountHigh : 0xFF;
    case 0x176: return present ? driveHead : 0xFF;
    case 0x177: {
      // Reading the status register acknowledges the interrupt. The alternate status at 376h
      // returns the same byte without clearing it.
      if (!present) return 0x00;
      const uint8_t value = status;
      ClearIrq();
      return value;
    }
    case 0x376: return present ? status : 0x00;
    case 0x377: return present ? 0x01 : 0xFF;
    default: return 0xFF;
  }
}

void AtapiCdrom::WriteRegister(uint16_t port, uint8_t value) {
  if (port == 0x176) {
    driveHead = value;
    // The drive/head register is always written. Its bit 4 selects the slave, and while the slave
    // is selected this drive ignores every other register write.
    slaveSelected = (value & 0x10) != 0;
    return;
  }
  if (slaveSelected) return;
  switch (port) {
    case 0x171: features = value; return;
    case 0x172: interruptReason = value; return;
    case 0x173: sectorNumber = value; return;
    case 0x174: byteCountLow = value; return;
    case 0x175: byteCountHigh = value; return;
    case 0x177: ExecuteAtaCommand(value); return;
    default: return;
  }
}

void AtapiCdrom::WriteDeviceControl(uint8_t value) {
  const uint8_t old = deviceControl;
  // Only bits 1 to 3 are kept. While SRST is set the drive reports busy (80h) with its line
  // dropped. It loads its signature only when a later write clears SRST.
  deviceControl = value & 0x0E;
  if (deviceControl & kControlSoftReset) {
    resetAsserted = true;
    if (irqPending) {
      irqPending = false;
      if (irqLine) irqLine(false);
    }
    status = 0x80;
    error = 0x01;
    return;
  }
  if (resetAsserted) {
    resetAsserted = false;
    ResetSignature();
    return;
  }
  const bool wasDisabled = (old & kControlInterruptDisable) != 0;
  const bool nowEnabled = (deviceControl & kControlInterruptDisable) == 0;
  // Clearing nIEN re-asserts a pending interrupt that was masked when it was raised.
  if (wasDisabled && nowEnabled && irqPending && irqLine) irqLine(true);
}

void AtapiCdrom::ExecuteAtaCommand(uint8_t cmd) {
  command = cmd;
  // Any new command first withdraws an interrupt left over from the previous one.
  if (irqPending) {
    irqPending = false;
    if (irqLine) irqLine(false);
  }
  if (!IsPresent()) {
    status = 0x00;
    return;
  }
  auto signature = [this] {
    interruptReason = 0x01;
    sectorNumber = 0x01;
    byteCountLow = 0x14;
    byteCountHigh = 0xEB;
  };
  switch (cmd) {
    case 0x08:  // device reset
      ResetSignature();
      RaiseIrq();
      return;
    case 0x90:  // execute device diagnostic
      error = 0x01;
      signature();
      status = kStatusReady;
      phase = 0;
      buffer.clear();
      bufferIndex = 0;
      RaiseIrq();
      return;
    case 0xA0: {  // packet
      const uint16_t limit = static_cast<uint16_t>(byteCountHigh * 256 + byteCountLow);
      // The guest's byte count sets the most a DRQ block may carry: high 08h and low 00h give
      // 2048. Zero selects FFFEh.
      byteCountLimit = limit == 0 ? 0xFFFE : limit;
      packet.fill(0);
      packetIndex = 0;
      buffer.clear();
      bufferIndex = 0;
      ClearReply();
      // CoD set with I/O clear asks the host to send the command packet.
      interruptReason = static_cast<uint8_t>((interruptReason & ~0x02) | 0x01);
      error = 0x00;
      status = kStatusDataRequest;
      // Phase 1 receives the packet, phase 4 executes it, phase 2 sends a packet's reply and phase
      // 3 sends a single PIO buffer.
      phase = 1;
      RaiseIrq();
      return;
    }
    case 0xA1:  // identify packet device
      buffer = IdentifyPacketDevice();
      bufferIndex = 0;
      interruptReason = static_cast<uint8_t>((interruptReason & ~0x01) | 0x02);
      error = 0x00;
      status = kStatusDataRequest;
      phase = 3;
      byteCountLow = 0x00;
      // Bytes 00h and 02h make a byte count of 200h, the 512 bytes of the identify data.
      byteCountHigh = 0x02;
      RaiseIrq();
      return;
    case 0xE5:  // check power mode
      // This register doubles as the sector count. The value is then ORed with 3 by
      // CompletePacket.
      interruptReason = 0xFF;
      CompletePacket(true);
      return;
    case 0xEC:  // identify device: an ATAPI device aborts it with its signature
      error = 0x04;
      signature();
      status = kStatusError;
      phase = 0;
      buffer.clear();
      bufferIndex = 0;
      ClearReply();
      RaiseIrq();
      return;
    case 0xEF:  // set features
      CompletePacket(true);
      return;
    default:
      // Any other opcode fails with sense key 5 (illegal request) and ASC 20h (invalid command
      // operation code).
      SetSenseError(5, 0x20, 0x00);
      return;
  }
}

void AtapiCdrom::WritePacketBytes(uint32_t value, uint32_t width) {
  // Packet bytes are accepted only while DRQ is set in phase 1. Bytes of a write beyond the
  // packet's last byte are dropped; six 16-bit writes fill twelve bytes.
  if (!IsPresent() || (status & 0x08) == 0 || phase != 1) return;
  for (uint32_t i = 0; i < width && packetIndex < packet.size(); ++i) {
    packet[static_cast<size_t>(packetIndex++)] = static_cast<uint8_t>(value >> (8 * i));
  }
  if (packetIndex < packet.size()) return;
  // The status phase is set before ExecutePacket, which may replace it with a data phase or an
  // error.
  interruptReason |= 0x03;
  status = kStatusReady;
  phase = 4;
  ExecutePacket();
}

uint32_t AtapiCdrom::ReadData(uint32_t width) {
  if (!IsPresent() || (status & 0x08) == 0 || (phase != 2 && phase != 3)) return FloatingBus(width);
  uint32_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    // The check runs per byte because the last byte of a buffer can end the phase in the middle of
    // a wide read. A 32-bit read with two bytes left returns FFh in its top two bytes.
    if ((status & 0x08) == 0 || (phase != 2 && phase != 3)) {
      value |= 0xFFu << (8 * i);
      continue;
    }
    uint32_t byte = 0xFF;
    if (bufferIndex < buffer.size()) byte = buffer[static_cast<size_t>(bufferIndex++)];
    value |= byte << (8 * i);
    if (bufferIndex < buffer.size()) continue;
    // A phase-3 buffer ends without a completion interrupt. In phase 2 the next chunk of the reply
    // is loaded if any remains; otherwise CompletePacket ends the command and raises the
    // interrupt.
    if (phase == 3) {
      status = kStatusReady;
      error = 0x00;
      phase = 0;
      buffer.clear();
      bufferIndex = 0;
      ClearReply();
      interruptReason |= 0x03;
      byteCountLow = 0;
      byteCountHigh = 0;
    } else if (replyOffset < replyLength) {
      NextDataChunk();
    } else {
      CompletePacket(true);
    }
  }
  return value;
}

}  // namespace qel
