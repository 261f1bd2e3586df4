// Program entry of the Windows emulator: DPI awareness, common controls and
// a COM apartment for the shell dialogs, then the application object, its
// main window and the message loop.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <memory>

#include "frontend/win32/emulator_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  const bool comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

  // The object is large (it holds the machine by value), so it lives on
  // the heap; it is destroyed last, after the apartment is left.
  auto app = std::make_unique<qel::EmulatorApp>();
  int exitCode = 1;
  if (!app->CreateMainWindow(instance)) {
    MessageBoxW(nullptr, L"Could not create the QEL 486 Emulator window.", L"QEL 486 Emulator", MB_ICONERROR | MB_OK);
  } else {
    exitCode = app->RunMessageLoop();
  }
  if (comReady) CoUninitialize();
  app.reset();
  return exitCode;
}
