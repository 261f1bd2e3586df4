// A boot sector that uses the board without the BIOS: its own timer and
// keyboard interrupt handlers, fed by the timer tick and by KeyInput, run
// on the machine thread.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "machine/machine.h"
#include "tests/machine/machine_test_support.h"

namespace qel {
namespace {

using testing_support::LoadGuest;
using testing_support::TestClock;
using testing_support::WaitFor;

TEST(BoardGuest, TimerTicksAndAKeyReachTheGuestsOwnHandlers) {
  const std::vector<uint8_t> sector = LoadGuest("board_timer_keyboard.bin");
  ASSERT_EQ(sector.size(), 512u) << "board_timer_keyboard.bin is missing from the assembled guest programs";

  TestClock clock;
  Machine m(1);
  m.SetClock(&clock);
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error));
  {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    for (size_t i = 0; i < sector.size(); ++i) m.WritePhysical8(static_cast<uint32_t>(0x7C00 + i), sector[i]);
    m.cpu.Reset();
    for (int seg = 0; seg < 6; ++seg) m.cpu.LoadRealModeSegment(seg, 0);
    m.cpu.eip = 0x7C00;
    m.cpu.eflags = 2;
    m.cpu.halted = 0;
  }
  auto guestByte = [&m](uint32_t address) {
    std::lock_guard<qel::MachineMutex> guard(m.machineLock);
    return m.ReadPhysical8(address);
  };
  m.SetCpuMegahertz(8.0);
  m.StartThread();
  ASSERT_TRUE(WaitFor([&] { return guestByte(0x7D02) == 1; })) << "no ten timer ticks";
  m.KeyInput(0x1E, true, false);
  ASSERT_TRUE(WaitFor([&] { return guestByte(0x7D02) == 2; })) << "no key";
  m.StopThread();
  EXPECT_EQ(guestByte(0x7D03), 0x1E);
  EXPECT_EQ(guestByte(0x7D04), 1);
  EXPECT_GE(guestByte(0x7D00) | (guestByte(0x7D01) << 8), 10);
}

}  // namespace
}  // namespace qel
