// A guest drives the CD-ROM drive as a driver does while the user puts a
// disc in: the empty drive is there and NOT READY, the disc arrives through
// the machine's mount (directly, or through the window's mount command),
// the guest reads the UNIT ATTENTION that reports it and then the disc.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "frontend/media.h"
#include "machine/machine.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

// Answers the window's mount command with one ISO path.
class IsoDialog final : public MediaDialogs {
 public:
  explicit IsoDialog(std::wstring path) : path(std::move(path)) {}
  std::wstring AskStatePath(bool, const std::wstring&) override { return {}; }
  void ShowMessage(const std::wstring& caption, const std::wstring&, MessageIcon) override { captions.push_back(caption); }
  bool AskYesNo(const std::wstring&, const std::wstring&) override { return false; }
  ImageChoice AskImagePath(ImageDialog, const std::wstring&) override { return {path}; }
  std::wstring AskFolder() override { return {}; }

  std::wstring path;
  std::vector<std::wstring> captions;
};

enum class MountPath { kMachine, kWindowCommand };

struct DiscChangeCase {
  const char* name;
  MountPath path;
};

class CdromGuest : public ::testing::TestWithParam<DiscChangeCase> {};

TEST_P(CdromGuest, FindsTheEmptyDriveThenTheDiscChangeThenReads) {
  // The guest program is three 512-byte sectors placed at the start of an otherwise zeroed 1.44 MB
  // floppy image (2880 sectors of 512 bytes), so it boots from the first sector.
  const std::vector<uint8_t> program =
      test_support::ReadBytes(std::filesystem::path(QEL_GUEST_DIR) / "cdrom_disc_change.bin");
  ASSERT_EQ(program.size(), 1536u);
  std::vector<uint8_t> floppy(2880 * 512, 0);
  std::copy(program.begin(), program.end(), floppy.begin());
  test_support::TempDir dir;
  // A 20-sector disc of 2048-byte sectors filled with pattern 31; sector 16 is compared against
  // guest RAM at the end, so the pattern lets a wrong sector show up as a mismatch.
  const std::vector<uint8_t> disc = test_support::PatternBytes(20 * 2048, 31);
  test_support::WriteBytes(dir.File("disc.iso"), disc);

  // One megabyte of RAM; the CD-ROM drive is present but empty until the mount below.
  Machine machine(1);
  machine.MountFloppy(std::make_shared<MemoryBlockDevice>(std::move(floppy), L"a.img", false));
  std::wstring error;
  ASSERT_TRUE(machine.Boot(true, error));

  // The lock is held for the rest of the test, since the processor is stepped by hand here rather
  // than by the machine's thread.
  std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
  // Steps at most 2,000,000 instructions and stops early when done() holds or the processor halts
  // with IF (bit 9, 200h) clear, a halt nothing can wake; the result is whether done() holds at
  // the end.
  auto runUntil = [&](auto done) {
    for (int i = 0; i < 2'000'000 && !done() && !(machine.cpu.halted && (machine.cpu.eflags & 0x200) == 0); ++i) {
      machine.cpu.Step();
    }
    return done();
  };
  // The guest polls the empty drive a few times before the disc goes in.
  ASSERT_TRUE(runUntil([&] { return machine.ReadPhysical16(0x510) >= 3; }))
      << "the guest never polled the empty drive; EIP " << std::hex << machine.cpu.eip;
  // Both paths must leave the drive in the same state, so the same guest results are expected from
  // here on.
  if (GetParam().path == MountPath::kMachine) {
    ASSERT_TRUE(machine.MountCdromIso(dir.WideFile("disc.iso"), error)) << WideToUtf8(error);
  } else {
    // The window's mount command is driven with its real collaborators; the dialog supplies the
    // ISO path and records each message caption it is shown.
    MachineMounts mounts(machine);
    IsoDialog dialogs(dir.WideFile("disc.iso"));
    EmulatorSettings settings;
    MediaPaths media;
    MediaCommands commands(mounts, dialogs, settings, media);
    commands.MountCdrom();
    // Exactly one message, the success caption, proves the command mounted the disc; an error
    // message would add a different caption.
    ASSERT_EQ(dialogs.captions, std::vector<std::wstring>{L"QEL 486 Emulator - CD-ROM mounted"});
  }
  // The guest writes 600Dh at 500h only after its last step, so the bytes it recorded from 503h on
  // are complete.
  ASSERT_TRUE(runUntil([&] { return machine.ReadPhysical16(0x500) == 0x600D; }))
      << "the program did not finish; EIP " << std::hex << machine.cpu.eip;

  EXPECT_EQ(machine.ReadPhysical8(0x503), 0x50) << "the drive is there without a disc";
  EXPECT_EQ(machine.ReadPhysical8(0x504), 0x14) << "ATAPI signature";
  EXPECT_EQ(machine.ReadPhysical8(0x505), 0xEB) << "ATAPI signature";
  EXPECT_EQ(machine.ReadPhysical8(0x506), 0x51) << "TEST UNIT READY fails without a disc";
  EXPECT_EQ(machine.ReadPhysical8(0x507), 0x24) << "error register: NOT READY";
  EXPECT_EQ(machine.ReadPhysical8(0x508), 0x02) << "sense key NOT READY";
  EXPECT_EQ(machine.ReadPhysical8(0x509), 0x3A) << "medium not present";
  EXPECT_EQ(machine.ReadPhysical8(0x50A), 0x06) << "sense key UNIT ATTENTION after the mount";
  EXPECT_EQ(machine.ReadPhysical8(0x50B), 0x28) << "medium may have changed";
  EXPECT_EQ(machine.ReadPhysical8(0x50C), 0x50) << "ready once the change was read";
  EXPECT_EQ(machine.ReadPhysical8(0x50D), 0x50) << "READ(10) status";
  // The guest's READ(10) places sector 16 at physical 20000h; bytes 16*2048 up to 17*2048 of the
  // disc must match there.
  EXPECT_TRUE(std::equal(disc.begin() + 16 * 2048, disc.begin() + 17 * 2048, machine.ram.begin() + 0x20000))
      << "sector 16 of the disc";
}

// Each case runs the whole guest program once, so the UNIT ATTENTION sequence is checked for both
// mount paths.
INSTANTIATE_TEST_SUITE_P(Mount, CdromGuest,
                         ::testing::Values(DiscChangeCase{"ThroughTheMachine", MountPath::kMachine},
                                           DiscChangeCase{"ThroughTheWindowCommand", MountPath::kWindowCommand}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
