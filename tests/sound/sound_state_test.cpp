// The sound card's section of a save state: a busy card comes back field
// for field, damaged fields are refused, and whatever a guest does to the
// card, the file it saves loads again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/save_state.h"
#include "common/text.h"
#include "machine/machine.h"
#include "tests/machine/state_file_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Section 12 with its three vectors empty, and sections 13 to 15 after it.
constexpr size_t kSoundSectionBytes = 3192;
// The counter section after the sound section is 120 bytes. SetUp subtracts it, with the other
// trailing sections, to find where the sound section starts.
constexpr size_t kCounterSectionBytes = 15 * 8;
using test_support::kCmosSectionBytes;
using test_support::kShadowSectionBytes;

using test_support::ReadAll;
using test_support::Reseal;
using test_support::WriteAll;

fs::path TempPath(const std::string& name) { return test_support::StateTempPath("sound", name); }

// Builds a machine with argument 1. Initialize is only an expectation here, so a failed start is
// reported and the test still receives the machine.
std::unique_ptr<Machine> NewMachine() {
  auto m = std::make_unique<Machine>(1);
  std::wstring error;
  EXPECT_TRUE(m->Initialize(error)) << WideToUtf8(error);
  return m;
}

// Returns the result as well as expecting it, so a caller can ASSERT on it and stop before loading
// a file that was never written.
bool Save(Machine& m, const fs::path& path) {
  std::wstring error;
  const bool ok = m.SaveState(path.wstring(), error);
  EXPECT_TRUE(ok) << WideToUtf8(error);
  return ok;
}

// An empty string means the load succeeded. Otherwise it is the loader's message in UTF-8, which
// tests compare with exact texts.
std::string Load(Machine& m, const fs::path& path) {
  std::wstring error;
  return m.LoadState(path.wstring(), error) ? std::string() : WideToUtf8(error);
}

TEST(SoundState, ABusyCardComesBack) {
  auto m = NewMachine();
  {
    // The lock is held while the ports are written and the fields are set directly. It is released
    // before the save.
    std::lock_guard<MachineMutex> guard(m->machineLock);
    // E1h queues two reply bytes. Nothing reads them, so the saved FIFO holds 2.
    m->WritePort(0x22C, 0xE1, 1);        // two bytes waiting
    m->WritePort(0x22C, 0x40, 1);
    // The expected rate 22222 follows from the time constant: 1000000 / (256 - D3h) = 1000000 / 45
    // = 22222.
    m->WritePort(0x22C, 0xD3, 1);        // 22727 Hz
    // 48h takes its block length minus one, low byte first. FFh then 00h gives 00FFh + 1 = 256,
    // the playbackBlockLength checked after the load.
    m->WritePort(0x22C, 0x48, 1);        // block length 0100h, then half an argument pair
    m->WritePort(0x22C, 0xFF, 1);
    m->WritePort(0x22C, 0x00, 1);
    // Only the first of 80h's two argument bytes is sent, so the machine is saved mid-command:
    // currentCommand 80h, arguments {34h}, expectedArguments 2.
    m->WritePort(0x22C, 0x80, 1);        // silence: waits for its second byte
    m->WritePort(0x22C, 0x34, 1);
    // 224h selects mixer register 22h, and 225h writes DDh into it.
    m->WritePort(0x224, 0x22, 1);
    m->WritePort(0x225, 0xDD, 1);
    // 38Ah/38Bh reach the second register bank, so register 05h there becomes 01h. It is checked
    // as registers[1][0x05].
    m->WritePort(0x38A, 0x05, 1);        // OPL3 mode
    m->WritePort(0x38B, 0x01, 1);
    m->WritePort(0x388, 0xA3, 1);
    m->WritePort(0x389, 0x41, 1);
    m->WritePort(0x388, 0xB3, 1);        // key on, channel 3
    m->WritePort(0x389, 0x32, 1);
    m->WritePort(0x388, 0x02, 1);
    m->WritePort(0x389, 0x80, 1);
    // Fields that the port sequence above does not reach are set directly, so the round trip
    // covers them too.
    m->soundBlaster.fetchBuffer = {1, 2, 3, 4};
    m->soundBlaster.fetchPosition = 2;
    m->soundBlaster.opl.level[6] = 0.5;
  }
  const fs::path path = TempPath("busy.qst");
  ASSERT_TRUE(Save(*m, path));
  auto fresh = NewMachine();
  ASSERT_EQ(Load(*fresh, path), "");
  const SoundBlaster& a = m->soundBlaster;
  const SoundBlaster& b = fresh->soundBlaster;
  // outputFifo, fetchBuffer and portWrites are compared with the saving machine's values rather
  // than with literals.
  EXPECT_EQ(b.outputFifo, a.outputFifo);
  EXPECT_EQ(b.outputFifo.size(), 2u);
  EXPECT_EQ(b.currentCommand, 0x80);
  EXPECT_EQ(b.arguments, (std::vector<uint8_t>{0x34}));
  EXPECT_EQ(b.expectedArguments, 2);
  EXPECT_EQ(b.sampleRate, 22222u);
  EXPECT_EQ(b.timeConstant, 0xD3);
  EXPECT_EQ(b.playbackBlockLength, 256u);
  EXPECT_EQ(b.mixer[0x22], 0xDD);
  EXPECT_EQ(b.opl.registers[1][0x05], 0x01);
  EXPECT_EQ(b.opl.registers[0][0xA3], 0x41);
  EXPECT_EQ(b.opl.keyOn[3], 1);
  EXPECT_EQ(b.opl.timer1Value, 0x80);
  EXPECT_EQ(b.opl.level[6], 0.5);
  EXPECT_EQ(b.fetchBuffer, a.fetchBuffer);
  EXPECT_EQ(b.fetchPosition, 2u);
  EXPECT_EQ(b.commandCounts[0xE1], 1u);
  EXPECT_EQ(b.portWrites[0x0C], a.portWrites[0x0C]);
  // The restored timerStart[0] only has to be non-zero, not equal to the saving machine's value.
  EXPECT_NE(b.opl.timerStart[0], 0);
  fs::remove(path);
}

// A forced interrupt that the guest has not yet acknowledged: the loaded
// machine holds it on line 7 with its count, 22Eh takes it back there, and
// the next F2h comes again.
TEST(SoundState, AForcedInterruptAwaitingItsAcknowledgementComesBack) {
  auto m = NewMachine();
  {
    std::lock_guard<MachineMutex> guard(m->machineLock);
    // With every master line masked, the F2h request stays in IRR instead of being delivered. It
    // is therefore still pending when the state is saved.
    m->WritePort(0x21, 0xFF, 1);  // every master line masked: the request waits
    m->WritePort(0x22C, 0xF2, 1);
    ASSERT_EQ(m->pic.master.irr & 0xA0, 0x80);
  }
  const fs::path path = TempPath("forced.qst");
  ASSERT_TRUE(Save(*m, path));
  auto fresh = NewMachine();
  ASSERT_EQ(Load(*fresh, path), "");
  std::lock_guard<MachineMutex> guard(fresh->machineLock);
  const SoundBlaster& b = fresh->soundBlaster;
  EXPECT_TRUE(b.irqPending);
  EXPECT_EQ(b.raisedLine, 7u);
  EXPECT_EQ(b.forcedInterrupts, 1u);
  EXPECT_EQ(b.commandCounts[0xF2], 1u);
  EXPECT_EQ(fresh->pic.master.irr & 0xA0, 0x80);
  // Reading 22Eh acknowledges the interrupt. irqPending clears and IRR bit 7 drops.
  fresh->ReadPort(0x22E, 1);
  EXPECT_FALSE(b.irqPending);
  EXPECT_EQ(fresh->pic.master.irr & 0x80, 0x00);
  fresh->WritePort(0x22C, 0xF2, 1);
  EXPECT_EQ(fresh->pic.master.irr & 0xA0, 0x80);
  EXPECT_EQ(b.forcedInterrupts, 2u);
  fs::remove(path);
}

// Each test saves one good file from a fresh machine and finds the sound section in it, so each
// case overwrites a single field of a known file.
class SoundStateDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = NewMachine();
    ASSERT_TRUE(Save(*m, TempPath("good.qst")));
    good = ReadAll(TempPath("good.qst"));
    // The sound section lies before the shadow, CMOS and counter sections and the last 8 bytes, so
    // its start is the file size minus all of them. This holds because a fresh machine saves the
    // three vectors empty, which gives the fixed 3192.
    section = good.size() - 8 - kShadowSectionBytes - kCmosSectionBytes - kCounterSectionBytes - kSoundSectionBytes;
    fs::remove(TempPath("good.qst"));
  }
  // Writes the bytes to a file, loads them into a new machine and returns the load error, which is
  // empty on success.
  std::string LoadBytes(const std::vector<uint8_t>& bytes) {
    WriteAll(TempPath("bad.qst"), bytes);
    auto m = NewMachine();
    std::string error = Load(*m, TempPath("bad.qst"));
    fs::remove(TempPath("bad.qst"));
    return error;
  }
  std::vector<uint8_t> good;
  size_t section = 0;
};

TEST_F(SoundStateDamage, CraftedFieldsAreRefused) {
  // Writes v little-endian over width bytes at offset at. For example, 65 with width 8 becomes 41h
  // followed by seven zero bytes.
  auto put = [](std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Offsets within the section (its vectors empty).
  constexpr size_t kFifo = 1, kCommand = 9, kExpected = 21, kRate = 25, kDac = 31, kBlock = 41,
                   kLines = 111, kFetchPosition = 131, kPhase = 139, kSilence = 168,
                   kOplStages = 1700 + 512 + 2 + 576, kOplLevels = 1700 + 512 + 2 + 288;
  struct Case {
    const char* name;
    size_t at;
    uint64_t value;
    int width;
    const char* error;
  };
  // The double fields use IEEE 754 bit patterns: 7FF8000000000000h is a NaN, BFF0000000000000h is
  // -1.0 and 4000000000000000h is 2.0. ~0 over 8 bytes sets all 64 bits.
  const std::vector<Case> cases = {
      {"FifoOverItsCapacity", kFifo, 65, 8, "Save state queue is invalid."},
      {"FifoHuge", kFifo, ~0ull, 8, "Save state queue is invalid."},
      {"CommandBeyondAByte", kCommand, 0x100, 4, "Save state contains an invalid sound card command."},
      {"ThreeArgumentsExpected", kExpected, 3, 4, "Save state contains an invalid sound card command."},
      {"RateTooHigh", kRate, 100000, 4, "Save state contains an invalid sound card sample rate."},
      {"LevelNotFinite", kDac, 0x7FF8000000000000ull, 8, "Save state contains an invalid sound card level."},
      {"BlockOverLongest", kBlock, 65537, 8, "Save state contains an invalid sound card block."},
      {"InterruptLineBeyondSeven", kLines, 9, 4, "Save state contains an invalid sound card resource."},
      {"FetchPositionPastItsBuffer", kFetchPosition, 1, 8, "Save state contains an invalid sound card buffer."},
      {"PhaseNegative", kPhase, 0xBFF0000000000000ull, 8, "Save state contains an invalid sound card sample."},
      {"SilenceNegative", kSilence, ~0ull, 8, "Save state contains an invalid sound card silence."},
      {"EnvelopeStage", kOplStages + 5, 9, 1, "Save state contains an invalid synthesizer stage."},
      {"EnvelopeLevelAboveOne", kOplLevels, 0x4000000000000000ull, 8,
       "Save state contains an invalid synthesizer level."},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the good bytes, so exactly one field differs from the
    // loadable file.
    std::vector<uint8_t> bytes = good;
    put(bytes, section + c.at, c.value, c.width);
    Reseal(bytes);
    // The loader puts "Load state failed: " before each message. The case name in the output tells
    // which row failed.
    EXPECT_EQ(LoadBytes(bytes), std::string("Load state failed: ") + c.error) << c.name;
  }
  // The unchanged file loads.
  EXPECT_EQ(LoadBytes(good), "");
}

// A guest may write anything to the card's ports while it plays; the file
// saved after that always loads.
TEST(SoundState, WhateverAGuestDoesSavesALoadableFile) {
  // A fixed seed gives the same steps on every run, so a failing round can be reproduced.
  std::mt19937 random(20261213);
  // Besides the card's ports at 220h and 388h, the list has 02h, 03h, 0Ah, 0Bh and 83h: the ISA
  // DMA controller's channel 1 address, count, mask, mode and page registers. This lets random
  // steps set up transfers.
  const uint16_t ports[] = {0x220, 0x221, 0x222, 0x223, 0x224, 0x225, 0x226, 0x22A, 0x22C, 0x22E,
                            0x388, 0x389, 0x38A, 0x38B, 0x02, 0x03, 0x0A, 0x0B, 0x83};
  const uint8_t kCommands[] = {0x10, 0x14, 0x1C, 0x20, 0x24, 0x2C, 0x40, 0x48, 0x80, 0x90, 0x91, 0x98, 0x99,
                               0xD0, 0xD1, 0xD3, 0xD4, 0xD8, 0xDA, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE8, 0xF2};
  for (int round = 0; round < 6; ++round) {
    auto m = NewMachine();
    for (int i = 0; i < 4000; ++i) {
      std::lock_guard<MachineMutex> guard(m->machineLock);
      const uint16_t port = ports[random() % std::size(ports)];
      // About one step in three is a read, which drains replies and acknowledges interrupts
      // between the writes.
      if (random() % 3 == 0) {
        m->ReadPort(port, 1);
      } else {
        // Commands often, so that replies pile up and transfers start and run.
        const uint8_t value = (port == 0x22C && random() % 2) ? kCommands[random() % std::size(kCommands)]
                                                              : static_cast<uint8_t>(random());
        m->WritePort(port, value, 1);
      }
      // Every 50 steps the audio is pumped at a time i milliseconds past now, for example 3.95 s
      // at i = 3950, so started transfers move on.
      if (i % 50 == 0) m->soundBlaster.PumpAudio(m->HostClock().NowNs() + i * 1'000'000ll);
    }
    const fs::path path = TempPath("random.qst");
    ASSERT_TRUE(Save(*m, path));
    auto fresh = NewMachine();
    // The load only has to succeed. The round number tells which of the six failed.
    EXPECT_EQ(Load(*fresh, path), "") << "round " << round;
    fs::remove(path);
  }
}

}  // namespace
}  // namespace qel
