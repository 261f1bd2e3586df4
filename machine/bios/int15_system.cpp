// INT 15h system services: the A20 gate, the joystick, the wait, the block
// move into extended memory, the extended memory size in its two forms and
// the system configuration table. Status comes back in AH with CF set on
// error; functions not listed answer 86h (not supported).
#include <algorithm>
#include <cstring>

#include "machine/bios/bios_internal.h"

namespace qel {

using namespace bios;

namespace {

constexpr uint8_t kNotSupported = 0x86;
constexpr uint8_t kBlockMoveFailed = 0x80;

uint32_t ExtendedKilobytes(uint32_t ramMegabytes) { return ramMegabytes * 1024 - 1024; }

}  // namespace

bool Machine::ServiceSystemInt15() {
  const uint8_t ah = Reg8(cpu, kAh);
  const uint8_t al = Reg8(cpu, kAl);
  auto fail = [this](uint8_t status) {
    SetReg8(cpu, kAh, status);
    SetFlag(cpu, kCarryFlag, true);
  };
  auto succeed = [this] { SetFlag(cpu, kCarryFlag, false); };

  if (Reg16(cpu, x86::kEax) == 0xE801) {
    uint16_t below16 = 0;
    uint16_t above16 = 0;
    if (ramMegabytes >= 2) {
      below16 = static_cast<uint16_t>(std::min<uint32_t>(ExtendedKilobytes(ramMegabytes), 15360));
      if (ramMegabytes > 16) above16 = static_cast<uint16_t>(ramMegabytes * 16 - 256);
    }
    SetReg16(cpu, x86::kEax, below16);
    SetReg16(cpu, x86::kEcx, below16);
    SetReg16(cpu, x86::kEbx, above16);
    SetReg16(cpu, x86::kEdx, above16);
    succeed();
    return true;
  }

  switch (ah) {
    case 0x24:
      switch (al) {
        case 0x00:
        case 0x01:
          SetA20Gate(al == 0x01);
          kbcOutputPort = static_cast<uint8_t>(a20Enabled ? (kbcOutputPort | 0x02) : (kbcOutputPort & ~0x02));
          SetReg16(cpu, x86::kEax, al);
          succeed();
          break;
        case 0x02:
          SetReg16(cpu, x86::kEax, a20Enabled ? 1 : 0);
          succeed();
          break;
        case 0x03:
          SetReg16(cpu, x86::kEbx, 0x0003);
          SetReg16(cpu, x86::kEax, 0x0003);
          succeed();
          break;
        default:
          fail(kNotSupported);
          break;
      }
      return true;

    case 0x84: {
      const uint16_t dx = Reg16(cpu, x86::kEdx);
      if (dx == 0x0000) {
        SetReg8(cpu, kAl, joystickPresent ? static_cast<uint8_t>(~(joystickButtons << 4) & 0xF0) : 0);
        succeed();
      } else if (dx == 0x0001) {
        auto scale = [](uint16_t v) { return static_cast<uint16_t>((uint32_t{v} * 416 + 32767) / 65535); };
        SetReg16(cpu, x86::kEax, joystickPresent ? scale(joystickX) : 0);
        SetReg16(cpu, x86::kEbx, joystickPresent ? scale(joystickY) : 0);
        SetReg16(cpu, x86::kEcx, 0);
        SetReg16(cpu, x86::kEdx, 0);
        succeed();
      } else {
        fail(kNotSupported);
      }
      return true;
    }

    case 0x86:
      succeed();
      return true;

    case 0x87:
      if (BlockMove()) {
        SetReg8(cpu, kAh, 0x00);
        succeed();
      } else {
        fail(kBlockMoveFailed);
      }
      return true;

    case 0x88:
      SetReg16(cpu, x86::kEax, static_cast<uint16_t>(std::min<uint32_t>(ExtendedKilobytes(ramMegabytes), 0xFFFF)));
      succeed();
      return true;

    case 0xC0: {
      const uint8_t table[10] = {0x08, 0x00, kModelAt, 0x01, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00};
      for (uint32_t i = 0; i < sizeof table; ++i) WritePhysical8(kBiosBase + kConfigTable + i, table[i]);
      cpu.LoadRealModeSegment(x86::kEs, kBiosSegment);
      SetReg16(cpu, x86::kEbx, kConfigTable);
      SetReg8(cpu, kAh, 0x00);
      succeed();
      return true;
    }

    default:
      fail(kNotSupported);
      return true;
  }
}

// The block move of function 87h: a global descriptor table at ES:SI whose
// entries at 10h and 18h give the source and destination bases, and CX words
// to copy. Every range is checked against RAM before anything is copied; the
// copy runs with the A20 gate on, as a BIOS does in protected mode, and the
// gate is left as the caller had it.
bool Machine::BlockMove() {
  // The table is the caller's buffer; the bases it holds are physical, as
  // they are for a BIOS that makes the move in protected mode without
  // paging.
  const uint32_t table = Reg16(cpu, x86::kEsi);
  auto base = [this, table](uint32_t descriptor) {
    const uint32_t at = table + descriptor;
    return uint32_t{ReadGuest16(cpu, x86::kEs, at + 2)} | (uint32_t{ReadGuest8(cpu, x86::kEs, at + 4)} << 16) |
           (uint32_t{ReadGuest8(cpu, x86::kEs, at + 7)} << 24);
  };
  const uint32_t source = base(0x10);
  const uint32_t destination = base(0x18);
  const uint32_t count = uint32_t{Reg16(cpu, x86::kEcx)} * 2;
  if (uint64_t{source} + count > ram.size() || uint64_t{destination} + count > ram.size()) return false;
  if (count == 0) return true;

  const bool savedA20 = a20Enabled;
  SetA20Gate(true);
  if (IsPlainRam(source, count) && IsPlainRam(destination, count) && !IsFrozenRange(destination, count)) {
    std::memmove(ram.data() + destination, ram.data() + source, count);
  } else if (destination > source) {
    for (uint32_t i = count; i-- > 0;) WritePhysical8(destination + i, ReadPhysical8(source + i));
  } else {
    for (uint32_t i = 0; i < count; ++i) WritePhysical8(destination + i, ReadPhysical8(source + i));
  }
  SetA20Gate(savedA20);
  return true;
}

}  // namespace qel
