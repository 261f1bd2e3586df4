// Boot sectors that use the BIOS through the real processor: a guest INT 1Ch
// hook on the timer tick, keys from KeyInput through IRQ 1 and INT 16h, and
// the time and date with tick waiting. Time comes from a manual clock.
#include <functional>

#include "common/text.h"
#include "platform/clock.h"
#include "tests/guest_programs.h"
#include "tests/machine/bios/bios_test_support.h"
#include "tests/machine/state_file_support.h"

namespace qel::test_support {
namespace {

class BiosGuestTest : public ::testing::Test {
 protected:
  // Boots the named guest from a floppy. A test calls it through
  // ASSERT_NO_FATAL_FAILURE, so a guest that was not assembled or a boot
  // that fails ends the test with the reason.
  void BootGuest(const char* name) {
    const std::vector<uint8_t> code = ReadGuestProgram(name);
    ASSERT_FALSE(code.empty()) << name << " is missing from the assembled guest programs";
    ASSERT_EQ(code.size() % kSectorSize, 0u) << name << " is not a whole number of sectors";
    machine = MakeBiosMachine(2, AdapterType::kVga, MakeFloppy(2880, code, true));
    machine->SetClock(&clock);
    machine->SetLocalTimeSource([] {
      platform::LocalTime t;
      t.year = 2031;
      t.month = 2;
      t.day = 28;
      t.hour = 23;
      t.minute = 59;
      t.second = 58;
      return t;
    });
    std::wstring error;
    ASSERT_TRUE(machine->Boot(true, error)) << "the machine did not boot " << name << ": " << WideToUtf8(error);
  }

  // Steps the processor, moving the manual clock 1 ms and running the timer
  // tick every 2000 steps, until done() holds or the step budget is spent.
  bool RunUntil(const std::function<bool()>& done, uint64_t maxSteps = 4'000'000) {
    for (uint64_t step = 0; step < maxSteps; ++step) {
      if (done()) return true;
      machine->cpu.Step();
      if (step % 2000 == 1999) {
        clock.Advance(1'000'000);
        machine->TimerTick();
      }
      if (!machine->cpu.stopText.empty()) {
        ADD_FAILURE() << "processor stopped: " << machine->cpu.stopText;
        return false;
      }
    }
    return done();
  }

  uint16_t Word(uint32_t address) { return machine->ReadPhysical16(address); }

  // The keyboard hook program: keys arrive while the guest's INT 1Ch hook
  // spins on top of a waiting read, one is swallowed by the guest's
  // intercept and one changed by it, and each read returns once, through
  // its own frame.
  void TypeThroughKeyboardHooks() {
    auto type = [this](uint8_t scan, bool extended) {
      machine->KeyInput(scan, true, extended);
      machine->KeyInput(scan, false, extended);
    };
    auto insideTickHook = [this] { return Word(0x51E) == 1 && machine->ReadPhysical32(0x46C) > 2; };
    ASSERT_TRUE(RunUntil([this] { return machine->keyboardWaitActive; }, 100'000)) << "INT 16h did not wait";
    type(0x2D, false);  // X: swallowed by the intercept
    ASSERT_TRUE(RunUntil(insideTickHook)) << "the INT 1Ch hook did not run";
    type(0x1E, false);  // A, while the hook runs on top of the wait
    ASSERT_TRUE(RunUntil([this] { return Word(0x500) != 0; }, 200'000)) << "the first key was not read";
    EXPECT_EQ(Word(0x500), 0x1E61);
    ASSERT_TRUE(RunUntil(insideTickHook));
    type(0x48, true);  // grey Up
    ASSERT_TRUE(RunUntil([this] { return Word(0x502) != 0; }, 200'000)) << "the second key was not read";
    EXPECT_EQ(Word(0x502), 0x4800) << "function 00h reports the grey key as its keypad twin";
    ASSERT_TRUE(RunUntil(insideTickHook));
    type(0x1F, false);  // S: the intercept makes it B
    ASSERT_TRUE(RunUntil([this] { return Word(0x50A) == 0x600D; }, 200'000)) << "the third key was not read";
    EXPECT_EQ(Word(0x504), 0x3062);
    EXPECT_EQ(Word(0x508), 0x7C00) << "every read returned through its own frame";
    EXPECT_GT(Word(0x510), 0) << "INT 08h hook";
    EXPECT_EQ(Word(0x512), 10) << "INT 09h hook, once per scan code byte";
    EXPECT_EQ(Word(0x514), 3) << "INT 16h hook";
    EXPECT_GT(Word(0x516), 0) << "INT 1Ch hook";
    EXPECT_EQ(Word(0x518), 10) << "intercept calls";
    EXPECT_EQ(Word(0x51A), 1) << "swallowed codes";
    EXPECT_EQ(Word(0x524), 0x0040) << "the intercept is called with DS on the BIOS data area";
    EXPECT_EQ(Word(0x51C), 0) << "AX changed under the INT 1Ch hook";
    EXPECT_TRUE(machine->biosKeyQueue.empty());
    EXPECT_TRUE(machine->kbcOutputQueue.empty());
    // Every interrupt reached its end: the tick still counts.
    const uint32_t ticks = machine->ReadPhysical32(0x46C);
    ASSERT_TRUE(RunUntil([this, ticks] { return machine->ReadPhysical32(0x46C) > ticks + 1; }));
  }


  platform::ManualClock clock;
  std::unique_ptr<Machine> machine;
};

TEST_F(BiosGuestTest, GuestTickHookRunsOnEveryTimerTick) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_tick_hook.bin"));
  ASSERT_TRUE(RunUntil([this] { return Word(0x500) == 0x600D; })) << "the hook did not run three times";
  EXPECT_EQ(Word(0x504), 3);
  // Start-up set the count from the clock's 23:59:58 (1573003 ticks).
  const uint16_t startTicks = 1573003 & 0xFFFF;
  EXPECT_GE(Word(0x502) - startTicks, 3);
  EXPECT_LE(Word(0x502) - startTicks, 4);
}

TEST_F(BiosGuestTest, KeysReachInt16ThroughTheKeyboardInterrupt) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_key_read.bin"));
  ASSERT_TRUE(RunUntil([this] { return machine->cpu.keyboardWait != 0; }, 100'000)) << "INT 16h did not wait";
  machine->KeyInput(0x1E, true, false);
  machine->KeyInput(0x1E, false, false);
  ASSERT_TRUE(RunUntil([this] { return Word(0x500) != 0; }, 200'000)) << "the first key was not read";
  EXPECT_EQ(Word(0x500), 0x1E61);
  machine->KeyInput(0x48, true, true);
  machine->KeyInput(0x48, false, true);
  ASSERT_TRUE(RunUntil([this] { return Word(0x504) == 0x600D; }, 200'000)) << "the second key was not read";
  EXPECT_EQ(Word(0x502), 0x48E0);
}

TEST_F(BiosGuestTest, KeysThroughGuestHooksOnEveryKeyboardPath) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_key_hooks.bin"));
  TypeThroughKeyboardHooks();
}

// The same program as a virtual-8086 task under a monitor that reflects
// every interrupt into the program's vector table, as EMM386 does.
TEST_F(BiosGuestTest, KeysThroughGuestHooksUnderAVirtual8086Monitor) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_key_hooks_v86.bin"));
  ASSERT_TRUE(RunUntil([this] { return (machine->cpu.eflags & 0x00020000) != 0; }, 100'000)) << "no V86 task";
  TypeThroughKeyboardHooks();
  // The program's final HLT faults into the monitor, which stops there.
  ASSERT_TRUE(RunUntil([this] { return Word(0x520) == 1; }, 100'000));
  EXPECT_EQ(machine->cpu.eflags & 0x00020000, 0u);
}

TEST_F(BiosGuestTest, TimeDateAndTickWaiting) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_time_read.bin"));
  ASSERT_TRUE(RunUntil([this] { return Word(0x50C) == 0x600D; })) << "the tick wait did not end";
  EXPECT_EQ(Word(0x500), 0x2359);
  EXPECT_EQ(Word(0x502), 0x5800);
  EXPECT_EQ(Word(0x504), 0x2031);
  EXPECT_EQ(Word(0x506), 0x0228);
  EXPECT_GE(Word(0x50A), Word(0x508) + 2);
}

TEST_F(BiosGuestTest, GuestHandlerChainsIntoTheBiosEntry) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_chain.bin"));
  ASSERT_TRUE(RunUntil([this] { return Word(0x504) == 0x600D; }, 200'000)) << "INT 11h did not return";
  EXPECT_EQ(Word(0x500), 0x0201);
  EXPECT_EQ(Word(0x502), 1);
}

TEST_F(BiosGuestTest, JumpToTheResetVectorBootsAgain) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_reset_jump.bin"));
  // The next boot finds another disk in the drive.
  machine->floppyA = MakeFloppy(2880, ReadGuestProgram("bios_marker.bin"), true);
  ASSERT_TRUE(RunUntil([this] { return Word(0x500) == 0x600D; }, 200'000)) << "no reboot";
  EXPECT_EQ(machine->ReadPhysical16(0x08 * 4), 0x0120) << "the BIOS tables were laid again";
}

// A guest whose timer handler never returns to a waiting INT 16h read and
// runs on from the HMA: the wait leaves no flag behind, and the loop runs on
// the fast path (the HMA is code like any other, only the BIOS trap pages
// take the careful step).
TEST_F(BiosGuestTest, AbandonedKeyboardWaitRunsOnAtFullSpeed) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_abandoned_wait.bin"));
  ASSERT_TRUE(RunUntil([this] { return machine->keyboardWaitActive; }, 100'000)) << "INT 16h did not wait";
  ASSERT_TRUE(RunUntil([this] { return Word(0x504) == 0x600D; }, 200'000)) << "the timer did not end the wait";
  EXPECT_EQ(machine->cpu.keyboardWait, 0);
  EXPECT_FALSE(machine->keyboardWaitActive);
  x86::Cpu& cpu = machine->cpu;
  const uint64_t careful = cpu.carefulSteps;
  const uint64_t instructions = cpu.instructions;
  for (int i = 0; i < 100'000; ++i) cpu.Step();
  EXPECT_EQ(cpu.instructions - instructions, 100'000u);
  EXPECT_EQ(cpu.selectors[x86::kCs], 0xFFFF);
  EXPECT_LE(cpu.carefulSteps - careful, 2u) << "the loop in the HMA took the careful path";
  EXPECT_GE(Word(0x500), 40'000);
  EXPECT_EQ(Word(0x506), 0);
}

// Ctrl+Break as the window sends it (Ctrl held, E0 46 E0 C6): INT 09h
// empties the BIOS buffer, leaves 0000h in it, sets bit 7 of 0471h and calls
// the guest's INT 1Bh hook once, which returns into the end of the keyboard
// interrupt; INT 16h then gives 0000h and the keys typed after it.
TEST_F(BiosGuestTest, CtrlBreakCallsTheGuestsInt1BOnceAndLeavesAZeroKey) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_break_pause.bin"));
  ASSERT_TRUE(RunUntil([this] { return Word(0x530) == 0x600D; }, 100'000)) << "the hook was not installed";
  auto taken = [this] { return machine->kbcOutputQueue.empty(); };
  machine->KeyInput(0x1E, true, false);
  machine->KeyInput(0x1E, false, false);
  machine->KeyInput(0x30, true, false);
  ASSERT_TRUE(RunUntil(taken, 100'000));
  ASSERT_EQ(machine->biosKeyQueue.size(), 2u) << "the guest reads no keys yet";
  const KeyCode ctrl[] = {{0x1D, Keystroke::kTranslated, 0}};
  const KeyCode ctrlBreak[] = {{0xE0, Keystroke::kNone, 0}, {0x46, Keystroke::kNone, 0},
                               {0xE0, Keystroke::kNone, 0}, {0xC6, Keystroke::kNone, 0}};
  const KeyCode ctrlUp[] = {{0x9D, Keystroke::kTranslated, 0}};
  machine->KeyCodesInput(ctrl, 1);
  machine->KeyCodesInput(ctrlBreak, 4);
  machine->KeyCodesInput(ctrlUp, 1);
  ASSERT_TRUE(RunUntil([&] { return taken() && Word(0x510) != 0; }, 200'000)) << "INT 1Bh was not called";
  const uint16_t loops = Word(0x520);
  ASSERT_TRUE(RunUntil([&] { return Word(0x520) > loops + 100; }, 100'000)) << "the guest did not run on";
  EXPECT_EQ(Word(0x510), 1) << "one INT 1Bh call per Ctrl+Break";
  EXPECT_EQ(machine->ReadPhysical8(0x512) & 0x80, 0x80) << "0471h bit 7 was set before the call";
  EXPECT_EQ(machine->biosKeyQueue, std::deque<uint16_t>{0x0000});
  EXPECT_EQ(machine->ReadPhysical8(0x417) & 0x14, 0) << "Ctrl is up and Scroll Lock untouched";

  machine->WritePhysical8(0x540, 1);
  ASSERT_TRUE(RunUntil([this] { return Word(0x522) == 1; }, 100'000)) << "INT 16h gave nothing";
  EXPECT_EQ(Word(0x500), 0x0000);
  machine->KeyInput(0x2E, true, false);
  machine->KeyInput(0x2E, false, false);
  ASSERT_TRUE(RunUntil([this] { return Word(0x522) == 2; }, 100'000)) << "the next key was not read";
  EXPECT_EQ(Word(0x502), 0x2E63);
  EXPECT_EQ(Word(0x510), 1);
  EXPECT_EQ(machine->pic.master.isr, 0u) << "every keyboard interrupt ended";
}

// Pause holds the guest inside INT 09h with bit 3 of 0418h set while the
// clock ticks on; Shift does not end it, the next key does and is used up.
TEST_F(BiosGuestTest, PauseHoldsTheGuestUntilTheNextKeyWhichItUsesUp) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_break_pause.bin"));
  ASSERT_TRUE(RunUntil([this] { return Word(0x530) == 0x600D; }, 100'000)) << "the hook was not installed";
  machine->WritePhysical8(0x540, 1);
  const KeyCode pause[] = {{0xE1, Keystroke::kNone, 0}, {0x1D, Keystroke::kNone, 0}, {0x45, Keystroke::kNone, 0},
                           {0xE1, Keystroke::kNone, 0}, {0x9D, Keystroke::kNone, 0}, {0xC5, Keystroke::kNone, 0}};
  machine->KeyCodesInput(pause, 6);
  auto paused = [this] { return (machine->ReadPhysical8(0x418) & 0x08) != 0; };
  ASSERT_TRUE(RunUntil([&] { return paused() && machine->kbcOutputQueue.empty(); }, 100'000)) << "no pause";

  auto holds = [&](const char* what) {
    const uint16_t loops = Word(0x520);
    const uint32_t ticks = machine->ReadPhysical32(0x46C);
    RunUntil([] { return false; }, 700'000);  // 350 ms of the test clock
    EXPECT_TRUE(paused()) << what;
    EXPECT_EQ(Word(0x520), loops) << what << ": the guest ran on";
    EXPECT_GE(machine->ReadPhysical32(0x46C), ticks + 5) << what << ": the clock stopped";
    EXPECT_EQ(machine->cpu.selectors[x86::kCs], 0xF000) << what;
  };
  holds("after Pause");
  machine->KeyInput(0x2A, true, false);
  machine->KeyInput(0x2A, false, false);
  holds("after Shift");
  EXPECT_EQ(machine->ReadPhysical8(0x417) & 0x03, 0) << "Shift went down and up meanwhile";

  machine->KeyInput(0x10, true, false);  // q ends the pause
  machine->KeyInput(0x10, false, false);
  ASSERT_TRUE(RunUntil([&] { return !paused(); }, 100'000)) << "the pause did not end";
  const uint16_t loops = Word(0x520);
  ASSERT_TRUE(RunUntil([&] { return Word(0x520) > loops + 100; }, 100'000)) << "the guest did not run on";
  machine->KeyInput(0x11, true, false);  // w
  machine->KeyInput(0x11, false, false);
  ASSERT_TRUE(RunUntil([this] { return Word(0x522) != 0; }, 100'000)) << "no key was read";
  EXPECT_EQ(Word(0x522), 1);
  EXPECT_EQ(Word(0x500), 0x1177) << "the key that ended the pause was used up";
  EXPECT_EQ(machine->pic.master.isr, 0u) << "every keyboard interrupt ended";
}

// A guest reads keyboard flags 3 and prints it: start-up names a 101/102-key
// keyboard there, and so does every start after it, Ctrl+Alt+Del and the
// soft restart, whatever the run before left in the byte. A saved state
// carries the byte as the guest left it.
TEST_F(BiosGuestTest, EveryStartNamesAnEnhancedKeyboard) {
  ASSERT_NO_FATAL_FAILURE(BootGuest("bios_keyboard_kind.bin"));
  auto screen = [this] {
    std::string text;
    for (uint32_t cell = 0; cell < 80 * 25; ++cell) {
      const uint8_t ch = machine->ReadPhysical8(0xB8000 + cell * 2);
      text += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : ' ';
    }
    return text;
  };
  auto started = [&](const char* what) {
    ASSERT_TRUE(RunUntil([this] { return Word(0x502) == 0x600D; }, 400'000)) << what << ": the guest did not start";
    EXPECT_EQ(machine->ReadPhysical8(0x500), 0x10) << what;
    const std::string text = screen();
    EXPECT_NE(text.find("0496h=10"), std::string::npos) << what << ": " << text;
    EXPECT_EQ(text.find("0496h="), text.rfind("0496h=")) << what << ": the old screen is gone";
  };
  // What the old run leaves behind: no keyboard named, and no marker.
  auto spoil = [this] {
    machine->WritePhysical8(0x496, 0x00);
    machine->WritePhysical16(0x502, 0);
  };
  started("power-on");

  spoil();
  machine->KeyInput(0x1D, true, false);
  machine->KeyInput(0x38, true, false);
  machine->KeyInput(0x53, true, true);
  started("Ctrl+Alt+Del");
  EXPECT_EQ(WideToUtf8(machine->StatusText()), "Restart: Ctrl+Alt+Del");

  spoil();
  machine->softRestartPending.store(true);
  started("soft restart");

  // An E0h prefix waiting: the state keeps both bits.
  machine->ProcessKeyboardScanCode(0xE0);
  ASSERT_EQ(machine->ReadPhysical8(0x496), 0x12);
  const auto path = StateTempPath("state", "keyboard.qst");
  std::wstring error;
  ASSERT_TRUE(machine->SaveState(path.wstring(), error)) << WideToUtf8(error);
  auto loaded = MakeBiosMachine();
  loaded->WritePhysical8(0x496, 0);
  ASSERT_TRUE(loaded->LoadState(path.wstring(), error)) << WideToUtf8(error);
  std::filesystem::remove(path);
  EXPECT_EQ(loaded->ReadPhysical8(0x496), 0x12);
  EXPECT_EQ(loaded->ProcessKeyboardScanCode(0x48), 0x48E0) << "the grey Up the prefix began";
  EXPECT_EQ(loaded->ReadPhysical8(0x496), 0x10);
}

}  // namespace
}  // namespace qel::test_support
