// Save states of the pointing devices and the S3 drawing engine: each is
// driven into a state of its own, saved, loaded into a fresh machine, and
// then the original and the loaded machine must behave the same from there
// on. The guest case keeps a mouse handler in flight across the load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "common/save_state.h"
#include "common/text.h"
#include "tests/guest_programs.h"
#include "tests/machine/bios/bios_test_support.h"
#include "tests/machine/machine_test_support.h"

namespace qel::test_support {
namespace {

namespace fs = std::filesystem;

fs::path StatePath(const std::string& name) {
  // Named after the running test and this process, so parallel test
  // processes (also of other builds of the tree) never share a file.
  static const std::string process = std::to_string(std::random_device{}());
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = std::string(test->test_suite_name()) + "_" + test->name();
  std::replace(prefix.begin(), prefix.end(), '/', '_');
  return fs::temp_directory_path() / ("qel_devstate_" + process + "_" + prefix + "_" + name);
}

// Saves `from` and loads the file into `into`; both must succeed.
void Transplant(Machine& from, Machine& into, const std::string& name) {
  const fs::path path = StatePath(name);
  std::wstring error;
  ASSERT_TRUE(from.SaveState(path.wstring(), error)) << WideToUtf8(error);
  ASSERT_TRUE(into.LoadState(path.wstring(), error)) << WideToUtf8(error);
  fs::remove(path);
}

std::vector<uint8_t> DrainUart(Machine& m) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 4096 && (m.ReadPort(0x3FD, 1) & 1); ++i) {
    bytes.push_back(static_cast<uint8_t>(m.ReadPort(0x3F8, 1)));
  }
  return bytes;
}

// ---- the CD-ROM drive ----

// The drive is part of the machine, not of its disc: a state saved with the
// drive empty loads into a machine that finds the drive there, empty and
// NOT READY, and a disc mounted after the load is announced and reads.
TEST(CdromState, TheEmptyDriveIsThereAfterALoad) {
  auto a = MakeBiosMachine();
  auto b = MakeBiosMachine();
  Transplant(*a, *b, "empty_drive");
  EXPECT_EQ(b->ReadPort(0x177, 1), 0x50u);
  EXPECT_EQ(b->ReadPort(0x174, 1), 0x14u);
  EXPECT_EQ(b->ReadPort(0x175, 1), 0xEBu);
  EXPECT_FALSE(b->atapi.HasMedium());
}

// A disc put in before a state is loaded stays in the drive (the runner
// mounts --cdrom so), and the loaded guest's first command hears of it as
// of any disc change.
TEST(CdromState, ADiscPutInBeforeALoadStaysInTheDrive) {
  const fs::path iso = StatePath("disc.iso");
  {
    std::ofstream out(iso, std::ios::binary);
    out << std::string(20 * 2048, 'x');
  }
  auto a = MakeBiosMachine();
  auto b = MakeBiosMachine();
  std::wstring error;
  ASSERT_TRUE(b->MountCdromIso(iso.wstring(), error)) << WideToUtf8(error);
  Transplant(*a, *b, "disc_before_load");
  EXPECT_TRUE(b->atapi.HasMedium());
  // TEST UNIT READY: the PACKET command and twelve zero bytes.
  auto testUnitReady = [&] {
    b->WritePort(0x174, 0, 1);
    b->WritePort(0x175, 0, 1);
    b->WritePort(0x177, 0xA0, 1);
    for (int i = 0; i < 6; ++i) b->WritePort(0x170, 0, 2);
    return b->ReadPort(0x177, 1);
  };
  EXPECT_EQ(testUnitReady(), 0x51u) << "the first command reports the disc change";
  EXPECT_EQ(b->ReadPort(0x171, 1), 0x64u) << "sense key UNIT ATTENTION";
  EXPECT_EQ(testUnitReady(), 0x50u) << "then the drive is ready";
  b->EjectCdrom();
  fs::remove(iso);
}

// ---- COM1 and the serial mouse ----

TEST(SerialMouseState, RegistersFifoMotionAndMovesSurviveALoad) {
  auto a = MakeBiosMachine();
  // A driver's set-up: 1200 baud, 7 data bits, receive interrupt, the
  // mouse identified; then a scratch value and the FIFO mode.
  a->WritePort(0x3FB, 0x80, 1);
  a->WritePort(0x3F8, 0x30, 1);
  a->WritePort(0x3F9, 0x01, 1);
  a->WritePort(0x3FB, 0x02, 1);
  a->WritePort(0x3F9, 0x01, 1);
  a->WritePort(0x3FC, 0x00, 1);
  a->WritePort(0x3FC, 0x0B, 1);
  ASSERT_EQ(a->ReadPort(0x3F8, 1), 'M');
  a->WritePort(0x3FF, 0xA7, 1);
  a->WritePort(0x3FA, 0xC1, 1);
  // More than a few packets wait in the FIFO, an absolute move queues its
  // home moves, and a fraction of a count is carried.
  a->SerialMouseMotion(4000, -900, 1);
  a->PumpSerialMouse();
  ASSERT_GT(a->uartRxFifo.size(), 16u);
  a->MoveMouse(0.25, 0.75, 2, true);
  a->MoveMouse(0.2501, 0.7502, 2, false);
  ASSERT_FALSE(a->serialMoveQueue.empty());

  auto b = MakeBiosMachine();
  Transplant(*a, *b, "serial.qst");
  EXPECT_EQ(b->uartDivisorLow, 0x30);
  EXPECT_EQ(b->uartLineControl, 0x02);
  EXPECT_EQ(b->uartModemControl, 0x0B);
  EXPECT_EQ(b->uartScratch, 0xA7);
  EXPECT_EQ(b->uartFifoControl, 0xC1);
  EXPECT_EQ(b->uartInterruptEnable, 0x01);
  EXPECT_EQ(b->uartIdentArmed, a->uartIdentArmed);
  EXPECT_EQ(b->uartRxFifo, a->uartRxFifo);
  EXPECT_EQ(b->serialMoveQueue.size(), a->serialMoveQueue.size());
  EXPECT_EQ(b->serialAccumX, a->serialAccumX);
  EXPECT_EQ(b->serialAccumY, a->serialAccumY);
  EXPECT_EQ(b->serialLastX, a->serialLastX);
  EXPECT_TRUE(b->serialHaveLastPoint);

  // From here both machines give the guest the same bytes.
  for (Machine* m : {a.get(), b.get()}) {
    m->MoveMouse(0.6, 0.1, 0, false);
    m->MoveMouse(0.61, 0.12, 1, false);
  }
  for (int round = 0; round < 8; ++round) {
    const std::vector<uint8_t> fromA = DrainUart(*a);
    const std::vector<uint8_t> fromB = DrainUart(*b);
    ASSERT_EQ(fromA, fromB) << "round " << round;
    a->PumpSerialMouse();
    b->PumpSerialMouse();
  }
  // Raising DTR and RTS again without a drop still sends nothing.
  b->WritePort(0x3FC, 0x0B, 1);
  EXPECT_TRUE(DrainUart(*b).empty());
}

// A guest driver that takes the packets by interrupt, saved with packets
// still waiting in the FIFO and more motion queued: the loaded machine
// hands it the same bytes as the original.
TEST(SerialMouseState, GuestDriverGetsTheSameBytesAfterALoad) {
  const std::vector<uint8_t> code = ReadGuestProgram("serial_mouse_driver.bin");
  ASSERT_EQ(code.size(), kSectorSize) << "serial_mouse_driver.bin is missing from the assembled guest programs";
  auto a = MakeBiosMachine(2, AdapterType::kVga, MakeFloppy(2880, code, true));
  std::wstring error;
  ASSERT_TRUE(a->Boot(true, error)) << WideToUtf8(error);
  auto run = [](Machine& m, const std::function<bool()>& done) {
    for (int step = 0; step < 1'000'000; ++step) {
      if (done()) return true;
      m.cpu.Step();
      if (step % 500 == 499) m.PumpSerialMouse();
    }
    return done();
  };
  ASSERT_TRUE(run(*a, [&] { return a->ReadPhysical16(0x4F0) == 1; }));
  a->SerialMouseMotion(1000, -700, 1);
  a->PumpSerialMouse();
  ASSERT_TRUE(run(*a, [&] { return a->ReadPhysical16(0x502) >= 7; }));
  ASSERT_FALSE(a->uartRxFifo.empty());

  auto b = MakeBiosMachine(2, AdapterType::kVga);
  Transplant(*a, *b, "serial_guest.qst");
  // 1000 and -700 counts make eight packets of 24 bytes.
  for (Machine* m : {a.get(), b.get()}) {
    ASSERT_TRUE(run(*m, [m] { return m->ReadPhysical16(0x502) >= 24; }));
  }
  for (uint32_t i = 0; i < 0x100; ++i) {
    ASSERT_EQ(a->ReadPhysical8(0x600 + i), b->ReadPhysical8(0x600 + i)) << "byte " << i;
  }
  EXPECT_EQ(b->ReadPhysical16(0x502), 24);
  EXPECT_EQ(b->ReadPhysical8(0x600), 0x69) << "left button, dx 127 and dy -127";
}

// ---- the INT 33h driver ----

uint16_t Reg16(const Machine& m, int reg) { return static_cast<uint16_t>(m.cpu.regs[reg]); }

// One driver call with AX, BX, CX, DX (and ES for the handler functions).
void Int33(Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0) {
  m.cpu.regs[x86::kEax] = ax;
  m.cpu.regs[x86::kEbx] = bx;
  m.cpu.regs[x86::kEcx] = cx;
  m.cpu.regs[x86::kEdx] = dx;
  m.cpu.LoadRealModeSegment(x86::kEs, es);
  m.ServiceMouseInt33();
}

TEST(MouseDriverState, DriverStateSurvivesALoadAndAnswersAlike) {
  auto a = MakeBiosMachine();
  Int33(*a, 0x00);
  Int33(*a, 0x07, 0, 600, 40);       // X range 40..600
  Int33(*a, 0x08, 0, 10, 190);       // Y range 10..190
  Int33(*a, 0x0F, 0, 12, 24);        // mickey ratios
  Int33(*a, 0x1A, 30, 70, 5);        // speeds and threshold
  Int33(*a, 0x1D, 2);                // display page
  Int33(*a, 0x01);
  Int33(*a, 0x01);                   // cursor shown
  Int33(*a, 0x0C, 0, 0x0B, 0x0123, 0x2000);  // handler 2000:0123 for motion and left button
  a->MoveMouse(0.5, 0.5, 1, false);  // left press at the middle
  a->MoveMouse(0.7, 0.3, 0, false);  // left release elsewhere
  a->MoveMouse(0.72, 0.31, 4, false);
  ASSERT_TRUE(a->mousePendingValid);

  auto b = MakeBiosMachine();
  Transplant(*a, *b, "driver.qst");
  EXPECT_EQ(b->mouseMinX, 40);
  EXPECT_EQ(b->mouseMaxY, 190);
  EXPECT_EQ(b->mouseCursorCount, 1);
  EXPECT_EQ(b->mouseMickeyRatioX, 12u);
  EXPECT_EQ(b->mouseSpeedY, 70u);
  EXPECT_EQ(b->mouseDoubleSpeed, 5u);
  EXPECT_EQ(b->mouseCrtPage, 2);
  EXPECT_EQ(b->mouseCallMask, 0x0B);
  EXPECT_EQ(b->mouseHandlerSegment, 0x2000);
  EXPECT_EQ(b->mouseHandlerOffset, 0x0123);
  EXPECT_TRUE(b->mousePendingValid);
  EXPECT_EQ(b->mousePendingMask, a->mousePendingMask);
  EXPECT_EQ(b->mousePendingMickeysX, a->mousePendingMickeysX);

  // Every query function answers the same on both machines.
  struct Query {
    uint16_t ax, bx;
  };
  for (const Query q : {Query{0x03, 0}, Query{0x05, 0}, Query{0x06, 0}, Query{0x05, 2}, Query{0x06, 2},
                        Query{0x0B, 0}, Query{0x1B, 0}, Query{0x1E, 0}}) {
    Int33(*a, q.ax, q.bx);
    Int33(*b, q.ax, q.bx);
    for (int reg : {x86::kEax, x86::kEbx, x86::kEcx, x86::kEdx}) {
      EXPECT_EQ(Reg16(*a, reg), Reg16(*b, reg)) << "function " << q.ax << " register " << reg;
    }
  }
  Int33(*a, 0x05, 0);  // the counts were cleared by the reads above
  EXPECT_EQ(Reg16(*a, x86::kEbx), 0);
}

// A guest whose mouse handler is in flight when the state is saved: the
// loaded machine finishes the handler and returns to exactly the code and
// registers it interrupted.
TEST(MouseDriverState, HandlerInFlightReturnsToTheInterruptedCodeAfterALoad) {
  const std::vector<uint8_t> code = ReadGuestProgram("mouse_handler_state.bin");
  ASSERT_EQ(code.size(), kSectorSize) << "mouse_handler_state.bin is missing from the assembled guest programs";
  auto a = MakeBiosMachine(2, AdapterType::kVga, MakeFloppy(2880, code, true));
  std::wstring error;
  ASSERT_TRUE(a->Boot(true, error)) << WideToUtf8(error);
  a->StartThread();
  auto word = [](Machine& m, uint32_t address) {
    std::lock_guard<MachineMutex> guard(m.machineLock);
    return static_cast<uint16_t>(m.ram[address] | m.ram[address + 1] << 8);
  };
  ASSERT_TRUE(testing_support::WaitFor([&] { return word(*a, 0x4F0) == 1; })) << "the handler was not installed";
  a->PointerInput(0.25, 0.25, 1, false);
  ASSERT_TRUE(testing_support::WaitFor([&] { return word(*a, 0x500) == 1; })) << "the handler was not called";
  ASSERT_TRUE(a->mouseCallbackActive);

  auto b = MakeBiosMachine();
  Transplant(*a, *b, "guest.qst");
  a->StopThread();
  ASSERT_TRUE(b->IsRunning());
  EXPECT_TRUE(b->mouseCallbackActive);
  const uint16_t loopsBefore = word(*b, 0x520);
  {
    // Let the handler finish.
    std::lock_guard<MachineMutex> guard(b->machineLock);
    b->ram[0x510] = 1;
  }
  ASSERT_TRUE(testing_support::WaitFor([&] { return word(*b, 0x520) != loopsBefore && !b->mouseCallbackActive; }))
      << "the interrupted loop did not resume";
  EXPECT_EQ(word(*b, 0x522), 0) << "the loop found its registers changed";
  EXPECT_EQ(word(*b, 0x502) & 0x03, 0x03) << "event mask seen by the handler";
  // The driver goes on calling the handler after the load.
  b->PointerInput(0.1, 0.1, 0, false);
  EXPECT_TRUE(testing_support::WaitFor([&] { return word(*b, 0x500) == 2; }));
  b->StopThread();
}

// ---- the S3 drawing engine ----

struct EngineCase {
  const char* name;
  uint8_t bits;
  uint16_t command;
  uint16_t pixelControl;
  uint32_t width, height;
  uint32_t wordsBefore, wordsAfter;
};

class EngineState : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineState, ImageTransferResumesWhereItWasSaved) {
  const EngineCase& c = GetParam();
  auto prepare = [&](Machine& m) {
    ASSERT_TRUE(m.video.VbeSetMode(1024, 768, 0, 0, c.bits, false, true));
    // The engine's pixel size (CR50 bits 4-5): three bytes have no mode of
    // their own here.
    m.video.s3cr[0x50] = static_cast<uint8_t>((m.video.s3cr[0x50] & ~0x30) | ((c.bits / 8 - 1) << 4));
    ASSERT_EQ(m.video.EngineBytesPerPixel(), c.bits / 8u);
  };
  auto a = MakeBiosMachine(4, AdapterType::kS3);
  prepare(*a);
  auto out = [](Machine& m, uint16_t port, uint32_t value) { m.WritePort(port, value, 2); };
  out(*a, 0xBAE8, 0x47);  // foreground mix: host data, copy
  out(*a, 0x86E8, 7);
  out(*a, 0x82E8, 9);
  out(*a, 0x96E8, c.width - 1);
  out(*a, 0xBEE8, 0x0000 | (c.height - 1));
  out(*a, 0xBEE8, 0xA000 | c.pixelControl);
  out(*a, 0x42E8, 0x0008);             // clear interrupt status bit 3
  out(*a, 0xBEE8, 0xF002);             // read select 2
  out(*a, 0x9AE8, c.command);
  ASSERT_TRUE(a->video.transfer.active);
  uint32_t datum = 0x1357;
  auto next = [&datum] { return datum = (datum * 75 + 74) % 65537 & 0xFFFF; };
  for (uint32_t i = 0; i < c.wordsBefore; ++i) out(*a, 0xE2E8, next());
  ASSERT_TRUE(a->video.transfer.active);

  auto b = MakeBiosMachine(4, AdapterType::kS3);
  prepare(*b);
  Transplant(*a, *b, "engine.qst");
  EXPECT_TRUE(b->video.transfer.active);
  EXPECT_EQ(b->video.transfer.column, a->video.transfer.column);
  EXPECT_EQ(b->video.transfer.assemblyCount, a->video.transfer.assemblyCount);
  EXPECT_EQ(b->video.lastCommand, c.command);
  // The status and the read-select index come back too.
  EXPECT_EQ(b->ReadPort(0x42E8, 1), a->ReadPort(0x42E8, 1));
  EXPECT_EQ(b->ReadPort(0xBEE9, 1), a->ReadPort(0xBEE9, 1));
  EXPECT_EQ(b->ReadPort(0xBEE9, 1), a->ReadPort(0xBEE9, 1));

  const uint32_t saved = datum;
  for (Machine* m : {a.get(), b.get()}) {
    datum = saved;
    for (uint32_t i = 0; i < c.wordsAfter; ++i) out(*m, 0xE2E8, next());
  }
  EXPECT_FALSE(a->video.transfer.active);
  EXPECT_FALSE(b->video.transfer.active);
  EXPECT_TRUE(a->video.vram == b->video.vram);
  EXPECT_EQ(b->ReadPort(0x42E8, 1), a->ReadPort(0x42E8, 1));
}

constexpr uint16_t kTransfer = 0x4000 | 0x0100 | 0x11 | 0x20 | 0x80;

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineState,
    ::testing::Values(
        // 8-bit pixels, 16-bit bus with byte swap: saved in the second row.
        EngineCase{"ByteSwapRows", 8, kTransfer | 0x0200, 0, 5, 3, 4, 12},
        // 24-bit pixels gathered three bytes at a time: saved with one byte
        // of a pixel assembled.
        EngineCase{"AssembledPixels", 24, kTransfer | 0x0200, 0, 5, 2, 2, 14},
        // Monochrome host data choosing the mix, 16 bits per group.
        EngineCase{"MonochromeRows", 8, kTransfer | 0x0200, 0x80, 20, 4, 3, 6}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

// ---- damaged device fields ----

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

size_t Find(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> pattern) {
  const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
}

TEST(DamagedDeviceState, OutOfRangeDeviceFieldsAreRefusedAndChangeNothing) {
  // A source machine with marker values that locate the sections, and an
  // image transfer in flight.
  auto source = MakeBiosMachine(1, AdapterType::kS3);
  source->uartDivisorLow = 0xD1;
  source->uartDivisorHigh = 0xD2;
  source->uartInterruptEnable = 0x0D;
  source->uartLineControl = 0xD3;
  source->uartModemControl = 0x1D;
  source->video.subsystemControl = 0xE1E2;
  source->video.interruptEnable = 0xE3;
  source->video.interruptStatus = 0xE4;
  source->video.register46E8 = 0xE5E6;
  VideoAdapter::ImageTransfer& t = source->video.transfer;
  t.active = 1;
  t.width = 4;
  t.height = 2;
  t.bytesPerPixel = 1;
  const fs::path goodPath = StatePath("good.qst");
  std::wstring error;
  ASSERT_TRUE(source->SaveState(goodPath.wstring(), error)) << WideToUtf8(error);
  const std::vector<uint8_t> good = ReadFile(goodPath);
  const size_t uart = Find(good, {0xD1, 0xD2, 0x0D, 0x01, 0xD3, 0x1D});
  const size_t engine = Find(good, {0xE2, 0xE1, 0xE3, 0xE4, 0xE6, 0xE5});
  ASSERT_NE(uart, std::string::npos);
  ASSERT_NE(engine, std::string::npos);
  ASSERT_EQ(good[uart - 8], 0) << "the receive FIFO is empty";
  const size_t serial = uart + 11;           // pending motion, buttons, last point
  const size_t fractions = serial + 19;      // four f64
  const size_t moves = fractions + 32;       // u64 count, no moves
  const size_t driver = moves + 8;           // six i32, u8, u16, six 6-byte records
  const size_t mickeys = driver + 27 + 36;   // two i32, then the ratios and speeds

  auto target = MakeBiosMachine(1, AdapterType::kS3);
  const fs::path beforePath = StatePath("before.qst");
  ASSERT_TRUE(target->SaveState(beforePath.wstring(), error));
  const std::vector<uint8_t> before = ReadFile(beforePath);

  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"FifoOverCapacity", [&](auto& b) { put64(b, uart - 8, 251); }, "Save state queue is invalid."},
      {"PendingMotion", [&](auto& b) { put32(b, serial, 5000); }, "Save state contains an invalid serial mouse motion."},
      {"FractionNotFinite", [&](auto& b) { put64(b, fractions, 0x7FF0000000000000ull); },
       "Save state contains an invalid serial mouse fraction."},
      {"FractionWhole", [&](auto& b) { put64(b, fractions + 8, 0x3FF0000000000000ull); },
       "Save state contains an invalid serial mouse fraction."},
      {"MovesOverCapacity", [&](auto& b) { put64(b, moves, 17); }, "Save state queue is invalid."},
      {"MovesPastTheEnd", [&](auto& b) { put64(b, moves, ~0ull >> 8); }, "Save state queue is invalid."},
      {"MickeyCount", [&](auto& b) { put32(b, mickeys, 40000); }, "Save state contains an invalid mouse motion count."},
      {"MickeyRatioZero", [&](auto& b) { put32(b, mickeys + 8, 0); }, "Save state contains an invalid mouse mickey ratio."},
      {"SpeedZero", [&](auto& b) { put32(b, mickeys + 16, 0); }, "Save state contains an invalid mouse speed."},
      {"TransferColumnPastItsRow", [&](auto& b) { put32(b, engine + 63, 4); },
       "Save state contains an invalid engine image transfer."},
      {"TransferAssemblyCount", [&](auto& b) { put32(b, engine + 75, 3); },
       "Save state contains an invalid engine image transfer."},
      {"TransferBusWidth", [&](auto& b) { put32(b, engine + 50, 3); },
       "Save state contains an invalid engine image transfer."},
      {"TransferStep", [&](auto& b) { put32(b, engine + 33, 0); }, "Save state contains an invalid engine image transfer."},
  };
  const fs::path badPath = StatePath("bad.qst");
  const fs::path afterPath = StatePath("after.qst");
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    const uint64_t h = HashStateBytes(bytes.data(), bytes.size() - 8);
    for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = static_cast<uint8_t>(h >> (8 * i));
    WriteFile(badPath, bytes);
    EXPECT_FALSE(target->LoadState(badPath.wstring(), error)) << c.name;
    EXPECT_EQ(WideToUtf8(error), std::string("Load state failed: ") + c.error) << c.name;
    ASSERT_TRUE(target->SaveState(afterPath.wstring(), error));
    EXPECT_TRUE(ReadFile(afterPath) == before) << c.name << ": the refused file changed the machine";
  }
  // The undamaged file loads.
  EXPECT_TRUE(target->LoadState(goodPath.wstring(), error)) << WideToUtf8(error);
  EXPECT_TRUE(target->video.transfer.active);
  for (const fs::path& p : {goodPath, beforePath, badPath, afterPath}) fs::remove(p);
}

}  // namespace
}  // namespace qel::test_support
