// How the host-code BIOS reaches guest memory through the program's view of
// it: linear addresses (segment base plus offset) pass the page tables when
// paging is on, as they do for a virtual-8086 program under a protected-mode
// monitor, and the real-mode stack is pushed and popped 16 bits at a time.
#include "machine/bios/bios_internal.h"

namespace qel::bios {

namespace {

constexpr uint32_t kNoPhysicalAddress = 0xFFFFFFFFu;
constexpr uint32_t kPagingEnabled = 0x80000000u;
constexpr uint32_t kPresent = 1;

// The page-directory base of the processor; read through a constraint so the
// BIOS keeps building while the processor's control registers grow.
template <typename Processor>
uint32_t PageDirectoryBase(const Processor& cpu) {
  if constexpr (requires { cpu.cr3; }) {
    return static_cast<uint32_t>(cpu.cr3) & 0xFFFFF000u;
  } else {
    return 0;
  }
}

}  // namespace

uint8_t ToBcd(int value) {
  if (value < 0) value = 0;
  value %= 100;
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

uint32_t LinearToPhysical(Machine& machine, uint32_t linear) {
  if ((machine.cpu.cr0 & kPagingEnabled) == 0) return linear;
  const uint32_t directory = PageDirectoryBase(machine.cpu);
  const uint32_t pde = machine.ReadPhysical32(directory + ((linear >> 22) << 2));
  if ((pde & kPresent) == 0) return kNoPhysicalAddress;
  const uint32_t pte = machine.ReadPhysical32((pde & 0xFFFFF000u) + (((linear >> 12) & 0x3FFu) << 2));
  if ((pte & kPresent) == 0) return kNoPhysicalAddress;
  return (pte & 0xFFFFF000u) | (linear & 0xFFFu);
}

uint16_t ReadLinear16(Machine& machine, uint32_t linear) {
  const uint8_t low = machine.ReadPhysical8(LinearToPhysical(machine, linear));
  const uint8_t high = machine.ReadPhysical8(LinearToPhysical(machine, linear + 1));
  return static_cast<uint16_t>(low | (high << 8));
}

void WriteLinear16(Machine& machine, uint32_t linear, uint16_t value) {
  const uint32_t low = LinearToPhysical(machine, linear);
  const uint32_t high = LinearToPhysical(machine, linear + 1);
  if (low != kNoPhysicalAddress) machine.WritePhysical8(low, static_cast<uint8_t>(value));
  if (high != kNoPhysicalAddress) machine.WritePhysical8(high, static_cast<uint8_t>(value >> 8));
}

void Push16(Machine& machine, uint16_t value) {
  x86::Cpu& cpu = machine.cpu;
  const uint16_t sp = static_cast<uint16_t>(Reg16(cpu, x86::kEsp) - 2);
  WriteLinear16(machine, cpu.segs[x86::kSs].base + sp, value);
  SetReg16(cpu, x86::kEsp, sp);
}

uint16_t Pop16(Machine& machine) {
  x86::Cpu& cpu = machine.cpu;
  const uint16_t sp = Reg16(cpu, x86::kEsp);
  const uint16_t value = ReadLinear16(machine, cpu.segs[x86::kSs].base + sp);
  SetReg16(cpu, x86::kEsp, static_cast<uint16_t>(sp + 2));
  return value;
}

}  // namespace qel::bios
