// Disk images written after a state was saved: a load names them and goes
// on only when its question says so. An image the machine merely closed,
// ejected and opened again since the save is never named, whatever the
// guest wrote to it before the save, a dynamic VHD's table and footer
// included.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "common/text.h"
#include "machine/machine.h"
#include "platform/file.h"
#include "storage/file_block_device.h"
#include "tests/machine/state_file_support.h"
#include "tests/storage/vhd_builder.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kOneSecond = 1'000'000'000;

fs::path DiskTempPath(const std::string& name) { return test_support::StateTempPath("disks", name); }

int64_t WriteTimeOf(const fs::path& path) {
  int64_t time = 0;
  EXPECT_TRUE(platform::GetFileWriteTime(path.wstring(), time)) << path;
  return time;
}

BlockDeviceRecord FileRecord(const fs::path& path) {
  BlockDeviceRecord record;
  record.type = 1;
  record.path = path.wstring();
  record.sectorCount = 1;
  return record;
}

TEST(ChangedDiskImages, OnlyImagesWrittenAfterTheStateAreNamed) {
  const int64_t state = 1'765'000'000 * kOneSecond;
  struct Case {
    const char* name;
    int64_t imageTime;  // relative to the state's
    bool named;
  };
  const Case cases[] = {
      {"WrittenBeforeTheSave", -kOneSecond, false},
      {"SameTickAsTheSave", 0, false},
      {"WrittenAfterTheSave", kOneSecond, true},
      {"OneMicrosecondAfter", 1000, true},
  };
  for (const Case& c : cases) {
    const fs::path image = DiskTempPath(std::string(c.name) + ".img");
    test_support::WriteAll(image, std::vector<uint8_t>(kSectorSize, 0));
    ASSERT_TRUE(platform::SetFileWriteTime(image.wstring(), state + c.imageTime));
    const std::vector<BlockDeviceRecord> records = {FileRecord(image)};
    const std::vector<std::wstring> named = ChangedDiskImages(records, state);
    EXPECT_EQ(named, c.named ? std::vector<std::wstring>{image.wstring()} : std::vector<std::wstring>{}) << c.name;
    fs::remove(image);
  }

  // Slots without a file image, a missing image and one image in two slots.
  const fs::path newer = DiskTempPath("newer.img");
  test_support::WriteAll(newer, std::vector<uint8_t>(kSectorSize, 0));
  ASSERT_TRUE(platform::SetFileWriteTime(newer.wstring(), state + kOneSecond));
  std::vector<BlockDeviceRecord> records(5);
  records[1].type = 2;  // a mapped folder, held in the state itself
  records[2] = FileRecord(DiskTempPath("missing.img"));
  records[3] = FileRecord(newer);
  records[4] = FileRecord(newer);
  EXPECT_EQ(ChangedDiskImages(records, state), std::vector<std::wstring>{newer.wstring()});
  fs::remove(newer);

  EXPECT_EQ(ChangedDiskWarning(L"C:\\images\\dos.img"),
            L"C:\\images\\dos.img changed after this state was saved; loading may damage it.");
}

// A machine with an image on C: and the state file beside it.
class ChangedDiskLoad : public ::testing::Test {
 protected:
  void TearDown() override {
    fs::remove(state);
    fs::remove(image);
  }
  std::unique_ptr<Machine> MachineWithDisk() {
    auto machine = std::make_unique<Machine>(1);
    std::wstring error;
    EXPECT_TRUE(machine->Initialize(error));
    machine->MountHddC(std::make_shared<FileBlockDevice>(image.wstring(), false));
    return machine;
  }
  void Save(Machine& machine) {
    std::wstring error;
    ASSERT_TRUE(machine.SaveState(state.wstring(), error)) << WideToUtf8(error);
  }
  // Loads with a question that records what it was asked and answers.
  bool Load(Machine& machine, bool answer) {
    asked.clear();
    questions = 0;
    std::wstring error;
    const bool loaded = machine.LoadState(state.wstring(), error, [&](const std::vector<std::wstring>& images) {
      ++questions;
      asked = images;
      return answer;
    });
    if (!loaded) {
      EXPECT_NE(questions, 0) << WideToUtf8(error);
      EXPECT_TRUE(error.empty()) << WideToUtf8(error);
    }
    return loaded;
  }
  void GuestWrite(Machine& machine, uint64_t lba, uint8_t fill) {
    const std::vector<uint8_t> sector(kSectorSize, fill);
    ASSERT_TRUE(machine.diskC->Write(lba, 1, sector.data()));
  }

  fs::path image = DiskTempPath("c.img");
  fs::path state = DiskTempPath("c.qst");
  std::vector<std::wstring> asked;
  int questions = 0;
};

TEST_F(ChangedDiskLoad, RawImageUntouchedSinceTheSaveIsNeverAskedAbout) {
  test_support::WriteAll(image, std::vector<uint8_t>(64 * kSectorSize, 0));
  auto machine = MachineWithDisk();
  GuestWrite(*machine, 3, 0x11);  // the guest wrote just before the save
  Save(*machine);
  EXPECT_TRUE(Load(*machine, false));
  EXPECT_EQ(questions, 0);

  // A flush asked by the guest after the load has nothing to write.
  EXPECT_TRUE(machine->diskC->Flush());
  EXPECT_TRUE(Load(*machine, false));
  EXPECT_EQ(questions, 0);

  // Ejected and mounted again.
  machine->MountHddC(nullptr);
  machine->MountHddC(std::make_shared<FileBlockDevice>(image.wstring(), false));
  EXPECT_TRUE(Load(*machine, false));
  EXPECT_EQ(questions, 0);

  // The program closed; a new one opens the image again, or lets the state
  // open it.
  machine.reset();
  auto next = MachineWithDisk();
  EXPECT_TRUE(Load(*next, false));
  EXPECT_EQ(questions, 0);
  next.reset();
  Machine bare(1);
  std::wstring error;
  ASSERT_TRUE(bare.Initialize(error));
  EXPECT_TRUE(Load(bare, false));
  EXPECT_EQ(questions, 0);
  bare.StopThread();
}

TEST_F(ChangedDiskLoad, DynamicVhdUntouchedSinceTheSaveIsNeverAskedAbout) {
  image = DiskTempPath("c.vhd");
  test_support::WriteAll(image, test_support::DynamicVhd::Build());
  auto machine = MachineWithDisk();
  // Sector 9 lies in a block the image does not hold yet: the write adds
  // the block, moves the footer and updates the table.
  const uint64_t before = fs::file_size(image);
  GuestWrite(*machine, 9, 0x22);
  ASSERT_GT(fs::file_size(image), before);
  Save(*machine);
  machine.reset();
  auto next = MachineWithDisk();
  EXPECT_TRUE(Load(*next, false));
  EXPECT_EQ(questions, 0);

  // Written after the save (the state is dated back so that any file-system
  // clock sees the write as later): named.
  ASSERT_TRUE(platform::SetFileWriteTime(state.wstring(), WriteTimeOf(state) - 2 * kOneSecond));
  GuestWrite(*next, 12, 0x33);
  EXPECT_FALSE(Load(*next, false));
  EXPECT_EQ(asked, std::vector<std::wstring>{image.wstring()});
}

TEST_F(ChangedDiskLoad, WrittenAfterTheSaveLoadsOnlyOnYes) {
  test_support::WriteAll(image, std::vector<uint8_t>(64 * kSectorSize, 0));
  auto machine = MachineWithDisk();
  machine->cpu.regs[3] = 0x5A5A;
  Save(*machine);
  ASSERT_TRUE(platform::SetFileWriteTime(state.wstring(), WriteTimeOf(state) - 2 * kOneSecond));
  GuestWrite(*machine, 7, 0x44);
  machine->cpu.regs[3] = 0xBEEF;

  EXPECT_FALSE(Load(*machine, false));
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(asked, std::vector<std::wstring>{image.wstring()});
  EXPECT_EQ(machine->cpu.regs[3], 0xBEEFu) << "a declined load changed the machine";

  EXPECT_TRUE(Load(*machine, true));
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(machine->cpu.regs[3], 0x5A5Au);

  // Loading without a question (as before) does not look at the disks.
  std::wstring error;
  EXPECT_TRUE(machine->LoadState(state.wstring(), error)) << WideToUtf8(error);
}

}  // namespace
}  // namespace qel
