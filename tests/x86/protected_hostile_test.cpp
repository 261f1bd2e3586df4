// Hostile guests: random code and random descriptor, gate, TSS and page
// tables in protected mode. Whatever the guest does, the step must stay
// inside host memory and keep stepping or stop with a text (for example a
// triple fault); the sanitizer builds turn any slip into a failure.
#include <gtest/gtest.h>

#include <random>

#include "tests/x86/protected_fixture.h"
#include "x86/cpu_inline.h"

namespace qel::test {
namespace {

class HostileGuest : public ProtectedFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(HostileGuest, RandomTablesAndCodeNeverEscape) {
  std::mt19937 random(GetParam());
  x86::Cpu& c = Cpu();
  // Random bytes over the tables, the code and a page directory area, but
  // keep the descriptors the fixture needs for CS and SS so the guest starts.
  for (uint32_t i = 0x1000 + 5 * 8; i < 0x40000; ++i) Ram()[i] = static_cast<uint8_t>(random());
  // Gates that mostly lead somewhere, so faults are delivered into more
  // random code instead of ending at once.
  static constexpr uint8_t kGateAccess[6] = {0xEE, 0xEF, 0xE6, 0xE7, 0xE5, 0x8E};
  static constexpr uint16_t kTargets[4] = {0x08, 0x18, 0x28, 0x33};
  for (int vector = 0; vector < 256; ++vector) {
    const uint32_t offset = 0x8000 + (random() % 0x30000);
    if (vector < 32) {
      SetIdt(vector, MakeGate(0x08, offset, 0x8E));
    } else {
      SetIdt(vector, MakeGate(kTargets[random() % 4], offset, kGateAccess[random() % 6]));
    }
  }
  // A TSS for stack switches, and page tables that map the first 4 MiB with
  // mostly present pages of random rights.
  SetGdt(5, MakeDescriptor(0x3000, 103 + (random() % 0x2000), 0x89, 0));
  c.LoadTr(0x28);
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t flags = (random() % 8 == 0) ? (random() & 6) : ((random() & 6) | 1);
    if (i < 0x40) flags |= 1;
    Put32(0x21000 + i * 4, (i << 12) | flags);
  }
  Put32(0x20000, 0x21007);
  for (uint32_t i = 1; i < 1024; ++i) Put32(0x20000 + i * 4, random() & ~1u);
  c.gdtr.limit = 0xFFFF;
  c.cr3 = 0x20000;
  if (GetParam() & 1) c.WriteCr0(c.cr0 | 0x80000000u);
  c.LoadLdtr(0);
  c.eip = 0x8000;
  uint64_t steps = 0;
  for (; steps < 20000 && !c.halted; ++steps) c.Step();
  // Either still running or stopped; nothing else to ask of random code.
  EXPECT_TRUE(c.halted || steps == 20000);
  EXPECT_LE(c.tlbCount, x86::Cpu::kTlbSize);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileGuest, ::testing::Range(1u, 17u));

}  // namespace
}  // namespace qel::test
