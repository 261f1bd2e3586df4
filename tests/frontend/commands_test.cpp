// The machine commands against a fake machine and fake dialogs, and the
// ones that matter most once more against the real machine.
#include "frontend/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "common/text.h"
#include "frontend/command_ids.h"
#include "machine/machine.h"
#include "platform/file.h"
#include "storage/file_block_device.h"
#include "storage/folder_fat16.h"
#include "tests/guest_images.h"
#include "tests/machine/machine_test_support.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

// What A: holds in the fake machine.
enum class FloppyDisk { kEmpty, kBlank, kUnreadable, kGood };

class FakeMachine final : public MachineControl {
 public:
  bool Initialize(std::wstring& error) override {
    ++initializeCalls;
    if (!initializeWorks) error = L"Initialization failed: no memory";
    return initializeWorks;
  }
  // As the machine does: the guest stops first, then the disk is chosen
  // and its boot sector read.
  bool Boot(bool fromFloppy, std::wstring& error) override {
    ++bootCalls;
    lastBootFloppy = fromFloppy;
    running = false;
    paused = false;
    return CanStart(fromFloppy, error, &outcome);
  }
  bool CanBoot(bool fromFloppy, std::wstring& error) override {
    ++canBootCalls;
    return CanStart(fromFloppy, error);
  }
  bool HasFloppy() override { return floppy != FloppyDisk::kEmpty; }
  BootOutcome LastBootOutcome() override { return outcome; }
  void StartThread() override { running = true; }
  bool IsRunning() override { return running; }
  bool IsPauseRequested() override { return paused; }
  void SetPaused(bool p) override { paused = p; }
  bool HasSaveStates() override { return true; }
  bool SaveState(const std::wstring& path, std::wstring& error) override {
    savedTo = path;
    if (!saveWorks) error = L"Save state failed: disk full";
    return saveWorks;
  }
  bool LoadState(const std::wstring& path, std::wstring& error,
                 const std::function<bool(const std::vector<std::wstring>&)>& askChangedDisks) override {
    // As the machine does: a refused file changes nothing.
    if (!loadWorks) {
      error = L"Load state failed: Save-state file is too small.";
      return false;
    }
    if (!changedDisks.empty() && askChangedDisks && !askChangedDisks(changedDisks)) return false;
    running = loadedRunning;
    return true;
  }
  MachineConfiguration Configuration() override { return loaded; }
  std::wstring StatusText() override { return status; }

  // The machine's drive order: A: when asked for and there, else the hard
  // disk (a mapped folder alone is none), else A:; then A:'s boot sector,
  // whose fault is told as found in place of the hard disk when that was
  // asked for. A successful boot tells what stood in for the disk asked.
  bool CanStart(bool fromFloppy, std::wstring& error, BootOutcome* booted = nullptr) const {
    BootOutcome ignored;
    BootOutcome& result = booted != nullptr ? *booted : ignored;
    result = {};
    if (hardDisk && !(fromFloppy && floppy != FloppyDisk::kEmpty)) {
      if (fromFloppy) result.fallback = BootFallback::kHddCForFloppy;
      return true;
    }
    const std::wstring lead =
        folderOnly ? L"C: holds no image and the mapped folder GAMES cannot start" : L"C: holds no image";
    const std::wstring tried = fromFloppy ? L"" : lead + L", so A: was tried: ";
    switch (floppy) {
      case FloppyDisk::kEmpty:
        error = folderOnly ? lead + L". Mount a floppy or HDD image first." : L"Mount a floppy or HDD image first.";
        return false;
      case FloppyDisk::kBlank:
        error = tried + L"The floppy image has an empty boot sector.";
        return false;
      case FloppyDisk::kUnreadable:
        error = tried + L"Could not read boot sector from a.img";
        return false;
      case FloppyDisk::kGood:
        if (!fromFloppy) {
          result = folderOnly ? BootOutcome{BootFallback::kFloppyForFolder, L"GAMES"}
                              : BootOutcome{BootFallback::kFloppyForHdd, L""};
        }
        return true;
    }
    return false;
  }

  bool initializeWorks = true, saveWorks = true, loadWorks = true, loadedRunning = true;
  FloppyDisk floppy = FloppyDisk::kGood;
  bool hardDisk = true;     // a hard disk that boots
  bool folderOnly = false;  // without it, D: holds only a mapped folder, GAMES
  BootOutcome outcome;      // of the last boot
  bool running = false, paused = false, lastBootFloppy = false;
  int initializeCalls = 0, bootCalls = 0, canBootCalls = 0;
  std::wstring savedTo, status;
  std::vector<std::wstring> changedDisks;
  MachineConfiguration loaded{true, 16, 2, 33, {L"A.img"}, {L"C.img"}, {}};
};

class FakeCommandDialogs final : public CommandDialogs {
 public:
  std::wstring AskStatePath(bool forSaving, const std::wstring& suggestion) override {
    asked.push_back(suggestion);
    askedForSaving = forSaving;
    return answer;
  }
  void ShowMessage(const std::wstring& caption, const std::wstring& text, MessageIcon icon) override {
    messages.push_back({caption, text, icon});
  }
  bool AskYesNo(const std::wstring&, const std::wstring&) override { return true; }
  bool AskYesNoWarning(const std::wstring& caption, const std::wstring& text) override {
    warnings.push_back({caption, text, MessageIcon::kWarning});
    return warningAnswer;
  }
  void ShowStatus(const StatusMessage& message) override { statuses.push_back(message.text); }

  struct Message {
    std::wstring caption, text;
    MessageIcon icon;
  };
  std::wstring answer = L"C:\\states\\game.q486state";
  std::vector<std::wstring> asked;
  bool askedForSaving = false;
  std::vector<Message> messages;
  std::vector<Message> warnings;  // the Yes/No warnings asked
  std::vector<std::wstring> statuses;  // the status texts shown
  bool warningAnswer = false;
};

class CommandsTest : public ::testing::Test {
 protected:
  FakeMachine machine;
  FakeCommandDialogs dialogs;
  SessionState session;
  EmulatorSettings settings;
  MediaPaths media;
  MachineCommands commands{machine, dialogs, session, settings, media};
};

TEST_F(CommandsTest, BootWithoutMediaShowsTheMachinesReason) {
  machine.floppy = FloppyDisk::kEmpty;
  machine.hardDisk = false;
  session.machineInitialized = true;
  const CommandEffects effects = commands.Boot(false);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Boot failed");
  EXPECT_EQ(dialogs.messages[0].text, L"Mount a floppy or HDD image first.");
  EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::kError);
  EXPECT_FALSE(session.sessionActive);
  EXPECT_FALSE(machine.running);
  EXPECT_FALSE(effects & kEffectSaveSettings);
}

// Boot Floppy asks for the floppy: with A: empty it says so and boots
// nothing, where the machine would go on to the hard disk. Boot HDD with no
// hard disk and Reset are left to the machine's own order of drives.
struct BootCase {
  const char* name;
  bool command;  // true: Boot (the user's button); false: Reset after a boot
  bool fromFloppy;
  bool hasFloppy;
  bool boots;
};

class BootSource : public CommandsTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootSource, BootsOrSaysWhyNot) {
  const BootCase& c = GetParam();
  session.machineInitialized = true;
  if (!c.command) {
    commands.Boot(c.fromFloppy);
    ASSERT_EQ(machine.bootCalls, 1);
    machine.running = false;
  }
  machine.floppy = c.hasFloppy ? FloppyDisk::kGood : FloppyDisk::kEmpty;
  const int bootsBefore = machine.bootCalls;
  const CommandEffects effects = c.command ? commands.Boot(c.fromFloppy) : commands.Reset();
  EXPECT_EQ(machine.bootCalls - bootsBefore, c.boots ? 1 : 0);
  EXPECT_EQ(machine.running, c.boots);
  if (c.boots) {
    EXPECT_EQ(machine.lastBootFloppy, c.fromFloppy);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(effects & kEffectSaveSettings);
  } else {
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Boot Floppy");
    EXPECT_EQ(dialogs.messages[0].text, L"Mount a floppy image on A: first.");
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::kInformation);
    EXPECT_EQ(effects, kEffectNone);
    EXPECT_FALSE(session.sessionActive);
  }
}

const BootCase kBootCases[] = {
    {"BootFloppyWithAFloppy", true, true, true, true},
    {"BootFloppyWithAEmpty", true, true, false, false},
    {"BootHddWithAFloppy", true, false, true, true},
    {"BootHddWithAEmpty", true, false, false, true},
    {"ResetAfterFloppyBootWithAEjected", false, true, false, true},
    {"ResetAfterHddBootWithAEjected", false, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, BootSource, ::testing::ValuesIn(kBootCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Boot Floppy with A: empty leaves a running guest running: nothing is
// stopped for a boot that does not happen.
TEST_F(CommandsTest, BootFloppyWithAEmptyKeepsTheRunningGuest) {
  session.machineInitialized = true;
  commands.Boot(false);
  ASSERT_TRUE(machine.running);
  machine.floppy = FloppyDisk::kEmpty;
  commands.Boot(true);
  EXPECT_EQ(machine.bootCalls, 1);
  EXPECT_TRUE(machine.running);
  EXPECT_TRUE(session.sessionActive);
  EXPECT_FALSE(session.lastBootFromFloppy);
  EXPECT_EQ(commands.WatchForStop(), kEffectNone);
}

// A boot stops the running guest, so while one runs the disk is asked
// first whether it can start: when it cannot, a box captioned with the
// command says why and the guest goes on. With nothing running the boot is
// tried and a failure is told as before. A: is the only disk; each case
// starts from a session booted from a good floppy, stopped by itself in
// the cases where nothing runs.
enum class BootCommand { kBootFloppy, kBootHdd, kReset };

struct GuestRunsCase {
  bool running;
  FloppyDisk floppy;
  BootCommand command;
  const wchar_t* caption;  // nullptr: the boot goes ahead
  const wchar_t* reason;   // the box's text; while running it adds that the guest goes on
  MessageIcon icon;
};

std::string GuestRunsCaseName(const GuestRunsCase& c) {
  static const char* const kFloppies[] = {"AEmpty", "ABlank", "AUnreadable", "AGood"};
  static const char* const kCommands[] = {"BootFloppy", "BootHdd", "Reset"};
  return std::string(c.running ? "Running" : "Stopped") + kFloppies[static_cast<int>(c.floppy)] +
         kCommands[static_cast<int>(c.command)];
}

constexpr wchar_t kBlankReason[] = L"The floppy image has an empty boot sector.";
constexpr wchar_t kUnreadableReason[] = L"Could not read boot sector from a.img";
// Boot HDD with C: empty tries A:, and says so.
constexpr wchar_t kBlankForHddReason[] =
    L"C: holds no image, so A: was tried: The floppy image has an empty boot sector.";
constexpr wchar_t kUnreadableForHddReason[] = L"C: holds no image, so A: was tried: Could not read boot sector from a.img";
constexpr wchar_t kNoDiskReason[] = L"Mount a floppy or HDD image first.";
constexpr wchar_t kNoFloppyReason[] = L"Mount a floppy image on A: first.";
constexpr wchar_t kGoesOn[] = L"\n\nNothing was booted: the running guest goes on.";
constexpr wchar_t kFloppyCaption[] = L"QEL 486 Emulator - Boot Floppy";
constexpr wchar_t kHddCaption[] = L"QEL 486 Emulator - Boot HDD";
constexpr wchar_t kResetCaption[] = L"QEL 486 Emulator - Reset";
constexpr wchar_t kFailedCaption[] = L"QEL 486 Emulator - Boot failed";

constexpr MessageIcon kInfo = MessageIcon::kInformation;
constexpr MessageIcon kError = MessageIcon::kError;

std::wstring GoesOn(const wchar_t* reason) { return std::wstring(reason) + kGoesOn; }

class BootWhileGuestRuns : public CommandsTest, public ::testing::WithParamInterface<GuestRunsCase> {};

TEST_P(BootWhileGuestRuns, KeepsTheGuestWhenTheDiskCannotStart) {
  const GuestRunsCase& c = GetParam();
  session.machineInitialized = true;
  machine.hardDisk = false;
  commands.Boot(true);
  ASSERT_TRUE(machine.running);
  machine.running = c.running;
  machine.floppy = c.floppy;
  const int bootsBefore = machine.bootCalls;
  const bool fromFloppy = c.command == BootCommand::kBootFloppy;
  const CommandEffects effects = c.command == BootCommand::kReset ? commands.Reset() : commands.Boot(fromFloppy);
  if (c.caption == nullptr) {
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(machine.bootCalls, bootsBefore + 1);
    EXPECT_TRUE(machine.running);
    EXPECT_TRUE(effects & kEffectSaveSettings);
    return;
  }
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, c.caption);
  EXPECT_EQ(dialogs.messages[0].text, c.running ? GoesOn(c.reason) : c.reason);
  EXPECT_EQ(dialogs.messages[0].icon, c.icon);
  EXPECT_FALSE(effects & kEffectSaveSettings);
  EXPECT_TRUE(session.sessionActive);
  EXPECT_TRUE(session.lastBootFromFloppy);
  if (c.running) {
    EXPECT_EQ(machine.bootCalls, bootsBefore) << "the running guest was stopped";
    EXPECT_TRUE(machine.running);
    EXPECT_EQ(effects, kEffectFocusScreen) << "the keyboard goes back to the guest";
    EXPECT_EQ(commands.WatchForStop(), kEffectNone);
  } else {
    EXPECT_FALSE(machine.running);
  }
}

const GuestRunsCase kGuestRunsCases[] = {
    {true, FloppyDisk::kEmpty, BootCommand::kBootFloppy, kFloppyCaption, kNoFloppyReason, kInfo},
    {true, FloppyDisk::kEmpty, BootCommand::kBootHdd, kHddCaption, kNoDiskReason, kInfo},
    {true, FloppyDisk::kEmpty, BootCommand::kReset, kResetCaption, kNoDiskReason, kInfo},
    {true, FloppyDisk::kBlank, BootCommand::kBootFloppy, kFloppyCaption, kBlankReason, kInfo},
    {true, FloppyDisk::kBlank, BootCommand::kBootHdd, kHddCaption, kBlankForHddReason, kInfo},
    {true, FloppyDisk::kBlank, BootCommand::kReset, kResetCaption, kBlankReason, kInfo},
    {true, FloppyDisk::kUnreadable, BootCommand::kBootFloppy, kFloppyCaption, kUnreadableReason, kInfo},
    {true, FloppyDisk::kUnreadable, BootCommand::kBootHdd, kHddCaption, kUnreadableForHddReason, kInfo},
    {true, FloppyDisk::kUnreadable, BootCommand::kReset, kResetCaption, kUnreadableReason, kInfo},
    {true, FloppyDisk::kGood, BootCommand::kBootFloppy, nullptr, nullptr, kInfo},
    {true, FloppyDisk::kGood, BootCommand::kBootHdd, nullptr, nullptr, kInfo},
    {true, FloppyDisk::kGood, BootCommand::kReset, nullptr, nullptr, kInfo},
    {false, FloppyDisk::kEmpty, BootCommand::kBootFloppy, kFloppyCaption, kNoFloppyReason, kInfo},
    {false, FloppyDisk::kEmpty, BootCommand::kBootHdd, kFailedCaption, kNoDiskReason, kError},
    {false, FloppyDisk::kEmpty, BootCommand::kReset, kFailedCaption, kNoDiskReason, kError},
    {false, FloppyDisk::kBlank, BootCommand::kBootFloppy, kFailedCaption, kBlankReason, kError},
    {false, FloppyDisk::kBlank, BootCommand::kBootHdd, kFailedCaption, kBlankForHddReason, kError},
    {false, FloppyDisk::kBlank, BootCommand::kReset, kFailedCaption, kBlankReason, kError},
    {false, FloppyDisk::kUnreadable, BootCommand::kBootFloppy, kFailedCaption, kUnreadableReason, kError},
    {false, FloppyDisk::kUnreadable, BootCommand::kBootHdd, kFailedCaption, kUnreadableForHddReason, kError},
    {false, FloppyDisk::kUnreadable, BootCommand::kReset, kFailedCaption, kUnreadableReason, kError},
    {false, FloppyDisk::kGood, BootCommand::kBootFloppy, nullptr, nullptr, kInfo},
    {false, FloppyDisk::kGood, BootCommand::kBootHdd, nullptr, nullptr, kInfo},
    {false, FloppyDisk::kGood, BootCommand::kReset, nullptr, nullptr, kInfo},
};

INSTANTIATE_TEST_SUITE_P(Cases, BootWhileGuestRuns, ::testing::ValuesIn(kGuestRunsCases),
                         [](const auto& info) { return GuestRunsCaseName(info.param); });

TEST_F(CommandsTest, BootInitialisesFirstWhenStartUpFailed) {
  machine.initializeWorks = false;
  commands.Boot(false);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Cannot start VM");
  EXPECT_EQ(machine.bootCalls, 0);
  EXPECT_FALSE(session.sessionActive);

  machine.initializeWorks = true;
  const CommandEffects effects = commands.Boot(false);
  EXPECT_TRUE(session.machineInitialized);
  EXPECT_TRUE(session.sessionActive);
  EXPECT_FALSE(session.lastBootFromFloppy);
  EXPECT_TRUE(machine.running);
  EXPECT_TRUE(effects & kEffectSaveSettings);
  EXPECT_TRUE(effects & kEffectForgetKeys) << "a new boot takes no key of the old run";
  EXPECT_TRUE(commands.Reset() & kEffectForgetKeys);
  EXPECT_TRUE(effects & kEffectFocusScreen);
  EXPECT_EQ(machine.initializeCalls, 2);
}

TEST_F(CommandsTest, ResetBeforeAnySessionDoesNothingAndAfterBootRepeatsIt) {
  EXPECT_EQ(commands.Reset(), kEffectNone);
  EXPECT_EQ(machine.bootCalls, 0);
  session.machineInitialized = true;
  commands.Boot(true);
  machine.paused = true;
  commands.Reset();
  EXPECT_EQ(machine.bootCalls, 2);
  EXPECT_TRUE(machine.lastBootFloppy);
  EXPECT_TRUE(machine.running);
  EXPECT_FALSE(machine.paused);
}

TEST_F(CommandsTest, PauseOnlyWhileRunning) {
  EXPECT_EQ(commands.TogglePause(), kEffectNone);
  EXPECT_FALSE(machine.paused);
  machine.running = true;
  EXPECT_TRUE(commands.TogglePause() & kEffectRefreshPauseUi);
  EXPECT_TRUE(machine.paused);
  commands.TogglePause();
  EXPECT_FALSE(machine.paused);
}

TEST_F(CommandsTest, SaveStateBeforeASessionShowsTheInformationBoxAndNoDialog) {
  commands.SaveState();
  EXPECT_TRUE(dialogs.asked.empty());
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"Save State");
  EXPECT_EQ(dialogs.messages[0].text, L"Boot or load a session before saving a state.");
  EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::kInformation);
}

// A save is told in the status text by the state file's name; a failure
// keeps its box and changes the status text not.
TEST_F(CommandsTest, SavedStateIsToldInTheStatusText) {
  session.sessionActive = true;
  dialogs.answer = L"C:\\states\\game.q486state";
  commands.SaveState();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(dialogs.statuses, (std::vector<std::wstring>{L"State saved to game.q486state"}));

  machine.saveWorks = false;
  commands.SaveState();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Save State");
  EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::kError);
  EXPECT_EQ(dialogs.statuses.size(), 1u);

  dialogs.answer.clear();
  machine.saveWorks = true;
  commands.SaveState();
  EXPECT_EQ(dialogs.statuses.size(), 1u) << "a cancelled dialog saves nothing";
}

// The status text tells the last thing done: a load names its file, and a
// boot, a reset or a load in the debugger takes the last message away.
TEST_F(CommandsTest, StatusTextTellsTheLastCommand) {
  session.machineInitialized = true;
  dialogs.answer = L"C:\\states\\level2.q486state";
  commands.LoadState();
  EXPECT_EQ(dialogs.statuses.back(), L"State loaded from level2.q486state");

  commands.Boot(true);
  EXPECT_EQ(dialogs.statuses.back(), L"");
  commands.SaveState();
  EXPECT_EQ(dialogs.statuses.back(), L"State saved to level2.q486state");
  commands.Reset();
  EXPECT_EQ(dialogs.statuses.back(), L"");

  commands.SaveState();
  commands.StateLoaded();  // the debugger loaded a state
  EXPECT_EQ(dialogs.statuses.back(), L"");

  // A load that fails leaves the last message.
  commands.SaveState();
  machine.loadWorks = false;
  commands.LoadState();
  EXPECT_EQ(dialogs.statuses.back(), L"State saved to level2.q486state");
}

// A boot takes the status text's last message away; one that was asked for
// the hard disk and, finding none, started A: says so in its place.
// Each case starts from a session of Boot HDD or Boot Floppy with a hard
// disk, stopped; hardDisk is what the machine holds for the command.
struct BootStatusCase {
  const char* name;
  bool sessionFromFloppy;
  BootCommand command;
  bool hardDisk;
  FloppyDisk floppy;
  const wchar_t* status;  // nullptr: the status text is left alone (the boot failed)
  bool folderOnly = false;    // D: holds only a mapped folder
  bool guestRunning = false;  // a guest runs when the command comes
};

class BootStatus : public CommandsTest, public ::testing::WithParamInterface<BootStatusCase> {};

TEST_P(BootStatus, SaysWhenAWasBootedForTheHardDisk) {
  const BootStatusCase& c = GetParam();
  session.machineInitialized = true;
  commands.Boot(c.sessionFromFloppy);
  ASSERT_TRUE(session.sessionActive);
  machine.running = c.guestRunning;
  machine.hardDisk = c.hardDisk;
  machine.folderOnly = c.folderOnly;
  machine.floppy = c.floppy;
  dialogs.statuses.clear();
  if (c.command == BootCommand::kReset) {
    commands.Reset();
  } else {
    commands.Boot(c.command == BootCommand::kBootFloppy);
  }
  if (c.status == nullptr) {
    EXPECT_TRUE(dialogs.statuses.empty());
    EXPECT_EQ(dialogs.messages.size(), 1u) << "a failed boot is told in its box";
    EXPECT_EQ(machine.running, c.guestRunning) << "a running guest goes on; nothing starts otherwise";
  } else {
    EXPECT_EQ(dialogs.statuses, (std::vector<std::wstring>{c.status}));
    EXPECT_TRUE(machine.running);
  }
}

constexpr wchar_t kBootedA[] = L"C: holds no image: booted A:";
constexpr wchar_t kBootedAForFolder[] = L"C: holds no image and the mapped folder GAMES cannot start: booted A:";
const BootStatusCase kBootStatusCases[] = {
    {"BootHddWithAHardDisk", false, BootCommand::kBootHdd, true, FloppyDisk::kGood, L""},
    {"BootHddWithoutAHardDisk", false, BootCommand::kBootHdd, false, FloppyDisk::kGood, kBootedA},
    {"BootHddWithoutAHardDiskAndABlank", false, BootCommand::kBootHdd, false, FloppyDisk::kBlank, nullptr},
    {"BootFloppyWithoutAHardDisk", false, BootCommand::kBootFloppy, false, FloppyDisk::kGood, L""},
    {"ResetOfAnHddSessionWithAHardDisk", false, BootCommand::kReset, true, FloppyDisk::kGood, L""},
    {"ResetOfAnHddSessionAfterCEjected", false, BootCommand::kReset, false, FloppyDisk::kGood, kBootedA},
    {"ResetOfAFloppySessionWithoutAHardDisk", true, BootCommand::kReset, false, FloppyDisk::kGood, L""},
    {"ResetOfAFloppySessionAfterAEjected", true, BootCommand::kReset, true, FloppyDisk::kEmpty,
     L"A: holds no image: booted C:"},
    {"BootHddWithOnlyAFolder", false, BootCommand::kBootHdd, false, FloppyDisk::kGood, kBootedAForFolder, true},
    {"BootHddWithOnlyAFolderWhileAGuestRuns", false, BootCommand::kBootHdd, false, FloppyDisk::kGood,
     kBootedAForFolder, true, true},
    {"ResetOfAnHddSessionWithOnlyAFolder", false, BootCommand::kReset, false, FloppyDisk::kGood, kBootedAForFolder,
     true},
    {"BootHddWithOnlyAFolderAndABlank", false, BootCommand::kBootHdd, false, FloppyDisk::kBlank, nullptr, true},
    {"BootHddWithOnlyAFolderAndABlankWhileAGuestRuns", false, BootCommand::kBootHdd, false, FloppyDisk::kBlank,
     nullptr, true, true},
    {"BootHddWithOnlyAFolderAndNoFloppy", false, BootCommand::kBootHdd, false, FloppyDisk::kEmpty, nullptr, true},
    {"BootHddWithOnlyAFolderAndNoFloppyWhileAGuestRuns", false, BootCommand::kBootHdd, false, FloppyDisk::kEmpty,
     nullptr, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, BootStatus, ::testing::ValuesIn(kBootStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StateSavedMessage, NamesTheFileWithoutItsFolders) {
  const struct {
    const wchar_t* path;
    const wchar_t* text;
  } cases[] = {
      {L"C:\\states\\game.q486state", L"State saved to game.q486state"},
      {L"Z:\\tmp\\run 1\\saved.q486state", L"State saved to saved.q486state"},
      {L"\\\\server\\share\\s.q486state", L"State saved to s.q486state"},
      {L"/tmp/states/native.q486state", L"State saved to native.q486state"},
      {L"C:here.q486state", L"State saved to here.q486state"},
      {L"plain.q486state", L"State saved to plain.q486state"},
  };
  for (const auto& c : cases) EXPECT_EQ(StateSavedMessage(c.path), c.text) << WideToUtf8(c.path);
}

TEST_F(CommandsTest, SaveStateSuggestsANameAndRemembersThePath) {
  session.sessionActive = true;
  commands.SaveState();
  EXPECT_TRUE(dialogs.askedForSaving);
  EXPECT_EQ(dialogs.asked.back(), L"QEL486_session.q486state");
  EXPECT_EQ(machine.savedTo, dialogs.answer);
  EXPECT_EQ(session.lastStatePath, dialogs.answer);
  commands.SaveState();
  EXPECT_EQ(dialogs.asked.back(), dialogs.answer);

  dialogs.answer.clear();
  machine.savedTo.clear();
  EXPECT_EQ(commands.SaveState(), kEffectNone);
  EXPECT_TRUE(machine.savedTo.empty());
}

// The machine proves a state file before it changes, so a refused load
// leaves the running session, its settings and its media as they were.
TEST_F(CommandsTest, RefusedLoadLeavesTheSessionAsItWas) {
  session.machineInitialized = true;
  commands.Boot(true);
  session.lastStatePath = L"C:\\states\\good.q486state";
  media.floppy_a = L"C:\\dos.img";
  media.cdrom_iso = L"C:\\disc.iso";
  const EmulatorSettings before = settings;
  machine.loadWorks = false;
  const CommandEffects effects = commands.LoadState();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Load State");
  EXPECT_EQ(dialogs.messages[0].text, L"Load state failed: Save-state file is too small.");
  EXPECT_FALSE(effects & kEffectSaveSettings);
  EXPECT_TRUE(session.sessionActive);
  EXPECT_TRUE(session.machineInitialized);
  EXPECT_TRUE(session.lastBootFromFloppy);
  EXPECT_EQ(session.lastStatePath, L"C:\\states\\good.q486state");
  EXPECT_EQ(media.floppy_a, L"C:\\dos.img");
  EXPECT_EQ(media.cdrom_iso, L"C:\\disc.iso");
  EXPECT_EQ(settings.ram_mb, before.ram_mb);
  EXPECT_EQ(settings.cpu_mhz, before.cpu_mhz);
  EXPECT_TRUE(machine.running);
  EXPECT_EQ(commands.WatchForStop(), kEffectNone);

  // Save State still offers its dialog, and Reset boots again.
  dialogs.asked.clear();
  commands.SaveState();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0], L"C:\\states\\good.q486state");
  EXPECT_EQ(machine.savedTo, dialogs.answer);
  const int boots = machine.bootCalls;
  commands.Reset();
  EXPECT_EQ(machine.bootCalls, boots + 1);
}

// A state over disks that changed after its save is loaded only on Yes;
// No is no error and leaves the session as a refused file does.
TEST_F(CommandsTest, ChangedDisksAreNamedAndLoadOnlyOnYes) {
  session.machineInitialized = true;
  commands.Boot(true);
  session.lastStatePath = L"C:\\states\\good.q486state";
  machine.changedDisks = {L"C:\\images\\dos.img", L"D:\\work.vhd"};
  machine.loadedRunning = false;
  const CommandEffects declined = commands.LoadState();
  ASSERT_EQ(dialogs.warnings.size(), 1u);
  EXPECT_EQ(dialogs.warnings[0].caption, L"QEL 486 Emulator - Load State");
  EXPECT_EQ(dialogs.warnings[0].text,
            L"C:\\images\\dos.img changed after this state was saved; loading may damage it.\n"
            L"D:\\work.vhd changed after this state was saved; loading may damage it.\n"
            L"\nLoad the state anyway?");
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FALSE(declined & kEffectSaveSettings);
  EXPECT_TRUE(machine.running);
  EXPECT_EQ(session.lastStatePath, L"C:\\states\\good.q486state");
  EXPECT_EQ(media.hdd_c, L"");

  dialogs.warningAnswer = true;
  const CommandEffects accepted = commands.LoadState();
  EXPECT_EQ(dialogs.warnings.size(), 2u);
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(accepted & kEffectSaveSettings);
  EXPECT_FALSE(machine.running);
  EXPECT_EQ(session.lastStatePath, dialogs.answer);
  EXPECT_EQ(media.hdd_c, L"C.img");
}

// After a load the window's record of the media is the state's disks; the
// CD-ROM, which no state carries, stays as it was.
TEST(MediaAfterStateLoad, TheStatesDisksReplaceTheRecord) {
  MediaPaths before;
  before.floppy_a = L"old-a.img";
  before.hdd_c = L"old-c.img";
  before.mapped_folder_d = L"C:\\shared";
  before.cdrom_iso = L"disc.iso";
  struct Case {
    const char* name;
    MountedDisk a, c, d;
    MediaPaths expected;
  };
  const Case cases[] = {
      {"file images everywhere", {L"a.img"}, {L"c.img"}, {L"d.vhd"}, {L"a.img", L"c.img", L"d.vhd", L"", L"disc.iso"}},
      {"empty slots", {}, {}, {}, {L"", L"", L"", L"", L"disc.iso"}},
      {"mapped folder kept on D:", {}, {L"c.img"}, {L"", true}, {L"", L"c.img", L"", L"C:\\shared", L"disc.iso"}},
  };
  for (const Case& c : cases) {
    MachineConfiguration loaded;
    loaded.floppyA = c.a;
    loaded.hddC = c.c;
    loaded.hddD = c.d;
    const MediaPaths after = MediaAfterStateLoad(before, loaded, false);
    EXPECT_EQ(after.floppy_a, c.expected.floppy_a) << c.name;
    EXPECT_EQ(after.hdd_c, c.expected.hdd_c) << c.name;
    EXPECT_EQ(after.hdd_d, c.expected.hdd_d) << c.name;
    EXPECT_EQ(after.mapped_folder_d, c.expected.mapped_folder_d) << c.name;
    EXPECT_EQ(after.cdrom_iso, c.expected.cdrom_iso) << c.name;
  }
}

// The read-only choices after a load follow the state's disks. While the
// floppy write policy protects A:, a read-only A: is the policy's doing and
// no choice of the image's, unless that same image was chosen read-only
// before the load.
struct ReadOnlyAfterLoadCase {
  const char* name;
  MountedDisk a, c, d;
  bool policy;           // the settings' "Floppy A: force read-only"
  bool chosenBefore;     // "old-a.img" was mounted read-only by choice
  bool a_ro, c_ro, d_ro;  // expected
};

class ReadOnlyAfterStateLoad : public ::testing::TestWithParam<ReadOnlyAfterLoadCase> {};

TEST_P(ReadOnlyAfterStateLoad, FollowsTheState) {
  const ReadOnlyAfterLoadCase& c = GetParam();
  MediaPaths before;
  before.floppy_a = L"old-a.img";
  before.floppy_a_read_only = c.chosenBefore;
  before.hdd_c = L"c.img";
  before.hdd_c_read_only = true;
  before.hdd_d = L"d.img";
  before.hdd_d_read_only = true;
  MachineConfiguration loaded;
  loaded.floppyA = c.a;
  loaded.hddC = c.c;
  loaded.hddD = c.d;
  const MediaPaths after = MediaAfterStateLoad(before, loaded, c.policy);
  EXPECT_EQ(after.floppy_a_read_only, c.a_ro);
  EXPECT_EQ(after.hdd_c_read_only, c.c_ro);
  EXPECT_EQ(after.hdd_d_read_only, c.d_ro);
}

const ReadOnlyAfterLoadCase kReadOnlyAfterLoadCases[] = {
    {"ReadOnlyDisksStayReadOnly", {L"a.img", false, true}, {L"c.img", false, true}, {L"d.img", false, true}, false,
     false, true, true, true},
    {"WritableStateOverReadOnlyMounts", {L"old-a.img"}, {L"c.img"}, {L"d.img"}, false, true, false, false, false},
    {"EmptySlotsHaveNoChoice", {}, {}, {}, false, true, false, false, false},
    {"FolderOnDIsNoReadOnlyImage", {}, {}, {L"", true, false}, false, false, false, false, false},
    {"PolicyTakesAReadOnlyA", {L"a.img", false, true}, {}, {}, true, false, false, false, false},
    {"PolicyKeepsTheSameImagesChoice", {L"old-a.img", false, true}, {}, {}, true, true, true, false, false},
    {"PolicyAndAnotherImage", {L"a.img", false, true}, {}, {}, true, true, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyAfterStateLoad, ::testing::ValuesIn(kReadOnlyAfterLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, LoadCopiesTheMachinesConfigurationBack) {
  const CommandEffects effects = commands.LoadState();
  EXPECT_FALSE(dialogs.askedForSaving);
  EXPECT_TRUE(session.sessionActive);
  EXPECT_TRUE(session.machineInitialized);
  EXPECT_TRUE(session.lastBootFromFloppy);
  EXPECT_EQ(settings.ram_mb, 16u);
  EXPECT_EQ(settings.video_adapter, 2u);
  EXPECT_EQ(settings.cpu_mhz, 33);
  EXPECT_EQ(session.lastStatePath, dialogs.answer);
  EXPECT_EQ(media.floppy_a, L"A.img");
  EXPECT_EQ(media.hdd_c, L"C.img");
  EXPECT_TRUE(effects & kEffectSaveSettings);
  EXPECT_TRUE(effects & kEffectFitWindow);
  EXPECT_TRUE(effects & kEffectResyncPointer);
}

TEST_F(CommandsTest, ProcessorStopIsShownOnce) {
  session.machineInitialized = true;
  commands.Boot(true);
  EXPECT_EQ(commands.WatchForStop(), kEffectNone);
  machine.running = false;
  machine.status = L"Emulation stopped: triple fault";
  EXPECT_TRUE(commands.WatchForStop() & kEffectRefreshPauseUi);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Emulation stopped");
  EXPECT_EQ(dialogs.messages[0].text, L"Emulation stopped: triple fault");
  commands.WatchForStop();
  EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(CommandsTest, StopWithoutStatusTextShowsNothing) {
  session.machineInitialized = true;
  commands.Boot(true);
  machine.running = false;
  commands.WatchForStop();
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST(RunControls, FollowRunStateAndMedia) {
  MediaPaths media;
  RunControlsState stopped = ComputeRunControls(false, false, false, media);
  EXPECT_FALSE(stopped.pauseEnabled);
  EXPECT_FALSE(stopped.resetEnabled) << "Reset has nothing to boot again before a session";
  EXPECT_EQ(std::wstring(stopped.pauseText), L"Pause");
  EXPECT_FALSE(stopped.ejectFloppy || stopped.ejectHddC || stopped.ejectHddD || stopped.ejectCdrom);

  RunControlsState paused = ComputeRunControls(true, true, true, media);
  EXPECT_TRUE(paused.pauseEnabled);
  EXPECT_TRUE(paused.resetEnabled);
  EXPECT_TRUE(paused.pauseChecked);
  EXPECT_EQ(std::wstring(paused.pauseText), L"Resume");

  media.floppy_a = L"a.img";
  media.mapped_folder_d = L"C:\\share";
  RunControlsState ended = ComputeRunControls(false, false, true, media);
  EXPECT_FALSE(ended.pauseEnabled);
  EXPECT_TRUE(ended.resetEnabled) << "a session whose guest stopped by itself can be booted again";

  RunControlsState mounted = ComputeRunControls(true, false, true, media);
  EXPECT_TRUE(mounted.ejectFloppy);
  EXPECT_FALSE(mounted.ejectHddC);
  EXPECT_TRUE(mounted.ejectHddD) << "a mapped folder is ejected from D: too";
  EXPECT_FALSE(mounted.ejectCdrom);
  EXPECT_FALSE(mounted.pauseChecked);
}

TEST(CommandIds, OnlyCommandsOfThisBuildAreAvailable) {
  for (int id : {1001, 1002, 1003, 1004, 1005, 1006, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019,
                 1100, 1119, 1150, 1159}) {
    EXPECT_TRUE(IsCommandAvailable(id, false)) << id;
  }
  EXPECT_FALSE(IsCommandAvailable(kCommandSaveState, false));
  EXPECT_TRUE(IsCommandAvailable(kCommandLoadState, true));
  EXPECT_TRUE(IsCommandAvailable(1120, false)) << "ids outside the tables are left to the dispatch, which ignores them";
}

// The FreeDOS floppy the real-machine tests boot, opened read-only.
constexpr const char* kFreeDos = "freedos-1.44M.img";
std::shared_ptr<BlockDevice> FreeDosFloppy() {
  return std::make_shared<FileBlockDevice>(test_support::GuestImage(kFreeDos).wstring(), true);
}

// The same commands on the real machine.
class RealMachineCommands : public ::testing::Test {
 protected:
  void TearDown() override { machine.StopThread(); }
  Machine machine{4};
  MachineAdapter control{machine};
  FakeCommandDialogs dialogs;
  SessionState session;
  EmulatorSettings settings;
  MediaPaths media;
  MachineCommands commands{control, dialogs, session, settings, media};
};

TEST_F(RealMachineCommands, BootWithoutMedia) {
  commands.Boot(false);
  EXPECT_TRUE(session.machineInitialized);
  EXPECT_FALSE(session.sessionActive);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Boot failed");
  EXPECT_FALSE(machine.IsRunning());
}

// Boot HDD with C: empty on a stopped machine: A: is tried, and the box
// tells that C: is empty before A:'s own fault; an empty A: leaves nothing
// to try.
TEST_F(RealMachineCommands, BootHddWithCEmptyTellsThatATried) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  const struct {
    const char* name;
    std::shared_ptr<BlockDevice> floppy;  // null: A: empty
    const wchar_t* text;                  // nullptr: the boot goes ahead
  } cases[] = {
      {"A: empty", nullptr, L"Mount a floppy or HDD image first."},
      {"A: blank", std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(1474560, 0), std::wstring(L"B.IMG"), false),
       L"C: holds no image, so A: was tried: The floppy image has an empty boot sector."},
      {"A: unreadable", std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(), std::wstring(L"B.IMG"), false),
       L"C: holds no image, so A: was tried: Could not read boot sector from B.IMG"},
      {"A: good", FreeDosFloppy(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine.StopThread();
    machine.MountFloppy(c.floppy);
    dialogs.messages.clear();
    std::wstring canBootError;
    const bool canBoot = machine.CanBoot(false, canBootError);
    commands.Boot(false);
    EXPECT_EQ(canBoot, c.text == nullptr);
    EXPECT_EQ(machine.IsRunning(), c.text == nullptr);
    if (c.text == nullptr) {
      EXPECT_TRUE(dialogs.messages.empty());
      continue;
    }
    EXPECT_EQ(canBootError, c.text) << "CanBoot and Boot differ";
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Boot failed");
    EXPECT_EQ(dialogs.messages[0].text, c.text);
  }
}

// With a disk on C: only, the machine would boot it for Boot Floppy; the
// command refuses before the machine is touched, and Boot HDD boots C:.
TEST_F(RealMachineCommands, BootFloppyWithOnlyAHardDiskBootsNothing) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  machine.MountHddC(FreeDosFloppy());
  commands.Boot(true);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, L"Mount a floppy image on A: first.");
  EXPECT_FALSE(session.sessionActive);
  EXPECT_FALSE(machine.IsRunning());

  dialogs.messages.clear();
  commands.Boot(false);
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(session.sessionActive);
  EXPECT_TRUE(machine.IsRunning());
  machine.StopThread();
  machine.MountHddC(nullptr);
}

TEST_F(RealMachineCommands, ResetWhilePausedRunsTheGuestAgain) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  machine.MountFloppy(FreeDosFloppy());
  commands.Boot(true);
  ASSERT_TRUE(session.sessionActive);
  ASSERT_TRUE(machine.IsRunning());
  commands.TogglePause();
  EXPECT_TRUE(control.IsPauseRequested());
  EXPECT_TRUE(machine.IsPauseAcknowledged());
  commands.Reset();
  EXPECT_TRUE(machine.IsRunning());
  EXPECT_FALSE(control.IsPauseRequested());
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(commands.WatchForStop(), kEffectNone);
  // The guest executes after the reset: its instruction count moves on
  // (waited for, as a loaded host may give the thread no time for a while).
  const uint64_t first = testing_support::InstructionsRetired(machine);
  EXPECT_TRUE(testing_support::GuestExecutesBeyond(machine, first));
}

// On the real machine: Boot HDD with only A: holds FreeDOS starts it and
// the status text says A: was booted for want of a hard disk; with a disk
// on C:, or on D: alone (the BIOS's first hard disk then), the hard disk
// boots and the text says nothing.
TEST_F(RealMachineCommands, BootHddWithoutAHardDiskSaysItBootedA) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  const auto freeDos = [] {
    return FreeDosFloppy();
  };
  machine.MountFloppy(freeDos());
  commands.Boot(false);
  ASSERT_TRUE(machine.IsRunning());
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(dialogs.statuses, (std::vector<std::wstring>{L"C: holds no image: booted A:"}));

  machine.MountHddD(freeDos());
  commands.Reset();
  EXPECT_EQ(dialogs.statuses.back(), L"") << "D: alone is the first hard disk";
  machine.MountHddD(nullptr);
  machine.MountHddC(freeDos());
  commands.Boot(false);
  EXPECT_EQ(dialogs.statuses.back(), L"");
  machine.MountHddC(nullptr);
  commands.Reset();
  EXPECT_EQ(dialogs.statuses.back(), L"C: holds no image: booted A:");
  EXPECT_TRUE(machine.IsRunning());
  EXPECT_TRUE(dialogs.messages.empty());
}

// A mapped folder alone on D: is no hard disk that can start: Boot HDD,
// with or without a guest running, boots A: in its place and says so in the
// status text; without a floppy that can start it says why in its box, and
// a running guest goes on. A Boot Floppy session's reset after A: was
// ejected boots C: and says that too.
TEST_F(RealMachineCommands, BootHddWithOnlyAMappedFolderBootsA) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.File("GAMES"));
  test_support::WriteBytes(dir.File("GAMES") / "readme.txt", {'h', 'i'});
  machine.MountHddD(BuildFolderFat16(dir.WideFile("GAMES")).device);
  const auto freeDos = [] {
    return FreeDosFloppy();
  };
  const std::wstring bootedA = L"C: holds no image and the mapped folder GAMES cannot start: booted A:";
  const std::wstring cannotStart = L"C: holds no image and the mapped folder GAMES cannot start";
  const std::wstring goesOn = L"\n\nNothing was booted: the running guest goes on.";
  const auto expectGuestGoesOn = [&] {
    ASSERT_TRUE(machine.IsRunning());
    const uint64_t first = testing_support::InstructionsRetired(machine);
    EXPECT_TRUE(testing_support::GuestExecutesBeyond(machine, first)) << "the guest does not execute";
  };

  machine.MountFloppy(freeDos());
  for (const char* when : {"stopped", "running"}) {
    SCOPED_TRACE(when);
    dialogs.messages.clear();
    commands.Boot(false);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.statuses.back(), bootedA);
    EXPECT_EQ(machine.bootText, L"freedos-1.44M.img");
    expectGuestGoesOn();
  }
  commands.Reset();
  EXPECT_EQ(dialogs.statuses.back(), bootedA) << "a reset of the session boots A: again";

  const struct {
    const char* name;
    std::shared_ptr<BlockDevice> floppy;
    std::wstring reason;
  } refusals[] = {
      {"blank A:", std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(1474560, 0), std::wstring(L"B.IMG"), false),
       cannotStart + L", so A: was tried: The floppy image has an empty boot sector."},
      {"empty A:", nullptr, cannotStart + L". Mount a floppy or HDD image first."},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    machine.MountFloppy(refusal.floppy);
    dialogs.messages.clear();
    const size_t statuses = dialogs.statuses.size();
    commands.Boot(false);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Boot HDD");
    EXPECT_EQ(dialogs.messages[0].text, refusal.reason + goesOn);
    EXPECT_EQ(dialogs.statuses.size(), statuses);
    expectGuestGoesOn();
  }
  machine.StopThread();
  dialogs.messages.clear();
  commands.Boot(false);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Boot failed");
  EXPECT_EQ(dialogs.messages[0].text, cannotStart + L". Mount a floppy or HDD image first.");
  EXPECT_FALSE(machine.IsRunning());

  // With a C: image beside the folder nothing stands in; a floppy session's
  // reset with A: ejected boots C: and says so.
  machine.MountHddC(freeDos());
  machine.MountFloppy(freeDos());
  commands.Boot(true);
  EXPECT_EQ(dialogs.statuses.back(), L"");
  commands.Boot(false);
  EXPECT_EQ(dialogs.statuses.back(), L"");
  commands.Boot(true);
  machine.MountFloppy(nullptr);
  commands.Reset();
  EXPECT_EQ(dialogs.statuses.back(), L"A: holds no image: booted C:");
  expectGuestGoesOn();
  machine.StopThread();
  machine.MountHddC(nullptr);
  machine.MountHddD(nullptr);
}

// FreeDOS runs; the user mounts a blank floppy on A: (or one that holds
// no sector at all) and asks for a boot: each of Boot Floppy, Boot HDD (no
// hard disk, so A:) and Reset says why in its box, and the guest goes on
// executing.
TEST_F(RealMachineCommands, ABootThatCannotStartKeepsTheRunningGuest) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  machine.MountFloppy(FreeDosFloppy());
  commands.Boot(true);
  ASSERT_TRUE(machine.IsRunning());
  const struct {
    const char* name;
    size_t bytes;
    const wchar_t* reason;
  } floppies[] = {
      {"blank", 1474560, L"The floppy image has an empty boot sector."},
      {"unreadable", 0, L"Could not read boot sector from B.IMG"},
  };
  for (const auto& floppy : floppies) {
    machine.MountFloppy(
        std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(floppy.bytes, 0), std::wstring(L"B.IMG"), false));
    for (const wchar_t* caption :
         {L"QEL 486 Emulator - Boot Floppy", L"QEL 486 Emulator - Boot HDD", L"QEL 486 Emulator - Reset"}) {
      SCOPED_TRACE(std::string(floppy.name) + " " + WideToUtf8(caption));
      dialogs.messages.clear();
      const std::wstring command = caption;
      const CommandEffects effects = command.ends_with(L"Reset")  ? commands.Reset()
                                     : command.ends_with(L"HDD") ? commands.Boot(false)
                                                                  : commands.Boot(true);
      // Boot HDD finds no hard disk and tries A:, and says so.
      const std::wstring tried = command.ends_with(L"HDD") ? L"C: holds no image, so A: was tried: " : L"";
      ASSERT_EQ(dialogs.messages.size(), 1u);
      EXPECT_EQ(dialogs.messages[0].caption, caption);
      EXPECT_EQ(dialogs.messages[0].text,
                tried + floppy.reason + L"\n\nNothing was booted: the running guest goes on.");
      EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::kInformation);
      EXPECT_EQ(effects, kEffectFocusScreen);
      ASSERT_TRUE(machine.IsRunning());
      const uint64_t first = testing_support::InstructionsRetired(machine);
      EXPECT_TRUE(testing_support::GuestExecutesBeyond(machine, first)) << "the guest does not execute";
    }
  }
  EXPECT_TRUE(session.sessionActive);
  EXPECT_EQ(commands.WatchForStop(), kEffectNone);
}

// Save State and Load State reach the machine: a booted FreeDOS saved
// through the command and loaded back through the other one runs again.
TEST_F(RealMachineCommands, SaveStateAndLoadStateGoThroughTheMachine) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  EXPECT_TRUE(control.HasSaveStates());
  machine.MountFloppy(FreeDosFloppy());
  commands.Boot(true);
  ASSERT_TRUE(session.sessionActive);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qel-commands-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".q486state");
  dialogs.answer = path.wstring();
  commands.SaveState();
  ASSERT_TRUE(dialogs.messages.empty()) << WideToUtf8(dialogs.messages[0].text);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(session.lastStatePath, path.wstring());

  machine.StopThread();
  session.sessionActive = false;
  commands.LoadState();
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(session.sessionActive);
  EXPECT_TRUE(machine.IsRunning());
  machine.StopThread();
  std::filesystem::remove(path);
}

// A damaged file chosen with Load State while a guest runs: the guest runs
// on, and the session still saves.
TEST_F(RealMachineCommands, RefusedLoadKeepsTheGuestRunning) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  machine.MountFloppy(FreeDosFloppy());
  commands.Boot(true);
  ASSERT_TRUE(machine.IsRunning());
  const std::filesystem::path damaged =
      std::filesystem::temp_directory_path() / ("qel-damaged-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".q486state");
  {
    std::ofstream out(damaged, std::ios::binary);
    out << "QEL486ST\x12";
  }
  dialogs.answer = damaged.wstring();
  commands.LoadState();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, L"Load state failed: Save-state file is too small.");
  EXPECT_TRUE(machine.IsRunning());
  EXPECT_TRUE(session.sessionActive);
  EXPECT_EQ(commands.WatchForStop(), kEffectNone);
  std::filesystem::remove(damaged);
}

// A floppy image chosen as a state is named as no state at all, a state
// with one damaged byte as damaged; both leave the guest running.
TEST_F(RealMachineCommands, ForeignAndDamagedFilesAreToldApart) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  machine.MountFloppy(FreeDosFloppy());
  commands.Boot(true);
  ASSERT_TRUE(machine.IsRunning());
  const std::string seed = std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  const std::filesystem::path state = std::filesystem::temp_directory_path() / ("qel-told-apart-" + seed + ".q486state");
  std::wstring error;
  ASSERT_TRUE(machine.SaveState(state.wstring(), error)) << WideToUtf8(error);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(platform::ReadWholeFile(state.wstring(), bytes, error));
  bytes[bytes.size() / 2] ^= 0x40;
  std::wstring writeError;
  ASSERT_TRUE(platform::WriteFileReplacing(state.wstring(), bytes, writeError));
  const std::filesystem::path floppy = std::filesystem::temp_directory_path() / ("qel-floppy-" + seed + ".q486state");
  std::vector<uint8_t> floppyBytes;
  ASSERT_TRUE(platform::ReadWholeFile(test_support::GuestImage(kFreeDos).wstring(), floppyBytes, error));
  {
    std::ofstream out(floppy, std::ios::binary);
    out.write(reinterpret_cast<const char*>(floppyBytes.data()), static_cast<std::streamsize>(floppyBytes.size()));
  }
  const std::filesystem::path tiny = std::filesystem::temp_directory_path() / ("qel-tiny-" + seed + ".q486state");
  {
    std::ofstream out(tiny, std::ios::binary);
    out << "MZ";
  }
  const struct {
    std::filesystem::path file;
    const wchar_t* text;
  } cases[] = {
      {floppy, L"Load state failed: Not a QEL 486 save-state file."},
      {tiny, L"Load state failed: Not a QEL 486 save-state file."},
      {state, L"Load state failed: Save-state checksum failed; the file is damaged or incomplete."},
  };
  for (const auto& c : cases) {
    dialogs.messages.clear();
    dialogs.answer = c.file.wstring();
    commands.LoadState();
    ASSERT_EQ(dialogs.messages.size(), 1u) << c.file;
    EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - Load State");
    EXPECT_EQ(dialogs.messages[0].text, c.text) << c.file;
    EXPECT_TRUE(dialogs.warnings.empty());
    EXPECT_TRUE(machine.IsRunning());
  }
  for (const auto& c : cases) std::filesystem::remove(c.file);
}

// A state loaded over a read-only mount follows the state: the disks come
// back as they were saved, and the window's record of the read-only
// choices with them.
TEST_F(RealMachineCommands, LoadedStateSetsTheReadOnlyChoices) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  const std::string seed = std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  const std::filesystem::path image = std::filesystem::temp_directory_path() / ("qel-ro-" + seed + ".img");
  const std::filesystem::path writable = std::filesystem::temp_directory_path() / ("qel-ro-w-" + seed + ".q486state");
  const std::filesystem::path readOnly = std::filesystem::temp_directory_path() / ("qel-ro-r-" + seed + ".q486state");
  {
    std::ofstream out(image, std::ios::binary);
    out << std::string(64 * kSectorSize, '\0');
  }
  machine.MountFloppy(FreeDosFloppy());
  machine.MountHddC(std::make_shared<FileBlockDevice>(image.wstring(), false));
  commands.Boot(true);
  ASSERT_TRUE(machine.IsRunning());
  std::wstring error;
  ASSERT_TRUE(machine.SaveState(writable.wstring(), error)) << WideToUtf8(error);
  // The user mounts C: again with "Open as read-only".
  machine.MountHddC(std::make_shared<FileBlockDevice>(image.wstring(), true));
  media.hdd_c = image.wstring();
  media.hdd_c_read_only = true;
  ASSERT_TRUE(machine.SaveState(readOnly.wstring(), error)) << WideToUtf8(error);

  dialogs.answer = writable.wstring();
  commands.LoadState();
  ASSERT_TRUE(dialogs.messages.empty()) << WideToUtf8(dialogs.messages[0].text);
  EXPECT_FALSE(machine.MediaActivity().diskCReadOnly);
  EXPECT_FALSE(media.hdd_c_read_only);
  // A: was saved read-only with no write policy in force: a choice.
  EXPECT_TRUE(media.floppy_a_read_only);

  dialogs.answer = readOnly.wstring();
  commands.LoadState();
  ASSERT_TRUE(dialogs.messages.empty()) << WideToUtf8(dialogs.messages[0].text);
  EXPECT_TRUE(machine.MediaActivity().diskCReadOnly);
  EXPECT_TRUE(media.hdd_c_read_only);
  EXPECT_EQ(media.hdd_c, image.wstring());
  machine.StopThread();
  machine.MountFloppy(nullptr);
  machine.MountHddC(nullptr);
  for (const auto& file : {image, writable, readOnly}) std::filesystem::remove(file);
}

// A state whose hard disk was written after the save: the question names
// the image, No keeps the running guest and its disk, Yes loads.
TEST_F(RealMachineCommands, DiskWrittenAfterTheSaveIsAskedAbout) {
  QEL_NEED_IMAGE(test_support::GuestImage(kFreeDos));
  const std::string seed = std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  const std::filesystem::path image = std::filesystem::temp_directory_path() / ("qel-changed-" + seed + ".img");
  const std::filesystem::path state = std::filesystem::temp_directory_path() / ("qel-changed-" + seed + ".q486state");
  {
    std::ofstream out(image, std::ios::binary);
    out << std::string(64 * kSectorSize, '\0');
  }
  machine.MountFloppy(FreeDosFloppy());
  auto disk = std::make_shared<FileBlockDevice>(image.wstring(), false);
  machine.MountHddC(disk);
  commands.Boot(true);
  ASSERT_TRUE(machine.IsRunning());
  std::wstring error;
  ASSERT_TRUE(machine.SaveState(state.wstring(), error)) << WideToUtf8(error);

  // Untouched since the save: loaded without a question.
  dialogs.answer = state.wstring();
  commands.LoadState();
  EXPECT_TRUE(dialogs.warnings.empty());
  EXPECT_TRUE(dialogs.messages.empty());

  // Written afterwards. The state file is dated back so that the write is
  // later than the save on any file-system clock.
  int64_t saved = 0;
  ASSERT_TRUE(platform::GetFileWriteTime(state.wstring(), saved));
  ASSERT_TRUE(platform::SetFileWriteTime(state.wstring(), saved - 2'000'000'000));
  std::vector<uint8_t> sector(kSectorSize, 0xA5);
  ASSERT_TRUE(machine.diskC->Write(5, 1, sector.data()));
  // A mark in the last byte of RAM, which the saved guest never touched:
  // it stays unless the state is loaded.
  const size_t last = machine.ram.size() - 1;
  machine.SetPaused(true);
  const uint8_t savedByte = machine.ram[last];
  machine.ram[last] = static_cast<uint8_t>(savedByte ^ 0x5A);
  machine.SetPaused(false);
  commands.LoadState();
  ASSERT_EQ(dialogs.warnings.size(), 1u);
  EXPECT_EQ(dialogs.warnings[0].text,
            image.wstring() + L" changed after this state was saved; loading may damage it.\n\nLoad the state anyway?");
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(machine.IsRunning());
  machine.SetPaused(true);
  EXPECT_EQ(machine.ram[last], savedByte ^ 0x5A) << "No loaded the state";
  machine.SetPaused(false);

  dialogs.warningAnswer = true;
  commands.LoadState();
  EXPECT_EQ(dialogs.warnings.size(), 2u);
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(machine.IsRunning());
  machine.StopThread();
  EXPECT_EQ(machine.ram[last], savedByte);
  machine.MountHddC(nullptr);
  disk.reset();
  std::filesystem::remove(state);
  std::filesystem::remove(image);
}

}  // namespace
}  // namespace qel
