// The INT 33h mouse driver: guest programs that call its functions and take
// its event callbacks through the real processor, and host-level cases for
// the pointer mapping, the pending event and the callback's guards.
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <thread>

#include "tests/guest_programs.h"
#include "tests/machine/bios/bios_test_support.h"

namespace qel::test_support {
namespace {

// What the machine thread's state looks like to the callback injection.
void MarkRunning(Machine& machine) {
  machine.running.store(true);
  machine.stopRequested.store(false);
}

// A booted guest stepped by hand. The run loop's periodic mouse work (the
// serial pump and the callback injection) runs every 500 steps, with the
// machine marked running as the machine thread would have it.
class MouseGuestTest : public ::testing::Test {
 protected:
  void Boot(const char* name) {
    const std::vector<uint8_t> code = ReadGuestProgram(name);
    ASSERT_TRUE(!code.empty() && code.size() % kSectorSize == 0) << name;
    machine = MakeBiosMachine(2, AdapterType::kVga, MakeFloppy(2880, code, true));
    std::wstring error;
    ASSERT_TRUE(machine->Boot(true, error));
    MarkRunning(*machine);
  }

  bool RunUntil(const std::function<bool()>& done, uint64_t maxSteps = 2'000'000) {
    for (uint64_t step = 0; step < maxSteps; ++step) {
      if (done()) return true;
      machine->cpu.Step();
      if (step % 500 == 499) {
        machine->PumpSerialMouse();
        machine->InjectMouseCallback();
      }
      if (!machine->cpu.stopText.empty()) {
        ADD_FAILURE() << "processor stopped: " << machine->cpu.stopText;
        return false;
      }
    }
    return done();
  }

  uint16_t Word(uint32_t address) { return machine->ReadPhysical16(address); }

  // A program waits in INT 16h for a key that only its mouse handler
  // stores: the handler is called while the read waits, and the read, served
  // again when the handler returns, takes the key through its own frame.
  void ClickStoresTheAwaitedKey() {
    ASSERT_TRUE(RunUntil([this] { return Word(0x4F0) == 1 && machine->keyboardWaitActive; }))
        << "the read did not wait";
    machine->PointerInput(0.5, 0.5, 1, false);
    ASSERT_TRUE(RunUntil([this] { return Word(0x504) == 0x600D; })) << "the read did not end";
    EXPECT_EQ(Word(0x500), 0x2E63);
    EXPECT_EQ(Word(0x502), 0x7C00) << "the read returned through its own frame";
    EXPECT_EQ(Word(0x510), 1) << "handler calls";
    EXPECT_FALSE(machine->mouseCallbackActive);
    EXPECT_TRUE(machine->biosKeyQueue.empty());
  }

  std::unique_ptr<Machine> machine;
};

TEST_F(MouseGuestTest, FunctionTableThroughInt33) {
  Boot("mouse_functions.bin");
  struct Phase {
    double x, y;
    uint8_t buttons;
  };
  const Phase phases[] = {{1.0, 0.5, 1}, {0.0, 0.0, 0}, {0.0, 0.5, 0}};
  for (uint16_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(RunUntil([&] { return Word(0x4F0) == n; })) << "phase " << n << " not reached";
    const Phase& p = phases[n - 1];
    machine->PointerInput(p.x, p.y, p.buttons, false);
    machine->WritePhysical16(0x4F2, n);
  }
  ASSERT_TRUE(RunUntil([&] { return Word(0x4FE) == 0x600D; })) << "the program did not finish";

  struct Row {
    const char* what;
    uint16_t expected;
  };
  const Row rows[] = {
      {"00h AX", 0xFFFF},       {"00h BX buttons", 3},    {"24h BX version", 0x0800},
      {"24h CX type", 0x0400},  {"15h BX size", 64},      {"03h x in range", 320},
      {"04h x clamped", 100},   {"04h y clamped", 199},   {"03h buttons", 1},
      {"03h x", 600},           {"03h y", 100},           {"05h AX buttons", 1},
      {"05h count", 1},         {"05h x", 600},           {"05h y", 100},
      {"05h count cleared", 0}, {"0Bh x mickeys", 500},   {"0Bh y mickeys", 0xFF3A},
      {"0Bh cleared", 0},       {"06h middle count", 0},  {"06h AX buttons", 0},
      {"06h count", 1},         {"06h x", 100},           {"06h y", 0},
      {"1Bh speed x", 1},       {"1Bh speed y", 100},     {"1Bh threshold", 7},
      {"0Bh x after ratio 1", 0xFE0C}, {"0Bh y after ratio 32", 200},
      {"17h x", 320},           {"17h y", 100},           {"13h threshold", 64},
      {"1Eh page", 3},          {"25h AX", 0x25},         {"25h BX", 0x1234},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(Word(0x500 + 2 * static_cast<uint32_t>(i)), rows[i].expected) << rows[i].what;
  }
  const uint16_t saved[8] = {320, 100, 0, 639, 0, 199, 0, 0};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Word(0x600 + 2 * i), saved[i]) << "16h word " << i;
}

TEST_F(MouseGuestTest, HandlerIsCalledWithTheEventAndTheLoopResumesUntouched) {
  Boot("mouse_handler.bin");
  ASSERT_TRUE(RunUntil([&] { return Word(0x4F0) == 1; })) << "the handler was not installed";
  // Two inputs before the run loop comes round: one call with both.
  machine->PointerInput(0.5, 0.25, 1, false);   // 320,50: 100 mickeys up, left pressed
  machine->PointerInput(0.75, 0.25, 3, false);  // 479,50: 159 right, right pressed
  ASSERT_TRUE(RunUntil([&] { return Word(0x520) == 1 && !machine->mouseCallbackActive; }));
  machine->PointerInput(0.75, 0.25, 0, false);  // both released
  ASSERT_TRUE(RunUntil([&] { return Word(0x4FE) != 0; }));
  EXPECT_EQ(Word(0x4FE), 0x600D) << "a register, a flag or the stack changed under the loop";
  EXPECT_EQ(machine->mouseCallbackCount, 2u);

  const uint16_t first[6] = {0x0B, 3, 479, 50, 159, 0xFF9C};
  const uint16_t second[6] = {0x14, 0, 479, 50, 0, 0};
  const char* names[6] = {"AX events", "BX buttons", "CX x", "DX y", "SI mickeys", "DI mickeys"};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Word(0x540 + 2 * i), first[i]) << "first call " << names[i];
    EXPECT_EQ(Word(0x550 + 2 * i), second[i]) << "second call " << names[i];
  }
}

TEST_F(MouseGuestTest, HandlerRunsWhileAKeyboardReadWaits) {
  Boot("bios_mouse_wait.bin");
  ClickStoresTheAwaitedKey();
}

// The same program as a virtual-8086 task under a monitor that reflects its
// interrupts, as EMM386 does: the handler is called in the task.
TEST_F(MouseGuestTest, HandlerRunsInAVirtual8086Task) {
  Boot("bios_mouse_wait_v86.bin");
  ASSERT_TRUE(RunUntil([this] { return (machine->cpu.eflags & 0x00020000) != 0; }, 100'000)) << "no V86 task";
  ClickStoresTheAwaitedKey();
  // The program's final HLT faults into the monitor, which stops there.
  ASSERT_TRUE(RunUntil([this] { return Word(0x520) == 1; }, 100'000));
  EXPECT_EQ(Word(0x524), 0) << "the monitor stopped at a fault in the program's segment";
}

// ---- host-level cases ----

class MouseDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = MakeBiosMachine();
    Call(0x0000);
    SetCsIp(*machine, 0x1000, 0x0100);
    machine->cpu.instructions = 100;  // well past the SS load of the set-up
  }

  void Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    x86::Cpu& cpu = machine->cpu;
    cpu.regs[x86::kEax] = ax;
    cpu.regs[x86::kEbx] = bx;
    cpu.regs[x86::kEcx] = cx;
    cpu.regs[x86::kEdx] = dx;
    machine->ServiceMouseInt33();
  }

  void InstallHandler(uint16_t segment, uint16_t offset, uint16_t mask = 0x7F) {
    machine->cpu.LoadRealModeSegment(x86::kEs, segment);
    Call(0x000C, 0, mask, offset);
  }

  std::unique_ptr<Machine> machine;
};

TEST_F(MouseDriverTest, ResetRangeFollowsTheVideoModeAndTheCornerMapsToItsEnd) {
  struct Case {
    uint8_t mode;
    int32_t maxY;
  };
  for (const Case c : {Case{0x03, 199}, Case{0x10, 349}, Case{0x12, 479}, Case{0x13, 199}}) {
    machine->WritePhysical8(0x449, c.mode);
    Call(0x0000);
    machine->PointerInput(1.0, 1.0, 0, false);
    EXPECT_EQ(machine->mouseX, 639) << std::hex << int{c.mode};
    EXPECT_EQ(machine->mouseY, c.maxY) << std::hex << int{c.mode};
  }
}

TEST_F(MouseDriverTest, MickeysFollowTheRatios) {
  machine->PointerInput(0.0, 0.0, 0, false);
  Call(0x000B);
  // 8 pixels right and 8 down: the default ratios 8 and 16 give 8 and 16.
  machine->PointerInput(8.0 / 639.0, 8.0 / 199.0, 0, false);
  Call(0x000B);
  EXPECT_EQ(machine->cpu.regs[x86::kEcx] & 0xFFFF, 8u);
  EXPECT_EQ(machine->cpu.regs[x86::kEdx] & 0xFFFF, 16u);
}

TEST_F(MouseDriverTest, HostileInputIsClampedAndCountersStayInRange) {
  Call(0x000F, 0, 0xFFFF, 0xFFFF);  // the largest ratios
  for (int i = 0; i < 200; ++i) {
    machine->PointerInput(i % 2 ? 1.0 : 0.0, i % 2 ? 1.0 : 0.0, static_cast<uint8_t>(i), i % 7 == 0);
  }
  machine->PointerInput(std::nan(""), -1e300, 0xFF, false);
  EXPECT_EQ(machine->mouseX, 0);
  EXPECT_EQ(machine->mouseY, 0);
  EXPECT_EQ(machine->mouseButtons, 7);
  EXPECT_GE(machine->mouseMickeysX, -32768);
  EXPECT_LE(machine->mouseMickeysX, 32767);
  Call(0x001A, 0, 500, 0);
  EXPECT_EQ(machine->mouseSpeedX, 1u);
  EXPECT_EQ(machine->mouseSpeedY, 100u);
  // A saved state with the range reversed and the position far outside.
  const uint16_t words[8] = {0xFFFF, 0xFFFF, 600, 100, 50, 10, 0xFFFF, 0x8000};
  for (uint32_t i = 0; i < 8; ++i) machine->WritePhysical16(0x700 + 2 * i, words[i]);
  machine->cpu.LoadRealModeSegment(x86::kEs, 0);
  Call(0x0017, 0, 0, 0x700);
  EXPECT_EQ(machine->mouseButtons, 7);
  EXPECT_EQ(machine->mouseCursorCount, -32768);
  machine->PointerInput(0.5, 0.5, 0, false);  // a reversed range still maps without fault
}

TEST_F(MouseDriverTest, EventsWaitForAHandlerAndMerge) {
  MarkRunning(*machine);
  // No handler: nothing is recorded.
  machine->PointerInput(0.1, 0.1, 1, false);
  EXPECT_FALSE(machine->mousePendingValid);
  // A recorded event stays while the handler is removed, and is delivered
  // once one is installed again.
  InstallHandler(0x2000, 0x0010);
  machine->PointerInput(0.2, 0.1, 0, false);
  ASSERT_TRUE(machine->mousePendingValid);
  InstallHandler(0, 0);
  machine->InjectMouseCallback();
  EXPECT_FALSE(machine->mouseCallbackActive);
  EXPECT_TRUE(machine->mousePendingValid);
  InstallHandler(0x2000, 0x0010);
  machine->InjectMouseCallback();
  EXPECT_TRUE(machine->mouseCallbackActive);
  EXPECT_EQ(Cs(*machine), 0x2000);
  EXPECT_EQ(Ip(*machine), 0x0010);
  EXPECT_EQ(Ax(*machine), 0x05);  // motion and left release
}

TEST_F(MouseDriverTest, CallbackGoesInOnlyWhereTheGuestCanTakeAFarCall) {
  MarkRunning(*machine);
  InstallHandler(0x2000, 0x0010);
  struct Case {
    const char* name;
    std::function<void(Machine&)> arrange;
  };
  const Case refused[] = {
      {"interrupts disabled", [](Machine& m) { m.cpu.eflags &= ~0x200u; }},
      {"protected mode", [](Machine& m) { m.cpu.cr0 |= 1; }},
      {"after a load of SS", [](Machine& m) { m.cpu.interruptShadow = static_cast<int64_t>(m.cpu.instructions); }},
      {"machine not running", [](Machine& m) { m.running.store(false); }},
  };
  for (const Case& c : refused) {
    SetUp();
    MarkRunning(*machine);
    InstallHandler(0x2000, 0x0010);
    machine->PointerInput(0.3, 0.3, 1, false);
    c.arrange(*machine);
    machine->InjectMouseCallback();
    EXPECT_FALSE(machine->mouseCallbackActive) << c.name;
    EXPECT_TRUE(machine->mousePendingValid) << c.name;
    EXPECT_EQ(Cs(*machine), 0x1000) << c.name;
  }
}

// Under a monitor the stack page of the virtual-8086 task may be absent: the
// call does not go in, nothing changes, and the event waits.
TEST_F(MouseDriverTest, AbsentStackPageInAVirtual8086TaskLeavesTheEventPending) {
  MarkRunning(*machine);
  InstallHandler(0x2000, 0x0010);
  machine->PointerInput(0.3, 0.3, 1, false);
  x86::Cpu& cpu = machine->cpu;
  constexpr uint32_t kDirectory = 0x10000;  // every entry absent
  for (uint32_t i = 0; i < 4096; i += 4) machine->WritePhysical32(kDirectory + i, 0);
  cpu.cr3 = kDirectory;
  cpu.WriteCr0(cpu.cr0 | 0x80000001u);
  cpu.eflags |= 0x00020200u;  // VM, IF
  cpu.FlushAddressCaches();
  const uint32_t sp = cpu.regs[x86::kEsp];
  machine->InjectMouseCallback();
  EXPECT_FALSE(machine->mouseCallbackActive);
  EXPECT_TRUE(machine->mousePendingValid);
  EXPECT_EQ(Cs(*machine), 0x1000);
  EXPECT_EQ(cpu.regs[x86::kEsp], sp);
  EXPECT_TRUE(cpu.stopText.empty());
}

TEST_F(MouseDriverTest, AHandlerThatNeverReturnsStopsFurtherCallsWithoutQueueing) {
  MarkRunning(*machine);
  InstallHandler(0x2000, 0x0010);
  machine->PointerInput(0.3, 0.3, 1, false);
  const uint16_t sp = Sp(*machine);
  machine->InjectMouseCallback();
  ASSERT_TRUE(machine->mouseCallbackActive);
  EXPECT_EQ(Sp(*machine), static_cast<uint16_t>(sp - 4));
  EXPECT_EQ(machine->ReadPhysical16(machine->cpu.segs[x86::kSs].base + Sp(*machine)), 0x0F00);
  EXPECT_EQ(machine->ReadPhysical16(machine->cpu.segs[x86::kSs].base + Sp(*machine) + 2), 0xF000);
  for (int i = 0; i < 10000; ++i) {
    machine->PointerInput((i % 640) / 639.0, 0.5, static_cast<uint8_t>(i & 1), false);
    machine->InjectMouseCallback();
  }
  EXPECT_EQ(machine->mouseCallbackCount, 1u);
  EXPECT_TRUE(machine->mousePendingValid);
  EXPECT_GE(machine->mousePendingMickeysX, -32768);
  EXPECT_LE(machine->mousePendingMickeysX, 32767);
  // A reset from inside the handler keeps the call's way back.
  Call(0x0000);
  EXPECT_TRUE(machine->IsMouseCallbackReturn(0xF000, 0x0F00));
  machine->RestoreAfterMouseCallback();
  EXPECT_EQ(Cs(*machine), 0x1000);
  EXPECT_EQ(Sp(*machine), sp);
}

TEST_F(MouseDriverTest, ClearedVectorComesBackOnTheNextInput) {
  for (uint32_t target : {0u, 0x500u}) {
    machine->WritePhysical16(0x33 * 4, static_cast<uint16_t>(target));
    machine->WritePhysical16(0x33 * 4 + 2, 0);
    machine->WritePhysical8(0x500, 0xCB);  // RETF
    machine->PointerInput(0.5, 0.5, 0, false);
    EXPECT_EQ(machine->ReadPhysical16(0x33 * 4), 0x01CC) << target;
    EXPECT_EQ(machine->ReadPhysical16(0x33 * 4 + 2), 0xF000) << target;
  }
  // A vector into a real handler is left alone.
  machine->WritePhysical16(0x33 * 4, 0x0500);
  machine->WritePhysical8(0x500, 0x55);
  machine->PointerInput(0.5, 0.5, 0, false);
  EXPECT_EQ(machine->ReadPhysical16(0x33 * 4), 0x0500);
}

TEST_F(MouseDriverTest, FrameSnapshotCarriesThePointer) {
  EXPECT_FALSE(machine->SnapshotFrame().pointerVisible);
  Call(0x0001);
  machine->PointerInput(0.25, 1.0, 2, false);
  const FrameSnapshot snapshot = machine->SnapshotFrame();
  EXPECT_TRUE(snapshot.pointerVisible);
  EXPECT_EQ(snapshot.pointerX, 160);
  EXPECT_EQ(snapshot.pointerY, 199);
  EXPECT_EQ(snapshot.buttons, 2);
  Call(0x0002);
  EXPECT_FALSE(machine->SnapshotFrame().pointerVisible);
}

TEST_F(MouseDriverTest, HandlerSwapReturnsTheOldOne) {
  InstallHandler(0x2000, 0x0010, 0x1F);
  machine->cpu.LoadRealModeSegment(x86::kEs, 0x3000);
  Call(0x0014, 0, 0x02, 0x0020);
  EXPECT_EQ(machine->cpu.regs[x86::kEcx] & 0xFFFF, 0x1Fu);
  EXPECT_EQ(machine->cpu.selectors[x86::kEs], 0x2000);
  EXPECT_EQ(machine->cpu.segs[x86::kEs].base, 0x20000u);
  EXPECT_EQ(machine->cpu.regs[x86::kEdx] & 0xFFFF, 0x10u);
  EXPECT_EQ(machine->mouseHandlerSegment, 0x3000);
  EXPECT_EQ(machine->mouseHandlerOffset, 0x0020);
  EXPECT_EQ(machine->mouseCallMask, 0x02);
}

// The same guest on the machine thread: the run loop delivers the pending
// event between its chunks of steps.
TEST(MouseRunLoopTest, RunLoopCallsTheHandler) {
  const std::vector<uint8_t> code = ReadGuestProgram("mouse_handler.bin");
  ASSERT_EQ(code.size(), kSectorSize);
  auto machine = MakeBiosMachine(2, AdapterType::kVga, MakeFloppy(2880, code, true));
  std::wstring error;
  ASSERT_TRUE(machine->Boot(true, error));
  auto word = [&](uint32_t address) {
    std::lock_guard<MachineMutex> guard(machine->machineLock);
    return machine->ReadPhysical16(address);
  };
  // A guard against a hang only; nothing here depends on how long a step takes.
  auto waitFor = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  machine->StartThread();
  ASSERT_TRUE(waitFor([&] { return word(0x4F0) == 1; }));
  machine->PointerInput(0.5, 0.25, 1, true);
  ASSERT_TRUE(waitFor([&] { return word(0x520) == 1; }));
  machine->PointerInput(0.5, 0.25, 0, false);
  ASSERT_TRUE(waitFor([&] { return word(0x4FE) != 0; }));
  machine->StopThread();
  EXPECT_EQ(word(0x4FE), 0x600D);
  EXPECT_EQ(word(0x540), 0x03);  // motion and left press
  EXPECT_EQ(word(0x546), 50);
  EXPECT_EQ(word(0x550), 0x04);  // left release
}

}  // namespace
}  // namespace qel::test_support
