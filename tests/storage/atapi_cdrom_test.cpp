// The ATAPI CD-ROM driven through its ports: ATA commands, packets and
// their DRQ blocks with the IRQ 15 trace ('+' raise, '-' lower), sense
// data, medium changes, and an ISO image made at test time and checked
// against the image tools' own view of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/atapi_cdrom.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

// Holds what Send read: the data bytes in order, the length of each DRQ block, the status after
// the last block and the IRQ trace.
struct Reply {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> blocks;  // the byte count of each DRQ block
  uint8_t finalStatus = 0;
  std::string trace;  // the line's changes from the packet on
};

// Owns a temporary directory, a drive and the trace string. The drive's interrupt callback writes
// into the trace, so tests can read the line's changes in order.
class AtapiRig {
 public:
  AtapiRig() {
    // Each raise appends '+' and each lower appends '-', so "+-" is one interrupt raised and then
    // lowered.
    drive.SetIrqCallback([this](bool level) { trace += level ? '+' : '-'; });
    drive.Reset();
  }

  // Writes the bytes as an image file in the temporary directory and opens it. A refused open
  // fails the test and reports the file's path.
  void Open(const std::vector<uint8_t>& bytes, const std::string& name = "disc.iso") {
    test_support::WriteBytes(dir.File(name), bytes);
    std::wstring error;
    ASSERT_TRUE(drive.OpenIso(dir.WideFile(name), error)) << dir.File(name).string();
  }

  uint8_t In(uint16_t port) { return static_cast<uint8_t>(drive.ReadPort(port, 1)); }
  void Out(uint16_t port, uint8_t value) { drive.WritePort(port, value, 1); }

  // Sends a packet with the given byte-count limit and reads the whole
  // reply, block by block, as a driver does after each interrupt.
  Reply Send(std::vector<uint8_t> packet, uint16_t byteCount = 0xFFFE) {
    // Short packets are padded with zeros to the 12 bytes that every packet takes here.
    packet.resize(12, 0);
    trace.clear();
    // The byte-count limit goes to 174h/175h, low byte first, before PACKET (A0h) is written to
    // 177h.
    Out(0x174, static_cast<uint8_t>(byteCount));
    Out(0x175, static_cast<uint8_t>(byteCount >> 8));
    Out(0x177, 0xA0);
    // 58h is DRDY, DSC and DRQ: the drive waits for the packet. In 172h, bit 0 (C/D) set and bit 1
    // (I/O) clear mark the command-out phase.
    EXPECT_EQ(In(0x177), 0x58);
    EXPECT_EQ(In(0x172) & 0x03, 0x01) << "command-out phase";
    // The packet goes out as six little-endian words, with the even byte in the low half.
    for (size_t i = 0; i < 12; i += 2) drive.WritePort(0x170, packet[i] | (packet[i + 1] << 8), 2);
    Reply reply;
    // Each interrupt is taken as a driver takes it: status first, which
    // also acknowledges the interrupt.
    uint8_t status = In(0x177);
    // Each turn reads one DRQ block while status bit 3 (DRQ) is set. The guard of 100000 ends the
    // loop if DRQ never drops.
    for (int guard = 0; guard < 100000 && (status & 0x08); ++guard, status = In(0x177)) {
      EXPECT_EQ(In(0x172) & 0x03, 0x02) << "data-in phase";
      // The block length is read again for every block, because the drive may send fewer bytes
      // than the limit.
      const uint32_t count = In(0x174) | (In(0x175) << 8);
      reply.blocks.push_back(count);
      // The drive's buffer must not exceed FFFEh bytes, the largest even byte count.
      EXPECT_LE(drive.buffer.size(), 0xFFFEu);
      for (uint32_t i = 0; i < count; i += 2) {
        const uint32_t word = drive.ReadPort(0x170, 2);
        reply.bytes.push_back(static_cast<uint8_t>(word));
        // For an odd count the high byte of the last word is dropped, so bytes.size() equals the
        // sum of the blocks.
        if (i + 1 < count) reply.bytes.push_back(static_cast<uint8_t>(word >> 8));
      }
    }
    // DRQ is clear here: status is 50h on success and 51h (ERR set) on failure.
    reply.finalStatus = status;
    reply.trace = trace;
    return reply;
  }

  // REQUEST SENSE: {key, ASC}.
  std::pair<uint8_t, uint8_t> Sense() {
    // Asks for 18 bytes of sense data. The key is byte 2 and the additional sense code is byte 12.
    const Reply r = Send({0x03, 0, 0, 0, 18});
    // A reply too short to hold byte 12 yields {FFh, FFh}, which matches no expected pair.
    if (r.bytes.size() < 14) return {0xFF, 0xFF};
    return {r.bytes[2], r.bytes[12]};
  }

  // Clears the unit attention that opening an image latches.
  void Settle() {
    // TEST UNIT READY fails with the latched unit attention, and REQUEST SENSE then clears it, so
    // later packets meet a ready drive.
    Send({0x00});
    Sense();
  }

  // dir is declared before drive, so the drive is destroyed first, before the directory object
  // that holds its image.
  test_support::TempDir dir;
  AtapiCdrom drive;
  std::string trace;
};

// READ(10) carries a big-endian LBA in bytes 2-5 and a 16-bit count in bytes 7-8. Send pads it to
// 12 bytes.
std::vector<uint8_t> Read10(uint32_t lba, uint16_t count) {
  return {0x28, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

// READ(12) carries a 32-bit count in bytes 6-9, which allows counts no READ(10) can express.
std::vector<uint8_t> Read12(uint32_t lba, uint32_t count) {
  return {0xA8,
          0,
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          static_cast<uint8_t>(count >> 24),
          static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count)};
}

// Reads four bytes big-endian, the byte order of SCSI reply fields.
uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// An empty drive is still a drive: it shows the ATAPI signature, answers
// IDENTIFY PACKET DEVICE, and only the slave position reads as nothing.
TEST(AtapiRegisters, WithoutADiscTheDriveIsThere) {
  AtapiRig rig;
  // With no disc the drive still reads ready, and 14h/EBh in 174h/175h is the ATAPI signature a
  // driver looks for.
  EXPECT_EQ(rig.In(0x177), 0x50);
  EXPECT_EQ(rig.In(0x174), 0x14);
  EXPECT_EQ(rig.In(0x175), 0xEB);
  EXPECT_EQ(rig.In(0x377), 0x01);
  // IDENTIFY PACKET DEVICE works without a disc. All 256 words must be read before DRQ clears and
  // status returns to 50h.
  rig.Out(0x177, 0xA1);
  EXPECT_EQ(rig.In(0x177), 0x58);
  uint16_t first = 0;
  for (int i = 0; i < 256; ++i) {
    const uint16_t word = static_cast<uint16_t>(rig.drive.ReadPort(0x170, 2));
    if (i == 0) first = word;
  }
  EXPECT_EQ(first, 0x85C0);
  EXPECT_EQ(rig.In(0x177), 0x50);
  // Setting bit 4 of 176h selects the slave, which reads as absent: status 00h and FFh in the
  // other registers.
  rig.Out(0x176, 0xB0);
  EXPECT_EQ(rig.In(0x177), 0x00);
  for (uint16_t port = 0x171; port <= 0x176; ++port) EXPECT_EQ(rig.In(port), 0xFF) << std::hex << port;
  EXPECT_EQ(rig.In(0x377), 0xFF);
}

struct EmptyDriveCase {
  const char* name;
  std::vector<uint8_t> packet;
  bool answers;  // false: NOT READY, medium not present
};

class AtapiEmptyDrive : public ::testing::TestWithParam<EmptyDriveCase> {};

// Without a disc the commands about the drive answer and the commands about
// the disc fail with NOT READY, medium not present (02h/3Ah).
TEST_P(AtapiEmptyDrive, AnswersOrIsNotReady) {
  AtapiRig rig;
  const Reply r = rig.Send(GetParam().packet);
  if (GetParam().answers) {
    EXPECT_EQ(r.finalStatus, 0x50);
    EXPECT_FALSE(r.bytes.empty());
    return;
  }
  // A failure sends no data block. 171h holds sense key 2 in its high nibble plus ABRT (04h),
  // giving 24h.
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.finalStatus, 0x51);
  EXPECT_EQ(rig.In(0x171), 0x24);
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{2}, uint8_t{0x3A}));
}

// The table splits commands about the drive, which answer without a disc, from commands about the
// disc, which need one.
INSTANTIATE_TEST_SUITE_P(Table, AtapiEmptyDrive,
                         ::testing::Values(EmptyDriveCase{"TestUnitReady", {0x00}, false},
                                           EmptyDriveCase{"ReadCapacity", {0x25}, false},
                                           EmptyDriveCase{"Read10", Read10(0, 1), false},
                                           EmptyDriveCase{"ReadToc", {0x43, 0, 0, 0, 0, 0, 0, 0, 20}, false},
                                           EmptyDriveCase{"Inquiry", {0x12, 0, 0, 0, 36}, true},
                                           EmptyDriveCase{"RequestSense", {0x03, 0, 0, 0, 18}, true},
                                           EmptyDriveCase{"ModeSenseCapabilities", {0x1A, 0, 0x2A, 0, 0xFF}, true},
                                           EmptyDriveCase{"MechanismStatus", {0xBD}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver that polls an empty drive reads NOT READY each time; the disc the
// user puts in is announced once by UNIT ATTENTION and then reads; eject
// empties the drive again and the drive stays.
TEST(AtapiMedium, EmptyDriveThenDiscThenEject) {
  AtapiRig rig;
  // Reporting medium-not-present does not clear it: two sense reads in a row both give 02h/3Ah.
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x51);
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{2}, uint8_t{0x3A}));
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{2}, uint8_t{0x3A})) << "the drive stays empty";

  const std::vector<uint8_t> image = test_support::PatternBytes(6 * 2048, 4);
  rig.Open(image);
  // The first command after insertion fails with unit attention: 171h reads 64h (key 6 plus ABRT)
  // and sense reads 06h/28h.
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x51);
  EXPECT_EQ(rig.In(0x171), 0x64);
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{6}, uint8_t{0x28}));
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x50);
  const Reply read = rig.Send(Read10(2, 2));
  EXPECT_EQ(read.finalStatus, 0x50);
  // Sectors 2 and 3 return image bytes 4096 to 8191.
  EXPECT_EQ(read.bytes, std::vector<uint8_t>(image.begin() + 2 * 2048, image.begin() + 4 * 2048));

  // After Eject the device is still there with status 50h, and disc commands again fail with
  // 02h/3Ah.
  rig.drive.Eject();
  EXPECT_EQ(rig.In(0x177), 0x50);
  EXPECT_EQ(rig.In(0x377), 0x01);
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x51);
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{2}, uint8_t{0x3A}));
}

TEST(AtapiRegisters, SignatureSlaveSelectAndIdentifyDevice) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(4096, 0x11));
  EXPECT_EQ(rig.In(0x177), 0x50);
  EXPECT_EQ(rig.In(0x174), 0x14);
  EXPECT_EQ(rig.In(0x175), 0xEB);
  EXPECT_EQ(rig.In(0x377), 0x01);
  // A 16-bit read of 176h reads 176h and 177h.
  EXPECT_EQ(rig.drive.ReadPort(0x176, 2), 0x50A0u);

  rig.Out(0x176, 0xB0);
  EXPECT_EQ(rig.In(0x177), 0x00);
  EXPECT_EQ(rig.In(0x171), 0xFF);
  // While the slave is selected, neither 77h nor A1h reaches the drive. No interrupt is raised,
  // and after the master is reselected 174h still reads 14h.
  rig.Out(0x174, 0x77);
  rig.Out(0x177, 0xA1);
  EXPECT_EQ(rig.trace, "");
  rig.Out(0x176, 0xA0);
  EXPECT_EQ(rig.In(0x174), 0x14) << "a write while the slave was selected reached the drive";

  // IDENTIFY DEVICE (ECh) aborts. It raises the line with status 51h and error 04h and keeps the
  // signature in 174h/175h. Reading status then lowers the line, which gives "+-".
  rig.Out(0x177, 0xEC);
  EXPECT_EQ(rig.trace, "+");
  EXPECT_EQ(rig.In(0x177), 0x51);
  EXPECT_EQ(rig.In(0x171), 0x04);
  EXPECT_EQ(rig.In(0x174), 0x14);
  EXPECT_EQ(rig.In(0x175), 0xEB);
  EXPECT_EQ(rig.trace, "+-");
}

TEST(AtapiRegisters, IdentifyPacketDeviceBlock) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(4096, 0));
  rig.Out(0x177, 0xA1);
  EXPECT_EQ(rig.In(0x177), 0x58);
  // 175h reads 02h, the high byte of the 0200h (512) byte count of the identify block.
  EXPECT_EQ(rig.In(0x175), 0x02);
  std::vector<uint8_t> block;
  for (int i = 0; i < 256; ++i) {
    const uint32_t w = rig.drive.ReadPort(0x170, 2);
    block.push_back(static_cast<uint8_t>(w));
    block.push_back(static_cast<uint8_t>(w >> 8));
  }
  EXPECT_EQ(rig.In(0x177), 0x50);
  EXPECT_EQ(block[0] | (block[1] << 8), 0x85C0);
  std::string serial, model;
  // ATA strings store the first character of each pair in the high byte of the word, so i ^ 1
  // swaps each pair. The serial starts at byte 20 (word 10) and the model at byte 54 (word 27).
  for (int i = 0; i < 20; ++i) serial += static_cast<char>(block[20 + (i ^ 1)]);
  for (int i = 0; i < 40; ++i) model += static_cast<char>(block[54 + (i ^ 1)]);
  EXPECT_EQ(serial, "QEL00000000000000000");
  EXPECT_EQ(model, "QEL Virtual ATAPI CD-ROM                ");
  // All 512 bytes summed modulo 256 must give zero, the ATA integrity rule for the checksum in
  // word 255.
  uint8_t sum = 0;
  for (uint8_t b : block) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
}

TEST(AtapiRegisters, SoftResetAndInterruptEnable) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(4096, 0));
  // Bit 1 of 376h (nIEN) keeps the line low, so SET FEATURES completes without raising it.
  // Clearing nIEN then raises the pending interrupt.
  rig.Out(0x376, 0x02);
  rig.Out(0x177, 0xEF);
  EXPECT_EQ(rig.trace, "") << "nIEN holds the line low";
  rig.Out(0x376, 0x00);
  EXPECT_EQ(rig.trace, "+");
  // Bit 2 (SRST) lowers the line and holds status at 80h (BSY) until it is cleared.
  rig.Out(0x376, 0x04);
  EXPECT_EQ(rig.trace, "+-");
  EXPECT_EQ(rig.In(0x177), 0x80);
  rig.Out(0x376, 0x00);
  // After the reset the drive reads ready, with error 01h and the ATAPI signature, and raises no
  // new interrupt.
  EXPECT_EQ(rig.In(0x177), 0x50);
  EXPECT_EQ(rig.In(0x171), 0x01);
  EXPECT_EQ(rig.In(0x174), 0x14);
  EXPECT_EQ(rig.trace, "+-");
}

// A READ(10) of 64 sectors with a byte-count limit of FFFFh arrives in DRQ
// blocks of FFFEh, FFFEh and 4 bytes, each with an interrupt, then a last
// interrupt with status 50h.
TEST(AtapiPackets, ReplyIsChunkedByTheByteCount) {
  AtapiRig rig;
  const std::vector<uint8_t> image = test_support::PatternBytes(70 * 2048, 5);
  rig.Open(image);
  rig.Settle();
  // FFFFh is odd, so blocks are cut at FFFEh: 64 × 2048 = 131072 = FFFEh + FFFEh + 4. The trace
  // has one pair per block plus the two pairs that a read with no blocks also shows.
  const Reply r = rig.Send(Read10(0, 64), 0xFFFF);
  EXPECT_EQ(r.blocks, (std::vector<uint32_t>{0xFFFE, 0xFFFE, 4}));
  EXPECT_EQ(r.trace, "+-+-+-+-+-");
  EXPECT_EQ(r.finalStatus, 0x50);
  ASSERT_EQ(r.bytes.size(), 64u * 2048);
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), image.begin()));

  // A limit of 0 is served as FFFEh: 40 × 2048 = 81920 = FFFEh + 4002h.
  const Reply zero = rig.Send(Read10(3, 40), 0);
  EXPECT_EQ(zero.blocks, (std::vector<uint32_t>{0xFFFE, 0x4002}));
  EXPECT_TRUE(std::equal(zero.bytes.begin(), zero.bytes.end(), image.begin() + 3 * 2048));

  // 301h rounds down to 300h (768), so 2048 = 768 + 768 + 512.
  const Reply odd = rig.Send(Read10(1, 1), 0x0301);
  EXPECT_EQ(odd.blocks, (std::vector<uint32_t>{0x300, 0x300, 0x200}));
}

TEST(AtapiPackets, ReadOfNoSectorsCompletesAtOnce) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(8192, 1));
  rig.Settle();
  // A count of 0 transfers no block but still ends with two interrupt pairs and status 50h.
  const Reply r = rig.Send(Read10(2, 0));
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.finalStatus, 0x50);
  EXPECT_EQ(r.trace, "+-+-");
}

TEST(AtapiPackets, PartialLastSectorReadsAsZeros) {
  AtapiRig rig;
  // 2049 bytes count as two sectors. The second holds one image byte and 2047 zero bytes.
  std::vector<uint8_t> image(2049, 0x33);
  rig.Open(image);
  rig.Settle();
  const Reply capacity = rig.Send({0x25});
  ASSERT_EQ(capacity.bytes.size(), 8u);
  // READ CAPACITY returns the last LBA, 1 here rather than the count 2, followed by the block size
  // 2048.
  EXPECT_EQ(Big32(capacity.bytes, 0), 1u);
  EXPECT_EQ(Big32(capacity.bytes, 4), 2048u);
  const Reply last = rig.Send(Read10(1, 1));
  ASSERT_EQ(last.bytes.size(), 2048u);
  EXPECT_EQ(last.bytes[0], 0x33);
  EXPECT_TRUE(std::all_of(last.bytes.begin() + 1, last.bytes.end(), [](uint8_t b) { return b == 0; }));
}

struct SenseCase {
  const char* name;
  std::vector<uint8_t> packet;
  uint8_t key;
  uint8_t asc;
};

class AtapiSense : public ::testing::TestWithParam<SenseCase> {};

// Commands that fail end in CHECK CONDITION with the sense the driver
// reads back once; never with a short or partial reply.
TEST_P(AtapiSense, FailsWithSenseReadOnce) {
  AtapiRig rig;
  // Ten sectors, LBA 0 to 9, so the range cases go just past the end.
  rig.Open(std::vector<uint8_t>(10 * 2048, 7));
  rig.Settle();
  const Reply r = rig.Send(GetParam().packet);
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(r.finalStatus, 0x51);
  EXPECT_EQ(r.trace, "+-+-");
  EXPECT_EQ(rig.In(0x171), (GetParam().key << 4) | 0x04);
  EXPECT_EQ(rig.Sense(), std::make_pair(GetParam().key, GetParam().asc));
  // A second REQUEST SENSE reads 0/0, because the sense is cleared once it has been reported.
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{0}, uint8_t{0}));
}

// Read10(9, 2) ends one sector past LBA 9 and Read10(10, 1) starts past it. Read12(0, FFFFFFFFh)
// asks for far more than 10 sectors, and Read12(FFFFFFFFh, 2) makes LBA plus count wrap 32 bits.
// All four get 05h/21h; opcodes with no handler get 05h/20h.
INSTANTIATE_TEST_SUITE_P(Table, AtapiSense,
                         ::testing::Values(SenseCase{"UnknownOpcode", {0x55}, 5, 0x20},
                                           SenseCase{"OpcodeAboveTable", {0xBE}, 5, 0x20},
                                           SenseCase{"Read10PastTheEnd", Read10(9, 2), 5, 0x21},
                                           SenseCase{"Read10BeyondTheEnd", Read10(10, 1), 5, 0x21},
                                           SenseCase{"Read12HugeCount", Read12(0, 0xFFFFFFFFu), 5, 0x21},
                                           SenseCase{"Read12WrappingLba", Read12(0xFFFFFFFFu, 2), 5, 0x21}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtapiPackets, UnknownAtaCommandFailsWithSense) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(4096, 7));
  // 20h is not an ATA command this drive takes. It fails with status 51h and error 54h, which is
  // key 5 plus ABRT.
  rig.Out(0x177, 0x20);
  EXPECT_EQ(rig.In(0x177), 0x51);
  EXPECT_EQ(rig.In(0x171), 0x54);
}

// A READ(12) of the whole image is served one DRQ block at a time: the
// drive never holds more than a block.
TEST(AtapiPackets, LongReadNeverHoldsMoreThanABlock) {
  AtapiRig rig;
  const std::vector<uint8_t> image = test_support::PatternBytes(300 * 2048, 9);
  rig.Open(image);
  rig.Settle();
  const Reply r = rig.Send(Read12(0, 300));
  ASSERT_EQ(r.bytes.size(), image.size());
  EXPECT_EQ(r.bytes, image);
  // Rounding up, 614400 bytes in blocks of at most FFFEh (65534) make 10 blocks, and Send checks
  // the buffer size at each one.
  EXPECT_EQ(r.blocks.size(), (image.size() + 0xFFFD) / 0xFFFE);
}

TEST(AtapiPackets, HostReadFailureIsAMediumError) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(20 * 2048, 7));
  rig.Settle();
  // Cutting the file after the open leaves the drive's count at 20 sectors. Sectors 8 and 9
  // therefore pass the range check and fail only at the host read, which gives 03h/11h.
  std::filesystem::resize_file(rig.dir.File("disc.iso"), 4096);
  const Reply r = rig.Send(Read10(8, 2));
  EXPECT_EQ(r.finalStatus, 0x51);
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{3}, uint8_t{0x11}));
}

TEST(AtapiPackets, SmallRepliesFollowTheAllocationLength) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(1000 * 2048, 0));
  rig.Settle();
  // Replies are cut to the allocation length: 36 bytes for INQUIRY, and 5 when 5 is asked.
  const Reply inquiry = rig.Send({0x12, 0, 0, 0, 36});
  ASSERT_EQ(inquiry.bytes.size(), 36u);
  EXPECT_EQ(inquiry.bytes[0], 0x05);
  EXPECT_EQ(inquiry.bytes[1], 0x80);
  EXPECT_EQ(std::string(inquiry.bytes.begin() + 8, inquiry.bytes.end()), "QEL     Virtual CD-ROM  1.0 ");
  EXPECT_EQ(rig.Send({0x12, 0, 0, 0, 5}).bytes.size(), 5u);

  // Byte 1 bit 1 (MSF) asks for times. The lead-out of 1000 sectors is 1000 + 150 = 1150 frames =
  // 0 min 15 s 25 frames, which is 00h 0Fh 19h after a zero byte.
  const Reply toc = rig.Send({0x43, 0x02, 0, 0, 0, 0, 0, 0, 20});
  ASSERT_EQ(toc.bytes.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(toc.bytes.begin() + 16, toc.bytes.end()),
            (std::vector<uint8_t>{0x00, 0x00, 0x0F, 0x19}));
  // Without MSF the same lead-out entry reads as LBA 1000.
  const Reply tocLba = rig.Send({0x43, 0, 0, 0, 0, 0, 0, 0, 20});
  EXPECT_EQ(Big32(tocLba.bytes, 16), 1000u);

  EXPECT_EQ(rig.Send({0x1A, 0, 0x2A, 0, 0xFF}).bytes.size(), 24u);
  EXPECT_EQ(rig.Send({0x1A, 0, 0x01, 0, 0xFF}).bytes.size(), 4u);
  // Page 3Fh over MODE SENSE(10) gives an 8-byte header and one 20-byte page starting with 2Ah.
  // Byte 1, the mode data length, counts the 26 bytes that follow it.
  const Reply mode10 = rig.Send({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(mode10.bytes.size(), 28u);
  EXPECT_EQ(mode10.bytes[1], 26);
  EXPECT_EQ(mode10.bytes[8], 0x2A);
  EXPECT_EQ(rig.Send({0x46}).bytes.size(), 8u);
  EXPECT_EQ(rig.Send({0x51}).bytes.size(), 34u);
  EXPECT_EQ(rig.Send({0xBD}).bytes.size(), 8u);
  EXPECT_EQ(rig.Send({0x42}).bytes.size(), 16u);
}

// A disc change latches UNIT ATTENTION: the next command fails with it
// (INQUIRY excepted), REQUEST SENSE reports it once, and the drive then
// answers normally.
TEST(AtapiMedium, ChangeLatchesUnitAttention) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(4 * 2048, 1), "one.iso");
  rig.Settle();
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x50);

  // Opening another image latches a new unit attention. INQUIRY passes through it, and the next
  // TEST UNIT READY fails with it.
  rig.Open(std::vector<uint8_t>(8 * 2048, 2), "two.iso");
  EXPECT_EQ(rig.Send({0x12, 0, 0, 0, 36}).finalStatus, 0x50) << "INQUIRY passes a pending unit attention";
  const Reply tur = rig.Send({0x00});
  EXPECT_EQ(tur.finalStatus, 0x51);
  EXPECT_EQ(rig.In(0x171), 0x64);
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{6}, uint8_t{0x28}));
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x50);
  const Reply capacity = rig.Send({0x25});
  // Eight sectors give a last LBA of 7.
  EXPECT_EQ(Big32(capacity.bytes, 0), 7u);

  rig.Open(std::vector<uint8_t>(4 * 2048, 3), "three.iso");
  // REQUEST SENSE as the first command returns the attention and clears it, so the next TEST UNIT
  // READY passes.
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{6}, uint8_t{0x28})) << "REQUEST SENSE reports the change";
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x50);

  rig.drive.Eject();
  EXPECT_EQ(rig.In(0x177), 0x50) << "the drive stays, empty";
  EXPECT_FALSE(rig.drive.HasMedium());
}

TEST(AtapiMedium, RefusedImageKeepsTheDisc) {
  AtapiRig rig;
  rig.Open(std::vector<uint8_t>(4 * 2048, 1));
  // 2047 bytes is one byte short of a sector, so this open is refused.
  test_support::WriteBytes(rig.dir.File("tiny.iso"), std::vector<uint8_t>(2047, 0));
  std::wstring error;
  EXPECT_FALSE(rig.drive.OpenIso(rig.dir.WideFile("tiny.iso"), error));
  EXPECT_EQ(error, L"The selected ISO image is smaller than one 2048-byte CD-ROM sector.");
  EXPECT_FALSE(rig.drive.OpenIso(rig.dir.WideFile("missing.iso"), error));
  EXPECT_EQ(error.rfind(L"Cannot open ISO image: ", 0), 0u);
  // Both refused opens leave the first image in place with its 4 sectors.
  EXPECT_TRUE(rig.drive.HasMedium());
  EXPECT_EQ(rig.drive.isoSectors, 4u);
}

#ifndef _WIN32
// An ISO 9660 image made by genisoimage: READ CAPACITY agrees with the
// volume size isoinfo reports, and sector 16 (the primary volume
// descriptor) is what dd reads from the file.
TEST(AtapiIso, MadeImageMatchesTheImageTools) {
  if (!test_support::ToolAvailable("genisoimage") || !test_support::ToolAvailable("isoinfo")) {
    GTEST_SKIP() << "genisoimage and isoinfo are not installed";
  }
  AtapiRig rig;
  const auto tree = rig.dir.File("tree");
  std::filesystem::create_directories(tree / "DOCS");
  test_support::WriteBytes(tree / "README.TXT", std::vector<uint8_t>(5000, 'r'));
  test_support::WriteBytes(tree / "DOCS" / "DATA.BIN", test_support::PatternBytes(70000, 3));
  const auto iso = rig.dir.File("made.iso");
  // -V sets the volume label. The tree holds one file at the top and one in a subdirectory.
  ASSERT_TRUE(test_support::RunQuiet("genisoimage -quiet -V QELTEST -o " + test_support::Quoted(iso) + " " +
                                test_support::Quoted(tree)));
  const auto info = rig.dir.File("info.txt");
  ASSERT_TRUE(std::system(("isoinfo -d -i " + test_support::Quoted(iso) + " > " + test_support::Quoted(info)).c_str()) == 0);
  std::ifstream in(info);
  std::string line;
  uint64_t volumeBlocks = 0;
  while (std::getline(in, line)) {
    // 16 is the length of "Volume size is: ", so the rest of the line is the block count.
    if (line.rfind("Volume size is: ", 0) == 0) volumeBlocks = std::stoull(line.substr(16));
  }
  // The image must reach past sector 16, which is read below.
  ASSERT_GT(volumeBlocks, 16u);
  const auto pvd = rig.dir.File("pvd.bin");
  ASSERT_TRUE(test_support::RunQuiet("dd if=" + test_support::Quoted(iso) + " of=" + test_support::Quoted(pvd) +
                                " bs=2048 skip=16 count=1"));

  std::wstring error;
  ASSERT_TRUE(rig.drive.OpenIso(iso.wstring(), error));
  // The first command after the disc arrived reports the change.
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x51);
  EXPECT_EQ(rig.Sense(), std::make_pair(uint8_t{6}, uint8_t{0x28}));
  EXPECT_EQ(rig.Send({0x00}).finalStatus, 0x50);

  const Reply inquiry = rig.Send({0x12, 0, 0, 0, 36});
  EXPECT_EQ(inquiry.bytes[0], 0x05) << "a CD-ROM device";
  const Reply capacity = rig.Send({0x25});
  ASSERT_EQ(capacity.bytes.size(), 8u);
  // READ CAPACITY gives the last LBA, which is one less than the volume size isoinfo reports.
  EXPECT_EQ(uint64_t{Big32(capacity.bytes, 0)} + 1, volumeBlocks);
  EXPECT_EQ(Big32(capacity.bytes, 4), 2048u);
  const Reply sector = rig.Send(Read10(16, 1));
  EXPECT_EQ(sector.bytes, test_support::ReadBytes(pvd));
  // Bytes 1 to 5 of an ISO 9660 volume descriptor hold the standard identifier "CD001".
  EXPECT_EQ(std::string(sector.bytes.begin() + 1, sector.bytes.begin() + 6), "CD001");
}
#endif

}  // namespace
}  // namespace qel
