// The debugger window's listing column and first page: the disassembly
// list with its gutter, keys and context menu, the navigation and branch
// commands, the register panel, the breakpoints and the clipboard copy.

#include "frontend/win32/debugger_window.h"

#include <commctrl.h>
#include <algorithm>
#include <cstring>

#include "debugger/branch_edits.h"
#include "debugger/listing_navigation.h"
#include "debugger/machine_access.h"
#include "machine/machine.h"

namespace qel {

namespace {

CodeSnapshotView CodeView(bool snapshotValid, const DebugCpuSnapshot& s) {
  CodeSnapshotView view;
  view.valid = snapshotValid && s.valid;
  view.code32 = s.code32 != 0;
  view.codeBase = s.csBase;
  view.codeLimit = s.csLimit;
  view.linearPc = s.linearPc;
  return view;
}

}  // namespace

// Rebuilds the listing from guest memory for the given snapshot. When keepStart is false, or
// nothing has been decoded yet, the view jumps back to the snapshot's linear PC. Otherwise it
// decodes again from the current viewStart. A pending destination pick is dropped because it
// stores a row index, and the rows may shift once the list is rebuilt.
void DebuggerWindow::RefreshDisassembly(const DebugCpuSnapshot& state, bool keepStart) {
  if (!state.valid) return;
  pickSourceRow = -1;
  if (!keepStart || records.empty()) viewStart = state.linearPc;
  MachineByteSource source(*machine);
  records = DecodeListing(source, viewStart, state.code32 != 0, ListingCodeSegment(true, state));
  annotations = BuildAnnotations(records, foundStrings, state);
  FillListing();
  SetText(kDbgListingAddress, FormatHexWidth(viewStart, 8));
}

// Repopulates the list box from records, comments and annotations. The PC row is marked against
// the member snapshot, not against the state that RefreshDisassembly was given.
void DebuggerWindow::FillListing(bool keepSelection) {
  HWND list = Control(kDbgListing);
  if (!list) return;
  // Selection and top index are read before LB_RESETCONTENT clears them, so keepSelection can put
  // them back.
  const int selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  const int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  // Redraw stays off while every row is re-added, then is turned on and the list repainted in one
  // pass at the end.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  int pcRow = -1;
  const int bytesWidth = ListingBytesWidth(records, ListingTextWidth(), listingCharWidth);
  // Stored so that CopyAssemblyLine formats a copied row with the same bytes column width as the
  // visible rows.
  listingBytesWidth = bytesWidth;
  for (size_t i = 0; i < records.size(); ++i) {
    const InstructionRecord& r = records[i];
    const auto comment = comments.find(r.address);
    const auto annotation = annotations.find(r.address);
    const std::wstring text =
        ListingRowText(r, snapshot.linearPc, comment == comments.end() ? std::wstring() : comment->second,
                       annotation == annotations.end() ? std::wstring() : annotation->second, bytesWidth);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // Only the first row whose address equals the PC is taken. Without keepSelection it becomes
    // the selection.
    if (pcRow < 0 && r.address == snapshot.linearPc) pcRow = static_cast<int>(i);
  }
  if (keepSelection) {
    SendMessageW(list, LB_SETTOPINDEX, std::max(top, 0), 0);
    if (selected >= 0) SendMessageW(list, LB_SETCURSEL, selected, 0);
  } else if (pcRow >= 0) {
    SendMessageW(list, LB_SETCURSEL, pcRow, 0);
  }
  FitListExtent(kDbgListing, 980);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  // The gutter is drawn from the list's top index and rows, so it is repainted whenever the list
  // changes.
  InvalidateRect(Control(kDbgGutter), nullptr, TRUE);
}

// Returns -1 when there is no selection or when the list box index falls outside records, so
// callers can index records directly on any other result.
int DebuggerWindow::SelectedListingRow() const {
  HWND list = Control(kDbgListing);
  if (!list) return -1;
  const int row = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  return row >= 0 && static_cast<size_t>(row) < records.size() ? row : -1;
}

// Mirrors the selected row into the breakpoint, target and comment fields. The target field is
// only overwritten when the instruction has a direct target, so a typed target survives selecting
// other rows.
void DebuggerWindow::OnListingSelect(bool doubleClick) {
  const int row = SelectedListingRow();
  if (row < 0) {
    InvalidateRect(Control(kDbgGutter), nullptr, TRUE);
    return;
  }
  const InstructionRecord& r = records[row];
  SetText(kDbgBreakpointField, FormatHexWidth(r.address, 8));
  if (r.hasDirectTarget == 1) SetText(kDbgTargetField, FormatHexWidth(r.directTarget, 8));
  const auto comment = comments.find(r.address);
  SetText(kDbgCommentField, comment == comments.end() ? L"" : comment->second);
  // In pick mode, choosing a different row posts that row index to the main window for handling.
  // Clicking the source row again does nothing. A double click toggles a breakpoint only outside
  // pick mode.
  if (pickSourceRow >= 0) {
    if (row != pickSourceRow) PostMessageW(window, WM_APP + 40, static_cast<WPARAM>(row), 0);
  } else if (doubleClick) {
    ToggleBreakpoint(r.address);
  }
  InvalidateRect(Control(kDbgGutter), nullptr, TRUE);
}

// Moves the view by a number of instructions, negative meaning upward. Any scroll stops following
// the PC and cancels a pick. The new start comes from ScrollListingStart walking the decoded code,
// and the top row is then selected.
void DebuggerWindow::ScrollListing(int lines) {
  if (!Inspectable() || lines == 0) return;
  followPc = false;
  pickSourceRow = -1;
  MachineByteSource source(*machine);
  viewStart = ScrollListingStart(source, viewStart, snapshot.code32 != 0,
                                 ListingCodeSegment(snapshotValid, snapshot), lines);
  SetText(kDbgListingAddress, FormatHexWidth(viewStart, 8));
  RefreshDisassembly(snapshot, true);
  SendMessageW(Control(kDbgListing), LB_SETCURSEL, 0, 0);
  SendMessageW(Control(kDbgListing), LB_SETTOPINDEX, 0, 0);
  InvalidateRect(Control(kDbgGutter), nullptr, TRUE);
}

// The typed address becomes the new view start and PC following is turned off. A parse failure
// leaves the view unchanged.
void DebuggerWindow::GoToTypedAddress() {
  if (!Inspectable()) return;
  uint32_t address = 0;
  if (!ParseAddressField(kDbgListingAddress, address, L"disassembly address", true)) return;
  viewStart = address;
  followPc = false;
  RefreshDisassembly(snapshot, true);
  RefreshStatus(true);
}

void DebuggerWindow::GoToPc() {
  ListingPlace place{viewStart, followPc};
  // Qualified with qel:: so the free navigation function is called; unqualified, the name would
  // resolve to this member. The view only changes when the result reports a move.
  const NavigationResult result = qel::GoToPc(CodeView(snapshotValid, snapshot), place);
  if (!result.moved) return;
  viewStart = place.viewStart;
  followPc = place.followPc;
  SetText(kDbgListingAddress, result.addressField);
  RefreshDisassembly(snapshot, true);
  RefreshStatus(true);
}

// Shared ending for navigation results. An error is shown with a default caption and stops
// everything else. Otherwise the address field, the listing and the status line are each updated
// only when the result carries something for them.
void DebuggerWindow::ApplyListingResult(const NavigationResult& result) {
  if (!result.error.empty()) {
    ShowError(result.caption.empty() ? L"QEL 486 Debugger" : result.caption, result.error);
    return;
  }
  if (!result.addressField.empty()) SetText(kDbgListingAddress, result.addressField);
  if (result.moved) RefreshDisassembly(snapshot, true);
  if (!result.status.empty()) ShowStatusMessage(result.status);
}

// The commands that start from the selected row: NOP, the branch edits,
// follow, incoming references and comments.
void DebuggerWindow::BranchEditCommand(int id) {
  // record is null when no row is selected. Each helper below receives that possibly null pointer
  // and reports through its outcome.
  const int row = SelectedListingRow();
  const InstructionRecord* record = row >= 0 ? &records[row] : nullptr;
  MachinePatchMemory memory(*machine);
  const CodeSegmentView code{snapshot.code32 != 0, snapshot.csBase, snapshot.csLimit};
  ListingPlace place{viewStart, followPc};
  PatchOutcome outcome;
  bool patched = false;
  // Reads the destination typed into the branch target field, with label naming it in any parse
  // error.
  auto target = [&](const wchar_t* label, uint32_t& value) {
    return ParseAddressField(kDbgTargetField, value, label, true);
  };
  switch (id) {
    case kDbgNop:
    // Shares the NOP path with kDbgNop.
    case 2201:
      outcome = NopInstruction(patches, memory, record);
      patched = true;
      break;
    case 2202:
    case 2203: {
      // 2202 builds its edit with ConvertToJmp using the code segment, and 2203 with InvertBranch.
      // A proposed target is shown in the target field before the edit is applied.
      const BranchEdit edit = id == 2202 ? ConvertToJmp(record, code) : InvertBranch(record);
      if (!edit.targetField.empty()) SetText(kDbgTargetField, edit.targetField);
      outcome = ApplyBranchEdit(patches, memory, edit);
      patched = true;
      break;
    }
    // Only prepares the target field for typing: fills it, focuses it and selects its whole text.
    // Nothing is patched here.
    case 2205: {
      const DestinationEntry entry = BeginDestinationEntry(record);
      if (!entry.ok) return;
      if (!entry.targetField.empty()) SetText(kDbgTargetField, entry.targetField);
      ShowStatusMessage(entry.status);
      SetFocus(Control(kDbgTargetField));
      SendMessageW(Control(kDbgTargetField), EM_SETSEL, 0, -1);
      return;
    }
    case kDbgRetarget:
    // 2206 is also what Enter in the target field sends, so typing a target and pressing Enter
    // retargets the selected branch.
    case 2206:
    case kDbgForceJmp: {
      if (!record) {
        ShowError(L"QEL 486 Debugger", id == kDbgForceJmp ? L"Select the instruction to replace first."
                                                          : L"Select a branch, jump or call instruction first.");
        return;
      }
      uint32_t destination = 0;
      if (!target(id == kDbgForceJmp ? L"jump target" : L"branch target", destination)) return;
      const BranchEdit edit =
          id == kDbgForceJmp ? ForceJmp(record, destination, code) : RetargetBranch(record, destination, code);
      outcome = ApplyBranchEdit(patches, memory, edit);
      patched = true;
      break;
    }
    case 2204: {
      const PickStart pick = BeginDestinationPick(record);
      if (!pick.ok) {
        if (!pick.error.empty()) ShowError(kDestinationPickCaption, pick.error);
        return;
      }
      // Entering pick mode. ListingProc then shows a cross cursor and treats Escape as cancel, and
      // OnListingSelect posts the next row chosen.
      pickSourceRow = row;
      ShowStatusMessage(pick.status.empty() ? DestinationPickText(record->address) : pick.status);
      SetFocus(Control(kDbgListing));
      return;
    }
    // Follow and the incoming-reference jump both hand a copy of the view place to the helper,
    // then write it back before the result is applied.
    case 2207:
      if (!record) return;
      {
        const NavigationResult result = FollowDestination(record, place);
        viewStart = place.viewStart;
        followPc = place.followPc;
        ApplyListingResult(result);
      }
      return;
    case 2208: {
      if (!record) return;
      MachineByteSource source(*machine);
      const NavigationResult result = GoToIncomingXref(source, record, CodeView(snapshotValid, snapshot), place);
      viewStart = place.viewStart;
      followPc = place.followPc;
      ApplyListingResult(result);
      return;
    }
    case kDbgSetComment: {
      std::wstring text;
      ReadControlText(kDbgCommentField, text);
      const NavigationResult result = SetComment(comments, record, text);
      if (!result.error.empty()) {
        ShowError(L"Comment", result.error);
        return;
      }
      // The address is taken before RefreshDisassembly replaces records, since record points into
      // the old vector. After the rebuild the row with that address is selected again.
      const uint32_t address = record->address;
      RefreshDisassembly(snapshot, true);
      for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].address == address) SendMessageW(Control(kDbgListing), LB_SETCURSEL, i, 0);
      }
      return;
    }
    default:
      return;
  }
  // Only the patch cases reach this point. The others return from inside the switch.
  if (!patched) return;
  if (!outcome.error.empty()) ShowError(outcome.caption.empty() ? L"QEL 486 Debugger" : outcome.caption, outcome.error);
  if (!outcome.status.empty()) ShowStatusMessage(outcome.status);
  // After a real change, the patch list, the listing, the memory page and the memory map are all
  // out of date. The map is only marked unbuilt, so it is rebuilt on the next Refresh map. The
  // same row index is selected again.
  if (outcome.changed) {
    RefreshPatchList();
    RefreshDisassembly(snapshot, true);
    if (row >= 0) SendMessageW(Control(kDbgListing), LB_SETCURSEL, row, 0);
    LoadMemoryPage();
    mapBuilt = false;
  }
}

// Builds the context menu for a row from ListingMenuItems. An item id of 0 becomes a separator.
// Whether the row is a breakpoint and the current target field text both decide the entries.
void DebuggerWindow::ShowListingMenu(int row, POINT screen) {
  const InstructionRecord& r = records[row];
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  const std::vector<uint32_t> breakpoints = machine->GetBreakpoints();
  const bool isBreakpoint = std::find(breakpoints.begin(), breakpoints.end(), r.address) != breakpoints.end();
  std::wstring field;
  ReadControlText(kDbgTargetField, field);
  for (const ListingMenuItem& item : ListingMenuItems(r, isBreakpoint, field)) {
    if (item.id == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING | (item.grayed ? MF_GRAYED : 0), item.id, item.text.c_str());
    }
  }
  // Without TPM_RETURNCMD, the chosen item arrives at the main window as an ordinary WM_COMMAND,
  // so menu entries share the command handlers.
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, screen.x, screen.y, 0, window, nullptr);
  DestroyMenu(menu);
}

// Subclass procedure for the listing. data carries the DebuggerWindow pointer that was passed when
// the subclass was installed.
LRESULT CALLBACK DebuggerWindow::ListingProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                             DWORD_PTR data) {
  auto* self = reinterpret_cast<DebuggerWindow*>(data);
  // Pick state is captured once on entry. So Escape, which clears it, still counts as a pick-mode
  // key for the rest of this message.
  const bool picking = self->pickSourceRow >= 0;
  switch (message) {
    case WM_KEYDOWN: case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MOUSEWHEEL: case WM_VSCROLL:
      // Any key, click, wheel or scroll-bar input releases heldStatus before the message is
      // handled.
      self->heldStatus.Release();
      break;
    default:
      break;
  }
  switch (message) {
    case WM_SETCURSOR:
      if (picking) {
        SetCursor(LoadCursorW(nullptr, IDC_CROSS));
        return TRUE;
      }
      break;
    case WM_KEYDOWN:
      if (picking && wParam == VK_ESCAPE) {
        self->pickSourceRow = -1;
        self->ShowStatusMessage(L"Destination pick cancelled.");
        return 0;
      }
      if (picking) break;
      // Page Up and Page Down scroll by 32 instructions instead of moving within the decoded rows.
      if (wParam == VK_PRIOR || wParam == VK_NEXT) {
        self->ScrollListing(wParam == VK_PRIOR ? -32 : 32);
        return 0;
      }
      // Arrow keys at the first or last row extend the listing by one instruction instead of
      // stopping at the edge. last is -1 for an empty listing, so Down then falls through to the
      // default handling.
      if (wParam == VK_UP || wParam == VK_DOWN) {
        const int row = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
        const int last = static_cast<int>(self->records.size()) - 1;
        if (wParam == VK_UP && row == 0) {
          self->ScrollListing(-1);
          return 0;
        }
        if (wParam == VK_DOWN && row == last && last >= 0) {
          self->ScrollListing(1);
          return 0;
        }
      }
      break;
    case WM_RBUTTONUP: {
      if (picking) break;
      // LB_ITEMFROMPOINT puts the row in the low word and a nonzero high word when the point is
      // outside the client area. Such clicks fall through without a menu.
      const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, lParam);
      const int row = LOWORD(hit);
      if (HIWORD(hit) == 0 && row >= 0 && static_cast<size_t>(row) < self->records.size()) {
        SendMessageW(list, LB_SETCURSEL, row, 0);
        const InstructionRecord& r = self->records[row];
        self->SetText(kDbgBreakpointField, FormatHexWidth(r.address, 8));
        if (r.hasDirectTarget == 1) self->SetText(kDbgTargetField, FormatHexWidth(r.directTarget, 8));
        InvalidateRect(self->Control(kDbgGutter), nullptr, TRUE);
        // Client coordinates are sign-extended through short before conversion to screen
        // coordinates for the menu.
        POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ClientToScreen(list, &point);
        self->ShowListingMenu(row, point);
        return 0;
      }
      break;
    }
    case WM_MOUSEWHEEL: {
      if (picking) break;
      const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
      if (delta == 0) break;
      // Each 120 units of wheel delta is one notch, with at least one. For example, a delta of
      // +240 gives 2 notches and scrolls 6 instructions upward, and a delta of -60 still scrolls 3
      // downward.
      const int notches = std::max(std::abs(delta) / 120, 1);
      self->ScrollListing(delta > 0 ? -3 * notches : 3 * notches);
      return 0;
    }
    case WM_NCDESTROY:
      // The subclass is removed on WM_NCDESTROY so it never outlives the list box.
      RemoveWindowSubclass(list, ListingProc, 1);
      break;
    default:
      break;
  }
  // The default handling runs first, so the effects below see the list after it has moved.
  // Keyboard and scroll-bar movement outside pick mode stops PC following, and clicks only repaint
  // the gutter.
  const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
  if (!picking && (message == WM_VSCROLL || message == WM_KEYDOWN)) {
    self->followPc = false;
    InvalidateRect(self->Control(kDbgGutter), nullptr, TRUE);
  } else if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
    InvalidateRect(self->Control(kDbgGutter), nullptr, TRUE);
  }
  return result;
}

// Enter in the branch target field retargets the selected branch there, as
// the Retarget branch button does.
LRESULT CALLBACK DebuggerWindow::TargetFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                 DWORD_PTR data) {
  auto* self = reinterpret_cast<DebuggerWindow*>(data);
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) {
        // The command is sent rather than posted, so the retarget has finished by the time the key
        // is swallowed.
        SendMessageW(self->window, WM_COMMAND, MAKEWPARAM(2206, BN_CLICKED), 0);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wParam == L'\r') return 0;  // no beep for the Enter handled above
      break;
    case WM_GETDLGCODE:
      // DLGC_WANTALLKEYS makes dialog-style keyboard handling pass Enter to this field instead of
      // using it.
      return DefSubclassProc(field, message, wParam, lParam) | DLGC_WANTALLKEYS;
    case WM_NCDESTROY:
      RemoveWindowSubclass(field, TargetFieldProc, 1);
      break;
    default:
      break;
  }
  return DefSubclassProc(field, message, wParam, lParam);
}

// Owner-drawn gutter beside the listing: red dots for breakpoints, and one line with an arrowhead
// for each visible conditional branch, jump or loop.
void DebuggerWindow::DrawGutter(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT rect = item.rcItem;
  FillRect(dc, &rect, GetSysColorBrush(COLOR_WINDOW));
  if (records.empty()) return;
  HWND list = Control(kDbgListing);
  const int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  int itemHeight = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  // The fallback height keeps the divisions below from dividing by zero.
  if (itemHeight < 1) itemHeight = 18;
  const int height = rect.bottom - rect.top;
  // One row past what fits is included so a partly visible bottom row is drawn. For example, top
  // 10, height 360 and item height 18 give 10+20+1 = 31, capped at the last record.
  const int last = std::min<int>(top + height / itemHeight + 1, static_cast<int>(records.size()) - 1);
  auto middle = [&](int row) { return rect.top + (row - top) * itemHeight + itemHeight / 2; };

  const std::vector<uint32_t> breakpoints = machine->GetBreakpoints();
  HBRUSH red = CreateSolidBrush(RGB(190, 35, 35));
  HPEN redPen = CreatePen(PS_SOLID, 1, RGB(120, 20, 20));
  HGDIOBJ oldBrush = SelectObject(dc, red);
  HGDIOBJ oldPen = SelectObject(dc, redPen);
  for (int row = top; row <= last; ++row) {
    // Each visible row is checked against the machine's breakpoint list, fetched once before this
    // loop.
    if (std::find(breakpoints.begin(), breakpoints.end(), records[row].address) == breakpoints.end()) continue;
    const int y = middle(row);
    Ellipse(dc, rect.left + 4, y - 5, rect.left + 14, y + 5);
  }
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  int lane = 0;
  for (int row = top; row <= last; ++row) {
    const InstructionRecord& r = records[row];
    if (r.flowKind != kFlowConditional && r.flowKind != kFlowJump && r.flowKind != kFlowLoop) continue;
    // Branch lines cycle through five lanes, 9 pixels apart, counted from the right edge and
    // clamped to 7 pixels from the left. With left 0 and right 40, lanes 0 to 4 get x = 28, 19,
    // 10, 7, 7.
    const int x = std::max<int>(rect.left + 7, rect.right - (lane % 5) * 9 - 12);
    ++lane;
    const int ys = middle(row);
    int yt;
    int targetRow = -1;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].address == r.directTarget) {
        targetRow = static_cast<int>(i);
        break;
      }
    }
    // A target above or below the visible rows is drawn 4 pixels inside the top or bottom edge. A
    // target missing from the decoded rows is placed by comparing it with the first record's
    // address.
    if (targetRow >= 0) {
      yt = targetRow < top ? rect.top + 4 : targetRow > last ? rect.bottom - 4 : middle(targetRow);
    } else {
      yt = r.directTarget < records.front().address ? rect.top + 4 : rect.bottom - 4;
    }
    const COLORREF colour = r.flowKind == kFlowConditional ? RGB(170, 55, 55)
                            : r.flowKind == kFlowLoop      ? RGB(60, 130, 70)
                                                           : RGB(40, 90, 170);
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ previous = SelectObject(dc, pen);
    const POINT line[] = {{rect.right - 4, ys}, {x, ys}, {x, yt}, {rect.right - 9, yt}};
    Polyline(dc, line, 4);
    MoveToEx(dc, rect.right - 9, yt, nullptr);
    LineTo(dc, rect.right - 14, yt - 4);
    MoveToEx(dc, rect.right - 9, yt, nullptr);
    LineTo(dc, rect.right - 14, yt + 4);
    // The small ellipse marks the source row. It is drawn with the null brush selected, so it is
    // hollow.
    Ellipse(dc, rect.right - 7, ys - 2, rect.right - 3, ys + 2);
    SelectObject(dc, previous);
    DeleteObject(pen);
  }
  // The original brush and pen are restored before the created red ones are deleted.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(red);
  DeleteObject(redPen);
}

// ---- registers ----

void DebuggerWindow::ShowRegisters(const DebugCpuSnapshot& state) {
  // Rewriting the panel and the value field on every 180 ms pass would
  // overwrite what the user is typing: both change only with the snapshot.
  const std::wstring text = RegisterPanelText(state);
  if (text == shownRegisters) return;
  shownRegisters = text;
  SetText(kDbgRegisterDump, text);
  // Reset so ShowSelectedRegister writes the value again even when the combo selection has not
  // changed.
  shownRegisterIndex = -1;
  ShowSelectedRegister();
}

void DebuggerWindow::ShowSelectedRegister() {
  HWND combo = Control(kDbgRegisterCombo);
  if (!snapshotValid || !combo || !Control(kDbgRegisterValue)) return;
  const int index = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
  // Returning when the index matches the one already shown keeps the value field from being
  // overwritten while it is being edited.
  if (index < 0 || index >= static_cast<int>(kRegisterNames.size()) || index == shownRegisterIndex) return;
  shownRegisterIndex = index;
  SetText(kDbgRegisterValue, SelectedRegisterText(kRegisterNames[index], snapshot));
}

void DebuggerWindow::SetRegisterCommand() {
  const int index = static_cast<int>(SendMessageW(Control(kDbgRegisterCombo), CB_GETCURSEL, 0, 0));
  if (!snapshotValid || index < 0 || index >= static_cast<int>(kRegisterNames.size())) return;
  uint32_t value = 0;
  if (!ParseAddressField(kDbgRegisterValue, value, L"register value", false)) return;
  std::wstring error;
  if (!machine->SetRegister(kRegisterNames[index], value, error)) {
    ShowError(L"Set register", error);
    return;
  }
  // Marked stale before RefreshStatus so the register change is not shown from the old snapshot.
  snapshotValid = false;
  RefreshStatus(true);
}

// ---- breakpoints ----

void DebuggerWindow::ToggleBreakpoint(uint32_t address) {
  // The machine's current breakpoint list decides whether this call removes or adds. A failed add
  // shows the error and leaves the field and list untouched.
  const std::vector<uint32_t> breakpoints = machine->GetBreakpoints();
  if (std::find(breakpoints.begin(), breakpoints.end(), address) != breakpoints.end()) {
    machine->RemoveBreakpoint(address);
  } else {
    std::wstring error;
    if (!machine->AddBreakpoint(address, error)) {
      ShowError(L"Breakpoint", error);
      return;
    }
  }
  SetText(kDbgBreakpointField, FormatHexWidth(address, 8));
  RefreshBreakpointList();
  InvalidateRect(Control(kDbgGutter), nullptr, TRUE);
}

// Uses the selected row, or the PC when no row is selected and the guest is inspectable.
void DebuggerWindow::ToggleBreakpointCommand() {
  const int row = SelectedListingRow();
  if (row >= 0) {
    ToggleBreakpoint(records[row].address);
  } else if (Inspectable()) {
    ToggleBreakpoint(snapshot.linearPc);
  }
}

void DebuggerWindow::AddBreakpointCommand() {
  uint32_t address = 0;
  // The list and gutter are refreshed even when parsing or adding fails.
  if (ParseAddressField(kDbgBreakpointField, address, L"breakpoint address", true)) {
    std::wstring error;
    if (!machine->AddBreakpoint(address, error)) ShowError(L"Breakpoint", error);
  }
  RefreshBreakpointList();
  InvalidateRect(Control(kDbgGutter), nullptr, TRUE);
}

void DebuggerWindow::RemoveBreakpointCommand() {
  HWND list = Control(kDbgBreakpointList);
  const int row = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  // Text of 60 characters or more is skipped so LB_GETTEXT cannot overrun the 64-character buffer.
  // The row's leading hex digits give the address, and end equal to text means none were parsed.
  if (row >= 0 && SendMessageW(list, LB_GETTEXTLEN, row, 0) < 60) {
    wchar_t text[64] = {};
    SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text));
    wchar_t* end = nullptr;
    const unsigned long value = wcstoul(text, &end, 16);
    if (end != text) machine->RemoveBreakpoint(static_cast<uint32_t>(value));
  }
  RefreshBreakpointList();
  InvalidateRect(Control(kDbgGutter), nullptr, TRUE);
}

void DebuggerWindow::RefreshBreakpointList() {
  HWND list = Control(kDbgBreakpointList);
  if (!list) return;
  const std::vector<uint32_t> breakpoints = machine->GetBreakpoints();
  // Unchanged rows stay as they are, with their selection and scroll place.
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  if (count == static_cast<int>(breakpoints.size())) {
    bool same = true;
    for (int i = 0; i < count && same; ++i) {
      wchar_t text[64] = {};
      if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < 60) SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
      same = FormatHexWidth(breakpoints[i], 8) == text;
    }
    if (same) return;
  }
  const int selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (uint32_t address : breakpoints) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(FormatHexWidth(address, 8).c_str()));
  }
  if (!breakpoints.empty()) {
    // The old selection is clamped into range. For example, -1 becomes row 0, and row 5 with three
    // breakpoints becomes row 2.
    SendMessageW(list, LB_SETCURSEL, std::min<int>(static_cast<int>(breakpoints.size()) - 1, std::max(selected, 0)), 0);
  }
}

// ---- clipboard ----

void DebuggerWindow::CopyAssemblyLine() {
  const int row = SelectedListingRow();
  if (row < 0) return;
  const InstructionRecord& r = records[row];
  const auto comment = comments.find(r.address);
  const auto annotation = annotations.find(r.address);
  const std::wstring text = ListingRowText(r, snapshot.linearPc, comment == comments.end() ? L"" : comment->second,
                                           annotation == annotations.end() ? L"" : annotation->second,
                                           listingBytesWidth);
  if (!OpenClipboard(window)) {
    ShowError(L"Copy assembly", L"Could not open the Windows clipboard.");
    return;
  }
  // EmptyClipboard after OpenClipboard makes this window the clipboard owner before data is set.
  EmptyClipboard();
  // The size includes the terminating null, so the copied block ends the string.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!block) {
    CloseClipboard();
    ShowError(L"Copy assembly", L"Could not allocate clipboard memory.");
    return;
  }
  void* target = GlobalLock(block);
  if (!target) {
    GlobalFree(block);
    CloseClipboard();
    ShowError(L"Copy assembly", L"Could not lock clipboard memory.");
    return;
  }
  std::memcpy(target, text.c_str(), bytes);
  GlobalUnlock(block);
  // Once SetClipboardData succeeds the system owns the block. It is freed here only when handing
  // it over failed.
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  CloseClipboard();
}

}  // namespace qel
