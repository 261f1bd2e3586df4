/*
 * Construction runs Reset: general registers and selectors zeroed, segment caches at their
 * defaults with CS marked as code, EIP 0, EFLAGS 2, CR0 60000010h. A real-mode load sets selector
 * and base (value × 16) together.
 */
#include "x86/cpu.h"

namespace qel::x86 {

Cpu::Cpu(Machine* owner) : machine(owner) { Reset(); }

void Cpu::Reset() {
  for (auto& r : regs) r = 0;
  for (int i = 0; i < 6; ++i) {
    selectors[i] = 0;
    segs[i] = SegmentCache{};
  }
  segs[kCs].access = 0x9B;
  segs[kCs].type = 0x0B;
  segs[kCs].code = 1;
  segs[kCs].writable = 0;
  eip = 0;
  eflags = 2;
  cr0 = 0x60000010;
  halted = 0;
  keyboardWait = 0;
  cycles = 0;
  instructions = 0;
  stopText.clear();
}

void Cpu::LoadRealModeSegment(int index, uint16_t value) {
  selectors[index] = value;
  segs[index].selector = value;
  segs[index].base = uint32_t{value} << 4;
}

int Cpu::Step() { return 1; }

}  // namespace qel::x86
