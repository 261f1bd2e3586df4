// The main window's menu bar. Every popup gives its items distinct letters:
// one letter for two items would only move between them.
#include "frontend/main_menu.h"

#include <cwctype>

#include "frontend/command_ids.h"
#include "frontend/media.h"

namespace qel {

namespace {

MenuItem Command(const wchar_t* label, int id) { return {label, id, {}}; }
MenuItem Separator() { return {}; }

// The sizes are too many for a letter of their own meaning each: every
// item takes the first letter or digit of its label that no item above it
// has taken ("&160 KB", "1&80 KB", ... "800 &KB"), so the letters stay
// distinct and each label reads as it is.
template <size_t N>
std::vector<MenuItem> BlankImageItems(const std::array<BlankImageSize, N>& table, int firstId) {
  std::vector<MenuItem> items;
  std::wstring taken;
  for (size_t i = 0; i < N; ++i) {
    std::wstring label = table[i].label;
    for (size_t at = 0; at < label.size(); ++at) {
      const wchar_t letter = static_cast<wchar_t>(std::towlower(label[at]));
      if (!std::iswalnum(letter) || taken.find(letter) != std::wstring::npos) continue;
      taken += letter;
      label.insert(at, 1, L'&');
      break;
    }
    items.push_back(Command(label.c_str(), firstId + static_cast<int>(i)));
  }
  return items;
}

}  // namespace

std::vector<MenuItem> MainMenuBar() {
  MenuItem file{L"&File", 0,
                {
                    Command(L"Mount &Floppy A:...", kCommandMountFloppy),
                    Command(L"Mount HDD &C:...", kCommandMountHddC),
                    Command(L"Mount HDD &D:...", kCommandMountHddD),
                    Command(L"Map F&older as D:...", kCommandMapFolder),
                    Command(L"Mount CD-ROM &E: ISO...", kCommandMountCdrom),
                    Separator(),
                    {L"Create &blank Floppy image", 0, BlankImageItems(kBlankFloppyTable, kCommandBlankFloppyFirst)},
                    {L"Create blank &HDD image", 0, BlankImageItems(kBlankHddTable, kCommandBlankHddFirst)},
                    Separator(),
                    // The mounts above hold C, D, E and F: each eject
                    // takes another letter of its own label.
                    Command(L"Eject Floppy &A:", kCommandEjectFloppy),
                    Command(L"E&ject HDD C:", kCommandEjectHddC),
                    Command(L"Eject HDD/Folde&r D:", kCommandEjectHddD),
                    Command(L"Eject CD-RO&M E:", kCommandEjectCdrom),
                    Separator(),
                    Command(L"&Save State...", kCommandSaveState),
                    Command(L"&Load State...", kCommandLoadState),
                    Separator(),
                    Command(L"E&xit", kCommandExit),
                }};
  MenuItem machine{L"&Machine", 0,
                   {
                       Command(L"Boot &HDD", kCommandBootHdd),
                       Command(L"Boot &Floppy", kCommandBootFloppy),
                       Separator(),
                       Command(L"&Pause", kCommandPause),
                       Command(L"&Reset", kCommandReset),
                       Command(L"&DEBUG - Live Debugger...", kCommandDebug),
                   }};
  MenuItem options{L"&Options", 0, {Command(L"&Settings...", kCommandSettings)}};
  MenuItem help{L"&Help", 0, {Command(L"&About QEL 486 Emulator", kCommandAbout)}};
  return {file, machine, options, help};
}

wchar_t MenuMnemonic(const std::wstring& label) {
  for (size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != L'&') continue;
    if (label[i + 1] == L'&') {
      ++i;
      continue;
    }
    return static_cast<wchar_t>(std::towlower(label[i + 1]));
  }
  return 0;
}

}  // namespace qel
