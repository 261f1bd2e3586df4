// Hostile guests: random code and random descriptor, gate, TSS and page
// tables in protected and virtual-8086 mode, and random code and vectors in
// real mode.
// Whatever the guest does, the step must stay inside host memory and keep
// stepping or stop with a text (for example a triple fault), and the run
// loop's chunks must leave the same machine as single steps; the sanitizer
// builds turn any slip into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "machine/machine.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "tests/x86/protected_fixture.h"
#include "x86/cpu_inline.h"

namespace qel::test {
namespace {

class HostileGuest : public ProtectedFixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Random bytes over the tables, the code and a page directory area, with
  // gates that mostly lead somewhere, a TSS and page tables of random
  // rights; paging on for odd seeds, virtual-8086 mode when bit 1 is set.
  void BuildRandomGuest(uint32_t seed);

  // Starts the machine again on a clock that stands still and a fixed time
  // of day, so what the guest reads from the timer, the clock chip and the
  // tick count depends on nothing but what it did.
  void StartOnFixedTime() {
    Machine& machine = runner.GetMachine();
    machine.SetClock(&clock);
    machine.SetLocalTimeSource([] { return platform::LocalTime{}; });
    std::wstring error;
    ASSERT_TRUE(machine.Initialize(error));
    SetUp();
  }

  platform::ManualClock clock;
};

void HostileGuest::BuildRandomGuest(uint32_t seed) {
  std::mt19937 random(seed);
  x86::Cpu& c = Cpu();
  // Keep the descriptors the fixture needs for CS and SS so the guest starts.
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
  if (seed & 1) c.WriteCr0(c.cr0 | 0x80000000u);
  c.LoadLdtr(0);
  c.eip = 0x8000;
  if (seed & 2) {
    // Virtual-8086 mode over the random bytes; interrupts and faults lead
    // into the ring-0 random code, and IRET may come back.
    c.eflags |= x86::kFlagVm | ((random() & 1) ? x86::kFlagIopl : 0u);
    c.cpl = 3;
    for (int i = 0; i < 6; ++i) c.LoadRealSegment(i, static_cast<uint16_t>(0x0800 + random() % 0x3000));
    c.eip = random() % 0x10000;
    c.regs[x86::kEsp] = random() % 0x10000;
  }
}

TEST_P(HostileGuest, RandomTablesAndCodeNeverEscape) {
  BuildRandomGuest(GetParam());
  x86::Cpu& c = Cpu();
  uint64_t steps = 0;
  for (; steps < 20000 && !c.halted; ++steps) c.Step();
  // Either still running or stopped; nothing else to ask of random code.
  EXPECT_TRUE(c.halted || steps == 20000);
  EXPECT_LE(c.tlbCount, x86::Cpu::kTlbSize);
}

// A second machine beside the test's own, built the same way.
struct SecondMachine : HostileGuest {
  SecondMachine() { SetUp(); }
  void TestBody() override {}
  using HostileGuest::BuildRandomGuest;
  using HostileGuest::StartOnFixedTime;
  using ProtectedFixture::Cpu;
  using ProtectedFixture::runner;
};

// Runs one machine by single steps and the other in the run loop's chunks
// for the same number of attempts, and expects the same processor and RAM
// behind them. The chunks are a second path through the same instructions
// (they inline the common ones, read code from a window and memory through
// the host-pointer cache), so nothing a guest does may tell them apart.
void ExpectSameEndBothWays(Machine& single, Machine& chunked, uint32_t attempts) {
  x86::Cpu& a = single.cpu;
  for (uint32_t i = 0; i < attempts && !a.halted; ++i) a.Step();
  x86::Cpu& b = chunked.cpu;
  for (uint32_t done = 0; done < attempts && !b.halted;) {
    const x86::Cpu::StepRun run = b.RunSteps(std::min<uint32_t>(2048, attempts - done));
    done += run.attempts;
    if (run.attempts == 0) break;
  }

  EXPECT_EQ(b.instructions, a.instructions);
  EXPECT_EQ(b.halted, a.halted);
  EXPECT_EQ(b.eip, a.eip);
  EXPECT_EQ(b.eflags, a.eflags);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(b.regs[r], a.regs[r]) << "register " << r;
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(b.segs[s].selector, a.segs[s].selector) << "segment " << s;
    EXPECT_EQ(b.segs[s].base, a.segs[s].base) << "segment " << s;
  }
  EXPECT_EQ(b.cr0, a.cr0);
  EXPECT_EQ(b.cr2, a.cr2);
  EXPECT_EQ(b.cr3, a.cr3);
  EXPECT_EQ(b.cpl, a.cpl);
  EXPECT_EQ(b.tlbMisses, a.tlbMisses);
  const size_t size = single.ram.size();
  ASSERT_EQ(chunked.ram.size(), size);
  size_t firstDifference = size;
  for (size_t i = 0; i < size && firstDifference == size; ++i) {
    if (single.ram.data()[i] != chunked.ram.data()[i]) firstDifference = i;
  }
  EXPECT_EQ(firstDifference, size) << "RAM differs first at " << std::hex << firstDifference;
}

TEST_P(HostileGuest, RandomCodeEndsAlikeInChunksAndSingleSteps) {
  StartOnFixedTime();
  BuildRandomGuest(GetParam());
  SecondMachine chunked;
  chunked.StartOnFixedTime();
  chunked.BuildRandomGuest(GetParam());
  ExpectSameEndBothWays(runner.GetMachine(), chunked.runner.GetMachine(), 20000);
}

// The same in real mode: random code from 1000:0000 on, and interrupt
// vectors that lead into it or to the BIOS.
TEST_P(HostileGuest, RandomRealModeCodeEndsAlikeInChunksAndSingleSteps) {
  GuestRunner runners[2] = {GuestRunner(4), GuestRunner(4)};
  platform::ManualClock clocks[2];
  for (int i = 0; i < 2; ++i) {
    Machine& machine = runners[i].GetMachine();
    machine.SetClock(&clocks[i]);
    machine.SetLocalTimeSource([] { return platform::LocalTime{}; });
    std::wstring error;
    ASSERT_TRUE(machine.Initialize(error));
    ASSERT_TRUE(runners[i].Load({0xF4}));
    std::mt19937 random(GetParam());
    uint8_t* ram = machine.ram.data();
    for (uint32_t a = 0x500; a < 0x7C00; ++a) ram[a] = static_cast<uint8_t>(random());
    for (uint32_t a = 0x10000; a < 0x30000; ++a) ram[a] = static_cast<uint8_t>(random());
    for (uint32_t vector = 0; vector < 256; ++vector) {
      if (random() % 2) continue;
      const uint32_t target = 0x10000000u | (random() % 0x10000);
      std::memcpy(ram + vector * 4, &target, 4);
    }
    x86::Cpu& cpu = machine.cpu;
    cpu.LoadRealModeSegment(x86::kCs, 0x1000);
    cpu.eip = 0;
    cpu.eflags = 2 | (random() % 2 ? 0x200u : 0u);
  }
  ExpectSameEndBothWays(runners[0].GetMachine(), runners[1].GetMachine(), 20000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileGuest, ::testing::Range(1u, 17u));

}  // namespace
}  // namespace qel::test

