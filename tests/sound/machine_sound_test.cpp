// The card as the machine wires it: the speaker gate of port 61h and timer
// channel 2 heard in the capture, the card's ports at 220h through the
// machine's port map (word accesses split into bytes), and its interrupt
// reaching the interrupt controller on IRQ 7.
#include <gtest/gtest.h>

#include <memory>

#include "machine/machine.h"
#include "platform/wave_output.h"
#include "tests/machine/machine_test_support.h"
#include "tests/sound/card_fixture.h"

namespace qel {
namespace {

using testing_sound::RisingZeroCrossings;
using testing_support::kMs;
using testing_support::TestClock;

struct WiredMachine {
  WiredMachine() : m(1) {
    m.SetClock(&clock);
    std::wstring error;
    EXPECT_TRUE(m.Initialize(error));
    auto sink = std::make_unique<platform::WaveCapture>(44100 * 4);
    capture = sink.get();
    m.soundBlaster.SetWaveOutput(std::move(sink));
  }
  void Run(int64_t ns) {
    for (int64_t t = 0; t < ns; t += 2 * kMs) {
      clock.Advance(2 * kMs);
      std::lock_guard<MachineMutex> guard(m.machineLock);
      m.soundBlaster.PumpAudio(clock.NowNs());
    }
  }
  TestClock clock;
  Machine m;
  platform::WaveCapture* capture = nullptr;
};

TEST(MachineSound, SpeakerGateAndTimerChannel2Sound437Hz) {
  WiredMachine w;
  {
    std::lock_guard<MachineMutex> guard(w.m.machineLock);
    w.m.WritePort(0x43, 0xB6, 1);  // channel 2, low then high, square wave
    w.m.WritePort(0x42, 2726 & 0xFF, 1);
    w.m.WritePort(0x42, 2726 >> 8, 1);
    w.m.WritePort(0x61, 0x03, 1);
  }
  w.Run(1100 * kMs);
  std::vector<int16_t> left;
  for (size_t i = 0; i < w.capture->Samples().size(); i += 2) left.push_back(w.capture->Samples()[i]);
  ASSERT_GE(left.size(), 44100u);
  left.resize(44100);
  // 1193182 / 2726 Hz.
  EXPECT_NEAR(RisingZeroCrossings(left), 437.7, 1.5);
  {
    std::lock_guard<MachineMutex> guard(w.m.machineLock);
    w.m.WritePort(0x61, 0x00, 1);
  }
  EXPECT_FALSE(w.m.soundBlaster.SpeakerOn());
}

TEST(MachineSound, PortsAndInterruptThroughTheMachine) {
  WiredMachine w;
  std::lock_guard<MachineMutex> guard(w.m.machineLock);
  w.m.WritePort(0x226, 0x0001, 2);  // 226h = 1, 227h = 0
  w.m.WritePort(0x226, 0x00, 1);
  EXPECT_EQ(w.m.ReadPort(0x22A, 1), 0xAAu);
  w.m.WritePort(0x22C, 0xE1, 1);
  EXPECT_EQ(w.m.ReadPort(0x22A, 2), 0xFF03u) << "a word read takes 22Ah, then 22Bh";
  EXPECT_EQ(w.m.ReadPort(0x22A, 1), 0x02u);
  // Mixer through 224h/225h and the OPL status at both bases.
  w.m.WritePort(0x224, 0x22, 1);
  EXPECT_EQ(w.m.ReadPort(0x225, 1), 0x88u);
  EXPECT_EQ(w.m.ReadPort(0x388, 1) & 0xE0, 0x00u);
  EXPECT_EQ(w.m.ReadPort(0x389, 1), 0xFFu);
  // F2h raises line 5; 22Eh takes it back.
  w.m.pic.master.imr = 0x00;
  w.m.WritePort(0x22C, 0xF2, 1);
  EXPECT_TRUE(w.m.pic.HasPending());
  w.m.ReadPort(0x22E, 1);
  EXPECT_FALSE(w.m.pic.HasPending());
}

}  // namespace
}  // namespace qel
