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
#include <initializer_list>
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

// What must hold after every step, whatever the guest did: the flags the
// 80486 keeps (bit 1 set, the reserved bits clear), a privilege level the
// mode allows, and the translation ring within its bounds, each page in it
// once (a second copy would outlive INVLPG) and each bucket counting the
// pages it holds.
testing::AssertionResult StateIsConsistent(const x86::Cpu& c) {
  if ((c.eflags & ~x86::kDefinedFlags) != x86::kFlagReserved1) {
    return testing::AssertionFailure() << "EFLAGS " << std::hex << c.eflags << " breaks its fixed bits";
  }
  const bool protectedMode = (c.cr0 & 1) != 0;
  if (c.cpl > 3) return testing::AssertionFailure() << "CPL " << int(c.cpl);
  if ((c.eflags & x86::kFlagVm) && (!protectedMode || c.cpl != 3)) {
    return testing::AssertionFailure() << "virtual-8086 mode at CPL " << int(c.cpl) << " with CR0 " << std::hex
                                       << c.cr0;
  }
  if (!protectedMode && c.cpl != 0) return testing::AssertionFailure() << "real mode at CPL " << int(c.cpl);
  if (c.tlbCount < 0 || c.tlbCount > x86::Cpu::kTlbSize || c.tlbOldest < 0 || c.tlbOldest >= x86::Cpu::kTlbSize) {
    return testing::AssertionFailure() << "translation ring of " << c.tlbCount << " from " << c.tlbOldest;
  }
  int bucketCounts[x86::Cpu::kTlbBuckets] = {};
  for (int i = 0; i < c.tlbCount; ++i) {
    const uint32_t page = c.tlb[(c.tlbOldest + i) & (x86::Cpu::kTlbSize - 1)].page;
    for (int j = 0; j < i; ++j) {
      if (c.tlb[(c.tlbOldest + j) & (x86::Cpu::kTlbSize - 1)].page == page) {
        return testing::AssertionFailure() << "page " << std::hex << page << " twice in the translation ring";
      }
    }
    ++bucketCounts[page & (x86::Cpu::kTlbBuckets - 1)];
  }
  for (int bucket = 0; bucket < x86::Cpu::kTlbBuckets; ++bucket) {
    if (bucketCounts[bucket] != c.tlbBucketCount[bucket]) {
      return testing::AssertionFailure() << "bucket " << bucket << " counts " << int(c.tlbBucketCount[bucket])
                                         << " pages, the ring holds " << bucketCounts[bucket];
    }
  }
  return testing::AssertionSuccess();
}

// Random code has no result to compare: whether it halts or runs on is its
// own affair. What this asks is that no step reaches outside the machine
// (the sanitizer builds turn any stray host access or undefined behaviour
// into a failure) and that the processor's state stays one a 486 can be in.
TEST_P(HostileGuest, RandomTablesAndCodeNeverEscape) {
  BuildRandomGuest(GetParam());
  x86::Cpu& c = Cpu();
  ASSERT_TRUE(StateIsConsistent(c));
  for (uint64_t steps = 0; steps < 20000 && !c.halted; ++steps) {
    c.Step();
    ASSERT_TRUE(StateIsConsistent(c)) << "after step " << steps << " at " << std::hex << c.segs[x86::kCs].selector
                                      << ":" << c.eip;
  }
}

// Random code seldom gets far enough to fill the translation ring, so here
// the guest's tables stay random but its code is a long run of accesses all
// over the first 4 MiB: reads anywhere, writes and page-table rewrites above
// the tables and the code, INVLPG of random pages and CR3 reloads. A page
// fault skips the access. The ring fills, evicts, loses pages and is
// flushed, and after every step it must still be whole.
TEST_P(HostileGuest, AccessesAllOverMemoryKeepTheTranslationRingWhole) {
  // Paging on, ring 0, no virtual-8086 mode.
  BuildRandomGuest(GetParam() * 4 + 1);
  x86::Cpu& c = Cpu();
  std::mt19937 random(GetParam());
  constexpr uint32_t kHandler = 0x2F000, kCode = 0x30000, kFirstFreePage = 0x40, kPages = 0x400;
  constexpr uint32_t kPageTable = 0x21000;
  // The fault handler drops the error code and returns past the access.
  constexpr uint32_t kAccessBytes = 10;
  const uint8_t handler[] = {0x83, 0xC4, 0x04, 0x83, 0x04, 0x24, kAccessBytes, 0xCF};
  std::memcpy(Ram() + kHandler, handler, sizeof handler);
  SetIdt(13, MakeGate(0x08, kHandler, 0x8E));
  SetIdt(14, MakeGate(0x08, kHandler, 0x8E));
  // Each access is written as its opcode bytes and 32-bit operands, padded
  // with NOPs to the one length the handler skips.
  uint8_t* code = Ram() + kCode;
  const auto emit = [&code](std::initializer_list<uint8_t> opcode, std::initializer_list<uint32_t> operands) {
    std::memset(code, 0x90, kAccessBytes);
    uint8_t* at = std::copy(opcode.begin(), opcode.end(), code);
    for (const uint32_t value : operands) {
      for (int i = 0; i < 4; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
    }
    code += kAccessBytes;
  };
  const auto pageAbove = [&random] {
    return kFirstFreePage + static_cast<uint32_t>(random() % (kPages - kFirstFreePage));
  };
  for (int i = 0; i < 2000; ++i) {
    const uint32_t anywhere = static_cast<uint32_t>(random() % (kPages << 12)) & ~3u;
    const uint32_t kind = random() % 20;
    if (kind < 9) {
      emit({0x8B, 0x05}, {anywhere});  // MOV EAX, [anywhere]
    } else if (kind < 15) {
      emit({0x89, 0x05}, {(pageAbove() << 12) | (anywhere & 0xFFC)});  // MOV [a page above the code], EAX
    } else if (kind < 17) {
      // MOV DWORD [the entry of a page above the code], a frame above it
      // with random rights, present seven times in eight.
      const uint32_t flags = (random() % 8 == 0) ? (random() & 6) : ((random() & 6) | 1);
      emit({0xC7, 0x05}, {kPageTable + 4 * pageAbove(), (pageAbove() << 12) | flags});
    } else if (kind < 19) {
      emit({0x0F, 0x01, 0x3D}, {anywhere});  // INVLPG [anywhere]
    } else {
      emit({0x0F, 0x22, 0xDB}, {});  // MOV CR3, EBX
    }
  }
  *code = 0xF4;
  c.regs[x86::kEbx] = c.cr3;
  c.eflags &= ~x86::kFlagIf;
  c.eip = kCode;

  ASSERT_TRUE(StateIsConsistent(c));
  for (uint64_t steps = 0; steps < 20000 && !c.halted; ++steps) {
    c.Step();
    ASSERT_TRUE(StateIsConsistent(c)) << "after step " << steps << " at " << std::hex << c.eip;
  }
  EXPECT_TRUE(c.halted);
  EXPECT_EQ(c.eip, kCode + 2000 * kAccessBytes + 1);
  // The ring went through every way a page leaves it.
  EXPECT_GT(c.tlbEvictions, 0u);
  EXPECT_GT(c.tlbInvlpgRemovals, 0u);
  EXPECT_GT(c.tlbFlushes, 0u);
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

INSTANTIATE_TEST_SUITE_P(Seeds, HostileGuest, ::testing::Range(1u, 17u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace qel::test

