// Host key messages to PC scan codes, the keys the guest holds, and what a
// guest reads from INT 16h once the codes have gone through the BIOS's own
// INT 09h, on a US layout and on layouts with AltGr and dead keys.
#include "frontend/host_keyboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/machine/bios/bios_test_support.h"

namespace qel {
namespace {

// ---- host key messages, as the window reads them ----

HostKeyMessage Message(uint32_t vk, uint32_t scan, bool extended, bool down, std::u16string characters = {}) {
  HostKeyMessage m;
  m.virtualKey = vk;
  m.lParam = (scan << 16) | (extended ? 1u << 24 : 0);
  m.down = down;
  m.characters = std::move(characters);
  return m;
}
HostKeyMessage Down(uint32_t vk, uint32_t scan, bool extended = false, std::u16string characters = {}) {
  return Message(vk, scan, extended, true, std::move(characters));
}
HostKeyMessage Up(uint32_t vk, uint32_t scan, bool extended = false) { return Message(vk, scan, extended, false); }
// A key pressed with Alt on a layout without AltGr: the characters come as
// system characters.
HostKeyMessage SysDown(uint32_t vk, uint32_t scan, std::u16string characters) {
  HostKeyMessage m = Down(vk, scan, false, std::move(characters));
  m.systemCharacters = true;
  return m;
}
HostKeyMessage DeadDown(uint32_t vk, uint32_t scan, std::u16string characters) {
  HostKeyMessage m = Down(vk, scan, false, std::move(characters));
  m.deadKey = true;
  return m;
}
HostKeyMessage Mapped(uint32_t vk, uint32_t mappedScan) {
  HostKeyMessage m = Down(vk, 0);
  m.mappedScan = mappedScan;
  return m;
}

const HostKeyMessage kLeftShift = Down(0x10, 0x2A);
const HostKeyMessage kLeftShiftUp = Up(0x10, 0x2A);
const HostKeyMessage kLeftCtrl = Down(0x11, 0x1D);
const HostKeyMessage kLeftCtrlUp = Up(0x11, 0x1D);
const HostKeyMessage kLeftAlt = Down(0x12, 0x38);
const HostKeyMessage kLeftAltUp = Up(0x12, 0x38);
const HostKeyMessage kRightCtrl = Down(0x11, 0x1D, true);
const HostKeyMessage kRightAlt = Down(0x12, 0x38, true);
const HostKeyMessage kRightAltUp = Up(0x12, 0x38, true);
const HostKeyMessage kLetterA = Down(0x41, 0x1E, false, u"a");
const HostKeyMessage kLetterAUp = Up(0x41, 0x1E);
const HostKeyMessage kPause = Down(0x13, 0x45);  // Windows: 45h without the extended bit
const HostKeyMessage kPrintScreen = Down(0x2C, 0x37, true);
const HostKeyMessage kPrintScreenUp = Up(0x2C, 0x37, true);

KeyCode T(uint8_t code) { return {code, Keystroke::kTranslated, 0}; }
KeyCode N(uint8_t code) { return {code, Keystroke::kNone, 0}; }
KeyCode C(uint8_t code, uint8_t character) { return {code, Keystroke::kCharacter, character}; }

std::string Describe(const KeyCodes& codes) {
  std::string text;
  char part[16];
  for (const KeyCode& c : codes) {
    const char kind = c.keystroke == Keystroke::kTranslated ? 'T' : c.keystroke == Keystroke::kNone ? 'N' : 'C';
    std::snprintf(part, sizeof(part), "%c%02X/%02X ", kind, c.code, c.character);
    text += part;
  }
  return text;
}

// ---- one message to scan codes ----

struct MessageCase {
  const char* name;
  std::vector<HostKeyMessage> before;  // sent first, their codes not looked at
  HostKeyMessage message;
  KeyCodes codes;
  bool paused = false;
};

class HostKeyMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HostKeyMessages, BecomeThePcKeyboardsBytes) {
  HostKeyboard keyboard;
  for (const HostKeyMessage& m : GetParam().before) keyboard.Key(m, false);
  const KeyCodes codes = keyboard.Key(GetParam().message, GetParam().paused);
  EXPECT_EQ(Describe(codes), Describe(GetParam().codes));
}

const MessageCase kMessageCases[] = {
    {"Letter", {}, kLetterA, {T(0x1E)}},
    {"LetterRelease", {kLetterA}, kLetterAUp, {N(0x9E)}},
    {"KeyRepeatSendsTheMakeAgain", {kLetterA}, kLetterA, {T(0x1E)}},
    {"ReleaseOfAKeyTheGuestNeverSawIsDropped", {}, kLetterAUp, {}},
    {"RightCtrlPress", {}, kRightCtrl, {N(0xE0), T(0x1D)}},
    {"RightCtrlRelease", {kRightCtrl}, Up(0x11, 0x1D, true), {N(0xE0), N(0x9D)}},
    {"RightAltPress", {}, kRightAlt, {N(0xE0), T(0x38)}},
    {"KeypadEnter", {}, Down(0x0D, 0x1C, true, u"\r"), {N(0xE0), T(0x1C)}},
    {"KeypadSlash", {}, Down(0x6F, 0x35, true, u"/"), {N(0xE0), T(0x35)}},
    {"KeypadEightIsNotExtended", {}, Down(0x68, 0x48, false, u"8"), {T(0x48)}},
    {"GreyLeftWithCtrl", {kLeftCtrl}, Down(0x25, 0x4B, true), {N(0xE0), T(0x4B)}},
    {"ShiftF1", {kLeftShift}, Down(0x70, 0x3B), {T(0x3B)}},
    {"F12", {}, Down(0x7B, 0x58), {T(0x58)}},
    {"AltLetterIsTranslatedNotTheSystemCharacter", {kLeftAlt}, SysDown(0x46, 0x21, u"f"), {T(0x21)}},
    {"AltDigit", {kLeftAlt}, SysDown(0x31, 0x02, u"1"), {T(0x02)}},
    {"CtrlLetterIsTranslatedNotTheControlCharacter", {kLeftCtrl}, Down(0x41, 0x1E, false, u"\x01"), {T(0x1E)}},
    {"NumLockComesWithoutE0", {}, Down(0x90, 0x45, true), {T(0x45)}},
    {"PauseSendsItsWholeSequence", {}, kPause, {N(0xE1), N(0x1D), N(0x45), N(0xE1), N(0x9D), N(0xC5)}},
    {"PauseReleaseSendsNothing", {kPause}, Up(0x13, 0x45), {}},
    {"CtrlBreak", {kLeftCtrl}, Down(0x03, 0x46, true), {N(0xE0), N(0x46), N(0xE0), N(0xC6)}},
    {"CtrlBreakReleaseSendsNothing", {kLeftCtrl, Down(0x03, 0x46, true)}, Up(0x03, 0x46, true), {}},
    {"PauseUnderCtrlIsBreak", {kLeftCtrl}, kPause, {N(0xE0), N(0x46), N(0xE0), N(0xC6)}},
    {"PauseUnderRightCtrlIsBreak", {kRightCtrl}, kPause, {N(0xE0), N(0x46), N(0xE0), N(0xC6)}},
    {"PauseAfterCtrlWentUp", {kLeftCtrl, kLeftCtrlUp}, kPause, {N(0xE1), N(0x1D), N(0x45), N(0xE1), N(0x9D), N(0xC5)}},
    {"ScrollLock", {}, Down(0x91, 0x46), {T(0x46)}},
    {"ScrollLockRelease", {Down(0x91, 0x46)}, Up(0x91, 0x46), {N(0xC6)}},
    {"CtrlScrollLockIsScrollLockUnderCtrl", {kLeftCtrl}, Down(0x91, 0x46), {T(0x46)}},
    {"CtrlAltGreyDel", {kLeftCtrl, kLeftAlt}, Down(0x2E, 0x53, true), {N(0xE0), T(0x53)}},
    {"PrintScreenPress", {}, kPrintScreen, {N(0xE0), N(0x2A), N(0xE0), N(0x37)}},
    {"PrintScreenRelease", {kPrintScreen}, kPrintScreenUp, {N(0xE0), N(0xB7), N(0xE0), N(0xAA)}},
    {"PrintScreenReleaseWhosePressWindowsKept",
     {},
     kPrintScreenUp,
     {N(0xE0), N(0x2A), N(0xE0), N(0x37), N(0xE0), N(0xB7), N(0xE0), N(0xAA)}},
    {"AltPrintScreenIsSysRq", {kLeftAlt}, kPrintScreen, {T(0x54)}},
    {"AltPrintScreenReleaseAfterAlt", {kLeftAlt, kPrintScreen, kLeftAltUp}, kPrintScreenUp, {N(0xD4)}},
    {"WithoutAScanCodeTheLayoutsOwn", {}, Mapped(0x41, 0x1E), {T(0x1E)}},
    {"TheLayoutsExtendedScanCode", {}, Mapped(0x2E, 0xE053), {N(0xE0), T(0x53)}},
    {"NoScanCodeAtAll", {}, Mapped(0xFF, 0), {}},
    {"AScanCodeBeyondSet1", {}, Down(0x41, 0x9E), {}},
    {"PressWhilePausedIsDropped", {}, kLetterA, {}, true},
    {"ReleaseWhilePausedStillReachesTheGuest", {kLetterA}, kLetterAUp, {N(0x9E)}, true},
    {"AltGrCharacterOnAGermanLayout", {kRightAlt}, Down(0x51, 0x10, false, u"@"), {C(0x10, '@')}},
    {"CtrlAltCharacterIsAltGrToo", {kLeftCtrl, kLeftAlt}, Down(0x51, 0x10, false, u"@"), {C(0x10, '@')}},
    {"DeadKeyMakesNoKeystroke", {}, DeadDown(0xDC, 0x29, u"^"), {N(0x29)}},
    {"DeadKeyComposition", {DeadDown(0xDC, 0x29, u"^")}, Down(0x45, 0x12, false, u"\u00EA"), {C(0x12, 0x88)}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostKeyMessages, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the keys the guest holds ----

TEST(HostKeyboard, ReleaseAllLetsGoOfEveryHeldKeyTheLastPressedFirst) {
  HostKeyboard keyboard;
  for (const HostKeyMessage& m : {kLeftShift, kLetterA, kRightCtrl, kPrintScreen, kLetterA}) keyboard.Key(m, false);
  ASSERT_TRUE(keyboard.HoldsKeys());
  const std::vector<KeyCodes> events = keyboard.ReleaseAll();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(Describe(events[0]), Describe({N(0xE0), N(0xB7), N(0xE0), N(0xAA)}));
  EXPECT_EQ(Describe(events[1]), Describe({N(0xE0), N(0x9D)}));
  EXPECT_EQ(Describe(events[2]), Describe({N(0x9E)}));
  EXPECT_EQ(Describe(events[3]), Describe({N(0xAA)}));
  EXPECT_FALSE(keyboard.HoldsKeys());
  // The host's own releases that follow find nothing held.
  EXPECT_TRUE(keyboard.Key(kLetterAUp, false).empty());
  EXPECT_TRUE(keyboard.Key(kLeftShiftUp, false).empty());
  EXPECT_TRUE(keyboard.ReleaseAll().empty());
}

// A new boot forgets the keys held and a dead key's composition; nothing is
// sent, and the host's later releases find nothing held.
TEST(HostKeyboard, ForgetKeepsNothingOfTheOldRun) {
  HostKeyboard keyboard;
  keyboard.Key(kLeftShift, false);
  keyboard.Key(DeadDown(0xDC, 0x29, u"^"), false);
  keyboard.Forget();
  EXPECT_FALSE(keyboard.HoldsKeys());
  EXPECT_TRUE(keyboard.Key(kLeftShiftUp, false).empty());
  EXPECT_TRUE(keyboard.ReleaseAll().empty());
  // The next letter is a letter of its own, no composition.
  EXPECT_EQ(Describe(keyboard.Key(kLetterA, false)), Describe({T(0x1E)}));
}

// ---- keystrokes through the BIOS ----

// A US layout unless the name says otherwise; the window's layout gives
// the characters, as the tables of the messages above do.
struct KeystrokeCase {
  const char* name;
  std::vector<HostKeyMessage> messages;
  std::vector<uint16_t> keys;  // what INT 16h function 10h returns, in order
};

class Keystrokes : public ::testing::TestWithParam<KeystrokeCase> {};

// The codes go to the machine as the window sends them; INT 09h takes them
// either after every message or only once all are queued (keys typed faster
// than the guest reads them), and both give the same keys.
TEST_P(Keystrokes, ReachInt16AsAPcBiosGivesThem) {
  for (const bool typedAhead : {false, true}) {
    auto m = test_support::MakeBiosMachine();
    HostKeyboard keyboard;
    auto runInt09 = [&] {
      for (int guard = 0; guard < 256 && !m->kbcOutputQueue.empty(); ++guard) m->ServiceBiosInterrupt(0x09);
    };
    for (const HostKeyMessage& message : GetParam().messages) {
      const KeyCodes codes = keyboard.Key(message, false);
      m->KeyCodesInput(codes.data(), codes.size());
      if (!typedAhead) runInt09();
    }
    runInt09();
    std::vector<uint16_t> keys;
    for (int guard = 0; guard < 32; ++guard) {
      m->cpu.regs[x86::kEax] = 0x1100;
      m->ServiceBiosInterrupt(0x16);
      if (test_support::Zero(*m)) break;
      m->cpu.regs[x86::kEax] = 0x1000;
      m->ServiceBiosInterrupt(0x16);
      keys.push_back(test_support::Ax(*m));
    }
    std::vector<uint16_t> want = GetParam().keys;
    EXPECT_EQ(keys, want) << (typedAhead ? "typed ahead" : "one at a time");
  }
}

std::vector<HostKeyMessage> With(const HostKeyMessage& modifier, const HostKeyMessage& key,
                                 const HostKeyMessage& modifierUp) {
  HostKeyMessage keyUp = key;
  keyUp.down = false;
  keyUp.characters.clear();
  keyUp.systemCharacters = false;
  return {modifier, key, keyUp, modifierUp};
}

const HostKeyMessage kGermanCircumflex = DeadDown(0xDC, 0x29, u"^");
const HostKeyMessage kGermanCircumflexUp = Up(0xDC, 0x29);

const KeystrokeCase kKeystrokeCases[] = {
    {"AltF", With(kLeftAlt, SysDown(0x46, 0x21, u"f"), kLeftAltUp), {0x2100}},
    {"ShiftF1", With(kLeftShift, Down(0x70, 0x3B), kLeftShiftUp), {0x5400}},
    {"CtrlGreyLeft", With(kLeftCtrl, Down(0x25, 0x4B, true), kLeftCtrlUp), {0x73E0}},
    {"Alt1", With(kLeftAlt, SysDown(0x31, 0x02, u"1"), kLeftAltUp), {0x7800}},
    {"CtrlA", With(kLeftCtrl, Down(0x41, 0x1E, false, u"\x01"), kLeftCtrlUp), {0x1E01}},
    {"a", {kLetterA, kLetterAUp}, {0x1E61}},
    {"ShiftA", With(kLeftShift, Down(0x41, 0x1E, false, u"A"), kLeftShiftUp), {0x1E41}},
    {"AltF10", With(kLeftAlt, Down(0x79, 0x44), kLeftAltUp), {0x7100}},
    {"CtrlF12", With(kLeftCtrl, Down(0x7B, 0x58), kLeftCtrlUp), {0x8A00}},
    {"RightAltLetterOnAUsLayout", With(kRightAlt, SysDown(0x46, 0x21, u"f"), kRightAltUp), {0x2100}},
    {"RightCtrlGreyDelete", With(kRightCtrl, Down(0x2E, 0x53, true), Up(0x11, 0x1D, true)), {0x93E0}},
    {"KeypadEnterAndSlash", {Down(0x0D, 0x1C, true, u"\r"), Down(0x6F, 0x35, true, u"/")}, {0xE00D, 0xE02F}},
    {"NumLockThenKeypad8",
     {Down(0x90, 0x45, true), Up(0x90, 0x45, true), Down(0x68, 0x48, false, u"8")},
     {0x4838}},
    {"PauseAndPrintScreenMakeNoKey", {kPause, kPrintScreen, kPrintScreenUp, kLetterA}, {0x1E61}},
    // The key after Pause ends the pause and is used up by it.
    {"PauseUsesUpTheNextKey", {kPause, kLeftShift, kLeftShiftUp, kLetterA, kLetterAUp, kLetterA}, {0x1E61}},
    {"CtrlBreakLeavesOnlyAZeroKey", {kLetterA, kLetterAUp, kLeftCtrl, Down(0x03, 0x46, true), kLeftCtrlUp}, {0x0000}},
    {"CtrlAltDelMakesNoKey",
     {kLeftCtrl, kLeftAlt, Down(0x2E, 0x53, true), Up(0x2E, 0x53, true), kLeftAltUp, kLeftCtrlUp},
     {}},
    // A German layout: AltGr gives characters of its own, some of which
    // code page 850 lacks, and dead keys compose with the next key.
    {"GermanAltGrQ", With(kRightAlt, Down(0x51, 0x10, false, u"@"), kRightAltUp), {0x1040}},
    {"GermanAltGrEuroHasNoCodePage850Character", With(kRightAlt, Down(0x45, 0x12, false, u"\u20AC"), kRightAltUp),
     {0x1200}},
    {"GermanCircumflexE", {kGermanCircumflex, kGermanCircumflexUp, Down(0x45, 0x12, false, u"\u00EA")}, {0x1288}},
    {"GermanCircumflexThatDoesNotCombine",
     {kGermanCircumflex, kGermanCircumflexUp, Down(0x58, 0x2D, false, u"^x")},
     {0x295E, 0x2D78}},
    {"GermanAcuteSpace", {DeadDown(0xDD, 0x0D, u"\u00B4"), Up(0xDD, 0x0D), Down(0x20, 0x39, false, u"\u00B4")},
     {0x39EF}},
    {"GermanShiftedGraveWithShiftReleasedBeforeTheLetter",
     {kLeftShift, DeadDown(0xDD, 0x0D, u"`"), Up(0xDD, 0x0D), kLeftShiftUp, Down(0x41, 0x1E, false, u"\u00E0")},
     {0x1E85}},
    // Plain keys are the keyboard's positions, as on a PC without a layout
    // driver in the guest: the German Z key is the US Y key.
    {"GermanZIsThePositionalKey", {Down(0x5A, 0x15, false, u"z")}, {0x1579}},
    {"FrenchAltGrAt", With(kRightAlt, Down(0x30, 0x0B, false, u"@"), kRightAltUp), {0x0B40}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Keystrokes, ::testing::ValuesIn(kKeystrokeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The window loses the keyboard with Shift held: the guest gets its release,
// and the next letter is lower case.
TEST(HostKeyboard, FocusLossReleasesShiftInTheGuest) {
  auto m = test_support::MakeBiosMachine();
  HostKeyboard keyboard;
  auto send = [&](const KeyCodes& codes) {
    m->KeyCodesInput(codes.data(), codes.size());
    for (int guard = 0; guard < 64 && !m->kbcOutputQueue.empty(); ++guard) m->ServiceBiosInterrupt(0x09);
  };
  send(keyboard.Key(kLeftShift, false));
  send(keyboard.Key(kRightCtrl, false));
  EXPECT_EQ(m->ReadPhysical8(0x417) & 0x06, 0x06);
  for (const KeyCodes& event : keyboard.ReleaseAll()) send(event);
  EXPECT_EQ(m->ReadPhysical8(0x417) & 0x0F, 0x00);
  send(keyboard.Key(kLeftShiftUp, false));  // the host's own release, later: nothing
  send(keyboard.Key(kLetterA, false));
  m->cpu.regs[x86::kEax] = 0x1000;
  m->ServiceBiosInterrupt(0x16);
  EXPECT_EQ(test_support::Ax(*m), 0x1E61);
}

}  // namespace
}  // namespace qel
