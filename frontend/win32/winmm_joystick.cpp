// The host joystick through WinMM: the three joystick functions turned into
// the plain records the mapping reads. A device that is unplugged or absent
// simply does not answer; nothing here ever shows a box.
#include <windows.h>

#include <mmsystem.h>

#include "frontend/win32/emulator_app.h"

namespace qel {

uint32_t WinmmJoystickHost::DeviceCount() { return joyGetNumDevs(); }

bool WinmmJoystickHost::ReadPosition(uint32_t device, JoystickReading& reading) {
  JOYINFOEX info{};
  info.dwSize = sizeof(info);
  info.dwFlags = JOY_RETURNALL | JOY_RETURNCENTERED;
  if (joyGetPosEx(device, &info) != JOYERR_NOERROR) return false;
  reading.xpos = info.dwXpos;
  reading.ypos = info.dwYpos;
  reading.zpos = info.dwZpos;
  reading.rpos = info.dwRpos;
  reading.upos = info.dwUpos;
  reading.vpos = info.dwVpos;
  reading.buttons = info.dwButtons;
  reading.pov = info.dwPOV;
  return true;
}

bool WinmmJoystickHost::ReadCaps(uint32_t device, JoystickCaps& caps) {
  JOYCAPSW info{};
  if (joyGetDevCapsW(device, &info, sizeof(info)) != JOYERR_NOERROR) return false;
  info.szPname[MAXPNAMELEN - 1] = 0;
  caps.productName = info.szPname;
  caps.xmin = info.wXmin, caps.xmax = info.wXmax;
  caps.ymin = info.wYmin, caps.ymax = info.wYmax;
  caps.zmin = info.wZmin, caps.zmax = info.wZmax;
  caps.rmin = info.wRmin, caps.rmax = info.wRmax;
  caps.umin = info.wUmin, caps.umax = info.wUmax;
  caps.vmin = info.wVmin, caps.vmax = info.wVmax;
  caps.caps = info.wCaps;
  caps.numAxes = info.wNumAxes;
  caps.numButtons = info.wNumButtons;
  return true;
}

void WinmmJoystickHost::SleepOneMillisecond() { Sleep(1); }

uint64_t WinmmJoystickHost::TickMilliseconds() { return GetTickCount64(); }

void EmulatorApp::PollHostJoystick() {
  const GamePortState state = qel::PollHostJoystick(stored.settings, joystickRuntime, joystickHost);
  machine.SetJoystickState(state.present, state.x, state.y, state.buttons);
}

}  // namespace qel
