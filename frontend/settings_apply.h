// Putting accepted settings into effect: the processor speed at once, a
// new RAM size or display adapter by rebuilding the machine, a new floppy
// write policy by opening A: again; the rest is repainting and saving,
// which the window does from the returned effects.
#pragma once
#include <string>

#include "frontend/commands.h"
#include "frontend/media.h"
#include "frontend/settings.h"

namespace qel {

class SettingsMachine {
 public:
  virtual ~SettingsMachine() = default;
  virtual bool Reconfigure(uint32_t ramMegabytes, uint32_t adapterType, std::wstring& error) = 0;
  virtual void SetCpuMegahertz(double megahertz) = 0;
};

inline const wchar_t kCaptionSettingsFailed[] = L"QEL 486 Emulator - Settings failed";

struct SettingsApplied {
  CommandEffects effects = kEffectNone;
  SettingsChange change;
  bool bootAgain = false;  // the machine was rebuilt while a session ran
};

// settings holds the old values on entry and what holds afterwards on
// return. A rebuild that fails puts every old setting back and rebuilds the
// machine with the old RAM size and adapter, so the machine never keeps
// values the settings no longer name.
SettingsApplied ApplySettings(const EmulatorSettings& edited, EmulatorSettings& settings, SettingsMachine& machine,
                              MediaCommands& media, CommandDialogs& dialogs, SessionState& session);

}  // namespace qel
