// Board services not yet modelled answer as absent hardware would: ports
// read all ones, no interrupt is ever pending, no BIOS vector is served in
// host code. Each definition moves to its own file when its device arrives.
#include "machine/machine.h"

namespace qel {

namespace {

uint32_t AllOnes(uint32_t width) {
  if (width > 4) width /= 8;
  return width >= 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : (width == 0 ? 0u : 0xFFu));
}

}  // namespace

void Machine::RunBiosPost() {}
bool Machine::IsHostServicedVector(uint8_t) const { return false; }
int Machine::BiosTrapVector(uint16_t, uint32_t) const { return -1; }
void Machine::ServiceBiosInterrupt(int) {}
void Machine::PerformSoftRestart() { softRestartPending.store(false); }
bool Machine::IsResetVector(uint16_t, uint32_t) const { return false; }
bool Machine::IsEoiReturnStub(uint16_t, uint32_t) const { return false; }
void Machine::EoiAndIret() {}
bool Machine::IsMouseCallbackReturn(uint16_t, uint32_t) const { return false; }
void Machine::RestoreAfterMouseCallback() {}
void Machine::EmulateIret(int) {}
bool Machine::FastSetVideoModeV86(uint8_t) { return false; }
void Machine::RedirectToIrqStub(int) {}
void Machine::NoteHaltedIrqEntry(x86::Cpu&, uint8_t) {}
void Machine::ServiceMouseInt33() {}
void Machine::NoteFloppyAccess() { lastFloppyAccessMs = HostClock().NowMs(); }

// The display adapter's ports, PCI function, private VBE ports and clocks.
uint32_t Machine::ReadVideoPort(uint16_t, uint32_t width) { return AllOnes(width); }
void Machine::WriteVideoPort(uint16_t, uint32_t, uint32_t) {}
bool Machine::IsVideoEnginePort(uint16_t) { return false; }
uint8_t Machine::ReadVideoPciConfig(uint8_t) { return 0xFF; }
void Machine::WriteVideoPciConfig(uint8_t, uint8_t) {}
uint32_t Machine::VideoBitsPerPixel() { return 4; }
void Machine::VideoVbeSetBank(uint16_t) {}
void Machine::VideoVbeSetDisplayStart(uint32_t) {}
void Machine::SetVideoRunLoopTime(int64_t) {}
void Machine::ShiftVideoClock(int64_t) {}

// The disk controllers.
uint32_t Machine::ReadIdePort(uint16_t, uint32_t width) { return AllOnes(width); }
void Machine::WriteIdePort(uint16_t, uint32_t, uint32_t) {}
uint32_t Machine::ReadAtapiPort(uint16_t, uint32_t width) { return AllOnes(width); }
void Machine::WriteAtapiPort(uint16_t, uint32_t, uint32_t) {}
uint8_t Machine::ReadFloppyPort(uint16_t) { return 0xFF; }
void Machine::WriteFloppyPort(uint16_t, uint8_t) {}

// COM1, the serial mouse and the INT 33h driver's callbacks.
uint8_t Machine::ReadUart(uint8_t) { return 0xFF; }
void Machine::WriteUart(uint8_t, uint8_t) {}
void Machine::PumpSerialMouse() {}
void Machine::InjectMouseCallback() {}
void Machine::EnsureMouseVector(bool) {}

}  // namespace qel
