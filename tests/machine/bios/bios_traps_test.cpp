#include <chrono>
#include <initializer_list>
#include <thread>

#include "tests/machine/bios/bios_test_support.h"

namespace qel::test_support {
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

TEST(BiosTrapsTest, RedirectToIrqStubEntersTheEoiStub) {
  auto m = MakeBiosMachine(1);
  m->cpu.halted = 1;
  m->cpu.keyboardWait = 1;
  m->RedirectToIrqStub(0x08);
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0900);
  EXPECT_EQ(m->cpu.halted, 0);
  EXPECT_EQ(m->cpu.keyboardWait, 0);
}

// Code placed at seg:off for the processor to run.
void PlaceCode(Machine& m, uint16_t seg, uint16_t off, std::initializer_list<uint8_t> bytes) {
  uint32_t at = uint32_t{seg} * 16 + off;
  for (uint8_t b : bytes) m.WritePhysical8(at++, b);
}

// Steps until the processor has left the halted wait and runs guest code at
// cs again (or the budget is spent).
void StepUntilAt(Machine& m, uint16_t cs, int budget = 64) {
  for (int i = 0; i < budget && Cs(m) != cs; ++i) m.cpu.Step();
}

// A program at 1000:0200 (HLT there) whose INT 16h hook chained to the BIOS
// entry F000:0158 with a far jump: the read waits parked on the entry, IF
// cleared by the INT that reached the hook.
void StartParkedRead(Machine& m) {
  PlaceCode(m, 0x1000, 0x0200, {0xF4});
  PushFrame(m, 0x0002, 0x1000, 0x0200);
  SetCsIp(m, 0xF000, 0x0158);
  m.cpu.eflags = 0x0002;
  m.cpu.regs[x86::kEax] = 0x0000;
  m.cpu.Step();
  ASSERT_EQ(m.cpu.keyboardWait, 1);
  ASSERT_EQ(m.parkedTrapVector, 0x16);
}

TEST(BiosTrapsTest, ParkedReadKeepsItsFrameUntilAKeyCompletesIt) {
  auto m = MakeBiosMachine(1);
  StartParkedRead(*m);
  // Met again on later steps without a key: still waiting, nothing popped.
  for (int i = 0; i < 3; ++i) {
    m->cpu.Step();
    EXPECT_EQ(m->cpu.halted, 1);
    EXPECT_EQ(Cs(*m), 0xF000);
    EXPECT_EQ(Sp(*m), 0x7000 - 6);
    EXPECT_TRUE(m->keyboardWaitActive);
  }
  // The wait runs with interrupts enabled, as a BIOS's does.
  EXPECT_NE(m->cpu.eflags & 0x200, 0u);
  m->KeyInput(0x1E, 'a');
  StepUntilAt(*m, 0x1000);
  EXPECT_EQ(Ax(*m), 0x1E61);
  EXPECT_EQ(Ip(*m), 0x0200);
  EXPECT_EQ(Sp(*m), 0x7000);
  EXPECT_EQ(m->cpu.eflags & 0x200, 0u) << "the caller's IF comes back from its frame";
  EXPECT_EQ(m->parkedTrapVector, -1);
  EXPECT_FALSE(m->keyboardWaitActive);
  // The read returned once: a later key pops nothing and changes no register.
  for (int i = 0; i < 4; ++i) m->cpu.Step();
  m->KeyInput(0x30, 'b');
  for (int i = 0; i < 8; ++i) m->cpu.Step();
  EXPECT_EQ(Ax(*m), 0x1E61);
  EXPECT_EQ(Sp(*m), 0x7000);
  EXPECT_EQ(Cs(*m), 0x1000);
}

TEST(BiosTrapsTest, TimerDuringAParkedReadReturnsIntoTheWait) {
  auto m = MakeBiosMachine(1);
  StartParkedRead(*m);
  m->RaiseIrq(0);
  for (int i = 0; i < 4; ++i) m->cpu.Step();
  EXPECT_EQ(m->ReadPhysical32(0x46C), 1u);
  EXPECT_EQ(m->pic.master.isr, 0u) << "no IRQ left in service";
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0158);
  EXPECT_EQ(Sp(*m), 0x7000 - 6);
  EXPECT_EQ(m->cpu.halted, 1);
  EXPECT_EQ(m->cpu.keyboardWait, 1);
  EXPECT_TRUE(m->keyboardWaitActive);

  m->KeyInput(0x30, 'b');
  StepUntilAt(*m, 0x1000);
  EXPECT_EQ(Ax(*m), 0x3062);
  EXPECT_EQ(Ip(*m), 0x0200);
  EXPECT_EQ(Sp(*m), 0x7000);
}

// A read made by the INT instruction itself (the vector still points into
// the BIOS) waits on the same entry, through the frame INT would have pushed.
TEST(BiosTrapsTest, DirectReadWaitsOnTheEntryAndAnswersTheLegacyKey) {
  auto m = MakeBiosMachine(1);
  PlaceCode(*m, 0x1000, 0x0100, {0xCD, 0x16, 0xF4});  // INT 16h; HLT
  SetCsIp(*m, 0x1000, 0x0100);
  m->cpu.regs[x86::kEax] = 0x0000;
  m->cpu.Step();
  EXPECT_EQ(m->cpu.keyboardWait, 1);
  EXPECT_EQ(Cs(*m), 0xF000);
  EXPECT_EQ(Ip(*m), 0x0158);
  EXPECT_EQ(m->ReadPhysical16(0x7000 - 6), 0x0102);
  // A grey arrow: function 00h answers E0h as 00h.
  m->KeyInput(0x48, 0xE0);
  StepUntilAt(*m, 0x1000);
  EXPECT_EQ(Ax(*m), 0x4800);
  EXPECT_EQ(Ip(*m), 0x0102);
  EXPECT_EQ(Sp(*m), 0x7000);
}

// The debugger's single step on a waiting read retires the BIOS entry and
// leaves the processor waiting on it, never running on past the read.
TEST(BiosTrapsTest, SingleStepDuringAWaitKeepsWaiting) {
  auto m = MakeBiosMachine(1);
  PlaceCode(*m, 0x1000, 0x0100, {0xCD, 0x16, 0xA3, 0x00, 0x05, 0xF4});  // INT 16h; MOV [500h], AX; HLT
  SetCsIp(*m, 0x1000, 0x0100);
  m->cpu.regs[x86::kEax] = 0x1000;
  m->cpu.Step();
  ASSERT_TRUE(m->keyboardWaitActive);
  for (int i = 0; i < 3; ++i) {
    const uint64_t before = m->cpu.instructions;
    m->SingleStep();
    EXPECT_EQ(m->cpu.instructions, before + 1);
    EXPECT_EQ(Cs(*m), 0xF000);
    EXPECT_EQ(m->cpu.halted, 1);
    EXPECT_EQ(m->cpu.keyboardWait, 1);
    EXPECT_TRUE(m->keyboardWaitActive);
  }
  EXPECT_EQ(m->ReadPhysical16(0x500), 0);
  m->KeyInput(0x1C, 0x0D);
  for (int i = 0; i < 8 && m->ReadPhysical16(0x500) == 0; ++i) m->SingleStep();
  EXPECT_EQ(m->ReadPhysical16(0x500), 0x1C0D);
  EXPECT_FALSE(m->keyboardWaitActive);
  EXPECT_EQ(m->cpu.keyboardWait, 0);
}

// A guest IRQ 1 handler at 2000:0000 that reads the port, ends the interrupt
// and counts at 0000:0600; an IRQ taken from the wait returns into it.
TEST(BiosTrapsTest, GuestHandlerDuringAWaitReturnsIntoIt) {
  auto m = MakeBiosMachine(1);
  PlaceCode(*m, 0x2000, 0x0000,
            {0x50, 0xE4, 0x60, 0xB0, 0x20, 0xE6, 0x20,  // push ax; in al,60h; mov al,20h; out 20h,al
             0x2E, 0xFF, 0x06, 0x00, 0x06,              // inc word [cs:600h]... (2000:0600)
             0x58, 0xCF});                              // pop ax; iret
  m->WritePhysical32(0x09 * 4, 0x20000000);
  PlaceCode(*m, 0x1000, 0x0100, {0xCD, 0x16, 0xF4});
  SetCsIp(*m, 0x1000, 0x0100);
  m->cpu.regs[x86::kEax] = 0x1000;
  m->cpu.Step();
  ASSERT_TRUE(m->keyboardWaitActive);
  // A key press: the handler runs first, then the read takes the key.
  m->KeyInput(0x1C, 0x0D);
  m->cpu.Step();
  EXPECT_EQ(Cs(*m), 0x2000) << "IRQ 1 is taken before the read completes";
  EXPECT_FALSE(m->keyboardWaitActive);
  StepUntilAt(*m, 0x1000);
  EXPECT_EQ(m->ReadPhysical16(0x20600), 1);
  EXPECT_EQ(Ax(*m), 0x1C0D);
  EXPECT_EQ(Ip(*m), 0x0102);
  EXPECT_EQ(Sp(*m), 0x7000);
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

// Real mode, then protected, then real again, and the Windows 95 restart
// probe in the vector table area: NOP, ARPL, then an invalid opcode that
// must never run.
constexpr uint16_t kRestartProbeIp = 0x0300;
constexpr uint8_t kRestartProbe[] = {
    0x0F, 0x20, 0xC0,  // mov eax, cr0
    0x0C, 0x01,        // or al, 1
    0x0F, 0x22, 0xC0,  // mov cr0, eax
    0x24, 0xFE,        // and al, 0FEh
    0x0F, 0x22, 0xC0,  // mov cr0, eax
    0x90,              // nop
    0x63,              // the restart: accepted, it ends before any ModRM byte
    0x0F, 0x0B,        // ud2
};
constexpr int kRestartProbeInstructions = 7;

std::unique_ptr<Machine> BootedAtRestartProbe() {
  auto m = MakeBiosMachine(1, AdapterType::kVga, MakeFloppy(2880, LoopSector(), true));
  std::wstring error;
  EXPECT_TRUE(m->Boot(true, error));
  for (size_t i = 0; i < sizeof kRestartProbe; ++i) {
    m->WritePhysical8(static_cast<uint32_t>(kRestartProbeIp + i), kRestartProbe[i]);
  }
  // No handler for the invalid opcode: had it run, the machine would stop.
  m->WritePhysical32(6 * 4, 0);
  m->cpu.eflags &= ~0x0200u;
  SetCsIp(*m, 0x0000, kRestartProbeIp);
  return m;
}

TEST(BiosTrapsTest, Win95RestartIsTakenBeforeTheNextSingleStep) {
  auto m = BootedAtRestartProbe();
  for (int i = 0; i < kRestartProbeInstructions; ++i) m->cpu.Step();
  EXPECT_TRUE(m->IsSoftRestartPending());
  EXPECT_EQ(m->cpu.Step(), 12);
  EXPECT_FALSE(m->IsSoftRestartPending());
  EXPECT_EQ(Cs(*m), 0);
  EXPECT_EQ(Ip(*m), 0x7C00);
  EXPECT_EQ(m->cpu.halted, 0);
}

TEST(BiosTrapsTest, Win95RestartIsTakenBeforeTheNextInstructionInTheRunLoop) {
  auto m = BootedAtRestartProbe();
  m->StartThread();
  // The restarted machine boots the sector again and loops on it. The
  // deadline only ends a hung test; a loaded host may take a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool restarted = false;
  while (!restarted && m->IsRunning() && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<MachineMutex> guard(m->machineLock);
      restarted = Cs(*m) == 0 && Ip(*m) == 0x7C00;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m->StopThread();
  EXPECT_TRUE(restarted);
  EXPECT_EQ(m->StatusText().find(L"exception"), std::wstring::npos) << m->StatusText();
  EXPECT_TRUE(m->cpu.stopText.empty()) << m->cpu.stopText;
  EXPECT_FALSE(m->IsSoftRestartPending());
}

}  // namespace
}  // namespace qel::test_support
