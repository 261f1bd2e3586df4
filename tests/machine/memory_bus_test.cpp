/*
 * Tests of the machine's physical memory bus: A20 folding, the edges of RAM and of the 32-bit
 * address space, frozen bytes, when the fast copy and fill paths refuse, the display adapter's
 * claimed window, page activity counts, and the upper memory area with shadow RAM off.
 * MemoryBusTest boots a one-size machine through Initialize. UpperMemoryTest reconfigures a size-2
 * machine for a chosen adapter and fills the RAM beneath C0000h-EFFFFh with 5Ah. Each test goes
 * through the bus entry points (byte, word and dword access, fast fill and copy, DMA, debugger
 * reads and writes) and compares the result with the raw ram bytes beneath.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/machine/machine_test_support.h"

namespace qel {
namespace {

class MemoryBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring error;
    ASSERT_TRUE(machine.Initialize(error)) << WideToUtf8Lossy(error);
  }
  // Each wide character is cut to its low byte, so only ASCII error text comes through intact.
  static std::string WideToUtf8Lossy(const std::wstring& w) { return std::string(w.begin(), w.end()); }
  // Writes the entry straight into the machine's freeze table rather than through SetFreeze, so no
  // error string is needed and the address is taken as given.
  void Freeze(uint32_t address, uint8_t value) {
    machine.freezes[machine.freezeCount].address = address;
    machine.freezes[machine.freezeCount].value = value;
    ++machine.freezeCount;
  }
  Machine machine{1};
};

TEST_F(MemoryBusTest, A20GateFoldsTheSecondMegabyte) {
  machine.ram[0x000000] = 0x11;
  machine.ram[0x000010] = 0x22;
  struct Case {
    bool a20;
    uint32_t address;
    uint8_t expected;
  };
  // 1 MB of RAM: with A20 on, 100000h lies beyond RAM and reads FFh.
  const Case cases[] = {{false, 0x100000, 0x11}, {true, 0x100000, 0xFF}, {false, 0x100010, 0x22},
                        {true, 0x000010, 0x22},  {false, 0xFFFFFFFF, machine.ram[0xFFFFF]}};
  // Each case sets the gate before it reads, so the result does not depend on the case order; the
  // last case's expected byte was read from ram when the table was built.
  for (const Case& c : cases) {
    machine.a20Enabled = c.a20;
    EXPECT_EQ(machine.ReadPhysical8(c.address), c.expected) << std::hex << c.address << " a20=" << c.a20;
  }
}

TEST_F(MemoryBusTest, A20OffWritesLandInLowMemory) {
  machine.a20Enabled = false;
  // With A20 off, bit 20 is dropped, so 10FFF0h lands at 0FFF0h; the word is stored little-endian,
  // EFh first.
  machine.WritePhysical16(0x10FFF0, 0xBEEF);
  EXPECT_EQ(machine.ram[0x0FFF0], 0xEF);
  EXPECT_EQ(machine.ram[0x0FFF1], 0xBE);
}

TEST_F(MemoryBusTest, AccessesAtTheEndOfRamAndOfTheAddressSpace) {
  const uint32_t size = static_cast<uint32_t>(machine.ram.size());
  machine.ram[size - 2] = 0x34;
  machine.ram[size - 1] = 0x12;
  // Two bytes come from RAM and two from beyond its end, which read FFh: 34h, 12h, FFh, FFh gives
  // FFFF1234h.
  EXPECT_EQ(machine.ReadPhysical32(size - 2), 0xFFFF1234u);
  EXPECT_EQ(machine.ReadPhysical16(size - 1), 0xFF12u);
  EXPECT_EQ(machine.ReadPhysical16(size - 2), 0x1234u);

  // Near FFFFFFFFh the 32-bit sum a + 4 wraps: the bytes beyond the top
  // of the address space come from address 0, as on a 32-bit bus, and no
  // host memory outside RAM is touched (the sanitizer build checks that).
  machine.ram[0] = 0x01;
  machine.ram[1] = 0x02;
  // All four bytes lie above RAM; the next two reads wrap after two and one bytes: FFh FFh 01h 02h
  // gives 0201FFFFh, and FFh 01h 02h 00h gives 000201FFh.
  EXPECT_EQ(machine.ReadPhysical32(0xFFFFFFFCu), 0xFFFFFFFFu);
  EXPECT_EQ(machine.ReadPhysical32(0xFFFFFFFEu), 0x0201FFFFu);
  EXPECT_EQ(machine.ReadPhysical32(0xFFFFFFFFu), 0x000201FFu);
  EXPECT_EQ(machine.ReadPhysical16(0xFFFFFFFFu), 0x01FFu);
  // The two low bytes fall beyond RAM and are dropped; the high two wrap to addresses 0 and 1, and
  // address 2 keeps its zero.
  machine.WritePhysical32(0xFFFFFFFEu, 0xA5A5A5A5u);
  EXPECT_EQ(machine.ram[0], 0xA5);
  EXPECT_EQ(machine.ram[1], 0xA5);
  EXPECT_EQ(machine.ram[2], 0x00);
  const std::vector<uint8_t> before(machine.ram.begin(), machine.ram.end());
  // Even the dword ends at FFFFFFF3h without wrapping, so every byte lies beyond RAM and the
  // snapshot must match exactly.
  machine.WritePhysical32(0xFFFFFFF0u, 0x5A5A5A5Au);
  machine.WritePhysical16(0xFFFFFFF0u, 0x5A5A);
  machine.WritePhysical8(0xFFFFFFF0u, 0x77);
  EXPECT_EQ(std::vector<uint8_t>(machine.ram.begin(), machine.ram.end()), before);

  // A write across the end of RAM keeps the byte inside and drops the rest.
  machine.WritePhysical32(size - 1, 0xAABBCCDDu);
  EXPECT_EQ(machine.ram[size - 1], 0xDD);
}

TEST_F(MemoryBusTest, FrozenBytesHoldInEveryWritePath) {
  Freeze(0x1001, 0x5A);
  machine.WritePhysical8(0x1001, 0x00);
  EXPECT_EQ(machine.ram[0x1001], 0x5A);

  // The low byte 34h lands and the frozen high byte keeps 5Ah; the dword write below shows the
  // same for one byte in the middle.
  machine.WritePhysical16(0x1000, 0x1234);
  EXPECT_EQ(machine.ram[0x1000], 0x34);
  EXPECT_EQ(machine.ram[0x1001], 0x5A);

  machine.WritePhysical32(0x1000, 0xAABBCCDD);
  EXPECT_EQ(machine.ram[0x1000], 0xDD);
  EXPECT_EQ(machine.ram[0x1001], 0x5A);
  EXPECT_EQ(machine.ram[0x1002], 0xBB);
  EXPECT_EQ(machine.ram[0x1003], 0xAA);

  // Both fast paths return false when their destination range covers the frozen 1001h.
  EXPECT_FALSE(machine.FastFillPhysical(0x1000, 16, 0, 1));
  EXPECT_FALSE(machine.FastCopyPhysical(0x1000, 0x2000, 16));
  // A frozen byte in the source range does not stop a copy.
  EXPECT_TRUE(machine.FastCopyPhysical(0x3000, 0x1000, 4));
  // The copy reads the held 5Ah from the source, so the frozen value travels to 3001h.
  EXPECT_EQ(machine.ram[0x3001], 0x5A);

  // The frozen address is folded like any other with A20 off.
  machine.a20Enabled = false;
  machine.WritePhysical8(0x101001, 0x00);
  EXPECT_EQ(machine.ram[0x1001], 0x5A);
}

TEST_F(MemoryBusTest, FastCopyRefusals) {
  struct Case {
    const char* what;
    bool a20;
    uint32_t destination;
    uint32_t source;
    uint32_t count;
    bool accepted;
  };
  // Worked ranges: 2000h+100h overlaps 2080h; 9FF80h+100h ends at A0080h, past A0000h; FFF80h+100h
  // ends at 100080h, past 1 MB of RAM; 4000h+FFFFF000h overflows 32 bits; FFFF0h+20h crosses 1 MB
  // where A20 off would fold it. A zero count moves nothing and is accepted even at FFFFFFF0h.
  const Case cases[] = {
      {"plain copy", true, 0x2000, 0x4000, 0x100, true},
      {"zero count", true, 0xFFFFFFF0u, 0xFFFFFFF0u, 0, true},
      {"overlapping", true, 0x2000, 0x2080, 0x100, false},
      {"destination touches the video hole", true, 0x9FF80, 0x4000, 0x100, false},
      {"source inside the video hole", true, 0x2000, 0xB8000, 0x100, false},
      {"beyond RAM", true, 0xFFF80, 0x2000, 0x100, false},
      {"wrapping count", true, 0x2000, 0x4000, 0xFFFFF000u, false},
      {"ends above 1 MiB with A20 off", false, 0xFFFF0, 0x2000, 0x20, false},
  };
  for (const Case& c : cases) {
    machine.a20Enabled = c.a20;
    EXPECT_EQ(machine.FastCopyPhysical(c.destination, c.source, c.count), c.accepted) << c.what;
  }
}

TEST_F(MemoryBusTest, FastFillElementSizes) {
  // Only element sizes that divide the count are accepted: 3 is refused outright, 6 bytes of
  // 4-byte elements and 5 bytes of 2-byte elements are refused.
  EXPECT_FALSE(machine.FastFillPhysical(0x2000, 6, 0x123456, 3));
  EXPECT_FALSE(machine.FastFillPhysical(0x2000, 6, 0x1234, 4)) << "count not a whole number of elements";
  EXPECT_FALSE(machine.FastFillPhysical(0x2000, 5, 0x1234, 2)) << "count not a whole number of elements";
  // The 2-byte value 1234h repeats little-endian three times over 6 bytes; 2006h staying 0 shows
  // the fill stops at the count.
  ASSERT_TRUE(machine.FastFillPhysical(0x2000, 6, 0x1234, 2));
  const uint8_t words[] = {0x34, 0x12, 0x34, 0x12, 0x34, 0x12};
  EXPECT_TRUE(std::equal(std::begin(words), std::end(words), machine.ram.begin() + 0x2000));
  EXPECT_EQ(machine.ram[0x2006], 0);
  ASSERT_TRUE(machine.FastFillPhysical(0x3000, 8, 0x11223344, 4));
  EXPECT_EQ(machine.ReadPhysical32(0x3004), 0x11223344u);
  ASSERT_TRUE(machine.FastFillPhysical(0x4000, 8, 0x77777777, 4));
  EXPECT_EQ(machine.ReadPhysical32(0x4004), 0x77777777u);
  // A0000h begins the adapter's window, so the fill is refused there.
  EXPECT_FALSE(machine.FastFillPhysical(0xA0000, 4, 0, 1));
}

TEST_F(MemoryBusTest, ClaimedAddressesGoToTheDisplayAdapter) {
  // The adapter claims the text window at B8000h in every type and mode it
  // boots in; what is written there must not land in RAM beneath.
  ASSERT_TRUE(machine.video.ClaimsAddress(0xB8000));
  machine.WritePhysical16(0xB8000, 0x0741);
  EXPECT_EQ(machine.ReadPhysical16(0xB8000), 0x0741);
  // The RAM beneath the claimed window stays zero, so the value read back came from the adapter.
  EXPECT_EQ(machine.ram[0xB8000], 0);
  machine.WritePhysical32(0xB8004, 0x07420743);
  EXPECT_EQ(machine.ReadPhysical32(0xB8004), 0x07420743u);
  EXPECT_EQ(machine.ram[0xB8004], 0);
  EXPECT_FALSE(machine.IsPlainRam(0xB8000, 2));
  // A word read at 9FFFFh takes RAM for its low byte.
  machine.ram[0x9FFFF] = 0x66;
  // Only the low byte is checked; it comes from RAM at 9FFFFh while the high byte belongs to the
  // adapter at A0000h.
  EXPECT_EQ(machine.ReadPhysical16(0x9FFFF) & 0xFF, 0x66);
}

TEST_F(MemoryBusTest, PageRecordersCountBusAccesses) {
  machine.pageTrackingEnabled = true;
  machine.NoteInstructionAddress(0x7C00);
  // With 4 KiB pages the dword covers 1FFEh-2001h, so page 1 and page 2 each count one read, and
  // page 2 records 7C00h, the address noted just before, as its last reader.
  machine.ReadPhysical32(0x1FFE);  // spans pages 1 and 2
  machine.WritePhysical8(0x3000, 1);
  EXPECT_EQ(machine.pageActivity[1].reads, 1u);
  EXPECT_EQ(machine.pageActivity[2].reads, 1u);
  EXPECT_EQ(machine.pageActivity[2].lastReader, 0x7C00u);
  EXPECT_EQ(machine.pageActivity[3].writes, 1u);
  // Beyond RAM nothing is recorded and nothing breaks.
  machine.ReadPhysical8(0xFFFFFFFF);
  machine.RecordReads(0xFFFFF000, 0x2000);
}

// The upper memory area, C0000h-EFFFFh, with shadow RAM off: no RAM
// answers there. The RAM beneath, the option ROM's included, is filled with
// 5Ah so that a path still reaching it shows.
class UpperMemoryTest : public ::testing::Test {
 protected:
  void Boot(AdapterType adapter) {
    std::wstring error;
    ASSERT_TRUE(machine.Reconfigure(2, static_cast<int>(adapter), error));
    // The fill runs after Reconfigure, so whatever configuring left in the area is replaced by 5Ah
    // and any later change to it shows a leak.
    std::fill(machine.ram.begin() + kUpperAreaStart, machine.ram.begin() + kUpperAreaEnd, 0x5A);
  }
  bool BeneathUntouched() const {
    return std::all_of(machine.ram.begin() + kUpperAreaStart, machine.ram.begin() + kUpperAreaEnd,
                       [](uint8_t b) { return b == 0x5A; });
  }
  // Any size other than 1 or 2 reads a dword.
  uint32_t Read(uint32_t address, int size) {
    if (size == 1) return machine.ReadPhysical8(address);
    if (size == 2) return machine.ReadPhysical16(address);
    return machine.ReadPhysical32(address);
  }
  // A size other than 1, 2 or 4 writes nothing.
  void Write(uint32_t address, int size, uint32_t value) {
    if (size == 1) machine.WritePhysical8(address, static_cast<uint8_t>(value));
    if (size == 2) machine.WritePhysical16(address, static_cast<uint16_t>(value));
    if (size == 4) machine.WritePhysical32(address, value);
  }
  // Sums through the bus, not the ram vector, so it sees what the processor sees; a PC option
  // ROM's bytes sum to 0 modulo 256.
  uint8_t OptionRomSum() {
    uint8_t sum = 0;
    for (uint32_t a = kUpperAreaStart; a < kOptionRomEnd; ++a) sum = static_cast<uint8_t>(sum + machine.ReadPhysical8(a));
    return sum;
  }
  Machine machine{2};
};

TEST_F(UpperMemoryTest, WritesAreLostAndReadsGiveFFh) {
  Boot(AdapterType::kVga);
  // RAM at F0000h (the BIOS) and A0000h-BFFFFh (the adapter) still answer
  // for their part of a straddling access.
  struct Case {
    const char* name;
    uint32_t address;
    int size;
    uint32_t written;
    uint32_t read;
    int biosByte = -1;  // what F0000h holds after the write, where it takes one
  };
  const Case cases[] = {
      {"byte at C0000h without an option ROM", 0xC0000, 1, 0x12, 0xFF},
      {"byte at C8000h", 0xC8000, 1, 0x12, 0xFF},
      {"word at C8000h", 0xC8000, 2, 0x1234, 0xFFFF},
      {"dword at C8000h", 0xC8000, 4, 0x12345678, 0xFFFFFFFFu},
      {"byte at D0000h", 0xD0000, 1, 0x12, 0xFF},
      {"word at D0001h", 0xD0001, 2, 0x1234, 0xFFFF},
      {"dword at D0000h", 0xD0000, 4, 0x12345678, 0xFFFFFFFFu},
      {"byte at E0000h", 0xE0000, 1, 0x00, 0xFF},
      {"dword at E0002h", 0xE0002, 4, 0, 0xFFFFFFFFu},
      {"byte at EFFFFh", 0xEFFFF, 1, 0x12, 0xFF},
      {"word at EFFFEh", 0xEFFFE, 2, 0x1234, 0xFFFF},
      {"dword at EFFFCh", 0xEFFFC, 4, 0x12345678, 0xFFFFFFFFu},
      {"word across F0000h", 0xEFFFF, 2, 0xABCD, 0xABFF, 0xAB},
      {"dword across F0000h", 0xEFFFE, 4, 0x11223344, 0x1122FFFF, 0x22},
      {"dword across F0000h, one byte in", 0xEFFFD, 4, 0x55667788, 0x55FFFFFF, 0x55},
      {"word across C0000h", 0xBFFFF, 2, 0x1234, 0xFF34},
      {"dword across C0000h", 0xBFFFE, 4, 0xAABBCCDD, 0xFFFFCCDD},
  };
  // The cases share one machine, so F0000h is overwritten by each straddling case and checked
  // right after that case's own write.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.address, c.size, c.written);
    EXPECT_EQ(Read(c.address, c.size), c.read);
    EXPECT_TRUE(BeneathUntouched());
    if (c.biosByte >= 0) {
      // Tracing the dword across F0000h: 11223344h at EFFFEh loses 44h and 33h, puts 22h at F0000h
      // and 11h at F0001h, and reads back FFh FFh 22h 11h, which is 1122FFFFh.
      EXPECT_EQ(machine.ram[0xF0000], c.biosByte) << "the BIOS's RAM takes its byte";
    }
  }
}

TEST_F(UpperMemoryTest, PlainRamEndsAtA0000hAndResumesAtF0000h) {
  Boot(AdapterType::kVga);
  const testing_support::PlainRamCase cases[] = {
      {"conventional memory's last page", 0x9F000, 0x1000, true},
      {"the adapter's windows", 0xB8000, 2, false},
      {"C0000h", 0xC0000, 1, false},
      {"D0000h", 0xD0000, 0x1000, false},
      {"EFFFFh", 0xEFFFF, 1, false},
      {"across F0000h", 0xEFFF0, 0x20, false},
      {"the BIOS", 0xF0000, 0x100, true},
      {"the whole first megabyte", 0, 0x100000, false},
  };
  // The whole first megabyte is not plain because it contains the adapter's window and the upper
  // area.
  testing_support::ExpectPlainRam(machine, cases);
  EXPECT_FALSE(machine.IsPlainRamPage(0xC0000));
  EXPECT_FALSE(machine.IsPlainRamPage(0xEF000));
  EXPECT_TRUE(machine.IsPlainRamPage(0xF0000));
}

TEST_F(UpperMemoryTest, BlockCopyAndFillRefuseTheAreaAndTheBusAnswersForIt) {
  Boot(AdapterType::kVga);
  for (uint32_t i = 0; i < 16; ++i) machine.ram[0x2000 + i] = static_cast<uint8_t>(i + 1);
  EXPECT_FALSE(machine.FastFillPhysical(0xD0000, 16, 0x12, 1));
  EXPECT_FALSE(machine.FastFillPhysical(0xEFFF8, 16, 0x1234, 2));
  EXPECT_FALSE(machine.FastCopyPhysical(0xE0000, 0x2000, 16));
  EXPECT_FALSE(machine.FastCopyPhysical(0x3000, 0xE0000, 16));
  // BFFF8h plus 16 ends at C0008h, so this source crosses into the area.
  EXPECT_FALSE(machine.FastCopyPhysical(0x3000, 0xBFFF8, 16));
  EXPECT_TRUE(BeneathUntouched());
  EXPECT_TRUE(machine.FastFillPhysical(0xF8000, 16, 0x12, 1)) << "the BIOS's RAM stays plain";
  // 300Fh holding 12h shows the copy read the bytes the fill had just written to the BIOS's RAM.
  EXPECT_TRUE(machine.FastCopyPhysical(0x3000, 0xF8000, 16));
  EXPECT_EQ(machine.ram[0x300F], 0x12);
}

TEST_F(UpperMemoryTest, DmaIntoTheAreaIsLostAndDmaOutOfItGivesFFh) {
  Boot(AdapterType::kVga);
  // Channel 2 at D000:0000h, 16 bytes, into memory and then the other way.
  const auto program = [&](uint8_t mode) { testing_support::ProgramDmaChannel2(machine.dma, 0x0D, mode); };
  const std::vector<uint8_t> data(16, 0x33);
  program(0x44);
  // The transfer reports all 16 bytes done although none of them land.
  EXPECT_EQ(machine.dma.WriteFromDevice(2, data.data(), data.size(), false), 16u);
  EXPECT_TRUE(BeneathUntouched());
  program(0x48);
  EXPECT_EQ(machine.dma.ReadForDevice(2, 16, false), std::vector<uint8_t>(16, 0xFF));
}

TEST_F(UpperMemoryTest, TheDebuggerSeesFFhAndItsWritesAreLost) {
  Boot(AdapterType::kVga);
  uint8_t bytes[4] = {};
  std::wstring error;
  ASSERT_TRUE(machine.DebugReadMemory(0xD0000, false, bytes, 4, error));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0xFF));
  const uint8_t written[4] = {1, 2, 3, 4};
  // Of 1, 2, 3, 4 written at EFFFEh, the first two are lost and 3 lands at F0000h, which is what
  // the checks below read back.
  ASSERT_TRUE(machine.DebugWriteMemory(0xEFFFE, false, written, 4, error));
  EXPECT_TRUE(BeneathUntouched());
  EXPECT_EQ(machine.ram[0xF0000], 3);
  // A freeze inside the area is refused with a message rather than recorded.
  EXPECT_FALSE(machine.SetFreeze(0xD0000, 0x12, error));
  EXPECT_FALSE(error.empty());

  std::vector<uint8_t> copy;
  // The copy shows the bus view: FFh over the area while F0000h keeps the debugger's 3.
  ASSERT_TRUE(machine.CopyPhysicalRam(copy, error));
  ASSERT_EQ(copy.size(), machine.ram.size());
  EXPECT_TRUE(std::all_of(copy.begin() + kUpperAreaStart, copy.begin() + kUpperAreaEnd,
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(copy[0xF0000], 3);
}

TEST_F(UpperMemoryTest, TheS3OptionRomReadsWholeAndKeepsItsBytes) {
  Boot(AdapterType::kS3);
  // AA55h is the option ROM signature, read as a little-endian word.
  ASSERT_EQ(machine.ReadPhysical16(0xC0000), 0xAA55);
  ASSERT_EQ(OptionRomSum(), 0);
  const std::vector<uint8_t> rom(machine.videoOptionRom->begin(), machine.videoOptionRom->end());
  // Writes through every path (byte, word, dword, fast fill and debugger) must leave the ROM's
  // bytes as saved here.
  machine.WritePhysical8(0xC0000, 0);
  machine.WritePhysical16(0xC0002, 0);
  machine.WritePhysical32(0xC7FFE, 0);
  EXPECT_FALSE(machine.FastFillPhysical(0xC0100, 0x100, 0, 1));
  std::wstring error;
  const uint8_t zeros[4] = {};
  ASSERT_TRUE(machine.DebugWriteMemory(0xC0004, false, zeros, 4, error));
  EXPECT_EQ(machine.ReadPhysical16(0xC0000), 0xAA55);
  EXPECT_EQ(machine.ReadPhysical32(0xC0000), uint32_t{rom[0]} | rom[1] << 8 | rom[2] << 16 | uint32_t{rom[3]} << 24);
  EXPECT_EQ(OptionRomSum(), 0);
  // The low byte is the ROM's last byte at C7FFFh; the high byte at C8000h lies outside the ROM
  // and reads FFh.
  EXPECT_EQ(machine.ReadPhysical16(0xC7FFF), 0xFF00 | rom.back()) << "the ROM ends at C7FFFh";
  EXPECT_TRUE(BeneathUntouched());

  std::vector<uint8_t> copy;
  ASSERT_TRUE(machine.CopyPhysicalRam(copy, error));
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), copy.begin() + kUpperAreaStart));
  EXPECT_EQ(copy[kOptionRomEnd], 0xFF);
  uint8_t peeked = 0;
  ASSERT_TRUE(machine.DebugReadMemory(0xC0001, false, &peeked, 1, error));
  EXPECT_EQ(peeked, 0xAA);

  // DMA reads the ROM as the processor does.
  machine.dma.WritePort(0x0A, 4 | 1);
  machine.dma.WritePort(0x0C, 0);
  machine.dma.WritePort(0x02, 0x00);
  machine.dma.WritePort(0x02, 0x00);
  machine.dma.WritePort(0x03, 0x01);
  machine.dma.WritePort(0x03, 0x00);
  machine.dma.WritePort(0x83, 0x0C);
  machine.dma.WritePort(0x0B, 0x48 | 1);
  machine.dma.WritePort(0x0A, 1);
  EXPECT_EQ(machine.dma.ReadForDevice(1, 2, false), (std::vector<uint8_t>{0x55, 0xAA}));
}

}  // namespace
}  // namespace qel
