// The application object: owns the main window and the screen child, their
// fonts and back buffers, the settings, the session flags and the one
// machine. Every window procedure of the program reaches it through the
// window's user data. What the commands, the layout and the painting do is
// portable code; this class turns messages into those calls and their
// results into controls.
#pragma once
#include <windows.h>
// The Windows headers still define the 16-bit pointer keywords as empty
// macros; the machine's records use "far" and "near" as field names.
#undef far
#undef near

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "frontend/commands.h"
#include "frontend/host_input.h"
#include "frontend/host_keyboard.h"
#include "frontend/joystick.h"
#include "frontend/layout.h"
#include "frontend/media.h"
#include "frontend/screen_paint.h"
#include "frontend/settings.h"
#include "frontend/settings_apply.h"
#include "frontend/status_text.h"
#include "frontend/win32/debugger_window.h"
#include "machine/machine.h"

namespace qel {

class EmulatorApp;

// The dialogs the machine and media commands ask for, as Win32 boxes.
class Win32Dialogs final : public MediaDialogs {
 public:
  explicit Win32Dialogs(EmulatorApp& app) : app(app) {}
  std::wstring AskStatePath(bool forSaving, const std::wstring& suggestion) override;
  void ShowMessage(const std::wstring& caption, const std::wstring& text, MessageIcon icon) override;
  bool AskYesNo(const std::wstring& caption, const std::wstring& text) override;
  bool AskYesNoWarning(const std::wstring& caption, const std::wstring& text) override;
  void ShowStatus(const StatusMessage& message) override;
  ImageChoice AskImagePath(ImageDialog kind, const std::wstring& suggestion) override;
  std::wstring AskFolder() override;

 private:
  EmulatorApp& app;
};

// The host joystick through WinMM (winmm_joystick.cpp).
class WinmmJoystickHost final : public JoystickHost {
 public:
  uint32_t DeviceCount() override;
  bool ReadPosition(uint32_t device, JoystickReading& reading) override;
  bool ReadCaps(uint32_t device, JoystickCaps& caps) override;
  void SleepOneMillisecond() override;
  uint64_t TickMilliseconds() override;
};

// The modal settings window (settings_window.cpp): true when the user
// pressed OK; settings then hold the edited values. floppyReadOnlyByMount:
// the A: image was mounted with "Open as read-only", which the window notes
// beside the floppy write policy.
bool RunSettingsWindow(HWND owner, HINSTANCE instance, EmulatorSettings& settings, JoystickHost& joystick,
                       bool floppyReadOnlyByMount);
LRESULT CALLBACK SettingsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A memory device context with a 32-bit top-down DIB section selected.
struct DibBuffer {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  bool Create(HDC reference, int width, int height);
  // Keeps the buffer when it already has this size, else makes it anew.
  bool Fit(HDC reference, int w, int h) { return (dc && width == w && height == h) || Create(reference, w, h); }
  void Release();
};

class EmulatorApp {
 public:
  EmulatorApp();
  ~EmulatorApp();
  EmulatorApp(const EmulatorApp&) = delete;
  EmulatorApp& operator=(const EmulatorApp&) = delete;

  // ---- main_window.cpp ----
  bool CreateMainWindow(HINSTANCE instance);
  int RunMessageLoop();
  static LRESULT CALLBACK MainWindowProcThunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT MainWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  void UpdatePauseUi();
  void HandleMenuCommand(int id);
  HWND MainWindow() const { return mainWindow; }

 private:
  // ---- main_window.cpp ----
  void OnCreate();
  void OnDestroy();
  void OnTimer();
  void BuildMenu();
  void CreateButtons();
  void LayoutChildWindows();
  void FitWindowToScreen(bool force);
  void PaintMainWindow();
  // The client area's background, panel, bezel and lamps for a layout.
  void DrawMainWindow(HDC dc, const MainLayout& shown, const RECT& client);
  // Draws the whole window at once after its layout changed: area is the
  // client area to fill, the layout's children are drawn at its places.
  void DrawWindowNow();
  void DrawLayoutNow(const MainLayout& shown, const RECT& area);
  bool ComposeWindow(HDC reference, const MainLayout& shown, const RECT& area);
  void HandWindowOver();
  void DrawDriveLamp(HDC dc, int x, int top, const wchar_t* label, bool present, bool active);
  // The extent of a text in the interface font, and the font's line height.
  SIZE MeasureInterfaceText(const std::wstring& text, int* lineHeight = nullptr);
  void LimitWindowSize(MINMAXINFO& limits);
  // Puts the status text in its place beside the drive lamps and fits its
  // text to the width there; redraw draws it anew even where it stays.
  void PlaceStatusText(bool redraw);
  LayoutRect StatusTextPlace();
  void RefreshStatusText();
  void InvalidateStatus();
  void ApplyEffects(CommandEffects effects);
  void OpenDebugger();
  void LoadSettings();
  void SaveSettings();

  void ApplySettingsCommand();

  // ---- about_box.cpp ----
  void ShowAboutBox();

  // ---- winmm_joystick.cpp ----
  void PollHostJoystick();

  // ---- screen_window.cpp ----
  static LRESULT CALLBACK ScreenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT ScreenMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void PaintScreenWindow();
  // Draws the guest's frame into the back buffer at w x h (made anew at
  // another size); false when there is no buffer to draw in.
  bool RenderScreen(HDC reference, int w, int h);
  void DrawTextScreen(int width, int height);
  void DrawGuestMousePointer(const LayoutRect& target);
  void TranslateHostKey(HWND window, WPARAM virtualKey, LPARAM lParam, bool down);
  bool GuestKeyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void ReleaseGuestKeys();
  void PollHostPointer(int messageButtons = -1);

  HINSTANCE instance = nullptr;
  HWND mainWindow = nullptr;
  HWND screenWindow = nullptr;
  std::array<HWND, kButtonCount> buttons{};
  HWND statusTextWindow = nullptr;
  HBRUSH panelBrush = nullptr;  // the panel's colour: the panel and the status text behind it
  HFONT interfaceFont = nullptr;
  DibBuffer backBuffer;
  DibBuffer textBuffer;
  // The main window's client area, drawn whole before it is shown.
  DibBuffer windowBuffer;
  MainLayout layout;
  // The disk lamp's label width and the interface font's line height, as
  // the status text was last placed with.
  int32_t statusLabelWidth = 0, statusLineHeight = 0;
  uint32_t shownScaleMode = 0;  // the scale laid out: the asked one, or what fits on the screen
  StatusText status;

  Machine machine{64};
  MachineAdapter machineControl{machine};
  Win32Dialogs dialogs{*this};
  SettingsFileData stored;  // settings, last boot source and media paths
  SessionState session;
  MachineCommands commands{machineControl, dialogs, session, stored.settings, stored.media};
  MachineMounts mounts{machine};
  MediaCommands mediaCommands{mounts, dialogs, stored.settings, stored.media, [this] { SaveSettings(); }};
  std::wstring settingsPath;
  MachineSettingsAdapter settingsMachine{machine};
  WinmmJoystickHost joystickHost;
  JoystickRuntime joystickRuntime;

  // Painting, reused from frame to frame.
  FrameSnapshot snapshot;
  TextScreenPlan textPlan;
  PixelStretcher stretcher;
  CrtEffect crtEffect;
  HPEN pointerPen = nullptr;
  int pointerPenWidth = 0;

  uint64_t lastStatusRefresh = 0;
  // The guest size the window was last fitted to: the layout and the
  // window's least size follow it, not the guest's size of the moment.
  ScreenDimensions lastGuestSize{};
  bool resizeGuard = false;
  bool mouseLeaveTracking = false;
  bool settingsWindowOpen = false;
  PointerTracker pointer;
  HostKeyboard keyboard;

  // Made by the first DEBUG command and kept to the end; declared after the
  // machine so that it goes first.
  std::unique_ptr<DebuggerWindow> debugger;

  friend class Win32Dialogs;
};

}  // namespace qel
