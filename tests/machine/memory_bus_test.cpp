#include <gtest/gtest.h>

#include "machine/machine.h"

namespace qel {
namespace {

class MemoryBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring error;
    ASSERT_TRUE(machine.Initialize(error)) << WideToUtf8Lossy(error);
  }
  static std::string WideToUtf8Lossy(const std::wstring& w) { return std::string(w.begin(), w.end()); }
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
  for (const Case& c : cases) {
    machine.a20Enabled = c.a20;
    EXPECT_EQ(machine.ReadPhysical8(c.address), c.expected) << std::hex << c.address << " a20=" << c.a20;
  }
}

TEST_F(MemoryBusTest, A20OffWritesLandInLowMemory) {
  machine.a20Enabled = false;
  machine.WritePhysical16(0x10FFF0, 0xBEEF);
  EXPECT_EQ(machine.ram[0x0FFF0], 0xEF);
  EXPECT_EQ(machine.ram[0x0FFF1], 0xBE);
}

TEST_F(MemoryBusTest, AccessesAtTheEndOfRamAndOfTheAddressSpace) {
  const uint32_t size = static_cast<uint32_t>(machine.ram.size());
  machine.ram[size - 2] = 0x34;
  machine.ram[size - 1] = 0x12;
  EXPECT_EQ(machine.ReadPhysical32(size - 2), 0xFFFF1234u);
  EXPECT_EQ(machine.ReadPhysical16(size - 1), 0xFF12u);
  EXPECT_EQ(machine.ReadPhysical16(size - 2), 0x1234u);

  // Near FFFFFFFFh the 32-bit sum a + 4 wraps: the bytes beyond the top
  // of the address space come from address 0, as on a 32-bit bus, and no
  // host memory outside RAM is touched (the sanitizer build checks that).
  machine.ram[0] = 0x01;
  machine.ram[1] = 0x02;
  EXPECT_EQ(machine.ReadPhysical32(0xFFFFFFFCu), 0xFFFFFFFFu);
  EXPECT_EQ(machine.ReadPhysical32(0xFFFFFFFEu), 0x0201FFFFu);
  EXPECT_EQ(machine.ReadPhysical32(0xFFFFFFFFu), 0x000201FFu);
  EXPECT_EQ(machine.ReadPhysical16(0xFFFFFFFFu), 0x01FFu);
  machine.WritePhysical32(0xFFFFFFFEu, 0xA5A5A5A5u);
  EXPECT_EQ(machine.ram[0], 0xA5);
  EXPECT_EQ(machine.ram[1], 0xA5);
  EXPECT_EQ(machine.ram[2], 0x00);
  const std::vector<uint8_t> before(machine.ram.begin(), machine.ram.end());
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

  machine.WritePhysical16(0x1000, 0x1234);
  EXPECT_EQ(machine.ram[0x1000], 0x34);
  EXPECT_EQ(machine.ram[0x1001], 0x5A);

  machine.WritePhysical32(0x1000, 0xAABBCCDD);
  EXPECT_EQ(machine.ram[0x1000], 0xDD);
  EXPECT_EQ(machine.ram[0x1001], 0x5A);
  EXPECT_EQ(machine.ram[0x1002], 0xBB);
  EXPECT_EQ(machine.ram[0x1003], 0xAA);

  EXPECT_FALSE(machine.FastFillPhysical(0x1000, 16, 0, 1));
  EXPECT_FALSE(machine.FastCopyPhysical(0x1000, 0x2000, 16));
  // A frozen byte in the source range does not stop a copy.
  EXPECT_TRUE(machine.FastCopyPhysical(0x3000, 0x1000, 4));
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
  EXPECT_FALSE(machine.FastFillPhysical(0x2000, 6, 0x123456, 3));
  EXPECT_FALSE(machine.FastFillPhysical(0x2000, 6, 0x1234, 4)) << "count not a whole number of elements";
  EXPECT_FALSE(machine.FastFillPhysical(0x2000, 5, 0x1234, 2)) << "count not a whole number of elements";
  ASSERT_TRUE(machine.FastFillPhysical(0x2000, 6, 0x1234, 2));
  const uint8_t words[] = {0x34, 0x12, 0x34, 0x12, 0x34, 0x12};
  EXPECT_TRUE(std::equal(std::begin(words), std::end(words), machine.ram.begin() + 0x2000));
  EXPECT_EQ(machine.ram[0x2006], 0);
  ASSERT_TRUE(machine.FastFillPhysical(0x3000, 8, 0x11223344, 4));
  EXPECT_EQ(machine.ReadPhysical32(0x3004), 0x11223344u);
  ASSERT_TRUE(machine.FastFillPhysical(0x4000, 8, 0x77777777, 4));
  EXPECT_EQ(machine.ReadPhysical32(0x4004), 0x77777777u);
  EXPECT_FALSE(machine.FastFillPhysical(0xA0000, 4, 0, 1));
}

TEST_F(MemoryBusTest, ClaimedAddressesGoToTheDisplayAdapter) {
  // The adapter claims the text window at B8000h in every type and mode it
  // boots in; what is written there must not land in RAM beneath.
  ASSERT_TRUE(machine.video.ClaimsAddress(0xB8000));
  machine.WritePhysical16(0xB8000, 0x0741);
  EXPECT_EQ(machine.ReadPhysical16(0xB8000), 0x0741);
  EXPECT_EQ(machine.ram[0xB8000], 0);
  machine.WritePhysical32(0xB8004, 0x07420743);
  EXPECT_EQ(machine.ReadPhysical32(0xB8004), 0x07420743u);
  EXPECT_EQ(machine.ram[0xB8004], 0);
  EXPECT_FALSE(machine.IsPlainRam(0xB8000, 2));
  // A word read at 9FFFFh takes RAM for its low byte.
  machine.ram[0x9FFFF] = 0x66;
  EXPECT_EQ(machine.ReadPhysical16(0x9FFFF) & 0xFF, 0x66);
}

TEST_F(MemoryBusTest, PageRecordersCountBusAccesses) {
  machine.pageTrackingEnabled = true;
  machine.NoteInstructionAddress(0x7C00);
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

}  // namespace
}  // namespace qel
