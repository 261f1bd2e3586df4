// What the runner says about the file given to --load-state: another kind
// of file is named as no save state, a folder as a folder, a damaged state
// as damaged, and a state over a disk image written after its save loads
// with the image named on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/text.h"
#include "machine/machine.h"
#include "platform/file.h"
#include "storage/file_block_device.h"
#include "tests/integration/headless_run.h"

namespace {

using qel::test_support::GuestImage;
using qel::test_support::TestTempPath;
namespace fs = std::filesystem;

using Outcome = qel::test_support::ErrorsResult;

// The runner's answer to loading the state; the screen it writes is thrown
// away.
Outcome LoadInRunner(const fs::path& state) {
  const fs::path screen = TestTempPath(".screen");
  Outcome outcome = qel::test_support::RunHeadlessForErrors(
      {"--load-state", state.string(), "--seconds", "1", "--screen", screen.string()});
  fs::remove(screen);
  return outcome;
}

// A FreeDOS floppy booted from a private copy of the image, saved running.
void SaveBootedState(const fs::path& image, const fs::path& state) {
  qel::Machine machine(4);
  std::wstring error;
  ASSERT_TRUE(machine.Initialize(error)) << qel::WideToUtf8(error);
  machine.MountFloppy(std::make_shared<qel::FileBlockDevice>(image.wstring(), false));
  ASSERT_TRUE(machine.Boot(true, error)) << qel::WideToUtf8(error);
  machine.StartThread();
  // Saved once the guest has run: its BIOS tick count has moved on.
  uint32_t ticks = 0;
  {
    std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
    ticks = machine.ReadPhysical32(0x46C);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (bool moved = false; !moved && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<qel::MachineMutex> guard(machine.machineLock);
    moved = machine.ReadPhysical32(0x46C) - ticks >= 2;
  }
  ASSERT_TRUE(machine.SaveState(state.wstring(), error)) << qel::WideToUtf8(error);
  machine.StopThread();
}

TEST(StateLoadMessages, ForeignDamagedAndChangedDiskAreNamed) {
  const fs::path source = GuestImage("freedos-1.44M.img");
  QEL_NEED_IMAGE(source);
  const fs::path image = TestTempPath(".img");
  const fs::path state = TestTempPath(".qst");
  fs::copy_file(source, image, fs::copy_options::overwrite_existing);
  SaveBootedState(image, state);
  ASSERT_TRUE(fs::exists(state));

  // The floppy image itself, given as a state.
  const Outcome foreign = LoadInRunner(image);
  EXPECT_EQ(foreign.exitCode, 2);
  EXPECT_EQ(foreign.errors, "qel-headless: Load state failed: Not a QEL 486 save-state file.\n");

  // The state untouched loads without a word of its own (and runs until the
  // time is up: exit status 1, which is said).
  const std::string timeOut = "qel-headless: the time ran out (1 s); no stop condition was given\n";
  const Outcome untouched = LoadInRunner(state);
  EXPECT_EQ(untouched.exitCode, 1) << untouched.errors;
  EXPECT_EQ(untouched.errors, timeOut);

  // The image written after the save (the state dated back, so that any
  // file-system clock sees the write as later): named, and loaded anyway.
  int64_t saved = 0;
  ASSERT_TRUE(qel::platform::GetFileWriteTime(state.wstring(), saved));
  ASSERT_TRUE(qel::platform::SetFileWriteTime(state.wstring(), saved - 2'000'000'000));
  {
    std::fstream disk(image, std::ios::binary | std::ios::in | std::ios::out);
    disk.seekp(1024 * 1024);
    disk.put('\x5A');
  }
  const Outcome changed = LoadInRunner(state);
  EXPECT_EQ(changed.exitCode, 1) << changed.errors;
  EXPECT_EQ(changed.errors,
            "qel-headless: " + image.string() + " changed after this state was saved; loading may damage it.\n" +
                timeOut);

  // One byte of the state damaged.
  std::vector<uint8_t> bytes;
  std::wstring error;
  ASSERT_TRUE(qel::platform::ReadWholeFile(state.wstring(), bytes, error));
  bytes[bytes.size() / 3] ^= 0x01;
  ASSERT_TRUE(qel::platform::WriteFileReplacing(state.wstring(), bytes, error));
  const Outcome damaged = LoadInRunner(state);
  EXPECT_EQ(damaged.exitCode, 2);
  EXPECT_EQ(damaged.errors,
            "qel-headless: Load state failed: Save-state checksum failed; the file is damaged or incomplete.\n");

  fs::remove(state);
  fs::remove(image);
}

TEST(StateLoadMessages, AFolderIsNamedAsOne) {
  const fs::path folder = TestTempPath(".dir");
  fs::create_directories(folder);
  const Outcome outcome = LoadInRunner(folder);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.errors,
            "qel-headless: Load state failed: " + folder.string() + " is a folder, not a save-state file.\n");
  fs::remove(folder);
}

}  // namespace
