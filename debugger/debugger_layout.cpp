// Where the debugger window's controls sit for a client size, and which tab
// page each belongs to. The listing column grows with the width, the HEX band
// keeps at least 350 pixels at the bottom, the tab pages fill what is left.
// While the Live Analysis page is shown its result list takes the HEX band's
// place, the window's whole width, so the results are seen many rows at a
// time and their long lines whole.
// Controls that hold text of a fixed shape (addresses, register names, the
// HEX page's rows) are at least as wide as the window measured that text in
// its fonts, so a font wider than designed never cuts a digit; the pages'
// captions and statuses are as high as their wrapped text. The window's
// least height is the first at which no control lies on another.
#include <algorithm>

#include "debugger/debugger_view.h"

namespace qel {

namespace {

// The listing's width from the window's left edge to its right, for its
// measured row; and the room right of the listing that the tab control
// needs for its tabs.
int ListingNeed(const DebuggerColumnWidths& columns) { return 73 + columns.listingRow; }
int TabsNeed(const DebuggerColumnWidths& columns) { return 14 + std::max(350, columns.tabStrip); }

}  // namespace

std::vector<ControlRect> DebuggerLayout(int width, int height, const DebuggerColumnWidths& columns,
                                        const DebuggerTextHeight& textHeight) {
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
  put(kDbgRefreshMap, W - 112, 63, 104, 24);
  put(kDbgMapStrip, 8, 87, W - 16, 32);
  put(kDbgMapTrackbar, 8, 119, W - 16, 23);

  const int B = H - std::max(38 * H / 100, 350);
  // The listing is at least as wide as its measured row needs, as far as
  // the tab control keeps room for its tabs.
  const int designedL = std::max(60 * W / 100, 610);
  const int L = std::max(designedL, std::min(ListingNeed(columns), W - TabsNeed(columns)));
  const int LH = std::max(B - 240, 120);
  put(kDbgListingCaption, 8, 145, 260, 22);
  const int listingAddress = fit(120, columns.listingAddress);
  put(kDbgListingAddress, 268, 143, listingAddress, 24);
  // The buttons beside it start below the map's trackbar.
  put(kDbgGo, 274 + listingAddress, 142, 56, 25);
  put(kDbgPc, 336 + listingAddress, 142, 56, 25);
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

  // The wrapping labels of pages 1 to 4 (captions and statuses) take the
  // height their text needs at the page's width, and what sits below them
  // moves down, but together they leave the page's list its least height:
  // past that the later label gives back first.
  auto need = [&](int id, int designed) {
    return std::max(designed, textHeight ? textHeight(id, PW) : 0);
  };
  auto leaveList = [](int excess, int& later, int laterDesigned, int& earlier, int earlierDesigned) {
    const int fromLater = std::clamp(excess, 0, later - laterDesigned);
    later -= fromLater;
    earlier -= std::clamp(excess - fromLater, 0, earlier - earlierDesigned);
  };

  // Page 1: RAM search.
  {
    int caption = need(kDbgSearchCaption, 38);
    int status = need(kDbgSearchStatus, 42);
    const int bottom = TH + 103;
    const int least = 70;
    leaveList(176 + caption + 32 + status + least - bottom, status, 42, caption, 38);
    const int row = 176 + caption + 2;
    const int mode = fit(105, columns.searchMode);
    put(kDbgSearchCaption, x0, 176, PW, caption);
    put(kDbgSearchMode, x0, row, mode, 160);
    put(kDbgSearchPattern, x0 + mode + 6, row, std::max(TW - 128 - mode, 60), 25);
    put(kDbgSearchRam, x0 + PW - 96, row, 96, 25);
    put(kDbgSearchStatus, x0, row + 30, PW, status);
    const int results = row + 30 + status;
    put(kDbgSearchResults, x0, results, PW, std::max(bottom - results, least));
    put(kDbgSearchGoTo, x0, TH + 107, 108, 25);
  }

  // Page 2: trainer.
  {
    int caption = need(kDbgTrainerCaption, 40);
    int status = need(kDbgTrainerStatus, 45);
    const int bottom = E - 36;
    const int least = 58;
    leaveList(176 + caption + 34 + status + least - bottom, status, 45, caption, 40);
    const int row = 176 + caption + 2;
    put(kDbgTrainerCaption, x0, 176, PW, caption);
    put(kDbgTrainerValue, x0, row, 66, 25);
    put(kDbgNewScan, x0 + 72, row, 82, 25);
    put(kDbgNextValue, x0 + 160, row, 88, 25);
    put(kDbgTrainerStatus, x0, row + 30, PW, status);
    const int candidates = row + 32 + status;
    put(kDbgCandidates, x0, candidates, PW, std::max(bottom - candidates, least));
  }
  put(kDbgCandidateGo, x0, E - 31, 48, 25);
  put(kDbgPatchValue, x0 + 54, E - 31, 62, 25);
  put(kDbgTrainerPatch, x0 + 122, E - 31, 58, 25);
  put(kDbgFreeze, x0 + 186, E - 31, 66, 25);
  put(kDbgUnfreeze, x0 + 258, E - 31, 78, 25);
  put(kDbgClearFreezes, x0, E, 100, 25);
  put(kDbgSaveScan, x0 + 106, E, 82, 25);
  put(kDbgLoadScan, x0 + 194, E, 82, 25);

  // Page 3: live analysis. Four rows of choices between the caption and
  // the status; the result list below the tabs, where the HEX band is.
  {
    int caption = need(kDbgLiveCaption, 38);
    int status = need(kDbgLiveStatus, 42);
    const int bottom = E - 5;
    leaveList(176 + caption + 123 + status - bottom, status, 42, caption, 38);
    const int row = 176 + caption + 2;
    put(kDbgLiveCaption, x0, 176, PW, caption);
    put(kDbgLiveView, x0, row, TW - 124, 180);
    put(kDbgLiveRefresh, x0 + PW - 98, row, 98, 25);
    put(kDbgProcessCombo, x0, row + 31, TW - 112, 240);
    put(kDbgCurrentProcess, x0 + PW - 86, row + 31, 86, 25);
    put(kDbgTrackActivity, x0, row + 62, TW - 138, 25);
    put(kDbgResetActivity, x0 + PW - 112, row + 62, 112, 25);
    put(kDbgTraceCalls, x0, row + 91, TW - 128, 25);
    put(kDbgResetTrace, x0 + PW - 102, row + 91, 102, 25);
    put(kDbgLiveStatus, x0, row + 120, PW, status);
    put(kDbgLiveList, 8, B, W - 16, std::max(H - B - 10, 100));
  }
  put(kDbgLiveGoTo, x0, E, 80, 25);

  // Page 4: patches.
  {
    const int bottom = E - 5;
    const int least = 58;
    const int caption = std::max(42, std::min(need(kDbgPatchCaption, 42), bottom - least - 178));
    put(kDbgPatchCaption, x0, 176, PW, caption);
    const int list = 176 + caption + 2;
    put(kDbgPatchList, x0, list, PW, std::max(bottom - list, least));
  }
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

namespace {

bool IsHexBandControl(int id) {
  switch (id) {
    case kDbgHexCaption: case kDbgMemoryAddress: case kDbgPhysical: case kDbgMemoryRefresh: case kDbgApplyHex:
    case kDbgApplyAscii: case kDbgOffsetColumn: case kDbgHexColumn: case kDbgAsciiColumn: case kDbgWriteAddress:
    case kDbgWriteBytesField: case kDbgWriteBytes:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool DebuggerControlShown(int id, int page) {
  const int owner = DebuggerControlPage(id);
  if (owner >= 0) return owner == page;
  return !(page == kDbgLivePage && IsHexBandControl(id));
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

namespace {

// A drop-down list's rectangle holds its list; closed it is one row high.
int ShownHeight(const ControlRect& r) {
  switch (r.id) {
    case kDbgRegisterCombo: case kDbgSearchMode: case kDbgLiveView: case kDbgProcessCombo:
      return std::min(r.height, 25);
    default:
      return r.height;
  }
}

}  // namespace

std::vector<std::pair<int, int>> DebuggerLayoutCollisions(const std::vector<ControlRect>& rects) {
  std::vector<std::pair<int, int>> found;
  const ControlRect* tabs = nullptr;
  for (const ControlRect& r : rects) {
    if (r.id == kDbgTabs) tabs = &r;
  }
  auto shownTogether = [](int a, int b) {
    for (int page = 0; page < kDbgPages; ++page) {
      if (DebuggerControlShown(a, page) && DebuggerControlShown(b, page)) return true;
    }
    return false;
  };
  for (size_t i = 0; i < rects.size(); ++i) {
    const ControlRect& a = rects[i];
    if (a.id == kDbgTabs) continue;
    const bool onPage = DebuggerControlPage(a.id) >= 0 && a.id != kDbgLiveList;
    if (tabs && onPage && a.y + ShownHeight(a) > tabs->y + tabs->height) found.emplace_back(a.id, kDbgTabs);
    for (size_t j = i + 1; j < rects.size(); ++j) {
      const ControlRect& b = rects[j];
      if (b.id == kDbgTabs || !shownTogether(a.id, b.id)) continue;
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + ShownHeight(b) && b.y < a.y + ShownHeight(a)) {
        found.emplace_back(a.id, b.id);
      }
    }
  }
  return found;
}

int DebuggerMinimumClientWidth(int designedWidth, const DebuggerColumnWidths& columns) {
  return std::max(designedWidth, ListingNeed(columns) + TabsNeed(columns));
}

int DebuggerMinimumClientHeight(int width, int designedHeight, const DebuggerColumnWidths& columns,
                                const DebuggerTextHeight& textHeight) {
  // Every page gains height as the window grows, so the first height that
  // fits is the least; the bound only stops a search that nothing ends.
  // The labels wrap at the same width at every height: each is measured
  // once.
  std::vector<std::pair<int, int>> needed;
  if (textHeight) {
    for (const ControlRect& r : DebuggerLayout(width, designedHeight, columns)) {
      for (int id : kDbgWrappingLabels) {
        if (r.id == id) needed.emplace_back(id, textHeight(id, r.width));
      }
    }
  }
  auto measured = [&](int id, int) {
    for (const auto& [label, height] : needed) {
      if (label == id) return height;
    }
    return 0;
  };
  for (int height = std::max(designedHeight, 1); height < designedHeight + 2000; ++height) {
    const std::vector<ControlRect> rects = DebuggerLayout(width, height, columns, measured);
    bool labelsFit = true;
    for (const ControlRect& r : rects) {
      labelsFit = labelsFit && r.height >= measured(r.id, 0);
    }
    if (labelsFit && DebuggerLayoutCollisions(rects).empty()) return height;
  }
  return designedHeight + 2000;
}

}  // namespace qel
