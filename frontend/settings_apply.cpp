// Applying the settings window's values.
#include "frontend/settings_apply.h"

namespace qel {

SettingsApplied ApplySettings(const EmulatorSettings& edited, EmulatorSettings& settings, SettingsMachine& machine,
                              MediaCommands& media, CommandDialogs& dialogs, SessionState& session) {
  SettingsApplied applied;
  // The old values are kept whole so that a failed rebuild can put every setting back, and so that
  // the floppy remount below receives the policy that was in force before.
  const EmulatorSettings before = settings;
  applied.change = ClassifySettingsChange(before, edited);
  settings = edited;
  settings.joystick_deadzone = ClampJoystickDeadZone(settings.joystick_deadzone);
  // The speed is applied on every OK, whether or not anything else changed, and needs no rebuild;
  // a negative value is passed as 0.
  machine.SetCpuMegahertz(settings.cpu_mhz < 0 ? 0 : settings.cpu_mhz);

  if (applied.change.machine) {
    std::wstring error;
    session.machineInitialized = machine.Reconfigure(settings.ram_mb, settings.video_adapter, error);
    if (!session.machineInitialized) {
      // After a failed rebuild, the old record is restored and its speed is set again, before the
      // machine is rebuilt with the old RAM size and adapter.
      settings = before;
      machine.SetCpuMegahertz(settings.cpu_mhz < 0 ? 0 : settings.cpu_mhz);
      std::wstring again;
      session.machineInitialized = machine.Reconfigure(settings.ram_mb, settings.video_adapter, again);
      if (!session.machineInitialized) {
        error += L"\n\nThe previous configuration could not be restored either: " + again;
      }
      dialogs.ShowMessage(kCaptionSettingsFailed, error, MessageIcon::kError);
      // The change is cleared so the caller sees nothing taking effect; saving and repainting
      // still happen, since the settings may have been restored.
      applied.change = {};
      applied.effects = kEffectSaveSettings | kEffectInvalidateStatus | kEffectInvalidateScreen | kEffectInvalidateMain;
      return applied;
    }
    // A reboot is asked for only when a session was running while the machine was rebuilt.
    applied.bootAgain = session.sessionActive;
  }
  if (applied.change.floppyPolicy) media.RemountFloppy(before.floppy_read_only);
  applied.effects = kEffectSaveSettings | kEffectInvalidateStatus | kEffectInvalidateScreen | kEffectInvalidateMain;
  // Any scale other than 0 (fit) refits the window on every apply, even when the scale itself is
  // unchanged.
  if (applied.change.scale || settings.scale_mode != 0) applied.effects |= kEffectFitWindow;
  return applied;
}

}  // namespace qel
