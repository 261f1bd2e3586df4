// The media commands against fake drive slots and fake dialogs, the blank
// image tables and the sized image files.
#include "frontend/media.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "common/text.h"
#include "frontend/saved_media.h"
#include "machine/machine.h"
#include "platform/file.h"
#include "storage/file_block_device.h"
#include "storage/folder_fat16.h"
#include "tests/storage/storage_test_support.h"
#include "tests/storage/vhd_builder.h"

namespace qel {
namespace {

// Stands in for the machine's drive slots. Each disk mount only stores the device in a public
// field for the tests to inspect, and the CD-ROM mount only checks that the path names a regular
// file. Tests also reset these fields by hand to let go of a device, the way ejecting would.
class FakeMounts final : public MediaMounts {
 public:
  void MountFloppy(std::shared_ptr<BlockDevice> device) override { floppy = std::move(device); }
  void MountHddC(std::shared_ptr<BlockDevice> device) override { hddC = std::move(device); }
  void MountHddD(std::shared_ptr<BlockDevice> device) override { hddD = std::move(device); }
  // Both a missing path and a directory fail here with one fixed text. That text is what
  // RestoreSavedMedia's report is expected to quote after "CD-ROM: ".
  bool MountCdromIso(const std::wstring& path, std::wstring& error) override {
    if (!std::filesystem::is_regular_file(std::filesystem::path(path))) {
      error = L"Cannot open ISO image";
      return false;
    }
    cdrom = path;
    return true;
  }
  // An empty path means no disc is in the drive; CdromMountAndEject and the eject cases check for
  // exactly that.
  void EjectCdrom() override { cdrom.clear(); }
  // True only when D: holds a device and C: is empty. With D: alone it is true; once C: is mounted
  // it is false. That is the case in which the boxes and lamps must say DOS calls D: C:.
  bool DiskDFirst() override { return hddD && !hddC; }

  // Holding a device here keeps the image open, so a test that rewrites an image file resets the
  // slot first.
  std::shared_ptr<BlockDevice> floppy, hddC, hddD;
  std::wstring cdrom;
};

// One box as the fake saw it. Recording the settings writes made before the box lets
// MediaChangeWritten prove that the settings file was written before anything was shown.
struct ShownMessage {
  std::wstring caption, text;
  MessageIcon icon;
  size_t savesBefore = 0;  // how often the settings had been written when the box came
};

// Scripted user answers. Each AskImagePath takes the next queued path. When the queue is empty it
// returns an empty choice, which the commands treat as a cancel (MountDisk then gives
// kEffectNone). Every dialog kind and suggested name is recorded in order, so a test can check
// what was asked.
class FakeMediaDialogs final : public MediaDialogs {
 public:
  // State files are never asked for in these tests, so the answer is always empty.
  std::wstring AskStatePath(bool, const std::wstring&) override { return {}; }
  void ShowMessage(const std::wstring& caption, const std::wstring& text, MessageIcon icon) override {
    // With no counter wired in, every box records zero.
    messages.push_back({caption, text, icon, saveCount ? *saveCount : 0});
  }
  bool AskYesNo(const std::wstring& caption, const std::wstring& text) override {
    // A question carries no icon of its own, so it is kept with kInformation. The answer comes
    // from answerYes, which a test flips to take the No path.
    questions.push_back({caption, text, MessageIcon::kInformation, saveCount ? *saveCount : 0});
    return answerYes;
  }
  void ShowStatus(const StatusMessage& message) override { statuses.push_back(message.text); }
  ImageChoice AskImagePath(ImageDialog kind, const std::wstring& suggestion) override {
    asked.push_back(kind);
    suggestions.push_back(suggestion);
    if (paths.empty()) return {};
    // The read-only flags pair with the paths by position. For example, paths {a, a} with readOnly
    // {true, false} opens a ticked and then unticked. Once the flags run out, later paths are
    // unticked.
    ImageChoice choice{paths.front(), !readOnly.empty() && readOnly.front()};
    paths.pop_front();
    // The flag queue is popped only while it has entries, so a shorter flag queue never shifts the
    // pairing of later paths.
    if (!readOnly.empty()) readOnly.pop_front();
    return choice;
  }
  // Every folder request gets the same answer, so one MapFolder call after another maps the same
  // folder.
  std::wstring AskFolder() override { return folder; }

  std::deque<std::wstring> paths;
  std::deque<bool> readOnly;  // "Open as read-only" for each path in turn; unticked when none
  std::wstring folder;
  bool answerYes = true;
  std::vector<ImageDialog> asked;
  std::vector<std::wstring> suggestions;
  std::vector<ShownMessage> messages, questions;
  std::vector<std::wstring> statuses;  // the status texts shown
  const size_t* saveCount = nullptr;   // the settings file's writes so far
};

// Truncates any older file and writes size bytes of fill, so rewriting a file smaller leaves no
// old tail. The whole buffer is built in memory, so the sizes used stay at a few megabytes.
void MakeFile(const std::filesystem::path& path, uint64_t size, char fill = '\0') {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> bytes(static_cast<size_t>(size), fill);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads byte by byte and stops at the first nonzero byte; an empty file counts as all zero.
bool AllZero(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char c;
  while (in.get(c)) {
    if (c != 0) return false;
  }
  return true;
}

// Wires one MediaCommands to the fakes, the settings and the media record. commands is declared
// last, so every member it is handed is already constructed when it is built. Its callback is the
// only thing that bumps saveCount and copies the record into saved.
struct MediaFixture : ::testing::Test {
  // Lets every box record how many settings writes came before it.
  MediaFixture() { dialogs.saveCount = &saveCount; }
  // Writes the settings file: here, keeps the media record as written.
  void SaveSettings() {
    ++saveCount;
    // A copy, so later changes to media show up in saved only after another write; SameMedia
    // compares the two.
    saved = media;
  }

  test_support::TempDir dir;
  FakeMounts mounts;
  FakeMediaDialogs dialogs;
  EmulatorSettings settings;
  MediaPaths media;
  size_t saveCount = 0;
  MediaPaths saved;  // the media record as last written
  MediaCommands commands{mounts, dialogs, settings, media, [this] { SaveSettings(); }};
};

// Below 1024 the size is given in plain bytes; above that it uses one decimal in steps of 1024.
// For example, 1474560 / 1048576 = 1.406 gives "1.4 MB". 1048575 bytes is just under 1 MB, so it
// stays in KB and rounds to "1024.0 KB".
TEST(FormatByteSize, UnitsAndRounding) {
  struct Case {
    uint64_t bytes;
    const wchar_t* text;
  };
  for (const Case& c : {Case{0, L"0 bytes"}, Case{1023, L"1023 bytes"}, Case{1024, L"1.0 KB"},
                        Case{1474560, L"1.4 MB"}, Case{1048575, L"1024.0 KB"}, Case{1048576, L"1.0 MB"},
                        Case{1073741824, L"1.0 GB"}, Case{4294967296, L"4.0 GB"}}) {
    EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
  }
}

// Every floppy entry must pass the same check a mount uses, with its sector count taken as bytes /
// 512. Entry 13 gives 3360 sectors, which is 1720320 bytes, the size the blank DMF test expects.
// Floppy names use KB and disk names use MB, so entry 9 (4 GB) gives 4096MB.
TEST(BlankImages, TablesAndSuggestedNames) {
  for (const BlankImageSize& format : kBlankFloppyTable) {
    EXPECT_TRUE(IsSupportedFloppyImage(format.bytes, format.bytes / 512)) << format.label;
  }
  EXPECT_EQ(kBlankFloppyTable[13].bytes / 512, 3360u);  // DMF
  EXPECT_EQ(SuggestedBlankFloppyName(kBlankFloppyTable[19].bytes), L"blank_2880KB.img");
  EXPECT_EQ(SuggestedBlankFloppyName(kBlankFloppyTable[11].bytes), L"blank_1440KB.img");
  EXPECT_EQ(SuggestedBlankHddName(kBlankHddTable[9].bytes), L"blank_4096MB.hdd");
  EXPECT_EQ(SuggestedBlankHddName(kBlankHddTable[0].bytes), L"blank_10MB.hdd");
  EXPECT_EQ(kBlankHddTable[7].bytes, 1073741824u);
}

// The first part proves that the size replaces the old length exactly: 3000000 'x' bytes become
// 1474560 zeros. The second part creates a 512 MB file.
TEST(BlankImages, SizedFileIsZeroSparseAndCutsAnOldFile) {
  test_support::TempDir dir;
  const auto path = dir.File("blank.img");
  MakeFile(path, 3000000, 'x');  // an older, larger file is overwritten
  std::wstring error;
  ASSERT_TRUE(platform::CreateSizedImageFile(path.wstring(), 1474560, error)) << WideToUtf8(error);
  EXPECT_EQ(std::filesystem::file_size(path), 1474560u);
  EXPECT_TRUE(AllZero(path));

  const auto big = dir.File("big.hdd");
  ASSERT_TRUE(platform::CreateSizedImageFile(big.wstring(), 512ull << 20, error));
  EXPECT_EQ(std::filesystem::file_size(big), 512ull << 20);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(big.c_str(), &st), 0);
  // st_blocks counts 512-byte units, so under 1 MB allocated for a 512 MB file means the size was
  // set without writing the data.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1ull << 20);  // sparse, not written out
#endif
}

// The two failures carry different prefixes, so the box tells whether creating or sizing failed.
// 2^63 bytes passes creation but not sizing, and the half-made file must be removed.
TEST(BlankImages, FailureLeavesNoFileBehind) {
  test_support::TempDir dir;
  std::wstring error;
  EXPECT_FALSE(platform::CreateSizedImageFile(dir.WideFile("no-such-folder/a.img"), 1474560, error));
  EXPECT_EQ(error.rfind(L"Cannot create image: ", 0), 0u) << WideToUtf8(error);
  // A size no host file can have: the file was created, then cannot be sized.
  const auto path = dir.File("huge.img");
  EXPECT_FALSE(platform::CreateSizedImageFile(path.wstring(), uint64_t{1} << 63, error));
  EXPECT_EQ(error.rfind(L"Cannot size image: ", 0), 0u) << WideToUtf8(error);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A fixed VHD is recognised even with a floppy-sized payload (2 heads, 18 sectors per track).
// IsFloppyDevice still refuses it, because only the raw file of the same size counts as a floppy.
TEST(FileBlockDeviceKind, FixedAndDynamicVhdAreTold) {
  test_support::TempDir dir;
  test_support::WriteBytes(dir.File("fixed.vhd"), test_support::FixedVhd(std::vector<uint8_t>(1474560), 2, 18));
  MakeFile(dir.File("raw.img"), 1474560);
  FileBlockDevice fixed(dir.WideFile("fixed.vhd"), true);
  EXPECT_TRUE(fixed.IsFixedVhd());
  EXPECT_FALSE(fixed.IsDynamic());
  EXPECT_FALSE(IsFloppyDevice(fixed));
  FileBlockDevice raw(dir.WideFile("raw.img"), true);
  EXPECT_FALSE(raw.IsFixedVhd());
  EXPECT_TRUE(IsFloppyDevice(raw));
}

// A 5 MB raw image and a fixed VHD each get the same refusal, leave A: empty and leave the record
// untouched. messages is cleared on each pass, so the count stays exact for the next name.
TEST_F(MediaFixture, FloppyMountRefusesWhatIsNoFloppy) {
  MakeFile(dir.File("five.img"), 5 * 1048576);
  test_support::WriteBytes(dir.File("fixed.vhd"), test_support::FixedVhd(std::vector<uint8_t>(1474560), 2, 18));
  MakeFile(dir.File("odd.img"), 1261568);
  for (const char* name : {"five.img", "fixed.vhd"}) {
    dialogs.paths = {dir.WideFile(name)};
    commands.MountDisk(MediaDrive::kFloppyA);
    ASSERT_EQ(dialogs.messages.size(), 1u) << name;
    EXPECT_EQ(dialogs.messages[0].caption, kCaptionMountFailed);
    EXPECT_EQ(dialogs.messages[0].text, kFloppyRefusal);
    EXPECT_EQ(mounts.floppy, nullptr);
    EXPECT_TRUE(media.floppy_a.empty());
    dialogs.messages.clear();
  }
  // odd.img, 1261568 bytes, is expected to mount with no box and to be both recorded and written
  // to the settings.
  dialogs.paths = {dir.WideFile("odd.img")};
  commands.MountDisk(MediaDrive::kFloppyA);
  EXPECT_EQ(saved.floppy_a, dir.WideFile("odd.img"));
  EXPECT_TRUE(dialogs.messages.empty());
  ASSERT_NE(mounts.floppy, nullptr);
  EXPECT_EQ(media.floppy_a, dir.WideFile("odd.img"));
  EXPECT_EQ(dialogs.asked[0], ImageDialog::kFloppyA);

  // Cancel changes nothing.
  EXPECT_EQ(commands.MountDisk(MediaDrive::kHddC), kEffectNone);
  EXPECT_EQ(mounts.hddC, nullptr);
}

TEST_F(MediaFixture, SameFloppyAgainAndPolicyChangeReopenWritable) {
  MakeFile(dir.File("a.img"), 1474560);
  dialogs.paths = {dir.WideFile("a.img"), dir.WideFile("a.img")};
  commands.MountDisk(MediaDrive::kFloppyA);
  ASSERT_NE(mounts.floppy, nullptr);
  EXPECT_FALSE(mounts.floppy->IsReadOnly());
  // The first device still holds the image when the second open happens
  // unless the slot is released first; the second would then be read-only.
  commands.MountDisk(MediaDrive::kFloppyA);
  ASSERT_NE(mounts.floppy, nullptr);
  EXPECT_FALSE(mounts.floppy->IsReadOnly());
  EXPECT_TRUE(dialogs.messages.empty());

  // RemountFloppy's argument is the policy that was in force before.
  // PolicyChangeThatCannotReopenKeepsTheOldPolicy shows that value is put back when the reopen
  // fails.
  settings.floppy_read_only = true;
  EXPECT_TRUE(commands.RemountFloppy(false));
  EXPECT_TRUE(mounts.floppy->IsReadOnly());
  settings.floppy_read_only = false;
  EXPECT_TRUE(commands.RemountFloppy(true));
  EXPECT_FALSE(mounts.floppy->IsReadOnly());
  EXPECT_TRUE(dialogs.messages.empty());
}

// The second pick, five.img, is refused. a.img must then be back on A: at the same path, still
// writable and still in the record, with exactly one refusal box.
TEST_F(MediaFixture, FailedFloppyMountPutsTheOldImageBack) {
  MakeFile(dir.File("a.img"), 1474560);
  MakeFile(dir.File("five.img"), 5 * 1048576);
  dialogs.paths = {dir.WideFile("a.img"), dir.WideFile("five.img")};
  commands.MountDisk(MediaDrive::kFloppyA);
  commands.MountDisk(MediaDrive::kFloppyA);
  ASSERT_NE(mounts.floppy, nullptr);
  EXPECT_EQ(mounts.floppy->Path(), dir.WideFile("a.img"));
  EXPECT_FALSE(mounts.floppy->IsReadOnly());
  EXPECT_EQ(media.floppy_a, dir.WideFile("a.img"));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, kFloppyRefusal);
}

// The reopen under the new policy fails because the file grew to 5 MB. The setting then returns to
// false, one box with its own caption explains why, and A: ends up empty with its record cleared.
TEST_F(MediaFixture, PolicyChangeThatCannotReopenKeepsTheOldPolicy) {
  MakeFile(dir.File("a.img"), 1474560);
  dialogs.paths = {dir.WideFile("a.img")};
  commands.MountDisk(MediaDrive::kFloppyA);
  // The file grows past what A: takes (let go first: Windows keeps a file
  // that is open for writing from being rewritten).
  mounts.floppy.reset();
  MakeFile(dir.File("a.img"), 5 * 1048576);
  settings.floppy_read_only = true;
  EXPECT_FALSE(commands.RemountFloppy(false));
  EXPECT_FALSE(settings.floppy_read_only);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"Could not change floppy write policy");
  EXPECT_EQ(dialogs.messages[0].text.rfind(L"A: image is not a supported raw floppy image\n", 0), 0u);
  // Nothing that passes as a floppy is there to put back, so A: is empty
  // and forgotten rather than holding a disk it refuses.
  EXPECT_EQ(mounts.floppy, nullptr);
  EXPECT_TRUE(media.floppy_a.empty());
}

// The same failing reopen, but this time the file became a fixed VHD of floppy size; it is refused
// with the same text as an oversized file.
TEST_F(MediaFixture, PolicyChangeRefusesAVhdOnA) {
  MakeFile(dir.File("a.img"), 1474560);
  dialogs.paths = {dir.WideFile("a.img")};
  commands.MountDisk(MediaDrive::kFloppyA);
  mounts.floppy.reset();
  test_support::WriteBytes(dir.File("a.img"), test_support::FixedVhd(std::vector<uint8_t>(1474560), 2, 18));
  settings.floppy_read_only = true;
  EXPECT_FALSE(commands.RemountFloppy(false));
  EXPECT_FALSE(settings.floppy_read_only);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text.rfind(L"A: image is not a supported raw floppy image\n", 0), 0u);
}

// The image on C: or D: keeps its file's one writer; mounting it there
// again lets go of it first, so the new device may write as the old one
// did.
TEST_F(MediaFixture, SameDiskAgainOnCOrDOpensWritable) {
  // The test runs the same steps for C: and then D:.
  MakeFile(dir.File("disk.img"), 10 * 1048576);
  for (MediaDrive drive : {MediaDrive::kHddC, MediaDrive::kHddD}) {
    // A reference to the drive's slot. Resetting it at the end of each pass releases the image, so
    // the next drive starts with no other holder. Without that, the open on the next drive would
    // be read-only, as the closing part of the test shows.
    std::shared_ptr<BlockDevice>& slot = drive == MediaDrive::kHddC ? mounts.hddC : mounts.hddD;
    dialogs.paths = {dir.WideFile("disk.img"), dir.WideFile("disk.img")};
    commands.MountDisk(drive);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->IsReadOnly());
    commands.MountDisk(drive);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->IsReadOnly());
    // No warning; D: alone only hears that DOS will call it C:.
    for (const ShownMessage& message : dialogs.messages) {
      EXPECT_EQ(message.icon, MessageIcon::kInformation) << WideToUtf8(message.text);
    }
    dialogs.messages.clear();
    slot.reset();
  }
  // The same image held writable by the other drive stays there: D: gets
  // it read-only.
  dialogs.paths = {dir.WideFile("disk.img"), dir.WideFile("disk.img")};
  commands.MountDisk(MediaDrive::kHddC);
  commands.MountDisk(MediaDrive::kHddD);
  ASSERT_NE(mounts.hddC, nullptr);
  ASSERT_NE(mounts.hddD, nullptr);
  EXPECT_FALSE(mounts.hddC->IsReadOnly());
  EXPECT_TRUE(mounts.hddD->IsReadOnly());
}

// A second opener, which wants write access but accepts read-only, takes the image first. The
// mount is then read-only although the user did not ask for that, and a warning box must say so.
TEST_F(MediaFixture, FloppyOpenedReadOnlyAgainstTheAskIsReported) {
  MakeFile(dir.File("a.img"), 1474560);
  platform::File holder;  // another writer keeps the image
  ASSERT_TRUE(holder.Open(dir.WideFile("a.img"), platform::OpenMode::kReadWriteOrReadOnly));
  dialogs.paths = {dir.WideFile("a.img")};
  commands.MountDisk(MediaDrive::kFloppyA);
  ASSERT_NE(mounts.floppy, nullptr);
  EXPECT_TRUE(mounts.floppy->IsReadOnly());
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::kWarning);
}

TEST_F(MediaFixture, FolderReplacesDiskOnDAndEjectClearsBoth) {
  MakeFile(dir.File("d.img"), 10 * 1048576);
  std::filesystem::create_directories(dir.File("share/sub"));
  MakeFile(dir.File("share/readme.txt"), 100, 'r');
  MakeFile(dir.File("share/sub/data.bin"), 3000, 'd');
  dialogs.paths = {dir.WideFile("d.img")};
  commands.MountDisk(MediaDrive::kHddD);
  EXPECT_EQ(media.hdd_d, dir.WideFile("d.img"));
  dialogs.folder = dir.WideFile("share");
  commands.MapFolder();
  EXPECT_EQ(saved.mapped_folder_d, dir.WideFile("share"));
  EXPECT_TRUE(saved.hdd_d.empty());
  EXPECT_TRUE(media.hdd_d.empty());
  EXPECT_EQ(media.mapped_folder_d, dir.WideFile("share"));
  ASSERT_NE(mounts.hddD, nullptr);
  ASSERT_EQ(dialogs.messages.size(), 2u);  // the D: image's box, then the folder's
  EXPECT_EQ(dialogs.messages[1].caption, L"QEL 486 Emulator - Folder mapped");
  EXPECT_EQ(dialogs.messages[1].text.rfind(L"Mapped 2 files / 1 directories as IDE D: FAT16 snapshot (", 0), 0u)
      << WideToUtf8(dialogs.messages[1].text);

  // One eject on D: clears both the image path and the folder path from the record.
  commands.Eject(MediaDrive::kHddD);
  EXPECT_EQ(mounts.hddD, nullptr);
  EXPECT_TRUE(media.hdd_d.empty());
  EXPECT_TRUE(media.mapped_folder_d.empty());
}

// D: is the BIOS's first hard disk while C: is empty, and DOS then calls
// it C:; the box after mounting or mapping D: says so, and only then.
TEST_F(MediaFixture, BoxSaysWhenDIsTheFirstHardDisk) {
  MakeFile(dir.File("c.img"), 10 * 1048576);
  MakeFile(dir.File("d.img"), 10 * 1048576);
  std::filesystem::create_directories(dir.File("share"));
  MakeFile(dir.File("share/readme.txt"), 100, 'r');
  dialogs.folder = dir.WideFile("share");
  const auto lastText = [&] { return dialogs.messages.empty() ? std::wstring() : dialogs.messages.back().text; };
  const auto hasNote = [&] { return lastText().find(kDiskDFirstNote) != std::wstring::npos; };

  dialogs.paths = {dir.WideFile("d.img")};
  commands.MountDisk(MediaDrive::kHddD);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, kCaptionHddDNotice);
  EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::kInformation);
  EXPECT_TRUE(hasNote()) << WideToUtf8(lastText());
  EXPECT_NE(lastText().find(L"first hard disk: C: in DOS"), std::wstring::npos);

  commands.MapFolder();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_TRUE(hasNote()) << WideToUtf8(lastText());

  dialogs.paths = {dir.WideFile("c.img")};
  commands.MountDisk(MediaDrive::kHddC);  // C: itself gets no box
  EXPECT_EQ(dialogs.messages.size(), 2u);
  commands.MapFolder();
  ASSERT_EQ(dialogs.messages.size(), 3u);
  EXPECT_FALSE(hasNote()) << WideToUtf8(lastText());
  dialogs.paths = {dir.WideFile("d.img")};
  commands.MountDisk(MediaDrive::kHddD);  // behind a C: D: is D: in DOS too
  EXPECT_EQ(dialogs.messages.size(), 3u);
}

// The status strip's lamps: D: standing in for C:, and every write-protected
// disk by its drive.
struct LampCase {
  const char* name;
  bool diskDFirst, floppyReadOnly, cReadOnly, dReadOnly;
  const wchar_t* floppy;
  const wchar_t* disk;
};

// Each LampCase is one run of SayWhatTheDrivesHold.
class DriveLampLabels : public ::testing::TestWithParam<LampCase> {};

// Only the four flags under test are set on the state; every other member keeps its default.
TEST_P(DriveLampLabels, SayWhatTheDrivesHold) {
  const LampCase& c = GetParam();
  MediaActivityState state;
  state.diskDFirst = c.diskDFirst;
  state.floppyReadOnly = c.floppyReadOnly;
  state.diskCReadOnly = c.cReadOnly;
  state.diskDReadOnly = c.dReadOnly;
  EXPECT_EQ(FloppyLampLabel(state), c.floppy);
  EXPECT_EQ(HardDiskLampLabel(state), c.disk);
}

// The labels combine the flags. D: standing in for C: comes first, and "RO" is added inside the
// same brackets: diskDFirst with D: read-only gives "HDD (D: is C: in DOS, RO)". Both disks
// read-only share one "C: and D: RO".
const LampCase kLampCases[] = {
    {"Writable", false, false, false, false, L"FDD", L"HDD"},
    {"DIsCInDos", true, false, false, false, L"FDD", L"HDD (D: is C: in DOS)"},
    {"FloppyReadOnly", false, true, false, false, L"FDD RO", L"HDD"},
    {"CReadOnly", false, false, true, false, L"FDD", L"HDD (C: RO)"},
    {"DReadOnlyBehindC", false, false, false, true, L"FDD", L"HDD (D: RO)"},
    {"BothReadOnly", false, true, true, true, L"FDD RO", L"HDD (C: and D: RO)"},
    {"DReadOnlyAlone", true, false, false, true, L"FDD", L"HDD (D: is C: in DOS, RO)"},
};

// The name lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, DriveLampLabels, ::testing::ValuesIn(kLampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the three mount dialogs for A:, C: and D: offer the read-only tick; the CD-ROM and both
// blank-image dialogs do not.
TEST(ImageDialogs, OnlyDiskImagesOfferReadOnly) {
  for (ImageDialog kind : {ImageDialog::kFloppyA, ImageDialog::kHddC, ImageDialog::kHddD}) {
    EXPECT_TRUE(OffersReadOnlyChoice(kind));
  }
  for (ImageDialog kind : {ImageDialog::kCdrom, ImageDialog::kBlankFloppy, ImageDialog::kBlankHdd}) {
    EXPECT_FALSE(OffersReadOnlyChoice(kind));
  }
}

// "Open as read-only" protects the image on each drive: the guest's writes
// fail, the file keeps its bytes, and the record keeps the choice until the
// drive is ejected or mounted again.
TEST_F(MediaFixture, ReadOnlyChoiceProtectsTheImageUntilEjectOrRemount) {
  // The images are filled with 'a' and 'd', so the final check can show that the failed write left
  // a.img's first byte as it was.
  MakeFile(dir.File("a.img"), 1474560, 'a');
  MakeFile(dir.File("disk.img"), 10 * 1048576, 'd');
  // Holds references to the fixture's slot and to the record's flag for one drive, so the same
  // loop body checks all three drives.
  struct Drive {
    MediaDrive drive;
    const char* file;
    std::shared_ptr<BlockDevice>& slot;
    bool& chosen;
  };
  for (const Drive& d : {Drive{MediaDrive::kFloppyA, "a.img", mounts.floppy, media.floppy_a_read_only},
                         Drive{MediaDrive::kHddC, "disk.img", mounts.hddC, media.hdd_c_read_only},
                         Drive{MediaDrive::kHddD, "disk.img", mounts.hddD, media.hdd_d_read_only}}) {
    SCOPED_TRACE(d.file);
    dialogs.messages.clear();
    dialogs.paths = {dir.WideFile(d.file), dir.WideFile(d.file)};
    // The first mount is ticked and the remount of the same file is unticked.
    dialogs.readOnly = {true, false};
    // The number of writes before the mount, so the test can show the mount wrote the settings.
    const size_t saves = saveCount;
    commands.MountDisk(d.drive);
    EXPECT_GT(saveCount, saves);
    ASSERT_NE(d.slot, nullptr);
    EXPECT_TRUE(d.slot->IsReadOnly());
    EXPECT_TRUE(d.chosen);
    const std::vector<uint8_t> zeros(512, 0);
    // A one-sector write at sector 0 must fail on a device that was opened read-only by choice.
    EXPECT_FALSE(d.slot->Write(0, 1, zeros.data()));
    // Asked read-only, so nothing to warn of (D: alone only hears that DOS
    // calls it C:).
    for (const ShownMessage& message : dialogs.messages) EXPECT_EQ(message.icon, MessageIcon::kInformation);

    commands.MountDisk(d.drive);  // the same image again, unticked
    ASSERT_NE(d.slot, nullptr);
    EXPECT_FALSE(d.slot->IsReadOnly());
    EXPECT_FALSE(d.chosen);

    // A third mount, ticked again, followed by an eject. The eject must empty the slot and drop
    // the choice from the record.
    dialogs.paths = {dir.WideFile(d.file)};
    dialogs.readOnly = {true};
    commands.MountDisk(d.drive);
    EXPECT_TRUE(d.chosen);
    commands.Eject(d.drive);
    EXPECT_EQ(d.slot, nullptr);
    EXPECT_FALSE(d.chosen);
  }
  // Only a.img's first byte is read back; it must still be 'a'.
  std::ifstream in(dir.File("a.img"), std::ios::binary);
  EXPECT_EQ(in.get(), 'a');
}

// The settings' write policy protects A: on top of the image's own choice:
// turning the policy off leaves an image chosen read-only as it was.
TEST_F(MediaFixture, WritePolicyAddsToTheReadOnlyChoice) {
  // a.img is mounted ticked. Turning the policy on and then off again leaves A: read-only, because
  // the image's own choice still holds, and the record keeps the choice.
  MakeFile(dir.File("a.img"), 1474560);
  dialogs.paths = {dir.WideFile("a.img")};
  dialogs.readOnly = {true};
  commands.MountDisk(MediaDrive::kFloppyA);
  settings.floppy_read_only = true;
  EXPECT_TRUE(commands.RemountFloppy(false));
  EXPECT_TRUE(mounts.floppy->IsReadOnly());
  settings.floppy_read_only = false;
  EXPECT_TRUE(commands.RemountFloppy(true));
  EXPECT_TRUE(mounts.floppy->IsReadOnly());
  EXPECT_TRUE(media.floppy_a_read_only);

  // Unticked under the policy: read-only only while the policy lasts.
  settings.floppy_read_only = true;
  dialogs.paths = {dir.WideFile("a.img")};
  // Mounted unticked while the policy is on: read-only now, but nothing is recorded, so dropping
  // the policy reopens the image writable, with no box.
  commands.MountDisk(MediaDrive::kFloppyA);
  EXPECT_TRUE(mounts.floppy->IsReadOnly());
  EXPECT_FALSE(media.floppy_a_read_only);
  settings.floppy_read_only = false;
  EXPECT_TRUE(commands.RemountFloppy(true));
  EXPECT_FALSE(mounts.floppy->IsReadOnly());
  EXPECT_TRUE(dialogs.messages.empty());
}

// A mount that fails puts the old image back as it was chosen; new images
// made blank to be formatted, and folders, are never read-only by choice.
TEST_F(MediaFixture, FailedMountKeepsAndNewBlanksDropTheChoice) {
  // five.img is refused, so a.img goes back still read-only with its flag. CreateBlankFloppy(11)
  // then takes the third path, blank.img. Its question is answered yes by default, so it is
  // mounted writable and the flag is cleared.
  MakeFile(dir.File("a.img"), 1474560);
  MakeFile(dir.File("five.img"), 5 * 1048576);
  MakeFile(dir.File("d.img"), 10 * 1048576);
  std::filesystem::create_directories(dir.File("share"));
  MakeFile(dir.File("share/readme.txt"), 100, 'r');
  dialogs.paths = {dir.WideFile("a.img"), dir.WideFile("five.img"), dir.WideFile("blank.img")};
  dialogs.readOnly = {true, false};
  commands.MountDisk(MediaDrive::kFloppyA);
  commands.MountDisk(MediaDrive::kFloppyA);
  ASSERT_NE(mounts.floppy, nullptr);
  EXPECT_EQ(mounts.floppy->Path(), dir.WideFile("a.img"));
  EXPECT_TRUE(mounts.floppy->IsReadOnly());
  EXPECT_TRUE(media.floppy_a_read_only);
  commands.CreateBlankFloppy(11);
  EXPECT_EQ(media.floppy_a, dir.WideFile("blank.img"));
  EXPECT_FALSE(mounts.floppy->IsReadOnly());
  EXPECT_FALSE(media.floppy_a_read_only);

  // The ticked d.img loses its flag once a folder takes D:. c.hdd is the path queued for
  // CreateBlankHdd. hdd_c_read_only is set by hand at 651 so the test can show that the blank disk
  // clears it.
  dialogs.paths = {dir.WideFile("d.img"), dir.WideFile("c.hdd")};
  dialogs.readOnly = {true};
  commands.MountDisk(MediaDrive::kHddD);
  EXPECT_TRUE(media.hdd_d_read_only);
  dialogs.folder = dir.WideFile("share");
  commands.MapFolder();
  EXPECT_EQ(media.mapped_folder_d, dir.WideFile("share"));
  EXPECT_FALSE(media.hdd_d_read_only);
  media.hdd_c_read_only = true;
  commands.CreateBlankHdd(0);
  EXPECT_EQ(media.hdd_c, dir.WideFile("c.hdd"));
  EXPECT_FALSE(media.hdd_c_read_only);
  EXPECT_FALSE(mounts.hddC->IsReadOnly());
}

// The box after a folder is mapped names the files left out, a bounded
// number of them, and counts the rest.
bool SameMedia(const MediaPaths& a, const MediaPaths& b) {
  // Compares the eight media fields one by one. A field added to MediaPaths goes unchecked by
  // MediaChangeWritten until it is listed here.
  return a.floppy_a == b.floppy_a && a.hdd_c == b.hdd_c && a.hdd_d == b.hdd_d &&
         a.mapped_folder_d == b.mapped_folder_d && a.cdrom_iso == b.cdrom_iso &&
         a.floppy_a_read_only == b.floppy_a_read_only && a.hdd_c_read_only == b.hdd_c_read_only &&
         a.hdd_d_read_only == b.hdd_d_read_only;
}

// Every media command writes the settings file the moment the media change,
// before any box that tells of it (a CD-ROM's, a mapped folder's, D:'s
// word that DOS calls it C:, a refusal after which the old image went back),
// and tells what it did in the status text.
struct MediaChangeCase {
  const char* name;
  std::function<void(MediaFixture&)> before;  // what the drives hold first
  // The command under test. Its settings writes and boxes are the only ones the test checks.
  std::function<void(MediaFixture&)> command;
  const wchar_t* status;  // the status text afterwards
};

// Each case gets a fresh fixture and temporary folder, so one case's mounts cannot leak into the
// next.
class MediaChangeWritten : public MediaFixture, public ::testing::WithParamInterface<MediaChangeCase> {};

// Queues one path and runs the matching command. The CD-ROM goes through MountCdrom and every
// other drive through MountDisk.
void MountFirst(MediaFixture& f, MediaDrive drive, const char* file) {
  f.dialogs.paths = {f.dir.WideFile(file)};
  if (drive == MediaDrive::kCdrom) {
    f.commands.MountCdrom();
  } else {
    f.commands.MountDisk(drive);
  }
}

// Builds the images every case may need, runs the case's optional setup, and then clears the
// setup's boxes and notes the write count. That way only the command's own effects are checked.
TEST_P(MediaChangeWritten, BeforeAnyBoxAndToldInTheStatusText) {
  MakeFile(dir.File("a.img"), 1474560);
  MakeFile(dir.File("five.img"), 5 * 1048576);
  MakeFile(dir.File("disk.img"), 10 * 1048576);
  MakeFile(dir.File("disc.iso"), 2048 * 20);
  std::filesystem::create_directories(dir.File("share"));
  MakeFile(dir.File("share/readme.txt"), 100, 'r');
  if (GetParam().before) GetParam().before(*this);
  dialogs.messages.clear();
  const size_t saves = saveCount;

  GetParam().command(*this);
  EXPECT_GT(saveCount, saves) << "the settings file was not written";
  EXPECT_TRUE(SameMedia(saved, media)) << "the settings file does not hold the media as they are";
  for (const ShownMessage& box : dialogs.messages) {
    // Each box's savesBefore must exceed the baseline, so at least one write happened before the
    // box appeared.
    EXPECT_GT(box.savesBefore, saves) << "a box came before the settings file was written: " << WideToUtf8(box.text);
  }
  ASSERT_FALSE(dialogs.statuses.empty());
  // Only the last status counts. A refused floppy must end by naming a.img, the image that was put
  // back.
  EXPECT_EQ(dialogs.statuses.back(), GetParam().status);
}

// One case for each command that changes media. RefusedFloppyPutsTheOldBackWithItsBox shows that
// even a refusal writes the settings, because the old image was mounted again.
const MediaChangeCase kMediaChangeCases[] = {
    {"FloppyMounted", nullptr, [](MediaFixture& f) { MountFirst(f, MediaDrive::kFloppyA, "a.img"); },
     L"Mounted a.img as A:"},
    {"HddCMounted", nullptr, [](MediaFixture& f) { MountFirst(f, MediaDrive::kHddC, "disk.img"); },
     L"Mounted disk.img as HDD C:"},
    {"HddDMountedWithItsBox", nullptr, [](MediaFixture& f) { MountFirst(f, MediaDrive::kHddD, "disk.img"); },
     L"Mounted disk.img as HDD D:"},
    {"FolderMappedWithItsBox", nullptr,
     [](MediaFixture& f) {
       f.dialogs.folder = f.dir.WideFile("share");
       f.commands.MapFolder();
     },
     L"Mapped folder share as D:"},
    {"CdromMountedWithItsBox", nullptr, [](MediaFixture& f) { MountFirst(f, MediaDrive::kCdrom, "disc.iso"); },
     L"Mounted disc.iso as CD-ROM E:"},
    {"FloppyEjected", [](MediaFixture& f) { MountFirst(f, MediaDrive::kFloppyA, "a.img"); },
     [](MediaFixture& f) { f.commands.Eject(MediaDrive::kFloppyA); }, L"Ejected floppy A:"},
    {"HddCEjected", [](MediaFixture& f) { MountFirst(f, MediaDrive::kHddC, "disk.img"); },
     [](MediaFixture& f) { f.commands.Eject(MediaDrive::kHddC); }, L"Ejected HDD C:"},
    {"FolderEjected",
     [](MediaFixture& f) {
       f.dialogs.folder = f.dir.WideFile("share");
       f.commands.MapFolder();
     },
     [](MediaFixture& f) { f.commands.Eject(MediaDrive::kHddD); }, L"Ejected D:"},
    {"CdromEjected", [](MediaFixture& f) { MountFirst(f, MediaDrive::kCdrom, "disc.iso"); },
     [](MediaFixture& f) { f.commands.Eject(MediaDrive::kCdrom); }, L"Ejected CD-ROM E:"},
    {"BlankFloppyMounted", nullptr,
     [](MediaFixture& f) {
       f.dialogs.paths = {f.dir.WideFile("new.img")};
       f.commands.CreateBlankFloppy(11);
     },
     L"Mounted new.img as A:"},
    {"BlankHddMounted", nullptr,
     [](MediaFixture& f) {
       f.dialogs.paths = {f.dir.WideFile("new.hdd")};
       f.commands.CreateBlankHdd(0);
     },
     L"Mounted new.hdd as HDD C:"},
    {"RefusedFloppyPutsTheOldBackWithItsBox", [](MediaFixture& f) { MountFirst(f, MediaDrive::kFloppyA, "a.img"); },
     [](MediaFixture& f) { MountFirst(f, MediaDrive::kFloppyA, "five.img"); }, L"Mounted a.img as A:"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MediaChangeWritten, ::testing::ValuesIn(kMediaChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Up to ten skipped files are listed by name with their reasons. Past that, the rest are counted,
// so 12 gives ten lines and then "... and 2 more". The heading uses "file" for one and "files"
// otherwise.
TEST(FolderMappedText, NamesTheSkippedFiles) {
  struct Case {
    const char* name;
    size_t skipped;
    std::wstring text;
  };
  const std::wstring head = L"Mapped 3 files / 1 directories as IDE D: FAT16 snapshot (16.2 MB)";
  std::wstring ten;
  for (int i = 1; i <= 10; ++i) ten += L"\nf" + std::to_wstring(i) + L".bin (Permission denied)";
  const Case cases[] = {
      {"nothing skipped", 0, head},
      {"one skipped", 1, head + L"\n\nSkipped 1 file that could not be read:\nf1.bin (Permission denied)"},
      {"ten skipped", 10, head + L"\n\nSkipped 10 files that could not be read:" + ten},
      {"twelve skipped", 12, head + L"\n\nSkipped 12 files that could not be read:" + ten + L"\n... and 2 more"},
  };
  for (const Case& c : cases) {
    FolderFat16Result result;
    result.fileCount = 3;
    result.directoryCount = 1;
    for (size_t i = 1; i <= c.skipped; ++i) result.skipped.push_back({L"f" + std::to_wstring(i) + L".bin", L"Permission denied"});
    // 33264 sectors * 512 = 17031168 bytes, which is 16.24 MB and appears as "16.2 MB" in the
    // heading.
    EXPECT_EQ(FolderMappedText(result, 33'264 * 512), c.text) << c.name;
  }
}

// The missing ISO fails first, with kEffectNone, a box and no record. The real one is then mounted
// and its box gives 2048 * 20 = 40960 bytes as "40.0 KB".
TEST_F(MediaFixture, CdromMountAndEject) {
  MakeFile(dir.File("disc.iso"), 2048 * 20);
  dialogs.paths = {dir.WideFile("missing.iso"), dir.WideFile("disc.iso")};
  EXPECT_EQ(commands.MountCdrom(), kEffectNone);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"QEL 486 Emulator - CD-ROM mount failed");
  EXPECT_TRUE(media.cdrom_iso.empty());
  commands.MountCdrom();
  EXPECT_EQ(mounts.cdrom, dir.WideFile("disc.iso"));
  EXPECT_EQ(media.cdrom_iso, dir.WideFile("disc.iso"));
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_NE(dialogs.messages[1].text.find(L"\nImage size: 40.0 KB\n"), std::wstring::npos);
  commands.Eject(MediaDrive::kCdrom);
  EXPECT_TRUE(mounts.cdrom.empty());
  EXPECT_TRUE(media.cdrom_iso.empty());
}

// Entry 13 makes a 1720320-byte zero file, which is 3360 sectors. The user is asked whether to
// mount it, and the yes answer puts it on A:. With the answer no, entry 0 still writes its
// 163840-byte file, but A: keeps new.img and no box is shown.
TEST_F(MediaFixture, BlankFloppyCreatedAndMountedOnYes) {
  dialogs.paths = {dir.WideFile("new.img"), dir.WideFile("second.img")};
  commands.CreateBlankFloppy(13);
  EXPECT_EQ(dialogs.suggestions[0], L"blank_1680KB.img");
  EXPECT_EQ(dialogs.asked[0], ImageDialog::kBlankFloppy);
  EXPECT_EQ(std::filesystem::file_size(dir.File("new.img")), 1720320u);
  EXPECT_TRUE(AllZero(dir.File("new.img")));
  ASSERT_NE(mounts.floppy, nullptr);
  EXPECT_EQ(mounts.floppy->SectorCount(), 3360u);
  EXPECT_EQ(media.floppy_a, dir.WideFile("new.img"));
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].text, L"Created an unformatted blank floppy image.\n\n"
                                       L"1.68 MB DMF (80 tracks, 2 heads, 21 spt)\n" +
                                           dir.WideFile("new.img") + L"\n\nMount it as A: now?");

  dialogs.answerYes = false;
  EXPECT_EQ(commands.CreateBlankFloppy(0), kEffectNone);
  EXPECT_EQ(std::filesystem::file_size(dir.File("second.img")), 163840u);
  EXPECT_EQ(media.floppy_a, dir.WideFile("new.img"));
  EXPECT_TRUE(dialogs.messages.empty());
}

// The first path's folder does not exist, so creation fails with a box, no question and
// kEffectNone. The second attempt, entry 1, suggests 20 MB and writes 20 << 20 = 20971520 bytes.
// Suggestions are kept per request, so index 1 belongs to that second attempt.
TEST_F(MediaFixture, BlankHddFailureIsShownAndLeavesNothing) {
  dialogs.paths = {dir.WideFile("gone/x.hdd"), dir.WideFile("c.hdd")};
  EXPECT_EQ(commands.CreateBlankHdd(0), kEffectNone);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, L"Create HDD image failed");
  EXPECT_TRUE(dialogs.questions.empty());
  commands.CreateBlankHdd(1);
  EXPECT_EQ(dialogs.suggestions[1], L"blank_20MB.hdd");
  EXPECT_EQ(std::filesystem::file_size(dir.File("c.hdd")), 20u << 20);
  ASSERT_NE(mounts.hddC, nullptr);
  EXPECT_EQ(media.hdd_c, dir.WideFile("c.hdd"));
}

// A dynamic VHD whose length is off the sector grid opens, but read-only
// with a notice of its own; the user hears it whether the image is mounted
// by the command or restored at start-up.
TEST_F(MediaFixture, ImageOpenedWithANoticeTellsTheUser) {
  // 100 bytes are put before the last 512, so the file length is no longer a multiple of 512 while
  // the image still opens.
  std::vector<uint8_t> odd = test_support::DynamicVhd::Build();
  odd.insert(odd.end() - 512, 100, 0);
  test_support::WriteBytes(dir.File("odd-c.vhd"), odd);
  test_support::WriteBytes(dir.File("odd-d.vhd"), odd);
  test_support::WriteBytes(dir.File("good.vhd"), test_support::DynamicVhd::Build());

  struct Case {
    MediaDrive drive;
    const char* file;
    const wchar_t* caption;  // nullptr: nothing to tell
  };
  // Each odd image gets a file of its own, so nothing but the odd length forces read-only.
  // good.vhd on D: gives no box, because C: is still mounted from the first case, so D: is not the
  // first disk.
  for (const Case& c : {Case{MediaDrive::kHddC, "odd-c.vhd", kCaptionHddCNotice},
                        Case{MediaDrive::kHddD, "odd-d.vhd", kCaptionHddDNotice},
                        Case{MediaDrive::kHddD, "good.vhd", nullptr}}) {
    dialogs.messages.clear();
    dialogs.paths = {dir.WideFile(c.file)};
    const size_t saves = saveCount;
    commands.MountDisk(c.drive);
    EXPECT_GT(saveCount, saves) << c.file;
    if (!c.caption) {
      EXPECT_TRUE(dialogs.messages.empty()) << c.file;
      continue;
    }
    ASSERT_EQ(dialogs.messages.size(), 1u) << c.file;
    EXPECT_EQ(dialogs.messages[0].caption, c.caption);
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::kWarning);
    EXPECT_NE(dialogs.messages[0].text.find(L"opened read-only"), std::wstring::npos);
  }
  ASSERT_NE(mounts.hddC, nullptr);
  EXPECT_TRUE(mounts.hddC->IsReadOnly()) << "the image is mounted all the same";

  // While D: holds the sound image, another writable open is refused write
  // access, and that is told too.
  FakeMounts restored;
  MediaPaths held;
  held.hdd_d = dir.WideFile("good.vhd");
  EXPECT_EQ(RestoreSavedMedia(held, false, restored),
            L"HDD D: The image was mounted read-only: the host refused write access to it.\n");
  // Releases every hold, so good.vhd can open writable in the restore that follows.
  mounts.hddC = mounts.hddD = restored.hddD = nullptr;

  // A local record that hides the fixture's saved member. The report must start with C:'s notice
  // and name no D: problem.
  MediaPaths saved;
  saved.hdd_c = dir.WideFile("odd-c.vhd");
  saved.hdd_d = dir.WideFile("good.vhd");
  const std::wstring report = RestoreSavedMedia(saved, false, restored);
  EXPECT_EQ(report.rfind(L"HDD C: The dynamic VHD's file length", 0), 0u) << WideToUtf8(report);
  EXPECT_EQ(report.find(L"HDD D"), std::wstring::npos);
  EXPECT_NE(restored.hddC, nullptr);
  EXPECT_NE(restored.hddD, nullptr);
}

// A restore with the second argument true must bring A: up read-only. The directory saved as C:'s
// image must fail and lead the report, while the folder and the ISO are still restored. The second
// restore reports a missing folder and a directory given as an ISO as one line each, folder first.
TEST(SavedMediaFake, FolderAndIsoRestoredAndEachProblemReported) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.File("share"));
  MakeFile(dir.File("share/a.txt"), 10, 'a');
  MakeFile(dir.File("disc.iso"), 2048 * 4);
  MakeFile(dir.File("a.img"), 737280);
  std::filesystem::create_directories(dir.File("folder.img"));  // cannot be read as an image
  FakeMounts mounts;
  MediaPaths media;
  media.floppy_a = dir.WideFile("a.img");
  media.hdd_c = dir.WideFile("folder.img");
  media.mapped_folder_d = dir.WideFile("share");
  media.cdrom_iso = dir.WideFile("disc.iso");
  EXPECT_EQ(RestoreSavedMedia(media, true, mounts).rfind(L"HDD C: ", 0), 0u);
  ASSERT_NE(mounts.floppy, nullptr);
  EXPECT_TRUE(mounts.floppy->IsReadOnly());
  EXPECT_NE(mounts.hddD, nullptr);
  EXPECT_EQ(mounts.hddC, nullptr);
  EXPECT_EQ(mounts.cdrom, dir.WideFile("disc.iso"));

  FakeMounts fresh;
  media = {};
  media.mapped_folder_d = dir.WideFile("gone");
  media.cdrom_iso = dir.WideFile("folder.img");
  EXPECT_EQ(RestoreSavedMedia(media, false, fresh),
            L"Folder D: saved folder was not found\nCD-ROM: Cannot open ISO image\n");
}

}  // namespace
}  // namespace qel
