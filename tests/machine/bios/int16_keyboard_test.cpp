#include <vector>
#include <initializer_list>

#include "tests/machine/bios/bios_test_support.h"

namespace qel::test_support {
namespace {

void Call16(Machine& m, uint16_t ax, uint16_t cx = 0) {
  m.cpu.regs[x86::kEax] = ax;
  m.cpu.regs[x86::kEcx] = cx;
  m.ServiceBiosInterrupt(0x16);
}

// The BIOS keys a run of scan codes makes as INT 09h sees them.
std::vector<uint16_t> Feed(Machine& m, std::initializer_list<uint8_t> codes) {
  std::vector<uint16_t> keys;
  for (uint8_t code : codes) {
    if (const uint16_t key = m.ProcessKeyboardScanCode(code); key != 0) keys.push_back(key);
  }
  return keys;
}

TEST(Int16Test, StoredKeysComeBackInOrder) {
  auto m = MakeBiosMachine();
  Call16(*m, 0x0100);
  EXPECT_TRUE(Zero(*m));
  Call16(*m, 0x0500, 0x1E61);
  EXPECT_EQ(Al(*m), 0);
  Call16(*m, 0x0500, 0x3062);
  Call16(*m, 0x0100);
  EXPECT_FALSE(Zero(*m));
  EXPECT_EQ(Ax(*m), 0x1E61);
  Call16(*m, 0x0000);
  EXPECT_EQ(Ax(*m), 0x1E61);
  Call16(*m, 0x1000);
  EXPECT_EQ(Ax(*m), 0x3062);
  Call16(*m, 0x1100);
  EXPECT_TRUE(Zero(*m));
  EXPECT_EQ(m->cpu.halted, 0);
}

TEST(Int16Test, EnhancedMarkerIsHiddenFromTheOriginalFunctions) {
  struct Case {
    uint16_t key;
    uint16_t function;
    uint16_t result;
  };
  const Case cases[] = {
      {0x48E0, 0x0000, 0x4800}, {0x48E0, 0x1000, 0x48E0}, {0x48E0, 0x0100, 0x4800}, {0x48E0, 0x1100, 0x48E0},
      {0xE00D, 0x0000, 0x1C0D}, {0xE02F, 0x0000, 0x352F}, {0xE00D, 0x1000, 0xE00D}, {0x1E61, 0x0000, 0x1E61},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    Call16(*m, 0x0500, c.key);
    Call16(*m, c.function);
    EXPECT_EQ(Ax(*m), c.result) << std::hex << c.key << " function " << c.function;
  }
}

TEST(Int16Test, TheRingHoldsFifteenKeysAndThenAnswersFull) {
  auto m = MakeBiosMachine();
  for (uint16_t i = 0; i < 15; ++i) {
    Call16(*m, 0x0500, static_cast<uint16_t>(0x1000 + i));
    ASSERT_EQ(Al(*m), 0) << i;
  }
  Call16(*m, 0x0500, 0x2000);
  EXPECT_EQ(Al(*m), 1);
  // A key from the keyboard finds it full too and is dropped.
  m->KeyInput(0x1E, 'a');
  Call16(*m, 0x0000);
  EXPECT_EQ(Ax(*m), 0x1000);
  Call16(*m, 0x0500, 0x2001);
  EXPECT_EQ(Al(*m), 0);
  for (uint16_t i = 1; i < 15; ++i) {
    Call16(*m, 0x0000);
    EXPECT_EQ(Ax(*m), 0x1000 + i);
  }
  Call16(*m, 0x0000);
  EXPECT_EQ(Ax(*m), 0x2001);
  Call16(*m, 0x0100);
  EXPECT_TRUE(Zero(*m));
}

TEST(Int16Test, TheBdaRingIsLeftAsStartUpSetIt) {
  auto m = MakeBiosMachine();
  m->KeyInput(0x1E, 'a');
  Call16(*m, 0x0500, 0x1234);
  EXPECT_EQ(m->ReadPhysical16(0x41A), 0x001E);
  EXPECT_EQ(m->ReadPhysical16(0x41C), 0x001E);
  Call16(*m, 0x0000);
  EXPECT_EQ(Ax(*m), 0x1E61);
}

TEST(Int16Test, EmptyReadStartsTheWait) {
  auto m = MakeBiosMachine();
  SetCsIp(*m, 0x1000, 0x0102);  // just after an INT 16h instruction
  m->cpu.regs[x86::kEax] = 0x1000;
  m->ServiceBiosInterrupt(0x16);
  EXPECT_EQ(m->cpu.halted, 1);
  EXPECT_EQ(m->cpu.keyboardWait, 1);
  EXPECT_TRUE(m->keyboardWaitActive);
  EXPECT_EQ(Ax(*m), 0x1000);
  // The read waits on its BIOS entry with the frame the INT would have pushed.
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0158);
  EXPECT_EQ(Sp(*m), 0x7000 - 6);
  // A key from the host is taken on the processor's next visit of the entry.
  m->KeyInput(0x48, 0xE0);
  EXPECT_EQ(Ax(*m), 0x1000) << "the window thread touches no register";
  for (int i = 0; i < 8 && Cs(*m) != 0x1000; ++i) m->cpu.Step();
  EXPECT_EQ(Ax(*m), 0x48E0);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(m->cpu.keyboardWait, 0);
  EXPECT_FALSE(m->keyboardWaitActive);
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0102);
  EXPECT_EQ(Sp(*m), 0x7000);
}

TEST(Int16Test, ShiftFlagFunctions) {
  auto m = MakeBiosMachine();
  m->WritePhysical8(0x417, 0x43);
  m->WritePhysical8(0x418, 0x05);
  Call16(*m, 0x0200);
  EXPECT_EQ(Al(*m), 0x43);
  Call16(*m, 0x1200);
  EXPECT_EQ(Ax(*m), 0x0543);
  Call16(*m, 0x0300);
  EXPECT_EQ(Ax(*m), 0x0300);
  m->cpu.eflags = 0x0202;
  Call16(*m, 0x4200);
  EXPECT_TRUE(Zero(*m));
}

TEST(Int09Test, ScanCodesTranslateToBiosKeys) {
  struct Case {
    std::initializer_list<uint8_t> codes;
    uint16_t key;  // 0: no key
    const char* what;
  };
  const Case cases[] = {
      {{0x1E, 0x9E}, 0x1E61, "a"},
      {{0x2A, 0x1E, 0x9E, 0xAA}, 0x1E41, "Shift-a"},
      {{0x36, 0x02, 0x82, 0xB6}, 0x0221, "right Shift-1"},
      {{0x3A, 0xBA, 0x1E}, 0x1E41, "Caps Lock then a"},
      {{0x3A, 0xBA, 0x2A, 0x1E}, 0x1E61, "Caps Lock and Shift cancel"},
      {{0x3A, 0xBA, 0x02}, 0x0231, "Caps Lock leaves digits"},
      {{0x1D, 0x2E, 0xAE, 0x9D}, 0x2E03, "Ctrl-c"},
      {{0x38, 0x2D, 0xAD, 0xB8}, 0x2D00, "Alt-x"},
      {{0x38, 0x04, 0x84, 0xB8}, 0x7A00, "Alt-3"},
      {{0x1C}, 0x1C0D, "Enter"},
      {{0x01}, 0x011B, "Esc"},
      {{0x0E}, 0x0E08, "Backspace"},
      {{0x39}, 0x3920, "space"},
      {{0x3B}, 0x3B00, "F1"},
      {{0x2A, 0x44}, 0x5D00, "Shift-F10"},
      {{0x1D, 0x3C}, 0x5F00, "Ctrl-F2"},
      {{0x38, 0x3D}, 0x6A00, "Alt-F3"},
      {{0x58}, 0x8600, "F12"},
      {{0x48}, 0x4800, "keypad 8 without Num Lock"},
      {{0x45, 0xC5, 0x48}, 0x4838, "keypad 8 with Num Lock"},
      {{0x45, 0xC5, 0x2A, 0x48}, 0x4800, "Shift undoes Num Lock"},
      {{0xE0, 0x48, 0xE0, 0xC8}, 0x48E0, "grey Up"},
      {{0x45, 0xC5, 0xE0, 0x2A, 0xE0, 0x48}, 0x48E0, "grey Up under Num Lock with the faked Shift"},
      {{0xE0, 0x1C}, 0xE00D, "keypad Enter"},
      {{0xE0, 0x35}, 0xE02F, "keypad slash"},
      {{0xE0, 0x1D, 0xE0, 0x4D}, 0x74E0, "right Ctrl-grey Right"},
      {{0x38, 0xE0, 0x53}, 0xA300, "Alt-grey Delete"},
      {{0x2A}, 0, "Shift alone"},
      {{0x9E}, 0, "a release"},
      {{0x3A}, 0, "Caps Lock alone"},
      {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0, "Pause"},
      {{0xFA, 0xAA, 0xEE, 0xFE, 0x00}, 0, "controller replies"},
      {{0x7F}, 0, "a code outside the table"},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    const std::vector<uint16_t> keys = Feed(*m, c.codes);
    if (c.key == 0) {
      EXPECT_TRUE(keys.empty()) << c.what;
    } else {
      ASSERT_EQ(keys.size(), 1u) << c.what;
      EXPECT_EQ(keys[0], c.key) << c.what;
    }
    EXPECT_TRUE(m->biosKeyQueue.empty()) << c.what << ": INT 09h queues no key of its own";
  }
}

// Keyboard flags 3 (0496h) keeps start-up's enhanced-keyboard bit under
// every prefix and holds a prefix only while its code is unfinished.
TEST(Int09Test, ShiftAndLockFlagsFollowTheKeys) {
  struct Case {
    std::initializer_list<uint8_t> codes;
    uint8_t flags1;
    uint8_t flags3;
    const char* what;
  };
  const Case cases[] = {
      {{0x2A}, 0x02, 0x10, "left Shift held"},
      {{0x2A, 0xAA}, 0x00, 0x10, "left Shift released"},
      {{0x36, 0x1D, 0x38}, 0x0D, 0x10, "right Shift, Ctrl, Alt held"},
      {{0x3A}, 0x40, 0x10, "Caps Lock on"},
      {{0x3A, 0xBA}, 0x40, 0x10, "Caps Lock release keeps it"},
      {{0x3A, 0xBA, 0x3A, 0xBA}, 0x00, 0x10, "Caps Lock twice"},
      {{0x3A, 0x3A, 0x3A}, 0x40, 0x10, "held Caps Lock repeats without toggling"},
      {{0x45, 0xC5, 0x46, 0xC6}, 0x30, 0x10, "Num and Scroll Lock"},
      {{0xE0, 0x2A}, 0x00, 0x10, "faked Shift"},
      {{0xE0, 0x1D}, 0x04, 0x10, "right Ctrl"},
      {{0xE0}, 0x00, 0x12, "E0h waiting for its code"},
      {{0xE0, 0x48, 0xE0, 0xC8}, 0x00, 0x10, "grey Up made and broken"},
      {{0xE1, 0x1D}, 0x00, 0x11, "inside the Pause sequence"},
      {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0x00, 0x10, "Pause touches nothing"},
      {{0xE0, 0x46, 0xE0, 0xC6}, 0x00, 0x10, "Ctrl+Break toggles no Scroll Lock"},
      {{0x52, 0xD2}, 0x80, 0x10, "Insert toggles"},
      {{0xFA, 0xEE}, 0x00, 0x10, "replies"},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    Feed(*m, c.codes);
    EXPECT_EQ(m->ReadPhysical8(0x417), c.flags1) << c.what;
    EXPECT_EQ(m->ReadPhysical8(0x496), c.flags3) << c.what;
  }
}

// The keyboard's answers reach INT 09h through IRQ 1 like scan codes; the
// BIOS notes the acknowledge and makes no keystroke of them, and the key
// typed next comes through as usual.
TEST(Int09Test, RepliesAreTakenWithoutAKeystrokeAndTheAcknowledgeIsNoted) {
  auto m = MakeBiosMachine();
  m->KeyInput(0x2A, true, false);  // left Shift held
  m->ServiceBiosInterrupt(0x09);
  m->WritePort(0x60, 0xFF, 1);  // reset: FAh, then the self-test's AAh
  EXPECT_NE(m->pic.master.irr & 0x02, 0);
  m->ServiceBiosInterrupt(0x09);
  m->ServiceBiosInterrupt(0x09);
  EXPECT_EQ(m->ReadPhysical8(0x497) & 0x30, 0x10);
  EXPECT_EQ(m->ReadPhysical8(0x417) & 0x02, 0x02) << "the self-test's AAh is no Shift release";
  EXPECT_TRUE(m->biosKeyQueue.empty());
  EXPECT_EQ(m->ReadPort(0x64, 1) & 1, 0u);
  m->KeyInput(0x1E, true, false);
  m->ServiceBiosInterrupt(0x09);
  Call16(*m, 0x1000);
  EXPECT_EQ(Ax(*m), 0x1E41);
  // A request to send the command again has its own flag.
  m->ProcessKeyboardScanCode(0xFE, true);
  EXPECT_EQ(m->ReadPhysical8(0x497) & 0x30, 0x30);
}

TEST(Int09Test, KeyboardInterruptsRunBeforeAWaitingReadCompletes) {
  auto m = MakeBiosMachine();
  SetCsIp(*m, 0x1000, 0x0102);
  m->cpu.regs[x86::kEax] = 0x0000;
  m->ServiceBiosInterrupt(0x16);
  ASSERT_EQ(m->cpu.halted, 1);
  m->KeyInput(0x2A, 0);
  m->KeyInput(0x1E, 'A');
  for (int i = 0; i < 8 && Cs(*m) != 0x1000; ++i) m->cpu.Step();
  EXPECT_EQ(Ax(*m), 0x1E41);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_FALSE(m->keyboardWaitActive);
  // INT 09h took both bytes from the controller and kept the shift state.
  EXPECT_EQ(m->ReadPhysical8(0x417) & 0x02, 0x02);
  EXPECT_EQ(m->ReadPort(0x64, 1) & 1, 0u);
  EXPECT_TRUE(m->biosKeyQueue.empty());
  EXPECT_EQ(m->pic.master.isr, 0u);
}

// Under a protected-mode monitor the BIOS keyboard interrupt, reflected to
// its entry, still takes the byte from the controller and keeps the shift
// state; the end of interrupt is left to the stub the guest runs next.
TEST(Int09Test, VirtualModeServiceReadsThePort) {
  auto m = MakeBiosMachine();
  m->cpu.cr0 |= 1;
  m->cpu.eflags |= 0x00020000;
  PushFrame(*m, 0x0202, 0x1000, 0x0300);
  SetCsIp(*m, 0xF000, 0x0124);
  m->KeyInput(0x2A, 0);
  ASSERT_TRUE(m->ServiceBiosTrap(0xF000, 0x0124));
  EXPECT_EQ(m->ReadPhysical8(0x417) & 0x02, 0x02);
  EXPECT_TRUE(m->kbcOutputQueue.empty());
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0900);
}

// Bytes into the controller as one host key event (the window's way), then
// INT 09h for each, as the processor would take IRQ 1.
void Press(Machine& m, std::initializer_list<uint8_t> codes) {
  std::vector<KeyCode> event;
  for (uint8_t code : codes) event.push_back({code, Keystroke::kTranslated, 0});
  m.KeyCodesInput(event.data(), event.size());
  for (int guard = 0; guard < 64 && !m.kbcOutputQueue.empty(); ++guard) m.ServiceBiosInterrupt(0x09);
}

TEST(Int09Test, CtrlAltDelStoresTheWarmStartWordAndRestarts) {
  struct Case {
    const char* what;
    std::initializer_list<uint8_t> codes;
    bool restart;
  };
  const Case cases[] = {
      {"grey Del", {0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}, true},
      {"keypad Del", {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}, true},
      {"right Ctrl and right Alt", {0xE0, 0x1D, 0xE0, 0x38, 0xE0, 0x53}, true},
      {"Alt and Del", {0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8}, false},
      {"Ctrl and Del", {0x1D, 0x53, 0xD3, 0x9D}, false},
      {"Alt let go before Del", {0x1D, 0x38, 0xB8, 0xE0, 0x53}, false},
      {"Ctrl, Alt and a Del release", {0x1D, 0x38, 0xD3}, false},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    Press(*m, c.codes);
    EXPECT_EQ(m->IsSoftRestartPending(), c.restart) << c.what;
    EXPECT_EQ(m->ReadPhysical16(0x472), c.restart ? 0x1234 : 0) << c.what;
    if (c.restart) {
      EXPECT_TRUE(m->biosKeyQueue.empty()) << c.what << ": the combination is no keystroke";
      EXPECT_NE(m->softRestartReason.find("Ctrl+Alt+Del"), std::string::npos) << c.what;
    }
  }
}

TEST(Int09Test, CtrlBreakEmptiesTheBufferLeavesZeroAndCallsInt1B) {
  struct Case {
    const char* what;
    std::initializer_list<uint8_t> codes;
  };
  const Case cases[] = {
      {"Ctrl with Pause", {0x1D, 0xE0, 0x46}},
      {"right Ctrl with Pause", {0xE0, 0x1D, 0xE0, 0x46}},
      {"Ctrl with Scroll Lock", {0x1D, 0x46}},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    SetCsIp(*m, 0x1000, 0x0300);
    m->WritePhysical32(0x1B * 4, 0x20000040);  // the guest's hook at 2000:0040
    Press(*m, {0x1E, 0x9E, 0x30, 0xB0});
    ASSERT_EQ(m->biosKeyQueue.size(), 2u) << c.what;
    Press(*m, c.codes);
    EXPECT_EQ(m->biosKeyQueue, std::deque<uint16_t>{0x0000}) << c.what;
    EXPECT_EQ(m->ReadPhysical8(0x471), 0x80) << c.what;
    EXPECT_EQ(m->ReadPhysical8(0x417) & 0x10, 0) << c.what << ": no Scroll Lock";
    // The hook runs with its return on the end-of-interrupt stub, whose
    // IRET goes back to the interrupted program.
    EXPECT_EQ(Cs(*m), 0x2000) << c.what;
    EXPECT_EQ(Ip(*m), 0x0040) << c.what;
    const uint32_t sp = Sp(*m);
    EXPECT_EQ(m->ReadPhysical16(sp), 0x0900) << c.what;
    EXPECT_EQ(m->ReadPhysical16(sp + 2), 0xF000) << c.what;
    EXPECT_EQ(m->ReadPhysical16(sp + 6), 0x0300) << c.what;
    EXPECT_EQ(m->ReadPhysical16(sp + 8), 0x1000) << c.what;
    Call16(*m, 0x1000);
    EXPECT_EQ(Ax(*m), 0x0000) << c.what;
  }
  // With the vector empty nothing is called; the key word is there all the same.
  auto m = MakeBiosMachine();
  SetCsIp(*m, 0x1000, 0x0300);
  m->WritePhysical32(0x1B * 4, 0);
  Press(*m, {0x1D, 0xE0, 0x46});
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(m->biosKeyQueue, std::deque<uint16_t>{0x0000});
}

// Pause sets bit 3 of 0418h and sends INT 09h into its wait loop; shift and
// lock keys and Pause itself leave it there, the next other key ends it and
// makes no keystroke, wherever its codes were when the pause began.
TEST(Int09Test, PauseWaitsForTheNextKeyAndUsesItUp) {
  for (const bool typedAhead : {false, true}) {
    const char* what = typedAhead ? "typed ahead" : "one at a time";
    auto m = MakeBiosMachine();
    SetCsIp(*m, 0x1000, 0x0300);
    std::vector<KeyCode> keys;
    auto add = [&](std::initializer_list<uint8_t> codes) {
      for (uint8_t code : codes) keys.push_back({code, Keystroke::kTranslated, 0});
      if (!typedAhead) {
        m->KeyCodesInput(keys.data(), keys.size());
        keys.clear();
        for (int guard = 0; guard < 64 && !m->kbcOutputQueue.empty(); ++guard) m->ServiceBiosInterrupt(0x09);
      }
    };
    add({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5});
    if (!typedAhead) {
      EXPECT_EQ(m->ReadPhysical8(0x418) & 0x08, 0x08) << what;
      EXPECT_EQ(Cs(*m), 0xF000) << what;
      EXPECT_EQ(Ip(*m), 0x0E20) << what;
      EXPECT_EQ(m->ReadPhysical8(0xF0E20 + 12), 0xF4) << what << ": the loop waits with HLT";
    }
    add({0x2A, 0xAA, 0x3A, 0xBA, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x9E});
    add({0x1E, 0x9E, 0x30, 0xB0});
    if (typedAhead) {
      m->KeyCodesInput(keys.data(), keys.size());
      for (int guard = 0; guard < 64 && !m->kbcOutputQueue.empty(); ++guard) m->ServiceBiosInterrupt(0x09);
    }
    EXPECT_EQ(m->ReadPhysical8(0x418) & 0x08, 0) << what;
    EXPECT_EQ(m->ReadPhysical8(0x417) & 0x40, 0x40) << what << ": Caps Lock toggled meanwhile";
    EXPECT_EQ(m->biosKeyQueue, std::deque<uint16_t>{0x3042}) << what << ": a was used up, B came through";
  }
}

// A guest's INT 15h keyboard intercept sees Del first and decides: kept,
// Ctrl+Alt+Del restarts the machine; swallowed, nothing happens.
TEST(Int09Test, AKeyboardInterceptDecidesOverCtrlAltDel) {
  for (const bool swallow : {false, true}) {
    auto m = MakeBiosMachine();
    SetCsIp(*m, 0x1000, 0x0300);
    m->WritePhysical32(0x15 * 4, 0x20000000);  // the guest's hook at 2000:0000
    const KeyCode keys[] = {{0x1D, Keystroke::kTranslated, 0}, {0x38, Keystroke::kTranslated, 0},
                            {0xE0, Keystroke::kNone, 0}, {0x53, Keystroke::kTranslated, 0}};
    m->KeyCodesInput(keys, 4);
    for (int i = 0; i < 4; ++i) {
      m->ServiceBiosInterrupt(0x09);
      ASSERT_EQ(Cs(*m), 0x2000) << "the hook was not called";
      const bool keep = !(swallow && Al(*m) == 0x53);
      m->cpu.eflags = keep ? (m->cpu.eflags | 1) : (m->cpu.eflags & ~1u);
      m->EmulateIret(0x15);  // the hook's return, to F000:0E10
      ASSERT_TRUE(m->ServiceBiosTrap(Cs(*m), Ip(*m)));
    }
    EXPECT_EQ(m->IsSoftRestartPending(), !swallow) << (swallow ? "swallowed" : "kept");
    EXPECT_EQ(m->ReadPhysical16(0x472), swallow ? 0 : 0x1234) << (swallow ? "swallowed" : "kept");
  }
}

// Under a protected-mode monitor HLT would trap to the monitor: the pause
// loop there spins instead, and ends the interrupt with its own OUT.
TEST(Int09Test, PauseUnderAMonitorWaitsInALoopWithoutHlt) {
  auto m = MakeBiosMachine();
  m->cpu.cr0 |= 1;
  m->cpu.eflags |= 0x00020000;
  const KeyCode pause[] = {{0xE1, Keystroke::kNone, 0}, {0x1D, Keystroke::kNone, 0}, {0x45, Keystroke::kNone, 0}};
  m->KeyCodesInput(pause, 3);
  for (int i = 0; i < 3; ++i) {
    PushFrame(*m, 0x0202, 0x1000, 0x0300);
    SetCsIp(*m, 0xF000, 0x0124);
    ASSERT_TRUE(m->ServiceBiosTrap(0xF000, 0x0124));
  }
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0E40);
  EXPECT_EQ(m->ReadPhysical8(0xF0E40 + 4), 0x20) << "OUT 20h";
  EXPECT_EQ(m->ReadPhysical8(0xF0E40 + 12), 0x90) << "NOP where the real-mode loop has HLT";
}

}  // namespace
}  // namespace qel::test_support
