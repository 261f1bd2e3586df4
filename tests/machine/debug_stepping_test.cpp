// The debugger's single step across every kind of instruction boundary
// (an interrupt taken, a fault delivered, a halt ended by an interrupt, a
// repeated string instruction resumed between slices or traced by the
// guest), the recorders over a whole known program, and reads of display
// memory that leave the adapter as it was. All of it through the processor's real step.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "machine/machine.h"
#include "tests/guest_programs.h"
#include "tests/machine/machine_test_support.h"

namespace qel::test {
namespace {

using testing_support::Narrow;
using testing_support::TestClock;
using testing_support::WaitFor;


constexpr uint32_t kHandler = 0x7D00;
constexpr unsigned kLine = 5;

// A paused machine thread over a small real-mode program at 0000:7C00 with
// an interrupt handler for line 5 at 0000:7D00 that sets BX to 1234h,
// acknowledges the line and returns with AX kept. Only line 5 is unmasked.
class SteppingTest : public ::testing::Test {
 protected:
  SteppingTest() : m(1) {
    m.SetClock(&clock);
    std::wstring error;
    EXPECT_TRUE(m.Initialize(error));
  }
  ~SteppingTest() override { m.StopThread(); }

  void Start(std::initializer_list<uint8_t> code, uint32_t eflags) {
    {
      std::lock_guard<MachineMutex> guard(m.machineLock);
      std::copy(code.begin(), code.end(), m.ram.begin() + 0x7C00);
      const uint8_t handler[] = {0xBB, 0x34, 0x12,  // mov bx, 1234h
                                 0x50,              // push ax
                                 0xB0, 0x20,        // mov al, 20h
                                 0xE6, 0x20,        // out 20h, al
                                 0x58,              // pop ax
                                 0xCF};             // iret
      std::copy(std::begin(handler), std::end(handler), m.ram.begin() + kHandler);
      vector = static_cast<uint8_t>(m.pic.master.vectorBase + kLine);
      m.ram[vector * 4] = kHandler & 0xFF;
      m.ram[vector * 4 + 1] = kHandler >> 8;
      m.ram[vector * 4 + 2] = 0;
      m.ram[vector * 4 + 3] = 0;
      m.pic.master.imr = static_cast<uint8_t>(~(1u << kLine));
      m.pic.slave.imr = 0xFF;
      for (int seg = 0; seg < 6; ++seg) m.cpu.LoadRealModeSegment(seg, 0);
      m.cpu.eip = 0x7C00;
      m.cpu.regs[x86::kEsp] = 0x7000;
      m.cpu.eflags = eflags;
      m.cpu.halted = 0;
      m.cpu.FlushAddressCaches();
    }
    // Parked before the first instruction: every step below starts from
    // the state set up here, however loaded the host is.
    ASSERT_TRUE(m.StartThreadPaused());
  }

  // Puts the processor back at 0000:7C00 with the given registers while the
  // thread is parked.
  void Restart(uint32_t eip, std::initializer_list<std::pair<int, uint32_t>> registers) {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    m.cpu.eip = eip;
    for (const auto& [reg, value] : registers) m.cpu.regs[reg] = value;
    m.cpu.FlushAddressCaches();
  }

  void Step() {
    std::wstring error;
    ASSERT_TRUE(m.SingleStep(error)) << Narrow(error);
    EXPECT_EQ(m.GetDebugSnapshot().breakMessage, L"Single step - one guest instruction");
  }

  uint16_t Reg(int reg) { return static_cast<uint16_t>(m.cpu.regs[reg]); }
  uint16_t StackWord(uint32_t index) {
    const uint32_t at = (m.cpu.regs[x86::kEsp] & 0xFFFF) + 2 * index;
    return static_cast<uint16_t>(m.ram[at] | m.ram[at + 1] << 8);
  }

  TestClock clock;
  Machine m;
  uint8_t vector = 0;
};

TEST_F(SteppingTest, InterruptTakenOnAStepLandsAfterTheHandlersFirstInstruction) {
  Start({0x40, 0xEB, 0xFD}, 0x202);  // inc ax; jmp back (interrupts on)
  Restart(0x7C00, {{x86::kEax, 0}, {x86::kEbx, 0}});
  m.RaiseIrq(kLine);
  const uint64_t taken = m.irqCounters[kLine].load();
  const uint64_t retired = m.cpu.instructions;
  Step();
  // The interrupt came first and does not count; the handler's first
  // instruction is the one the step retired.
  EXPECT_EQ(m.cpu.instructions, retired + 1);
  EXPECT_EQ(m.cpu.eip, kHandler + 3);
  EXPECT_EQ(Reg(x86::kEbx), 0x1234);
  EXPECT_EQ(Reg(x86::kEax), 0) << "the interrupted instruction ran";
  EXPECT_EQ(StackWord(0), 0x7C00) << "return address";
  EXPECT_EQ(StackWord(2) & 0x200, 0x200) << "saved interrupt flag";
  EXPECT_EQ(m.irqCounters[kLine].load(), taken + 1);
  EXPECT_TRUE(m.pic.master.isr & (1u << kLine));
  // Five more steps end the handler and return to the interrupted loop.
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(m.cpu.eip, 0x7C00u);
  EXPECT_EQ(m.pic.master.isr, 0);
  Step();
  EXPECT_EQ(Reg(x86::kEax), 1);
}

TEST_F(SteppingTest, HaltEndedByAPendingInterruptRunsTheHandler) {
  Start({0xF4, 0x40, 0xEB, 0xFC}, 0x202);  // hlt; inc ax; jmp back to the hlt
  {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    m.cpu.eip = 0x7C01;  // parked just after the HLT, as a halted processor is
    m.cpu.halted = 1;
    m.cpu.regs[x86::kEax] = 0;
    m.cpu.regs[x86::kEbx] = 0;
  }
  m.RaiseIrq(kLine);
  Step();
  EXPECT_EQ(m.cpu.halted, 0);
  EXPECT_EQ(Reg(x86::kEbx), 0x1234) << "the interrupt behind the halt was lost";
  EXPECT_EQ(StackWord(0), 0x7C01);
  EXPECT_EQ(Reg(x86::kEax), 0);
}

TEST_F(SteppingTest, FaultDeliveredOnAStepStopsAtTheHandlerEntry) {
  // div bl with BL = 0; the divide-error handler at 7D80h sets CX and steps
  // the return address over the DIV.
  Start({0xF6, 0xF3, 0x40, 0xEB, 0xFD}, 0x002);
  {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    const uint8_t handler[] = {0xB9, 0x21, 0x43,        // mov cx, 4321h
                               0x55, 0x89, 0xE5,        // push bp; mov bp, sp
                               0x83, 0x46, 0x02, 0x02,  // add word [bp+2], 2
                               0x5D, 0xCF};             // pop bp; iret
    std::copy(std::begin(handler), std::end(handler), m.ram.begin() + 0x7D80);
    m.ram[0] = 0x80;
    m.ram[1] = 0x7D;
    m.ram[2] = m.ram[3] = 0;
    m.cpu.regs[x86::kEax] = 0x0077;
    m.cpu.regs[x86::kEbx] = 0;
    m.cpu.regs[x86::kEcx] = 0;
    m.cpu.FlushAddressCaches();
  }
  const uint64_t retired = m.cpu.instructions;
  Step();
  // The delivery is the step's unit: the DIV did not complete, the frame
  // points at it, and the handler has not started.
  EXPECT_EQ(m.cpu.instructions, retired + 1);
  EXPECT_EQ(m.cpu.eip, 0x7D80u);
  EXPECT_EQ(StackWord(0), 0x7C00);
  EXPECT_EQ(Reg(x86::kEax), 0x0077);
  EXPECT_EQ(Reg(x86::kEcx), 0);
  Step();
  EXPECT_EQ(Reg(x86::kEcx), 0x4321);
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(m.cpu.eip, 0x7C02u) << "the handler returns past the DIV";
  Step();
  EXPECT_EQ(Reg(x86::kEax), 0x0078);
}

TEST_F(SteppingTest, RepeatedStringResumesMidWayAcrossAnInterrupt) {
  // rep stosb of 40000 bytes of 5Ah to 1000:0000, then inc ax.
  Start({0xF3, 0xAA, 0x40, 0xEB, 0xFD}, 0x202);
  {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    m.cpu.LoadRealModeSegment(x86::kEs, 0x1000);
    m.cpu.regs[x86::kEax] = 0x5A;
    m.cpu.regs[x86::kEcx] = 40000;
    m.cpu.regs[x86::kEdi] = 0;
    m.cpu.regs[x86::kEbx] = 0;
    m.cpu.FlushAddressCaches();
  }
  Step();
  const uint16_t left = Reg(x86::kEcx);
  ASSERT_GT(left, 0) << "the string ran whole in one step";
  ASSERT_LT(left, 40000);
  EXPECT_EQ(m.cpu.eip, 0x7C00u) << "a partly done string stays on its prefix";
  EXPECT_EQ(Reg(x86::kEdi), 40000 - left);

  // An interrupt between two slices is taken with the string's own address
  // as the return address, and the string goes on after the handler.
  m.RaiseIrq(kLine);
  Step();
  EXPECT_EQ(Reg(x86::kEbx), 0x1234);
  EXPECT_EQ(StackWord(0), 0x7C00);
  EXPECT_EQ(Reg(x86::kEcx), left) << "the interrupt ran string iterations";
  for (int i = 0; i < 5; ++i) Step();
  ASSERT_EQ(m.cpu.eip, 0x7C00u);
  for (int i = 0; i < 8 && m.cpu.eip == 0x7C00u; ++i) Step();
  EXPECT_EQ(m.cpu.eip, 0x7C02u);
  EXPECT_EQ(Reg(x86::kEcx), 0);
  EXPECT_EQ(Reg(x86::kEdi), 40000 % 65536);
  const auto begin = m.ram.begin() + 0x10000;
  EXPECT_EQ(std::count(begin, begin + 40000, 0x5A), 40000);
  EXPECT_EQ(m.ram[0x10000 + 40000], 0);
  EXPECT_EQ(Reg(x86::kEax), 0x5A) << "the instruction after the string has not run yet";
}

// The debugger's step runs a short repeated string whole; when the guest
// itself traces it with TF, each step is one element and the guest's
// single-step trap, which lands at the trap handler with the string's own
// address to return to.
TEST_F(SteppingTest, ShortRepeatedStringIsOneStepUnlessTheGuestTracesIt) {
  constexpr uint32_t kTrapHandler = 0x7D20;
  // rep movsb, then inc ax; jmp back.
  Start({0xF3, 0xA4, 0x40, 0xEB, 0xFD}, 0x002);
  auto restart = [&](uint32_t eflags) {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    m.ram[kTrapHandler] = 0xCF;  // iret
    m.ram[4] = kTrapHandler & 0xFF;
    m.ram[5] = kTrapHandler >> 8;
    m.ram[6] = 0;
    m.ram[7] = 0;
    m.cpu.eip = 0x7C00;
    m.cpu.eflags = eflags;
    m.cpu.regs[x86::kEcx] = 6;
    m.cpu.regs[x86::kEsi] = 0x1000;
    m.cpu.regs[x86::kEdi] = 0x2000;
    m.cpu.regs[x86::kEsp] = 0x7000;
    m.cpu.FlushAddressCaches();
  };
  restart(0x002);
  Step();
  EXPECT_EQ(m.cpu.eip, 0x7C02u);
  EXPECT_EQ(Reg(x86::kEcx), 0);
  EXPECT_EQ(Reg(x86::kEdi), 0x2006);

  restart(0x102);
  Step();
  EXPECT_EQ(m.cpu.eip, kTrapHandler);
  EXPECT_EQ(Reg(x86::kEcx), 5);
  EXPECT_EQ(StackWord(0), 0x7C00);
  Step();
  EXPECT_EQ(m.cpu.eip, 0x7C00u) << "the handler's IRET returns to the string";
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_EQ(m.cpu.eip, 0x7C02u) << "five more elements, each with its trap and IRET";
  EXPECT_EQ(Reg(x86::kEcx), 0);
  EXPECT_EQ(Reg(x86::kEdi), 0x2006);
}

TEST_F(SteppingTest, BreakpointAfterAFarJumpStopsAtTheNewCodeSegment) {
  Start({0xEA, 0x10, 0x00, 0x00, 0x08}, 0x002);  // jmp 0800:0010
  {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    const uint8_t loop[] = {0x40, 0xEB, 0xFD};  // 8010h: inc ax; jmp back
    std::copy(std::begin(loop), std::end(loop), m.ram.begin() + 0x8010);
    m.cpu.regs[x86::kEax] = 0;
  }
  std::wstring error;
  ASSERT_TRUE(m.AddBreakpoint(0x8010, error));
  m.ContinueExecution();
  ASSERT_TRUE(WaitFor([this] { return m.IsInspectable() && !m.GetDebugSnapshot().breakMessage.empty(); }));
  EXPECT_EQ(m.GetDebugSnapshot().breakMessage, L"Breakpoint hit at linear 00008010 (0800:00000010)");
  EXPECT_EQ(m.cpu.selectors[x86::kCs], 0x0800);
  EXPECT_EQ(Reg(x86::kEax), 0);
  // Run from the breakpoint: the instruction there runs once, and the loop
  // comes back to it.
  m.ContinueExecution();
  ASSERT_TRUE(WaitFor([this] { return m.IsInspectable() && !m.GetDebugSnapshot().breakMessage.empty(); }));
  EXPECT_EQ(Reg(x86::kEax), 1);
  EXPECT_EQ(m.cpu.eip, 0x10u);
  m.RemoveBreakpoint(0x8010);
}

// ---- the recorders over a whole program ----

TEST(RecorderProgram, PageCountsAndCallEdgesMatchTheProgram) {
  const std::vector<uint8_t> code = test_support::ReadGuestProgram("recorder_calls.bin");
  ASSERT_FALSE(code.empty());
  Machine m(1);
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error));
  std::copy(code.begin(), code.end(), m.ram.begin() + 0x7C00);
  m.ram[0x3000] = 0x99;
  for (int seg = 0; seg < 6; ++seg) m.cpu.LoadRealModeSegment(seg, 0);
  m.cpu.eip = 0x7C00;
  m.cpu.eflags = 0x002;
  m.cpu.halted = 0;
  m.ResetPageActivity();
  m.ResetCallTrace();
  m.SetPageTracking(true);
  m.SetCallTracing(true);
  const uint64_t before = m.cpu.instructions;
  for (int i = 0; i < 1000 && !m.cpu.halted; ++i) m.cpu.Step();
  ASSERT_TRUE(m.cpu.halted);
  ASSERT_TRUE(m.cpu.stopText.empty()) << m.cpu.stopText;
  m.SetPageTracking(false);
  m.SetCallTracing(false);
  const uint64_t retired = m.cpu.instructions - before;
  // 5 to set up, 10 x (call, 3 in sub, loop), then mov, call, 3 in sub,
  // call far, inc, retf and the hlt.
  EXPECT_EQ(retired, 64u);

  const std::vector<PageActivity> pages = m.CopyPageActivity();
  ASSERT_EQ(pages.size(), 256u);
  EXPECT_EQ(pages[7].executes, retired) << "every instruction lies in page 7";
  EXPECT_EQ(pages[7].lastExecutor, 0x7C1Bu) << "the hlt";
  EXPECT_EQ(pages[3].reads, 11u);
  EXPECT_EQ(pages[3].writes, 0u);
  EXPECT_EQ(pages[3].lastReader, 0x7C1Cu);
  // The word at 4FFFh counts once on each page it touches.
  EXPECT_EQ(pages[4].reads, 1u);
  EXPECT_EQ(pages[4].writes, 1u);
  EXPECT_EQ(pages[5].reads, 1u);
  EXPECT_EQ(pages[5].writes, 12u);
  EXPECT_EQ(pages[5].lastWriter, 0x7C23u);
  // Twelve return addresses pushed (the far call pushes two words) and
  // popped.
  EXPECT_EQ(pages[6].writes, 13u);
  EXPECT_EQ(pages[6].reads, 13u);
  for (uint32_t page : {0u, 1u, 2u, 8u, 16u}) {
    EXPECT_EQ(pages[page].reads + pages[page].writes + pages[page].executes, 0u) << "page " << page;
  }
  EXPECT_EQ(m.ram[0x5000], 0x99);

  std::vector<CallEdge> edges;
  ASSERT_TRUE(m.CopyCallEdges(edges, error)) << Narrow(error);
  ASSERT_EQ(edges.size(), 3u);
  struct Expected {
    uint32_t caller, target;
    uint64_t count;
    uint8_t indirect, far;
  };
  const Expected expected[] = {{0x7C0C, 0x7C1C, 10, 0, 0}, {0x7C14, 0x7C1C, 1, 1, 0}, {0x7C16, 0x7C23, 1, 0, 1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(edges[i].callerLinear, expected[i].caller) << i;
    EXPECT_EQ(edges[i].targetLinear, expected[i].target) << i;
    EXPECT_EQ(edges[i].count, expected[i].count) << i;
    EXPECT_EQ(edges[i].indirect, expected[i].indirect) << i;
    EXPECT_EQ(edges[i].far, expected[i].far) << i;
    EXPECT_EQ(edges[i].callerPhysical, expected[i].caller) << i;
    EXPECT_EQ(edges[i].targetCs, 0) << i;
  }
  std::vector<ExecutionContext> contexts;
  ASSERT_TRUE(m.CopyExecutionContexts(contexts, error));
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].instructions, retired);
}

// ---- display memory seen by the debugger ----

TEST(DebuggerDisplayReads, PlanarReadsLeaveTheLatchesAsTheyWere) {
  Machine m(1);
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error));
  ASSERT_TRUE(m.video.SetBiosMode(0x12));
  // Four planes with different bytes at offset 10h, read map 2.
  for (uint32_t plane = 0; plane < 4; ++plane) m.video.planes[(0x10u << 2) | plane] = static_cast<uint8_t>(0xA0 + plane);
  m.video.gr[4] = 2;
  m.video.gr[5] = 0;
  m.video.latches = 0x11223344;
  uint8_t bytes[4] = {};
  ASSERT_TRUE(m.DebugReadMemory(0xA000F, false, bytes, 4, error)) << Narrow(error);
  EXPECT_EQ(bytes[1], 0xA2) << "the byte of the selected plane";
  EXPECT_EQ(m.video.latches, 0x11223344u);
  // A guest read of the same byte loads the latches: the peek is the only
  // difference.
  EXPECT_EQ(m.ReadPhysical8(0xA0010), 0xA2);
  EXPECT_EQ(m.video.latches, 0xA3A2A1A0u);
}

TEST(DebuggerDisplayReads, RegisterWindowsAreNotReadThrough) {
  Machine m(4);
  std::wstring error;
  ASSERT_TRUE(m.Initialize(error));
  ASSERT_TRUE(m.Reconfigure(4, 3, error)) << Narrow(error);
  // Unlock the S3 registers and open the memory-mapped registers at A8000h.
  for (const auto& [index, value] : {std::pair<uint8_t, uint8_t>{0x38, 0x48}, {0x39, 0xA5}, {0x53, 0x10}}) {
    m.WritePort(0x3D4, index, 1);
    m.WritePort(0x3D5, value, 1);
  }
  ASSERT_GE(m.video.OldMmioOffset(0xA0000 + 0xBEE9), 0);
  m.WritePort(0xBEE8, 0xF002, 2);  // read select 2
  const uint8_t select = m.video.readSelect;
  const uint8_t flipFlop = m.video.arFlipFlop;
  const uint64_t statusReads = m.video.statusReads;
  m.video.arFlipFlop = 1;
  uint8_t bytes[4] = {};
  ASSERT_TRUE(m.DebugReadMemory(0xA0000 + 0xBEE8, false, bytes, 2, error)) << Narrow(error);
  ASSERT_TRUE(m.DebugReadMemory(0xA0000 + 0x83DA, false, bytes + 2, 1, error)) << Narrow(error);
  EXPECT_EQ(m.video.readSelect, select) << "the multifunction read stepped on";
  EXPECT_EQ(m.video.arFlipFlop, 1) << "the status read reset the attribute flip-flop";
  EXPECT_EQ(m.video.statusReads, statusReads);
  (void)flipFlop;
  // The guest's own read through the window does step the index on.
  m.ReadPhysical8(0xA0000 + 0xBEE9);
  EXPECT_NE(m.video.readSelect, select);
}

}  // namespace
}  // namespace qel::test
