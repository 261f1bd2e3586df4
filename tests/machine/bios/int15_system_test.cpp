/*
 * Drives the emulated BIOS INT 15h system services through ServiceBiosInterrupt and checks
 * registers, carry, machine fields and physical memory afterwards. The services covered are A20
 * gate control, extended memory size queries, joystick reads, the configuration table and block
 * moves, plus the 86h-with-carry answer for functions it lacks. Each test builds a machine with
 * MakeBiosMachine, passing a RAM size in megabytes where it matters, and loads AX before each
 * call. The block-move tests first write a descriptor table with WriteMoveTable and then call
 * CallBlockMove, which points ES:SI at that table.
 */
#include <algorithm>
#include <cstring>

#include "tests/machine/bios/bios_test_support.h"

namespace qel::test_support {
namespace {

TEST(Int15Test, A20GateFunctions) {
  auto m = MakeBiosMachine(2);
  struct Step {
    uint16_t ax;
    uint16_t resultAx;
    bool carry;
    bool a20After;
  };
  const Step steps[] = {
      {0x2400, 0x0000, false, false},  // off
      {0x2402, 0x0000, false, false},  // query: off
      {0x2401, 0x0001, false, true},   // on
      {0x2402, 0x0001, false, true},   // query: on
      {0x2403, 0x0003, false, true},   // support: keyboard controller and port 92h
      {0x2404, 0x8604, true, true},    // unknown subfunction: AH 86h, AL kept
  };
  for (const Step& s : steps) {
    m->cpu.regs[x86::kEax] = s.ax;
    // EFLAGS is loaded with the opposite of the expected carry, so the check only passes if the
    // service itself sets or clears CF.
    m->cpu.eflags = s.carry ? 0x0202 : 0x0203;
    m->ServiceBiosInterrupt(0x15);
    EXPECT_EQ(Ax(*m), s.resultAx) << std::hex << s.ax;
    EXPECT_EQ(Carry(*m), s.carry) << std::hex << s.ax;
    EXPECT_EQ(m->a20Enabled, s.a20After) << std::hex << s.ax;
    // The A20 state must also show in bit 1 of the keyboard controller output port.
    EXPECT_EQ((m->kbcOutputPort & 2) != 0, s.a20After) << std::hex << s.ax;
  }
  // Subfunction 2403h also reports the supported gate methods in BX, here 3.
  m->cpu.regs[x86::kEax] = 0x2403;
  m->ServiceBiosInterrupt(0x15);
  EXPECT_EQ(m->cpu.regs[x86::kEbx] & 0xFFFF, 3u);
}

TEST(Int15Test, A20OffWrapsMemoryAtOneMegabyte) {
  auto m = MakeBiosMachine(2);
  m->cpu.regs[x86::kEax] = 0x2400;
  m->ServiceBiosInterrupt(0x15);
  // With A20 off, address 0x100010 loses bit 20 and reads back the byte written at 0x000010.
  m->WritePhysical8(0x000010, 0x11);
  EXPECT_EQ(m->ReadPhysical8(0x100010), 0x11);
  m->cpu.regs[x86::kEax] = 0x2401;
  m->ServiceBiosInterrupt(0x15);
  // Once A20 is on, the read reaches RAM above 1 MiB, which this machine holds as address ^ 0xA5,
  // so the low byte gives 0x10 ^ 0xA5.
  EXPECT_EQ(m->ReadPhysical8(0x100010), 0x10 ^ 0xA5);
}

TEST(Int15Test, ExtendedMemorySizes) {
  struct Case {
    int megabytes;
    uint16_t int88;
    uint16_t below16;
    uint16_t above16;
  };
  // For 64 MiB, INT 88h caps at 0xFC00 KB (63 MiB). E801h gives 15 MiB = 0x3C00 KB below 16 MiB
  // and 48 MiB / 64 KB = 0x300 blocks above it. For 2 MiB, both functions give 0x400 KB, and for 1
  // MiB every field is 0.
  const Case cases[] = {{64, 0xFC00, 0x3C00, 0x0300}, {16, 0x3C00, 0x3C00, 0}, {2, 0x0400, 0x0400, 0}, {1, 0, 0, 0}};
  for (const Case& c : cases) {
    auto m = MakeBiosMachine(c.megabytes);
    m->cpu.regs[x86::kEax] = 0x8800;
    // Carry is set first, so the check proves 88h clears it.
    m->cpu.eflags |= 1;
    m->ServiceBiosInterrupt(0x15);
    EXPECT_EQ(Ax(*m), c.int88) << c.megabytes;
    EXPECT_FALSE(Carry(*m));
    m->cpu.regs[x86::kEax] = 0xE801;
    // 0x5555 is preloaded so that values left over in BX, CX or DX cannot pass.
    m->cpu.regs[x86::kEbx] = m->cpu.regs[x86::kEcx] = m->cpu.regs[x86::kEdx] = 0x5555;
    m->ServiceBiosInterrupt(0x15);
    EXPECT_EQ(Ax(*m), c.below16) << c.megabytes;
    EXPECT_EQ(m->cpu.regs[x86::kEcx] & 0xFFFF, c.below16) << c.megabytes;
    EXPECT_EQ(m->cpu.regs[x86::kEbx] & 0xFFFF, c.above16) << c.megabytes;
    EXPECT_EQ(m->cpu.regs[x86::kEdx] & 0xFFFF, c.above16) << c.megabytes;
  }
}

TEST(Int15Test, UnsupportedFunctionsAnswer86h) {
  auto m = MakeBiosMachine();
  for (uint32_t eax : {0x0000E820u, 0x00009100u, 0x00004F42u, 0x0000C100u}) {
    m->cpu.regs[x86::kEax] = eax;
    m->cpu.eflags = 0x0202;
    m->ServiceBiosInterrupt(0x15);
    EXPECT_EQ(Ah(*m), 0x86) << std::hex << eax;
    EXPECT_EQ(Al(*m), eax & 0xFF) << std::hex << eax;
    EXPECT_TRUE(Carry(*m)) << std::hex << eax;
  }
}

TEST(Int15Test, JoystickReadings) {
  auto m = MakeBiosMachine();
  struct Case {
    bool present;
    uint16_t x;
    uint8_t buttons;
    uint16_t dx;
    uint16_t ax;
  };
  // A full-scale position of 65535 reads 416 and 32768 reads 208. With DX=0, button 0 held gives
  // AL 0xE0 and all four held give 0. An absent stick reads 0 either way.
  const Case cases[] = {
      {true, 65535, 0x00, 0x0001, 416},  {true, 32768, 0x00, 0x0001, 208}, {true, 0, 0x00, 0x0001, 0},
      {false, 65535, 0x0F, 0x0001, 0},   {true, 0, 0x01, 0x0000, 0xE0},    {true, 0, 0x0F, 0x0000, 0x00},
      {false, 0, 0x00, 0x0000, 0x00},
  };
  for (const Case& c : cases) {
    m->joystickPresent = c.present;
    m->joystickX = c.x;
    // X and Y are given the same value, so AX and BX can both be checked against the one expected
    // number.
    m->joystickY = c.x;
    m->joystickButtons = c.buttons;
    m->cpu.regs[x86::kEax] = 0x8400;
    m->cpu.regs[x86::kEdx] = c.dx;
    m->ServiceBiosInterrupt(0x15);
    if (c.dx == 1) {
      EXPECT_EQ(Ax(*m), c.ax);
      EXPECT_EQ(m->cpu.regs[x86::kEbx] & 0xFFFF, c.ax);
    } else {
      EXPECT_EQ(Al(*m), c.ax);
    }
    EXPECT_FALSE(Carry(*m));
  }
  m->cpu.regs[x86::kEax] = 0x8400;
  m->cpu.regs[x86::kEdx] = 2;
  m->ServiceBiosInterrupt(0x15);
  EXPECT_EQ(Ah(*m), 0x86);
  EXPECT_TRUE(Carry(*m));
}

TEST(Int15Test, ConfigurationTable) {
  auto m = MakeBiosMachine();
  m->cpu.regs[x86::kEax] = 0xC000;
  m->ServiceBiosInterrupt(0x15);
  EXPECT_EQ(m->cpu.selectors[x86::kEs], 0xF000);
  EXPECT_EQ(m->cpu.segs[x86::kEs].base, 0xF0000u);
  EXPECT_EQ(m->cpu.regs[x86::kEbx] & 0xFFFF, 0x0800u);
  EXPECT_EQ(Ah(*m), 0);
  EXPECT_FALSE(Carry(*m));
  const uint8_t expected[10] = {0x08, 0x00, 0xFC, 0x01, 0x00, 0x70, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(m->ReadPhysical8(0xF0800 + i), expected[i]) << i;
}

// A block-move descriptor table at 0000:0600 (32 bytes: dummy, GDT, source,
// destination).
void WriteMoveTable(Machine& m, uint32_t source, uint32_t destination) {
  // Clears 0x30 bytes from 0x600 before the two descriptors are written.
  for (uint32_t i = 0; i < 0x30; ++i) m.WritePhysical8(0x600 + i, 0);
  // Each descriptor gets limit 0xFFFF, a base split over bytes 2–4 and 7, and access byte 0x93.
  auto put = [&m](uint32_t at, uint32_t base) {
    m.WritePhysical16(at, 0xFFFF);
    m.WritePhysical8(at + 2, static_cast<uint8_t>(base));
    m.WritePhysical8(at + 3, static_cast<uint8_t>(base >> 8));
    m.WritePhysical8(at + 4, static_cast<uint8_t>(base >> 16));
    m.WritePhysical8(at + 5, 0x93);
    m.WritePhysical8(at + 7, static_cast<uint8_t>(base >> 24));
  };
  put(0x610, source);
  put(0x618, destination);
}

void CallBlockMove(Machine& m, uint16_t words, uint16_t tableSegment = 0, uint16_t tableOffset = 0x600) {
  m.cpu.LoadRealModeSegment(x86::kEs, tableSegment);
  m.cpu.regs[x86::kEsi] = tableOffset;
  // CX counts words, so 0x100 moves 0x200 bytes.
  m.cpu.regs[x86::kEcx] = words;
  m.cpu.regs[x86::kEax] = 0x8700;
  m.ServiceBiosInterrupt(0x15);
}

TEST(Int15Test, BlockMoveCopiesAcrossTheMegabyteWithA20Kept) {
  auto m = MakeBiosMachine(2);
  // A20 is off during the move, yet the source above 1 MiB must be read, and the gate must be left
  // off afterwards.
  m->a20Enabled = false;
  WriteMoveTable(*m, 0x100000, 0x5000);
  CallBlockMove(*m, 0x100);
  EXPECT_EQ(Ah(*m), 0);
  EXPECT_FALSE(Carry(*m));
  EXPECT_FALSE(m->a20Enabled);
  for (uint32_t i = 0; i < 0x200; ++i) ASSERT_EQ(m->ram[0x5000 + i], static_cast<uint8_t>((0x100000 + i) ^ 0xA5)) << i;
  EXPECT_EQ(m->ram[0x5200], 0);

  // Back up, overlapping, with A20 on.
  m->a20Enabled = true;
  // The destination is one byte above the source. ram[0x5001] receiving the old byte at 0x5000
  // (0xA5), and ram[0x5100] receiving the old 0x50FF byte, shows the copy does not smear.
  WriteMoveTable(*m, 0x5000, 0x5001);
  CallBlockMove(*m, 0x80);
  EXPECT_FALSE(Carry(*m));
  EXPECT_EQ(m->ram[0x5001], 0xA5);
  EXPECT_EQ(m->ram[0x5100], static_cast<uint8_t>((0x1000FF) ^ 0xA5));
  EXPECT_TRUE(m->a20Enabled);
}

TEST(Int15Test, BlockMoveRefusesRangesOutsideRam) {
  struct Case {
    uint32_t source, destination;
    uint16_t words;
    uint16_t tableSegment, tableOffset;
    int megabytes;
    const char* what;
  };
  // With 2 MiB, 0x1FFFFF plus 2 bytes straddles the end, and 0x1FFF00 plus 0x102 bytes passes
  // 0x200000. 0xFFFFFFFF wraps 32 bits. The table at FFFF:FFF0 sits at 0x10FFE0, past 1 MiB of
  // RAM.
  const Case cases[] = {
      {0x300000, 0x5000, 1, 0, 0x600, 2, "source beyond 2 MiB"},
      {0x1FFFFF, 0x5000, 1, 0, 0x600, 2, "source straddles the end"},
      {0x5000, 0x1FFF00, 0x81, 0, 0x600, 2, "destination runs past the end"},
      {0xFFFFFFFF, 0x5000, 0xFFFF, 0, 0x600, 2, "source at the top of the address space"},
      {0x5000, 0x6000, 1, 0xFFFF, 0xFFF0, 1, "table above RAM"},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine(c.megabytes);
    WriteMoveTable(*m, c.source, c.destination);
    // A full RAM snapshot proves no partial copy happened.
    const std::vector<uint8_t> before(m->ram.begin(), m->ram.end());
    CallBlockMove(*m, c.words, c.tableSegment, c.tableOffset);
    // Each refused case must answer AH 80h with carry set.
    EXPECT_EQ(Ah(*m), 0x80) << c.what;
    EXPECT_TRUE(Carry(*m)) << c.what;
    EXPECT_TRUE(std::equal(m->ram.begin(), m->ram.end(), before.begin(), before.end())) << c.what;
  }
}

}  // namespace
}  // namespace qel::test_support
