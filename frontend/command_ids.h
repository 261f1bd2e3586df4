// The command ids of the menu items and buttons (a button's control id is
// its command id), and which of them this build can carry out.
#pragma once

namespace qel {

enum CommandId : int {
  kCommandMountFloppy = 1001,
  kCommandMountHddC = 1002,
  kCommandMapFolder = 1003,
  kCommandBootHdd = 1004,
  kCommandBootFloppy = 1005,
  kCommandPause = 1006,
  kCommandSaveState = 1007,
  kCommandLoadState = 1008,
  kCommandReset = 1009,
  kCommandSettings = 1010,
  kCommandMountHddD = 1011,
  kCommandMountCdrom = 1012,
  kCommandExit = 1013,
  kCommandEjectFloppy = 1014,
  kCommandEjectHddC = 1015,
  kCommandEjectHddD = 1016,
  kCommandEjectCdrom = 1017,
  kCommandAbout = 1018,
  kCommandDebug = 1019,
  kCommandBlankFloppyFirst = 1100,  // 20 formats
  kCommandBlankHddFirst = 1150,     // 10 sizes
};

// Controls of the main window that carry no command.
constexpr int kControlStatusText = 1030;  // the status text beside the drive lamps

constexpr int kBlankFloppyFormats = 20;
constexpr int kBlankHddSizes = 10;

// False for save states while the machine has none: their items and buttons
// are shown greyed, and a WM_COMMAND with their id does nothing.
constexpr bool IsCommandAvailable(int id, bool hasSaveStates) {
  switch (id) {
    case kCommandSaveState:
    case kCommandLoadState:
      return hasSaveStates;
    default:
      return true;
  }
}

}  // namespace qel
