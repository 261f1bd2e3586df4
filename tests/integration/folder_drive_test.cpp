// A host folder as drive D: under FreeDOS: the guest lists it, types its
// files and runs a program from it. With a C: image beside it the folder is
// the second hard disk and DOS calls it D:; alone it is the BIOS's first
// hard disk, and DOS calls it C:.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "storage/folder_fat16.h"
#include "tests/integration/headless_run.h"

namespace qel {
namespace {

using test_support::GuestImage;
using test_support::Quote;
namespace fs = std::filesystem;

// Binary mode writes the text's \r\n line ends unchanged.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Reads the whole file; a file that cannot be opened yields an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A tiny DOS program, assembled at test time, that prints one line.
const char kHelloSource[] =
    "org 100h\n"
    "  mov dx, message\n"
    "  mov ah, 9\n"
    "  int 21h\n"
    "  mov ax, 4C00h\n"
    "  int 21h\n"
    "message db 'Hello from a program on drive D', 13, 10, '$'\n";

class FolderDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    // floppy is set by its member initializer before SetUp runs; a missing image skips every test
    // in the fixture.
    QEL_NEED_IMAGE(floppy);
    // nasm is needed for HELLO.COM; command -v asks the shell whether it is on the PATH.
    if (std::system("command -v nasm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nasm is not installed";
    // The process id and a random number keep concurrent runs and repeated tests from sharing a
    // work folder.
    work = fs::temp_directory_path() / ("qel-folder-drive-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(work / "c");
    // A folder name with a space and more than eight letters, which the guest lists as SUB_FO~1.
    fs::create_directories(work / "d" / "Sub Folder");
    WriteText(work / "c" / "first.txt", "the first hard disk\r\n");
    WriteText(work / "d" / "README.TXT", "Text written on the host, read by DOS.\r\n");
    WriteText(work / "d" / "Sub Folder" / "notes.txt", "Notes in a subfolder.\r\n");
    WriteText(work / "hello.asm", kHelloSource);
    // A failed assembly stops SetUp with a fatal failure, so the test body does not run.
    ASSERT_EQ(std::system(("nasm -f bin -o " + Quote((work / "d" / "HELLO.COM").string()) + " " +
                           Quote((work / "hello.asm").string()))
                              .c_str()),
              0);
    // The c folder is turned into a FAT16 disk image in memory and written out as c.img for --hdd.
    const FolderFat16Result first = BuildFolderFat16((work / "c").wstring());
    std::ofstream c(work / "c.img", std::ios::binary);
    c.write(reinterpret_cast<const char*>(first.device->Bytes().data()),
            static_cast<std::streamsize>(first.device->Bytes().size()));
  }
  void TearDown() override {
    std::error_code ignored;
    if (!work.empty()) fs::remove_all(work, ignored);
  }

  // Boots FreeDOS from the floppy with the folder and, unless asked not to,
  // a C: image; types the commands and returns the screen once they have
  // finished.
  std::string Run(const std::string& commands, int& exitCode, bool withC = true) {
    const fs::path screen = work / "screen.txt";
    // Without --hdd the folder is the only hard disk.
    const std::string hdd = withC ? " --hdd " + Quote((work / "c.img").string()) : std::string();
    // --after waits for the first prompt before typing. The keys end with an echo of end-marker,
    // and --until waits for that word followed by a blank line and the prompt, which appears only
    // once the echo has run; on the typed command line the word is followed by a single line
    // break.
    const std::string command = Quote(QEL_HEADLESS) + " --floppy " + Quote(floppy.string()) + hdd +
                                " --folder " + Quote((work / "d").string()) +
                                " --after 'A:\\>' --keys " + Quote(commands + "echo end-marker\\n") +
                                " --until 'end-marker\n\nA:\\>' --seconds 60 --screen " + Quote(screen.string()) +
                                " 2>&1";
    // The runner's output passes through to the test's own output; the screen comes back through
    // the --screen file.
    const int status = std::system(command.c_str());
    // A runner ended by a signal gives -1.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ReadText(screen);
  }

  const fs::path floppy = GuestImage("freedos-1.44M.img");
  fs::path work;
};

TEST_F(FolderDrive, DosListsTypesAndRunsFromTheFolder) {
  int exitCode = -1;
  // sub_fo~1 is the short name DOS lists for Sub Folder; the commands list the drive, type a file,
  // type one in the subfolder and run the program.
  const std::string screen =
      Run("dir d:\\ntype d:\\\\readme.txt\\ntype d:\\\\sub_fo~1\\\\notes.txt\\nd:\\\\hello\\n", exitCode);
  ASSERT_EQ(exitCode, 0) << screen;
  EXPECT_NE(screen.find("Directory of D:\\"), std::string::npos) << screen;
  EXPECT_NE(screen.find("SUB_FO~1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("README   TXT"), std::string::npos) << screen;
  EXPECT_NE(screen.find("HELLO    COM"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Text written on the host, read by DOS."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Notes in a subfolder."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Hello from a program on drive D"), std::string::npos) << screen;
  // Neither error text may appear for any of the typed commands.
  EXPECT_EQ(screen.find("Bad command"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("not found"), std::string::npos) << screen;
}

TEST_F(FolderDrive, AloneTheFolderIsTheFirstHardDisk) {
  int exitCode = -1;
  // The same commands go to C: with withC false; HELLO.COM still prints drive D, since its text is
  // fixed in kHelloSource.
  const std::string screen =
      Run("dir c:\\ntype c:\\\\readme.txt\\ntype c:\\\\sub_fo~1\\\\notes.txt\\nc:\\\\hello\\n", exitCode, false);
  ASSERT_EQ(exitCode, 0) << screen;
  EXPECT_NE(screen.find("Directory of C:\\"), std::string::npos) << screen;
  EXPECT_NE(screen.find("README   TXT"), std::string::npos) << screen;
  EXPECT_NE(screen.find("HELLO    COM"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Text written on the host, read by DOS."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Notes in a subfolder."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Hello from a program on drive D"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("no hard disks"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Invalid drive"), std::string::npos) << screen;
}

TEST_F(FolderDrive, GuestWritesStayOnTheImage) {
  int exitCode = -1;
  const std::string screen = Run("echo changed>d:\\\\readme.txt\\ntype d:\\\\readme.txt\\ndel d:\\\\hello.com\\n", exitCode);
  ASSERT_EQ(exitCode, 0) << screen;
  // The guest sees its own write and deletion, while the checks below show the host folder's files
  // unchanged.
  EXPECT_NE(screen.find("\nchanged\n"), std::string::npos) << screen;
  EXPECT_EQ(ReadText(work / "d" / "README.TXT"), "Text written on the host, read by DOS.\r\n");
  EXPECT_TRUE(fs::exists(work / "d" / "HELLO.COM"));
}

// The folder's disk cannot start: alone, --boot hdd boots the floppy in its
// place, and without a floppy the runner stops with the reason.
TEST_F(FolderDrive, BootHddWithTheFolderAloneBootsTheFloppy) {
  const fs::path screen = work / "screen.txt";
  const std::string folder = " --folder " + Quote((work / "d").string());
  const std::string withFloppy = Quote(QEL_HEADLESS) + " --floppy " + Quote(floppy.string()) + folder +
                                 " --boot hdd --until 'A:\\>' --seconds 60 --screen " + Quote(screen.string()) +
                                 " >/dev/null 2>&1";
  // Exit 0 needs the A: prompt within 60 seconds, which only the floppy can bring up here.
  int status = std::system(withFloppy.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = ReadText(screen);
  EXPECT_NE(text.find("A:\\>"), std::string::npos) << text;
  EXPECT_EQ(text.find("No ROM BASIC"), std::string::npos) << text;

  const fs::path output = work / "alone.txt";
  // The second run has no floppy and no --hdd; its output is captured to read the reason.
  const std::string alone = Quote(QEL_HEADLESS) + folder + " --seconds 5 >" + Quote(output.string()) + " 2>&1";
  status = std::system(alone.c_str());
  const std::string reason = ReadText(output);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << reason;
  // The folder is named by its last part, d.
  EXPECT_NE(reason.find("C: holds no image and the mapped folder d cannot start. Mount a floppy or HDD image first."),
            std::string::npos)
      << reason;
}

TEST(FolderOption, AFolderThatCannotBeMappedIsAUsageError) {
  // A folder path made unique by the process id and never created.
  const fs::path missing = fs::temp_directory_path() / ("qel-no-such-folder-" + std::to_string(::getpid()));
  const fs::path output = fs::temp_directory_path() / ("qel-folder-option-" + std::to_string(::getpid()) + ".txt");
  // The floppy only has to be a disk the runner takes; the folder is what is refused.
  const fs::path floppy = fs::temp_directory_path() / ("qel-folder-option-" + std::to_string(::getpid()) + ".img");
  std::ofstream(floppy, std::ios::binary).close();
  // resize_file fills the empty file with zeros up to 1474560 bytes, the size of a 1.44M floppy.
  fs::resize_file(floppy, 1474560);
  const std::string command = Quote(QEL_HEADLESS) + " --floppy " + Quote(floppy.string()) + " --folder " +
                              Quote(missing.string()) + " >" + Quote(output.string()) + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string text = ReadText(output);
  // Both files are removed before the assertions, so a failing ASSERT does not leave them behind.
  fs::remove(output);
  fs::remove(floppy);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 2 and the runner's message mark the refusal.
  EXPECT_EQ(WEXITSTATUS(status), 2) << text;
  EXPECT_NE(text.find("Selected path is not a folder."), std::string::npos) << text;
}

}  // namespace
}  // namespace qel
