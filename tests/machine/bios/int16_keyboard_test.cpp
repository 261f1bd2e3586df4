#include <initializer_list>

#include "tests/machine/bios/bios_test_support.h"

namespace qel::testing {
namespace {

void Call16(Machine& m, uint16_t ax, uint16_t cx = 0) {
  m.cpu.regs[x86::kEax] = ax;
  m.cpu.regs[x86::kEcx] = cx;
  m.ServiceBiosInterrupt(0x16);
}

void Feed(Machine& m, std::initializer_list<uint8_t> codes) {
  for (uint8_t code : codes) m.ProcessKeyboardScanCode(code);
}

std::optional<uint16_t> NextKey(Machine& m) { return m.TakeBiosKey(true); }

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
      {0xE00D, 0x0000, 0x1C0D}, {0xE00A, 0x0000, 0x1C0A}, {0xE02F, 0x0000, 0x352F}, {0xE00D, 0x1000, 0xE00D},
      {0x1E61, 0x0000, 0x1E61},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    Call16(*m, 0x0500, c.key);
    Call16(*m, c.function);
    EXPECT_EQ(Ax(*m), c.result) << std::hex << c.key << " function " << c.function;
  }
}

TEST(Int16Test, OriginalFunctionsDropEnhancedOnlyKeys) {
  auto m = MakeBiosMachine();
  for (uint16_t key : {0x8500, 0x98E0, 0x1E61}) Call16(*m, 0x0500, key);  // F11, Alt-grey Up, a
  Call16(*m, 0x1100);
  EXPECT_EQ(Ax(*m), 0x8500);
  Call16(*m, 0x0100);
  EXPECT_EQ(Ax(*m), 0x1E61);
  EXPECT_FALSE(Zero(*m));
  Call16(*m, 0x0000);
  EXPECT_EQ(Ax(*m), 0x1E61);
  Call16(*m, 0x0100);
  EXPECT_TRUE(Zero(*m));

  // A waiting original read lets F11 pass and takes the next key.
  SetCsIp(*m, 0x1000, 0x0102);
  Call16(*m, 0x0000);
  ASSERT_TRUE(m->keyboardWaitActive);
  m->ProcessKeyboardScanCode(0x57);
  EXPECT_FALSE(m->CompleteKeyboardWait());
  EXPECT_EQ(m->cpu.halted, 1);
  m->ProcessKeyboardScanCode(0x39);
  EXPECT_TRUE(m->CompleteKeyboardWait());
  EXPECT_EQ(Ax(*m), 0x3920);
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
  Feed(*m, {0x1E, 0x9E});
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

TEST(Int16Test, DamagedRingPointersEmptyTheBuffer) {
  struct Case {
    uint16_t head, tail, start, end;
  };
  const Case cases[] = {
      {0x001F, 0x0020, 0x001E, 0x003E},  // odd head
      {0x001E, 0x0100, 0x001E, 0x003E},  // tail outside the ring
      {0x0000, 0xFFFE, 0x001E, 0x003E},  // both outside
      {0x001E, 0x0020, 0x003E, 0x001E},  // start above end: start-up bounds used
      {0x001E, 0x0020, 0x001E, 0x0020},  // a ring of one slot
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    m->WritePhysical16(0x41A, c.head);
    m->WritePhysical16(0x41C, c.tail);
    m->WritePhysical16(0x480, c.start);
    m->WritePhysical16(0x482, c.end);
    Call16(*m, 0x0100);
    if (c.head == 0x001E && c.tail == 0x0020) {
      EXPECT_FALSE(Zero(*m)) << "a sound ring inside the start-up bounds stays";
      continue;
    }
    EXPECT_TRUE(Zero(*m));
    Call16(*m, 0x0500, 0x1234);
    EXPECT_EQ(Al(*m), 0);
    Call16(*m, 0x0000);
    EXPECT_EQ(Ax(*m), 0x1234);
  }
}

TEST(Int16Test, AGuestMovedRingIsUsed) {
  auto m = MakeBiosMachine();
  m->WritePhysical16(0x480, 0x0100);
  m->WritePhysical16(0x482, 0x0108);  // four slots: three keys
  m->WritePhysical16(0x41A, 0x0100);
  m->WritePhysical16(0x41C, 0x0100);
  for (uint16_t key : {0x0101, 0x0202, 0x0303}) {
    Call16(*m, 0x0500, key);
    EXPECT_EQ(Al(*m), 0);
  }
  Call16(*m, 0x0500, 0x0404);
  EXPECT_EQ(Al(*m), 1);
  EXPECT_EQ(m->ReadPhysical16(0x500), 0x0101);
  EXPECT_EQ(m->ReadPhysical16(0x504), 0x0303);
}

TEST(Int16Test, EmptyReadStartsTheWait) {
  auto m = MakeBiosMachine();
  SetCsIp(*m, 0x1000, 0x0102);
  m->cpu.regs[x86::kEax] = 0x1000;
  m->ServiceBiosInterrupt(0x16);
  EXPECT_EQ(m->cpu.halted, 1);
  EXPECT_EQ(m->cpu.keyboardWait, 1);
  EXPECT_TRUE(m->keyboardWaitActive);
  EXPECT_EQ(Ax(*m), 0x1000);
  // A key from the keyboard interrupt completes it where it stands.
  Feed(*m, {0xE0, 0x48});
  m->CompleteKeyboardWait();
  EXPECT_EQ(Ax(*m), 0x48E0);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(m->cpu.keyboardWait, 0);
  EXPECT_FALSE(m->keyboardWaitActive);
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0102);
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

TEST(Int09Test, ScanCodesBecomeBiosKeys) {
  struct Case {
    std::initializer_list<uint8_t> codes;
    uint16_t key;
    const char* what;
    bool none = false;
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
      {{0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}, 0x0000, "Ctrl-Break"},
      {{0x38, 0x50, 0xD0, 0x4F, 0xCF, 0x49, 0xC9, 0xB8}, 0x00DB, "Alt with 2, 1, 9 on the keypad"},
      {{0xE0, 0x38, 0x4F, 0xCF, 0x52, 0xD2, 0x4D, 0xCD, 0xE0, 0xB8}, 0x006A, "right Alt with keypad 1, 0, 6"},
      {{0x38, 0x4C, 0xB8}, 0x0005, "Alt-keypad 5, digit still held at release"},
      {{0x2A}, 0, "Shift alone", true},
      {{0x9E}, 0, "a release", true},
      {{0x3A}, 0, "Caps Lock alone", true},
      {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0, "Pause", true},
      {{0xFA, 0xAA, 0xEE, 0xFE, 0x00}, 0, "controller replies", true},
      {{0x7F}, 0, "a code outside the table", true},
      {{0x38, 0x52, 0xD2, 0xB8}, 0, "Alt-keypad 0 types nothing", true},
      {{0x38, 0xE0, 0x48, 0xB8}, 0x9800, "Alt-grey Up is no keypad digit"},
      {{0xE0, 0x5B}, 0, "a Windows key", true},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    Feed(*m, c.codes);
    std::optional<uint16_t> key = NextKey(*m);
    if (c.none) {
      EXPECT_FALSE(key.has_value()) << c.what;
    } else {
      ASSERT_TRUE(key.has_value()) << c.what;
      EXPECT_EQ(*key, c.key) << c.what;
      EXPECT_FALSE(NextKey(*m).has_value()) << c.what << ": only one key";
    }
  }
}

TEST(Int09Test, ShiftAndLockFlagsFollowTheKeys) {
  struct Case {
    std::initializer_list<uint8_t> codes;
    uint8_t flags1;
    const char* what;
  };
  const Case cases[] = {
      {{0x2A}, 0x02, "left Shift held"},
      {{0x2A, 0xAA}, 0x00, "left Shift released"},
      {{0x36, 0x1D, 0x38}, 0x0D, "right Shift, Ctrl, Alt held"},
      {{0x3A}, 0x40, "Caps Lock on"},
      {{0x3A, 0xBA}, 0x40, "Caps Lock release keeps it"},
      {{0x3A, 0xBA, 0x3A, 0xBA}, 0x00, "Caps Lock twice"},
      {{0x3A, 0x3A, 0x3A}, 0x40, "held Caps Lock repeats without toggling"},
      {{0x45, 0xC5, 0x46, 0xC6}, 0x30, "Num and Scroll Lock"},
      {{0xE0, 0x2A}, 0x00, "faked Shift"},
      {{0xE0, 0x1D}, 0x04, "right Ctrl"},
      {{0x1D, 0xE0, 0x1D, 0xE0, 0x9D}, 0x04, "left Ctrl still held after right Ctrl is released"},
      {{0x38, 0xE0, 0x38, 0xB8}, 0x08, "right Alt still held after left Alt is released"},
      {{0x38, 0xE0, 0x38, 0xB8, 0xE0, 0xB8}, 0x00, "both Alt keys released"},
      {{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0x00, "Pause touches nothing"},
      {{0x52, 0xD2}, 0x80, "Insert toggles"},
      {{0x1D, 0xE0, 0x46, 0xE0, 0xC6}, 0x04, "Ctrl-Break leaves Scroll Lock"},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine();
    Feed(*m, c.codes);
    EXPECT_EQ(m->ReadPhysical8(0x417), c.flags1) << c.what;
  }
}

TEST(Int09Test, CtrlAltDelAsksForAWarmBoot) {
  auto m = MakeBiosMachine();
  Feed(*m, {0x1D, 0x38, 0x53});
  EXPECT_TRUE(m->IsSoftRestartPending());
  EXPECT_EQ(m->softRestartReason, "Ctrl+Alt+Del");
  EXPECT_EQ(m->ReadPhysical16(0x472), 0x1234);
  EXPECT_FALSE(m->TakeBiosKey(false).has_value());

  auto other = MakeBiosMachine();
  Feed(*other, {0x1D, 0x53, 0xD3, 0x9D, 0x38, 0x53});
  EXPECT_FALSE(other->IsSoftRestartPending()) << "Ctrl-Del and Alt-Del alone do not";
}

// What the keyboard stub does as guest code: read port 60h and hand the
// byte to the INT 15h key intercept.
TEST(Int09Test, KeyFromTheControllerReachesTheBufferThroughTheIntercept) {
  auto m = MakeBiosMachine();
  m->KeyInput(0x1E, true, false);
  m->KeyInput(0x1E, false, false);
  if (m->ReadPort(0x64, 1) == 0xFF) GTEST_SKIP() << "no keyboard controller on this board yet";
  for (int i = 0; i < 2; ++i) {
    m->cpu.regs[x86::kEax] = 0x4F00 | (m->ReadPort(0x60, 1) & 0xFF);
    m->ServiceBiosInterrupt(0x15);
  }
  EXPECT_EQ(m->TakeBiosKey(true), std::optional<uint16_t>(0x1E61));
  EXPECT_FALSE(m->TakeBiosKey(true).has_value());
}

}  // namespace
}  // namespace qel::testing
