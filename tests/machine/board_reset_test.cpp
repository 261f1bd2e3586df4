// The board's reset line: the guests pulse it through the keyboard
// controller, port 92h or a processor shutdown, and the BIOS start-up that
// follows boots again or, as the CMOS shutdown byte asks, resumes the guest
// through 0040:0067h. Boot sectors count their boots in CMOS memory, which
// a boot leaves alone. The processor is stepped by hand.
#include <string>
#include <vector>

#include "tests/machine/bios/bios_test_support.h"
#include "tests/machine/machine_test_support.h"
#include "tests/machine/state_file_support.h"

namespace qel::test_support {
namespace {

using testing_support::LoadGuest;
using testing_support::Narrow;

// Steps until done() holds or the budget is spent.
bool StepUntil(Machine& m, const std::function<bool()>& done, int budget = 200'000) {
  for (int i = 0; i < budget; ++i) {
    if (done()) return true;
    m.cpu.Step();
  }
  return done();
}

std::unique_ptr<Machine> BootPatched(const char* guest, std::initializer_list<std::pair<size_t, uint8_t>> patches) {
  std::vector<uint8_t> code = LoadGuest(guest);
  EXPECT_EQ(code.size(), kSectorSize) << guest;
  if (code.size() != kSectorSize) return nullptr;
  for (const auto& [offset, value] : patches) code[offset] = value;
  auto m = MakeBiosMachine(2, AdapterType::kVga, MakeFloppy(2880, code, true));
  std::wstring error;
  EXPECT_TRUE(m->Boot(true, error)) << Narrow(error);
  return m;
}

struct ResetCase {
  const char* name;
  uint8_t method;
  uint8_t command;
  const char* status;  // what the status text starts with
};

class BoardResetPaths : public ::testing::TestWithParam<ResetCase> {};

TEST_P(BoardResetPaths, EveryPulseBootsAgainAndTheThirdBootEnds) {
  const ResetCase& c = GetParam();
  auto m = BootPatched("board_reset.bin", {{3, c.method}, {4, c.command}});
  ASSERT_TRUE(m);
  ASSERT_TRUE(StepUntil(*m, [&] { return m->ReadPhysical16(0x600) == 3; }))
      << "boots: " << int(m->ReadCmosRegister(0x40)) << ", status: " << Narrow(m->StatusText());
  EXPECT_EQ(m->ReadCmosRegister(0x40), 3);
  EXPECT_EQ(Narrow(m->StatusText()).rfind(c.status, 0), 0u) << Narrow(m->StatusText());
  EXPECT_FALSE(m->IsSoftRestartPending());
  EXPECT_EQ(m->cpu.stopText, "");
  // The guest's own boot sector runs again each time.
  EXPECT_EQ(m->ReadPhysical8(0x7C03), c.method);
}

const ResetCase kResetCases[] = {
    {"KeyboardControllerPulseFEh", 0, 0xFE, "Restart: keyboard controller reset"},
    {"KeyboardControllerPulseF0h", 0, 0xF0, "Restart: keyboard controller reset"},
    {"KeyboardControllerPulseFAh", 0, 0xFA, "Restart: keyboard controller reset"},
    {"Port92hBitZeroRising", 1, 0, "Restart: port 92h reset"},
    {"TripleFaultInRealMode", 2, 0, "Restart: triple fault after "},
    {"TripleFaultInProtectedMode", 3, 0, "Restart: triple fault after "},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoardResetPaths, ::testing::ValuesIn(kResetCases),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

TEST(BoardReset, PulsesWithBitZeroSetAndOtherCommandsLeaveTheBoardAlone) {
  auto m = MakeBiosMachine(1);
  for (int command = 0x00; command <= 0xFF; ++command) {
    if (command == 0xD1 || command == 0x60 || command == 0xD4) continue;  // they wait for a data byte
    m->WriteKeyboardCommand(static_cast<uint8_t>(command));
    const bool pulse = command >= 0xF0 && (command & 1) == 0;
    EXPECT_EQ(m->IsSoftRestartPending(), pulse) << std::hex << command;
    m->softRestartPending.store(false);
    m->boardResetPending = false;
  }
  // Port 92h resets on the rising edge only: a bit left set resets no more.
  m->WritePort(0x92, 0x03, 1);
  EXPECT_TRUE(m->IsSoftRestartPending());
  m->softRestartPending.store(false);
  m->boardResetPending = false;
  m->WritePort(0x92, 0x03, 1);
  EXPECT_FALSE(m->IsSoftRestartPending());
  m->WritePort(0x92, 0x02, 1);
  m->WritePort(0x92, 0x03, 1);
  EXPECT_TRUE(m->IsSoftRestartPending());
  m->softRestartPending.store(false);
  m->boardResetPending = false;
  // The output port written through D1h: bit 0 is the reset line, active
  // low, and reads back set.
  m->WriteKeyboardCommand(0xD1);
  m->WriteKeyboardData(0xDF);
  EXPECT_FALSE(m->IsSoftRestartPending());
  m->WriteKeyboardCommand(0xD1);
  m->WriteKeyboardData(0xDE);
  EXPECT_TRUE(m->IsSoftRestartPending());
  EXPECT_EQ(m->kbcOutputPort & 0x01, 0x01);
}

TEST(BoardReset, ARestartThatCannotBootHaltsWithTheBootError) {
  auto m = BootPatched("board_reset.bin", {{3, 0}, {4, 0xFE}});
  ASSERT_TRUE(m);
  m->floppyA.reset();
  ASSERT_TRUE(StepUntil(*m, [&] { return m->cpu.halted != 0 && !m->IsSoftRestartPending(); }));
  EXPECT_EQ(m->StatusText(), L"Mount a floppy or HDD image first.");
  EXPECT_EQ(m->cpu.stopText, "Mount a floppy or HDD image first.");
}

struct ResumeCase {
  const char* name;
  uint8_t shutdown;
  bool resumes;
  uint8_t controllerStatus;  // after the resume: the echo reply still waits, or was flushed
};

class ShutdownByte : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ShutdownByte, DecidesBetweenResumeAndBoot) {
  const ResumeCase& c = GetParam();
  auto m = BootPatched("board_resume.bin", {{3, c.shutdown}});
  ASSERT_TRUE(m);
  // Keyboard flags 3 as the old run left them, an E0h prefix waiting: a
  // boot lays the BIOS data area afresh, a resume keeps all of it.
  m->WritePhysical8(0x496, 0x12);
  ASSERT_TRUE(StepUntil(*m, [&] {
    return m->cpu.halted != 0 && !m->IsSoftRestartPending() && !m->StatusText().empty();
  }));
  EXPECT_EQ(m->StatusText(), L"Restart: keyboard controller reset");
  if (!c.resumes) {
    EXPECT_EQ(m->ReadCmosRegister(0x41), 2) << "booted again";
    EXPECT_EQ(m->ReadPhysical16(0x600), 0) << "the boot cleared RAM";
    EXPECT_EQ(m->ReadPhysical8(0x496), 0x10) << "an enhanced keyboard, no prefix";
    return;
  }
  EXPECT_EQ(m->ReadCmosRegister(0x41), 1) << "no second boot";
  EXPECT_EQ(m->ReadPhysical16(0x602), 0x1234) << "RAM kept";
  EXPECT_EQ(m->ReadPhysical8(0x496), 0x12) << "keyboard flags 3 kept";
  EXPECT_EQ(m->ReadPhysical8(0x604), c.controllerStatus);
  EXPECT_EQ(m->ReadPhysical8(0x605), 0) << "the start-up clears the shutdown byte";
  EXPECT_EQ(m->cpu.cr0 & 1, 0u);
}

const ResumeCase kResumeCases[] = {
    {"ResumeWithoutEoi0Ah", 0x0A, true, 0x15},
    {"ResumeWithEoiAndKeyboardFlushed05h", 0x05, true, 0x14},
    {"BootForZero", 0x00, false, 0},
    {"BootForAnyOtherValue09h", 0x09, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShutdownByte, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST(BoardReset, Resume05hEndsTheInterruptsInService) {
  auto m = BootPatched("board_resume.bin", {{3, 0x05}});
  ASSERT_TRUE(m);
  // The pulse is pending; one interrupt is in service on each controller.
  ASSERT_TRUE(StepUntil(*m, [&] { return m->IsSoftRestartPending(); }));
  m->pic.master.isr = 0x01;
  m->pic.slave.isr = 0x40;
  m->PerformSoftRestart();
  EXPECT_EQ(m->pic.master.isr, 0);
  EXPECT_EQ(m->pic.slave.isr, 0);
}

TEST(BoardReset, ThePendingResetIsTakenOnTheNextStepAndCountsNoInstruction) {
  auto m = BootPatched("board_reset.bin", {{3, 0}, {4, 0xFE}});
  ASSERT_TRUE(m);
  ASSERT_TRUE(StepUntil(*m, [&] { return m->IsSoftRestartPending(); }));
  EXPECT_EQ(m->StatusText(), L"") << "nothing happens inside the instruction";
  EXPECT_EQ(m->cpu.Step(), 12);
  EXPECT_EQ(m->cpu.instructions, 0u);
  EXPECT_EQ(m->cpu.eip, 0x7C00u);
  EXPECT_EQ(m->ReadCmosRegister(0x40), 1);
}

TEST(BoardReset, ADebuggerStepOverThePulseLandsOnTheNewBoot) {
  auto m = BootPatched("board_reset.bin", {{3, 0}, {4, 0xFE}});
  ASSERT_TRUE(m);
  // Parked before its first step, so the pulse is still ahead of the guest
  // however loaded the host is.
  ASSERT_TRUE(m->StartThreadPaused());
  std::wstring error;
  for (int i = 0; i < 40 && !m->IsSoftRestartPending(); ++i) ASSERT_TRUE(m->SingleStep(error)) << Narrow(error);
  ASSERT_TRUE(m->IsSoftRestartPending());
  EXPECT_TRUE(m->SingleStep(error)) << Narrow(error);
  EXPECT_FALSE(m->IsSoftRestartPending());
  EXPECT_EQ(m->cpu.selectors[x86::kCs], 0);
  EXPECT_EQ(m->StatusText(), L"Restart: keyboard controller reset");
  m->StopThread();
}

// Keys the guest never read go with the old run: a boot of the user's, the
// soft restart and the reset line all start with empty queues.
TEST(BoardReset, NoKeyOutlivesABootOrAReset) {
  const std::pair<const char*, std::function<void(Machine&)>> restarts[] = {
      {"Boot", [](Machine& m) {
         std::wstring error;
         ASSERT_TRUE(m.Boot(true, error));
       }},
      {"SoftRestart", [](Machine& m) {
         m.softRestartPending.store(true);
         m.cpu.Step();
       }},
      {"ResetLine", [](Machine& m) {
         m.WriteKeyboardCommand(0xFE);
         m.cpu.Step();
       }},
  };
  for (const auto& [name, restart] : restarts) {
    auto m = BootPatched("board_reset.bin", {{3, 0}, {4, 0xFE}});
    ASSERT_TRUE(m);
    m->KeyInput(0x1E, 'a');
    m->KeyInput(0x9E, 0);
    m->WriteKeyboardData(0xEE);
    ASSERT_EQ(m->biosKeyQueue.size(), 1u);
    restart(*m);
    EXPECT_TRUE(m->kbcOutputQueue.empty()) << name;
    EXPECT_TRUE(m->kbcReplyQueue.empty()) << name;
    EXPECT_TRUE(m->biosKeyQueue.empty()) << name;
    EXPECT_EQ(m->ReadKeyboardStatus(), 0x14) << name;
    EXPECT_EQ(m->cpu.eip, 0x7C00u) << name;
  }
}

// A state taken with the pulse pending carries it, and the CMOS memory;
// a file from before those bytes were saved still loads, with the
// configuration bytes as the machine computes them.
TEST(BoardReset, AStateCarriesThePendingResetAndTheCmosMemory) {
  auto m = BootPatched("board_resume.bin", {{3, 0x0A}});
  ASSERT_TRUE(m);
  ASSERT_TRUE(StepUntil(*m, [&] { return m->IsSoftRestartPending(); }));
  m->WriteCmosRegister(0x10, 0x99);
  const auto path = StateTempPath("state", "pending.qst");
  std::wstring error;
  ASSERT_TRUE(m->SaveState(path.wstring(), error)) << Narrow(error);

  auto loaded = MakeBiosMachine(2, AdapterType::kVga, m->floppyA);
  ASSERT_TRUE(loaded->LoadState(path.wstring(), error)) << Narrow(error);
  EXPECT_TRUE(loaded->IsSoftRestartPending());
  EXPECT_EQ(loaded->ReadCmosRegister(0x10), 0x99);
  EXPECT_EQ(loaded->ReadCmosRegister(0x0F), 0x0A);
  ASSERT_TRUE(StepUntil(*loaded, [&] { return loaded->cpu.halted != 0 && !loaded->IsSoftRestartPending(); }));
  EXPECT_EQ(loaded->ReadPhysical16(0x602), 0x1234) << "resumed, not booted";
  EXPECT_EQ(loaded->StatusText(), L"Restart: keyboard controller reset");

  // The same file as an older build wrote it: no CMOS memory, no reset
  // line (and no shadow RAM registers after them), so the pending restart
  // is a plain boot.
  std::vector<uint8_t> bytes = ReadAll(path);
  bytes.erase(bytes.end() - 8 - kCmosSectionBytes - kShadowSectionBytes, bytes.end() - 8);
  Reseal(bytes);
  WriteAll(path, bytes);
  auto old = MakeBiosMachine(2, AdapterType::kVga, m->floppyA);
  ASSERT_TRUE(old->LoadState(path.wstring(), error)) << Narrow(error);
  EXPECT_EQ(old->ReadCmosRegister(0x10), 0x40) << "computed from the 1.44 MB floppy";
  EXPECT_EQ(old->ReadCmosRegister(0x0F), 0x00);
  ASSERT_TRUE(StepUntil(*old, [&] { return old->cpu.halted != 0 && !old->IsSoftRestartPending(); }));
  EXPECT_EQ(old->ReadCmosRegister(0x41), 1) << "booted, and the CMOS counter started over";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qel::test_support
