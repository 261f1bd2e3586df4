// The machine's side of the display adapter: its ports, the private VBE
// ports' bank and display start, and the clocks the run loop drives.
#include "machine/machine.h"

namespace qel {

uint32_t Machine::ReadVideoPort(uint16_t port, uint32_t width) { return video.ReadPort(port, width); }

void Machine::WriteVideoPort(uint16_t port, uint32_t value, uint32_t width) { video.WritePort(port, value, width); }

bool Machine::IsVideoEnginePort(uint16_t port) { return video.IsEnginePort(port); }

uint8_t Machine::ReadVideoPciConfig(uint8_t reg) { return video.ReadPciConfig(reg); }

void Machine::WriteVideoPciConfig(uint8_t reg, uint8_t value) { video.WritePciConfig(reg, value); }

uint32_t Machine::VideoBitsPerPixel() { return video.svgaActive ? video.bitsPerPixel : 4; }

void Machine::VideoVbeSetBank(uint16_t window) { video.VbeSetBank(window); }

// The same checks as VBE function 07h: a start the adapter refuses leaves
// the display where it was.
void Machine::VideoVbeSetDisplayStart(uint32_t offset) { video.VbeSetDisplayStart(offset); }

void Machine::SetVideoRunLoopTime(int64_t ns) { video.SetRunLoopTime(static_cast<uint64_t>(ns)); }

void Machine::ShiftVideoClock(int64_t pausedNs) {
  if (pausedNs > 0) video.ShiftBeamClock(static_cast<uint64_t>(pausedNs));
}

}  // namespace qel
