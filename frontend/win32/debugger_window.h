// The live debugger / trainer window: one top-level window beside the main
// window that pauses and steps the guest, lists its code, edits registers
// and memory, pictures all RAM, searches it, runs trainer scans, keeps the
// patch history and saves and loads whole states. It learns the guest's
// state only by polling the machine's snapshot on a timer. What each view
// shows and each field accepts is portable code in debugger/; this class
// moves texts between those functions and the controls.
#pragma once
#include <windows.h>
#undef far
#undef near

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "debugger/debugger_view.h"
#include "debugger/instruction_record.h"
#include "debugger/live_analysis_view.h"
#include "debugger/patch_history.h"
#include "debugger/status_message.h"
#include "debugger/trainer_scan.h"

namespace qel {

class Machine;

// Sent to the main window after a state was loaded here.
constexpr UINT kDebuggerStateRestored = WM_APP + 0x27;

class DebuggerWindow {
 public:
  DebuggerWindow(HINSTANCE instance, HWND mainWindow, Machine* machine);
  ~DebuggerWindow();
  DebuggerWindow(const DebuggerWindow&) = delete;
  DebuggerWindow& operator=(const DebuggerWindow&) = delete;

  bool Open();
  void Close();
  // The Live Analysis page's source of rows (a placeholder until replaced).
  void SetAnalysisProvider(std::unique_ptr<LiveAnalysisProvider> provider);

 private:
  // ---- debugger_window.cpp: the window, its controls and its timers ----
  static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  // Measures the fixed-width controls' texts in the fonts they use.
  void MeasureColumns();
  // Widens a list box's horizontal scroll range to its widest row.
  void FitListExtent(int id, int designedExtent);
  // The height a wrapping label's text needs at `width`, remembered as the
  // height the layout last gave it room for.
  int LabelTextHeight(int id, int width);
  // The least window height at the least width at which every page shows
  // its controls apart and its labels' texts whole.
  int MinimumWindowHeight();
  // After a label's text changed its height: a new least height (the
  // window grows to it when it is lower) and a new layout.
  void FitLabels();
  void LayoutControls();
  // Sizes and places the newly opened window inside its monitor's work
  // area.
  void FitIntoWorkArea();
  void ShowSelectedPage();
  void OnCommand(int id, int code);
  HWND Control(int id) const;
  bool ReadControlText(int id, std::wstring& text) const;
  void SetText(int id, const std::wstring& text);
  // Writes a command's message on the status line, held there over the
  // status refresh until the user acts again or the machine changes.
  void ShowStatusMessage(const std::wstring& text);
  void ShowError(const std::wstring& caption, const std::wstring& text);
  void ShowInformation(const std::wstring& caption, const std::wstring& text);
  bool ParseAddressField(int id, uint32_t& value, const std::wstring& label, bool allowSegmentOffset);
  bool Inspectable() const { return snapshotValid && snapshot.valid; }
  DebuggerWindowFacts Facts() const;
  int SelectedTab() const;

  // ---- debugger_window.cpp: status line and run controls ----
  void RefreshStatus(bool force);
  void UpdateControlStates(const DebugCpuSnapshot& state);
  bool SingleStepCommand();
  void HoldStepTick();
  void StopHoldRepeat();
  static LRESULT CALLBACK StepButtonProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

  // ---- debugger_listing.cpp: listing, gutter, breakpoints, registers ----
  void RefreshDisassembly(const DebugCpuSnapshot& state, bool keepStart);
  // Rebuilds the listing's rows; keepSelection keeps the selected row and
  // the scroll position (a new width), else the PC row is selected.
  void FillListing(bool keepSelection = false);
  // The pixels a listing row's text is drawn in.
  int ListingTextWidth() const;
  int SelectedListingRow() const;
  void OnListingSelect(bool doubleClick);
  void ScrollListing(int lines);
  void GoToTypedAddress();
  void GoToPc();
  void ShowListingMenu(int row, POINT screen);
  void DrawGutter(const DRAWITEMSTRUCT& item);
  static LRESULT CALLBACK ListingProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void ShowRegisters(const DebugCpuSnapshot& state);
  void ShowSelectedRegister();
  void SetRegisterCommand();
  void ToggleBreakpoint(uint32_t address);
  void ToggleBreakpointCommand();
  void AddBreakpointCommand();
  void RemoveBreakpointCommand();
  void RefreshBreakpointList();
  void CopyAssemblyLine();
  void ApplyListingResult(const struct NavigationResult& result);
  void BranchEditCommand(int id);
  static LRESULT CALLBACK TargetFieldProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

  // ---- debugger_memory.cpp: HEX editor, portal, map, search ----
  void LoadMemoryPage();
  void MoveMemoryPage(int64_t delta);
  void ApplyHexEdits(bool ascii);
  void WriteBytes();
  void ShowInstructionInHexEditor();
  void OpenMemoryPortal(uint32_t physical);
  bool ApplyPatch(uint32_t address, bool linear, const std::vector<uint8_t>& bytes, const std::wstring& label,
                  const std::wstring& caption);
  static LRESULT CALLBACK MemoryEditProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void BuildMemoryMap();
  void DrawMemoryMap(const DRAWITEMSTRUCT& item);
  void SelectMapPosition(int32_t position);
  static LRESULT CALLBACK MapStripProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void SearchRam();
  void GoToSearchResult();
  void RefreshPatchList();
  void UndoRedo(bool redo);
  void PatchGoTo();
  void ClearPatches();

  // ---- debugger_trainer.cpp: trainer, states, live analysis ----
  bool ParseByteValueField(int id, uint8_t& value, const std::wstring& label);
  void TrainerNewScan();
  void TrainerNextScan();
  bool SelectedCandidate(uint32_t& address);
  void TrainerPatch();
  void TrainerFreeze();
  void TrainerUnfreeze();
  void TrainerClearFreezes();
  // Rebuilds the candidate rows and the trainer status from the scan and
  // the machine's freezes, reading each candidate's byte while the guest is
  // paused. `keepSelection`: a refresh the user did not ask for keeps the
  // selected row and leaves an unchanged list alone.
  void RefreshTrainerCandidates(bool keepSelection = false);
  // The machine was built anew (reset, new RAM or adapter, a loaded state):
  // the page shows the freezes that still act and says which were dropped.
  void TrainerMachineRebuilt();
  void SaveTrainerScan();
  void LoadTrainerScan();
  std::wstring PromptPath(bool save, bool trainer);
  void SaveStateCommand();
  void LoadStateCommand();
  void RefreshLiveAnalysis(bool automatic);
  void OpenAnalysisEntry();

  HINSTANCE instance;
  HWND mainWindow;
  Machine* machine;
  HWND window = nullptr;
  HFONT uiFont = nullptr;
  HFONT monoFont = nullptr;
  std::unordered_map<int, HWND> controls;
  DebuggerColumnWidths columnWidths;
  std::unordered_map<int, int> labelHeights;
  int minimumHeight = 0;
  int minimumWidth = 0;
  // The listing font's character width and the bytes column the rows
  // were last built with.
  int listingCharWidth = 0;
  int listingBytesWidth = kListingBytesLeast;

  bool holdActive = false;
  bool holdRepeating = false;
  bool swallowStepClick = false;

  std::vector<InstructionRecord> records;
  uint32_t viewStart = 0;
  uint32_t memoryAddress = 0;
  MemoryPage memoryPage{};
  bool pageLoaded = false;
  std::vector<uint8_t> mapContent;
  std::vector<uint32_t> mapActivity;
  uint32_t mapRamBytes = 0;
  bool mapBuilt = false;
  std::vector<uint32_t> searchResults;
  uint64_t searchMatchCount = 0;
  bool searchTruncated = false;
  TrainerScan trainer;
  std::vector<uint32_t> candidateRows;
  // What the candidate list shows, the freezes it showed them with, and a
  // note for the status (a dropped freeze) kept until the next trainer
  // command; the machine's rebuild count when the page last looked.
  std::vector<std::wstring> shownCandidateRows;
  std::vector<FreezeEntry> shownFreezes;
  std::wstring trainerNote;
  uint64_t seenRebuilds = 0;
  std::unique_ptr<LiveAnalysisProvider> analysis;
  std::vector<LiveRowTarget> liveTargets;
  size_t processCount = 0;
  int currentProcess = -1;
  std::vector<ListingString> foundStrings;
  std::unordered_map<uint32_t, std::wstring> annotations;
  std::map<uint32_t, std::wstring> comments;
  PatchHistory patches;
  int pickSourceRow = -1;
  HeldStatusMessage heldStatus;
  bool snapshotValid = false;
  bool followPc = true;
  DebugCpuSnapshot snapshot;
  // What the register panel shows, so a refresh that changes nothing leaves
  // the value the user is typing alone.
  std::wstring shownRegisters;
  int shownRegisterIndex = -1;
  uint64_t lastStatusTick = 0;
  uint64_t lastLiveRefreshTick = 0;
};

}  // namespace qel
