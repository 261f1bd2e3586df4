// INT 1Ah: the tick count of the BIOS data area, the time and date from the
// host's local clock in BCD, and the PCI BIOS (function B1h) over bus 0 with
// the host bridge, the ISA bridge and, on the S3 adapter, the display.
#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

namespace {

// One emulated function on bus 0, where devfn holds the device number times eight plus the
// function number; an entry with s3Only set is visible only while the video adapter is the S3
// type.
struct PciFunction {
  uint16_t vendor;
  uint16_t device;
  uint32_t classCode;
  uint8_t devfn;
  bool s3Only;
};

// Lookups scan this table in order and take the first present match, and every entry has its own
// IDs and class code, so at most one function answers any search.
constexpr PciFunction kPciFunctions[] = {
    {0x8086, 0x0483, 0x060000, 0x00, false},
    {0x8086, 0x0484, 0x060100, 0x08, false},
    {0x5333, 0x8811, 0x030000, 0x40, true},
};

constexpr uint8_t kPciUnsupported = 0x81;
constexpr uint8_t kPciBadVendor = 0x83;
constexpr uint8_t kPciNotFound = 0x86;
constexpr uint8_t kPciBadRegister = 0x87;
constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;

}  // namespace

// Every branch returns true, so the call is always treated as handled; an unknown AH is reported
// to the guest only through a set carry flag.
bool Machine::ServiceTimeInt1A() {
  switch (Reg8(cpu, kAh)) {
    case 0x00: {
      const uint32_t tick = ReadPhysical32(kBdaTickCount);
      SetReg16(cpu, x86::kEcx, static_cast<uint16_t>(tick >> 16));
      SetReg16(cpu, x86::kEdx, static_cast<uint16_t>(tick));
      SetReg8(cpu, kAl, ReadPhysical8(kBdaMidnightFlag));
      // Reading clears the midnight flag, so only the first read after the flag is set returns it
      // nonzero in AL.
      WritePhysical8(kBdaMidnightFlag, 0);
      SetFlag(cpu, kCarryFlag, false);
      return true;
    }
    case 0x02: {
      const platform::LocalTime now = LocalNow();
      SetReg8(cpu, kCh, ToBcd(now.hour));
      SetReg8(cpu, kCl, ToBcd(now.minute));
      SetReg8(cpu, kDh, ToBcd(now.second));
      SetReg8(cpu, kDl, 0x00);
      SetFlag(cpu, kCarryFlag, false);
      return true;
    }
    case 0x04: {
      const platform::LocalTime now = LocalNow();
      // The year is split into century and year within the century, each converted to BCD
      // separately.
      SetReg8(cpu, kCh, ToBcd(now.year / 100));
      SetReg8(cpu, kCl, ToBcd(now.year % 100));
      SetReg8(cpu, kDh, ToBcd(now.month));
      SetReg8(cpu, kDl, ToBcd(now.day));
      SetFlag(cpu, kCarryFlag, false);
      return true;
    }
    case 0xB1:
      ServicePciBios();
      return true;
    default:
      SetFlag(cpu, kCarryFlag, true);
      return true;
  }
}

void Machine::ServicePciBios() {
  const bool s3 = video.Type() == static_cast<int>(AdapterType::kS3);
  auto present = [s3](const PciFunction& f) { return !f.s3Only || s3; };
  // Every exit goes through this: AH gets the status, and carry is set exactly when the status is
  // nonzero.
  auto finish = [this](uint8_t status) {
    SetReg8(cpu, kAh, status);
    SetFlag(cpu, kCarryFlag, status != 0);
  };

  const uint8_t al = Reg8(cpu, kAl);
  switch (al) {
    case 0x01:
      cpu.regs[x86::kEdx] = 0x20494350;  // "PCI "
      SetReg8(cpu, kAl, 0x01);
      // Config mechanism 1 in AL, interface version 2.10 in BCD in BH and BL, and last bus number
      // 0 in CL.
      SetReg8(cpu, kBh, 0x02);
      SetReg8(cpu, kBl, 0x10);
      SetReg8(cpu, kCl, 0x00);
      finish(0);
      return;
    case 0x02: {
      const uint16_t vendor = Reg16(cpu, x86::kEdx);
      const uint16_t device = Reg16(cpu, x86::kEcx);
      if (vendor == 0xFFFF) return finish(kPciBadVendor);
      for (const PciFunction& f : kPciFunctions) {
        // SI is the index of the match wanted; only index 0 can succeed because no two entries
        // share IDs.
        if (present(f) && f.vendor == vendor && f.device == device && Reg16(cpu, x86::kEsi) == 0) {
          SetReg8(cpu, kBh, 0);
          SetReg8(cpu, kBl, f.devfn);
          return finish(0);
        }
      }
      return finish(kPciNotFound);
    }
    case 0x03: {
      // The low 24 bits of ECX hold class, subclass and programming interface, compared whole.
      const uint32_t classCode = cpu.regs[x86::kEcx] & 0xFFFFFF;
      for (const PciFunction& f : kPciFunctions) {
        if (present(f) && f.classCode == classCode && Reg16(cpu, x86::kEsi) == 0) {
          SetReg8(cpu, kBh, 0);
          SetReg8(cpu, kBl, f.devfn);
          return finish(0);
        }
      }
      return finish(kPciNotFound);
    }
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D: {
      // AL 08h to 0Ah read a byte, word or dword; 0Bh to 0Dh write the same sizes.
      const bool write = al >= 0x0B;
      const uint32_t size = (al == 0x08 || al == 0x0B) ? 1 : ((al == 0x09 || al == 0x0C) ? 2 : 4);
      const uint16_t reg = Reg16(cpu, x86::kEdi);
      // The access must fit in the 256-byte space and be aligned: a dword at FCh passes, while a
      // word at 03h fails alignment.
      if (reg > 256 - size || reg % size != 0) return finish(kPciBadRegister);
      const uint8_t devfn = Reg8(cpu, kBl);
      bool known = false;
      for (const PciFunction& f : kPciFunctions) known = known || (present(f) && f.devfn == devfn);
      // Only bus 0 exists, and the devfn must belong to a function present with the current
      // adapter.
      if (Reg8(cpu, kBh) != 0 || !known) return finish(kPciNotFound);

      // Through configuration mechanism #1, one byte at a time; the guest's
      // own address latch is put back afterwards.
      const uint32_t savedAddress = pciAddress;
      uint32_t value = 0;
      for (uint32_t i = 0; i < size; ++i) {
        const uint32_t r = reg + i;
        // Each byte sets the enable bit and the dword address, then uses the byte lane CFCh plus r
        // mod 4: a word at 0Ah uses address 08h and ports CFEh and CFFh.
        WritePort(kPciAddressPort, 0x80000000u | (uint32_t{devfn} << 8) | (r & 0xFC), 4);
        const uint16_t port = static_cast<uint16_t>(kPciDataPort + (r & 3));
        if (write) {
          WritePort(port, (cpu.regs[x86::kEcx] >> (8 * i)) & 0xFF, 1);
        } else {
          value |= (ReadPort(port, 1) & 0xFF) << (8 * i);
        }
      }
      pciAddress = savedAddress;
      if (!write) {
        // Smaller reads leave the upper part of ECX untouched.
        if (size == 1) SetReg8(cpu, kCl, static_cast<uint8_t>(value));
        if (size == 2) SetReg16(cpu, x86::kEcx, static_cast<uint16_t>(value));
        if (size == 4) cpu.regs[x86::kEcx] = value;
      }
      return finish(0);
    }
    default:
      return finish(kPciUnsupported);
  }
}

}  // namespace qel
