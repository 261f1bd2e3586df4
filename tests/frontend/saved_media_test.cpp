// Mounting the saved media at start-up and the report of what failed.
#include "frontend/saved_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "machine/machine.h"
#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

// Seeks to one byte before the end and writes a single zero, so the file is exactly size bytes
// long without writing the rest; every caller here passes a size of at least one byte.
void MakeSparseFile(const std::filesystem::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  out.seekp(static_cast<std::streamoff>(size) - 1);
  out.put('\0');
}

// Each case pairs an image's byte size with the sector count it is checked against, 512 bytes to a
// sector. The rejections shown are 5 MiB, 63 sectors, a size 512 bytes beyond 2880 sectors, and a
// size one byte off a whole sector.
TEST(FloppyImageTest, SizesAcceptedOnA) {
  struct Case {
    uint64_t fileSize, sectors;
    bool accepted;
  };
  for (const Case& c : {Case{1474560, 2880, true}, Case{1261568, 2464, true}, Case{1720320, 3360, true},
                        Case{32768, 64, true}, Case{4194304, 8192, true}, Case{5 * 1048576, 10240, false},
                        Case{32256, 63, false}, Case{1474560 + 512, 2880, false}, Case{1474561, 2880, false}}) {
    // The file size is streamed so that a failure names the case.
    EXPECT_EQ(IsSupportedFloppyImage(c.fileSize, c.sectors), c.accepted) << c.fileSize;
  }
}

// Only C: exists as a file, so the report has one line per missing image, in the order A, D,
// CD-ROM. A drive that mounts adds nothing to the report.
TEST(SavedMedia, ReportsEachDriveThatCannotBeMounted) {
  test_support::TempDir dir;
  MakeSparseFile(dir.File("big.img"), 5 * 1048576);
  MakeSparseFile(dir.File("disk.img"), 10 * 1048576);
  MediaPaths media;
  media.floppy_a = dir.WideFile("gone.img");
  media.hdd_c = dir.WideFile("disk.img");
  media.hdd_d = dir.WideFile("gone-too.img");
  media.cdrom_iso = dir.WideFile("no.iso");
  Machine machine(4);
  EXPECT_EQ(RestoreSavedMedia(media, false, machine),
            L"Floppy A: saved image was not found\n"
            L"HDD D: saved image was not found\n"
            L"CD-ROM: saved ISO image was not found\n");
  // The missing floppy leaves A: empty while the good C: image is still mounted.
  EXPECT_TRUE(machine.MediaActivity().diskPresent);
  EXPECT_FALSE(machine.MediaActivity().floppyPresent);

  // The reset clears every path, so only A: is tried; its 5 MiB image matches the rejected 5 MiB
  // case above and gets the format message rather than "not found".
  media = {};
  media.floppy_a = dir.WideFile("big.img");
  EXPECT_EQ(RestoreSavedMedia(media, true, machine),
            L"Floppy A: saved A: image is not a supported raw 512-byte-sector floppy image\n");
  EXPECT_FALSE(machine.MediaActivity().floppyPresent);
}

// Images saved as read-only come back read-only, quietly; the floppy write
// policy protects A: whatever its image's choice.
struct RestoreCase {
  // The case name also names the instantiated test, through the generator below.
  const char* name;
  // policy is the floppy write policy passed to RestoreSavedMedia; the three Chosen flags are the
  // read-only choices saved with each image.
  bool policy, floppyChosen, cChosen, dChosen;
  bool floppy, c, d;  // read-only after the restore
};

class RestoreReadOnly : public ::testing::TestWithParam<RestoreCase> {};

// All three images exist and have valid sizes, so the report must be empty and only the read-only
// state differs between cases.
TEST_P(RestoreReadOnly, OpensAsSaved) {
  const RestoreCase& c = GetParam();
  test_support::TempDir dir;
  MakeSparseFile(dir.File("a.img"), 1474560);
  MakeSparseFile(dir.File("c.img"), 10 * 1048576);
  MakeSparseFile(dir.File("d.img"), 10 * 1048576);
  MediaPaths media;
  media.floppy_a = dir.WideFile("a.img");
  media.hdd_c = dir.WideFile("c.img");
  media.hdd_d = dir.WideFile("d.img");
  media.floppy_a_read_only = c.floppyChosen;
  media.hdd_c_read_only = c.cChosen;
  media.hdd_d_read_only = c.dChosen;
  Machine machine(4);
  EXPECT_EQ(RestoreSavedMedia(media, c.policy, machine), L"");
  const MediaActivityState state = machine.MediaActivity();
  EXPECT_TRUE(state.floppyPresent);
  EXPECT_EQ(state.floppyReadOnly, c.floppy);
  EXPECT_EQ(state.diskCReadOnly, c.c);
  EXPECT_EQ(state.diskDReadOnly, c.d);
}

// In each row the expected floppy flag is policy or floppyChosen, while C: and D: follow only
// their own choice. For example, PolicyAndChoice (true, true, false, true) gives A: and D:
// read-only and C: writable.
const RestoreCase kRestoreCases[] = {
    {"AllWritable", false, false, false, false, false, false, false},
    {"EachChosenReadOnly", false, true, true, true, true, true, true},
    {"OnlyC", false, false, true, false, false, true, false},
    {"PolicyProtectsA", true, false, false, false, true, false, false},
    {"PolicyAndChoice", true, true, false, true, true, false, true},
};

// The lambda turns each case's name field into the test's parameter label.
INSTANTIATE_TEST_SUITE_P(Cases, RestoreReadOnly, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second call, with empty paths, shows that having nothing to mount also reports nothing.
TEST(SavedMedia, MountsAGoodFloppyQuietly) {
  test_support::TempDir dir;
  MakeSparseFile(dir.File("a.img"), 1474560);
  Machine machine(4);
  MediaPaths media;
  media.floppy_a = dir.WideFile("a.img");
  EXPECT_EQ(RestoreSavedMedia(media, true, machine), L"");
  EXPECT_TRUE(machine.MediaActivity().floppyPresent);
  EXPECT_EQ(RestoreSavedMedia({}, false, machine), L"");
}

}  // namespace
}  // namespace qel
