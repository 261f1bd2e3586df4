/*
 * Drives single BIOS services through ServiceBiosInterrupt on a prepared machine and checks
 * registers, flags and memory afterwards. The tests cover the dispatcher's bookkeeping, INT 1Ah
 * time and PCI BIOS functions, the timer's tick count and its chaining to a guest INT 1Ch hook,
 * and a few small services. The timer tests pair ServiceBiosInterrupt with EoiAndIret: the first
 * hands control to the hook, and the second finishes the interrupt once the hook has returned to
 * F000:0E00.
 */
#include "tests/machine/bios/bios_test_support.h"

namespace qel::test_support {
namespace {

platform::LocalTime FixedTime() {
  platform::LocalTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 7;
  t.dayOfWeek = 1;
  t.hour = 18;
  t.minute = 5;
  t.second = 9;
  return t;
}

// Vectors the BIOS does not serve return false, yet the count still rises by one and the vector is
// recorded.
TEST(BiosServicesTest, DispatcherCountsEveryCallAndRefusesForeignVectors) {
  auto m = MakeBiosMachine();
  for (int vector : {0x00, 0x07, 0x0A, 0x1B, 0x20, 0x21, 0x70, 0x78, 0xFF}) {
    const uint64_t before = m->biosServiceCount.load();
    EXPECT_FALSE(m->ServiceBiosInterrupt(vector)) << vector;
    EXPECT_EQ(m->lastBiosVector.load(), static_cast<uint32_t>(vector));
    EXPECT_EQ(m->biosServiceCount.load(), before + 1);
  }
  EXPECT_TRUE(m->ServiceBiosInterrupt(0x1C));
  EXPECT_EQ(m->lastBiosVector.load(), 0x1Cu);
}

TEST(BiosServicesTest, TimeOfDayComesFromTheLocalClockInBcd) {
  auto m = MakeBiosMachine();
  m->SetLocalTimeSource(FixedTime);
  struct Case {
    uint16_t ax;
    uint16_t cx, dx;
    bool carry;
  };
  // Answers come back in BCD, with hour 18 as 0x18 in CH and year 2026 as 0x2026 in CX. Refused
  // functions leave 0x1111 and 0x2222.
  const Case cases[] = {
      {0x0200, 0x1805, 0x0900, false},  // time: 18:05:09, DL 0
      {0x0400, 0x2026, 0x1207, false},  // date: 2026-12-07
      {0x0100, 0x1111, 0x2222, true},   // set tick count: refused, registers kept
      {0x0300, 0x1111, 0x2222, true},   // set time: refused
      {0x0500, 0x1111, 0x2222, true},   // set date: refused
  };
  for (const Case& c : cases) {
    m->cpu.regs[x86::kEax] = c.ax;
    m->cpu.regs[x86::kEcx] = 0x1111;
    m->cpu.regs[x86::kEdx] = 0x2222;
    // Carry starts opposite to the expected result, so each case proves that the service set or
    // cleared it.
    m->cpu.eflags = c.carry ? 0x0202 : 0x0203;
    EXPECT_TRUE(m->ServiceBiosInterrupt(0x1A));
    EXPECT_EQ(m->cpu.regs[x86::kEcx] & 0xFFFF, c.cx) << std::hex << c.ax;
    EXPECT_EQ(m->cpu.regs[x86::kEdx] & 0xFFFF, c.dx) << std::hex << c.ax;
    EXPECT_EQ(Carry(*m), c.carry) << std::hex << c.ax;
  }
}

TEST(BiosServicesTest, TimerTickCountsAndRollsOverAtMidnight) {
  auto m = MakeBiosMachine();
  SetCsIp(*m, 0xF000, 0x0120);
  m->WritePhysical32(0x46C, 0x1234);
  PushFrame(*m, 0x0202, 0x0000, 0x7C00);
  m->ServiceBiosInterrupt(0x08);
  EXPECT_EQ(m->ReadPhysical32(0x46C), 0x1235u);
  EXPECT_EQ(m->ReadPhysical8(0x470), 0);
  // With the BIOS's own INT 1Ch hook no guest code runs: CS:IP stays on the
  // entry for the trap's own return.
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0120);

  // 0x1800AF is 1573039, one short of a day. The next tick wraps the count to 0 and sets the flag
  // at 0x470.
  m->WritePhysical32(0x46C, 0x1800AF);  // the 1573040th tick is the next one
  m->ServiceBiosInterrupt(0x08);
  EXPECT_EQ(m->ReadPhysical32(0x46C), 0u);
  EXPECT_EQ(m->ReadPhysical8(0x470), 1);

  // The first AH=00h read returns the midnight flag and clears it, so the second read gives AL 0.
  m->cpu.regs[x86::kEax] = 0x0000;
  m->ServiceBiosInterrupt(0x1A);
  EXPECT_EQ(Al(*m), 1);
  EXPECT_EQ(m->cpu.regs[x86::kEcx] & 0xFFFF, 0u);
  EXPECT_EQ(m->cpu.regs[x86::kEdx] & 0xFFFF, 0u);
  m->cpu.regs[x86::kEax] = 0x0000;
  m->ServiceBiosInterrupt(0x1A);
  EXPECT_EQ(Al(*m), 0);
}

TEST(BiosServicesTest, TimerChainsToAGuestTickHookThatReturnsToTheEoiPoint) {
  auto m = MakeBiosMachine();
  m->WritePhysical16(0x1C * 4, 0x0010);
  m->WritePhysical16(0x1C * 4 + 2, 0x2000);
  // A timer interrupt taken at 0000:7C00 entered the F000:0120 stub.
  PushFrame(*m, 0x0246, 0x0000, 0x7C00);
  SetCsIp(*m, 0xF000, 0x0120);
  m->cpu.eflags = 0x0002;
  // The service pushes a three-word frame returning to F000:0E00 below the interrupted one, so SP
  // drops by 6.
  const uint16_t frameSp = Sp(*m);
  m->ServiceBiosInterrupt(0x08);
  EXPECT_EQ(Cs(*m), 0x2000);
  EXPECT_EQ(Ip(*m), 0x0010);
  EXPECT_EQ(Sp(*m), frameSp - 6);
  EXPECT_EQ(m->ReadPhysical16(frameSp - 6), 0x0E00);  // return IP
  EXPECT_EQ(m->ReadPhysical16(frameSp - 4), 0xF000);  // return CS
  // The hook returns (its IRET is the processor's) to F000:0E00.
  SetCsIp(*m, 0xF000, 0x0E00);
  // This models the hook's IRET having popped that frame. EoiAndIret then pops the original one,
  // restoring 0000:7C00, flags 0x0246 and frameSp + 6.
  m->cpu.regs[x86::kEsp] = frameSp;
  EXPECT_TRUE(m->IsEoiReturnStub(Cs(*m), m->cpu.eip));
  m->EoiAndIret();
  EXPECT_EQ(Cs(*m), 0x0000);
  EXPECT_EQ(Ip(*m), 0x7C00);
  EXPECT_EQ(m->cpu.eflags, 0x0246u);
  EXPECT_EQ(Sp(*m), frameSp + 6);
}

TEST(BiosServicesTest, SoftwareInt08WithAHookKeepsItsCallersReturn) {
  auto m = MakeBiosMachine();
  m->WritePhysical16(0x1C * 4, 0x0010);
  m->WritePhysical16(0x1C * 4 + 2, 0x2000);
  SetCsIp(*m, 0x1000, 0x0042);  // just after an INT 08h instruction
  const uint16_t sp = Sp(*m);
  m->ServiceBiosInterrupt(0x08);
  EXPECT_EQ(Cs(*m), 0x2000);
  SetCsIp(*m, 0xF000, 0x0E00);
  // After the hook's return, the frame at sp - 6 names 1000:0042. EoiAndIret pops it and leaves SP
  // where the caller had it.
  m->cpu.regs[x86::kEsp] = sp - 6;
  m->EoiAndIret();
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0042);
  EXPECT_EQ(Sp(*m), sp);
}

TEST(BiosServicesTest, SmallServices) {
  auto m = MakeBiosMachine(4);
  // INT 12h reports the BDA memory-size word, so 639 comes back in AX.
  m->WritePhysical16(0x413, 639);
  m->ServiceBiosInterrupt(0x12);
  EXPECT_EQ(Ax(*m), 639);
  // Carry is set first, so the printer status call must clear it.
  m->cpu.eflags |= 1;
  m->cpu.regs[x86::kEax] = 0x0100;
  m->ServiceBiosInterrupt(0x17);
  EXPECT_EQ(Ax(*m), 0x9000);
  EXPECT_FALSE(Carry(*m));
  m->cpu.regs[x86::kEax] = 0x0000;
  m->ServiceBiosInterrupt(0x14);
  EXPECT_EQ(Ah(*m), 0x61);  // transmitter empty, the mouse's "M" waiting
  m->cpu.regs[x86::kEax] = 0x0200;
  m->ServiceBiosInterrupt(0x14);
  EXPECT_EQ(Al(*m), 'M');
  m->cpu.regs[x86::kEax] = 0x0200;
  m->ServiceBiosInterrupt(0x14);
  EXPECT_EQ(Ah(*m), 0x80);  // time-out: nothing received
}

TEST(BiosServicesTest, NoRomBasicPrintsAndHalts) {
  auto m = MakeBiosMachine();
  // From a graphics mode the message still reaches the screen: the text mode
  // comes back first.
  m->cpu.regs[x86::kEax] = 0x0013;
  // Mode 13h is set first, so INT 18h must restore text mode 03h before printing.
  m->ServiceBiosInterrupt(0x10);
  ASSERT_EQ(m->ReadPhysical8(0x449), 0x13);
  m->ServiceBiosInterrupt(0x18);
  EXPECT_EQ(m->cpu.halted, 1);
  EXPECT_EQ(m->ReadPhysical8(0x449), 0x03);
  EXPECT_EQ(m->ReadPhysical8(0x450), 12) << "the cursor moved on with the teletype";
  std::string shown;
  for (uint32_t i = 0; i < 12; ++i) shown += static_cast<char>(m->ReadPhysical8(0xB8000 + 2 * i));
  EXPECT_EQ(shown, "No ROM BASIC");
  EXPECT_EQ(m->ReadPhysical8(0xB8001), 0x07);
}

TEST(BiosServicesTest, PciBiosFindsTheBoardDevices) {
  struct Case {
    AdapterType adapter;
    uint8_t al;
    uint32_t ecx, edx;
    uint16_t si;
    uint8_t status;
    uint8_t devfn;
  };
  // AL=02h searches by device ID, vendor and index, AL=03h by class code, and AL=07h is
  // unsupported. On success BL holds the device-function number: 0x08 for device 1, and 0x40 for
  // the display, which exists only on S3.
  const Case cases[] = {
      {AdapterType::kVga, 0x02, 0x0483, 0x8086, 0, 0x00, 0x00},
      {AdapterType::kVga, 0x02, 0x0484, 0x8086, 0, 0x00, 0x08},
      {AdapterType::kVga, 0x02, 0x0484, 0x8086, 1, 0x86, 0},
      {AdapterType::kVga, 0x02, 0x8811, 0x5333, 0, 0x86, 0},
      {AdapterType::kS3, 0x02, 0x8811, 0x5333, 0, 0x00, 0x40},
      {AdapterType::kS3, 0x02, 0x1234, 0xFFFF, 0, 0x83, 0},
      {AdapterType::kS3, 0x03, 0xFF030000, 0, 0, 0x00, 0x40},
      {AdapterType::kVga, 0x03, 0x030000, 0, 0, 0x86, 0},
      {AdapterType::kVga, 0x03, 0x060100, 0, 0, 0x00, 0x08},
      {AdapterType::kVga, 0x07, 0, 0, 0, 0x81, 0},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine(1, c.adapter);
    m->cpu.regs[x86::kEax] = 0xB100 | c.al;
    m->cpu.regs[x86::kEcx] = c.ecx;
    m->cpu.regs[x86::kEdx] = c.edx;
    m->cpu.regs[x86::kEsi] = c.si;
    // BX starts at 0xFFFF, so a found device must overwrite it.
    m->cpu.regs[x86::kEbx] = 0xFFFF;
    m->ServiceBiosInterrupt(0x1A);
    EXPECT_EQ(Ah(*m), c.status) << std::hex << int{c.al} << " " << c.ecx;
    EXPECT_EQ(Carry(*m), c.status != 0);
    if (c.status == 0) {
      EXPECT_EQ(m->cpu.regs[x86::kEbx] & 0xFFFF, c.devfn);
    }
  }
}

TEST(BiosServicesTest, PciBiosInstallationCheck) {
  auto m = MakeBiosMachine();
  m->cpu.regs[x86::kEax] = 0xB101;
  m->ServiceBiosInterrupt(0x1A);
  EXPECT_EQ(m->cpu.regs[x86::kEdx], 0x20494350u);
  EXPECT_EQ(Ax(*m), 0x0001);
  EXPECT_EQ(m->cpu.regs[x86::kEbx] & 0xFFFF, 0x0210u);
  EXPECT_EQ(m->cpu.regs[x86::kEcx] & 0xFF, 0u);
  EXPECT_FALSE(Carry(*m));
}

TEST(BiosServicesTest, PciConfigurationAccessRefusesBadAddresses) {
  struct Case {
    uint8_t al;
    uint16_t bx, di;
    uint8_t status;
  };
  // BH is the bus, BL the device-function number and DI the register offset. Status 87h marks a
  // bad register and 86h a missing device.
  const Case cases[] = {
      {0x09, 0x0000, 0x0001, 0x87},  // word at an odd register
      {0x0A, 0x0000, 0x0002, 0x87},  // dword not on a multiple of 4
      {0x0A, 0x0000, 0x00FD, 0x87},  // dword past the end
      {0x08, 0x0000, 0x0100, 0x87},  // byte past the end
      {0x08, 0x0100, 0x0000, 0x86},  // bus 1
      {0x08, 0x0010, 0x0000, 0x86},  // nothing at device 2
      {0x08, 0x0040, 0x0000, 0x86},  // the display only on S3
      {0x0B, 0x0010, 0x0000, 0x86},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine(1, AdapterType::kVga);
    m->cpu.regs[x86::kEax] = 0xB100 | c.al;
    m->cpu.regs[x86::kEbx] = c.bx;
    m->cpu.regs[x86::kEdi] = c.di;
    m->ServiceBiosInterrupt(0x1A);
    EXPECT_EQ(Ah(*m), c.status) << std::hex << int{c.al} << " " << c.bx << " " << c.di;
    EXPECT_TRUE(Carry(*m));
  }
}

TEST(BiosServicesTest, PciConfigurationReadsTheHostBridge) {
  auto m = MakeBiosMachine();
  // The guest's own address latch is preloaded to show that the service restores it after using
  // the configuration ports.
  m->pciAddress = 0x80000808;
  m->cpu.regs[x86::kEax] = 0xB10A;
  m->cpu.regs[x86::kEbx] = 0x0000;
  m->cpu.regs[x86::kEdi] = 0x0000;
  m->ServiceBiosInterrupt(0x1A);
  EXPECT_EQ(m->pciAddress, 0x80000808u) << "the guest's address latch is kept";
  ASSERT_NE(m->cpu.regs[x86::kEcx], 0xFFFFFFFFu) << "the host bridge did not answer on the configuration ports";
  EXPECT_EQ(Ah(*m), 0);
  // Register 0 of the host bridge holds device ID 0x0483 over the vendor word, as the find-device
  // case expects at devfn 0x00.
  EXPECT_EQ(m->cpu.regs[x86::kEcx], 0x04838086u);
  m->cpu.regs[x86::kEax] = 0xB109;
  m->cpu.regs[x86::kEbx] = 0x0008;
  m->cpu.regs[x86::kEdi] = 0x0002;
  // Register 2 of devfn 0x08 holds 0x0484, the device the find-device case located there.
  m->ServiceBiosInterrupt(0x1A);
  EXPECT_EQ(m->cpu.regs[x86::kEcx] & 0xFFFF, 0x0484u);
}

}  // namespace
}  // namespace qel::test_support
