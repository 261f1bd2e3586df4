// The trainer against a running guest: a counter that the guest lowers on
// every key is found by scanning for its values between keys, and a freeze
// then wins against the guest's own writes.
#include <gtest/gtest.h>

#include "common/text.h"
#include "debugger/trainer_scan.h"
#include "tests/guest_programs.h"
#include "tests/machine/bios/bios_test_support.h"
#include "tests/machine/machine_test_support.h"

namespace qel::test_support {
namespace {

constexpr uint32_t kCounter = 0x9000;

uint8_t CounterOf(Machine& m) {
  std::lock_guard<MachineMutex> guard(m.machineLock);
  return m.ram[kCounter];
}

TEST(TrainerGuest, ScansBetweenKeysFindTheCounterAndTheFreezeHolds) {
  const std::vector<uint8_t> code = ReadGuestProgram("lives_on_key.bin");
  ASSERT_EQ(code.size(), kSectorSize) << "lives_on_key.bin is missing from the assembled guest programs";
  auto m = MakeBiosMachine(2, AdapterType::kVga, MakeFloppy(2880, code, true));
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error)) << WideToUtf8(error);
  m->StartThread();
  ASSERT_TRUE(testing_support::WaitFor([&] {
    std::lock_guard<MachineMutex> guard(m->machineLock);
    return m->ram[0x4F0] == 1;
  }));

  // Each scan runs on a paused guest, as the trainer window runs it.
  TrainerScan scan;
  auto scanFor = [&](uint8_t value, bool first) {
    bool paused = false;
    EXPECT_TRUE(m->BeginInspection(paused, error)) << WideToUtf8(error);
    const bool ok = first ? scan.NewScan(*m, value, error) : scan.NextScan(*m, value, error);
    EXPECT_TRUE(ok) << WideToUtf8(error);
    m->EndInspection(paused);
  };
  auto pressKey = [&](uint8_t expected) {
    m->KeyInput(0x1E, 'a');
    m->KeyInput(0x9E, 0);
    ASSERT_TRUE(testing_support::WaitFor([&] { return CounterOf(*m) == expected; }))
        << "counter " << int(CounterOf(*m)) << ", expected " << int(expected);
  };

  uint8_t lives = 71;
  scanFor(lives, true);
  EXPECT_GT(scan.candidateCount, 1u);
  for (int key = 0; key < 20 && scan.candidateCount > 1; ++key) {
    pressKey(--lives);
    scanFor(lives, false);
  }
  ASSERT_EQ(scan.candidateCount, 1u);
  EXPECT_EQ(scan.CandidateAddresses(), std::vector<uint32_t>{kCounter});

  // Frozen at 99, the counter keeps that value whatever the guest writes.
  bool paused = false;
  ASSERT_TRUE(m->BeginInspection(paused, error));
  ASSERT_TRUE(m->SetFreeze(kCounter, 99, error)) << WideToUtf8(error);
  m->EndInspection(paused);
  EXPECT_EQ(CounterOf(*m), 99);
  for (int key = 0; key < 3; ++key) {
    m->KeyInput(0x1E, 'a');
    m->KeyInput(0x9E, 0);
  }
  // The guest has taken the three keys once the BIOS queue is empty again.
  ASSERT_TRUE(testing_support::WaitFor([&] {
    std::lock_guard<MachineMutex> guard(m->machineLock);
    return m->biosKeyQueue.empty() && m->kbcOutputQueue.empty();
  }));
  EXPECT_EQ(CounterOf(*m), 99);
  ASSERT_TRUE(m->BeginInspection(paused, error));
  ASSERT_TRUE(m->ClearFreezes(error));
  m->EndInspection(paused);
  pressKey(98);
  m->StopThread();
}

}  // namespace
}  // namespace qel::test_support
