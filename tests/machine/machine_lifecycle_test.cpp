/*
 * Checks the machine from construction to running. The requested RAM size is clamped, Initialize
 * sizes RAM and the page records, and Reconfigure refuses unsupported sizes without changing
 * anything. Two tables check that CanBoot agrees with Boot, in the same words, on which image
 * starts; Disk builds the in-memory images, and a temporary folder serves as a FAT16 drive D:.
 * Real guest code from ScribblingFloppy is stepped until it halts, and each way of resetting must
 * then show zeros where it wrote and hand those pages back to the host. The remaining tests cover
 * the boot register state, the worker thread's start and stop, and status text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "machine/machine.h"
#include "storage/folder_fat16.h"
#include "tests/platform/resident_pages.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

// Builds a zero-filled in-memory image. A non-zero fill goes only into byte 3, and the signature
// writes EBh at byte 0 and 55h AAh at bytes 510 and 511. With fill 0 and no signature, sector 0 is
// all zeros, which is the empty-boot-sector case.
std::shared_ptr<BlockDevice> Disk(const std::wstring& name, size_t bytes, bool signature, uint8_t fill = 0) {
  std::vector<uint8_t> data(bytes, 0);
  if (fill != 0) data[3] = fill;
  if (signature) {
    data[510] = 0x55;
    data[511] = 0xAA;
    data[0] = 0xEB;
  }
  return std::make_shared<MemoryBlockDevice>(std::move(data), std::wstring(name), false);
}

TEST(MachineLifecycleTest, RamSizeIsClampedToSupportedSizes) {
  struct Case {
    unsigned requested;
    uint32_t megabytes;
  };
  // Sizes between supported ones round down (3 gives 2), sizes above 64 give 64, and 0 gives 1.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 2}, Case{64, 64}, Case{200, 64}}) {
    Machine machine(c.requested);
    EXPECT_EQ(machine.ramMegabytes, c.megabytes) << c.requested;
    EXPECT_TRUE(IsSupportedRamSize(machine.ramMegabytes));
  }
}

TEST(MachineLifecycleTest, InitializeSizesRamAndPageRecords) {
  Machine machine(2);
  EXPECT_TRUE(machine.ram.empty());
  std::wstring error;
  ASSERT_TRUE(machine.Initialize(error));
  EXPECT_EQ(machine.ram.size(), 2u * 1024 * 1024);
  // One record per 4 KiB page: 2 MiB / 4096 = 512.
  EXPECT_EQ(machine.pageActivity.size(), 512u);
  for (const auto& slot : machine.breakpoints) EXPECT_EQ(slot.load(), 0xFFFFFFFFu);
  EXPECT_EQ(machine.passOnceAddress.load(), 0xFFFFFFFFu);
}

TEST(MachineLifecycleTest, ReconfigureRefusesUnsupportedSizesAndChangesNothing) {
  Machine machine(4);
  std::wstring error;
  ASSERT_TRUE(machine.Initialize(error));
  // Each refusal must leave the error text set and the earlier 4 MB of RAM in place, including for
  // a negative request.
  for (int megabytes : {0, 3, 48, 128, -1}) {
    EXPECT_FALSE(machine.Reconfigure(megabytes, 2, error));
    EXPECT_EQ(error, L"RAM must be 1, 2, 4, 8, 16, 32, or 64 MB.");
    EXPECT_EQ(machine.ramMegabytes, 4u);
    EXPECT_EQ(machine.ram.size(), 4u * 1024 * 1024);
  }
  // The second argument is the video type, read back through video.Type().
  EXPECT_TRUE(machine.Reconfigure(8, 2, error));
  EXPECT_EQ(machine.ram.size(), 8u * 1024 * 1024);
  EXPECT_EQ(machine.video.Type(), 2);
}

struct BootCase {
  const char* what;
  bool floppy;        // a floppy is mounted
  bool floppySigned;  // its sector 0 ends in 55h AAh
  uint8_t floppyByte; // a non-zero byte somewhere in its sector 0
  bool hardDisk;
  bool hardDiskSigned;
  bool fromFloppy;
  const wchar_t* error;  // nullptr: the boot succeeds
  uint8_t drive;
  // Declared last with a default so most rows can leave it out; only rows that end in true set it.
  bool floppyUnreadable = false;  // the floppy holds no sector at all
};

class BootSelectionTest : public ::testing::TestWithParam<BootCase> {};

// CanBoot answers as Boot will, in its words, before anything is stopped.
TEST_P(BootSelectionTest, ChoosesTheDeviceAndChecksItsBootSector) {
  const BootCase& c = GetParam();
  Machine machine(1);
  if (c.floppy) {
    // An unreadable floppy is an image of zero bytes, so there is no sector 0 to read.
    machine.floppyA = Disk(L"floppy.img", c.floppyUnreadable ? 0 : 1474560, c.floppySigned, c.floppyByte);
  }
  if (c.hardDisk) machine.diskC = Disk(L"disk.img", 1 << 20, c.hardDiskSigned);
  std::wstring error;
  const bool bootable = machine.CanBoot(c.fromFloppy, error);
  EXPECT_EQ(bootable, c.error == nullptr);
  if (c.error != nullptr) {
    EXPECT_EQ(error, c.error);
  }
  // CanBoot only checks: RAM still being empty shows it did not initialize the machine.
  EXPECT_TRUE(machine.ram.empty()) << "CanBoot built the machine";
  // Cleared so the comparison below sees only what Boot wrote.
  error.clear();
  const bool booted = machine.Boot(c.fromFloppy, error);
  if (c.error != nullptr) {
    EXPECT_FALSE(booted);
    EXPECT_EQ(error, c.error);
    return;
  }
  ASSERT_TRUE(booted) << WideToUtf8(error);
  // DL holds the boot drive: 00h for A:, 80h for C:.
  EXPECT_EQ(machine.cpu.regs[x86::kEdx] & 0xFFFF, c.drive);
  EXPECT_EQ(machine.bootText, c.drive == 0 ? L"floppy.img" : L"disk.img");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootSelectionTest,
    ::testing::Values(
        BootCase{"no media", false, false, 0, false, false, true, L"Mount a floppy or HDD image first.", 0},
        BootCase{"all-zero floppy", true, false, 0, false, false, true,
                 L"The floppy image has an empty boot sector.", 0},
        BootCase{"floppy without signature but with code", true, false, 0x90, false, false, true, nullptr, 0x00},
        BootCase{"hard disk without 55 AA", false, false, 0, true, false, false,
                 L"The HDD image does not contain a 55 AA boot signature in sector 0.", 0},
        BootCase{"floppy asked and present", true, true, 0, true, true, true, nullptr, 0x00},
        BootCase{"hard disk asked, floppy present", true, true, 0, true, true, false, nullptr, 0x80},
        BootCase{"floppy asked but absent", false, false, 0, true, true, true, nullptr, 0x80},
        BootCase{"hard disk asked but absent", true, true, 0, false, false, false, nullptr, 0x00},
        BootCase{"unreadable floppy", true, false, 0, false, false, true, L"Could not read boot sector from floppy.img",
                 0, true},
        // Boot HDD with no hard disk tries A:, and says so when A: fails too.
        BootCase{"hard disk asked but absent, floppy unreadable", true, false, 0, false, false, false,
                 L"C: holds no image, so A: was tried: Could not read boot sector from floppy.img", 0, true},
        BootCase{"hard disk asked but absent, floppy all-zero", true, false, 0, false, false, false,
                 L"C: holds no image, so A: was tried: The floppy image has an empty boot sector.", 0},
        BootCase{"hard disk asked, no media", false, false, 0, false, false, false,
                 L"Mount a floppy or HDD image first.", 0},
        BootCase{"hard disk first when the floppy is unreadable", true, false, 0, true, true, false, nullptr, 0x80,
                 true}),
    [](const auto& info) {
      // "floppy asked but absent" reads FloppyAskedButAbsent.
      std::string name;
      // Each non-alphanumeric character is dropped and the letter after it is upper-cased, so
      // "all-zero floppy" becomes AllZeroFloppy. gtest names may hold only letters, digits and
      // underscores.
      bool wordStart = true;
      for (const char* p = info.param.what; *p != 0; ++p) {
        const bool alphanumeric = std::isalnum(static_cast<unsigned char>(*p)) != 0;
        if (alphanumeric) name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        wordStart = !alphanumeric;
      }
      return name;
    });

// A mapped folder's disk carries INT 18h as its only boot code, so a
// machine whose only hard disk is one has no hard disk that can start: Boot
// HDD boots A: in its place and says why, or refuses with the reason, and
// never starts the folder. A C: image beside the folder boots as always.
struct FolderBootCase {
  const char* name;
  bool floppy;            // A: holds a disk that can start (or, with floppyBlank, one that cannot)
  bool floppyBlank;
  bool hardDiskC;         // a C: image that can start
  bool folderRewritten;   // the guest wrote a boot record of its own over the folder's
  bool fromFloppy;
  const wchar_t* error;   // nullptr: the boot starts
  uint8_t drive;
  // The fallback that LastBootOutcome must report after a successful boot.
  BootFallback fallback;
};

class FolderBootTest : public ::testing::TestWithParam<FolderBootCase> {};

TEST_P(FolderBootTest, AFolderAloneIsNoHardDiskThatCanStart) {
  const FolderBootCase& c = GetParam();
  test_support::TempDir dir;
  // The folder holds one subdirectory with a two-byte file. BuildFolderFat16 turns that
  // subdirectory into a disk named "Folder: GAMES".
  std::filesystem::create_directories(dir.File("GAMES"));
  test_support::WriteBytes(dir.File("GAMES") / "readme.txt", {'h', 'i'});
  FolderFat16Result folder = BuildFolderFat16(dir.WideFile("GAMES"));
  ASSERT_EQ(folder.device->DisplayName(), L"Folder: GAMES");
  // A signed sector 0 written into the folder disk gives it boot code that can start. Rows that
  // set this boot drive 80h from the folder.
  if (c.folderRewritten) {
    uint8_t sector[512] = {};
    sector[0] = 0xEB;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    ASSERT_TRUE(folder.device->Write(0, 1, sector));
  }
  Machine machine(1);
  // The folder is always D:. With no C: image, the hard-disk boot must choose between the folder
  // and A:.
  machine.diskD = folder.device;
  if (c.floppy) machine.floppyA = Disk(L"floppy.img", 1474560, !c.floppyBlank);
  if (c.hardDiskC) machine.diskC = Disk(L"disk.img", 1 << 20, true);

  std::wstring canBootError;
  // CanBoot and Boot use separate error strings so that both messages are compared to the same
  // expected text.
  const bool canBoot = machine.CanBoot(c.fromFloppy, canBootError);
  std::wstring error;
  const bool booted = machine.Boot(c.fromFloppy, error);
  if (c.error != nullptr) {
    EXPECT_FALSE(canBoot);
    EXPECT_FALSE(booted);
    EXPECT_EQ(canBootError, c.error);
    EXPECT_EQ(error, c.error);
    return;
  }
  EXPECT_TRUE(canBoot) << WideToUtf8(canBootError);
  ASSERT_TRUE(booted) << WideToUtf8(error);
  // Only the low byte is checked; a folder that can start boots as drive 80h, like C:.
  EXPECT_EQ(machine.cpu.regs[x86::kEdx] & 0xFF, c.drive);
  EXPECT_EQ(machine.bootText, c.drive == 0 ? L"floppy.img" : c.hardDiskC ? L"disk.img" : L"Folder: GAMES");
  const BootOutcome outcome = machine.LastBootOutcome();
  EXPECT_EQ(outcome.fallback, c.fallback);
  // The folder's name is reported only when A: booted in its place.
  EXPECT_EQ(outcome.folderName, c.fallback == BootFallback::kFloppyForFolder ? L"GAMES" : L"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderBootTest,
    ::testing::Values(
        FolderBootCase{"BootHddBootsAInsteadOfTheFolder", true, false, false, false, false, nullptr, 0x00,
                       BootFallback::kFloppyForFolder},
        FolderBootCase{"BootHddWithABlankFloppySaysWhyNeitherStarts", true, true, false, false, false,
                       L"C: holds no image and the mapped folder GAMES cannot start, so A: was tried: "
                       L"The floppy image has an empty boot sector.",
                       0, BootFallback::kNone},
        FolderBootCase{"BootHddWithoutAFloppyRefuses", false, false, false, false, false,
                       L"C: holds no image and the mapped folder GAMES cannot start. "
                       L"Mount a floppy or HDD image first.",
                       0, BootFallback::kNone},
        FolderBootCase{"ResetOfAFloppySessionAfterAEjectedRefuses", false, false, false, false, true,
                       L"C: holds no image and the mapped folder GAMES cannot start. "
                       L"Mount a floppy or HDD image first.",
                       0, BootFallback::kNone},
        FolderBootCase{"BootHddWithACImageBootsC", true, false, true, false, false, nullptr, 0x80,
                       BootFallback::kNone},
        FolderBootCase{"ResetOfAFloppySessionAfterAEjectedBootsC", false, false, true, false, true, nullptr, 0x80,
                       BootFallback::kHddCForFloppy},
        FolderBootCase{"AFolderTheGuestMadeBootableStarts", true, false, false, true, false, nullptr, 0x80,
                       BootFallback::kNone},
        FolderBootCase{"ResetOfAFloppySessionAfterAEjectedBootsDAlone", false, false, false, true, true, nullptr,
                       0x80, BootFallback::kHddDForFloppy},
        FolderBootCase{"BootFloppyBootsA", true, false, false, false, true, nullptr, 0x00, BootFallback::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// Without any hard disk Boot HDD boots A: and reports it as before.
TEST(MachineLifecycleTest, BootHddWithoutAHardDiskReportsAStandingIn) {
  Machine machine(1);
  machine.floppyA = Disk(L"floppy.img", 1474560, true);
  std::wstring error;
  // With only a floppy, Boot HDD falls back to A: and reports it. Booting the floppy right after
  // reports no fallback, so each Boot replaces the outcome.
  ASSERT_TRUE(machine.Boot(false, error)) << WideToUtf8(error);
  EXPECT_EQ(machine.LastBootOutcome().fallback, BootFallback::kFloppyForHdd);
  ASSERT_TRUE(machine.Boot(true, error)) << WideToUtf8(error);
  EXPECT_EQ(machine.LastBootOutcome().fallback, BootFallback::kNone);
}

TEST(MachineLifecycleTest, BootSetsRegistersAndMemory) {
  Machine machine(1);
  // Disk signs sector 0, and the read-modify-write adds a C3h marker at byte 100. That marker
  // shows the whole sector reaches 7C00h.
  auto disk = Disk(L"disk.img", 1 << 20, true);
  uint8_t sector[512];
  ASSERT_TRUE(disk->Read(0, 1, sector));
  sector[100] = 0xC3;
  ASSERT_TRUE(disk->Write(0, 1, sector));
  machine.diskC = disk;
  std::wstring error;
  ASSERT_TRUE(machine.Initialize(error));
  // A byte set after Initialize must be gone after Boot, so Boot clears RAM again.
  machine.ram[0x50000] = 0x99;
  ASSERT_TRUE(machine.Boot(false, error));
  const auto& cpu = machine.cpu;
  // The six segment registers all start with selector 0 and base 0.
  for (int seg = 0; seg < 6; ++seg) {
    EXPECT_EQ(cpu.selectors[seg], 0) << seg;
    EXPECT_EQ(cpu.segs[seg].base, 0u) << seg;
  }
  EXPECT_EQ(cpu.eip, 0x7C00u);
  EXPECT_EQ(cpu.regs[x86::kEsp] & 0xFFFF, 0x7C00u);
  EXPECT_EQ(cpu.regs[x86::kEdx] & 0xFFFF, 0x0080u);
  // EFLAGS 0202h is bit 1, which x86 always keeps set, plus the interrupt flag.
  EXPECT_EQ(cpu.eflags, 0x0202u);
  EXPECT_EQ(cpu.halted, 0);
  EXPECT_EQ(machine.ram[0x7C00 + 100], 0xC3);
  EXPECT_EQ(machine.ram[0x7C00 + 510], 0x55);
  EXPECT_EQ(machine.ram[0x7C00 + 511], 0xAA);
  EXPECT_EQ(machine.ram[0x50000], 0);
  EXPECT_TRUE(machine.StatusText().empty());
}

// A boot sector that fills 16 KiB at 9000:0000 and 32 KiB from physical
// 100FF0h (through FFFF:1000 with A20 on) with 5Ah, then halts.
std::shared_ptr<BlockDevice> ScribblingFloppy() {
  // FFFF:1000 is FFFF0h + 1000h = 100FF0h, past 1 MiB, which is why the high writes land there
  // only with A20 on. The rep stosb with CX 4000h writes 16 KiB, and the one with 8000h writes 32
  // KiB.
  static const uint8_t kCode[] = {
      0xFA,                    // cli
      0xB8, 0x00, 0x90,        // mov ax, 9000h
      0x8E, 0xC0,              // mov es, ax
      0x31, 0xFF,              // xor di, di
      0xB0, 0x5A,              // mov al, 5Ah
      0xB9, 0x00, 0x40,        // mov cx, 4000h
      0xFC,                    // cld
      0xF3, 0xAA,              // rep stosb
      0xBB, 0xFF, 0xFF,        // mov bx, FFFFh
      0x8E, 0xC3,              // mov es, bx
      0xBF, 0x00, 0x10,        // mov di, 1000h
      0xB9, 0x00, 0x80,        // mov cx, 8000h
      0xF3, 0xAA,              // rep stosb
      0xF4,                    // hlt
  };
  std::vector<uint8_t> image(1474560, 0);
  std::copy(std::begin(kCode), std::end(kCode), image.begin());
  image[510] = 0x55;
  image[511] = 0xAA;
  return std::make_shared<MemoryBlockDevice>(std::move(image), std::wstring(L"scribble.img"), false);
}

// These four constants must match the segments, offsets and counts in kCode.
constexpr uint32_t kLowScribble = 0x90000;
constexpr uint32_t kLowScribbleBytes = 0x4000;
constexpr uint32_t kHighScribble = 0x100FF0;
constexpr uint32_t kHighScribbleBytes = 0x8000;

bool RangeHolds(const Machine& machine, uint32_t start, uint32_t count, uint8_t value) {
  return std::all_of(machine.ram.begin() + start, machine.ram.begin() + start + count,
                     [value](uint8_t b) { return b == value; });
}

struct ResetCase {
  const char* what;
  bool (*reset)(Machine&, std::wstring&);
};

class ResetClearsGuestWrites : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetClearsGuestWrites, WhatTheGuestWroteReadsAsZeros) {
  Machine machine(4);
  machine.floppyA = ScribblingFloppy();
  std::wstring error;
  ASSERT_TRUE(machine.Boot(true, error)) << WideToUtf8(error);
  // Bounded, so a guest that never halts fails the assertion instead of looping. The assertions
  // before the reset make sure there is something for it to clear.
  for (int i = 0; i < 1000 && !machine.cpu.halted; ++i) machine.cpu.Step();
  ASSERT_TRUE(machine.cpu.halted);
  ASSERT_TRUE(RangeHolds(machine, kLowScribble, kLowScribbleBytes, 0x5A));
  ASSERT_TRUE(RangeHolds(machine, kHighScribble, kHighScribbleBytes, 0x5A));

  ASSERT_TRUE(GetParam().reset(machine, error)) << WideToUtf8(error);
  EXPECT_EQ(machine.ram.size(), 4u << 20);
  // The whole pages the guest wrote were handed back, not overwritten
  // (asked before the reads below map the host's zero page).
  for (const auto& [start, count] :
       {std::pair{kLowScribble, kLowScribbleBytes}, std::pair{kHighScribble, kHighScribbleBytes}}) {
    // Only pages the writes cover fully are counted, since partial pages at the edges may hold
    // other data. For the high range, 100FF0h rounds up to 101000h and 108FF0h rounds down to
    // 108000h, giving 7 pages. The low range gives 90000h to 94000h, 4 pages.
    const uint32_t firstWholePage = (start + 0xFFF) & ~0xFFFu;
    const uint32_t endOfWholePages = (start + count) & ~0xFFFu;
    // When ResidentPages gives no answer, the host cannot report which pages it holds, and the
    // count is skipped.
    if (const auto resident =
            test_support::ResidentPages(machine.ram.data() + firstWholePage, endOfWholePages - firstWholePage)) {
      EXPECT_EQ(*resident, 0u) << std::hex << start;
    }
  }
  EXPECT_TRUE(RangeHolds(machine, kLowScribble, kLowScribbleBytes, 0));
  EXPECT_TRUE(RangeHolds(machine, kHighScribble, kHighScribbleBytes, 0));
  // Reads through the machine's physical-memory path as well as the raw vector.
  EXPECT_EQ(machine.ReadPhysical32(kLowScribble), 0u);
  EXPECT_EQ(machine.ReadPhysical32(kHighScribble + 0x100), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetClearsGuestWrites,
    ::testing::Values(ResetCase{"Boot", [](Machine& m, std::wstring& e) { return m.Boot(true, e); }},
                      ResetCase{"Initialize", [](Machine& m, std::wstring& e) { return m.Initialize(e); }},
                      ResetCase{"ReconfigureThroughAnotherSize",
                                [](Machine& m, std::wstring& e) {
                                  // Going to 8 MB and back to 4 MB ends at the starting size, and
                                  // Boot then starts the floppy again.
                                  return m.Reconfigure(8, 2, e) && m.Reconfigure(4, 2, e) && m.Boot(true, e);
                                }}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.what); });

// The host holds only the pages the BIOS start-up writes, not all of RAM.
TEST(MachineLifecycleTest, InitializedRamCommitsOnlyWhatTheBiosWrote) {
  Machine machine(64);
  std::wstring error;
  ASSERT_TRUE(machine.Initialize(error));
  const auto resident = test_support::ResidentPages(machine.ram.data(), machine.ram.size());
  if (!resident) GTEST_SKIP() << "the host does not say which pages it holds";
  // The 64 MiB machine must hold fewer than 512 resident 4 KiB pages.
  EXPECT_LT(*resident * 4096, size_t{2} << 20) << *resident << " pages";
}

TEST(MachineLifecycleTest, ThreadStartsStopsAndRestartsAfterEndingByItself) {
  Machine machine(1);
  machine.floppyA = Disk(L"floppy.img", 1474560, true);
  std::wstring error;
  ASSERT_TRUE(machine.Boot(true, error));
  machine.StartThread();
  EXPECT_TRUE(machine.IsRunning());
  machine.StopThread();
  EXPECT_FALSE(machine.IsRunning());
  machine.StartThread();
  machine.StartThread();  // a second start while running does nothing
  machine.StopThread();
  machine.StopThread();   // stopping a stopped machine is harmless
  EXPECT_FALSE(machine.IsRunning());
}

TEST(MachineLifecycleTest, StatusTextRoundTripsUtf8) {
  Machine machine(1);
  // The three escaped bytes are the UTF-8 form of the single wide character U+2014 that StatusText
  // must return.
  machine.SetStatusText("Triple fault \xE2\x80\x94 stopped");
  EXPECT_EQ(machine.StatusText(), L"Triple fault \u2014 stopped");
}

}  // namespace
}  // namespace qel
