// The IDE channel driven through its ports. Each case is a small script of
// port accesses, data-port transfers and the IRQ 14 trace they must leave
// ('+' a raise, '-' a lower of the line, in order).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "storage/block_device.h"
#include "storage/ide_controller.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

// A memory disk whose writes or flushes can be made to fail, as a full or
// vanished host disk does.
class FaultyDisk final : public BlockDevice {
 public:
  // Reads, size and read-only state come from the wrapped MemoryBlockDevice, while writes and
  // flushes can be made to fail independently.
  FaultyDisk(std::vector<uint8_t> bytes, bool readOnly, bool failWrite, bool failFlush)
      : inner(std::move(bytes), L"disk", readOnly), failWrites(failWrite), failFlushes(failFlush) {}
  uint64_t SectorCount() override { return inner.SectorCount(); }
  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override { return inner.Read(lba, count, buffer); }
  bool Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
    // A failing write returns before reaching inner, so the disk keeps its old bytes and "chk"
    // still sees them.
    return !failWrites && inner.Write(lba, count, buffer);
  }
  bool IsReadOnly() override { return inner.IsReadOnly(); }
  bool Flush() override {
    // Counts every call but never flushes inner; the result depends only on failFlushes.
    ++flushes;
    return !failFlushes;
  }
  std::wstring DisplayName() override { return L"disk"; }
  std::wstring Path() override { return {}; }
  // The CHS scripts count on 16 heads and 63 sectors per track; see the worked numbers at the case
  // table.
  uint32_t Heads() override { return 16; }
  uint32_t SectorsPerTrack() override { return 63; }
  // Lets "rd" and "chk" compare port traffic against the disk's actual contents.
  const std::vector<uint8_t>& Bytes() const { return inner.Bytes(); }

  MemoryBlockDevice inner;
  bool failWrites;
  bool failFlushes;
  int flushes = 0;
};

// How the rig's disks stand: kNoMaster leaves the master position empty.
enum Fault { kNone, kReadOnly, kWriteFails, kFlushFails, kNoMaster };

struct IdeCase {
  const char* name;
  uint32_t slaveSectors;  // 0: no slave
  // kReadOnly, kWriteFails and kFlushFails apply only to the master; the slave is always built
  // sound.
  Fault fault;
  const char* script;
};

// 4096 sectors, so the last LBA is 0xFFF: "LastSectorOfTheDiskReads" reads it, and
// "ReadEndingPastTheDiskFails" asks for one sector beyond.
constexpr uint32_t kMasterSectors = 4096;

class IdeRig {
 public:
  IdeRig(uint32_t slaveSectors, Fault fault) {
    // The master holds pattern seed 1 over the whole disk, so "chk 0 1 1" confirms that sector 0
    // is unchanged.
    master = std::make_shared<FaultyDisk>(test_support::PatternBytes(size_t{kMasterSectors} * 512, 1), fault == kReadOnly,
                                          fault == kWriteFails, fault == kFlushFails);
    // With kNoMaster the master object still exists but is never attached, so the controller sees
    // only the slave.
    if (fault != kNoMaster) ide.AttachMaster(master);
    if (slaveSectors != 0) {
      slave = std::make_shared<FaultyDisk>(test_support::PatternBytes(size_t{slaveSectors} * 512, 2), false, false, false);
      ide.AttachSlave(slave);
    }
    ide.Reset();
    // Installed after Reset, so the trace holds only line changes caused by the script's own port
    // accesses.
    ide.SetIrqCallback([this](bool level) { trace += level ? '+' : '-'; });
  }

  // Follows the controller's selectedDrive, so "rd" and "chk" check whichever drive port 1F6 last
  // chose.
  FaultyDisk& Selected() { return ide.selectedDrive == 0 ? *master : *slave; }

  // Script words (numbers in hex): "o P V" writes byte V to port P;
  // "i P V" expects byte V from port P; "irq T" expects the trace T since
  // the last check ('.' for none); "rd L N" reads N sectors through 16-bit
  // data reads and expects the selected disk's sectors from L; "wr S N"
  // writes N sectors of pattern S through 16-bit data writes; "chk L N S"
  // expects the selected disk to hold pattern S at L; "drop" forgets the
  // trace.
  void Run(const std::string& script) {
    std::istringstream in(script);
    std::string word;
    // Numbers after a keyword are parsed in hex, so "rd 0 100" reads 256 sectors.
    while (in >> word) {
      SCOPED_TRACE(word);
      unsigned a = 0, b = 0, c = 0;
      if (word == "o") {
        in >> std::hex >> a >> b;
        ide.WritePort(static_cast<uint16_t>(a), b, 1);
      } else if (word == "i") {
        in >> std::hex >> a >> b;
        EXPECT_EQ(ide.ReadPort(static_cast<uint16_t>(a), 1), b) << "port " << std::hex << a;
      } else if (word == "irq") {
        std::string expected;
        in >> expected;
        // Each check clears the trace, so an "irq" sees only changes since the previous "irq" or
        // "drop".
        EXPECT_EQ(trace, expected == "." ? "" : expected);
        trace.clear();
      } else if (word == "drop") {
        trace.clear();
      } else if (word == "rd") {
        in >> std::hex >> a >> b;
        const std::vector<uint8_t>& bytes = Selected().Bytes();
        // Assembles each expected word low byte first. On the first mismatch it reports and
        // returns, which ends the whole script instead of flooding one failure per word.
        for (size_t i = 0; i < size_t{b} * 512; i += 2) {
          const uint32_t expected = bytes[size_t{a} * 512 + i] | (bytes[size_t{a} * 512 + i + 1] << 8);
          const uint32_t got = ide.ReadPort(0x1F0, 2);
          if (got != expected) {
            ADD_FAILURE() << "data word at byte " << i << ": " << std::hex << got << " != " << expected;
            return;
          }
        }
      } else if (word == "wr") {
        in >> std::hex >> a >> b;
        const std::vector<uint8_t> bytes = test_support::PatternBytes(size_t{b} * 512, a);
        // Each pair of pattern bytes goes out as one 16-bit word, low byte first, mirroring how
        // "rd" assembles them.
        for (size_t i = 0; i < bytes.size(); i += 2) ide.WritePort(0x1F0, bytes[i] | (bytes[i + 1] << 8), 2);
      } else if (word == "chk") {
        in >> std::hex >> a >> b >> c;
        // PatternBytes yields the same sequence for a seed whatever the length, so "chk" with an
        // earlier "wr"'s seed and count matches exactly what that write sent.
        const std::vector<uint8_t> expected = test_support::PatternBytes(size_t{b} * 512, c);
        const std::vector<uint8_t>& bytes = Selected().Bytes();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + size_t{a} * 512))
            << "sectors at " << a;
      } else {
        // FAIL returns from Run, so an unknown word stops the script there.
        FAIL() << "bad script word " << word;
      }
    }
  }

  IdeController ide;
  std::shared_ptr<FaultyDisk> master;
  std::shared_ptr<FaultyDisk> slave;
  std::string trace;
};

// Each parameter builds a fresh IdeRig, so no case sees state left by another.
class IdeScript : public ::testing::TestWithParam<IdeCase> {};

TEST_P(IdeScript, Runs) {
  IdeRig rig(GetParam().slaveSectors, GetParam().fault);
  rig.Run(GetParam().script);
}

// Worked CHS example for ChsReadSectors: drive/head A2 gives head 2, with sector 3 and cylinder 1,
// so LBA = (1 * 16 + 2) * 63 + 3 - 1 = 1136 = 0x470. In ChsAdvanceWrapsSectorHeadAndCylinder, head
// F, sector 3F, cylinder 0 is 15 * 63 + 62 = 0x3EF. Two sectors later the address has wrapped to
// sector 2, head 0, cylinder 1.
const IdeCase kIdeCases[] = {
    {"IdentifyRaisesAndStatusReadLowers", 0, kNone,
     "o 1F6 A0 o 1F7 EC irq + i 3F6 58 irq . i 1F7 58 irq - i 1F2 01 i 1F3 00"},
    {"LbaReadSectorsTwoBlocks", 0, kNone,
     "o 1F6 E0 o 1F2 02 o 1F3 05 o 1F4 00 o 1F5 00 o 1F7 20 irq + i 1F7 58 irq - "
     "rd 5 1 irq + rd 6 1 irq . i 1F7 50 irq - i 1F2 00 i 1F3 07 i 1F6 E0"},
    {"LbaAddressCarriesIntoHighBits", 0, kNone,
     "o 1F6 E0 o 1F2 02 o 1F3 FF o 1F4 00 o 1F5 00 o 1F7 20 drop rd FF 2 i 1F3 01 i 1F4 01 i 1F5 00"},
    {"ChsReadSectors", 0, kNone,
     "o 1F6 A2 o 1F2 01 o 1F3 03 o 1F4 01 o 1F5 00 o 1F7 20 irq + rd 470 1 i 1F7 50 irq - i 1F3 04 i 1F6 A2"},
    {"ChsAdvanceWrapsSectorHeadAndCylinder", 0, kNone,
     "o 1F6 AF o 1F2 02 o 1F3 3F o 1F4 00 o 1F5 00 o 1F7 20 drop rd 3EF 2 "
     "i 1F3 02 i 1F6 A0 i 1F4 01 i 1F5 00"},
    {"ChsSectorZeroFailsAtOnce", 0, kNone,
     "o 1F6 A0 o 1F3 00 o 1F7 20 irq + i 3F6 51 i 1F1 04 i 1F7 51 irq - rd 0 0"},
    {"ChsSectorAboveTrackFails", 0, kNone, "o 1F6 A0 o 1F3 40 o 1F7 20 irq + i 1F7 51 irq - i 1F1 04"},
    {"ChsHeadBeyondInitializedGeometryFails", 0, kNone,
     "o 1F6 A3 o 1F2 11 o 1F7 91 irq + i 1F7 50 irq - "
     "o 1F6 A4 o 1F2 01 o 1F3 01 o 1F7 20 irq + i 1F7 51 irq - i 1F1 04"},
    {"ReadEndingPastTheDiskFails", 0, kNone,
     "o 1F6 E0 o 1F2 02 o 1F3 FF o 1F4 0F o 1F5 00 o 1F7 20 irq + i 1F7 51 irq - i 1F1 04"},
    {"LastSectorOfTheDiskReads", 0, kNone,
     "o 1F6 E0 o 1F2 01 o 1F3 FF o 1F4 0F o 1F5 00 o 1F7 20 drop rd FFF 1 i 1F7 50"},
    {"SectorCountZeroMeans256", 0, kNone,
     "o 1F6 E0 o 1F2 00 o 1F3 00 o 1F4 00 o 1F5 00 o 1F7 20 drop rd 0 100 i 1F7 50 i 1F2 00 i 1F3 00 i 1F4 01"},
    {"WriteSectorsTwoBlocks", 0, kNone,
     "o 1F6 E0 o 1F2 02 o 1F3 10 o 1F4 00 o 1F5 00 o 1F7 30 irq . i 3F6 58 wr 7 1 irq + i 1F7 58 irq - "
     "wr 8 1 irq + i 1F7 50 irq - chk 10 1 7 chk 11 1 8 i 1F3 12 i 1F2 00"},
    {"ChsWriteSectors", 0, kNone,
     "o 1F6 A1 o 1F2 01 o 1F3 01 o 1F4 00 o 1F5 00 o 1F7 31 wr 9 1 irq + i 1F7 50 irq - chk 3F 1 9"},
    {"ReadMultipleInBlocksOfFour", 0, kNone,
     "o 1F6 E0 o 1F2 04 o 1F7 C6 irq + i 1F7 50 irq - "
     "o 1F2 06 o 1F3 20 o 1F4 00 o 1F5 00 o 1F7 C4 irq + rd 20 4 irq + rd 24 2 irq . i 1F7 50 irq - "
     "i 1F2 00 i 1F3 26"},
    {"WriteMultipleInBlocksOfSixteen", 0, kNone,
     "o 1F6 E0 o 1F2 10 o 1F7 C6 drop o 1F2 12 o 1F3 40 o 1F4 00 o 1F5 00 o 1F7 C5 irq - "
     "wr 21 10 irq + wr 22 2 irq + i 1F7 50 chk 40 10 21 chk 50 2 22"},
    {"SetMultipleRefusesThreeAndThirtyTwo", 0, kNone,
     "o 1F6 E0 o 1F2 03 o 1F7 C6 i 1F7 51 i 1F1 04 o 1F2 20 o 1F7 C6 i 1F7 51 "
     "o 1F2 10 o 1F7 C6 i 1F7 50 i 1F1 00"},
    {"ReadVerifyAdvancesWithoutData", 0, kNone,
     "o 1F6 E0 o 1F2 03 o 1F3 0A o 1F4 00 o 1F5 00 o 1F7 40 irq + i 1F7 50 irq - i 1F3 0D i 1F2 00"},
    {"WriteToReadOnlyDiskIsAborted", 0, kReadOnly,
     "o 1F6 E0 o 1F2 01 o 1F3 00 o 1F7 30 irq + i 1F7 51 irq - i 1F1 04 wr 5 1 i 1F7 51 chk 0 1 1"},
    {"WriteToReadOnlyDiskWithNienRaisesNothing", 0, kReadOnly,
     "o 3F6 02 o 1F6 E0 o 1F2 01 o 1F3 00 o 1F7 30 irq . i 3F6 51 i 1F1 04"},
    {"FailedHostWriteIsAnError", 0, kWriteFails,
     "o 1F6 E0 o 1F2 01 o 1F3 00 o 1F7 30 wr 5 1 irq + i 1F7 51 irq - i 1F1 40"},
    {"FailedFlushAfterWriteIsAnError", 0, kFlushFails,
     "o 1F6 E0 o 1F2 01 o 1F3 00 o 1F7 30 wr 5 1 irq + i 1F7 51 irq - i 1F1 40"},
    {"FailedFlushCacheIsAnError", 0, kFlushFails, "o 1F6 E0 o 1F7 E7 irq + i 1F7 51 irq - i 1F1 40"},
    {"FlushCacheCompletes", 0, kNone, "o 1F6 E0 o 1F7 E7 irq + i 1F7 50 irq - i 1F1 00"},
    {"SoftResetThroughDeviceControl", 0, kNone,
     "o 1F6 E5 o 1F2 05 o 1F3 09 o 1F4 07 o 1F7 EC irq + o 3F6 04 irq - i 1F7 80 o 3F6 00 irq . "
     "i 1F7 50 i 1F1 01 i 1F2 01 i 1F3 01 i 1F4 00 i 1F5 00 i 1F6 A0 irq ."},
    {"SoftResetGivesTheSlaveItsSignature", 8, kNone,
     "o 1F6 B0 o 3F6 04 i 1F7 80 o 3F6 00 i 1F7 50 i 1F6 B0 i 1F1 01 irq ."},
    {"NienMasksAndReleasesThePendingRequest", 0, kNone,
     "o 3F6 02 o 1F6 A0 o 1F7 EC irq . i 3F6 58 o 3F6 02 irq . o 3F6 00 irq + i 1F7 58 irq -"},
    {"SettingNienDoesNotLowerTheLine", 0, kNone, "o 1F6 A0 o 1F7 EC irq + o 3F6 02 irq . i 1F7 58 irq -"},
    {"SlaveSelectReadsTheSecondDisk", 8, kNone,
     "o 1F6 F0 i 3F7 B0 o 1F2 02 o 1F3 03 o 1F4 00 o 1F5 00 o 1F7 20 irq + rd 3 2 i 1F7 50 irq +- "
     "o 1F6 E0 i 3F7 A0 i 1F2 01"},
    {"RegisterWritesReachOnlyTheSelectedDrive", 8, kNone,
     "o 1F6 A0 o 1F2 33 o 1F6 B0 i 1F2 01 o 1F2 44 o 1F6 A0 i 1F2 33"},
    {"EmptySlaveReadsAsNothing", 0, kNone,
     "o 1F6 B0 i 1F7 00 i 1F1 FF i 1F2 FF i 1F6 FF i 3F6 00 i 3F7 FF o 1F7 EC irq . i 1F7 00 "
     "o 1F6 A0 i 1F7 50"},
    {"DiagnosticSelectsTheMaster", 8, kNone, "o 1F6 B0 o 1F7 90 irq + i 1F6 A0 i 1F1 01 i 1F7 50 irq -"},
    {"DiagnosticWithOnlyASlaveInterrupts", 8, kNoMaster,
     "o 1F6 B0 o 1F7 90 irq + i 1F6 FF i 1F7 00 irq - o 1F6 B0 i 1F1 01 i 1F7 50 i 1F6 B0"},
    {"DiagnosticWithTheEmptyMasterSelectedStillRuns", 8, kNoMaster,
     "o 1F6 B0 o 1F2 07 o 1F6 A0 o 1F7 90 irq + o 1F6 B0 i 1F2 01 i 1F1 01 i 1F7 50 irq -"},
    {"DiagnosticWithNoDiskAtAllRaisesNothing", 0, kNoMaster, "o 1F6 A0 o 1F7 90 irq . i 1F7 00"},
    {"DeviceResetRestoresTheSignature", 0, kNone,
     "o 1F6 E0 o 1F2 07 o 1F7 08 irq + i 1F2 01 i 1F6 A0 i 1F1 01 i 1F7 50 irq -"},
    {"CheckPowerModeReportsActive", 0, kNone, "o 1F6 A0 o 1F7 E5 irq + i 1F2 FF i 1F7 50 irq -"},
    {"UnknownCommandsAbort", 0, kNone,
     "o 1F6 E0 o 1F7 24 irq + i 1F7 51 irq - i 1F1 04 o 1F7 A1 i 1F1 04 o 1F7 00 i 1F7 51"},
    {"NewCommandLowersThePendingRequest", 0, kNone, "o 1F6 A0 o 1F7 EC irq + o 1F7 E5 irq -+"},
};

// Test names come from each case's name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, IdeScript, ::testing::ValuesIn(kIdeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Word n of a 512-byte block, low byte first.
uint16_t Word(const std::vector<uint8_t>& block, int word) { return block[2 * word] | (block[2 * word + 1] << 8); }

// Selects a drive, issues 0xEC and drains the 512-byte reply as 128 32-bit reads, unpacking each
// one low byte first.
std::vector<uint8_t> ReadIdentify(IdeController& ide, uint8_t driveHead) {
  ide.WritePort(0x1F6, driveHead, 1);
  ide.WritePort(0x1F7, 0xEC, 1);
  std::vector<uint8_t> block;
  for (int i = 0; i < 128; ++i) {
    const uint32_t d = ide.ReadPort(0x1F0, 4);
    for (int b = 0; b < 4; ++b) block.push_back(static_cast<uint8_t>(d >> (8 * b)));
  }
  return block;
}

std::string AtaString(const std::vector<uint8_t>& block, int first, int words) {
  std::string text;
  // ATA strings keep two characters per word with the first in the high byte. The i ^ 1 swaps each
  // pair, so character 0 comes from byte 2 * first + 1.
  for (int i = 0; i < 2 * words; ++i) text += static_cast<char>(block[2 * first + (i ^ 1)]);
  return text;
}

TEST(IdeIdentify, GeometryCapacityStringsAndChecksum) {
  IdeController ide;
  // A sparse disk: only its size matters here.
  class BigDisk final : public BlockDevice {
   public:
    uint64_t SectorCount() override { return 1'000'000; }
    // Data transfers always fail; the test only issues IDENTIFY and checks what it reports about
    // size.
    bool Read(uint64_t, uint32_t, uint8_t*) override { return false; }
    bool Write(uint64_t, uint32_t, const uint8_t*) override { return false; }
    bool IsReadOnly() override { return false; }
    bool Flush() override { return true; }
    std::wstring DisplayName() override { return L"big"; }
    std::wstring Path() override { return {}; }
    uint32_t Heads() override { return 16; }
    uint32_t SectorsPerTrack() override { return 63; }
  };
  ide.AttachMaster(std::make_shared<BigDisk>());
  ide.AttachSlave(std::make_shared<BigDisk>());
  const std::vector<uint8_t> block = ReadIdentify(ide, 0xA0);
  EXPECT_EQ(ide.ReadPort(0x1F7, 1), 0x50u);
  EXPECT_EQ(Word(block, 0), 0x0040);
  // Whole cylinders only: 1,000,000 / (16 * 63) = 992.06, giving 992.
  EXPECT_EQ(Word(block, 1), 992);
  EXPECT_EQ(Word(block, 54), 992);
  EXPECT_EQ(Word(block, 3), 16);
  EXPECT_EQ(Word(block, 6), 63);
  EXPECT_EQ(Word(block, 60) | (Word(block, 61) << 16), 1'000'000);
  // 992 * 16 * 63 = 999,936, just under the 1,000,000 that words 60-61 report.
  EXPECT_EQ(Word(block, 57) | (Word(block, 58) << 16), 992 * 16 * 63);
  EXPECT_EQ(Word(block, 59), 0x0101);
  EXPECT_EQ(AtaString(block, 10, 10), "QEL01000000         ");
  EXPECT_EQ(AtaString(block, 23, 4), "1.10    ");
  EXPECT_EQ(AtaString(block, 27, 20), "QEL Virtual IDE Disk Master             ");
  // Byte 510 holds 0xA5, and byte 511 is set so that all 512 bytes sum to zero modulo 256.
  EXPECT_EQ(block[510], 0xA5);
  uint8_t sum = 0;
  for (uint8_t b : block) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);

  const std::vector<uint8_t> slave = ReadIdentify(ide, 0xB0);
  // The slave's model string and serial differ from the master's.
  EXPECT_EQ(AtaString(slave, 27, 20), "QEL Virtual IDE Disk Slave              ");
  EXPECT_EQ(AtaString(slave, 10, 10), "QEL11000000         ");
}

// IDENTIFY's CHS words describe whole cylinders only, so their product
// never exceeds the disk, while the LBA capacity stays the true sector count
// and the drive reads the last sector by LBA and the last CHS sector by CHS.
struct IdentifyGeometryCase {
  const char* name;
  uint64_t sectors;
  // diskHeads and diskSectorsPerTrack are what the disk reports; cylinders, heads and
  // sectorsPerTrack are the IDENTIFY words expected back.
  uint32_t diskHeads, diskSectorsPerTrack;
  uint32_t cylinders, heads, sectorsPerTrack;
};

// 131,040 sectors and one more both give 130 cylinders, and 131,072 / 1008 = 130.03 also gives
// 130. 1,606,562 sectors with 255 heads are reported with 16 heads as 1593 cylinders. 20,000,000 /
// 1008 = 19,841 is capped at 16383. 1000 sectors is under one cylinder, giving 1 cylinder of 1000
// / 63 = 15 whole tracks. 40 sectors is one partial track.
const IdentifyGeometryCase kIdentifyGeometryCases[] = {
    {"ExactCylinders", 130 * 16 * 63, 16, 63, 130, 16, 63},
    {"OneSectorOver", 130 * 16 * 63 + 1, 16, 63, 130, 16, 63},
    {"SixtyFourMiB", 131072, 16, 63, 130, 16, 63},
    {"TwoHundredFiftyFiveHeadsBecomeSixteen", 255 * 63 * 100 + 62, 255, 63, 1593, 16, 63},
    {"AboveTheCylinderLimit", 20000000, 16, 63, 16383, 16, 63},
    {"TinyDiskKeepsWholeTracks", 1000, 16, 63, 1, 15, 63},
    {"SmallerThanOneTrack", 40, 16, 63, 1, 1, 40},
};

class IdentifyGeometry : public ::testing::TestWithParam<IdentifyGeometryCase> {};

TEST_P(IdentifyGeometry, FitsTheDisk) {
  const IdentifyGeometryCase& c = GetParam();
  class SparseDisk final : public BlockDevice {
   public:
    SparseDisk(uint64_t sectors, uint32_t heads, uint32_t sectorsPerTrack)
        : sectors(sectors), heads(heads), sectorsPerTrack(sectorsPerTrack) {}
    uint64_t SectorCount() override { return sectors; }
    bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
      if (!SectorRangeInside(lba, count, sectors)) return false;
      // Every byte is the low byte of the requested LBA, so a one-sector read shows which sector
      // the controller asked for.
      std::fill_n(buffer, size_t{count} * 512, static_cast<uint8_t>(lba));
      return true;
    }
    bool Write(uint64_t, uint32_t, const uint8_t*) override { return false; }
    bool IsReadOnly() override { return true; }
    bool Flush() override { return true; }
    std::wstring DisplayName() override { return L"sparse"; }
    std::wstring Path() override { return {}; }
    uint32_t Heads() override { return heads; }
    uint32_t SectorsPerTrack() override { return sectorsPerTrack; }

   private:
    uint64_t sectors;
    uint32_t heads, sectorsPerTrack;
  };
  IdeController ide;
  ide.AttachMaster(std::make_shared<SparseDisk>(c.sectors, c.diskHeads, c.diskSectorsPerTrack));
  const std::vector<uint8_t> block = ReadIdentify(ide, 0xA0);
  EXPECT_EQ(Word(block, 1), c.cylinders);
  EXPECT_EQ(Word(block, 3), c.heads);
  EXPECT_EQ(Word(block, 6), c.sectorsPerTrack);
  EXPECT_EQ(Word(block, 54), c.cylinders);
  EXPECT_EQ(Word(block, 55), c.heads);
  EXPECT_EQ(Word(block, 56), c.sectorsPerTrack);
  const uint32_t chsCapacity = Word(block, 57) | (Word(block, 58) << 16);
  EXPECT_EQ(chsCapacity, uint64_t{c.cylinders} * c.heads * c.sectorsPerTrack);
  // The CHS geometry may round down but must never claim more than the disk holds.
  EXPECT_LE(chsCapacity, c.sectors);
  EXPECT_EQ(Word(block, 60) | (Word(block, 61) << 16), c.sectors);

  // One sector read: data request, the first word holds the LBA's low byte
  // twice, and the drive is ready again after the last word.
  auto readOne = [&](uint8_t driveHead, uint8_t sector, uint8_t low, uint8_t high, uint8_t expected) {
    ide.WritePort(0x1F6, driveHead, 1);
    ide.WritePort(0x1F2, 1, 1);
    ide.WritePort(0x1F3, sector, 1);
    ide.WritePort(0x1F4, low, 1);
    ide.WritePort(0x1F5, high, 1);
    ide.WritePort(0x1F7, 0x20, 1);
    // 0x58 means ready with a data request pending. The remaining words are drained so the command
    // ends and status returns to 0x50.
    ASSERT_EQ(ide.ReadPort(0x1F7, 1), 0x58u);
    // The LBA byte fills both halves of the first word, hence expected * 0x101.
    EXPECT_EQ(ide.ReadPort(0x1F0, 2), expected * 0x101u);
    for (int i = 1; i < 256; ++i) ide.ReadPort(0x1F0, 2);
    EXPECT_EQ(ide.ReadPort(0x1F7, 1), 0x50u);
  };
  const uint64_t last = c.sectors - 1;
  {
    SCOPED_TRACE("last sector by LBA");
    // LBA28 split: bits 24-27 go in the drive/head low nibble with 0xE0, bits 0-7 in the sector
    // register, and 8-15 and 16-23 in the cylinder registers.
    readOne(static_cast<uint8_t>(0xE0 | ((last >> 24) & 0x0F)), static_cast<uint8_t>(last),
            static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last >> 16), static_cast<uint8_t>(last));
  }
  {
    SCOPED_TRACE("last sector by CHS");
    const uint32_t cylinder = c.cylinders - 1;
    // Sectors count from 1, so the last is sectorsPerTrack. This address is LBA chsCapacity - 1;
    // for ExactCylinders that is 131,039 = 0x1FFDF, so 0xDF is the expected data.
    readOne(static_cast<uint8_t>(0xA0 | (c.heads - 1)), static_cast<uint8_t>(c.sectorsPerTrack),
            static_cast<uint8_t>(cylinder), static_cast<uint8_t>(cylinder >> 8),
            static_cast<uint8_t>(chsCapacity - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IdentifyGeometry, ::testing::ValuesIn(kIdentifyGeometryCases),
                         [](const ::testing::TestParamInfo<IdentifyGeometryCase>& info) { return info.param.name; });

// A 32-bit read that takes the last two bytes of the last block returns
// them in its low half, floating bus above, and ends the command.
TEST(IdeData, WideReadStraddlingTheEndFloatsItsUpperHalf) {
  IdeRig rig(0, kNone);
  rig.Run("o 1F6 E0 o 1F2 01 o 1F3 02 o 1F4 00 o 1F5 00 o 1F7 20");
  const std::vector<uint8_t>& bytes = rig.master->Bytes();
  // LBA 2 starts at byte 1024. This 16-bit read takes bytes 1024-1025, and 127 32-bit reads take
  // 508 more, leaving only bytes 1534-1535 for the last wide read.
  EXPECT_EQ(rig.ide.ReadPort(0x1F0, 2), uint32_t{bytes[1024]} | (bytes[1025] << 8));
  for (int i = 0; i < 127; ++i) rig.ide.ReadPort(0x1F0, 4);
  EXPECT_EQ(rig.ide.ReadPort(0x1F0, 4), 0xFFFF0000u | bytes[1534] | (bytes[1535] << 8));
  EXPECT_EQ(rig.ide.ReadPort(0x1F7, 1), 0x50u);
  // With no command active, a data read returns all ones.
  EXPECT_EQ(rig.ide.ReadPort(0x1F0, 2), 0xFFFFu);
}

// A wide read across two blocks of a multi-sector read takes its upper
// bytes from the next block.
TEST(IdeData, WideReadCrossesIntoTheNextBlock) {
  IdeRig rig(0, kNone);
  rig.Run("o 1F6 E0 o 1F2 02 o 1F3 00 o 1F4 00 o 1F5 00 o 1F7 20");
  // 511 byte-wide reads leave the position at byte 511, so the next 16-bit read spans the end of
  // sector 0 and the start of sector 1.
  for (int i = 0; i < 511; ++i) rig.ide.ReadPort(0x1F0, 1);
  const std::vector<uint8_t>& bytes = rig.master->Bytes();
  EXPECT_EQ(rig.ide.ReadPort(0x1F0, 2), uint32_t{bytes[511]} | (bytes[512] << 8));
}

}  // namespace
}  // namespace qel
