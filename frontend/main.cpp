// Program entry of the Windows emulator. The windows arrive with the front
// end; until then the program builds a machine, initialises it and reports.
#include <windows.h>

#include <string>

#include "machine/machine.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qel::Machine machine(64);
  std::wstring error;
  if (!machine.Initialize(error)) {
    MessageBoxW(nullptr, error.c_str(), L"QEL 486 Emulator - initialization", MB_ICONERROR | MB_OK);
    return 1;
  }
  MessageBoxW(nullptr, L"The machine is ready. The emulator window arrives with the front end.",
              L"QEL 486 Emulator", MB_ICONINFORMATION | MB_OK);
  return 0;
}
