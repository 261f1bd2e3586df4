// A hostile guest against the disk controllers: long runs of random port
// reads and writes of every width, with command bytes and packets drawn
// often enough that real transfers start, and DMA channel 2 reprogrammed
// at random. Nothing may crash, touch memory outside its buffers (the
// sanitizer build checks), or hold more than one block per device.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

struct HostileCase {
  const char* name;
  std::vector<uint16_t> ports;
  uint32_t seed;
};

const std::vector<uint16_t> kIdePorts = {0x1F0, 0x1F0, 0x1F0, 0x1F1, 0x1F2, 0x1F3, 0x1F4,
                                         0x1F5, 0x1F6, 0x1F7, 0x1F7, 0x3F6, 0x3F7};
const std::vector<uint16_t> kAtapiPorts = {0x170, 0x170, 0x170, 0x171, 0x172, 0x173, 0x174,
                                           0x175, 0x176, 0x177, 0x177, 0x376, 0x377};
const std::vector<uint16_t> kFloppyPorts = {0x3F2, 0x3F4, 0x3F5, 0x3F5, 0x3F5, 0x3F5, 0x3F7,
                                            0x04, 0x05, 0x81, 0x0A, 0x0B, 0x0C};

std::vector<uint16_t> AllPorts() {
  std::vector<uint16_t> all = kIdePorts;
  all.insert(all.end(), kAtapiPorts.begin(), kAtapiPorts.end());
  all.insert(all.end(), kFloppyPorts.begin(), kFloppyPorts.end());
  return all;
}

// Command bytes the controllers act on, so that a random run reaches their
// data phases rather than only their error paths.
const uint8_t kAtaCommands[] = {0x20, 0x21, 0x30, 0x31, 0x40, 0x91, 0xC4, 0xC5, 0xC6, 0xE7, 0xEC, 0x90, 0x08,
                                0xA0, 0xA1, 0xEF, 0xE5};
const uint8_t kPacketOpcodes[] = {0x00, 0x03, 0x12, 0x1A, 0x25, 0x28, 0x42, 0x43, 0x46, 0x51, 0x5A, 0xA8, 0xBD};
const uint8_t kFdcCommands[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0D, 0x0F, 0x45, 0x46, 0xC5,
                                0xC6, 0xE6, 0x8F, 0xCF, 0x13, 0x10, 0x0C};

class HostileDisks : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDisks, RandomPortTrafficStaysBounded) {
  test_support::TempDir dir;
  test_support::WriteBytes(dir.File("disc.iso"), test_support::PatternBytes(300 * 2048 + 77, 3));
  Machine m(1);
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error));
  m.MountHddC(std::make_shared<MemoryBlockDevice>(test_support::PatternBytes(2048 * 512, 1), L"c", false));
  m.MountHddD(std::make_shared<MemoryBlockDevice>(test_support::PatternBytes(256 * 512, 2), L"d", true));
  m.MountFloppy(std::make_shared<MemoryBlockDevice>(test_support::PatternBytes(2880 * 512, 4), L"a", false));
  ASSERT_TRUE(m.MountCdromIso(dir.WideFile("disc.iso"), error));

  std::mt19937 random(GetParam().seed);
  const std::vector<uint16_t>& ports = GetParam().ports;
  const size_t ramSize = m.ram.size();
  auto pick = [&](auto& table) { return table[random() % std::size(table)]; };
  for (int step = 0; step < 60000; ++step) {
    uint16_t port = ports[random() % ports.size()];
    const uint32_t width = 1u << (random() % 3);
    uint32_t value = random();
    const uint32_t roll = random() % 8;
    // A drive waiting for its packet mostly gets it, as from a driver.
    if (m.atapi.phase == 1 && roll < 6 && port >= 0x170 && port <= 0x177) port = 0x170;
    if ((port == 0x1F7 || port == 0x177) && roll < 5) value = pick(kAtaCommands);
    if (port == 0x3F5 && m.fdcCommandBytes.empty() && roll < 5) value = pick(kFdcCommands);
    if (port == 0x3F2 && roll < 6) value = 0x1C;
    if (port == 0x0B && roll < 6) value = roll < 3 ? 0x46 : 0x4A;
    if (port == 0x170 && m.atapi.phase == 1 && roll < 7) {
      // Small packet fields name sectors that exist, so reads really run.
      value = m.atapi.packetIndex == 0 ? pick(kPacketOpcodes) : random() % 4;
    }
    if (port == 0x176 && roll < 6) value &= ~0x10u;
    if ((port == 0x376 || port == 0x3F6) && roll < 6) value &= ~0x04u;
    if (random() % 3 == 0) {
      m.ReadPort(port, width);
    } else {
      m.WritePort(port, value, width);
    }
    ASSERT_LE(m.ide.Drive(0).buffer.size(), 16u * 512);
    ASSERT_LE(m.ide.Drive(1).buffer.size(), 16u * 512);
    ASSERT_LE(m.atapi.buffer.size(), 0xFFFEu);
    ASSERT_LE(m.atapi.reply.size(), 0xFFFFu);
    ASSERT_LE(m.fdcCommandBytes.size(), 9u);
    ASSERT_LE(m.fdcResults.size(), 7u);
    ASSERT_EQ(m.ram.size(), ramSize);
  }
  // Whatever the guest left behind, a reset brings every controller back.
  m.ide.Reset();
  m.atapi.Reset();
  m.ResetFdc();
  EXPECT_EQ(m.ReadPort(0x1F7, 1), 0x50u);
  EXPECT_EQ(m.ReadPort(0x177, 1), 0x50u);
  EXPECT_EQ(m.ReadPort(0x3F4, 1), 0x80u);
}

std::vector<HostileCase> Cases() {
  std::vector<HostileCase> cases;
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::string s = std::to_string(seed);
    cases.push_back({"Ide", kIdePorts, seed});
    cases.push_back({"Atapi", kAtapiPorts, seed * 7});
    cases.push_back({"Floppy", kFloppyPorts, seed * 13});
    cases.push_back({"AllControllers", AllPorts(), seed * 31});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileDisks, ::testing::ValuesIn(Cases()), [](const auto& info) {
  return std::string(info.param.name) + "Seed" + std::to_string(info.param.seed);
});

}  // namespace
}  // namespace qel
