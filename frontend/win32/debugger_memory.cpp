// The debugger window's memory tools: the HEX/ASCII editor and the byte
// writer, the memory portal, the memory map strip, the RAM search and the
// patch list with Undo and Redo.

#include "frontend/win32/debugger_window.h"

#include <commctrl.h>
#include <algorithm>

#include "debugger/machine_access.h"
#include "machine/machine.h"

namespace qel {

// ---- HEX editor ----

void DebuggerWindow::LoadMemoryPage() {
  // Reads one page from the address field. The Physical check box chooses between a physical and a
  // linear read.
  if (!Inspectable()) return;
  uint32_t address = 0;
  if (!ParseAddressField(kDbgMemoryAddress, address, L"memory address", true)) return;
  // memoryAddress is updated before the read. On failure pageLoaded is cleared, which blocks
  // ApplyHexEdits until a page loads again.
  memoryAddress = address;
  const bool linear = SendMessageW(Control(kDbgPhysical), BM_GETCHECK, 0, 0) != BST_CHECKED;
  std::wstring error;
  // The read goes into a local page, so memoryPage keeps its old bytes if the read fails.
  MemoryPage page{};
  if (!machine->DebugReadMemory(memoryAddress, linear, page.data(), page.size(), error)) {
    pageLoaded = false;
    ShowError(L"Hex editor", error);
    return;
  }
  memoryPage = page;
  pageLoaded = true;
  const HexPageText text = RenderMemoryPage(memoryAddress, memoryPage);
  SetText(kDbgOffsetColumn, text.offsets);
  SetText(kDbgHexColumn, text.hex);
  SetText(kDbgAsciiColumn, text.ascii);
}

void DebuggerWindow::MoveMemoryPage(int64_t delta) {
  if (!Inspectable() || delta == 0) return;
  // The address wraps modulo 2^32. For example, 0x00000010 moved by -256 becomes 0xFFFFFF10.
  memoryAddress += static_cast<uint32_t>(delta);
  SetText(kDbgMemoryAddress, FormatHexWidth(memoryAddress, 8));
  LoadMemoryPage();
}

// Writes through the patch history so the change can be undone. Errors fall back to the caller's
// caption, and the patch list is refreshed only on a real change.
bool DebuggerWindow::ApplyPatch(uint32_t address, bool linear, const std::vector<uint8_t>& bytes,
                                const std::wstring& label, const std::wstring& caption) {
  MachinePatchMemory memory(*machine);
  const PatchOutcome outcome = patches.Apply(memory, address, linear ? kLinearAddress : kPhysicalAddress,
                                             bytes.data(), bytes.size(), label, caption);
  if (!outcome.error.empty()) ShowError(outcome.caption.empty() ? caption : outcome.caption, outcome.error);
  if (!outcome.status.empty()) ShowStatusMessage(outcome.status);
  if (outcome.changed) RefreshPatchList();
  // Bytes that were already in place count as success: the caller still
  // refreshes its views, as after a real change.
  return outcome.ok;
}

void DebuggerWindow::ApplyHexEdits(bool ascii) {
  const std::wstring caption = ascii ? L"ASCII editor" : L"HEX editor";
  if (!pageLoaded) {
    ShowError(caption, L"Refresh the memory page before editing it.");
    return;
  }
  uint32_t address = 0;
  if (!ParseAddressField(kDbgMemoryAddress, address, L"memory address", true)) return;
  // The address field must still match the loaded page, so edited bytes are written where they
  // were shown.
  if (address != memoryAddress) {
    ShowError(caption,
              L"The address field changed. Press Refresh before applying edits so the displayed bytes and "
              L"destination match.");
    return;
  }
  std::wstring text, error;
  ReadControlText(ascii ? kDbgAsciiColumn : kDbgHexColumn, text);
  std::vector<uint8_t> bytes;
  if (ascii) {
    // ASCII edits are parsed onto a copy of the loaded page, so a parse error leaves memoryPage
    // untouched.
    MemoryPage page = memoryPage;
    if (!ParseAsciiPage(text, page, error)) {
      ShowError(caption, error);
      return;
    }
    bytes.assign(page.begin(), page.end());
  } else {
    if (!ParseByteList(text, bytes, error)) {
      ShowError(caption, error);
      return;
    }
    // HEX edits must replace the whole page, which is kMemoryPageSize bytes.
    if (bytes.size() != kMemoryPageSize) {
      ShowError(caption, L"The HEX editor must contain exactly 256 bytes (16 rows x 16 bytes).");
      return;
    }
  }
  const bool linear = SendMessageW(Control(kDbgPhysical), BM_GETCHECK, 0, 0) != BST_CHECKED;
  if (!ApplyPatch(memoryAddress, linear, bytes, ascii ? L"ASCII editor page" : L"HEX editor page", caption)) return;
  // After a successful write the cached page takes the new bytes. The listing is redecoded in case
  // code bytes changed.
  std::copy(bytes.begin(), bytes.end(), memoryPage.begin());
  RefreshDisassembly(snapshot, true);
  LoadMemoryPage();
}

// Unlike the page editors, this needs no loaded page. Any number of parsed bytes is written at the
// write address.
void DebuggerWindow::WriteBytes() {
  uint32_t address = 0;
  if (!ParseAddressField(kDbgWriteAddress, address, L"write address", true)) return;
  std::wstring text, error;
  ReadControlText(kDbgWriteBytesField, text);
  std::vector<uint8_t> bytes;
  if (!ParseByteList(text, bytes, error)) {
    ShowError(L"Write bytes", error);
    return;
  }
  const bool linear = SendMessageW(Control(kDbgPhysical), BM_GETCHECK, 0, 0) != BST_CHECKED;
  if (!ApplyPatch(address, linear, bytes, L"Write bytes", L"Write bytes")) return;
  RefreshDisassembly(snapshot, true);
  LoadMemoryPage();
}

void DebuggerWindow::ShowInstructionInHexEditor() {
  const int row = SelectedListingRow();
  if (row < 0) return;
  const uint32_t address = records[row].address;
  // The page is aligned down to 256 bytes and forced to linear. For example, 0x00401234 opens the
  // page at 0x00401200, with the write field left at the exact address.
  memoryAddress = address & ~0xFFu;
  SendMessageW(Control(kDbgPhysical), BM_SETCHECK, BST_UNCHECKED, 0);
  SetText(kDbgMemoryAddress, FormatHexWidth(memoryAddress, 8));
  SetText(kDbgWriteAddress, FormatHexWidth(address, 8));
  LoadMemoryPage();
  ShowStatusMessage(L"HEX editor opened on linear address " + FormatHexWidth(address, 8) + L".");
}

LRESULT CALLBACK DebuggerWindow::MemoryEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                DWORD_PTR data) {
  auto* self = reinterpret_cast<DebuggerWindow*>(data);
  switch (message) {
    case WM_MOUSEWHEEL: {
      const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
      if (delta == 0) break;
      // One wheel notch moves one 16-byte row. Page Up and Page Down move a whole 256-byte page.
      const int64_t notches = std::max(std::abs(delta) / 120, 1);
      self->MoveMemoryPage(delta > 0 ? -16 * notches : 16 * notches);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_PRIOR || wParam == VK_NEXT) {
        self->MoveMemoryPage(wParam == VK_PRIOR ? -256 : 256);
        return 0;
      }
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(edit, MemoryEditProc, 1);
      break;
    default:
      break;
  }
  return DefSubclassProc(edit, message, wParam, lParam);
}

// ---- memory portal ----

void DebuggerWindow::OpenMemoryPortal(uint32_t physical) {
  if (!Inspectable()) return;
  // The page is aligned down to 16 bytes and switched to physical. For example, 0x12345 loads from
  // 0x12340.
  memoryAddress = physical & ~0xFu;
  SetText(kDbgMemoryAddress, FormatHexWidth(memoryAddress, 8));
  SetText(kDbgWriteAddress, FormatHexWidth(physical, 8));
  SendMessageW(Control(kDbgPhysical), BM_SETCHECK, BST_CHECKED, 0);
  LoadMemoryPage();
  // RAM size comes from the last map build, or else from ramMegabytes. For example, 16 MB gives
  // 0x1000000. The size must exceed 1 before the trackbar is positioned.
  const uint64_t ram = mapRamBytes ? mapRamBytes : uint64_t{machine->ramMegabytes} << 20;
  if (ram > 1) {
    SendMessageW(Control(kDbgMapTrackbar), TBM_SETPOS, TRUE, MapAddressToPosition(physical, ram));
  }
  uint32_t linear = 0;
  std::wstring error;
  // When the physical address has a linear alias, the listing jumps there too. Status messages
  // appear only while paging is on.
  if (machine->FindLinearAlias(physical, linear, error)) {
    followPc = false;
    viewStart = linear;
    SetText(kDbgListingAddress, FormatHexWidth(linear, 8));
    RefreshDisassembly(snapshot, true);
    SendMessageW(Control(kDbgListing), LB_SETCURSEL, 0, 0);
    SendMessageW(Control(kDbgListing), LB_SETTOPINDEX, 0, 0);
    if (snapshot.paging) {
      ShowStatusMessage(L"Memory portal: physical " + FormatHexWidth(physical, 8) + L" -> linear alias " +
                                  FormatHexWidth(linear, 8) + L".");
    }
  } else if (snapshot.paging) {
    ShowStatusMessage(L"Physical memory selected at " + FormatHexWidth(physical, 8) +
                                L". HEX editor moved there; " + error);
  }
}

// ---- memory map ----

void DebuggerWindow::BuildMemoryMap() {
  if (!Inspectable()) {
    ShowError(L"Memory map", L"Pause the guest before building the memory map.");
    return;
  }
  std::vector<uint8_t> ram;
  std::wstring error;
  if (!machine->CopyPhysicalRam(ram, error)) {
    ShowError(L"Memory map", error);
    return;
  }
  if (ram.empty()) {
    ShowError(L"Memory map", L"The virtual machine has no installed RAM to map.");
    return;
  }
  mapContent = BuildMapContent(ram);
  // The RAM size is clamped to 32 bits to fit mapRamBytes.
  mapRamBytes = static_cast<uint32_t>(std::min<uint64_t>(ram.size(), 0xFFFFFFFFu));
  mapActivity = BuildMapActivity(machine->CopyPageActivity(), ram.size());
  mapBuilt = true;
  SetText(kDbgMapCaption, MapCaption(mapRamBytes, machine->ramMegabytes));
  if (mapRamBytes > 1) {
    SendMessageW(Control(kDbgMapTrackbar), TBM_SETPOS, TRUE, MapAddressToPosition(memoryAddress, mapRamBytes));
  }
  InvalidateRect(Control(kDbgMapStrip), nullptr, FALSE);
}

void DebuggerWindow::DrawMemoryMap(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT rect = item.rcItem;
  FillRect(dc, &rect, GetSysColorBrush(COLOR_WINDOW));
  const int w = std::max<int>(rect.right - rect.left, 1);
  const int h = std::max<int>(rect.bottom - rect.top, 1);
  if (!mapBuilt || mapContent.empty()) {
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, uiFont);
    RECT text = rect;
    DrawTextW(dc, L"Pause the VM and press Refresh map", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
    return;
  }
  // One pixel buffer for the strip. Each column's top half shows the content colour and its bottom
  // half the activity colour, with 0 past the end of mapActivity.
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  const int half = std::max(h / 2, 1);
  for (int x = 0; x < w; ++x) {
    const size_t c = MapColumnForPixel(x, w, mapContent.size());
    const uint32_t top = MapContentColour(mapContent[c]);
    const uint32_t bottom = c < mapActivity.size() ? mapActivity[c] : 0;
    for (int y = 0; y < h; ++y) pixels[static_cast<size_t>(y) * w + x] = y < half ? top : bottom;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  // A negative height makes a top-down bitmap, so buffer row 0 is drawn at the top of the strip.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, rect.left, rect.top, w, h, 0, 0, 0, h, pixels.data(), &info, DIB_RGB_COLORS);
  HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(dc, white);
  // Vertical markers are drawn at these two physical addresses. Any that MapMarkerX places off the
  // strip, returning a negative x, is skipped.
  for (uint32_t marker : {0xA0000u, 0x100000u}) {
    const int x = MapMarkerX(marker, w, mapRamBytes);
    if (x < 0) continue;
    MoveToEx(dc, rect.left + x, rect.top, nullptr);
    LineTo(dc, rect.left + x, rect.bottom);
  }
  SelectObject(dc, old);
  DeleteObject(white);
}

void DebuggerWindow::SelectMapPosition(int32_t position) {
  const uint64_t ram = mapRamBytes ? mapRamBytes : uint64_t{machine->ramMegabytes} << 20;
  uint32_t address = 0;
  if (MapPositionToAddress(position, ram, address)) OpenMemoryPortal(address);
}

LRESULT CALLBACK DebuggerWindow::MapStripProc(HWND strip, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                              DWORD_PTR data) {
  auto* self = reinterpret_cast<DebuggerWindow*>(data);
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      RECT client{};
      GetClientRect(strip, &client);
      // A click moves the trackbar at once. Opening the portal is posted to the main window with
      // the position, so it happens after this message returns.
      const int32_t position = MapStripClickPosition(static_cast<short>(LOWORD(lParam)), client.right);
      SendMessageW(self->Control(kDbgMapTrackbar), TBM_SETPOS, TRUE, position);
      PostMessageW(self->window, WM_APP + 41, static_cast<WPARAM>(position), 0);
      return 0;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(strip, MapStripProc, 1);
      break;
    default:
      break;
  }
  return DefSubclassProc(strip, message, wParam, lParam);
}

// ---- RAM search ----

void DebuggerWindow::SearchRam() {
  if (!Inspectable()) {
    ShowError(L"Memory search", L"Pause the guest before searching RAM.");
    return;
  }
  std::wstring text, description, error;
  ReadControlText(kDbgSearchPattern, text);
  const int mode = static_cast<int>(SendMessageW(Control(kDbgSearchMode), CB_GETCURSEL, 0, 0));
  std::vector<uint8_t> pattern;
  // A mode outside 0..2, including -1 for no selection, falls back to mode 0.
  if (!ParseSearchPattern(text, static_cast<SearchMode>(mode < 0 || mode > 2 ? 0 : mode), pattern, description,
                          error)) {
    ShowError(L"Memory search", error);
    return;
  }
  SetText(kDbgSearchStatus, L"Scanning installed physical RAM...");
  // Paints the status text before the RAM copy and scan begin.
  UpdateWindow(Control(kDbgSearchStatus));
  std::vector<uint8_t> ram;
  if (!machine->CopyPhysicalRam(ram, error)) {
    ShowError(L"Memory search", error);
    return;
  }
  SearchOutcome outcome = SearchPattern(ram, pattern);
  searchResults = std::move(outcome.results);
  searchMatchCount = outcome.matchCount;
  searchTruncated = outcome.truncated;
  // The results were moved out, so clearing them leaves outcome.results in a known empty state
  // before outcome is passed to SearchStatusText.
  outcome.results.clear();
  SetText(kDbgSearchStatus, SearchStatusText(description, outcome));
  HWND list = Control(kDbgSearchResults);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::wstring& row : SearchRowTexts(searchResults)) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
  }
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  UpdateControlStates(snapshot);
}

void DebuggerWindow::GoToSearchResult() {
  const int row = static_cast<int>(SendMessageW(Control(kDbgSearchResults), LB_GETCURSEL, 0, 0));
  if (row >= 0 && static_cast<size_t>(row) < searchResults.size()) OpenMemoryPortal(searchResults[row]);
}

// ---- patch list ----

void DebuggerWindow::RefreshPatchList() {
  HWND list = Control(kDbgPatchList);
  if (!list) return;
  const int selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  const auto& history = patches.Records();
  for (size_t i = 0; i < history.size(); ++i) {
    // The second argument is true for records before the patch cursor.
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PatchRowText(history[i], i < patches.Cursor()).c_str()));
  }
  FitListExtent(kDbgPatchList, 1100);
  if (!history.empty()) {
    int row = selected;
    if (row < 0 || static_cast<size_t>(row) >= history.size()) {
      // When the previous selection is gone, the row just before the cursor is selected, or row 0
      // when the cursor is 0.
      row = patches.Cursor() > 0 ? static_cast<int>(patches.Cursor() - 1) : 0;
    }
    SendMessageW(list, LB_SETCURSEL, row, 0);
  }
  if (snapshotValid) UpdateControlStates(snapshot);
}

void DebuggerWindow::UndoRedo(bool redo) {
  MachinePatchMemory memory(*machine);
  const PatchOutcome outcome = redo ? patches.Redo(memory) : patches.Undo(memory);
  if (!outcome.error.empty()) {
    ShowError(outcome.caption.empty() ? (redo ? L"Redo patch" : L"Undo patch") : outcome.caption, outcome.error);
  }
  if (!outcome.status.empty()) ShowStatusMessage(outcome.status);
  // Views are refreshed only when Undo or Redo actually changed memory.
  if (!outcome.changed) return;
  RefreshPatchList();
  RefreshDisassembly(snapshot, true);
  LoadMemoryPage();
  mapBuilt = false;
}

void DebuggerWindow::PatchGoTo() {
  const int selected = static_cast<int>(SendMessageW(Control(kDbgPatchList), LB_GETCURSEL, 0, 0));
  // GoToIndex maps the list selection to a record index, negative when there is none to go to.
  const int64_t index = patches.GoToIndex(selected);
  if (index < 0 || !Inspectable()) return;
  const PatchRecord& record = patches.Records()[static_cast<size_t>(index)];
  // Physical patches open the memory portal. Linear ones move both the listing and a
  // 256-byte-aligned linear HEX page to the patch address.
  if (record.addressKind == kPhysicalAddress) {
    OpenMemoryPortal(record.address);
    return;
  }
  followPc = false;
  viewStart = record.address;
  RefreshDisassembly(snapshot, true);
  SendMessageW(Control(kDbgListing), LB_SETCURSEL, 0, 0);
  memoryAddress = record.address & ~0xFFu;
  SendMessageW(Control(kDbgPhysical), BM_SETCHECK, BST_UNCHECKED, 0);
  SetText(kDbgMemoryAddress, FormatHexWidth(memoryAddress, 8));
  SetText(kDbgWriteAddress, FormatHexWidth(record.address, 8));
  LoadMemoryPage();
}

void DebuggerWindow::ClearPatches() {
  const std::wstring status = patches.Clear();
  RefreshPatchList();
  ShowStatusMessage(status);
}

}  // namespace qel
