// Where the debugger window's controls sit for a client size, and which tab
// page each belongs to. The listing column grows with the width, the HEX band
// keeps at least 350 pixels at the bottom, the tab pages fill what is left.
// Controls that hold text of a fixed shape (addresses, register names, the
// HEX page's rows) are at least as wide as the window measured that text in
// its fonts, so a font wider than designed never cuts a digit.
#include <algorithm>

#include "debugger/debugger_view.h"

namespace qel {

std::vector<ControlRect> DebuggerLayout(int width, int height, const DebuggerColumnWidths& columns) {
  const int W = std::max(width, 1);
  const int H = std::max(height, 1);
  std::vector<ControlRect> r;
  auto put = [&](int id, int x, int y, int w, int h) { r.push_back({id, x, y, w, h}); };
  // A fixed-width control is as wide as designed or as its text needs.
  auto fit = [](int designed, int measured) { return std::max(designed, measured); };

  put(kDbgPause, 8, 8, 76, 28);
  put(kDbgStep, 90, 8, 72, 28);
  put(kDbgRun, 168, 8, 104, 28);
  put(kDbgToggleBp, 278, 8, 92, 28);
  put(kDbgSaveState, 376, 8, 92, 28);
  put(kDbgLoadState, 474, 8, 92, 28);
  put(kDbgStatusLine, 8, 41, W - 16, 22);

  put(kDbgMapCaption, 8, 66, std::max(W - 128, 300), 20);
  put(kDbgRefreshMap, W - 112, 63, 104, 25);
  put(kDbgMapStrip, 8, 87, W - 16, 32);
  put(kDbgMapTrackbar, 8, 119, W - 16, 23);

  const int B = H - std::max(38 * H / 100, 350);
  const int L = std::max(60 * W / 100, 610);
  const int LH = std::max(B - 240, 120);
  put(kDbgListingCaption, 8, 145, 260, 22);
  const int listingAddress = fit(120, columns.listingAddress);
  put(kDbgListingAddress, 268, 143, listingAddress, 24);
  put(kDbgGo, 274 + listingAddress, 141, 56, 26);
  put(kDbgPc, 336 + listingAddress, 141, 56, 26);
  put(kDbgGutter, 8, 169, 62, LH);
  put(kDbgListing, 73, 169, L - 73, LH);
  put(kDbgCommentField, 73, B - 65, L - 183, 25);
  put(kDbgSetComment, L - 104, B - 65, 104, 25);
  const int target = fit(120, columns.targetField);
  put(kDbgTargetField, 73, B - 34, target, 26);
  put(kDbgNop, 79 + target, B - 34, 88, 26);
  put(kDbgRetarget, 173 + target, B - 34, 122, 26);
  put(kDbgForceJmp, 301 + target, B - 34, 96, 26);

  const int TW = std::max(W - L - 14, 350);
  const int TH = std::max(B - 151, 250);
  put(kDbgTabs, L + 6, 145, TW, TH);
  const int x0 = L + 16;
  const int PW = TW - 20;
  const int E = TH + 109;

  // Page 0: registers and breakpoints.
  const int R = std::max(40 * (TH - 40) / 100, 105);
  put(kDbgRegisterCaption, x0, 176, PW, 20);
  put(kDbgRegisterDump, x0, 197, PW, R);
  const int combo = fit(86, columns.registerCombo);
  put(kDbgRegisterCombo, x0, R + 202, combo, 220);
  put(kDbgRegisterValue, x0 + combo + 6, R + 202, std::max(TW - 136 - combo, 60), 25);
  put(kDbgSetRegister, x0 + PW - 104, R + 202, 104, 25);
  put(kDbgBreakpointCaption, x0, R + 235, PW, 20);
  put(kDbgBreakpointField, x0, R + 255, TW - 210, 25);
  put(kDbgBreakpointAdd, x0 + PW - 184, R + 255, 56, 25);
  put(kDbgBreakpointRemove, x0 + PW - 122, R + 255, 60, 25);
  put(kDbgBreakpointGoTo, x0 + PW - 56, R + 255, 56, 25);
  put(kDbgBreakpointList, x0, R + 284, PW, std::max(TH - R - 148, 48));

  // Page 1: RAM search.
  put(kDbgSearchCaption, x0, 176, PW, 38);
  const int mode = fit(105, columns.searchMode);
  put(kDbgSearchMode, x0, 216, mode, 160);
  put(kDbgSearchPattern, x0 + mode + 6, 216, std::max(TW - 128 - mode, 60), 25);
  put(kDbgSearchRam, x0 + PW - 96, 216, 96, 25);
  put(kDbgSearchStatus, x0, 246, PW, 42);
  put(kDbgSearchResults, x0, 288, PW, std::max(TH - 185, 70));
  put(kDbgSearchGoTo, x0, TH + 107, 108, 25);

  // Page 2: trainer.
  put(kDbgTrainerCaption, x0, 176, PW, 40);
  put(kDbgTrainerValue, x0, 218, 66, 25);
  put(kDbgNewScan, x0 + 72, 218, 82, 25);
  put(kDbgNextValue, x0 + 160, 218, 88, 25);
  put(kDbgTrainerStatus, x0, 248, PW, 45);
  put(kDbgCandidates, x0, 295, PW, std::max(E - 331, 58));
  put(kDbgCandidateGo, x0, E - 31, 48, 25);
  put(kDbgPatchValue, x0 + 54, E - 31, 62, 25);
  put(kDbgTrainerPatch, x0 + 122, E - 31, 58, 25);
  put(kDbgFreeze, x0 + 186, E - 31, 66, 25);
  put(kDbgUnfreeze, x0 + 258, E - 31, 78, 25);
  put(kDbgClearFreezes, x0, E, 100, 25);
  put(kDbgSaveScan, x0 + 106, E, 82, 25);
  put(kDbgLoadScan, x0 + 194, E, 82, 25);

  // Page 3: live analysis.
  put(kDbgLiveCaption, x0, 176, PW, 38);
  put(kDbgLiveView, x0, 216, TW - 124, 180);
  put(kDbgLiveRefresh, x0 + PW - 98, 216, 98, 25);
  put(kDbgProcessCombo, x0, 247, TW - 112, 240);
  put(kDbgCurrentProcess, x0 + PW - 86, 247, 86, 25);
  put(kDbgTrackActivity, x0, 278, TW - 138, 25);
  put(kDbgResetActivity, x0 + PW - 112, 278, 112, 25);
  put(kDbgTraceCalls, x0, 307, TW - 128, 25);
  put(kDbgResetTrace, x0 + PW - 102, 307, 102, 25);
  put(kDbgLiveStatus, x0, 336, PW, 42);
  put(kDbgLiveList, x0, 379, PW, std::max(E - 384, 58));
  put(kDbgLiveGoTo, x0, E, 80, 25);

  // Page 4: patches.
  put(kDbgPatchCaption, x0, 176, PW, 42);
  put(kDbgPatchList, x0, 220, PW, E - 225);
  put(kDbgUndo, x0, E, 65, 25);
  put(kDbgRedo, x0 + 71, E, 65, 25);
  put(kDbgPatchGoTo, x0 + 142, E, 70, 25);
  put(kDbgClearPatches, x0 + 218, E, 88, 25);

  // The HEX band.
  // The columns of the page: addresses, bytes, characters. The HEX column
  // takes what the other two leave.
  const int offsets = fit(104, columns.offsetColumn);
  const int ascii = fit(185, columns.asciiColumn);
  const int X = std::max(W - 28 - offsets - ascii, fit(360, columns.hexColumn));
  const int HH = std::max(H - B - 69, 100);
  const int memoryAddress = fit(120, columns.memoryAddress);
  const int physical = fit(86, columns.physical);
  const int refresh = 337 + memoryAddress + physical;
  put(kDbgHexCaption, 8, B + 3, 315, 22);
  put(kDbgMemoryAddress, 323, B + 1, memoryAddress, 24);
  put(kDbgPhysical, 331 + memoryAddress, B + 1, physical, 24);
  put(kDbgMemoryRefresh, refresh, B, 76, 25);
  put(kDbgApplyHex, refresh + 82, B, 88, 25);
  put(kDbgApplyAscii, refresh + 176, B, 92, 25);
  put(kDbgOffsetColumn, 8, B + 28, offsets, HH);
  put(kDbgHexColumn, 14 + offsets, B + 28, X, HH);
  put(kDbgAsciiColumn, 20 + offsets + X, B + 28, ascii, HH);
  const int writeAddress = fit(120, columns.writeAddress);
  put(kDbgWriteAddress, 8, H - 35, writeAddress, 25);
  put(kDbgWriteBytesField, 14 + writeAddress, H - 35, std::max(W - 136 - writeAddress, 120), 25);
  put(kDbgWriteBytes, W - 116, H - 35, 108, 25);
  return r;
}

int DebuggerControlPage(int id) {
  switch (id) {
    case kDbgRegisterCaption: case kDbgRegisterDump: case kDbgRegisterCombo: case kDbgRegisterValue:
    case kDbgSetRegister: case kDbgBreakpointCaption: case kDbgBreakpointField: case kDbgBreakpointAdd:
    case kDbgBreakpointRemove: case kDbgBreakpointGoTo: case kDbgBreakpointList:
      return 0;
    case kDbgSearchCaption: case kDbgSearchMode: case kDbgSearchPattern: case kDbgSearchRam:
    case kDbgSearchStatus: case kDbgSearchResults: case kDbgSearchGoTo:
      return 1;
    case kDbgTrainerCaption: case kDbgTrainerValue: case kDbgNewScan: case kDbgNextValue:
    case kDbgTrainerStatus: case kDbgCandidates: case kDbgCandidateGo: case kDbgPatchValue:
    case kDbgTrainerPatch: case kDbgFreeze: case kDbgUnfreeze: case kDbgClearFreezes: case kDbgSaveScan:
    case kDbgLoadScan:
      return 2;
    case kDbgLiveCaption: case kDbgLiveView: case kDbgLiveRefresh: case kDbgProcessCombo:
    case kDbgCurrentProcess: case kDbgTrackActivity: case kDbgResetActivity: case kDbgTraceCalls:
    case kDbgResetTrace: case kDbgLiveStatus: case kDbgLiveList: case kDbgLiveGoTo:
      return 3;
    case kDbgPatchCaption: case kDbgPatchList: case kDbgUndo: case kDbgRedo: case kDbgPatchGoTo:
    case kDbgClearPatches:
      return 4;
    default:
      return -1;
  }
}

}  // namespace qel
