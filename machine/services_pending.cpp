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

// The floppy controller's reset, until the controller has its own file: the
// mount needs it now.
void Machine::ResetFdc() {
  fdcDor = 0x0C;
  fdcCommandBytes.clear();
  fdcResults.clear();
  fdcExpectedLength = 0;
  LowerIrq(6);
}


// The disk controllers.
uint32_t Machine::ReadIdePort(uint16_t, uint32_t width) { return AllOnes(width); }
void Machine::WriteIdePort(uint16_t, uint32_t, uint32_t) {}
uint32_t Machine::ReadAtapiPort(uint16_t, uint32_t width) { return AllOnes(width); }
void Machine::WriteAtapiPort(uint16_t, uint32_t, uint32_t) {}
uint8_t Machine::ReadFloppyPort(uint16_t) { return 0xFF; }
void Machine::WriteFloppyPort(uint16_t, uint8_t) {}

}  // namespace qel
