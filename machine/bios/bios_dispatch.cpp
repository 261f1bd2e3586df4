// The single entry of the BIOS performed in host code, and the small system
// services: timer tick, equipment and memory size, serial port, printer,
// the missing ROM BASIC, bootstrap, the user tick hook and the hard-disk
// interrupts. A service reads and writes only the processor's registers and
// flags and guest memory; the trap or the processor's INT delivery that
// called it decides how control returns to the guest.
#include <string_view>

#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

namespace {

// Delivers a real-mode software interrupt the way INT n does: push FLAGS, CS
// and IP, clear IF and TF, continue at the vector.
void DeliverRealModeInterrupt(Machine& machine, uint8_t vector) {
  x86::Cpu& cpu = machine.cpu;
  Push16(machine, static_cast<uint16_t>(cpu.eflags));
  Push16(machine, cpu.selectors[x86::kCs]);
  Push16(machine, CurrentIp(cpu));
  cpu.eflags &= ~(kInterruptFlag | kTrapFlag);
  const uint16_t offset = machine.ReadPhysical16(uint32_t{vector} * 4);
  const uint16_t segment = machine.ReadPhysical16(uint32_t{vector} * 4 + 2);
  cpu.LoadRealModeSegment(x86::kCs, segment);
  cpu.eip = offset;
  cpu.halted = 0;
}

void EndOfInterrupt(Machine& machine, bool slaveToo) {
  if (slaveToo) machine.pic.WritePort(0xA0, 0x20);
  machine.pic.WritePort(0x20, 0x20);
  machine.interruptPending.store(machine.pic.HasPending() ? 1 : 0);
}

bool AtTrapEntry(const x86::Cpu& cpu, int vector) {
  return cpu.selectors[x86::kCs] == kBiosSegment && CurrentIp(cpu) == TrapEntry(static_cast<uint32_t>(vector));
}

}  // namespace

bool Machine::ServiceBiosInterrupt(int vector) {
  lastBiosVector.exchange(static_cast<uint32_t>(vector));
  biosServiceCount.fetch_add(1);
  if (vector < 0x08 || vector > 0x77 || !IsServicedVector(static_cast<uint32_t>(vector))) return false;
  iretAfterServiceCancelled = false;

  // The trap entry of a read that waits for a key is met again on every
  // step while the processor stays halted on it: the read either completes
  // now or goes on waiting; it is not started a second time.
  const bool atEntry = AtTrapEntry(cpu, vector);
  if (atEntry && vector == parkedTrapVector && keyboardWaitActive) {
    CompleteKeyboardWait();
    if (keyboardWaitActive) {
      cpu.halted = 1;
      cpu.keyboardWait = 1;
    }
    return true;
  }
  // A trap taken while a read waits (the timer, a guest handler chaining to
  // the BIOS) gets no host IRET from the processor, which keeps the wait's
  // flags; the service returns to its caller itself.
  const bool trapWhileWaiting = atEntry && cpu.keyboardWait;

  bool result = true;
  switch (vector) {
    case 0x08:
      ServiceTimerInt08();
      break;
    case 0x09:
      keyboardInterruptServices.fetch_add(1, std::memory_order_relaxed);
      ServiceKeyboardInt09();
      break;
    case 0x10:
      ServiceVideoInt10();
      break;
    case 0x11:
      SetReg16(cpu, x86::kEax, EquipmentWord());
      break;
    case 0x12:
      SetReg16(cpu, x86::kEax, ReadPhysical16(kBdaMemorySize));
      break;
    case 0x13:
      ServiceDiskInt13(cpu);
      break;
    case 0x14:
      ServiceSerialInt14();
      break;
    case 0x15:
      result = ServiceSystemInt15();
      break;
    case 0x16:
      result = ServiceKeyboardInt16();
      break;
    case 0x17:
      SetReg16(cpu, x86::kEax, 0x9000);
      SetFlag(cpu, kCarryFlag, false);
      break;
    case 0x18:
      ServiceNoRomBasic();
      break;
    case 0x19:
      result = ServiceBootstrapInt19();
      break;
    case 0x1A:
      result = ServiceTimeInt1A();
      break;
    case 0x1C:
      break;
    case 0x33:
      ServiceMouseInt33();
      break;
    case 0x76:
    case 0x77:
      if (!IsVirtual8086(cpu)) EndOfInterrupt(*this, true);
      break;
    default:
      return false;
  }

  if (trapWhileWaiting && !iretAfterServiceCancelled && AtTrapEntry(cpu, vector)) EmulateIret(vector);
  return result;
}

uint16_t Machine::EquipmentWord() const {
  const bool cga = video.Type() == static_cast<int>(AdapterType::kCga);
  return static_cast<uint16_t>((cga ? 0x0220 : 0x0200) | (floppyA ? 1 : 0));
}

void Machine::ServiceTimerInt08() {
  uint32_t tick = ReadPhysical32(kBdaTickCount) + 1;
  if (tick >= kTicksPerDay) {
    tick = 0;
    WritePhysical8(kBdaMidnightFlag, 1);
  }
  WritePhysical32(kBdaTickCount, tick);
  if (IsVirtual8086(cpu)) return;

  const uint16_t hookOffset = ReadPhysical16(0x1C * 4);
  const uint16_t hookSegment = ReadPhysical16(0x1C * 4 + 2);
  if (hookSegment == kBiosSegment && hookOffset == TrapEntry(0x1C)) {
    EndOfInterrupt(*this, false);
    return;
  }
  if (!IsRealMode(cpu)) {
    EndOfInterrupt(*this, false);
    return;
  }
  // The guest's own hook runs as INT 1Ch and returns to F000:0E00, where the
  // end of interrupt and the return from the timer interrupt happen. Reached
  // by a software INT 08h there is no frame to return through yet: one is
  // pushed for the caller first.
  if (!AtTrapEntry(cpu, 0x08)) {
    Push16(*this, static_cast<uint16_t>(cpu.eflags));
    Push16(*this, cpu.selectors[x86::kCs]);
    Push16(*this, CurrentIp(cpu));
  }
  cpu.LoadRealModeSegment(x86::kCs, kBiosSegment);
  cpu.eip = kTimerEoiReturn;
  DeliverRealModeInterrupt(*this, 0x1C);
}

// COM1 only; DX is not looked at and CF is left alone.
void Machine::ServiceSerialInt14() {
  constexpr uint8_t kLineStatus = 5;
  constexpr uint8_t kModemStatus = 6;
  switch (Reg8(cpu, kAh)) {
    case 0x00:
      WriteUart(3, 0x02);
      WriteUart(4, static_cast<uint8_t>(ReadUart(4) | 0x03));
      uartRxFifo.clear();
      uartRxFifo.push_back('M');
      SetReg8(cpu, kAh, ReadUart(kLineStatus));
      SetReg8(cpu, kAl, ReadUart(kModemStatus));
      break;
    case 0x01:
      WriteUart(0, Reg8(cpu, kAl));
      SetReg8(cpu, kAh, ReadUart(kLineStatus));
      break;
    case 0x02:
      if (uartRxFifo.empty()) {
        SetReg8(cpu, kAh, 0x80);
      } else {
        SetReg8(cpu, kAl, ReadUart(0));
        SetReg8(cpu, kAh, static_cast<uint8_t>(ReadUart(kLineStatus) & 0x7F));
      }
      break;
    default:
      SetReg8(cpu, kAh, ReadUart(kLineStatus));
      SetReg8(cpu, kAl, ReadUart(kModemStatus));
      break;
  }
}

// There is no ROM BASIC to start: the message goes to the text screen at the
// cursor and the processor halts.
void Machine::ServiceNoRomBasic() {
  constexpr std::string_view kMessage = "No ROM BASIC";
  constexpr uint32_t kTextBase = 0xB8000;
  const uint16_t cursor = ReadPhysical16(0x450);
  uint32_t row = cursor >> 8;
  uint32_t column = cursor & 0xFF;
  if (row > 24) row = 24;
  if (column >= 80) column = 0;
  for (char c : kMessage) {
    const uint32_t cell = kTextBase + (row * 80 + column) * 2;
    WritePhysical8(cell, static_cast<uint8_t>(c));
    WritePhysical8(cell + 1, 0x07);
    if (++column == 80) {
      column = 0;
      if (row < 24) ++row;
    }
  }
  WritePhysical16(0x450, static_cast<uint16_t>((row << 8) | column));
  cpu.halted = 1;
}

// Boots again with the last boot choice. After a successful boot the guest
// continues at the new boot sector and the interrupted frame is gone with the
// old memory; a boot that fails once memory was cleared stops the machine.
bool Machine::ServiceBootstrapInt19() {
  const bool memoryWillBeCleared = floppyA || diskC;
  std::wstring error;
  if (BootInternal(lastBootFromFloppy, error)) {
    iretAfterServiceCancelled = true;
    return true;
  }
  if (memoryWillBeCleared) {
    HaltAfterFailedReboot(error);
    iretAfterServiceCancelled = true;
  }
  return false;
}

}  // namespace qel
