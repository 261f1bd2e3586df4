#include "tests/machine/bios/bios_test_support.h"

namespace qel::testing {
namespace {

TEST(BiosTrapsTest, TrapEntriesAndReturnPoints) {
  auto m = MakeBiosMachine(1);
  struct Case {
    uint16_t cs;
    uint32_t ip;
    int vector;
  };
  const Case cases[] = {
      {0xF000, 0x0120, 0x08}, {0xF000, 0x0124, 0x09}, {0xF000, 0x0140, 0x10}, {0xF000, 0x0158, 0x16},
      {0xF000, 0x0170, 0x1C}, {0xF000, 0x01CC, 0x33}, {0xF000, 0x02D8, 0x76}, {0xF000, 0x02DC, 0x77},
      {0xF000, 0x0100, -1},   {0xF000, 0x0121, -1},   {0xF000, 0x0122, -1},   {0xF000, 0x0144, 0x11},
      {0xF000, 0x0180, -1},   {0xF000, 0x00FC, -1},   {0xF000, 0x04FC, -1},   {0xE000, 0x0120, -1},
      {0xEFF0, 0x1120, -1},   {0xF000, 0x10120, -1},  {0xF000, 0x0E00, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m->BiosTrapVector(c.cs, c.ip), c.vector) << std::hex << c.cs << ":" << c.ip;
  }
  EXPECT_TRUE(m->IsResetVector(0xF000, 0xFFF0));
  EXPECT_TRUE(m->IsResetVector(0xFFFF, 0x0000));
  EXPECT_TRUE(m->IsResetVector(0xFFF0, 0x00F0));
  EXPECT_FALSE(m->IsResetVector(0xF000, 0xFFF1));
  EXPECT_FALSE(m->IsResetVector(0x0000, 0xFFF0));
  EXPECT_TRUE(m->IsEoiReturnStub(0xF000, 0x0E00));
  EXPECT_FALSE(m->IsEoiReturnStub(0xEFF0, 0x0F00));
  EXPECT_FALSE(m->IsMouseCallbackReturn(0xF000, 0x0F00));
  for (int v = 0; v < 256; ++v) {
    const bool listed = v == 0x08 || v == 0x09 || (v >= 0x10 && v <= 0x1A) || v == 0x1C || v == 0x33 ||
                        v == 0x76 || v == 0x77;
    EXPECT_EQ(m->IsHostServicedVector(static_cast<uint8_t>(v)), listed) << v;
  }
}

TEST(BiosTrapsTest, HostIretKeepsServiceFlagsExceptForHardwareVectors) {
  struct Case {
    int vector;
    uint32_t current;
    uint16_t stacked;
    uint32_t result;
  };
  const Case cases[] = {
      // CF, ZF (and the other result flags) from the service; IF, DF from the stack.
      {0x13, 0x00000043, 0x0600, 0x00000643},
      {0x16, 0x00040202, 0x08C1, 0x00040002},
      {0x15, 0x00000002, 0x0203, 0x00000202},
      // The hardware vectors take FLAGS from the stack whole.
      {0x08, 0x00000043, 0x0602, 0x00000602},
      {0x09, 0x00010001, 0x0246, 0x00010246},
      {0x1C, 0x000008D7, 0x0000, 0x00000002},
  };
  for (const Case& c : cases) {
    auto m = MakeBiosMachine(1);
    PushFrame(*m, c.stacked, 0x1234, 0x5678);
    m->cpu.eflags = c.current;
    m->cpu.halted = 1;
    m->EmulateIret(c.vector);
    EXPECT_EQ(Cs(*m), 0x1234);
    EXPECT_EQ(m->cpu.segs[x86::kCs].base, 0x12340u);
    EXPECT_EQ(Ip(*m), 0x5678);
    EXPECT_EQ(Sp(*m), 0x7000);
    EXPECT_EQ(m->cpu.halted, 0);
    EXPECT_EQ(m->cpu.eflags, c.result) << std::hex << c.vector;
  }
}

TEST(BiosTrapsTest, RedirectToIrqStubEntersTheEoiOrKeyboardStub) {
  auto m = MakeBiosMachine(1);
  m->cpu.halted = 1;
  m->cpu.keyboardWait = 1;
  m->RedirectToIrqStub(0x08);
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0900);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(m->cpu.keyboardWait, 0);
  m->RedirectToIrqStub(0x09);
  EXPECT_EQ(Ip(*m), 0x0920);
}

// In virtual-8086 mode a read parked on F000:0158 gets its key through the
// keyboard stub's INT 15h intercept and completes when the stub's IRET brings
// the processor back to the entry.
TEST(BiosTrapsTest, Virtual8086ReadCompletesThroughTheKeyboardStub) {
  auto m = MakeBiosMachine(1);
  m->cpu.cr0 |= 1;
  m->cpu.eflags = 0x00023202;
  PushFrame(*m, 0x3202, 0x1000, 0x0102);
  SetCsIp(*m, 0xF000, 0x0158);
  m->cpu.regs[x86::kEax] = 0x0000;
  m->ServiceBiosInterrupt(0x16);
  m->parkedTrapVector = 0x16;
  ASSERT_EQ(m->cpu.halted, 1);
  // IRQ 1 reflected by the monitor: INT 09h does nothing, the processor
  // redirects to the stub, which calls the intercept.
  PushFrame(*m, 0x3202, 0xF000, 0x0158);
  SetCsIp(*m, 0xF000, 0x0124);
  m->ServiceBiosInterrupt(0x09);
  m->RedirectToIrqStub(0x09);
  m->cpu.regs[x86::kEax] = 0x4F1F;
  m->ServiceBiosInterrupt(0x15);
  // The stub's IRET returns to the parked entry, not halted any more.
  m->cpu.regs[x86::kEsp] += 6;
  SetCsIp(*m, 0xF000, 0x0158);
  m->cpu.regs[x86::kEax] = 0x0000;
  m->ServiceBiosInterrupt(0x16);
  EXPECT_EQ(Ax(*m), 0x1F73);
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0102);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_FALSE(m->keyboardWaitActive);
}

// The waiting read entered through the INT 16h trap (a guest handler chained
// to F000:0158): the processor parks on the entry.
void StartParkedRead(Machine& m) {
  PushFrame(m, 0x0202, 0x1000, 0x0200);
  SetCsIp(m, 0xF000, 0x0158);
  m.cpu.regs[x86::kEax] = 0x0000;
  m.ServiceBiosInterrupt(0x16);
  ASSERT_EQ(m.cpu.keyboardWait, 1);
  m.parkedTrapVector = 0x16;  // what the processor's trap step does
}

TEST(BiosTrapsTest, ParkedReadCompletesThroughTheTrapFrame) {
  auto m = MakeBiosMachine(1);
  StartParkedRead(*m);
  // Met again on later steps without a key: still waiting, nothing popped.
  for (int i = 0; i < 3; ++i) {
    m->ServiceBiosInterrupt(0x16);
    m->EmulateIret(0x16);  // a processor returning anyway pops nothing
    EXPECT_EQ(m->cpu.halted, 1);
    EXPECT_EQ(Cs(*m), 0xF000);
    EXPECT_EQ(Sp(*m), 0x7000 - 6);
    m->cpu.instructions += 1;
  }
  m->ProcessKeyboardScanCode(0x1E);
  m->ServiceBiosInterrupt(0x16);
  EXPECT_EQ(Ax(*m), 0x1E61);
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0200);
  EXPECT_EQ(Sp(*m), 0x7000);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(m->parkedTrapVector, -1);
  EXPECT_FALSE(m->keyboardWaitActive);
}

TEST(BiosTrapsTest, TimerDuringAParkedReadReturnsIntoTheWait) {
  auto m = MakeBiosMachine(1);
  StartParkedRead(*m);
  // IRQ 0: the processor pushes a frame of the parked entry and enters the
  // timer stub.
  PushFrame(*m, 0x0202, 0xF000, 0x0158);
  SetCsIp(*m, 0xF000, 0x0120);
  m->cpu.halted = 0;
  m->ServiceBiosInterrupt(0x08);
  EXPECT_EQ(m->ReadPhysical32(0x46C), 1u);
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0158);
  EXPECT_EQ(Sp(*m), 0x7000 - 6);
  EXPECT_EQ(m->cpu.halted, 1);
  EXPECT_EQ(m->cpu.keyboardWait, 1);
  EXPECT_TRUE(m->keyboardWaitActive);
  // A processor that makes its own host IRET in the same step pops nothing.
  m->EmulateIret(0x08);
  EXPECT_EQ(Ip(*m), 0x0158);
  EXPECT_EQ(Sp(*m), 0x7000 - 6);
  m->cpu.instructions += 1;

  // The keyboard interrupt, served directly, completes the read.
  m->ProcessKeyboardScanCode(0x30);
  m->CompleteKeyboardWait();
  EXPECT_EQ(Ax(*m), 0x3062);
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0200);
}

TEST(BiosTrapsTest, ReadFromAnIntInstructionWaitsParkedOnTheEntry) {
  auto m = MakeBiosMachine(1);
  SetCsIp(*m, 0x1000, 0x0102);  // after an INT 16h instruction, interrupts off
  m->cpu.eflags = 0x0002;
  m->cpu.regs[x86::kEax] = 0x1000;
  m->ServiceBiosInterrupt(0x16);
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0158);
  EXPECT_EQ(Sp(*m), 0x7000 - 6);
  EXPECT_EQ(m->parkedTrapVector, 0x16);
  EXPECT_NE(m->cpu.eflags & 0x200, 0u) << "the BIOS waits with interrupts enabled";
  // IRQ 1, served from the vector table: the keyboard stub runs on top of
  // the wait.
  m->ServiceBiosInterrupt(0x09);
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0920);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(Sp(*m), 0x7000 - 12);
  EXPECT_TRUE(m->waitReturnFrameValid);
  // The stub's INT 15h key intercept stores the key; its IRET returns to the
  // entry, and the next step's trap there completes the read.
  SetCsIp(*m, 0xF000, 0x0928);
  m->cpu.regs[x86::kEax] = 0x4F1E;
  m->ServiceBiosInterrupt(0x15);
  m->cpu.regs[x86::kEax] = 0x1000;  // pop ax
  m->cpu.regs[x86::kEsp] = 0x7000 - 6;
  SetCsIp(*m, 0xF000, 0x0158);
  m->CheckHaltedIrqReturn(m->cpu);
  EXPECT_FALSE(m->waitReturnFrameValid);
  EXPECT_EQ(Ip(*m), 0x0158);
  m->ServiceBiosInterrupt(0x16);
  EXPECT_EQ(Ax(*m), 0x1E61);
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0102);
  EXPECT_EQ(Sp(*m), 0x7000);
  EXPECT_EQ(m->cpu.eflags & 0x200, 0u) << "the caller's IF comes back";
  EXPECT_EQ(m->cpu.halted, 0);
}

TEST(BiosTrapsTest, GuestHandlerDuringAWaitReturnsIntoIt) {
  auto m = MakeBiosMachine(1);
  SetCsIp(*m, 0x1000, 0x0102);  // after an INT 16h instruction
  m->cpu.regs[x86::kEax] = 0x1000;
  m->ServiceBiosInterrupt(0x16);
  const uint16_t waitSp = Sp(*m);
  // IRQ 8 (vector 70h, the slave EOI stub: guest code) is taken.
  m->NoteHaltedIrqEntry(m->cpu, 0x70);
  ASSERT_TRUE(m->waitReturnFrameValid);
  PushFrame(*m, 0x0202, 0xF000, 0x0158);
  SetCsIp(*m, 0xF000, 0x0910);
  m->cpu.halted = 0;
  // A second interrupt inside the handler records nothing new.
  m->NoteHaltedIrqEntry(m->cpu, 0x0B);
  EXPECT_EQ(m->waitReturnFrame[1], 0x0158u);
  // An IRET elsewhere inside the handler leaves the wait alone.
  m->CheckHaltedIrqReturn(m->cpu);
  EXPECT_EQ(m->cpu.halted, 0);
  // The handler's IRET lands back in the wait: halted again.
  SetCsIp(*m, 0xF000, 0x0158);
  m->cpu.regs[x86::kEsp] = waitSp;
  m->CheckHaltedIrqReturn(m->cpu);
  EXPECT_FALSE(m->waitReturnFrameValid);
  EXPECT_EQ(m->cpu.halted, 1);
  EXPECT_EQ(m->cpu.keyboardWait, 1);

  // The same with a key arriving while the handler runs: the return
  // completes the read and leaves the BIOS for the caller.
  m->NoteHaltedIrqEntry(m->cpu, 0x70);
  m->cpu.halted = 0;
  SetCsIp(*m, 0xF000, 0x0910);
  m->cpu.regs[x86::kEax] = 0x4F1C;  // a key stored meanwhile does not complete yet
  m->ServiceBiosInterrupt(0x15);
  EXPECT_TRUE(m->keyboardWaitActive);
  m->cpu.regs[x86::kEax] = 0x1000;
  SetCsIp(*m, 0xF000, 0x0158);
  m->CheckHaltedIrqReturn(m->cpu);
  m->ServiceBiosInterrupt(0x16);  // the next step meets the parked entry
  EXPECT_EQ(Ax(*m), 0x1C0D);
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0102);
  EXPECT_EQ(Sp(*m), 0x7000);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(m->cpu.keyboardWait, 0);
  EXPECT_FALSE(m->keyboardWaitActive);
}

TEST(BiosTrapsTest, GuestTickHookDuringAWaitIsGuestCodeBetweenWaitAndReturn) {
  auto m = MakeBiosMachine(1);
  m->WritePhysical32(0x1C * 4, 0x20000010);
  SetCsIp(*m, 0x1000, 0x0102);  // after an INT 16h instruction
  m->cpu.regs[x86::kEax] = 0x0000;
  m->ServiceBiosInterrupt(0x16);
  const uint16_t waitSp = Sp(*m);
  // IRQ 0 enters the timer stub with a frame of the waiting context.
  PushFrame(*m, 0x0202, 0xF000, 0x0158);
  SetCsIp(*m, 0xF000, 0x0120);
  m->cpu.halted = 0;
  m->ServiceBiosInterrupt(0x08);
  ASSERT_EQ(Cs(*m), 0x2000);
  EXPECT_EQ(m->cpu.halted, 0);

  // Inside the hook: a BIOS call through a chained far jump returns into the
  // hook, not into the wait.
  const uint16_t hookSp = Sp(*m);
  PushFrame(*m, 0x0002, 0x2000, 0x0020);
  SetCsIp(*m, 0xF000, 0x0144);
  m->ServiceBiosInterrupt(0x11);
  EXPECT_EQ(Cs(*m), 0x2000);
  EXPECT_EQ(Ip(*m), 0x0020);
  EXPECT_EQ(m->cpu.halted, 0);
  // A key arriving meanwhile waits in the buffer.
  SetCsIp(*m, 0x2000, 0x0030);
  m->cpu.regs[x86::kEax] = 0x4F2C;
  m->ServiceBiosInterrupt(0x15);
  EXPECT_TRUE(m->keyboardWaitActive);
  m->cpu.regs[x86::kEax] = 0x0000;

  // The hook's IRET reaches F000:0E00: end of interrupt, back to the wait,
  // which completes with the key and returns to the caller.
  m->cpu.regs[x86::kEsp] = hookSp + 6;
  SetCsIp(*m, 0xF000, 0x0E00);
  m->EoiAndIret();
  EXPECT_EQ(Ip(*m), 0x0158);
  m->ServiceBiosInterrupt(0x16);  // the next step meets the parked entry
  EXPECT_EQ(Ax(*m), 0x2C7A);
  EXPECT_EQ(Cs(*m), 0x1000);
  EXPECT_EQ(Ip(*m), 0x0102);
  EXPECT_EQ(Sp(*m), waitSp + 6);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_FALSE(m->keyboardWaitActive);
}

TEST(BiosTrapsTest, UserBreakHandlerReturnsToTheInterruptedCode) {
  auto m = MakeBiosMachine(1);
  SetCsIp(*m, 0x1000, 0x0050);
  m->RunUserBreakHandler();
  EXPECT_EQ(Cs(*m), 0x1000) << "an empty INT 1Bh vector is not called";

  m->WritePhysical32(0x1B * 4, 0x30000040);
  m->cpu.eflags = 0x0202;
  m->RunUserBreakHandler();
  EXPECT_EQ(Cs(*m), 0x3000);
  EXPECT_EQ(Ip(*m), 0x0040);
  EXPECT_EQ(m->cpu.eflags & 0x200, 0u);
  EXPECT_EQ(m->ReadPhysical16(0x7000 - 6), 0x0050);
  EXPECT_EQ(m->ReadPhysical16(0x7000 - 4), 0x1000);
  EXPECT_EQ(m->ReadPhysical16(0x7000 - 2), 0x0202);

  // Met through the INT 15h trap (a hooked intercept chaining to the BIOS)
  // the caller's frame is reused and the trap's own host IRET is cancelled.
  m->cpu.regs[x86::kEsp] = 0x7000;
  PushFrame(*m, 0x0202, 0x1000, 0x0060);
  SetCsIp(*m, 0xF000, 0x0154);
  m->RunUserBreakHandler();
  EXPECT_EQ(Cs(*m), 0x3000);
  EXPECT_EQ(Sp(*m), 0x7000 - 6);
  m->EmulateIret(0x15);
  EXPECT_EQ(Cs(*m), 0x3000);
}

TEST(BiosTrapsTest, KeyboardInterruptContinuesInTheKeyboardStub) {
  auto m = MakeBiosMachine(1);
  // Served from the vector table: a frame of the interrupted code.
  SetCsIp(*m, 0x1000, 0x0051);
  m->cpu.halted = 1;
  m->cpu.eflags = 0x0203;
  m->ServiceBiosInterrupt(0x09);
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0920);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(m->cpu.eflags & 0x300, 0u);
  EXPECT_EQ(m->ReadPhysical16(0x7000 - 6), 0x0051);
  EXPECT_EQ(m->ReadPhysical16(0x7000 - 4), 0x1000);
  EXPECT_EQ(m->ReadPhysical16(0x7000 - 2), 0x0203);
  EXPECT_FALSE(m->waitReturnFrameValid);

  // Through the trap (a guest handler chaining to F000:0124): the caller's
  // frame is the stub's, and the trap's host IRET is cancelled.
  m->cpu.regs[x86::kEsp] = 0x7000;
  PushFrame(*m, 0x0202, 0x1000, 0x0060);
  SetCsIp(*m, 0xF000, 0x0124);
  m->ServiceBiosInterrupt(0x09);
  EXPECT_EQ(Ip(*m), 0x0920);
  EXPECT_EQ(Sp(*m), 0x7000 - 6);
  m->EmulateIret(0x09);
  EXPECT_EQ(Ip(*m), 0x0920);

  // In virtual-8086 mode the processor redirects there itself.
  m->cpu.cr0 |= 1;
  m->cpu.eflags = 0x00020202;
  SetCsIp(*m, 0xF000, 0x0124);
  m->ServiceBiosInterrupt(0x09);
  EXPECT_EQ(Ip(*m), 0x0124);
}

TEST(BiosTrapsTest, HardwareInterruptServedFromTheTableEndsAHalt) {
  auto m = MakeBiosMachine(1);
  SetCsIp(*m, 0x1000, 0x0051);  // after a HLT
  m->cpu.halted = 1;
  m->ServiceBiosInterrupt(0x76);
  EXPECT_EQ(m->cpu.halted, 0);
  m->cpu.halted = 1;
  m->cpu.regs[x86::kEax] = 0;
  m->ServiceBiosInterrupt(0x16);  // a waiting read
  m->ServiceBiosInterrupt(0x77);
  EXPECT_EQ(m->cpu.halted, 1);
}

TEST(BiosTrapsTest, HostServicedHardwareVectorsRecordNoFrame) {
  auto m = MakeBiosMachine(1);
  m->cpu.keyboardWait = 1;
  m->NoteHaltedIrqEntry(m->cpu, 0x09);
  m->NoteHaltedIrqEntry(m->cpu, 0x08);
  EXPECT_FALSE(m->waitReturnFrameValid);
  m->cpu.keyboardWait = 0;
  m->NoteHaltedIrqEntry(m->cpu, 0x70);
  EXPECT_FALSE(m->waitReturnFrameValid);
  // A guest that took over IRQ 1 is a guest handler.
  m->WritePhysical32(0x09 * 4, 0x20000010);
  m->cpu.keyboardWait = 1;
  m->NoteHaltedIrqEntry(m->cpu, 0x09);
  EXPECT_TRUE(m->waitReturnFrameValid);
}

TEST(BiosTrapsTest, Virtual8086ModeLeavesInterruptEndingToTheMonitor) {
  auto m = MakeBiosMachine(1);
  m->WritePhysical32(0x1C * 4, 0x20000010);  // a guest tick hook
  m->cpu.cr0 |= 1;
  m->cpu.eflags = 0x00023202;  // VM, IOPL 3, IF
  SetCsIp(*m, 0xF000, 0x0120);
  m->ServiceBiosInterrupt(0x08);
  EXPECT_EQ(m->ReadPhysical32(0x46C), 1u) << "the tick still counts";
  EXPECT_EQ(Cs(*m), 0xF000) << "no chain to the hook from virtual-8086 mode";
  EXPECT_EQ(Ip(*m), 0x0120);
  m->ProcessKeyboardScanCode(0x1E);
  m->ServiceBiosInterrupt(0x09);
  EXPECT_EQ(m->TakeBiosKey(false), std::optional<uint16_t>(0x1E61)) << "INT 09h does nothing in virtual-8086 mode";

  // A timer trap during a waiting read is left to the processor's redirect
  // through the end-of-interrupt stub: the service pops nothing.
  m->keyboardWaitActive = true;
  m->cpu.keyboardWait = 1;
  m->parkedTrapVector = 0x16;
  const uint16_t sp = Sp(*m);
  m->ServiceBiosInterrupt(0x08);
  EXPECT_EQ(Ip(*m), 0x0120);
  EXPECT_EQ(Sp(*m), sp);
  m->keyboardWaitActive = false;
  m->cpu.keyboardWait = 0;
  m->parkedTrapVector = -1;

  // A host IRET there cannot change the I/O privilege level.
  PushFrame(*m, 0x0202, 0x1234, 0x0010);
  m->EmulateIret(0x10);
  EXPECT_EQ(m->cpu.eflags & 0x3000, 0x3000u);
  EXPECT_EQ(m->cpu.eflags & 0x00020000, 0x00020000u);
  EXPECT_EQ(Cs(*m), 0x1234);
}

// A boot sector that jumps to itself.
std::vector<uint8_t> LoopSector() { return {0xEB, 0xFE}; }

TEST(BiosTrapsTest, Int19RebootsWithoutReturningIntoTheNewMemory) {
  auto m = MakeBiosMachine(1, AdapterType::kVga, MakeFloppy(2880, LoopSector(), true));
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error));
  // Some program calls INT 19h through the trap with a frame on its stack.
  PushFrame(*m, 0x0202, 0x2000, 0x0300);
  SetCsIp(*m, 0xF000, 0x0164);
  EXPECT_TRUE(m->ServiceBiosInterrupt(0x19));
  // The processor's trap step then returns from the service.
  m->EmulateIret(0x19);
  EXPECT_EQ(Cs(*m), 0);
  EXPECT_EQ(Ip(*m), 0x7C00);
  EXPECT_EQ(Sp(*m), 0x7C00);
  EXPECT_EQ(m->ReadPhysical16(0x7C00), 0xFEEB);
  EXPECT_EQ(m->cpu.halted, 0);
  // The next host IRET is an ordinary one again.
  PushFrame(*m, 0x0202, 0x3000, 0x0400);
  m->EmulateIret(0x13);
  EXPECT_EQ(Cs(*m), 0x3000);
}

TEST(BiosTrapsTest, ACancelledIretDoesNotOutliveItsStep) {
  auto m = MakeBiosMachine(1, AdapterType::kVga, MakeFloppy(2880, LoopSector(), true));
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error));
  SetCsIp(*m, 0x2000, 0x0300);  // INT 19h served directly from an INT instruction
  EXPECT_TRUE(m->ServiceBiosInterrupt(0x19));
  m->cpu.instructions += 1;  // the step ends without a host IRET
  m->cpu.cycles += 10;
  PushFrame(*m, 0x0202, 0x3000, 0x0400);
  m->EmulateIret(0x13);
  EXPECT_EQ(Cs(*m), 0x3000);
  EXPECT_EQ(Ip(*m), 0x0400);
}

TEST(BiosTrapsTest, Int19ThatFailsAfterClearingMemoryStops) {
  auto floppy = MakeFloppy(2880, LoopSector(), true);
  auto m = MakeBiosMachine(1, AdapterType::kVga, floppy);
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error));
  // The image loses its boot sector before the reboot.
  m->floppyA = MakeFloppy(2880, {}, false);
  PushFrame(*m, 0x0202, 0x2000, 0x0300);
  SetCsIp(*m, 0xF000, 0x0164);
  EXPECT_FALSE(m->ServiceBiosInterrupt(0x19));
  m->EmulateIret(0x19);
  EXPECT_EQ(m->cpu.halted, 1);
  EXPECT_EQ(m->cpu.stopText, "The floppy image has an empty boot sector.");
  EXPECT_EQ(m->StatusText(), L"The floppy image has an empty boot sector.");
  EXPECT_EQ(m->cpu.eflags & 0x200, 0u);
}

TEST(BiosTrapsTest, Int19WithNothingToBootReturnsToTheCaller) {
  auto m = MakeBiosMachine(1);
  PushFrame(*m, 0x0202, 0x2000, 0x0300);
  SetCsIp(*m, 0xF000, 0x0164);
  m->WritePhysical16(0x2000 * 16 + 0x300, 0x1234);
  EXPECT_FALSE(m->ServiceBiosInterrupt(0x19));
  m->EmulateIret(0x19);
  EXPECT_EQ(Cs(*m), 0x2000);
  EXPECT_EQ(Ip(*m), 0x0300);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(m->ReadPhysical16(0x2000 * 16 + 0x300), 0x1234);
}

TEST(BiosTrapsTest, SoftRestartBootsAgainOrStopsWithTheReason) {
  auto m = MakeBiosMachine(1, AdapterType::kVga, MakeFloppy(2880, LoopSector(), true));
  std::wstring error;
  ASSERT_TRUE(m->Boot(true, error));
  SetCsIp(*m, 0x1234, 0x5678);
  m->softRestartPending.store(true);
  m->PerformSoftRestart();
  EXPECT_FALSE(m->IsSoftRestartPending());
  EXPECT_EQ(Cs(*m), 0);
  EXPECT_EQ(Ip(*m), 0x7C00);
  EXPECT_EQ(m->cpu.halted, 0);

  m->floppyA.reset();
  m->PerformSoftRestart();
  EXPECT_EQ(m->cpu.halted, 1);
  EXPECT_EQ(m->StatusText(), L"Mount a floppy or HDD image first.");
}

TEST(BiosTrapsTest, Win95DetectionNeedsABootAndRealModeNearTheVectorTable) {
  auto m = MakeBiosMachine(1);
  EXPECT_FALSE(m->DetectWin95SoftRestart(m->cpu, 0x0000, 0x0100)) << "no boot yet";
  m->cpu.cr0 |= 1;
  EXPECT_FALSE(m->DetectWin95SoftRestart(m->cpu, 0x0000, 0x0100)) << "protected mode";
  EXPECT_FALSE(m->IsSoftRestartPending());
}

}  // namespace
}  // namespace qel::testing
