// The debugger window's Trainer page and scan file, the whole-state Save
// and Load buttons, and the Live Analysis page fed by its provider.

#include "frontend/win32/debugger_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <algorithm>

#include "frontend/commands.h"
#include "machine/machine.h"

namespace qel {

namespace {

// What a list view keeps round a cell's text: a margin on either side, and
// a few pixels so the text never touches the next column.
constexpr int kCellMargins = 20;

// Converts UTF-8 to UTF-16 in two passes: the first call, given no buffer, returns the count of
// wide characters, and the second fills a string of exactly that size. Empty input returns at
// once. A conversion that reports zero or less yields an empty string rather than a negative size.
// For example, the two bytes of "é" give one wide character.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

// ---- trainer ----

bool DebuggerWindow::ParseByteValueField(int id, uint8_t& value, const std::wstring& label) {
  // Reads the field and parses it, with the label naming the field in any error text. On failure
  // the text is shown in a box captioned "Trainer", whichever field was read. Callers use `value`
  // only when this returns true.
  std::wstring text, error;
  ReadControlText(id, text);
  if (ParseByteValue(text, label, value, error)) return true;
  ShowError(L"Trainer", error);
  return false;
}

// The value is parsed before the pause check, so a mistyped value is reported even while the guest
// runs. The scan itself needs an inspectable guest.
void DebuggerWindow::TrainerNewScan() {
  uint8_t value = 0;
  if (!ParseByteValueField(kDbgTrainerValue, value, L"trainer byte value")) return;
  if (!Inspectable()) {
    ShowError(L"Trainer", L"Pause the guest before starting a trainer scan.");
    return;
  }
  // The status is painted at once because the scan runs on this thread and blocks the message loop
  // until it returns.
  SetText(kDbgTrainerStatus, L"Scanning all installed physical RAM for the first value...");
  UpdateWindow(Control(kDbgTrainerStatus));
  std::wstring error;
  if (!trainer.NewScan(*machine, value, error)) {
    ShowError(L"Trainer", error);
    // The list is refreshed even after a failed scan, so it shows whatever candidates and freezes
    // the trainer and machine hold afterwards.
    RefreshTrainerCandidates();
    return;
  }
  RefreshTrainerCandidates();
}

void DebuggerWindow::TrainerNextScan() {
  // A next scan narrows an earlier one, so it needs both a scan and at least one value already
  // entered in its sequence.
  if (!trainer.HasScan() || trainer.valueSequence.empty()) {
    ShowError(L"Trainer", L"Start with New scan first.");
    return;
  }
  uint8_t value = 0;
  if (!ParseByteValueField(kDbgTrainerValue, value, L"next trainer byte value")) return;
  SetText(kDbgTrainerStatus, L"Re-reading RAM and narrowing the candidate set...");
  UpdateWindow(Control(kDbgTrainerStatus));
  std::wstring error;
  // A failed narrowing still refreshes the list, so the rows match the trainer's candidate set in
  // either outcome.
  if (!trainer.NextScan(*machine, value, error)) ShowError(L"Trainer", error);
  RefreshTrainerCandidates();
}

bool DebuggerWindow::SelectedCandidate(uint32_t& address) {
  // LB_GETCURSEL gives -1 when nothing is selected. The row is also checked against candidateRows,
  // which RefreshTrainerCandidates fills in step with the list's rows, so an index maps row for
  // row to an address. The error box is shown here, so callers only return.
  const int row = static_cast<int>(SendMessageW(Control(kDbgCandidates), LB_GETCURSEL, 0, 0));
  if (row < 0 || static_cast<size_t>(row) >= candidateRows.size()) {
    ShowError(L"Trainer", L"Select a trainer candidate first.");
    return false;
  }
  address = candidateRows[row];
  return true;
}

// A frozen address gets its freeze value replaced instead of a byte write, so the freeze now holds
// the patched value. Any other address gets a reversible one-byte patch through ApplyPatch. Either
// way the byte is opened in the memory portal, the memory map is marked for rebuilding, and the
// candidate rows are read again.
void DebuggerWindow::TrainerPatch() {
  uint32_t address = 0;
  if (!SelectedCandidate(address)) return;
  uint8_t value = 0;
  if (!ParseByteValueField(kDbgPatchValue, value, L"patch value")) return;
  uint8_t frozen = 0;
  // Only the result matters here; the frozen byte read into `frozen` is not used.
  if (machine->IsFrozen(address, frozen)) {
    std::wstring error;
    if (!machine->SetFreeze(address, value, error)) {
      ShowError(L"Trainer patch", error);
      return;
    }
  } else if (!ApplyPatch(address, false, {value}, L"Trainer byte patch", L"Trainer patch")) {
    return;
  }
  OpenMemoryPortal(address);
  // Clearing mapBuilt makes the next status refresh rebuild the map, since the patched byte may
  // change its picture. The strip is repainted without erasing.
  mapBuilt = false;
  InvalidateRect(Control(kDbgMapStrip), nullptr, FALSE);
  RefreshTrainerCandidates();
}

// Freezing works on any selected candidate. Unlike a patch, it leaves the memory map as it is.
void DebuggerWindow::TrainerFreeze() {
  uint32_t address = 0;
  if (!SelectedCandidate(address)) return;
  uint8_t value = 0;
  if (!ParseByteValueField(kDbgPatchValue, value, L"freeze value")) return;
  std::wstring error;
  if (!machine->SetFreeze(address, value, error)) {
    ShowError(L"Trainer freeze", error);
    return;
  }
  OpenMemoryPortal(address);
  RefreshTrainerCandidates();
}

void DebuggerWindow::TrainerUnfreeze() {
  uint32_t address = 0;
  if (!SelectedCandidate(address)) return;
  std::wstring error;
  if (!machine->RemoveFreeze(address, error)) {
    ShowError(L"Trainer unfreeze", error);
    return;
  }
  RefreshTrainerCandidates();
}

// Drops every freeze the machine holds, then reads the rows again so no row keeps a frozen mark.
void DebuggerWindow::TrainerClearFreezes() {
  std::wstring error;
  if (!machine->ClearFreezes(error)) {
    ShowError(L"Trainer freezes", error);
    return;
  }
  RefreshTrainerCandidates();
  // Without a scan the refresh leaves the status line alone; it must stop
  // counting the freezes that are gone.
  SetText(kDbgTrainerStatus, trainer.StatusText(machine->GetFreezes(), trainerNote));
}

void DebuggerWindow::RefreshTrainerCandidates(bool keepSelection) {
  // The freeze list is read once and used for the row addresses, the row texts and the status, so
  // all three agree.
  const std::vector<FreezeEntry> freezes = machine->GetFreezes();
  candidateRows = trainer.RowAddresses(freezes);
  // While the guest is not inspectable, `current` stays empty and the row texts are built without
  // reading memory.
  CurrentByte current;
  if (Inspectable()) {
    // Each call reads one byte at the given physical address through the debugger's memory read,
    // with its flag false, and discards the error text. The result tells the trainer whether the
    // byte could be read.
    current = [this](uint32_t physical, uint8_t& value) {
      std::wstring ignored;
      return machine->DebugReadMemory(physical, false, &value, 1, ignored);
    };
  }
  std::vector<std::wstring> rows = trainer.CandidateRowTexts(freezes, current);
  HWND list = Control(kDbgCandidates);
  // After the window has closed, Control gives null and only the bookkeeping below runs. With
  // keepSelection set and identical row texts, the list is left untouched, so a periodic refresh
  // neither flickers nor loses the scroll position.
  if (list && !(keepSelection && rows == shownCandidateRows)) {
    const int selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
    const int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
    // Only the counts are compared. Twelve rows before and twelve now, with one value changed,
    // keep the selected index and the first row shown. A different count selects the first row
    // instead.
    const bool sameRows = rows.size() == shownCandidateRows.size();
    // Redraw is off while the list is emptied and refilled, so it is painted once, when redraw is
    // turned back on.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::wstring& row : rows) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    if (keepSelection && sameRows && selected >= 0) {
      SendMessageW(list, LB_SETTOPINDEX, top, 0);
      SendMessageW(list, LB_SETCURSEL, selected, 0);
    } else if (!candidateRows.empty()) {
      SendMessageW(list, LB_SETCURSEL, 0, 0);
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
  }
  // The texts and freezes shown are kept for the next comparison. TrainerMachineRebuilt compares
  // shownFreezes with the freezes of a rebuilt machine.
  shownCandidateRows = std::move(rows);
  shownFreezes = freezes;
  // With no scan, no freeze and no note, the status line keeps whatever text it had, such as its
  // initial hint.
  if (trainer.HasScan() || !freezes.empty() || !trainerNote.empty()) {
    SetText(kDbgTrainerStatus, trainer.StatusText(freezes, trainerNote));
  }
  // Facts counts candidate rows, so the control states are recomputed here, but only against a
  // valid snapshot.
  if (snapshotValid) UpdateControlStates(snapshot);
}

// Compares the freezes shown before the rebuild with those the rebuilt machine holds. A non-empty
// description replaces trainerNote; an empty one leaves any earlier note. The refresh keeps the
// list as it was when the rows come out the same.
void DebuggerWindow::TrainerMachineRebuilt() {
  const std::wstring dropped = FreezesDroppedText(shownFreezes, machine->GetFreezes());
  if (!dropped.empty()) trainerNote = dropped;
  RefreshTrainerCandidates(true);
}

// Returns the chosen path, or an empty string when the dialog is cancelled or fails. Every caller
// treats empty as nothing to do.
std::wstring DebuggerWindow::PromptPath(bool save, bool trainerFile) {
  // Titled as the main window titles its state dialogs.
  const wchar_t* title = trainerFile ? (save ? L"Save QEL 486 trainer scan" : L"Load QEL 486 trainer scan")
                                     : (save ? L"Save QEL 486 session state" : L"Load QEL 486 session state");
  // The dialog writes the path into this zero-filled buffer; nMaxFile is taken from its size.
  std::wstring buffer(32768, L'\0');
  // Only a save offers a file name; a load starts with an empty name.
  const std::wstring suggestion =
      save ? (trainerFile ? L"QEL486_trainer.q486trainer" : L"QEL486_debug_checkpoint.q486state") : L"";
  // copy writes no terminator; the buffer's zeros end the suggested name.
  suggestion.copy(buffer.data(), suggestion.size());
  // Each filter is a description and a pattern, each ended by a null, and the literal's own final
  // null ends the list.
  static const wchar_t kStateFilter[] = L"QEL 486 save states (*.q486state)\0*.q486state\0All files (*.*)\0*.*\0";
  static const wchar_t kTrainerFilter[] =
      L"QEL 486 trainer scans (*.q486trainer)\0*.q486trainer\0All files (*.*)\0*.*\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = window;
  dialog.lpstrFilter = trainerFile ? kTrainerFilter : kStateFilter;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrDefExt = trainerFile ? L"q486trainer" : L"q486state";
  dialog.lpstrTitle = title;
  // States and scans are read or written whole: "Open as read-only" would
  // mean nothing.
  dialog.Flags =
      OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL ok = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  if (!ok) return {};
  // The path is followed by zeros, so the string is cut to the path's length.
  buffer.resize(wcslen(buffer.c_str()));
  return buffer;
}

void DebuggerWindow::SaveTrainerScan() {
  const std::vector<FreezeEntry> freezes = machine->GetFreezes();
  // Saving needs a scan or at least one freeze; either one alone is enough.
  if (!trainer.HasScan() && freezes.empty()) {
    ShowInformation(L"Trainer", L"There is no trainer scan or freeze list to save.");
    return;
  }
  // The candidate limit is checked before the dialog, so the user is not asked for a path for a
  // scan that is refused.
  if (trainer.candidateCount > TrainerScan::kMaxSavedCandidates) {
    ShowError(L"Trainer",
              L"The trainer still has more than 1,000,000 candidates. Narrow the scan before saving it.");
    return;
  }
  const std::wstring path = PromptPath(true, true);
  if (path.empty()) return;
  std::wstring error;
  if (!trainer.Save(path, freezes, error)) {
    ShowError(L"Trainer", error);
    return;
  }
  ShowStatusMessage(ScanSavedMessage(path));
}

void DebuggerWindow::LoadTrainerScan() {
  const std::wstring path = PromptPath(false, true);
  if (path.empty()) return;
  // The file is chosen first and the guest checked afterwards, so a running guest is reported only
  // once a file has been picked.
  if (!Inspectable()) {
    ShowError(L"Trainer", L"Pause the guest before loading a trainer scan so saved freezes can be restored safely.");
    return;
  }
  std::wstring error;
  if (!trainer.Load(path, *machine, error)) {
    ShowError(L"Trainer", error);
  } else {
    ShowStatusMessage(ScanLoadedMessage(path));
  }
  // Refreshed after success or failure, so the rows show whatever the trainer holds after the
  // attempt.
  RefreshTrainerCandidates();
}

// ---- whole states ----

void DebuggerWindow::SaveStateCommand() {
  // After success or failure, the status line is refreshed at once instead of waiting for the
  // timer.
  const std::wstring path = PromptPath(true, false);
  if (path.empty()) return;
  std::wstring error;
  if (!machine->SaveState(path, error)) {
    ShowError(L"Save state", error);
    RefreshStatus(true);
    return;
  }
  ShowStatusMessage(StateSavedMessage(path));
  RefreshStatus(true);
}

void DebuggerWindow::LoadStateCommand() {
  const std::wstring path = PromptPath(false, false);
  if (path.empty()) return;
  std::wstring error;
  // The machine calls this with the images that differ. No is the default button, and only Yes
  // lets the load go on.
  auto askChangedDisks = [this](const std::vector<std::wstring>& images) {
    const std::wstring text = ChangedDisksQuestionText(images);
    return MessageBoxW(window, text.c_str(), L"Load state", MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2) == IDYES;
  };
  // The machine proves the whole file before it changes, so a refused file
  // (or one not loaded over changed disks) leaves the guest and everything
  // this window derived from it as it was.
  if (!machine->LoadState(path, error, askChangedDisks)) {
    // A refusal with no error text shows no box; the question already gave the answer.
    if (!error.empty()) ShowError(L"Load state", error);
    return;
  }
  const DebugCpuSnapshot state = machine->GetDebugSnapshot();
  // A loaded state that would run is stopped, so the window inspects it paused. A pause already
  // requested is left alone.
  if (state.running && !state.pauseRequested) machine->BreakExecution(L"State loaded in debugger");
  // With snapshotValid false, the next RefreshStatus treats the guest as newly paused and rebuilds
  // the listing and HEX page from the loaded CPU state.
  snapshotValid = false;
  records.clear();
  FillListing();
  // The map and the search results describe the old memory, so they are emptied. The map strip is
  // repainted and the map is rebuilt later, because mapBuilt is false.
  mapContent.clear();
  mapActivity.clear();
  mapBuilt = false;
  InvalidateRect(Control(kDbgMapStrip), nullptr, FALSE);
  searchResults.clear();
  searchMatchCount = 0;
  searchTruncated = false;
  SendMessageW(Control(kDbgSearchResults), LB_RESETCONTENT, 0, 0);
  SetText(kDbgSearchStatus, L"State restored. Run a new whole-RAM search if needed.");
  // As after the main window's Load State: the scan stays (a state of the
  // same game keeps its variables where they were, and the next value
  // narrows on the loaded memory), the freezes go on acting on the loaded
  // memory, or are named as dropped, and each has its row.
  seenRebuilds = machine->RebuildCount();
  TrainerMachineRebuilt();
  // The analysis provider, its row targets, process list, found strings and listing annotations
  // start over. The live list and process combo are emptied.
  analysis->Reset();
  liveTargets.clear();
  processCount = 0;
  currentProcess = -1;
  foundStrings.clear();
  annotations.clear();
  SendMessageW(Control(kDbgProcessCombo), CB_RESETCONTENT, 0, 0);
  SendMessageW(Control(kDbgLiveList), LVM_DELETEALLITEMS, 0, 0);
  SetText(kDbgLiveStatus,
          L"State restored. Live process/task analysis will rebuild automatically while the guest runs.");
  // The patch list and the page activity counters start empty for the loaded state.
  patches.Clear();
  RefreshPatchList();
  machine->ResetPageActivity();
  RefreshStatus(true);
  // The main window is told only while its handle still names a window.
  if (mainWindow && IsWindow(mainWindow)) SendMessageW(mainWindow, kDebuggerStateRestored, 0, 0);
}

// ---- live analysis ----

void DebuggerWindow::RefreshLiveAnalysis(bool automatic) {
  HWND list = Control(kDbgLiveList);
  if (!list) return;
  LiveAnalysisRequest request;
  // When no view is selected, view 0 is used. The process combo's -1 for no selection is passed on
  // as is.
  request.view = static_cast<int>(SendMessageW(Control(kDbgLiveView), CB_GETCURSEL, 0, 0));
  if (request.view < 0) request.view = 0;
  request.process = static_cast<int>(SendMessageW(Control(kDbgProcessCombo), CB_GETCURSEL, 0, 0));
  request.automatic = automatic;
  request.snapshotValid = snapshotValid;
  request.snapshot = snapshot;
  request.listingStart = viewStart;
  const LiveAnalysisTable table = analysis->Refresh(*machine, request);
  // A skipped refresh returns before anything is touched, so the list, strings and status stay as
  // they were.
  if (table.skipped) return;
  // The listing annotates operands that point at strings the analysis
  // found; every strings run annotates it anew, since the strings may have
  // changed while their number stayed the same.
  if (table.stringsRun || table.strings.size() != foundStrings.size()) {
    foundStrings = table.strings;
    if (snapshotValid && !records.empty()) {
      // Annotations need both a valid snapshot and a listing. Otherwise only foundStrings is kept,
      // for a later run.
      annotations = BuildAnnotations(records, foundStrings, snapshot);
      FillListing();
    }
  }
  // Only a table flagged for a message box shows its error, and only when the error is not empty.
  // The text arrives as UTF-8.
  if (table.messageBox && !table.error.empty()) ShowError(L"Live Analysis", Widen(table.error));

  // The refresh keeps the user's place: the selected row and the first row
  // shown stay where they were.
  const int selected = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  const int topRow = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  // RowToReselect is given the targets of the rows about to be replaced, so it can map the old
  // selection onto the new rows. liveTargets is replaced only further down.
  const int reselect = RowToReselect(liveTargets, selected, table.targets);

  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int oldColumns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  // Columns are deleted from last to first, so each index is still valid when its turn comes.
  for (int i = oldColumns - 1; i >= 0; --i) SendMessageW(list, LVM_DELETECOLUMN, i, 0);
  // Each column is as wide as designed or as its widest cell or title in
  // the list's font, with the margins the list keeps round a cell's text,
  // so no row is cut short: the list scrolls sideways to the end of its
  // widest row.
  auto textWidth = [list](const std::wstring& text) {
    return static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
  };
  std::vector<std::wstring> titles;
  std::vector<int> widths;
  for (const std::string& column : table.columns) {
    titles.push_back(Widen(column));
    widths.push_back(textWidth(titles.back()));
  }
  std::vector<std::vector<std::wstring>> cells(table.rows.size());
  for (size_t r = 0; r < table.rows.size(); ++r) {
    // Cells past the number of columns are dropped, so a row longer than the header adds no cell
    // and no width.
    for (size_t c = 0; c < table.rows[r].size() && c < widths.size(); ++c) {
      cells[r].push_back(Widen(table.rows[r][c]));
      widths[c] = std::max(widths[c], textWidth(cells[r].back()));
    }
  }
  for (size_t i = 0; i < table.columns.size(); ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = titles[i].data();
    // The last column is at least 420 pixels wide and the others at least 150. For example, a
    // title of 60 pixels and a widest cell of 200 give max(150, 200 + 20) = 220.
    column.cx = std::max(i + 1 == table.columns.size() ? 420 : 150, widths[i] + kCellMargins);
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  for (size_t r = 0; r < cells.size(); ++r) {
    for (size_t c = 0; c < cells[r].size(); ++c) {
      std::wstring& cell = cells[r][c];
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(r);
      item.iSubItem = static_cast<int>(c);
      item.pszText = cell.data();
      // A row's first cell inserts the item at index r. Each later cell sets subitem text on row
      // r, which is passed as the wParam.
      SendMessageW(list, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, c == 0 ? 0 : r, reinterpret_cast<LPARAM>(&item));
    }
  }
  const int rows = static_cast<int>(table.rows.size());
  // Nothing is scrolled when the old top row was row 0 or the table is empty.
  if (topRow > 0 && rows > 0) {
    // Showing the row a page below the old top first leaves the old top at
    // the top once it is shown too.
    const int perPage = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    // Example: with the old top at row 40 and 20 rows per page, row 59 is shown first, which
    // scrolls until 59 is the bottom row and 40 the top; showing 40 then moves nothing. Both rows
    // are clamped to the last row, and a page count below 1 counts as 1.
    SendMessageW(list, LVM_ENSUREVISIBLE, std::min(topRow + std::max(perPage, 1) - 1, rows - 1), FALSE);
    SendMessageW(list, LVM_ENSUREVISIBLE, std::min(topRow, rows - 1), FALSE);
  }
  // The reselected row is both selected and focused. An index outside the new table is skipped,
  // and nothing is selected.
  if (reselect >= 0 && reselect < rows) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, reselect, reinterpret_cast<LPARAM>(&state));
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  liveTargets = table.targets;
  // The combo is rebuilt when the table names processes or when it named some before. So a process
  // list that goes empty clears the combo, and processCount drops to 0.
  if (!table.processes.empty() || processCount) {
    HWND combo = Control(kDbgProcessCombo);
    const int selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : table.processes) {
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(name).c_str()));
    }
    if (!table.processes.empty()) {
      // The table's own choice wins; failing that, the row the user had. An index out of range
      // falls back to the first entry.
      const int pick = table.selectedProcess >= 0 ? table.selectedProcess : selected;
      SendMessageW(combo, CB_SETCURSEL,
                   pick >= 0 && static_cast<size_t>(pick) < table.processes.size() ? pick : 0, 0);
    }
    processCount = table.processes.size();
  }
  // currentProcess is kept only as an index into the combo's present entries. Anything else, -1
  // included, gives -1, which the Current button reports as no process owning the CPU.
  currentProcess = table.currentProcess >= 0 && static_cast<size_t>(table.currentProcess) < processCount
                       ? table.currentProcess
                       : -1;
  SetText(kDbgLiveStatus, Widen(table.status));
  // Without a valid snapshot, the control states are computed from a fresh one, because
  // liveTargets and processCount feed Facts.
  UpdateControlStates(snapshotValid ? snapshot : machine->GetDebugSnapshot());
}

// Opens the selected row's target. A kind 1 address opens in the disassembly's free view. A kind 2
// address opens there too when the machine finds a linear alias for it. Anything else, including a
// kind 2 address with no alias, opens in the HEX editor through the memory portal.
void DebuggerWindow::OpenAnalysisEntry() {
  HWND list = Control(kDbgLiveList);
  if (!list) return;
  // The status line, not a box, explains why nothing opens while the guest runs.
  if (!Inspectable()) {
    SetText(kDbgLiveStatus, L"Pause the guest to open a live-analysis address in the stable disassembler/HEX editor.");
    return;
  }
  const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  // With no selection, or a row without a target, nothing happens.
  if (row < 0 || static_cast<size_t>(row) >= liveTargets.size()) return;
  const LiveRowTarget target = liveTargets[row];
  // Memory is shown in the HEX editor, whose place the result list takes
  // on this page: the window turns to the first page, where it is seen.
  auto showHexEditor = [this] {
    // The page is turned only away from the Live Analysis page; from any other page, nothing is
    // turned.
    if (SelectedTab() != kDbgLivePage) return;
    SendMessageW(Control(kDbgTabs), TCM_SETCURSEL, 0, 0);
    ShowSelectedPage();
    LayoutControls();
  };
  if (target.targetKind == 1) {
    // Turning followPc off keeps the next status refresh from moving the listing back to the
    // program counter.
    followPc = false;
    viewStart = target.address;
    RefreshDisassembly(snapshot, true);
    ShowStatusMessage(L"FREE VIEW - analysis result at linear " + FormatHexWidth(target.address, 8) + L".");
    return;
  }
  if (target.targetKind == 2) {
    uint32_t linear = 0;
    std::wstring error;
    if (machine->FindLinearAlias(target.address, linear, error)) {
      followPc = false;
      viewStart = linear;
      RefreshDisassembly(snapshot, true);
      ShowStatusMessage(L"FREE VIEW - physical xref source " + FormatHexWidth(target.address, 8) +
                                  L" maps to linear " + FormatHexWidth(linear, 8) + L".");
      return;
    }
  }
  showHexEditor();
  OpenMemoryPortal(target.address);
}

}  // namespace qel
