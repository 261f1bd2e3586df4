// The settings file: what the writer produces, what the reader accepts, and
// that a failed write never harms the file already there.
#include "frontend/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/storage/storage_test_support.h"

namespace qel {
namespace {

// Reads the whole file in binary mode so CRLF line ends compare byte for byte. If the file cannot
// be opened, the result is an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets every field away from its default, then checks that format, parse and format again gives
// identical text, so any field the reader drops shows up as a text difference.
TEST(SettingsFile, RoundTripKeepsEveryField) {
  SettingsFileData data;
  EmulatorSettings& s = data.settings;
  s.ram_mb = 16;
  s.video_adapter = 1;
  s.crt_mode = 2;
  s.cpu_mhz = 4.77;
  s.scale_mode = 2;
  s.floppy_read_only = true;
  s.joystick_enabled = false;
  s.joystick_device = 3;
  s.joystick_axis = 5;
  s.joystick_deadzone = 40;
  s.joystick_button1 = 16;
  s.joystick_button2 = 7;
  s.joystick_invert_x = true;
  s.joystick_invert_y = true;
  s.joystick_manual_center = true;
  s.joystick_center_x = 1000;
  s.joystick_center_y = 65535;
  data.lastBootFromFloppy = true;
  // The path contains characters outside ASCII, which exercises the wide-to-UTF-8 conversion on
  // write and its reverse on read.
  data.media.floppy_a = L"C:\\Images\\Disk \u00E9\u4E2D.img";
  data.media.hdd_c = L"C:\\hdd.vhd";
  data.media.hdd_c_read_only = true;
  data.media.cdrom_iso = L"D:\\cd.iso";

  const std::string text = FormatSettingsFile(data);
  SettingsFileData back;
  ParseSettingsFile(text, back);
  EXPECT_EQ(FormatSettingsFile(back), text);
  // The comparison is exact, so the writer must print enough digits for 4.77 to parse back to the
  // very same double.
  EXPECT_EQ(back.settings.cpu_mhz, 4.77);
  EXPECT_EQ(back.media.floppy_a, data.media.floppy_a);
  // floppy_a_read_only was never set on data, so a false here shows the reader invents no
  // read-only choice.
  EXPECT_FALSE(back.media.floppy_a_read_only);
  EXPECT_TRUE(back.media.hdd_c_read_only);
  EXPECT_TRUE(back.lastBootFromFloppy);
}

// Each image's read-only choice is written right after its path; a choice
// left without its image is written as writable.
TEST(SettingsFile, ReadOnlyChoicesFollowTheirImages) {
  SettingsFileData data;
  data.media.floppy_a = L"A.img";
  data.media.floppy_a_read_only = true;
  // A read-only choice with no image on D: is still written, but written as 0.
  data.media.hdd_d_read_only = true;  // no image on D:
  const std::string text = FormatSettingsFile(data);
  // Each literal spans two lines, so a match shows the read-only line comes directly after its
  // path line.
  for (const char* lines : {"floppy_a=A.img\r\nfloppy_a_read_only=1\r\n", "hdd_c=\r\nhdd_c_read_only=0\r\n",
                            "hdd_d=\r\nhdd_d_read_only=0\r\n"}) {
    EXPECT_NE(text.find(lines), std::string::npos) << lines;
  }
}

TEST(SettingsFile, WriterProducesTheDocumentedLines) {
  SettingsFileData data;
  data.settings.cpu_mhz = 33;
  const std::string text = FormatSettingsFile(data);
  // rfind with a start position of 0 can only match at the beginning, so this checks that the text
  // starts with the header line.
  EXPECT_EQ(text.rfind("# QEL 486 Emulator persistent configuration\r\n", 0), 0u);
  // Shows how defaults are written: adapter 3 as svga, crt 0 as off, speed as a plain number,
  // device -1, axis as auto and boot source as hdd, each line ending in CRLF.
  for (const char* line :
       {"version=1\r\n", "ram_mb=64\r\n", "video_adapter=svga\r\n", "crt_mode=off\r\n", "cpu_mhz=33\r\n",
        "scale_mode=fit\r\n", "joystick_device=-1\r\n", "joystick_axis=auto\r\n", "last_boot_source=hdd\r\n",
        "\r\n# Mounted media. Empty value = no media inserted.\r\n", "floppy_a=\r\n", "cdrom_iso=\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// One reader case: the text is parsed onto a default SettingsFileData, and expect checks the
// fields it is about.
struct LineCase {
  const char* name;
  std::string text;
  // Checked against the defaults after reading.
  std::function<bool(const SettingsFileData&)> expect;
};

class SettingsLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SettingsLines, ReadsAsExpected) {
  SettingsFileData data;
  ParseSettingsFile(GetParam().text, data);
  EXPECT_TRUE(GetParam().expect(data));
}

// A rejected value leaves the field as it was, usually the default (ram 64, speed 0). Fallbacks
// differ by key: an unknown adapter keeps the last good one (vga, that is 2), an unknown CRT mode
// turns it off, and an unknown joystick_enabled reads as true. The NUL case passes an explicit
// length of 20 so the string keeps the embedded NUL and the newline. The overlong line is skipped
// while the lines after it are still read.
const LineCase kLineCases[] = {
    {"UpperCaseKeyWithBlanks", "  RAM_MB = 32 \r\n", [](auto& d) { return d.settings.ram_mb == 32; }},
    {"RamNotInTheTable", "ram_mb=48\n", [](auto& d) { return d.settings.ram_mb == 64; }},
    {"RamWithTrailingText", "ram_mb=32MB\n", [](auto& d) { return d.settings.ram_mb == 64; }},
    {"RamHuge", "ram_mb=99999999999999999999\n", [](auto& d) { return d.settings.ram_mb == 64; }},
    {"ByteOrderMark", "\xEF\xBB\xBFram_mb=8\n", [](auto& d) { return d.settings.ram_mb == 8; }},
    {"ByteOrderMarkOnlyOnFirstLine", "ram_mb=8\n\xEF\xBB\xBFram_mb=16\n",
     [](auto& d) { return d.settings.ram_mb == 8; }},
    {"SpeedNearTableValue", "cpu_mhz=33.004\n", [](auto& d) { return d.settings.cpu_mhz == 33; }},
    {"SpeedNotInTable", "cpu_mhz=7\n", [](auto& d) { return d.settings.cpu_mhz == 0; }},
    {"SpeedNotANumber", "cpu_mhz=fast\n", [](auto& d) { return d.settings.cpu_mhz == 0; }},
    {"SpeedNan", "cpu_mhz=nan\n", [](auto& d) { return d.settings.cpu_mhz == 0; }},
    {"SpeedFractional", "cpu_mhz=4.77\n", [](auto& d) { return d.settings.cpu_mhz == 4.77; }},
    {"AdapterUnknownKeepsValue", "video_adapter=vga\nvideo_adapter=hercules\n",
     [](auto& d) { return d.settings.video_adapter == 2; }},
    {"AdapterAnyCase", "video_adapter=CGA\n", [](auto& d) { return d.settings.video_adapter == 0; }},
    {"CrtUnknownTurnsOff", "crt_mode=subtle\ncrt_mode=neon\n", [](auto& d) { return d.settings.crt_mode == 0; }},
    {"ScaleSynonyms", "scale_mode=one_to_two\n", [](auto& d) { return d.settings.scale_mode == 2; }},
    {"BooleanWords", "floppy_read_only=Yes\njoystick_enabled=no\n",
     [](auto& d) { return d.settings.floppy_read_only && !d.settings.joystick_enabled; }},
    {"JoystickEnabledUnknownIsTrue", "joystick_enabled=maybe\n", [](auto& d) { return d.settings.joystick_enabled; }},
    {"DeadzoneAboveLimitActsAsTheLimit", "joystick_deadzone=50\n", [](auto& d) { return d.settings.joystick_deadzone == 40; }},
    {"ButtonsClamped", "joystick_button1=0\njoystick_button2=99\n",
     [](auto& d) { return d.settings.joystick_button1 == 1 && d.settings.joystick_button2 == 16; }},
    {"DeviceSigned", "joystick_device=-5\n", [](auto& d) { return d.settings.joystick_device == -5; }},
    {"DeviceOutOfRange", "joystick_device=4294967296\n", [](auto& d) { return d.settings.joystick_device == -1; }},
    {"CommentsSectionsAndJunk", "# ram_mb=8\n; ram_mb=8\n[ram_mb=8]\nram_mb 8\n=8\n\n\n",
     [](auto& d) { return d.settings.ram_mb == 64; }},
    {"UnknownKeyIgnored", "colour=blue\nram_mb=2\n", [](auto& d) { return d.settings.ram_mb == 2; }},
    {"ValueWithEquals", "floppy_a=C:\\a=b.img\n", [](auto& d) { return d.media.floppy_a == L"C:\\a=b.img"; }},
    {"FolderClearsImageOnD", "hdd_d=C:\\d.img\nmapped_folder_d=C:\\share\n",
     [](auto& d) { return d.media.hdd_d.empty() && d.media.mapped_folder_d == L"C:\\share"; }},
    {"InvalidUtf8BecomesReplacement", "floppy_a=C:\\\xFF\xFE.img\n",
     [](auto& d) { return d.media.floppy_a == L"C:\\\uFFFD\uFFFD.img"; }},
    {"NulInPathIgnored", std::string("floppy_a=C:\\a\0b.img\n", 20), [](auto& d) { return d.media.floppy_a.empty(); }},
    {"OverlongLineSkipped", "ram_mb=8\nfloppy_a=" + std::string(kMaxSettingsLine, 'x') + "\nram_mb=4\n",
     [](auto& d) { return d.settings.ram_mb == 4 && d.media.floppy_a.empty(); }},
    {"NoFinalNewline", "ram_mb=1", [](auto& d) { return d.settings.ram_mb == 1; }},
    {"BootSource", "last_boot_source=FLOPPY\n", [](auto& d) { return d.lastBootFromFloppy; }},
    // A file from before the read-only choice mounts its images writable.
    {"ImagesWithoutReadOnlyKeysAreWritable", "floppy_a=A.img\nhdd_c=C.img\nhdd_d=D.img\n",
     [](auto& d) {
       // With no read-only keys in the file, all three flags keep their default of false.
       return !d.media.floppy_a_read_only && !d.media.hdd_c_read_only && !d.media.hdd_d_read_only;
     }},
    {"ReadOnlyChoicePerImage", "floppy_a=A.img\nfloppy_a_read_only=yes\nhdd_c=C.img\nhdd_c_read_only=0\n"
     "hdd_d=D.img\nhdd_d_read_only=1\n",
     [](auto& d) { return d.media.floppy_a_read_only && !d.media.hdd_c_read_only && d.media.hdd_d_read_only; }},
    {"ReadOnlyChoiceBeforeItsPath", "hdd_c_read_only=1\nhdd_c=C.img\n",
     [](auto& d) { return d.media.hdd_c_read_only && d.media.hdd_c == L"C.img"; }},
    {"ReadOnlyChoiceWithoutImageDropped", "floppy_a_read_only=1\nhdd_c=\nhdd_c_read_only=1\n",
     [](auto& d) { return !d.media.floppy_a_read_only && !d.media.hdd_c_read_only; }},
    {"FolderOnDDropsTheImagesReadOnlyChoice", "hdd_d=D.img\nhdd_d_read_only=1\nmapped_folder_d=C:\\share\n",
     [](auto& d) { return d.media.hdd_d.empty() && !d.media.hdd_d_read_only; }},
};

// The generator uses each case's name as the test name, so names must be unique and contain only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful write goes through path + ".tmp", and that temporary must be gone afterwards.
TEST(SettingsFile, WriteReplacesThroughTemporaryAndReadsBack) {
  test_support::TempDir dir;
  const std::wstring path = dir.WideFile("settings.cfg");
  SettingsFileData data;
  data.settings.ram_mb = 8;
  ASSERT_TRUE(WriteSettingsFile(path, data));
  EXPECT_FALSE(std::filesystem::exists(path + L".tmp"));
  SettingsFileData back;
  ASSERT_TRUE(ReadSettingsFile(path, back));
  EXPECT_EQ(back.settings.ram_mb, 8u);

  // Reading a file that does not exist returns false and leaves the target at its defaults.
  SettingsFileData missing;
  EXPECT_FALSE(ReadSettingsFile(dir.WideFile("none.cfg"), missing));
  EXPECT_EQ(missing.settings.ram_mb, 64u);
}

// Covers two ways a write can fail. In both, the old file or folder at the target must survive
// byte for byte, and no temporary may be left behind.
TEST(SettingsFile, FailedWriteLeavesOldFileWholeAndNoTemporary) {
  test_support::TempDir dir;
  const std::filesystem::path path = dir.File("settings.cfg");
  {
    std::ofstream out(path, std::ios::binary);
    out << "ram_mb=2\r\n";
  }
  // The temporary name is taken by a folder: the new file cannot be made.
  std::filesystem::create_directory(dir.File("settings.cfg.tmp"));
  // Default data would replace "ram_mb=2" with ram_mb=64, so an unchanged file proves nothing was
  // written over it.
  SettingsFileData data;
  EXPECT_FALSE(WriteSettingsFile(path.wstring(), data));
  EXPECT_EQ(ReadBytes(path), "ram_mb=2\r\n");

  // The target is a folder that cannot be replaced: the written temporary
  // goes away again and the folder stays.
  std::filesystem::remove(dir.File("settings.cfg.tmp"));
  const std::filesystem::path blocked = dir.File("blocked");
  std::filesystem::create_directory(blocked);
  // The file inside keeps the folder non-empty, so the folder can neither be removed nor replaced
  // by the renamed temporary.
  std::ofstream(blocked / "inside") << "x";
  EXPECT_FALSE(WriteSettingsFile(blocked.wstring(), data));
  EXPECT_FALSE(std::filesystem::exists(blocked.wstring() + L".tmp"));
  EXPECT_TRUE(std::filesystem::exists(blocked / "inside"));
}

#ifndef _WIN32
// Uses /dev/full, so this test runs only on systems outside Windows.
TEST(SettingsFile, WriteErrorRemovesTheTemporaryAndKeepsTheOldFile) {
  test_support::TempDir dir;
  const std::filesystem::path path = dir.File("settings.cfg");
  std::ofstream(path, std::ios::binary) << "ram_mb=2\r\n";
  // The temporary lands on a device that is always full: the write fails
  // after the file was created.
  std::filesystem::create_symlink("/dev/full", dir.File("settings.cfg.tmp"));
  EXPECT_FALSE(WriteSettingsFile(path.wstring(), SettingsFileData{}));
  // symlink_status looks at the link itself rather than at /dev/full, so this checks that the
  // temporary link was deleted.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File("settings.cfg.tmp"))));
  EXPECT_EQ(ReadBytes(path), "ram_mb=2\r\n");
}
#endif

// Given a base folder, the path is base/"QEL 486 Emulator"/settings.cfg, and the call creates the
// program folder if it is missing.
TEST(SettingsFile, PathIsInsideTheProgramFolder) {
  test_support::TempDir dir;
  const std::filesystem::path path = SettingsFilePath(dir.File("Roaming").wstring());
  EXPECT_EQ(path.filename(), "settings.cfg");
  EXPECT_EQ(path.parent_path().filename(), "QEL 486 Emulator");
  EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
}

// Each case changes one field and names, through a pointer to a bool member of SettingsChange, the
// one class flag that change must set.
TEST(SettingsChangeTest, EachFieldLandsInItsClass) {
  struct Case {
    const char* name;
    void (*edit)(EmulatorSettings&);
    bool SettingsChange::*expected;
  };
  const Case cases[] = {
      {"ram", [](EmulatorSettings& s) { s.ram_mb = 16; }, &SettingsChange::machine},
      {"adapter", [](EmulatorSettings& s) { s.video_adapter = 2; }, &SettingsChange::machine},
      {"speed", [](EmulatorSettings& s) { s.cpu_mhz = 33; }, &SettingsChange::speed},
      {"policy", [](EmulatorSettings& s) { s.floppy_read_only = true; }, &SettingsChange::floppyPolicy},
      {"scale", [](EmulatorSettings& s) { s.scale_mode = 1; }, &SettingsChange::scale},
      {"crt", [](EmulatorSettings& s) { s.crt_mode = 3; }, &SettingsChange::look},
      {"enabled", [](EmulatorSettings& s) { s.joystick_enabled = false; }, &SettingsChange::joystick},
      {"device", [](EmulatorSettings& s) { s.joystick_device = 2; }, &SettingsChange::joystick},
      {"axis", [](EmulatorSettings& s) { s.joystick_axis = 4; }, &SettingsChange::joystick},
      {"deadzone", [](EmulatorSettings& s) { s.joystick_deadzone = 20; }, &SettingsChange::joystick},
      {"button2", [](EmulatorSettings& s) { s.joystick_button2 = 5; }, &SettingsChange::joystick},
      {"invert", [](EmulatorSettings& s) { s.joystick_invert_y = true; }, &SettingsChange::joystick},
      {"centre", [](EmulatorSettings& s) { s.joystick_center_x = 100; }, &SettingsChange::joystick},
  };
  const EmulatorSettings before;
  // Comparing settings with themselves must set no flag.
  EXPECT_FALSE(ClassifySettingsChange(before, before).Any());
  for (const Case& c : cases) {
    EmulatorSettings after = before;
    c.edit(after);
    const SettingsChange change = ClassifySettingsChange(before, after);
    EXPECT_TRUE(change.*c.expected) << c.name;
    // The bool flags add up as 0 or 1 each, so the sum counts the classes that were set.
    int classes = change.machine + change.speed + change.floppyPolicy + change.joystick + change.scale + change.look;
    EXPECT_EQ(classes, 1) << c.name << " touches another class too";
  }
}

// Every dead zone in the table passes through ClampJoystickDeadZone unchanged, values above the
// maximum clamp to it, and the maximum itself stays as it is.
TEST(SettingsChangeTest, DeadZoneOneRangeEverywhere) {
  for (uint32_t offered : kJoystickDeadZoneTable) EXPECT_EQ(ClampJoystickDeadZone(offered), offered);
  EXPECT_EQ(ClampJoystickDeadZone(50), kMaxJoystickDeadZone);
  EXPECT_EQ(ClampJoystickDeadZone(kMaxJoystickDeadZone), kMaxJoystickDeadZone);
}

}  // namespace
}  // namespace qel
