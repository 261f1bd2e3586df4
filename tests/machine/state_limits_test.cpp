// The limits of a save state: the disks it carries inside itself (a disk
// that lives only in memory, as a mapped folder does), and the file a load
// takes. The largest folder disk saves and loads; a larger disk in memory
// is refused by the save, which then writes nothing, and a file that
// claims one is refused by the load with the disk named, before anything
// is allocated for it. A folder given as the state file is named as one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "machine/machine.h"
#include "storage/folder_scan.h"
#include "tests/machine/state_file_support.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMebibyte = uint64_t{1} << 20;
constexpr char kTooLarge[] = " is larger than a save state can embed (512 MiB).";

// The message refusing DISK ("The disk big.img") as too large to embed.
std::string TooLarge(const char* disk) {
  std::string refusal = disk;
  refusal += kTooLarge;
  return refusal;
}

fs::path LimitsTempPath(const std::string& name) { return test_support::StateTempPath("limits", name); }

std::unique_ptr<Machine> StoppedMachine() {
  auto machine = std::make_unique<Machine>(1);
  std::wstring error;
  EXPECT_TRUE(machine->Initialize(error)) << WideToUtf8(error);
  return machine;
}

std::vector<uint8_t> SavedBytes(Machine& machine, const fs::path& path) {
  std::wstring error;
  EXPECT_TRUE(machine.SaveState(path.wstring(), error)) << WideToUtf8(error);
  return test_support::ReadAll(path);
}

struct EmbedCase {
  const char* name;
  std::wstring displayName;
  uint64_t bytes;
  std::string refusal;  // empty: the state can hold it
};

TEST(EmbeddedDiskRefusal, BoundOfADiskInMemory) {
  const EmbedCase cases[] = {
      {"Empty", L"a.img", 0, ""},
      {"LargestFolderDisk", L"WINDOWS D", uint64_t{kMaxImageSectors} * kSectorSize, ""},
      {"ExactlyTheBound", L"a.img", 512 * kMebibyte, ""},
      {"OneSectorOver", L"big.img", 512 * kMebibyte + kSectorSize, TooLarge("The disk big.img")},
      {"SixHundredMillionBytes", L"big.img", 600'000'000, TooLarge("The disk big.img")},
      {"FourGiB", L"dos.img", 4096 * kMebibyte, TooLarge("The disk dos.img")},
      {"Unnamed", L"", 4096 * kMebibyte, TooLarge("A disk held in memory")},
  };
  for (const EmbedCase& c : cases) EXPECT_EQ(EmbeddedDiskRefusal(c.displayName, c.bytes), c.refusal) << c.name;
}

// The window's saves embed only folder disks; the largest one a folder can
// give (504 MiB) goes through a state and back whole.
TEST(EmbeddedDisk, LargestFolderDiskSavesAndLoads) {
  std::wstring error;
  const fs::path state = LimitsTempPath("largest.qst");

  // What the guest wrote at both ends of the disk.
  const std::vector<uint8_t> firstSectors = test_support::PatternBytes(64 * kSectorSize, 7);
  {
    auto machine = StoppedMachine();
    const std::shared_ptr<BlockDevice> disk = std::make_shared<MemoryBlockDevice>(
        std::vector<uint8_t>(uint64_t{kMaxImageSectors} * kSectorSize), L"WINDOWS D", false);
    const std::vector<uint8_t> marker(kSectorSize, 0xA5);
    ASSERT_TRUE(disk->Write(0, 64, firstSectors.data()));
    ASSERT_TRUE(disk->Write(kMaxImageSectors - 1, 1, marker.data()));
    machine->MountHddD(disk);
    ASSERT_TRUE(machine->SaveState(state.wstring(), error)) << WideToUtf8(error);
  }
  EXPECT_GT(fs::file_size(state), uint64_t{kMaxImageSectors} * kSectorSize);

  auto loaded = StoppedMachine();
  ASSERT_TRUE(loaded->LoadState(state.wstring(), error)) << WideToUtf8(error);
  fs::remove(state);
  ASSERT_TRUE(loaded->diskD);
  ASSERT_EQ(loaded->diskD->SectorCount(), kMaxImageSectors);
  std::vector<uint8_t> sectors(64 * kSectorSize);
  ASSERT_TRUE(loaded->diskD->Read(0, 64, sectors.data()));
  EXPECT_EQ(sectors, firstSectors);
  ASSERT_TRUE(loaded->diskD->Read(kMaxImageSectors - 1, 1, sectors.data()));
  EXPECT_EQ(sectors[0], 0xA5);
  EXPECT_EQ(sectors[kSectorSize - 1], 0xA5);
  EXPECT_EQ(loaded->ide.Drive(1).device, loaded->diskD);
}

// A disk in memory one sector past the bound: the save says so and leaves
// no file, and a state saved before at that name stays as it was.
TEST(EmbeddedDisk, ADiskTooLargeIsRefusedBeforeAnythingIsWritten) {
  const fs::path fresh = LimitsTempPath("fresh.qst");
  const fs::path earlier = LimitsTempPath("earlier.qst");
  auto machine = StoppedMachine();
  const std::vector<uint8_t> before = SavedBytes(*machine, earlier);
  machine->MountHddC(std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(512 * kMebibyte + kSectorSize),
                                                         L"big.img", false));
  for (const fs::path& target : {fresh, earlier}) {
    std::wstring error;
    EXPECT_FALSE(machine->SaveState(target.wstring(), error));
    EXPECT_EQ(WideToUtf8(error), std::string("Save state failed: The disk big.img") + kTooLarge);
    EXPECT_FALSE(fs::exists(target.wstring() + L".tmp"));
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(test_support::ReadAll(earlier), before);
  fs::remove(earlier);
}

struct ClaimedLengthCase {
  const char* name;
  uint64_t length;  // the embedded image's length as the file gives it
  std::string error;
};

void PrintTo(const ClaimedLengthCase& c, std::ostream* os) { *os << c.name; }

class ClaimedDiskLength : public ::testing::TestWithParam<ClaimedLengthCase> {};

// A state whose D: record claims a larger image than a state can hold: the
// load names the disk, allocates nothing for it and leaves the machine as
// it was.
TEST_P(ClaimedDiskLength, IsRefusedWithTheDiskNamed) {
  const ClaimedLengthCase& c = GetParam();
  const fs::path good = LimitsTempPath("good.qst");
  const fs::path bad = LimitsTempPath("bad.qst");
  const fs::path after = LimitsTempPath("after.qst");
  auto source = StoppedMachine();
  source->MountHddD(std::make_shared<MemoryBlockDevice>(std::vector<uint8_t>(32 * kSectorSize, 0x77), L"folder",
                                                        false));
  std::vector<uint8_t> bytes = SavedBytes(*source, good);
  // Header 30 bytes, two empty slots, then D:'s record: type, an empty path
  // (its u64 length), the name "folder" (length and bytes), read-only,
  // the sector count, and the image's length.
  const size_t sectorCount = 33 + 8 + 8 + 6 + 1;
  const size_t imageLength = sectorCount + 8;
  ASSERT_EQ(bytes[32], 2);
  ASSERT_EQ(bytes[sectorCount], 32);
  ASSERT_EQ(bytes[imageLength + 1], (32 * kSectorSize) >> 8);
  for (int i = 0; i < 8; ++i) {
    bytes[sectorCount + i] = static_cast<uint8_t>((c.length / kSectorSize) >> (8 * i));
    bytes[imageLength + i] = static_cast<uint8_t>(c.length >> (8 * i));
  }
  test_support::Reseal(bytes);
  test_support::WriteAll(bad, bytes);

  auto target = StoppedMachine();
  target->cpu.regs[3] = 0xCAFE;
  const std::vector<uint8_t> before = SavedBytes(*target, LimitsTempPath("before.qst"));
  std::wstring error;
  EXPECT_FALSE(target->LoadState(bad.wstring(), error));
  EXPECT_EQ(WideToUtf8(error), std::string("Load state failed: ") + c.error);
  EXPECT_EQ(SavedBytes(*target, after), before) << "the refused file changed the machine";
  for (const fs::path& path : {good, bad, after, LimitsTempPath("before.qst")}) fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimedDiskLength,
    ::testing::Values(
        ClaimedLengthCase{"OneSectorPastTheBound", 512 * kMebibyte + kSectorSize,
                          TooLarge("The disk folder in this save state")},
        ClaimedLengthCase{"AllOnes", ~uint64_t{0}, TooLarge("The disk folder in this save state")},
        // Within the bound, but more than the file holds.
        ClaimedLengthCase{"AtTheBound", 512 * kMebibyte, "Save state is truncated."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateFile, AFolderIsNamedAsNoSaveState) {
  test_support::TempDir folder;
  auto machine = StoppedMachine();
  machine->cpu.regs[3] = 0xCAFE;
  std::wstring error;
  EXPECT_FALSE(machine->LoadState(folder.WideFile(""), error));
  EXPECT_EQ(error, L"Load state failed: " + folder.WideFile("") + L" is a folder, not a save-state file.");
  EXPECT_EQ(machine->cpu.regs[3], 0xCAFEu);
}

}  // namespace
}  // namespace qel
