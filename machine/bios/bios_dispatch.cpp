// The single entry of the BIOS performed in host code, and the small system
// services: timer tick, equipment and memory size, serial port, printer,
// the missing ROM BASIC, bootstrap, the user tick hook and the hard-disk
// interrupts. A service reads and writes only the processor's registers and
// flags and guest memory; the trap (ServiceBiosTrap) decides how control
// returns to the guest, and the processor's INT delivery pushes no frame to
// return through.
#include <string_view>

#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

void bios::DeliverRealModeInterrupt(Machine& machine, uint8_t vector) {
  x86::Cpu& cpu = machine.cpu;
  Push16(machine, static_cast<uint16_t>(cpu.eflags));
  Push16(machine, cpu.selectors[x86::kCs]);
  Push16(machine, CurrentIp(cpu));
  cpu.eflags &= ~(kInterruptFlag | kTrapFlag);
  const uint16_t offset = ReadLinear16(machine, uint32_t{vector} * 4);
  const uint16_t segment = ReadLinear16(machine, uint32_t{vector} * 4 + 2);
  cpu.LoadRealModeSegment(x86::kCs, segment);
  cpu.eip = offset;
  cpu.halted = 0;
  cpu.keyboardWait = 0;
}

namespace {

void EndOfInterrupt(Machine& machine, bool slaveToo) {
  if (slaveToo) machine.pic.WritePort(0xA0, 0x20);
  machine.pic.WritePort(0x20, 0x20);
  machine.interruptPending.store(machine.pic.HasPending() ? 1 : 0);
}

}  // namespace

bool Machine::ServiceBiosInterrupt(int vector) {
  lastBiosVector.exchange(static_cast<uint32_t>(vector));
  biosServiceCount.fetch_add(1);
  if (vector < 0x08 || vector > 0x77 || !IsServicedVector(static_cast<uint32_t>(vector))) return false;
  iretAfterServiceCancelled = false;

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

  const bool v86 = IsVirtual8086(cpu);
  const uint16_t hookOffset = ReadPhysical16(0x1C * 4);
  const uint16_t hookSegment = ReadPhysical16(0x1C * 4 + 2);
  if (hookSegment == kBiosSegment && hookOffset == TrapEntry(0x1C)) {
    // In virtual-8086 mode the end of interrupt is the stub's (the trap
    // step sends the guest there).
    if (!v86) EndOfInterrupt(*this, false);
    return;
  }
  if (v86) {
    // Under a monitor the guest's hook returns straight into the
    // end-of-interrupt stub, whose IRET ends the timer interrupt.
    cpu.LoadRealModeSegment(x86::kCs, kBiosSegment);
    cpu.eip = kMasterEoiStub;
    DeliverRealModeInterrupt(*this, 0x1C);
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
      SendMouseIdentification();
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

// There is no ROM BASIC to start: the BIOS sets the text mode, prints the
// message through the teletype and the processor stops for good, with the
// reason shown. The BIOS calls this when no drive holds a boot sector, and
// a boot sector calls it when it finds no system to load; either way nothing
// follows, so the machine stops as after a failed reboot rather than idling
// halted until the next timer tick returns into the boot code.
void Machine::ServiceNoRomBasic() {
  constexpr std::string_view kMessage = "No ROM BASIC";
  video.SetBiosMode(0x03);
  cursorStartLine = 0x06;
  cursorEndLine = 0x07;
  ProgramCursorShape();
  for (char c : kMessage) video.TeletypeText(static_cast<uint8_t>(c), 0x07, true);
  RefreshBdaVideo();
  HaltAfterFailedReboot(L"No ROM BASIC: there is no system to start.");
}

// Boots again with the last boot choice. After a successful boot the guest
// continues at the new boot sector and the interrupted frame is gone with the
// old memory. With a disk mounted, a boot that fails (once memory was
// cleared, or because the only disk is a mapped folder that cannot start)
// stops the machine with the reason.
bool Machine::ServiceBootstrapInt19() {
  const bool diskMounted = floppyA || FirstHardDisk();
  std::wstring error;
  if (BootInternal(lastBootFromFloppy, error)) {
    iretAfterServiceCancelled = true;
    return true;
  }
  if (diskMounted) {
    HaltAfterFailedReboot(error);
    iretAfterServiceCancelled = true;
  }
  return false;
}

}  // namespace qel
