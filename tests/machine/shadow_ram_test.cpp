// The host bridge's shadow RAM: attribute registers 59h-5Fh reached through
// configuration mechanism #1, the DRAM they map into C0000h-EFFFFh for the
// bus, its fast paths, DMA, the debugger and the processor's host pages, the
// S3 option ROM kept apart from that DRAM, the boots that clear the
// registers and the save states that keep them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/dos_scanner.h"
#include "tests/analysis/dos_layouts.h"
#include "tests/machine/bios/bios_test_support.h"
#include "tests/machine/machine_test_support.h"
#include "tests/machine/state_file_support.h"
#include "tests/x86/guest_runner.h"

namespace qel::test_support {
namespace {

using testing_support::Narrow;

constexpr uint8_t kHostBridge = 0x00;
constexpr uint8_t kIsaBridge = 0x08;
// Nibbles of an attribute register.
constexpr uint8_t kRead = 1;
constexpr uint8_t kWrite = 2;
constexpr uint8_t kCache = 4;

void WriteConfig(Machine& m, uint8_t devfn, uint8_t reg, uint8_t value) {
  m.WritePort(0xCF8, 0x80000000u | uint32_t{devfn} << 8 | (reg & 0xFCu), 4);
  m.WritePort(0xCFC + (reg & 3), value, 1);
}

uint8_t ReadConfig(Machine& m, uint8_t devfn, uint8_t reg) {
  m.WritePort(0xCF8, 0x80000000u | uint32_t{devfn} << 8 | (reg & 0xFCu), 4);
  return static_cast<uint8_t>(m.ReadPort(0xCFC + (reg & 3), 1));
}

uint32_t Read(Machine& m, uint32_t address, int size) {
  if (size == 1) return m.ReadPhysical8(address);
  if (size == 2) return m.ReadPhysical16(address);
  return m.ReadPhysical32(address);
}

void Write(Machine& m, uint32_t address, int size, uint32_t value) {
  if (size == 1) m.WritePhysical8(address, static_cast<uint8_t>(value));
  if (size == 2) m.WritePhysical16(address, static_cast<uint16_t>(value));
  if (size == 4) m.WritePhysical32(address, value);
}

// `size` bytes of `byte`, as a value of that width.
uint32_t Repeated(uint8_t byte, int size) { return size == 4 ? byte * 0x01010101u : size == 2 ? byte * 0x0101u : byte; }

// Parameterised cases are named by their `name` field.
constexpr auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

uint8_t RomSum(Machine& m) {
  uint8_t sum = 0;
  for (uint32_t a = kUpperAreaStart; a < kOptionRomEnd; ++a) sum = static_cast<uint8_t>(sum + m.ReadPhysical8(a));
  return sum;
}

bool RomReadsWhole(Machine& m) {
  for (uint32_t a = kUpperAreaStart; a < kOptionRomEnd; ++a) {
    if (m.ReadPhysical8(a) != (*m.videoOptionRom)[a - kUpperAreaStart]) return false;
  }
  return true;
}

// ---- the registers ----

struct RegisterCase {
  const char* name;
  uint8_t devfn;
  uint8_t reg;
  uint8_t written;
  uint8_t read;
};

class ShadowRegisters : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(ShadowRegisters, ReadBackThroughMechanismOne) {
  const RegisterCase& c = GetParam();
  auto m = MakeBiosMachine(2);
  WriteConfig(*m, c.devfn, c.reg, c.written);
  EXPECT_EQ(ReadConfig(*m, c.devfn, c.reg), c.read);
}

const RegisterCase kRegisterCases[] = {
    {"BiosAreaNibbleKeptReservedNibbleReadsZero", kHostBridge, 0x59, 0xFF, 0xF0},
    {"BiosAreaNibbleAlone", kHostBridge, 0x59, 0x30, 0x30},
    {"EveryBitOf5Ah", kHostBridge, 0x5A, 0xFF, 0xFF},
    {"CacheAndSpareBitsKept", kHostBridge, 0x5B, 0xCC, 0xCC},
    {"ReadOnlyLowWriteOnlyHigh", kHostBridge, 0x5C, 0x21, 0x21},
    {"LastRegister", kHostBridge, 0x5F, 0x5A, 0x5A},
    {"BelowTheRegisters", kHostBridge, 0x58, 0xFF, 0x00},
    {"AboveTheRegisters", kHostBridge, 0x60, 0xFF, 0x00},
    {"TheIsaBridgeHasNone", kIsaBridge, 0x5A, 0xFF, 0x00},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShadowRegisters, ::testing::ValuesIn(kRegisterCases), kCaseName);

TEST(ShadowRam, ADwordAccessSpansFourRegisters) {
  auto m = MakeBiosMachine(2);
  m->WritePort(0xCF8, 0x80000058u, 4);
  m->WritePort(0xCFC, 0xFFFFFFFFu, 4);
  EXPECT_EQ(m->ReadPort(0xCFC, 4), 0xFFFFF000u) << "58h none, 59h its high nibble, 5Ah and 5Bh whole";
  m->WritePort(0xCF8, 0x8000005Cu, 4);
  m->WritePort(0xCFC, 0x44332211u, 4);
  EXPECT_EQ(m->ReadPort(0xCFC, 4), 0x44332211u);
  EXPECT_EQ(m->ReadPort(0xCFE, 2), 0x4433u);
}

// ---- what a segment answers ----

struct SegmentCase {
  const char* name;
  uint8_t nibble;
  bool reads;   // a read gives the DRAM beneath (else FFh)
  bool writes;  // a write reaches the DRAM beneath
};

class ShadowSegment : public ::testing::TestWithParam<SegmentCase> {};

// D4000h-D7FFFh is 5Ch's high nibble; its DRAM holds 5Ah. Every width is
// written at the segment's start, middle and last aligned place.
TEST_P(ShadowSegment, ReadsAndWritesFollowTheNibble) {
  const SegmentCase& c = GetParam();
  auto m = MakeBiosMachine(2);
  WriteConfig(*m, kHostBridge, 0x5C, static_cast<uint8_t>(c.nibble << 4));
  for (int size : {1, 2, 4}) {
    for (uint32_t address : {0xD4000u, 0xD5002u, 0xD8000u - size}) {
      SCOPED_TRACE(std::to_string(size) + " bytes at " + std::to_string(address));
      std::fill(m->ram.begin() + address, m->ram.begin() + address + size, 0x5A);
      Write(*m, address, size, Repeated(0x12, size));
      const uint8_t beneath = c.writes ? 0x12 : 0x5A;
      EXPECT_EQ(m->ram[address], beneath);
      EXPECT_EQ(m->ram[address + size - 1], beneath);
      EXPECT_EQ(Read(*m, address, size), Repeated(c.reads ? beneath : 0xFF, size));
    }
  }
  // The neighbours stay off.
  m->ram[0xD3FFF] = 0x77;
  m->ram[0xD8000] = 0x77;
  m->WritePhysical8(0xD3FFF, 0x66);
  m->WritePhysical8(0xD8000, 0x66);
  EXPECT_EQ(m->ram[0xD3FFF], 0x77);
  EXPECT_EQ(m->ram[0xD8000], 0x77);
  EXPECT_EQ(m->ReadPhysical8(0xD3FFF), 0xFF);
  EXPECT_EQ(m->ReadPhysical8(0xD8000), 0xFF);
}

const SegmentCase kSegmentCases[] = {
    {"Off", 0, false, false},
    {"CacheEnableAlone", kCache, false, false},
    {"ReadOnly", kRead, true, false},
    {"WriteOnly", kWrite, false, true},
    {"ReadAndWrite", kRead | kWrite, true, true},
    {"EveryBit", 0x0F, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShadowSegment, ::testing::ValuesIn(kSegmentCases), kCaseName);

TEST(ShadowRam, EachNibbleMapsItsOwnSixteenKilobytes) {
  auto m = MakeBiosMachine(2);
  struct Mapping {
    uint8_t reg;
    bool high;
    uint32_t start;
  };
  const Mapping mappings[] = {{0x5A, false, 0xC0000}, {0x5A, true, 0xC4000}, {0x5B, false, 0xC8000},
                              {0x5B, true, 0xCC000},  {0x5C, false, 0xD0000}, {0x5C, true, 0xD4000},
                              {0x5D, false, 0xD8000}, {0x5D, true, 0xDC000},  {0x5E, false, 0xE0000},
                              {0x5E, true, 0xE4000},  {0x5F, false, 0xE8000}, {0x5F, true, 0xEC000}};
  for (const Mapping& on : mappings) {
    SCOPED_TRACE(on.start);
    for (uint8_t reg = 0x59; reg <= 0x5F; ++reg) WriteConfig(*m, kHostBridge, reg, 0);
    WriteConfig(*m, kHostBridge, on.reg, on.high ? 0x30 : 0x03);
    for (const Mapping& other : mappings) {
      m->WritePhysical8(other.start, 0x41);
      m->WritePhysical8(other.start + 0x3FFF, 0x42);
      const bool same = other.start == on.start;
      EXPECT_EQ(m->ReadPhysical8(other.start), same ? 0x41 : 0xFF) << other.start;
      EXPECT_EQ(m->ReadPhysical8(other.start + 0x3FFF), same ? 0x42 : 0xFF) << other.start;
    }
  }
}

// ---- the fast paths ----

TEST(ShadowRam, OnlyReadAndWriteTogetherMakePlainRam) {
  auto m = MakeBiosMachine(2);
  WriteConfig(*m, kHostBridge, 0x5D, 0x33);  // D8000h-DFFFFh
  WriteConfig(*m, kHostBridge, 0x5E, 0x13);  // E0000h-E3FFFh, E4000h-E7FFFh read only
  const testing_support::PlainRamCase cases[] = {
      {"both segments of 5Dh", 0xD8000, 0x8000, true},
      {"a page inside", 0xDC000, 0x1000, true},
      {"from the segment before", 0xD7FFF, 2, false},
      {"into E0000h", 0xDFFF0, 0x20, true},
      {"into the read-only segment", 0xE3FF0, 0x20, false},
      {"the read-only segment", 0xE4000, 0x1000, false},
      {"the adapter's window below", 0xBF000, 0x2000, false},
  };
  testing_support::ExpectPlainRam(*m, cases);
  for (uint32_t i = 0; i < 16; ++i) m->ram[0x2000 + i] = static_cast<uint8_t>(i + 1);
  EXPECT_TRUE(m->FastCopyPhysical(0xD8000, 0x2000, 16));
  EXPECT_TRUE(m->FastFillPhysical(0xDC000, 16, 0x1234, 2));
  EXPECT_FALSE(m->FastFillPhysical(0xE4000, 16, 0x12, 1));
  EXPECT_EQ(m->ReadPhysical32(0xD8000), 0x04030201u);
  EXPECT_EQ(m->ReadPhysical16(0xDC00E), 0x1234u);
  EXPECT_EQ(m->ReadPhysical8(0xE4000), 0x00) << "read-only shadow reads the DRAM, which the fill left alone";
}

// The sequence UMBPCI was seen to write on this board, with its writes to
// the ISA bridge between: afterwards C4000h-EFFFFh is RAM.
TEST(ShadowRam, TheUmbpciSequenceLeavesTheAreaAsRam) {
  auto m = MakeBiosMachine(2, AdapterType::kS3);
  EXPECT_EQ(ReadConfig(*m, kHostBridge, 0x5A), 0x00);
  WriteConfig(*m, kHostBridge, 0x5A, 0xF0);
  for (uint8_t reg = 0x5B; reg <= 0x5F; ++reg) {
    WriteConfig(*m, kHostBridge, reg, 0x0F);
    WriteConfig(*m, kHostBridge, reg, 0xFF);
    for (uint8_t isa : {0x44, 0x48, 0x49, 0x4E, 0x54, 0x55, 0x56}) WriteConfig(*m, kIsaBridge, isa, 0xFF);
  }
  for (uint32_t segment = 0xC4000; segment < kUpperAreaEnd; segment += 0x4000) {
    SCOPED_TRACE(segment);
    m->WritePhysical16(segment, 0x1234);
    m->WritePhysical32(segment + 0x3FFC, 0x89ABCDEF);
    EXPECT_EQ(m->ReadPhysical16(segment), 0x1234u);
    EXPECT_EQ(m->ReadPhysical32(segment + 0x3FFC), 0x89ABCDEFu);
  }
  EXPECT_TRUE(m->IsPlainRam(0xC8000, kUpperAreaEnd - 0xC8000));
  EXPECT_EQ(m->ReadPhysical16(0xC0000), 0xAA55) << "the ROM's first half still answers";
}

// ---- the S3 option ROM and the DRAM beneath it ----

TEST(ShadowRam, ShadowingTheOptionRomKeepsItWhole) {
  auto m = MakeBiosMachine(2, AdapterType::kS3);
  ASSERT_TRUE(RomReadsWhole(*m));
  EXPECT_TRUE(std::all_of(m->ram.begin() + kUpperAreaStart, m->ram.begin() + kOptionRomEnd,
                          [](uint8_t b) { return b == 0; }))
      << "the ROM is not laid into RAM";
  // As a BIOS shadows it: reads from the ROM, writes to the DRAM while it
  // copies; then reads from the DRAM and writes lost.
  WriteConfig(*m, kHostBridge, 0x5A, 0x22);
  for (uint32_t a = kUpperAreaStart; a < kOptionRomEnd; a += 4) m->WritePhysical32(a, m->ReadPhysical32(a));
  WriteConfig(*m, kHostBridge, 0x5A, 0x11);
  EXPECT_TRUE(std::equal(m->videoOptionRom->begin(), m->videoOptionRom->end(), m->ram.begin() + kUpperAreaStart));
  m->WritePhysical16(0xC0000, 0);
  EXPECT_TRUE(RomReadsWhole(*m)) << "the shadowed copy, written off";
  EXPECT_EQ(RomSum(*m), 0);

  // DRAM mapped over the ROM's second half reads DRAM there, then the ROM
  // again once it is switched off.
  WriteConfig(*m, kHostBridge, 0x5A, 0x30);
  m->WritePhysical32(0xC4000, 0x12345678);
  EXPECT_EQ(m->ReadPhysical32(0xC4000), 0x12345678u);
  EXPECT_EQ(m->ReadPhysical16(0xC0000), 0xAA55);
  EXPECT_EQ(m->ReadPhysical16(0xC3FFF), (uint16_t{0x78} << 8) | (*m->videoOptionRom)[0x3FFF])
      << "a word across the edge";
  WriteConfig(*m, kHostBridge, 0x5A, 0x00);
  EXPECT_TRUE(RomReadsWhole(*m));
  EXPECT_EQ(m->ram[0xC4000], 0x78) << "the DRAM keeps what was written while it was mapped";
}

TEST(ShadowRam, WithoutAnOptionRomReadOffGivesFFhAndTheDataComesBack) {
  auto m = MakeBiosMachine(2, AdapterType::kVga);
  WriteConfig(*m, kHostBridge, 0x5A, 0x03);
  m->WritePhysical32(0xC0000, 0x12345678);
  WriteConfig(*m, kHostBridge, 0x5A, 0x02);
  EXPECT_EQ(m->ReadPhysical32(0xC0000), 0xFFFFFFFFu);
  WriteConfig(*m, kHostBridge, 0x5A, 0x01);
  EXPECT_EQ(m->ReadPhysical32(0xC0000), 0x12345678u);
}

// ---- DMA, the debugger, the trainer and the RAM copy ----

TEST(ShadowRam, DmaFollowsTheMap) {
  auto m = MakeBiosMachine(2);
  // Channel 2 at D000:0000h, 16 bytes; mode 44h writes memory, 48h reads it.
  const auto program = [&](uint8_t mode) { testing_support::ProgramDmaChannel2(m->dma, 0x0D, mode); };
  const std::vector<uint8_t> data(16, 0x33);
  WriteConfig(*m, kHostBridge, 0x5C, 0x02);
  program(0x44);
  EXPECT_EQ(m->dma.WriteFromDevice(2, data.data(), data.size(), false), 16u);
  EXPECT_EQ(m->ram[0xD000F], 0x33) << "write enable takes the device's bytes";
  program(0x48);
  EXPECT_EQ(m->dma.ReadForDevice(2, 16, false), std::vector<uint8_t>(16, 0xFF)) << "read off";
  WriteConfig(*m, kHostBridge, 0x5C, 0x01);
  program(0x48);
  EXPECT_EQ(m->dma.ReadForDevice(2, 16, false), data);
  program(0x44);
  const std::vector<uint8_t> other(16, 0x44);
  m->dma.WriteFromDevice(2, other.data(), other.size(), false);
  EXPECT_EQ(m->ram[0xD0000], 0x33) << "write off";
}

TEST(ShadowRam, TheDebuggerTheTrainerAndTheRamCopySeeWhatTheProcessorSees) {
  auto m = MakeBiosMachine(2);
  std::wstring error;
  WriteConfig(*m, kHostBridge, 0x5D, 0x03);  // D8000h-DBFFFh
  const uint8_t written[4] = {1, 2, 3, 4};
  ASSERT_TRUE(m->DebugWriteMemory(0xD8000, false, written, 4, error)) << Narrow(error);
  uint8_t bytes[4] = {};
  ASSERT_TRUE(m->DebugReadMemory(0xD8000, false, bytes, 4, error));
  EXPECT_TRUE(std::equal(bytes, bytes + 4, written));
  EXPECT_EQ(m->ReadPhysical32(0xD8000), 0x04030201u);

  ASSERT_TRUE(m->SetFreeze(0xD8001, 0x99, error)) << Narrow(error);
  m->WritePhysical32(0xD8000, 0);
  EXPECT_EQ(m->ReadPhysical32(0xD8000), 0x00009900u);
  EXPECT_FALSE(m->SetFreeze(0xDC000, 0x12, error)) << "no memory answers a write there";
  EXPECT_FALSE(error.empty());

  std::vector<uint8_t> copy;
  ASSERT_TRUE(m->CopyPhysicalRam(copy, error));
  EXPECT_EQ(copy[0xD8001], 0x99);
  EXPECT_EQ(copy[0xDC000], 0xFF);

  // Read off, write on: the debugger reads FFh and its write reaches the
  // DRAM, as the processor's would.
  WriteConfig(*m, kHostBridge, 0x5D, 0x02);
  ASSERT_TRUE(m->DebugReadMemory(0xD8000, false, bytes, 4, error));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 0xFF));
  ASSERT_TRUE(m->DebugWriteMemory(0xD8002, false, written, 1, error));
  EXPECT_EQ(m->ram[0xD8002], 1);
  ASSERT_TRUE(m->CopyPhysicalRam(copy, error));
  EXPECT_EQ(copy[0xD8002], 0xFF);

  // A boot turns shadow RAM off, so the freeze there has nothing to hold.
  m->floppyA = MakeFloppy(2880, {0xF4}, true);
  ASSERT_TRUE(m->Boot(true, error)) << Narrow(error);
  EXPECT_TRUE(m->GetFreezes().empty());
}

// DOS loaded high into the upper memory blocks UMBPCI makes (C8000h-EFFFFh
// shadowed for reads and writes, no paging): the programs there reach the
// DOS list through the RAM copy Live Analysis reads. With the segments'
// reads switched off the copy shows what the processor then sees, no
// blocks, and the list loses the programs.
TEST(ShadowRam, ProgramsLoadedHighIntoShadowRamAreListed) {
  auto m = MakeBiosMachine(2);
  for (uint8_t reg = 0x5B; reg <= 0x5F; ++reg) WriteConfig(*m, kHostBridge, reg, 0x33);
  DosFixture f;
  StartUpHigh(f, UpperLink::kLinked);
  const GuestRamSnapshot layout = f.b.Snapshot();
  for (uint32_t a = 0x500; a < kUpperAreaEnd; ++a) {
    if (a < kNoPlainRamStart || a >= 0xC8000) m->WritePhysical8(a, layout.data[a]);
  }
  const auto names = [&] {
    std::vector<uint8_t> copy;
    std::wstring error;
    EXPECT_TRUE(m->CopyPhysicalRam(copy, error)) << Narrow(error);
    std::vector<std::wstring> listed;
    for (const DosProcessInfo& info : ScanDosPsps(GuestRamSnapshot{copy.data(), copy.size()}, 512)) {
      listed.push_back(info.name);
    }
    return listed;
  };
  const std::vector<std::wstring> loadedHigh = {L"COMMAND", L"ZENO", L"DOSLFN", L"ESCAPE.EXE", L"DOSKEY.COM"};
  std::vector<std::wstring> listed = names();
  for (const std::wstring& name : loadedHigh) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << Narrow(name);
  }

  for (uint8_t reg = 0x5B; reg <= 0x5F; ++reg) WriteConfig(*m, kHostBridge, reg, 0x22);
  listed = names();
  for (const std::wstring& name : loadedHigh) {
    EXPECT_EQ(std::find(listed.begin(), listed.end(), name), listed.end()) << Narrow(name);
  }
}

// ---- the processor's host pages ----

// Real-mode code caches the host page of D000:0000 with a write, switches
// the segment's shadow RAM off with an OUT and reads the byte again: the
// read must not come through the page cached under the old map.
TEST(ShadowRam, AnOutToTheBridgeDropsTheHostPagesCachedUnderTheOldMap) {
  qel::test::GuestRunner runner(2);
  const std::vector<uint8_t> code = {
      0xB8, 0x00, 0xD0,                    // mov ax, D000h
      0x8E, 0xC0,                          // mov es, ax
      0x26, 0xC6, 0x06, 0x00, 0x00, 0x11,  // mov byte [es:0], 11h
      0x26, 0xA0, 0x00, 0x00,              // mov al, [es:0]
      0xA2, 0x00, 0x06,                    // mov [600h], al
      0xB0, 0x00,                          // mov al, 0
      0xBA, 0xFC, 0x0C,                    // mov dx, CFCh
      0xEE,                                // out dx, al  (5Ch := 00h)
      0x26, 0xA0, 0x00, 0x00,              // mov al, [es:0]
      0xA2, 0x01, 0x06,                    // mov [601h], al
      0xF4,                                // hlt
  };
  ASSERT_TRUE(runner.Load(code));
  Machine& m = runner.GetMachine();
  WriteConfig(m, kHostBridge, 0x5C, 0x33);
  ASSERT_TRUE(runner.Run());
  EXPECT_EQ(runner.Byte(0x600), 0x11);
  EXPECT_EQ(runner.Byte(0x601), 0xFF);
  EXPECT_EQ(m.ram[0xD0000], 0x11);
}

// ---- boots and save states ----

struct BootCase {
  const char* name;
  void (*reset)(Machine& m);
  bool clears;
};

class ShadowAcrossResets : public ::testing::TestWithParam<BootCase> {};

TEST_P(ShadowAcrossResets, EveryBootClearsTheRegisters) {
  const BootCase& c = GetParam();
  auto m = MakeBiosMachine(2, AdapterType::kS3, MakeFloppy(2880, {0xF4}, true));
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error)) << Narrow(error);
  WriteConfig(*m, kHostBridge, 0x5A, 0x11);
  WriteConfig(*m, kHostBridge, 0x5F, 0x33);
  m->WritePhysical8(0xEC000, 0x42);
  c.reset(*m);
  EXPECT_EQ(ReadConfig(*m, kHostBridge, 0x5F), c.clears ? 0x00 : 0x33);
  EXPECT_EQ(ReadConfig(*m, kHostBridge, 0x5A), c.clears ? 0x00 : 0x11);
  if (c.clears) {
    EXPECT_EQ(m->ReadPhysical8(0xEC000), 0xFF);
    EXPECT_TRUE(RomReadsWhole(*m)) << "the ROM reads whole though its DRAM holds zeros";
  } else {
    EXPECT_EQ(m->ReadPhysical8(0xEC000), 0x42);
  }
}

const BootCase kBootCases[] = {
    {"PowerOn", [](Machine& m) {
       std::wstring error;
       EXPECT_TRUE(m.Initialize(error));
     }, true},
    {"Boot", [](Machine& m) {
       std::wstring error;
       EXPECT_TRUE(m.Boot(true, error));
     }, true},
    {"SoftRestart", [](Machine& m) {
       m.softRestartPending.store(true);
       m.PerformSoftRestart();
     }, true},
    {"ResetLineThatBoots", [](Machine& m) {
       m.RequestBoardReset("test");
       m.PerformSoftRestart();
     }, true},
    // A resume through the shutdown byte goes on with RAM as it was; the
    // bridge keeps its map with it.
    {"ResetLineThatResumes", [](Machine& m) {
       m.WriteCmosRegister(0x0F, 0x0A);
       m.RequestBoardReset("test");
       m.PerformSoftRestart();
     }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShadowAcrossResets, ::testing::ValuesIn(kBootCases), kCaseName);

TEST(ShadowRam, AStateKeepsTheRegistersAndAnOlderStateLoadsWithShadowOff) {
  auto m = MakeBiosMachine(2, AdapterType::kS3, MakeFloppy(2880, {0xF4}, true));
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error)) << Narrow(error);
  WriteConfig(*m, kHostBridge, 0x59, 0x30);
  WriteConfig(*m, kHostBridge, 0x5A, 0x30);
  WriteConfig(*m, kHostBridge, 0x5B, 0x7B);
  m->WritePhysical32(0xC8000, 0x12345678);
  m->WritePhysical32(0xC4000, 0xCAFEF00D);
  const auto path = StateTempPath("state", "shadow.q486state");
  ASSERT_TRUE(m->SaveState(path.wstring(), error)) << Narrow(error);

  auto loaded = MakeBiosMachine(2, AdapterType::kS3, m->floppyA);
  ASSERT_TRUE(loaded->LoadState(path.wstring(), error)) << Narrow(error);
  EXPECT_EQ(ReadConfig(*loaded, kHostBridge, 0x59), 0x30);
  EXPECT_EQ(ReadConfig(*loaded, kHostBridge, 0x5A), 0x30);
  EXPECT_EQ(ReadConfig(*loaded, kHostBridge, 0x5B), 0x7B);
  EXPECT_EQ(loaded->ReadPhysical32(0xC8000), 0x12345678u);
  EXPECT_EQ(loaded->ReadPhysical32(0xC4000), 0xCAFEF00Du);
  EXPECT_EQ(loaded->ReadPhysical16(0xC0000), 0xAA55) << "the ROM comes from the adapter, not the file";
  EXPECT_TRUE(loaded->IsPlainRam(0xC8000, 0x4000));

  // The same file as an older build wrote it, without the registers: it
  // loads with every segment off.
  std::vector<uint8_t> bytes = ReadAll(path);
  bytes.erase(bytes.end() - 8 - kShadowSectionBytes, bytes.end() - 8);
  Reseal(bytes);
  WriteAll(path, bytes);
  ASSERT_TRUE(loaded->LoadState(path.wstring(), error)) << Narrow(error);
  for (uint8_t reg = 0x59; reg <= 0x5F; ++reg) EXPECT_EQ(ReadConfig(*loaded, kHostBridge, reg), 0x00) << int(reg);
  EXPECT_EQ(loaded->ReadPhysical32(0xC8000), 0xFFFFFFFFu);
  EXPECT_TRUE(RomReadsWhole(*loaded));
  std::filesystem::remove(path);
}

// States written before the ROM was kept apart have it laid in the RAM
// beneath C0000h: they load, and the ROM answers from the adapter's image
// whatever that RAM holds.
TEST(ShadowRam, AnOlderStateWithTheRomInRamLoads) {
  auto m = MakeBiosMachine(2, AdapterType::kS3, MakeFloppy(2880, {0xF4}, true));
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error)) << Narrow(error);
  std::fill(m->ram.begin() + kUpperAreaStart, m->ram.begin() + kOptionRomEnd, 0xEE);
  const auto path = StateTempPath("state", "rom.q486state");
  ASSERT_TRUE(m->SaveState(path.wstring(), error)) << Narrow(error);
  std::vector<uint8_t> bytes = ReadAll(path);
  bytes.erase(bytes.end() - 8 - kShadowSectionBytes, bytes.end() - 8);
  Reseal(bytes);
  WriteAll(path, bytes);
  auto loaded = MakeBiosMachine(2, AdapterType::kS3, m->floppyA);
  ASSERT_TRUE(loaded->LoadState(path.wstring(), error)) << Narrow(error);
  EXPECT_TRUE(RomReadsWhole(*loaded));
  EXPECT_EQ(loaded->ram[kUpperAreaStart], 0xEE) << "the DRAM beneath keeps what the file held";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qel::test_support
