// How the host-code BIOS reaches the memory of the program that called it:
// a buffer named by a segment register and a 16-bit offset is read and
// written through the processor's own segment-relative accessors, so the
// segment checks and, under a protected-mode monitor that runs the caller in
// virtual-8086 mode, the page tables apply exactly as they would to the
// caller's own instructions. A fault there is raised as the caller's fault
// at the trap entry and ends the service where it stands; the monitor can
// map the page and return to the entry, which runs the service again.
#include "machine/bios/bios_internal.h"
#include "x86/cpu_inline.h"

namespace qel::bios {

uint8_t ToBcd(int value) {
  if (value < 0) value = 0;
  value %= 100;
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

uint8_t ReadGuest8(x86::Cpu& cpu, int segment, uint32_t offset) {
  return cpu.ReadMem8(segment, offset & 0xFFFF);
}

void WriteGuest8(x86::Cpu& cpu, int segment, uint32_t offset, uint8_t value) {
  cpu.WriteMem8(segment, offset & 0xFFFF, value);
}

uint16_t ReadGuest16(x86::Cpu& cpu, int segment, uint32_t offset) {
  const uint8_t low = ReadGuest8(cpu, segment, offset);
  return static_cast<uint16_t>(low | (ReadGuest8(cpu, segment, offset + 1) << 8));
}

uint32_t ReadGuest32(x86::Cpu& cpu, int segment, uint32_t offset) {
  const uint16_t low = ReadGuest16(cpu, segment, offset);
  return uint32_t{low} | (uint32_t{ReadGuest16(cpu, segment, offset + 2)} << 16);
}

void WriteGuest16(x86::Cpu& cpu, int segment, uint32_t offset, uint16_t value) {
  WriteGuest8(cpu, segment, offset, static_cast<uint8_t>(value));
  WriteGuest8(cpu, segment, offset + 1, static_cast<uint8_t>(value >> 8));
}

void WriteGuest32(x86::Cpu& cpu, int segment, uint32_t offset, uint32_t value) {
  WriteGuest16(cpu, segment, offset, static_cast<uint16_t>(value));
  WriteGuest16(cpu, segment, offset + 2, static_cast<uint16_t>(value >> 16));
}

void ReadGuestBlock(x86::Cpu& cpu, int segment, uint32_t offset, uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = ReadGuest8(cpu, segment, offset + static_cast<uint32_t>(i));
}

void WriteGuestBlock(x86::Cpu& cpu, int segment, uint32_t offset, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) WriteGuest8(cpu, segment, offset + static_cast<uint32_t>(i), bytes[i]);
}

uint16_t ReadLinear16(Machine& machine, uint32_t linear) { return machine.cpu.ReadLinear16(linear); }

void WriteLinear16(Machine& machine, uint32_t linear, uint16_t value) { machine.cpu.WriteLinear16(linear, value); }

// The stack pointer moves only once the access has succeeded, so a push or
// pop that faults leaves SP as it was.
void Push16(Machine& machine, uint16_t value) {
  x86::Cpu& cpu = machine.cpu;
  const uint16_t sp = static_cast<uint16_t>(Reg16(cpu, x86::kEsp) - 2);
  WriteGuest16(cpu, x86::kSs, sp, value);
  SetReg16(cpu, x86::kEsp, sp);
}

uint16_t Pop16(Machine& machine) {
  x86::Cpu& cpu = machine.cpu;
  const uint16_t sp = Reg16(cpu, x86::kEsp);
  const uint16_t value = ReadGuest16(cpu, x86::kSs, sp);
  SetReg16(cpu, x86::kEsp, static_cast<uint16_t>(sp + 2));
  return value;
}

}  // namespace qel::bios
