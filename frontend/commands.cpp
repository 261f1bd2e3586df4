// Boot, pause, reset, save and load, as the window's commands run them.
#include "frontend/commands.h"

#include "machine/machine.h"
#include "storage/block_device.h"

namespace qel {

// Each adapter method forwards to machine.
bool MachineAdapter::Initialize(std::wstring& error) { return machine.Initialize(error); }
bool MachineAdapter::Boot(bool fromFloppy, std::wstring& error) { return machine.Boot(fromFloppy, error); }
bool MachineAdapter::CanBoot(bool fromFloppy, std::wstring& error) { return machine.CanBoot(fromFloppy, error); }
bool MachineAdapter::HasFloppy() { return machine.MediaActivity().floppyPresent; }
BootOutcome MachineAdapter::LastBootOutcome() { return machine.LastBootOutcome(); }
void MachineAdapter::StartThread() { machine.StartThread(); }
bool MachineAdapter::IsRunning() { return machine.IsRunning(); }
bool MachineAdapter::IsPauseRequested() { return machine.pauseRequested.load(); }
void MachineAdapter::SetPaused(bool paused) { machine.SetPaused(paused); }
// HasSaveStates always returns true, so IsCommandAvailable never greys the save and load commands
// for this adapter.
bool MachineAdapter::HasSaveStates() { return true; }
bool MachineAdapter::SaveState(const std::wstring& path, std::wstring& error) { return machine.SaveState(path, error); }
bool MachineAdapter::LoadState(const std::wstring& path, std::wstring& error,
                               const std::function<bool(const std::vector<std::wstring>&)>& askChangedDisks) {
  return machine.LoadState(path, error, askChangedDisks);
}

namespace {

// A null device yields a default-constructed description. Otherwise it holds the path, whether
// that path is empty, and the read-only flag.
MountedDisk DescribeDisk(const std::shared_ptr<BlockDevice>& device) {
  if (!device) return {};
  return {device->Path(), device->Path().empty(), device->IsReadOnly()};
}

}  // namespace

MachineConfiguration MachineAdapter::Configuration() {
  MachineConfiguration c;
  c.floppyA = DescribeDisk(machine.floppyA);
  c.hddC = DescribeDisk(machine.diskC);
  c.hddD = DescribeDisk(machine.diskD);
  c.lastBootFromFloppy = machine.lastBootFromFloppy;
  c.ramMegabytes = machine.ramMegabytes;
  c.adapterType = static_cast<uint32_t>(machine.video.adapterType);
  // cpuMegahertz is read through load().
  c.cpuMegahertz = machine.cpuMegahertz.load();
  return c;
}
std::wstring MachineAdapter::StatusText() { return machine.StatusText(); }

// Each changed image gets one warning line, then a blank line and the question. Two images give
// two warnings, a blank line, then "Load the state anyway?".
std::wstring ChangedDisksQuestionText(const std::vector<std::wstring>& images) {
  std::wstring text;
  for (const std::wstring& image : images) text += ChangedDiskWarning(image) + L"\n";
  return text + L"\nLoad the state anyway?";
}

std::wstring StateSavedMessage(const std::wstring& path) { return StatusFor(StatusEvent::kStateSaved, path).text; }

// No fallback gives an empty StatusMessage, which BootFrom still passes to ShowStatus.
StatusMessage BootStatus(const BootOutcome& outcome) {
  switch (outcome.fallback) {
    case BootFallback::kNone:
      break;
    case BootFallback::kFloppyForHdd:
      return StatusFor(StatusEvent::kFloppyBootedForHdd);
    case BootFallback::kFloppyForFolder:
      return StatusFor(StatusEvent::kFloppyBootedForFolder, outcome.folderName);
    case BootFallback::kHddCForFloppy:
      return StatusFor(StatusEvent::kHddCBootedForFloppy);
    case BootFallback::kHddDForFloppy:
      return StatusFor(StatusEvent::kHddDBootedForFloppy);
  }
  return {};
}

std::wstring BootRefusedText(const std::wstring& reason) {
  return reason + L"\n\nNothing was booted: the running guest goes on.";
}

// The drive paths come from the loaded state; all other fields, such as the CD-ROM image, stay as
// before. A mapped D folder is kept only while the loaded D is in memory.
MediaPaths MediaAfterStateLoad(const MediaPaths& before, const MachineConfiguration& loaded,
                               bool floppyPolicyReadOnly) {
  MediaPaths media = before;
  media.floppy_a = loaded.floppyA.path;
  media.hdd_c = loaded.hddC.path;
  media.hdd_d = loaded.hddD.path;
  if (!loaded.hddD.inMemory) media.mapped_folder_d.clear();
  // Floppy read-only is kept only when the state's floppy is read-only and either the policy does
  // not force read-only, or the same image was already read-only before. Example with the policy
  // on: before "a.img" read-only, loaded "a.img" read-only gives true; a loaded "b.img" read-only
  // gives false.
  const bool floppyChosenBefore = before.floppy_a_read_only && before.floppy_a == media.floppy_a;
  media.floppy_a_read_only =
      !media.floppy_a.empty() && loaded.floppyA.readOnly && (!floppyPolicyReadOnly || floppyChosenBefore);
  media.hdd_c_read_only = !media.hdd_c.empty() && loaded.hddC.readOnly;
  media.hdd_d_read_only = !media.hdd_d.empty() && loaded.hddD.readOnly;
  return media;
}

// Pause works only while running, and its label reflects the requested state. Each eject is
// enabled while its medium is set; D can also be ejected for a mapped folder.
RunControlsState ComputeRunControls(bool running, bool pauseRequested, bool sessionActive, const MediaPaths& media) {
  RunControlsState state;
  state.pauseText = pauseRequested ? L"Resume" : L"Pause";
  state.pauseEnabled = running;
  state.pauseChecked = pauseRequested;
  state.resetEnabled = sessionActive;
  state.ejectFloppy = !media.floppy_a.empty();
  state.ejectHddC = !media.hdd_c.empty();
  state.ejectHddD = !media.hdd_d.empty() || !media.mapped_folder_d.empty();
  state.ejectCdrom = !media.cdrom_iso.empty();
  return state;
}

CommandEffects MachineCommands::Boot(bool fromFloppy) {
  // With no floppy: if no guest runs, only the plain message is shown. Otherwise the message says
  // the guest goes on, and the keyboard returns to its screen.
  if (fromFloppy && !machine.HasFloppy()) {
    if (!machine.IsRunning()) {
      dialogs.ShowMessage(kCaptionBootFloppy, kNoFloppyToBoot, MessageIcon::kInformation);
      return kEffectNone;
    }
    dialogs.ShowMessage(kCaptionBootFloppy, BootRefusedText(kNoFloppyToBoot), MessageIcon::kInformation);
    return kEffectFocusScreen;
  }
  return BootFrom(fromFloppy, fromFloppy ? kCaptionBootFloppy : kCaptionBootHdd);
}

CommandEffects MachineCommands::BootFrom(bool fromFloppy, const wchar_t* caption) {
  std::wstring error;
  // The guest keeps running, with the keyboard back on its screen, when the
  // boot that would replace it could not start.
  if (machine.IsRunning() && !machine.CanBoot(fromFloppy, error)) {
    dialogs.ShowMessage(caption, BootRefusedText(error), MessageIcon::kInformation);
    return kEffectFocusScreen;
  }
  // The machine is initialized at most once per session. On failure machineInitialized stays
  // false, so the next boot tries again.
  if (!session.machineInitialized) {
    session.machineInitialized = machine.Initialize(error);
    if (!session.machineInitialized) {
      dialogs.ShowMessage(kCaptionCannotStart, error, MessageIcon::kError);
      return kEffectRefreshPauseUi;
    }
  }
  if (!machine.Boot(fromFloppy, error)) {
    dialogs.ShowMessage(kCaptionBootFailed, error, MessageIcon::kError);
    return kEffectRefreshPauseUi | kEffectInvalidateStatus;
  }
  // The session fields change only after a successful boot. Reset depends on lastBootFromFloppy to
  // reboot from the same source.
  session.lastBootFromFloppy = fromFloppy;
  session.sessionActive = true;
  dialogs.ShowStatus(BootStatus(machine.LastBootOutcome()));
  machine.StartThread();
  // Records that the guest was running, so WatchForStop can report a later stop once.
  sawRunning = machine.IsRunning();
  return kEffectSaveSettings | kEffectRefreshPauseUi | kEffectFocusScreen | kEffectInvalidateScreen |
         kEffectInvalidateStatus | kEffectResyncPointer | kEffectForgetKeys;
}

CommandEffects MachineCommands::TogglePause() {
  if (!machine.IsRunning()) return kEffectNone;
  // Toggles from the requested pause state, not from whether the guest has actually stopped.
  const bool pause = !machine.IsPauseRequested();
  machine.SetPaused(pause);
  // The guest may have moved its pointer meanwhile; take the host's afresh.
  // The keyboard goes back to the guest's screen rather than staying on the
  // button that was pressed.
  return kEffectRefreshPauseUi | kEffectInvalidateStatus | kEffectInvalidateScreen | kEffectResyncPointer |
         kEffectFocusScreen;
}

CommandEffects MachineCommands::Reset() {
  // Does nothing before any boot or state load. Otherwise it goes through BootFrom, so a running
  // guest is kept when its boot source can no longer start.
  if (!session.sessionActive) return kEffectNone;
  return BootFrom(session.lastBootFromFloppy, kCaptionReset);
}

CommandEffects MachineCommands::SaveState() {
  if (!session.sessionActive) {
    dialogs.ShowMessage(L"Save State", L"Boot or load a session before saving a state.", MessageIcon::kInformation);
    return kEffectNone;
  }
  const std::wstring suggestion = session.lastStatePath.empty() ? L"QEL486_session.q486state" : session.lastStatePath;
  const std::wstring path = dialogs.AskStatePath(true, suggestion);
  // An empty path means the user cancelled the dialog.
  if (path.empty()) return kEffectNone;
  std::wstring error;
  if (!machine.SaveState(path, error)) {
    dialogs.ShowMessage(kCaptionSaveState, error, MessageIcon::kError);
    return kEffectRefreshPauseUi;
  }
  session.lastStatePath = path;
  dialogs.ShowStatus(StatusFor(StatusEvent::kStateSaved, path));
  return kEffectRefreshPauseUi | kEffectInvalidateStatus | kEffectFocusScreen;
}

CommandEffects MachineCommands::LoadState() {
  const std::wstring path = dialogs.AskStatePath(false, session.lastStatePath);
  if (path.empty()) return kEffectNone;
  std::wstring error;
  auto askChangedDisks = [this](const std::vector<std::wstring>& images) {
    return dialogs.AskYesNoWarning(kCaptionLoadState, ChangedDisksQuestionText(images));
  };
  // An error text that stays empty, as when the user declines over changed disks, shows no
  // message.
  if (!machine.LoadState(path, error, askChangedDisks)) {
    // The machine proves the whole file before it changes anything, so a
    // refused file, or one the user chose not to load over changed disks,
    // leaves the running session as it was.
    if (!error.empty()) dialogs.ShowMessage(kCaptionLoadState, error, MessageIcon::kError);
    return kEffectRefreshPauseUi;
  }
  session.lastStatePath = path;
  // StateLoaded clears the status with ShowStatus({}), so the loaded message must come after it or
  // it would be wiped.
  const CommandEffects effects = StateLoaded();
  dialogs.ShowStatus(StatusFor(StatusEvent::kStateLoaded, path));
  return effects;
}

// Copies RAM, video adapter and CPU speed from the loaded machine into settings, which
// kEffectSaveSettings then persists. It also marks the session active, so Reset and SaveState work
// after a load.
CommandEffects MachineCommands::StateLoaded() {
  session.machineInitialized = true;
  session.sessionActive = true;
  const MachineConfiguration loaded = machine.Configuration();
  session.lastBootFromFloppy = loaded.lastBootFromFloppy;
  settings.ram_mb = loaded.ramMegabytes;
  settings.video_adapter = loaded.adapterType;
  settings.cpu_mhz = loaded.cpuMegahertz;
  media = MediaAfterStateLoad(media, loaded, settings.floppy_read_only);
  sawRunning = machine.IsRunning();
  dialogs.ShowStatus({});
  return kEffectRefreshPauseUi | kEffectFitWindow | kEffectInvalidateMain | kEffectFocusScreen |
         kEffectInvalidateScreen | kEffectSaveSettings | kEffectInvalidateStatus | kEffectResyncPointer;
}

// Reports only the change from running to stopped. While running, or when the guest was never seen
// running, it just records the state. The first call after a stop shows the status text once and
// clears sawRunning, so later calls return kEffectNone.
CommandEffects MachineCommands::WatchForStop() {
  const bool running = machine.IsRunning();
  if (running || !sawRunning) {
    sawRunning = running;
    return kEffectNone;
  }
  sawRunning = false;
  const std::wstring text = machine.StatusText();
  if (!text.empty()) dialogs.ShowMessage(kCaptionStopped, text, MessageIcon::kError);
  return kEffectRefreshPauseUi | kEffectInvalidateStatus | kEffectInvalidateScreen;
}

}  // namespace qel
