// VHD images given to the runner: a fixed or dynamic VHD on A:, C: or D:
// is the disk it holds, so FreeDOS boots from it and types the files on it;
// a state saved beside one carries that disk; a differencing or unknown VHD
// is refused with the window's words. The runner never writes the files it
// was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/folder_fat16.h"
#include "tests/integration/fat12_image.h"
#include "tests/integration/headless_run.h"
#include "tests/storage/vhd_builder.h"

namespace {

using qel::test_support::ErrorsResult;
using qel::test_support::GuestImage;
using qel::test_support::Quote;
using qel::test_support::ReadFileBytes;
using qel::test_support::RunHeadless;
using qel::test_support::RunHeadlessForErrors;
using qel::test_support::RunResult;
using qel::test_support::TestTempPath;
using qel::test_support::WriteFileBytes;
namespace fs = std::filesystem;

constexpr char kTextOnC[] = "Hello from the disk in drive C.";
constexpr char kTextOnD[] = "Hello from the disk in drive D.";

// A file given to the runner and what it was before the run.
struct GivenFile {
  fs::path path;
  std::vector<uint8_t> bytes;
  int64_t writeTime = 0;
};

class RunnerVhd : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_NEED_IMAGE(floppy);
    dir = TestTempPath(".dir");
    fs::create_directories(dir / "c");
    fs::create_directories(dir / "d");
    std::ofstream(dir / "c" / "HELLO.TXT", std::ios::binary) << kTextOnC << "\r\n";
    std::ofstream(dir / "d" / "HELLO.TXT", std::ios::binary) << kTextOnD << "\r\n";
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  // A partitioned FAT16 disk holding the folder's HELLO.TXT.
  std::vector<uint8_t> HardDisk(const std::string& folder) {
    const qel::FolderFat16Result disk = qel::BuildFolderFat16((dir / folder).wstring());
    return disk.device->Bytes();
  }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(dir / name, bytes);
    return Given(dir / name);
  }

  // Notes a file given to the runner, to be checked after the runs.
  fs::path Given(const fs::path& path) {
    GivenFile file{path, ReadFileBytes(path)};
    qel::platform::GetFileWriteTime(path.wstring(), file.writeTime);
    given.push_back(file);
    return path;
  }

  void ExpectGivenFilesUnchanged() {
    for (const GivenFile& file : given) {
      int64_t writeTime = 0;
      qel::platform::GetFileWriteTime(file.path.wstring(), writeTime);
      EXPECT_TRUE(ReadFileBytes(file.path) == file.bytes) << file.path << " was written";
      EXPECT_EQ(writeTime, file.writeTime) << file.path;
    }
  }

  const fs::path floppy = GuestImage("freedos-722K.img");
  fs::path dir;
  std::vector<GivenFile> given;
};

// The three images of a run, made from raw disks by one tool.
struct ImageMaker {
  const char* name;
  // Makes IMAGE, a fixed or a dynamic VHD, from the raw disk RAW; false
  // when the tool is not there.
  std::function<bool(const fs::path& raw, const fs::path& image, bool fixed)> make;
};

void PrintTo(const ImageMaker& m, std::ostream* os) { *os << m.name; }

bool MadeByTheTest(const fs::path& raw, const fs::path& image, bool fixed) {
  const std::vector<uint8_t> bytes = ReadFileBytes(raw);
  WriteFileBytes(image, fixed ? qel::test_support::FixedVhd(bytes, 16, 63) : qel::test_support::DynamicVhdOf(bytes));
  return true;
}

// qemu-img rounds a disk up to its own geometry unless told not to; a
// floppy must keep its size, a hard disk may grow.
bool MadeByQemuImg(const fs::path& raw, const fs::path& image, bool fixed) {
  if (std::system("command -v qemu-img >/dev/null 2>&1") != 0) return false;
  const bool isFloppy = fs::file_size(raw) < (2u << 20);
  std::string options = fixed ? "subformat=fixed" : "subformat=dynamic";
  if (isFloppy) options += ",force_size=on";
  return std::system(("qemu-img convert -f raw -O vpc -o " + options + " " + Quote(raw.string()) + " " +
                      Quote(image.string()) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

class RunnerVhdImages : public RunnerVhd, public ::testing::WithParamInterface<ImageMaker> {};

// FreeDOS boots from a VHD floppy held write-protected, types the file on
// the dynamic VHD in C: and the one on the fixed VHD in D:, and is refused
// its write to A:.
TEST_P(RunnerVhdImages, AreTheDisksTheGuestSees) {
  WriteFileBytes(dir / "c.raw", HardDisk("c"));
  WriteFileBytes(dir / "d.raw", HardDisk("d"));
  if (!GetParam().make(floppy, dir / "a.vhd", true)) GTEST_SKIP() << "qemu-img is not installed";
  ASSERT_TRUE(GetParam().make(dir / "c.raw", dir / "c.vhd", false));
  ASSERT_TRUE(GetParam().make(dir / "d.raw", dir / "d.vhd", true));
  const RunResult run =
      RunHeadless({"--floppy", Given(dir / "a.vhd").string(), "--floppy-read-only", "--hdd",
                   Given(dir / "c.vhd").string(), "--hdd2", Given(dir / "d.vhd").string(), "--after", "A:\\>",
                   "--keys", "type c:\\\\hello.txt\\ntype d:\\\\hello.txt\\necho hello > a:\\\\wp.txt\\n", "--until",
                   "write-protection violation", "--seconds", "60"});
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_NE(run.screen.find(kTextOnC), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find(kTextOnD), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("not found"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("Invalid drive"), std::string::npos) << run.screen;
  ExpectGivenFilesUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Makers, RunnerVhdImages,
                         ::testing::Values(ImageMaker{"MadeByTheTest", MadeByTheTest},
                                           ImageMaker{"MadeByQemuImg", MadeByQemuImg}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state holds C: as the guest saw it: it loads with the VHD gone and
// the guest still types the file.
TEST_F(RunnerVhd, AStateSavedWithAVhdHoldsTheDiskItDecodesTo) {
  const fs::path image = Write("c.vhd", qel::test_support::DynamicVhdOf(HardDisk("c")));
  const fs::path state = dir / "s.st";
  const ErrorsResult saved = RunHeadlessForErrors({"--floppy", Given(floppy).string(), "--hdd", image.string(),
                                                   "--until", "A:\\>", "--seconds", "60", "--save-state",
                                                   state.string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.errors;
  ExpectGivenFilesUnchanged();
  fs::remove(image);
  const RunResult resumed = RunHeadless({"--load-state", state.string(), "--keys", "type c:\\\\hello.txt\\n",
                                         "--until", kTextOnC, "--seconds", "60"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.screen;
  EXPECT_EQ(resumed.screen.find("not found"), std::string::npos) << resumed.screen;
}

struct RefusedCase {
  const char* name;
  const char* option;
  std::function<std::vector<uint8_t>()> image;
  std::vector<std::string> extra;  // more options for the run
  const char* message;             // after "qel-headless: "; PATH stands for the image
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> DynamicOfType(uint32_t diskType) {
  std::vector<uint8_t> bytes = qel::test_support::DynamicVhd::Build();
  qel::test_support::DynamicVhd::SetFooter32(bytes, 60, diskType);
  return bytes;
}

// A dynamic disk of 2.5 KiB whose footer claims 8 GiB: 128 absent blocks
// of 64 MiB. It opens; only its size is against it.
std::vector<uint8_t> EightGibibytesClaimed() {
  using qel::test_support::PutBigEndian32;
  std::vector<uint8_t> bytes = qel::test_support::DynamicVhdOf(std::vector<uint8_t>(512, 0), 4096);
  const uint64_t size = uint64_t{8} << 30;
  qel::test_support::DynamicVhd::SetFooter64(bytes, 48, size);
  PutBigEndian32(bytes, 512 + 28, 128);
  PutBigEndian32(bytes, 512 + 32, 64u << 20);
  for (uint32_t k = 0; k < 128; ++k) PutBigEndian32(bytes, 1536 + 4 * k, 0xFFFFFFFFu);
  return bytes;
}

class RefusedVhd : public RunnerVhd, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedVhd, IsAMediaErrorWithTheReason) {
  const fs::path image = Write("bad.vhd", GetParam().image());
  std::vector<std::string> args = {GetParam().option, image.string(), "--until", "A:\\>", "--seconds", "60"};
  for (const std::string& word : GetParam().extra) args.push_back(word == "STATE" ? (dir / "s.st").string() : word);
  if (std::string(GetParam().option) != "--floppy") {
    args.insert(args.begin(), {"--floppy", Given(floppy).string()});
  }
  const ErrorsResult outcome = RunHeadlessForErrors(args);
  EXPECT_EQ(outcome.exitCode, 2);
  std::string message = GetParam().message;
  if (message.starts_with("PATH")) message.replace(0, 4, image.string());
  EXPECT_EQ(outcome.errors, "qel-headless: " + message + "\n");
  ExpectGivenFilesUnchanged();
  EXPECT_FALSE(fs::exists(dir / "s.st"));
}

const char kDifferencing[] = "PATH: Differencing VHD images require their parent disk and are not supported.";

INSTANTIATE_TEST_SUITE_P(
    Images, RefusedVhd,
    ::testing::Values(
        RefusedCase{"DifferencingOnA", "--floppy", [] { return DynamicOfType(4); }, {}, kDifferencing},
        RefusedCase{"DifferencingOnC", "--hdd", [] { return DynamicOfType(4); }, {}, kDifferencing},
        RefusedCase{"DifferencingOnD", "--hdd2", [] { return DynamicOfType(4); }, {}, kDifferencing},
        RefusedCase{"UnknownTypeOnC", "--hdd", [] { return DynamicOfType(6); }, {},
                    "PATH: Unsupported VHD disk type. QEL 486 Emulator supports raw HDD images, fixed VHD and dynamic VHD."},
        RefusedCase{"LargerThanTheRunnerHolds", "--hdd", EightGibibytesClaimed, {},
                    "PATH: The disk is larger than the 4096 MiB that can be held in memory."},
        // The disk's size, not the small file's, is what a state must hold.
        RefusedCase{"LargerThanAStateHolds", "--hdd", EightGibibytesClaimed, {"--save-state", "STATE"},
                    "--save-state: The disk bad.vhd is larger than a save state can embed (512 MiB)."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
