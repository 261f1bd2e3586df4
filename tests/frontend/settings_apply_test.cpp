// Applying accepted settings against a fake machine.
#include "frontend/settings_apply.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

// Fake machine that logs every Reconfigure call and refuses a RAM size only while it equals the
// front of refuse. Each refusal pops that entry, so a listed size is refused once and in list
// order. A refused call leaves ramMegabytes and adapterType unchanged and sets the error text that
// the failure test expects to see in the message box.
class FakeSettingsMachine final : public SettingsMachine {
 public:
  bool Reconfigure(uint32_t ram, uint32_t adapter, std::wstring& error) override {
    calls.push_back({ram, adapter});
    // With refuse {16, 64}, Reconfigure(16) fails and pops 16, and the next call, Reconfigure(64),
    // fails and pops 64. A third call would succeed.
    const bool works = refuse.empty() || ram != refuse.front();
    if (works) {
      ramMegabytes = ram;
      adapterType = adapter;
    } else {
      error = L"Not enough host memory";
      refuse.erase(refuse.begin());
    }
    return works;
  }
  void SetCpuMegahertz(double mhz) override { megahertz = mhz; }

  struct Call {
    uint32_t ram, adapter;
  };
  std::vector<Call> calls;
  std::vector<uint32_t> refuse;  // RAM sizes refused, once each in order
  // Starts at 64 MB, which is the size the failure test expects the machine to be rebuilt with
  // when the new size is refused.
  uint32_t ramMegabytes = 64, adapterType = 3;
  double megahertz = 0;
};

// Every mount does nothing and a CD-ROM mount reports failure; this is enough to construct the
// MediaCommands that ApplySettings takes.
class NoMounts final : public MediaMounts {
 public:
  void MountFloppy(std::shared_ptr<BlockDevice>) override {}
  void MountHddC(std::shared_ptr<BlockDevice>) override {}
  void MountHddD(std::shared_ptr<BlockDevice>) override {}
  bool MountCdromIso(const std::wstring&, std::wstring&) override { return false; }
  void EjectCdrom() override {}
  bool DiskDFirst() override { return false; }
};

// Stores the caption and text of each ShowMessage call so tests can count and read the messages.
// Questions are answered no or with an empty value.
class RecordingDialogs final : public MediaDialogs {
 public:
  std::wstring AskStatePath(bool, const std::wstring&) override { return {}; }
  void ShowMessage(const std::wstring& caption, const std::wstring& text, MessageIcon) override {
    captions.push_back(caption);
    texts.push_back(text);
  }
  bool AskYesNo(const std::wstring&, const std::wstring&) override { return false; }
  ImageChoice AskImagePath(ImageDialog, const std::wstring&) override { return {}; }
  std::wstring AskFolder() override { return {}; }
  std::vector<std::wstring> captions, texts;
};

// settings holds the accepted settings, which ApplySettings changes in place. session supplies
// sessionActive and receives machineInitialized.
struct ApplyFixture : ::testing::Test {
  FakeSettingsMachine machine;
  NoMounts mounts;
  RecordingDialogs dialogs;
  EmulatorSettings settings;
  MediaPaths media;
  SessionState session;
  // Members are initialized in declaration order, so this line must stay below mounts, dialogs,
  // settings and media, which it is built from.
  MediaCommands mediaCommands{mounts, dialogs, settings, media};

  SettingsApplied Apply(const EmulatorSettings& edited) {
    return ApplySettings(edited, settings, machine, mediaCommands, dialogs, session);
  }
};

// A change to CPU speed alone is applied straight to the running machine with no Reconfigure call.
// It is still stored and flagged for saving.
TEST_F(ApplyFixture, SpeedAloneNeedsNoRebuild) {
  EmulatorSettings edited = settings;
  edited.cpu_mhz = 33;
  const SettingsApplied applied = Apply(edited);
  EXPECT_TRUE(machine.calls.empty());
  EXPECT_EQ(machine.megahertz, 33);
  EXPECT_EQ(settings.cpu_mhz, 33);
  EXPECT_FALSE(applied.bootAgain);
  EXPECT_TRUE(applied.effects & kEffectSaveSettings);
}

// The first apply has no active session: the machine is rebuilt at 16 MB but nothing reboots. The
// second apply has a session, so the rebuild at 32 MB asks for a boot.
TEST_F(ApplyFixture, RamChangeRebuildsAndBootsOnlyWithASession) {
  EmulatorSettings edited = settings;
  edited.ram_mb = 16;
  EXPECT_FALSE(Apply(edited).bootAgain);
  EXPECT_EQ(machine.ramMegabytes, 16u);
  edited.ram_mb = 32;
  session.sessionActive = true;
  EXPECT_TRUE(Apply(edited).bootAgain);
  EXPECT_TRUE(session.machineInitialized);
}

// Only the RAM size is refused, yet the whole edit is rolled back: the speed returns from 8 to 0
// as well. Reconfigure(32) fails and pops 32, then Reconfigure(64) succeeds, and one message shows
// the machine's error.
TEST_F(ApplyFixture, FailedRebuildRestoresSettingsAndMachine) {
  session.sessionActive = true;
  EmulatorSettings edited = settings;
  edited.ram_mb = 32;
  edited.cpu_mhz = 8;
  machine.refuse = {32};
  const SettingsApplied applied = Apply(edited);
  EXPECT_FALSE(applied.bootAgain);
  EXPECT_EQ(settings.ram_mb, 64u);
  EXPECT_EQ(settings.cpu_mhz, 0);
  EXPECT_EQ(machine.megahertz, 0);
  // The machine is rebuilt with the old size, not left with the new one.
  ASSERT_EQ(machine.calls.size(), 2u);
  EXPECT_EQ(machine.calls[1].ram, 64u);
  EXPECT_EQ(machine.ramMegabytes, 64u);
  EXPECT_TRUE(session.machineInitialized);
  ASSERT_EQ(dialogs.captions.size(), 1u);
  EXPECT_EQ(dialogs.captions[0], kCaptionSettingsFailed);
  EXPECT_EQ(dialogs.texts[0], L"Not enough host memory");

  // Both the new size and the old size are refused, so the machine stays uninitialized and the
  // message says the restore also failed.
  machine.refuse = {16, 64};
  edited.ram_mb = 16;
  Apply(edited);
  EXPECT_FALSE(session.machineInitialized);
  ASSERT_EQ(dialogs.texts.size(), 2u);
  EXPECT_NE(dialogs.texts[1].find(L"could not be restored either"), std::wstring::npos);
}

// 50 is above kMaxJoystickDeadZone. The change is still classed as a joystick change, and the
// stored value is the clamped maximum.
TEST_F(ApplyFixture, DeadZoneAboveTheRangeIsClamped) {
  EmulatorSettings edited = settings;
  edited.joystick_deadzone = 50;
  EXPECT_TRUE(Apply(edited).change.joystick);
  EXPECT_EQ(settings.joystick_deadzone, kMaxJoystickDeadZone);
}

}  // namespace
}  // namespace qel
