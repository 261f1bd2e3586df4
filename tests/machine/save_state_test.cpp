// Save states through the machine's own calls: round trips that must give
// the same file again, a paging guest resumed mid-run, and a table of
// damaged files, each refused with the machine left exactly as it was.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <thread>

#include "common/save_state.h"
#include "common/text.h"
#include "machine/machine.h"
#include "storage/file_block_device.h"
#include "tests/platform/resident_pages.h"
#include "tests/x86/guest_runner.h"
#include "tests/machine/machine_test_support.h"
#include "tests/machine/state_file_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

using test_support::ReadAll;
using test_support::Reseal;
using test_support::WriteAll;

fs::path TempPath(const std::string& name) { return test_support::StateTempPath("state", name); }

std::vector<uint8_t> SaveBytes(Machine& machine, const fs::path& path) {
  std::wstring error;
  EXPECT_TRUE(machine.SaveState(path.wstring(), error)) << WideToUtf8(error);
  return ReadAll(path);
}

// A machine with something in every area: registers, RAM, queues, the
// interrupt controllers, the timer and the IDE channel.
std::unique_ptr<Machine> BusyMachine(unsigned megabytes) {
  auto machine = std::make_unique<Machine>(megabytes);
  std::wstring error;
  EXPECT_TRUE(machine->Initialize(error));
  machine->cpu.regs[0] = 0x12345678;
  machine->cpu.eip = 0x7C00;
  machine->ram[0x500] = 0x42;
  machine->biosKeyQueue = {0x1E61};
  machine->pic.master.vectorBase = 0xA8;
  machine->pic.master.imr = 0xB3;
  machine->pit.channels[0].reload = 0xBEEF;
  machine->pit.channels[0].partial = 0x1234;
  machine->ide.deviceControl = 0x5A;
  machine->ide.selectedDrive = 1;
  machine->statusText = L"Läuft";
  return machine;
}

std::shared_ptr<BlockDevice> MemoryDisk(size_t sectors, uint8_t fill) {
  return std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(sectors * kSectorSize, fill), L"folder", false);
}

enum class RunState { kStopped, kPaused, kRunning };

struct RoundTripCase {
  const char* name;
  RunState state;
  bool disks;
};

class SaveStateRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SaveStateRoundTrip, SavingTheLoadedMachineGivesTheSameFile) {
  const RoundTripCase& c = GetParam();
  const fs::path first = TempPath(std::string(c.name) + "_a.qst");
  const fs::path second = TempPath(std::string(c.name) + "_b.qst");
  const fs::path image = TempPath(std::string(c.name) + "_disk.img");
  auto machine = BusyMachine(2);
  if (c.disks) {
    WriteAll(image, std::vector<uint8_t>(64 * kSectorSize, 0x33));
    machine->MountHddC(std::make_shared<FileBlockDevice>(image.wstring(), false));
    machine->MountHddD(MemoryDisk(32, 0x77));
    machine->MountFloppy(MemoryDisk(1440, 0xF6));
  }
  // A halted processor with interrupts off and every line masked keeps its
  // state while the thread runs.
  machine->cpu.halted = 1;
  machine->cpu.eflags = 2;
  machine->pic.master.imr = 0xFF;
  machine->pic.slave.imr = 0xFF;
  if (c.state != RunState::kStopped) machine->StartThread();
  if (c.state == RunState::kPaused) {
    ASSERT_TRUE(testing_support::PauseAndWait(*machine));
  }
  if (c.state == RunState::kRunning) {
    // The first timer period records the BIOS tick count; the loaded
    // machine runs at least that long before it is saved again, so the
    // first save waits for it too (a loaded host can take a while).
    ASSERT_TRUE(testing_support::WaitFor([&] {
      std::lock_guard<MachineMutex> guard(machine->machineLock);
      return machine->lastTickValid;
    }));
  }

  const std::vector<uint8_t> saved = SaveBytes(*machine, first);
  ASSERT_GT(saved.size(), 2u * kMegabyte);
  EXPECT_EQ(saved[12], c.state != RunState::kStopped ? 1 : 0);
  EXPECT_EQ(saved[13], c.state == RunState::kPaused ? 1 : 0);
  // Saving left the run state as it found it.
  EXPECT_EQ(machine->IsRunning(), c.state != RunState::kStopped);
  EXPECT_EQ(machine->pauseRequested.load(), c.state == RunState::kPaused);
  machine->StopThread();
  machine.reset();  // lets go of the image file

  auto freshMachine = std::make_unique<Machine>(1);
  Machine& fresh = *freshMachine;
  std::wstring error;
  ASSERT_TRUE(fresh.Initialize(error));
  ASSERT_TRUE(fresh.LoadState(first.wstring(), error)) << WideToUtf8(error);
  EXPECT_EQ(fresh.IsRunning(), c.state != RunState::kStopped);
  EXPECT_EQ(fresh.pauseRequested.load(), c.state == RunState::kPaused);
  EXPECT_EQ(fresh.ramMegabytes, 2u);
  EXPECT_EQ(fresh.cpu.regs[0], 0x12345678u);
  EXPECT_EQ(fresh.statusText, L"Läuft");
  if (c.disks) {
    ASSERT_TRUE(fresh.diskC && fresh.diskD && fresh.floppyA);
    EXPECT_EQ(fresh.diskC->Path(), image.wstring());
    EXPECT_EQ(fresh.diskD->SectorCount(), 32u);
    EXPECT_EQ(fresh.ide.Drive(0).device, fresh.diskC);
  }
  if (c.state == RunState::kRunning) {
    ASSERT_TRUE(testing_support::PauseAndWait(fresh));
  }
  std::vector<uint8_t> again = SaveBytes(fresh, second);
  fresh.StopThread();
  if (c.state == RunState::kRunning) again[13] = 0;  // paused only to be saved
  EXPECT_EQ(again.size(), saved.size());
  const auto diff = std::mismatch(again.begin(), again.end() - 8, saved.begin());
  EXPECT_TRUE(diff.first == again.end() - 8) << "the files differ at " << (diff.first - again.begin());
  if (diff.first == again.end() - 8) {
    fs::remove(first);
    fs::remove(second);
  }
  freshMachine.reset();  // Windows keeps an open image from being removed
  fs::remove(image);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveStateRoundTrip,
                         ::testing::Values(RoundTripCase{"Stopped", RunState::kStopped, false},
                                           RoundTripCase{"StoppedWithDisks", RunState::kStopped, true},
                                           RoundTripCase{"Paused", RunState::kPaused, false},
                                           RoundTripCase{"PausedWithDisks", RunState::kPaused, true},
                                           RoundTripCase{"Running", RunState::kRunning, false},
                                           RoundTripCase{"RunningWithDisks", RunState::kRunning, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loaded machine holds the saved RAM byte for byte, over whatever its own
// RAM held, and the host commits only the pages that are not zero.
TEST(SaveState, LoadedRamHoldsTheSavedBytesAndOnlyTheirPagesAreCommitted) {
  const fs::path path = TempPath("ram.qst");
  auto saved = BusyMachine(16);
  for (uint32_t a : {0x12345u, 0x200000u, 0x7FFFFFu, 0xFFFFFFu}) saved->ram[a] = static_cast<uint8_t>(a | 1);
  SaveBytes(*saved, path);

  Machine target(16);
  std::wstring error;
  ASSERT_TRUE(target.Initialize(error));
  std::fill(target.ram.begin(), target.ram.end(), 0xEE);
  ASSERT_TRUE(target.LoadState(path.wstring(), error)) << WideToUtf8(error);
  target.StopThread();
  ASSERT_EQ(target.ram.size(), saved->ram.size());
  if (const auto resident = test_support::ResidentPages(target.ram.data(), target.ram.size())) {
    EXPECT_LT(*resident * 4096, size_t{2} << 20) << *resident << " pages";
  }
  EXPECT_TRUE(std::equal(target.ram.begin(), target.ram.end(), saved->ram.begin()));
  fs::remove(path);
}

TEST(SaveState, EmptySlotsAreOneZeroByteEachAndTheFileIsSealed) {
  auto machine = BusyMachine(1);
  const fs::path path = TempPath("sealed.qst");
  const std::vector<uint8_t> bytes = SaveBytes(*machine, path);
  ASSERT_GT(bytes.size(), 41u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QEL486ST");
  EXPECT_EQ(bytes[8], 18);
  EXPECT_EQ(bytes[30], 0);
  EXPECT_EQ(bytes[31], 0);
  EXPECT_EQ(bytes[32], 0);
  uint64_t stored = 0;
  for (int i = 0; i < 8; ++i) stored |= uint64_t{bytes[bytes.size() - 8 + i]} << (8 * i);
  EXPECT_EQ(stored, HashStateBytes(bytes.data(), bytes.size() - 8));
  EXPECT_FALSE(fs::exists(path.wstring() + L".tmp"));
  fs::remove(path);
}

TEST(SaveState, AFailedWriteKeepsTheOldFile) {
  auto machine = BusyMachine(1);
  const fs::path dir = TempPath("nowhere");
  std::wstring error;
  const std::wstring missing = (dir / "missing" / "x.qst").wstring();
  EXPECT_FALSE(machine->SaveState(missing, error));
  // The file asked for is named, with the host's reason after it.
  const std::wstring create = L"Save state failed: Cannot create save-state file " + missing + L": ";
  EXPECT_EQ(error.rfind(create, 0), 0u) << WideToUtf8(error);
  EXPECT_GT(error.size(), create.size()) << "the system's reason follows";

  // A target that is a directory cannot be replaced: the old entry stays.
  fs::create_directories(dir / "target.qst");
  EXPECT_FALSE(machine->SaveState((dir / "target.qst").wstring(), error));
  const std::wstring finalize = L"Save state failed: Could not finalize save-state file: ";
  EXPECT_EQ(error.rfind(finalize, 0), 0u) << WideToUtf8(error);
  EXPECT_GT(error.size(), finalize.size()) << "the system's reason follows";
  EXPECT_TRUE(fs::is_directory(dir / "target.qst"));
  fs::remove_all(dir);
}

// A state file marked read-only is replaced all the same; the new file is
// the new state.
TEST(SaveState, SavingOverAReadOnlyFileReplacesIt) {
  auto machine = BusyMachine(1);
  const fs::path path = TempPath("read-only.qst");
  WriteAll(path, std::vector<uint8_t>(100, 0xAA));
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::wstring error;
  ASSERT_TRUE(machine->SaveState(path.wstring(), error)) << WideToUtf8(error);
  const std::vector<uint8_t> bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QEL486ST");
  EXPECT_FALSE(fs::exists(path.wstring() + L".tmp"));
  fs::remove(path);
}

// Offset of the first occurrence of a byte pattern, for finding the fields
// a test planted.
size_t Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern) {
  auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

class DamagedStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = BusyMachine(1);
    good = SaveBytes(*source, TempPath("good.qst"));
    target = BusyMachine(1);
    target->cpu.regs[3] = 0xCAFE;
    before = SaveBytes(*target, TempPath("before.qst"));
    ram = 33;  // header 30 + three empty slots
    cpu = ram + 8 + kMegabyte;
    keyQueue = Find(good, {1, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x1E});
    picMaster = Find(good, {0xA8, 0xB3});
    pit = Find(good, {0xEF, 0xBE, 0x34, 0x12});
    ideChannel = Find(good, {0x5A, 1, 0, 0, 0});
    ASSERT_NE(keyQueue, std::string::npos);
    ASSERT_NE(picMaster, std::string::npos);
    ASSERT_NE(pit, std::string::npos);
    ASSERT_NE(ideChannel, std::string::npos);
  }
  void TearDown() override {
    fs::remove(TempPath("good.qst"));
    fs::remove(TempPath("before.qst"));
    fs::remove(TempPath("bad.qst"));
    fs::remove(TempPath("after.qst"));
  }
  // Loads the bytes into the target machine; the error, and a check that
  // the machine did not change.
  std::string Load(const std::vector<uint8_t>& bytes) {
    WriteAll(TempPath("bad.qst"), bytes);
    std::wstring error;
    const bool loaded = target->LoadState(TempPath("bad.qst").wstring(), error);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(SaveBytes(*target, TempPath("after.qst")), before) << "the refused file changed the machine";
    return WideToUtf8(error);
  }
  std::vector<uint8_t> good, before;
  std::unique_ptr<Machine> target;
  size_t ram = 0, cpu = 0, keyQueue = 0, picMaster = 0, pit = 0, ideChannel = 0;
};

TEST_F(DamagedStateTest, TruncationAnywhereIsRefused) {
  // Every section start and points inside each section, the hash made
  // right so the parser itself meets the short file.
  std::vector<size_t> cuts = {12, 29, 30, 31, 33, 40, ram + 8 + 100, cpu, cpu + 100, keyQueue, keyQueue + 9,
                              picMaster, picMaster + 5, pit, pit + 10, ideChannel, ideChannel + 3,
                              ideChannel + 7, ideChannel + 7 + 4 + 1000};
  for (size_t at = cpu; at < good.size() - 8; at += 262147) cuts.push_back(at);
  for (size_t back = 1; back <= 200; back += 7) cuts.push_back(good.size() - 8 - back);
  for (size_t cut : cuts) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + cut);
    bytes.resize(bytes.size() + 8);
    Reseal(bytes);
    const std::string error = Load(bytes);
    EXPECT_TRUE(error == "Load state failed: Save state is truncated." ||
                error == "Load state failed: Save-state file is too small.")
        << "cut at " << cut << ": " << error;
  }
}

TEST_F(DamagedStateTest, CraftedFieldsTable) {
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool reseal;
    const char* error;
  };
  const size_t adapterInVideo = ideChannel + 7;
  const std::vector<Case> cases = {
      {"FlippedByte", [](auto& b) { b[5000] ^= 1; }, false,
       "Save-state checksum failed; the file is damaged or incomplete."},
      {"TooSmall", [](auto& b) { b.resize(19); }, false, "Save-state file is too small."},
      {"Magic", [](auto& b) { b[0] = 'X'; }, true, "Not a QEL 486 save-state file."},
      // What a file is comes before whether its hash holds: another file's
      // bytes are named as such, whatever their length.
      {"MagicWithoutReseal", [](auto& b) { b[7] = 'X'; }, false, "Not a QEL 486 save-state file."},
      {"ForeignShorterThanTheMagic", [](auto& b) { b.assign({'M', 'Z', 0x90}); }, false,
       "Not a QEL 486 save-state file."},
      {"Empty", [](auto& b) { b.clear(); }, false, "Not a QEL 486 save-state file."},
      {"MagicOnly", [](auto& b) { b.resize(8); }, false, "Save-state file is too small."},
      {"RevisionWithoutReseal", [&](auto& b) { put32(b, 8, 19); }, false,
       "Save state belongs to a different QEL 486 core revision."},
      {"Revision", [&](auto& b) { put32(b, 8, 17); }, true,
       "Save state belongs to a different QEL 486 core revision."},
      {"RamThreeMegabytes", [&](auto& b) { put32(b, 14, 3); }, true,
       "Save state contains an invalid RAM configuration."},
      {"RamHuge", [&](auto& b) { put32(b, 14, 0x80000000u); }, true,
       "Save state contains an invalid RAM configuration."},
      {"RamOtherSize", [&](auto& b) { put32(b, 14, 2); }, true,
       "Save state RAM size does not match its configuration."},
      {"SpeedNotFinite", [&](auto& b) { put64(b, 22, 0x7FF8000000000000ull); }, true,
       "Save state contains an invalid processor speed."},
      {"AdapterInHeader", [&](auto& b) { put32(b, 18, 9); }, true,
       "Save state contains an invalid display adapter type."},
      {"DiskType", [](auto& b) { b[30] = 7; }, true, "Save state contains an unknown disk type."},
      {"RamCountHuge", [&](auto& b) { put64(b, 33, ~0ull); }, true, "Save state vector is invalid."},
      {"KeyQueueOverCapacity", [&](auto& b) { put64(b, keyQueue, 16); }, true, "Save state queue is invalid."},
      {"KeyQueueHuge", [&](auto& b) { put64(b, keyQueue, ~0ull); }, true, "Save state queue is invalid."},
      {"PicInitStep", [&](auto& b) { b[picMaster + 4] = 9; }, true,
       "Save state contains an invalid interrupt-controller initialisation step."},
      {"PitAccessMode", [&](auto& b) { b[pit + 6] = 0; }, true, "Save state contains an invalid timer access mode."},
      {"IdeSelectedDrive", [&](auto& b) { put32(b, ideChannel + 1, 5); }, true,
       "Save state contains an invalid IDE drive selection."},
      {"AdapterInVideo", [&](auto& b) { put32(b, adapterInVideo, 4); }, true,
       "Save state contains an invalid display adapter type."},
      {"TrailingPayload", [](auto& b) { b.insert(b.end() - 8, 3, 0); }, true,
       "Save state contains unexpected trailing payload data."},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    if (c.reseal) Reseal(bytes);
    EXPECT_EQ(Load(bytes), std::string("Load state failed: ") + c.error) << c.name;
  }
}

TEST_F(DamagedStateTest, IdeBufferIndexPastItsBuffer) {
  // Slave drive record: its buffer index sits right after its (empty)
  // buffer vector, found by walking back from the channel bytes.
  std::vector<uint8_t> bytes = good;
  const size_t slaveIndex = ideChannel - (8 + 5 * 4 + 8);
  ASSERT_EQ(bytes[slaveIndex], 0);
  bytes[slaveIndex] = 1;
  Reseal(bytes);
  EXPECT_EQ(Load(bytes), "Load state failed: Save state contains an invalid IDE buffer index.");
}

TEST_F(DamagedStateTest, MissingAndSpecialDiskPaths) {
  auto machine = BusyMachine(1);
  const fs::path image = TempPath("gone.img");
  WriteAll(image, std::vector<uint8_t>(16 * kSectorSize, 1));
  machine->MountHddC(std::make_shared<FileBlockDevice>(image.wstring(), false));
  const std::vector<uint8_t> withDisk = SaveBytes(*machine, TempPath("disk.qst"));
  machine.reset();
  fs::remove(image);
  // A file that is not there is the disk image's own failure to open.
  const std::string missing = Load(withDisk);
  EXPECT_EQ(missing.rfind("Load state failed: Cannot open disk image: ", 0), 0u) << missing;

  fs::create_directories(image);
  EXPECT_EQ(Load(withDisk), "Load state failed: The saved disk image is not an ordinary file: " + image.string());
  fs::remove(image);

  // The same state with its disk on a network share, or named as a device:
  // the share is opened as it is (and here cannot be reached), the device
  // is refused before anything opens it.
  const std::string saved = image.string();
  const size_t at = Find(withDisk, std::vector<uint8_t>(saved.begin(), saved.end()));
  ASSERT_NE(at, std::string::npos);
  ASSERT_GT(saved.size(), 20u);
  auto renamed = [&](const std::string& prefix) {
    std::string path = prefix + std::string(saved.size() - prefix.size() - 4, 'x') + ".img";
    std::vector<uint8_t> bytes = withDisk;
    std::copy(path.begin(), path.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    Reseal(bytes);
    return std::make_pair(path, bytes);
  };
  const std::string shareError = Load(renamed("\\\\qel-no-such-server\\share\\").second);
  EXPECT_EQ(shareError.rfind("Load state failed: Cannot open disk image: ", 0), 0u) << shareError;
  const auto [device, onDevice] = renamed("\\\\.\\");
  EXPECT_EQ(Load(onDevice), "Load state failed: The saved disk image is not an ordinary file: " + device);
  fs::remove(TempPath("disk.qst"));
}

// Random damage, resealed so it reaches the parser: every load either
// succeeds or is refused, never crashes or reads past the file (the
// sanitizer build checks the latter).
TEST_F(DamagedStateTest, BoundedFuzzOfTheLoader) {
  std::mt19937_64 random(20261213);
  std::vector<size_t> interesting = {0, 8, 12, 14, 18, 22, 30, 33, cpu, keyQueue, picMaster, pit, ideChannel};
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> bytes = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % 2 ? interesting[random() % interesting.size()] + random() % 64
                               : cpu + random() % (bytes.size() - 8 - cpu);
      at = std::min(at, bytes.size() - 9);
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<uint8_t>(random()); break;
        case 1: bytes[at] = 0xFF; break;
        default: bytes.resize(std::max<size_t>(at, 20)); bytes.resize(bytes.size() + 8); break;
      }
    }
    Reseal(bytes);
    WriteAll(TempPath("bad.qst"), bytes);
    std::wstring error;
    Machine scratch(1);
    ASSERT_TRUE(scratch.Initialize(error));
    if (!scratch.LoadState(TempPath("bad.qst").wstring(), error)) {
      EXPECT_EQ(error.rfind(L"Load state failed: ", 0), 0u);
    }
    scratch.StopThread();
  }
}

TEST(SaveState, PagingGuestResumedMidRunEndsLikeAnUninterruptedRun) {
  test::GuestRunner whole(4);
  ASSERT_TRUE(whole.LoadGuest("pm_paging"));
  Machine& m = whole.GetMachine();
  // The translation cache is not part of a save state, so the save comes
  // after the guest's stale-translation probe (result 0Ch) and before its
  // CR3 flush and write-protection fault.
  int steps = 0;
  while (whole.Dword(0x60C) != 0x66666666u && steps < 100000) {
    m.cpu.Step();
    ++steps;
  }
  ASSERT_TRUE(m.cpu.cr0 & 0x80000000u) << "paging is off at the save";
  ASSERT_EQ(whole.Dword(0x618), 0u) << "the guest ran past the save point";
  const fs::path path = TempPath("paging.qst");
  std::wstring error;
  ASSERT_TRUE(m.SaveState(path.wstring(), error)) << WideToUtf8(error);

  test::GuestRunner resumed(1);
  ASSERT_TRUE(resumed.GetMachine().LoadState(path.wstring(), error)) << WideToUtf8(error);
  ASSERT_TRUE(whole.Run(2'000'000));
  ASSERT_TRUE(resumed.Run(2'000'000));
  Machine& r = resumed.GetMachine();
  EXPECT_EQ(r.cpu.stopText, "");
  ASSERT_EQ(r.ram.size(), m.ram.size());
  const auto diff = std::mismatch(r.ram.begin(), r.ram.end(), m.ram.begin());
  EXPECT_TRUE(diff.first == r.ram.end()) << "RAM differs at " << std::hex << (diff.first - r.ram.begin());
  EXPECT_EQ(r.cpu.instructions, m.cpu.instructions);
  EXPECT_EQ(r.cpu.eip, m.cpu.eip);
  EXPECT_EQ(r.cpu.cr2, m.cpu.cr2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.cpu.regs[i], m.cpu.regs[i]) << i;
  fs::remove(path);
}

}  // namespace
}  // namespace qel
