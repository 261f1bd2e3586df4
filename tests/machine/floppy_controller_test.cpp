// The floppy controller through the machine's port map: commands written
// byte by byte to 3F5h, DMA channel 2 programmed through the 8237 ports,
// result bytes read back, and the IRQ 6 request line checked at each step.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

// One row of the parameterized table: the test name, whether the image is mounted read-only, and
// the script that Run executes word by word.
struct FdcCase {
  const char* name;
  bool readOnly;
  const char* script;
};

// Also sizes the reference copy that "orig" rebuilds; 2880 sectors of 512 bytes is 1474560 bytes.
constexpr uint32_t kImageSectors = 2880;  // 1.44 MB: 80 cylinders, 2 heads, 18 sectors

class FdcRig {
 public:
  // Initialize runs before MountFloppy so the machine has RAM and devices when the image arrives.
  // A failed Initialize is only recorded, so the script still runs and its checks show what went
  // wrong. Each rig gets a freshly generated pattern image.
  explicit FdcRig(bool readOnly) {
    std::wstring error;
    EXPECT_TRUE(machine.Initialize(error));
    image = std::make_shared<MemoryBlockDevice>(test_support::PatternBytes(size_t{kImageSectors} * 512, 4), L"a.img",
                                                readOnly);
    machine.MountFloppy(image);
  }

  // Port reads are one byte wide; the cast keeps the low byte of the returned value.
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(machine.ReadPort(port, 1)); }

  // Script words (numbers in hex): "o P V" and "i P V" write and expect a
  // port byte; "c N b..." writes a command of N bytes to 3F5h; "r N b..."
  // expects N result bytes; "irq6 L" expects the line's request L;
  // "dma A C M" programs channel 2 with physical address A, count C and
  // mode M; "mem A O N" expects N bytes of guest RAM at A to equal the
  // image from byte O; "set A N V" fills guest RAM; "zero A N" expects
  // zeros; "pat A N S" fills guest RAM with pattern S; "img O A N" expects
  // the image from byte O to equal guest RAM at A; "imgfill O N V" expects
  // N image bytes of value V; "orig O N" expects N image bytes unchanged;
  // "ids A C H N K" writes K format ID fields for sectors 1..K at A; "bda V"
  // expects bit 7 of 0040:003Eh.
  void Run(const std::string& script) {
    // Numbers are parsed as hex because the stream is switched to hex before the first word. Words
    // themselves are read as strings and dispatched by exact match.
    std::istringstream in(script);
    std::string word;
    in >> std::hex;
    while (in >> word) {
      // Labels any failure with the script word being run, so a table row's failure points to its
      // step.
      SCOPED_TRACE(word);
      // Reset for each word, so a word that reads fewer numbers sees zeros rather than the
      // previous word's values.
      unsigned a = 0, b = 0, c = 0;
      if (word == "o") {
        in >> a >> b;
        machine.WritePort(static_cast<uint16_t>(a), b, 1);
      } else if (word == "i") {
        in >> a >> b;
        EXPECT_EQ(In(static_cast<uint16_t>(a)), b) << "port " << std::hex << a;
      } else if (word == "c") {
        in >> a;
        for (unsigned k = 0; k < a; ++k) {
          in >> b;
          // Before each command byte the main status register must show bit 7 set and bit 6 clear,
          // the state in which the controller takes a byte from the host. Masking with C0h ignores
          // the other bits.
          EXPECT_EQ(In(0x3F4) & 0xC0, 0x80) << "controller not ready for byte " << k;
          machine.WritePort(0x3F5, b, 1);
        }
      } else if (word == "r") {
        in >> a;
        for (unsigned k = 0; k < a; ++k) {
          in >> b;
          // During the result phase the status must read exactly D0h before every byte, so N must
          // match what the controller returns. Asking for one byte too many shows up as a wrong
          // status.
          EXPECT_EQ(In(0x3F4), 0xD0) << "result byte " << k;
          EXPECT_EQ(In(0x3F5), b) << "result byte " << k;
        }
      } else if (word == "irq6") {
        in >> a;
        // Bit 6 of the master PIC's request register is the IRQ 6 line. "irq6 0" after the last
        // result byte checks that reading the results lowered it.
        EXPECT_EQ((machine.pic.master.irr >> 6) & 1, a);
      } else if (word == "bda") {
        in >> a;
        // Linear 43Eh is 0040:003Eh; the shift leaves only bit 7 for the comparison.
        EXPECT_EQ(machine.ram[0x43E] >> 7, a);
      } else if (word == "dma") {
        in >> a >> b >> c;
        // The 8237 sequence for channel 2: mask it (0Ah=06h), then clear the byte flip-flop (0Ch)
        // so address and count go low byte first. Address low and high go to 04h, the page to 81h,
        // count low and high to 05h, and the mode to 0Bh; then the channel is unmasked (0Ah=02h).
        // For "dma 10000 1FF 46" the writes are address 00 00, page 01, count FF 01 and mode 46h.
        // The count is one less than the bytes moved.
        const uint32_t writes[][2] = {{0x0A, 0x06}, {0x0C, 0}, {0x04, a & 0xFF}, {0x04, (a >> 8) & 0xFF},
                                      {0x81, (a >> 16) & 0xFF}, {0x05, b & 0xFF}, {0x05, (b >> 8) & 0xFF},
                                      {0x0B, c}, {0x0A, 0x02}};
        for (const auto& w : writes) machine.WritePort(static_cast<uint16_t>(w[0]), w[1], 1);
      } else if (word == "mem") {
        unsigned n = 0;
        in >> a >> b >> n;
        // Compares n RAM bytes at a with the image from byte b. The image is read when the check
        // runs, so writes the controller made are included.
        const std::vector<uint8_t>& bytes = image->Bytes();
        EXPECT_TRUE(std::equal(bytes.begin() + b, bytes.begin() + b + n, machine.ram.begin() + a))
            << "RAM at " << std::hex << a << " against image byte " << b;
      } else if (word == "set") {
        unsigned v = 0;
        in >> a >> b >> v;
        std::fill_n(machine.ram.begin() + a, b, static_cast<uint8_t>(v));
      } else if (word == "zero") {
        in >> a >> b;
        EXPECT_TRUE(std::all_of(machine.ram.begin() + a, machine.ram.begin() + a + b, [](uint8_t x) { return x == 0; }));
      } else if (word == "pat") {
        in >> a >> b >> c;
        const std::vector<uint8_t> bytes = test_support::PatternBytes(b, c);
        std::copy(bytes.begin(), bytes.end(), machine.ram.begin() + a);
      } else if (word == "img") {
        unsigned n = 0;
        in >> a >> b >> n;
        const std::vector<uint8_t>& bytes = image->Bytes();
        // The reverse of "mem": a is the image offset and b the RAM address, used after write and
        // format commands.
        EXPECT_TRUE(std::equal(bytes.begin() + a, bytes.begin() + a + n, machine.ram.begin() + b))
            << "image byte " << std::hex << a << " against RAM at " << b;
      } else if (word == "ids") {
        unsigned h = 0, n = 0, count = 0;
        in >> a >> b >> h >> n >> count;
        for (unsigned k = 0; k < count; ++k) {
          // Each format ID field is cylinder, head, sector and size code, with sectors numbered
          // from 1. For "ids 50000 3 0 2 12", 18 fields take 72 bytes (48h), which is why the
          // format row programs a DMA count of 47h.
          const uint8_t id[4] = {static_cast<uint8_t>(b), static_cast<uint8_t>(h), static_cast<uint8_t>(k + 1),
                                 static_cast<uint8_t>(n)};
          std::copy(std::begin(id), std::end(id), machine.ram.begin() + a + 4 * k);
        }
      } else if (word == "orig") {
        in >> a >> b;
        // The reference is rebuilt with the constructor's arguments, so "orig" only compares
        // against the untouched image while both calls stay the same.
        const std::vector<uint8_t> original = test_support::PatternBytes(size_t{kImageSectors} * 512, 4);
        EXPECT_TRUE(std::equal(original.begin() + a, original.begin() + a + b, image->Bytes().begin() + a))
            << "image byte " << std::hex << a << " changed";
      } else if (word == "imgfill") {
        unsigned v = 0;
        in >> a >> b >> v;
        const std::vector<uint8_t>& bytes = image->Bytes();
        EXPECT_TRUE(std::all_of(bytes.begin() + a, bytes.begin() + a + b, [&](uint8_t x) { return x == v; }));
      } else {
        // FAIL returns from Run, so the rest of the script is skipped after an unknown word.
        FAIL() << "bad script word " << word;
      }
    }
  }

  Machine machine{1};
  std::shared_ptr<MemoryBlockDevice> image;
};

class FdcScript : public ::testing::TestWithParam<FdcCase> {};

// Each row gets its own rig, so no controller, DMA or image state carries over between cases.
TEST_P(FdcScript, Runs) {
  FdcRig rig(GetParam().readOnly);
  rig.Run(GetParam().script);
}

// An image offset is ((cylinder × 2 + head) × 18 + sector − 1) × 512. "ReadDataElsewhereOnTheDisk"
// reads cylinder 5, head 1, sector 1: 198 × 512 = 18C00h. The multi-track read starts at sector
// 11h of head 0 (offset 2000h) and moves 800h bytes: sectors 17 and 18, then 1 and 2 of head 1.
// Its result therefore shows head 1, sector 3. The format row fills cylinder 3, head 0 from D800h
// for 2400h bytes and checks the sectors on either side, at D600h and FC00h.
const FdcCase kFdcCases[] = {
    {"RecalibrateThenSenseInterrupt", false,
     "set 43E 1 0 c 2 07 00 irq6 1 bda 1 i 3F4 80 c 1 08 i 3F4 D0 r 2 20 00 irq6 0 i 3F4 80"},
    {"SeekKeepsTheCylinderForSense", false,
     "c 3 0F 04 05 irq6 1 c 1 08 r 2 24 05 irq6 0 c 2 04 00 r 1 20 c 2 07 00 c 1 08 r 2 20 00 c 2 04 00 r 1 30"},
    {"RelativeSeekStepsFromThePresentCylinder", false,
     "c 3 0F 00 0A c 1 08 r 2 20 0A c 3 CF 00 03 c 1 08 r 2 20 0D c 3 8F 00 05 c 1 08 r 2 20 08"},
    {"SenseInterruptWithNothingPendingIsInvalid", false, "c 1 08 r 1 80 irq6 0"},
    {"LeavingResetInterruptsForFourSenses", false,
     "o 3F2 08 irq6 0 o 3F2 0C irq6 1 c 1 08 r 2 C0 00 irq6 0 c 1 08 r 2 C1 00 c 1 08 r 2 C2 00 "
     "c 1 08 r 2 C3 00 c 1 08 r 1 80"},
    {"ResetDropsResultsAndLowersTheLine", false,
     "c 2 07 00 c 1 08 o 3F2 00 irq6 0 i 3F2 00 i 3F4 80 i 3F5 00"},
    {"MainStatusFollowsTheCommandPhases", false,
     "dma 10000 1FF 46 o 3F5 06 i 3F4 90 c 8 00 00 00 01 02 12 1B FF i 3F4 D0 r 7 00 00 00 00 00 02 02 i 3F4 80"},
    {"ReadDataOneSector", false,
     "dma 10000 1FF 46 c 9 06 00 00 00 01 02 12 1B FF irq6 1 r 7 00 00 00 00 00 02 02 irq6 0 mem 10000 0 200"},
    {"ReadDataSectorsUntilTerminalCount", false,
     "dma 20000 5FF 46 c 9 E6 00 00 00 03 02 12 1B FF r 7 00 00 00 00 00 06 02 mem 20000 400 600"},
    {"ReadDataMultiTrackCrossesToTheSecondHead", false,
     "dma 30000 7FF 46 c 9 C6 00 00 00 11 02 12 1B FF r 7 04 00 00 00 01 03 02 mem 30000 2000 800"},
    {"ReadDataStopsAtTheEndOfTheTrack", false,
     "dma 30000 FFF 46 c 9 46 00 00 00 11 02 12 1B FF r 7 00 00 00 01 00 01 02 mem 30000 2000 400"},
    {"ReadDataElsewhereOnTheDisk", false,
     "dma 10000 1FF 46 c 9 06 04 05 01 01 02 12 1B FF r 7 04 00 00 05 01 02 02 mem 10000 18C00 200"},
    {"ReadDataSmallCountMovesCountPlusOne", false,
     "set 10000 200 EE dma 10000 63 46 c 9 06 00 00 00 01 02 12 1B FF r 7 00 00 00 00 00 02 02 "
     "mem 10000 0 64 i 81 01"},
    {"ReadDataSizeCodeOneMovesHalfASector", false,
     "dma 10000 FFF 46 c 9 06 00 00 00 01 01 01 1B FF r 7 00 00 00 01 00 01 01 mem 10000 0 100"},
    {"ReadDataSizeCodeThreeIsZeroFilled", false,
     "set 10000 800 EE dma 10000 3FF 46 c 9 06 00 00 00 02 03 12 1B FF r 7 00 00 00 00 00 03 03 "
     "mem 10000 200 200 zero 10200 200"},
    {"ReadDataOnDriveOneFails", false, "dma 10000 1FF 46 c 9 06 01 00 00 01 02 12 1B FF irq6 1 r 7 41 04 00 00 00 01 02"},
    {"ReadDataOutsideTheTrackFails", false, "dma 10000 1FF 46 c 9 06 00 00 00 13 02 12 1B FF r 7 40 04 00 00 00 13 02"},
    {"ReadDataOutsideTheDiskFails", false, "dma 10000 1FF 46 c 9 06 00 50 00 01 02 12 1B FF r 7 40 04 00 50 00 01 02"},
    {"ReadDataWithTheChannelMaskedFails", false,
     "set 10000 200 EE c 9 06 00 00 00 01 02 12 1B FF r 7 40 04 00 00 00 01 02 irq6 0"},
    {"ReadTrackInOneTransfer", false,
     "dma 10000 23FF 46 c 9 02 00 00 00 01 02 12 1B FF r 7 00 00 00 01 00 01 02 mem 10000 0 2400"},
    {"WriteDataTwoSectors", false,
     "pat 40000 400 9 dma 40000 3FF 4A c 9 45 04 02 01 04 02 12 1B FF irq6 1 r 7 04 00 00 02 01 06 02 "
     "img BA00 40000 400 orig B800 200 orig BE00 200"},
    {"WriteDataMultiTrack", false,
     "pat 40000 800 A dma 40000 7FF 4A c 9 C5 00 00 00 11 02 12 1B FF r 7 04 00 00 00 01 03 02 img 2000 40000 800"},
    {"WriteDataToAReadOnlyImageIsRefused", true,
     "pat 40000 200 9 dma 40000 1FF 4A c 9 45 00 00 00 01 02 12 1B FF r 7 40 02 00 00 00 01 02 i 0F 0B orig 0 200"},
    {"FormatTrackFillsItsSectors", false,
     "ids 50000 3 0 2 12 c 3 0F 00 03 c 1 08 r 2 20 03 "
     "dma 50000 47 4A c 6 4D 00 02 12 1B E5 irq6 1 r 7 00 00 00 03 00 12 02 imgfill D800 2400 E5 "
     "orig D600 200 orig FC00 200"},
    {"FormatOnAReadOnlyImageIsRefused", true, "dma 50000 47 4A c 6 4D 00 02 12 1B E5 r 7 40 02 00 00 00 01 02"},
    {"ReadIdReportsThePresentCylinder", false, "c 3 0F 04 07 c 1 08 r 2 24 07 c 2 4A 04 irq6 1 r 7 04 00 00 07 01 01 02"},
    {"SenseDriveStatusShowsWriteProtect", true, "c 2 04 00 r 1 70 c 2 04 05 r 1 35"},
    {"SpecifyTakesThreeBytesAndAnswersNothing", false, "c 3 03 DF 02 i 3F4 80 irq6 0"},
    {"UnknownCommandsConsumeTheirParameters", false,
     "dma 10000 1FF 46 c 9 0C 00 06 00 01 02 12 1B FF r 1 80 irq6 0 i 3F4 80 "
     "c 4 13 00 06 00 r 1 80 c 1 10 r 1 80 c 2 12 06 r 1 80 c 1 1F r 1 80 i 3F4 80 i 0F 0B"},
    {"ByteWhileResultsWaitStartsACommand", false,
     "c 1 08 i 3F4 D0 o 3F5 04 i 3F4 90 o 3F5 00 r 1 30 i 3F4 80 irq6 0"},
    {"SeekWhileReadResultsWaitDropsThem", false,
     "dma 10000 1FF 46 c 9 06 00 00 00 01 02 12 1B FF irq6 1 i 3F4 D0 o 3F5 0F irq6 0 i 3F4 90 "
     "o 3F5 00 o 3F5 06 irq6 1 i 3F4 80 c 1 08 r 2 20 06"},
    {"DiskChangeLineClearsOnSeek", false,
     "i 3F7 FF o 3F2 1D i 3F7 FF o 3F2 1C c 3 0F 00 01 c 1 08 r 2 20 01 i 3F7 7F o 3F2 1D i 3F7 FF"},
};

// The lambda names each instance after its row, so the row names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, FdcScript, ::testing::ValuesIn(kFdcCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The change line is bit 7 of 3F7h. It reads set after a mount, and clear after a recalibrate and
// sense on the mounted image. It stays clear across a read, and mounting the same image sets it
// again.
TEST(FdcChangeLine, MountRaisesItAndReadsDoNotClearIt) {
  FdcRig rig(false);
  EXPECT_EQ(rig.In(0x3F7) & 0x80, 0x80);
  rig.Run("c 2 07 00 c 1 08 r 2 20 00 i 3F7 7F");
  rig.Run("dma 10000 1FF 46 c 9 06 00 00 00 01 02 12 1B FF r 7 00 00 00 00 00 02 02 i 3F7 7F");
  rig.machine.MountFloppy(rig.image);
  EXPECT_EQ(rig.In(0x3F7) & 0x80, 0x80);
  // With no image mounted, the script's recalibrate leaves 3F7h reading FFh.
  rig.machine.MountFloppy(nullptr);
  rig.Run("c 2 07 00 c 1 08 r 2 20 00 i 3F7 FF");
}

}  // namespace
}  // namespace qel
