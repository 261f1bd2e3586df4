// The ATAPI drive's packet commands and the replies they build. Small
// replies are built whole and cut to the allocation length; a sector read
// is never built whole: its reply is a stretch of the image, and each DRQ
// block is read from the file when the guest is ready for it, so a READ(12)
// of four billion sectors costs no more host memory than one block.
#include <algorithm>
#include <cstring>

#include "storage/atapi_cdrom.h"
#include "storage/ide_controller.h"

namespace qel {

namespace {

// Sense keys and additional sense codes the drive reports.
constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kSenseMediumError = 0x03;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kSenseUnitAttention = 0x06;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscMediumMayHaveChanged = 0x28;
constexpr uint8_t kAscUnrecoveredReadError = 0x11;
constexpr uint8_t kAscMediumNotPresent = 0x3A;

// Host reads of the image are at most this long.
constexpr uint64_t kMaxHostRead = 0x100000;

uint32_t Big16(const std::array<uint8_t, 12>& p, size_t at) { return (uint32_t{p[at]} << 8) | p[at + 1]; }
uint32_t Big32(const std::array<uint8_t, 12>& p, size_t at) {
  return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) | p[at + 3];
}

void PutBig32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 24);
  out[at + 1] = static_cast<uint8_t>(value >> 16);
  out[at + 2] = static_cast<uint8_t>(value >> 8);
  out[at + 3] = static_cast<uint8_t>(value);
}

void PutText(std::vector<uint8_t>& out, size_t at, size_t length, const char* text) {
  const size_t n = std::min(std::strlen(text), length);
  std::memcpy(out.data() + at, text, n);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(at + n), out.begin() + static_cast<std::ptrdiff_t>(at + length),
            ' ');
}

// Cuts a reply to the allocation length the packet gives; never lengthens it.
std::vector<uint8_t> TrimReply(std::vector<uint8_t>&& reply, uint32_t allocation) {
  if (reply.size() > allocation) reply.resize(allocation);
  return std::move(reply);
}

uint32_t OrDefault(uint32_t value, uint32_t fallback) { return value == 0 ? fallback : value; }

}  // namespace

namespace {

// Commands an empty drive still answers: they ask about the drive, not the
// disc. Every other command fails with NOT READY, medium not present.
bool WorksWithoutMedium(uint8_t opcode) {
  switch (opcode) {
    case 0x03:  // request sense
    case 0x12:  // inquiry
    case 0x1A:  // mode sense(6)
    case 0x1B:  // start stop unit
    case 0x1E:  // prevent allow medium removal
    case 0x46:  // get configuration
    case 0x5A:  // mode sense(10)
    case 0xBD:  // mechanism status
      return true;
    default:
      return false;
  }
}

}  // namespace

void AtapiCdrom::ExecutePacket() {
  const uint8_t opcode = packet[0];
  if (!HasMedium()) {
    if (!WorksWithoutMedium(opcode)) return SetSenseError(kSenseNotReady, kAscMediumNotPresent, 0);
    // With nothing else to report, the sense data says why the drive is
    // not ready.
    if (opcode == 0x03 && senseKey == 0) {
      senseKey = kSenseNotReady;
      asc = kAscMediumNotPresent;
      ascq = 0;
    }
  }
  if (unitAttention && opcode != 0x12) {
    // The first command after a disc change learns of it: REQUEST SENSE
    // reads the report, any other command fails with it.
    unitAttention = false;
    if (opcode != 0x03) return SetSenseError(kSenseUnitAttention, kAscMediumMayHaveChanged, 0);
    senseKey = kSenseUnitAttention;
    asc = kAscMediumMayHaveChanged;
    ascq = 0;
  }
  switch (opcode) {
    case 0x00:  // test unit ready
    case 0x1B:  // start stop unit
    case 0x1E:  // prevent allow medium removal
    case 0x2B:  // seek(10)
    case 0xBB:  // set cd speed
      return CompletePacket(true);
    case 0x03:  // request sense
      return SendReply(TrimReply(RequestSense(), OrDefault(packet[4], 18)));
    case 0x12:  // inquiry
      return SendReply(TrimReply(Inquiry(), OrDefault(packet[4], 36)));
    case 0x1A:  // mode sense(6)
      return SendReply(TrimReply(ModeSense6(), OrDefault(packet[4], 255)));
    case 0x25: {  // read capacity
      std::vector<uint8_t> out(8, 0);
      const uint64_t sectors = std::min<uint64_t>(isoSectors, 0xFFFFFFFFu);
      PutBig32(out, 0, static_cast<uint32_t>(sectors == 0 ? 0 : sectors - 1));
      PutBig32(out, 4, kCdSectorSize);
      return SendReply(std::move(out));
    }
    case 0x28:  // read(10)
      return ReadSectors(Big32(packet, 2), Big16(packet, 7));
    case 0x42: {  // read sub-channel
      std::vector<uint8_t> out(16, 0);
      out[1] = 0x11;
      out[3] = 0x0C;
      out[4] = 0x01;
      out[5] = 0x14;
      out[6] = 0x01;
      out[7] = 0x01;
      return SendReply(TrimReply(std::move(out), OrDefault(Big16(packet, 7), 16)));
    }
    case 0x43:  // read toc
      return SendReply(TrimReply(ReadToc(), OrDefault(Big16(packet, 7), 20)));
    case 0x46: {  // get configuration: current profile CD-ROM, none without a disc
      std::vector<uint8_t> out(8, 0);
      out[3] = 0x04;
      out[7] = HasMedium() ? 0x08 : 0x00;
      return SendReply(TrimReply(std::move(out), OrDefault(Big16(packet, 7), 8)));
    }
    case 0x51: {  // read disc information
      std::vector<uint8_t> out(34, 0);
      out[1] = 0x20;
      out[2] = 0x0E;
      out[3] = 0x01;
      out[4] = 0x01;
      out[5] = 0x01;
      out[6] = 0x01;
      return SendReply(TrimReply(std::move(out), OrDefault(Big16(packet, 7), 34)));
    }
    case 0x5A:  // mode sense(10)
      return SendReply(TrimReply(ModeSense10(), OrDefault(Big16(packet, 7), 65535)));
    case 0xA8:  // read(12)
      return ReadSectors(Big32(packet, 2), Big32(packet, 6));
    case 0xBD: {  // mechanism status
      std::vector<uint8_t> out(8, 0);
      out[1] = 0x06;
      return SendReply(TrimReply(std::move(out), OrDefault(Big16(packet, 8), 8)));
    }
    default:
      return SetSenseError(kSenseIllegalRequest, kAscInvalidOpcode, 0);
  }
}

void AtapiCdrom::SendReply(std::vector<uint8_t>&& bytes) {
  ClearReply();
  reply = std::move(bytes);
  replyLength = reply.size();
  if (replyLength == 0) return CompletePacket(true);
  NextDataChunk();
}

void AtapiCdrom::NextDataChunk() {
  uint32_t limit = byteCountLimit;
  if (limit == 0 || limit > 0xFFFE) limit = 0xFFFE;
  if (limit < 2) limit = 2;
  limit &= ~1u;
  const uint64_t left = replyLength > replyOffset ? replyLength - replyOffset : 0;
  if (left == 0) return CompletePacket(true);
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, limit));
  buffer.assign(n, 0);
  if (replyFromImage) {
    if (!ReadIsoBytes(readLba * kCdSectorSize + replyOffset, buffer.data(), n)) {
      return SetSenseError(kSenseMediumError, kAscUnrecoveredReadError, 0);
    }
  } else {
    std::memcpy(buffer.data(), reply.data() + replyOffset, n);
  }
  replyOffset += n;
  interruptReason = static_cast<uint8_t>((interruptReason & ~0x01) | 0x02);
  byteCountLow = static_cast<uint8_t>(n);
  byteCountHigh = static_cast<uint8_t>(n >> 8);
  bufferIndex = 0;
  status = 0x58;
  phase = 2;
  RaiseIrq();
}

void AtapiCdrom::ReadSectors(uint64_t lba, uint64_t count) {
  if (count == 0) return CompletePacket(true);
  if (!HasMedium() || lba > isoSectors || count > isoSectors - lba) {
    return SetSenseError(kSenseIllegalRequest, kAscLbaOutOfRange, 0);
  }
  ClearReply();
  replyFromImage = true;
  readLba = lba;
  replyLength = count * kCdSectorSize;
  NextDataChunk();
}

// Fills size bytes from the image at offset; what lies past the end of the
// file (the tail of a last, partial sector) reads as zeros.
bool AtapiCdrom::ReadIsoBytes(uint64_t offset, uint8_t* out, uint64_t size) {
  std::memset(out, 0, static_cast<size_t>(size));
  if (offset >= isoBytes) return true;
  uint64_t wanted = std::min(size, isoBytes - offset);
  uint64_t done = 0;
  while (done < wanted) {
    const uint64_t piece = std::min(wanted - done, kMaxHostRead);
    if (!isoFile.ReadAt(offset + done, out + done, static_cast<size_t>(piece))) return false;
    done += piece;
  }
  return true;
}

std::vector<uint8_t> AtapiCdrom::IdentifyPacketDevice() const {
  std::vector<uint8_t> block(512, 0);
  auto put = [&](uint32_t word, uint32_t value) {
    block[2 * word] = static_cast<uint8_t>(value);
    block[2 * word + 1] = static_cast<uint8_t>(value >> 8);
  };
  put(0, 0x85C0);
  WriteAtaString(block, 10, 10, "QEL00000000000000000001");
  WriteAtaString(block, 23, 4, "1.00");
  WriteAtaString(block, 27, 20, "QEL Virtual ATAPI CD-ROM");
  put(49, 0x0200);
  put(53, 0x0003);
  put(63, 0x0000);
  put(64, 0x0003);
  put(80, 0x001E);
  put(82, 0x4000);
  put(83, 0x4000);
  block[510] = 0xA5;
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + block[i]);
  block[511] = static_cast<uint8_t>(0x100 - sum);
  return block;
}

std::vector<uint8_t> AtapiCdrom::Inquiry() const {
  std::vector<uint8_t> out(36, 0);
  out[0] = 0x05;
  out[1] = 0x80;
  out[2] = 0x00;
  out[3] = 0x21;
  out[4] = 0x1F;
  PutText(out, 8, 8, "QEL");
  PutText(out, 16, 16, "Virtual CD-ROM");
  PutText(out, 32, 4, "1.0");
  return out;
}

std::vector<uint8_t> AtapiCdrom::RequestSense() {
  std::vector<uint8_t> out(18, 0);
  out[0] = 0x70;
  out[2] = senseKey;
  out[7] = 0x0A;
  out[12] = asc;
  out[13] = ascq;
  senseKey = 0;
  asc = 0;
  ascq = 0;
  return out;
}

namespace {

// The capabilities page (2Ah) that MODE SENSE returns for page 2Ah or 3Fh.
void PutCapabilitiesPage(std::vector<uint8_t>& out, size_t at) {
  out[at + 0] = 0x2A;
  out[at + 1] = 0x12;
  out[at + 2] = 0x03;
  out[at + 4] = 0x71;
  out[at + 10] = 0x02;
  out[at + 11] = 0xC2;
}

bool WantsCapabilities(uint8_t pageByte) {
  const uint8_t page = pageByte & 0x3F;
  return page == 0x2A || page == 0x3F;
}

}  // namespace

std::vector<uint8_t> AtapiCdrom::ModeSense6() const {
  const bool withPage = WantsCapabilities(packet[2]);
  std::vector<uint8_t> out(withPage ? 24 : 4, 0);
  out[0] = static_cast<uint8_t>(out.size() - 1);
  if (withPage) PutCapabilitiesPage(out, 4);
  return out;
}

std::vector<uint8_t> AtapiCdrom::ModeSense10() const {
  const bool withPage = WantsCapabilities(packet[2]);
  std::vector<uint8_t> out(withPage ? 28 : 8, 0);
  out[1] = static_cast<uint8_t>(out.size() - 2);
  if (withPage) PutCapabilitiesPage(out, 8);
  return out;
}

std::vector<uint8_t> AtapiCdrom::ReadToc() const {
  const bool msf = (packet[1] & 0x02) != 0;
  const uint8_t start = (packet[6] == 0 || packet[6] == 0xAA) ? 1 : packet[6];
  const uint64_t n = std::min<uint64_t>(isoSectors, 0xFFFFFFFFu);
  std::vector<uint8_t> out(20, 0);
  out[1] = 0x12;
  out[2] = 0x01;
  out[3] = 0x01;
  out[5] = 0x14;
  out[6] = start;
  if (msf) out[10] = 0x02;
  out[13] = 0x14;
  out[14] = 0xAA;
  if (msf) {
    const uint64_t frames = n + 150;
    out[17] = static_cast<uint8_t>(frames / 4500);
    out[18] = static_cast<uint8_t>((frames % 4500) / 75);
    out[19] = static_cast<uint8_t>(frames % 75);
  } else {
    PutBig32(out, 16, static_cast<uint32_t>(n));
  }
  return out;
}

}  // namespace qel
