/*
 * Checks the platform File wrapper and whole-file helpers against real files in a fresh folder per
 * test. It covers positioned reads and writes, sizing, errors from missing paths, read-only opens,
 * replacing writes and moves, and file identity. The fixture creates and removes that folder
 * around each test, and PathOf gives the wide paths the file calls take. One test checks that
 * ManualClock only moves when advanced, slept or yielded.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace qel::platform {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins gtest's random seed and the test name, so concurrent runs and separate
    // tests never share a folder. remove_all first clears anything a crashed earlier run left.
    dir = std::filesystem::temp_directory_path() /
          ("qel-file-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::wstring PathOf(const char* name) { return (dir / name).wstring(); }
  std::filesystem::path dir;
};

TEST_F(FileTest, PositionedReadWriteSizeAndSetSize) {
  File file;
  ASSERT_TRUE(file.Open(PathOf("a.bin"), OpenMode::kCreate));
  const uint8_t data[] = {1, 2, 3, 4};
  // Writing 4 bytes at offset 1000 in a new file makes it 1004 bytes long.
  ASSERT_TRUE(file.WriteAt(1000, data, sizeof data));
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(size));
  EXPECT_EQ(size, 1004u);
  uint8_t back[4] = {};
  ASSERT_TRUE(file.ReadAt(1000, back, 4));
  EXPECT_EQ(back[3], 4);
  // At 1002 only 2 of the 4 requested bytes exist, and the call must fail rather than return a
  // partial read.
  EXPECT_FALSE(file.ReadAt(1002, back, 4)) << "a short read is a failure";
  ASSERT_TRUE(file.SetSize(4096));
  ASSERT_TRUE(file.Size(size));
  EXPECT_EQ(size, 4096u);
  EXPECT_TRUE(file.Flush());
}

TEST_F(FileTest, MissingFileReportsAnError) {
  File file;
  EXPECT_FALSE(file.Open(PathOf("missing.bin"), OpenMode::kRead));
  // A failed Open keeps a nonzero error code, and WindowsErrorText turns it into text.
  EXPECT_NE(file.LastError(), 0u);
  EXPECT_FALSE(WindowsErrorText(file.LastError()).empty());
}

TEST_F(FileTest, ReadOnlyOpenRefusesWrites) {
  {
    File file;
    ASSERT_TRUE(file.Open(PathOf("r.bin"), OpenMode::kCreate));
    const uint8_t byte = 7;
    ASSERT_TRUE(file.WriteAt(0, &byte, 1));
  }
  File file;
  ASSERT_TRUE(file.Open(PathOf("r.bin"), OpenMode::kRead));
  EXPECT_TRUE(file.IsReadOnly());
  const uint8_t byte = 9;
  EXPECT_FALSE(file.WriteAt(0, &byte, 1));
  uint8_t back = 0;
  ASSERT_TRUE(file.ReadAt(0, &back, 1));
  EXPECT_EQ(back, 7);
}

TEST_F(FileTest, ReplacingWriteGoesThroughATemporaryFile) {
  const std::wstring target = PathOf("settings.cfg");
  std::wstring error;
  const uint8_t first[] = {'o', 'l', 'd'};
  ASSERT_TRUE(WriteFileReplacing(target, first, error));
  const uint8_t second[] = {'n', 'e', 'w', '!'};
  ASSERT_TRUE(WriteFileReplacing(target, second, error));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(target, bytes, error));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new!");
  // The replacing write must leave no .tmp file next to its target.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.cfg.tmp"));
}

TEST_F(FileTest, ReplacingWriteIntoAMissingFolderFailsAndKeepsNothing) {
  std::wstring error;
  const uint8_t data[] = {1};
  EXPECT_FALSE(WriteFileReplacing(PathOf("no/such/folder.bin"), data, error));
  EXPECT_FALSE(error.empty());
}

// A move replaces a target marked read-only; where the host refuses (a
// folder in the way), it says why and both entries stay as they were.
TEST_F(FileTest, MoveReplacesAReadOnlyTargetAndKeepsWhatItCannotReplace) {
  std::wstring error;
  const uint8_t oldBytes[] = {'o', 'l', 'd'}, newBytes[] = {'n', 'e', 'w'};
  ASSERT_TRUE(WriteFileReplacing(PathOf("state.bin"), oldBytes, error));
  ASSERT_TRUE(WriteFileReplacing(PathOf("state.tmp"), newBytes, error));
  namespace fs = std::filesystem;
  // Removes every write bit from state.bin so the move has to replace a read-only target.
  fs::permissions(dir / "state.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(MoveFileReplacing(PathOf("state.tmp"), PathOf("state.bin"), error)) << WideToUtf8(error);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(PathOf("state.bin"), bytes, error));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
  EXPECT_FALSE(fs::exists(dir / "state.tmp"));

  fs::create_directories(dir / "folder" / "inside");
  error.clear();
  // Moving a file onto a folder that holds something must fail and leave both the folder and the
  // file in place.
  EXPECT_FALSE(MoveFileReplacing(PathOf("state.bin"), PathOf("folder"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
  EXPECT_TRUE(fs::exists(dir / "state.bin"));
}

TEST_F(FileTest, IdentityIsTheSameOnlyForTheSameObject) {
  std::filesystem::create_directories(dir / "sub");
  File file;
  ASSERT_TRUE(file.Open(PathOf("a.bin"), OpenMode::kCreate));
  // Opening b.bin on the same File object still leaves a.bin created for the identity checks
  // below.
  ASSERT_TRUE(file.Open(PathOf("b.bin"), OpenMode::kCreate));
  file.Close();
  FileIdentity a, aAgain, b, folder, folderAgain, missing{7, 9};
  ASSERT_TRUE(IdentifyFile(PathOf("a.bin"), a));
  // Paths through ".." or "." reach the same object, so their identities must match.
  ASSERT_TRUE(IdentifyFile((dir / "sub" / ".." / "a.bin").wstring(), aAgain));
  ASSERT_TRUE(IdentifyFile(PathOf("b.bin"), b));
  ASSERT_TRUE(IdentifyFile(PathOf("sub"), folder));
  ASSERT_TRUE(IdentifyFile((dir / "sub" / ".").wstring(), folderAgain));
  EXPECT_EQ(a, aAgain);
  EXPECT_EQ(folder, folderAgain);
  EXPECT_NE(a, b);
  EXPECT_NE(a, folder);
  // A failed lookup must leave its output as it was, here {7, 9}.
  EXPECT_FALSE(IdentifyFile(PathOf("missing"), missing));
  EXPECT_EQ(missing, (FileIdentity{7, 9}));
}

TEST(ManualClockTest, MovesOnlyWhenToldOrWhenSleeping) {
  ManualClock clock(100);
  EXPECT_EQ(clock.NowNs(), 100);
  clock.Advance(50);
  EXPECT_EQ(clock.NowNs(), 150);
  // SleepNs moves the clock forward too. TotalSleptNs counts only sleeps: 1000, not the 1050 from
  // Advance plus sleep.
  clock.SleepNs(1000);
  EXPECT_EQ(clock.NowNs(), 1150);
  EXPECT_EQ(clock.TotalSleptNs(), 1000);
  const int64_t before = clock.NowNs();
  // Yielding also moves time forward, so a loop that yields while waiting on this clock still
  // ends.
  clock.YieldThread();
  EXPECT_GT(clock.NowNs(), before);
}

}  // namespace
}  // namespace qel::platform
