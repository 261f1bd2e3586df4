// The machine commands behind the buttons and the Machine menu: boot, pause,
// reset, save and load a state, and the watch for a processor that stopped
// by itself. They reach the machine through MachineControl and the user
// through CommandDialogs, so tests drive them with fakes; what the window
// must redraw or save afterwards comes back as a set of effects.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frontend/settings.h"
#include "frontend/status_text.h"
#include "machine/boot_fallback.h"

namespace qel {

class Machine;

// What occupies one disk slot: the image file's path, or for a disk that
// lives only in memory (a mapped folder) an empty path and inMemory; and
// whether the disk is write-protected.
struct MountedDisk {
  std::wstring path;
  bool inMemory = false;
  bool readOnly = false;
};

struct MachineConfiguration {
  bool lastBootFromFloppy = false;
  uint32_t ramMegabytes = 64;
  uint32_t adapterType = 3;
  double cpuMegahertz = 0;
  MountedDisk floppyA, hddC, hddD;
};

// The window's record of the media after a state with these disks was
// loaded. The CD-ROM is not part of a state and stays as it was; a mapped
// folder is kept while D: still holds a disk in memory. Each image's
// read-only choice follows the state's disk, except that while the floppy
// write policy (floppyPolicyReadOnly) protects A: a read-only A: is put
// down to the policy, unless the same image was already read-only by
// choice: the choice would otherwise outlive the policy.
MediaPaths MediaAfterStateLoad(const MediaPaths& before, const MachineConfiguration& loaded,
                               bool floppyPolicyReadOnly);

class MachineControl {
 public:
  virtual ~MachineControl() = default;
  virtual bool Initialize(std::wstring& error) = 0;
  virtual bool Boot(bool fromFloppy, std::wstring& error) = 0;
  // Whether Boot would start (a disk in the machine's drive order whose
  // boot sector can start), and if not why; touches no running guest.
  virtual bool CanBoot(bool fromFloppy, std::wstring& error) = 0;
  // Whether A: holds a disk.
  virtual bool HasFloppy() = 0;
  // What the last boot started in place of the disk it was asked for.
  virtual BootOutcome LastBootOutcome() = 0;
  virtual void StartThread() = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsPauseRequested() = 0;
  virtual void SetPaused(bool paused) = 0;
  // Whether this machine can save and load whole sessions at all.
  virtual bool HasSaveStates() = 0;
  virtual bool SaveState(const std::wstring& path, std::wstring& error) = 0;
  // askChangedDisks is asked about the disk images the state names that
  // were written after it was saved; a load it turns down returns false
  // with error empty.
  virtual bool LoadState(const std::wstring& path, std::wstring& error,
                         const std::function<bool(const std::vector<std::wstring>&)>& askChangedDisks) = 0;
  virtual MachineConfiguration Configuration() = 0;
  virtual std::wstring StatusText() = 0;
};

// MachineControl over the real machine.
class MachineAdapter final : public MachineControl {
 public:
  explicit MachineAdapter(Machine& machine) : machine(machine) {}
  bool Initialize(std::wstring& error) override;
  bool Boot(bool fromFloppy, std::wstring& error) override;
  bool CanBoot(bool fromFloppy, std::wstring& error) override;
  bool HasFloppy() override;
  BootOutcome LastBootOutcome() override;
  void StartThread() override;
  bool IsRunning() override;
  bool IsPauseRequested() override;
  void SetPaused(bool paused) override;
  bool HasSaveStates() override;
  bool SaveState(const std::wstring& path, std::wstring& error) override;
  bool LoadState(const std::wstring& path, std::wstring& error,
                 const std::function<bool(const std::vector<std::wstring>&)>& askChangedDisks) override;
  MachineConfiguration Configuration() override;
  std::wstring StatusText() override;

 private:
  Machine& machine;
};

enum class MessageIcon { kInformation, kWarning, kError };

class CommandDialogs {
 public:
  virtual ~CommandDialogs() = default;
  // A state file to save to or load from; empty when the user cancels.
  virtual std::wstring AskStatePath(bool forSaving, const std::wstring& suggestion) = 0;
  virtual void ShowMessage(const std::wstring& caption, const std::wstring& text, MessageIcon icon) = 0;
  virtual bool AskYesNo(const std::wstring& caption, const std::wstring& text) = 0;
  // A question whose Yes may lose data: a warning, No the default answer.
  virtual bool AskYesNoWarning(const std::wstring& caption, const std::wstring& text) {
    return AskYesNo(caption, text);
  }
  // A message that needs no box and no answer (a state saved): the window's
  // status text. An empty one takes the last message away.
  virtual void ShowStatus(const StatusMessage& message) { (void)message; }
};

// The question before a load over disk images that changed after the state
// was saved: one line per image, then "Load the state anyway?".
std::wstring ChangedDisksQuestionText(const std::vector<std::wstring>& images);

// What the status text says after a save: "State saved to " and the state
// file's name without its folders (the strip is narrow; the save dialog
// offers the whole path again next time).
std::wstring StateSavedMessage(const std::wstring& path);

// Boot Floppy's answer while A: is empty: nothing failed, the user is told
// what to do first, in an information box.
inline const wchar_t kNoFloppyToBoot[] = L"Mount a floppy image on A: first.";

// The status text after a boot: what it started in place of the disk asked
// for, or nothing.
StatusMessage BootStatus(const BootOutcome& outcome);

// A boot that would not start while a guest runs: the reason, and that the
// running guest goes on.
std::wstring BootRefusedText(const std::wstring& reason);

// The session flags the commands keep.
struct SessionState {
  bool machineInitialized = false;  // Initialize has succeeded since the last failure
  bool lastBootFromFloppy = false;
  bool sessionActive = false;  // a boot or a state load has succeeded
  std::wstring lastStatePath;
};

// What the window does after a command, as bits.
enum CommandEffect : uint32_t {
  kEffectNone = 0,
  kEffectRefreshPauseUi = 1u << 0,
  kEffectSaveSettings = 1u << 1,
  kEffectFocusScreen = 1u << 2,
  kEffectInvalidateScreen = 1u << 3,
  kEffectInvalidateStatus = 1u << 4,
  kEffectInvalidateMain = 1u << 5,
  kEffectFitWindow = 1u << 6,  // with force
  kEffectResyncPointer = 1u << 7,
  kEffectForgetKeys = 1u << 8,  // a new boot: the window keeps no key of the old run
};
using CommandEffects = uint32_t;

inline const wchar_t kCaptionCannotStart[] = L"QEL 486 Emulator - Cannot start VM";
inline const wchar_t kCaptionBootFailed[] = L"QEL 486 Emulator - Boot failed";
inline const wchar_t kCaptionBootFloppy[] = L"QEL 486 Emulator - Boot Floppy";
inline const wchar_t kCaptionBootHdd[] = L"QEL 486 Emulator - Boot HDD";
inline const wchar_t kCaptionReset[] = L"QEL 486 Emulator - Reset";
inline const wchar_t kCaptionSaveState[] = L"QEL 486 Emulator - Save State";
inline const wchar_t kCaptionLoadState[] = L"QEL 486 Emulator - Load State";
inline const wchar_t kCaptionStopped[] = L"QEL 486 Emulator - Emulation stopped";

// The controls that follow the run state and the media: the Pause and
// Reset buttons and menu items, and the four eject items.
struct RunControlsState {
  const wchar_t* pauseText = L"Pause";  // "Resume" while paused
  bool pauseEnabled = false;            // button and menu item, only while running
  bool pauseChecked = false;
  bool resetEnabled = false;  // button and menu item, once there is a session to boot again
  bool ejectFloppy = false, ejectHddC = false, ejectHddD = false, ejectCdrom = false;  // enabled
};
RunControlsState ComputeRunControls(bool running, bool pauseRequested, bool sessionActive, const MediaPaths& media);

class MachineCommands {
 public:
  MachineCommands(MachineControl& machine, CommandDialogs& dialogs, SessionState& session, EmulatorSettings& settings,
                  MediaPaths& media)
      : machine(machine), dialogs(dialogs), session(session), settings(settings), media(media) {}

  // The user's Boot HDD and Boot Floppy; a boot takes the status text's
  // last message away. Boot Floppy with A: empty says
  // what to do in an information box and boots nothing: the machine itself
  // would go on to the hard disk, which is not what was asked for. Boot HDD
  // with no hard disk boots A:, as a PC without one does, since the only
  // disk there is the one the user mounted; the status text says so, as it
  // does when Reset boots A: in a session of Boot HDD.
  // A boot stops the running guest first, so while one runs the disk is
  // asked beforehand whether it can start at all (a disk there, its boot
  // sector readable and not empty); when it cannot, an information box
  // captioned with the command says why and the guest goes on. With
  // nothing running a failed boot is told in the "Boot failed" box.
  CommandEffects Boot(bool fromFloppy);
  CommandEffects TogglePause();
  // Boots again from the last boot source as a PC's reset does: with that
  // drive empty now the machine takes the next one. Only once a boot or a
  // load made a session; like a boot it leaves a running guest alone when
  // the disk would not start.
  CommandEffects Reset();
  // A saved state is told in the status text; a failure in a box.
  CommandEffects SaveState();
  // A refused load changes nothing but shows why; a load is told in the
  // status text.
  CommandEffects LoadState();
  // Takes over the machine a successful load left (here or in the
  // debugger): the session, the configuration and the mounted media. The
  // status text's last message goes with the session it told of.
  CommandEffects StateLoaded();
  // Called by the window's timer: tells the user once when the machine
  // thread ended by itself with a status text (a processor stop).
  CommandEffects WatchForStop();

 private:
  // caption names the command in the box of a boot refused while a guest
  // runs.
  CommandEffects BootFrom(bool fromFloppy, const wchar_t* caption);

  MachineControl& machine;
  CommandDialogs& dialogs;
  SessionState& session;
  EmulatorSettings& settings;
  MediaPaths& media;
  bool sawRunning = false;
};

}  // namespace qel
