// The runner's command line: what a run gets when an option is left out,
// the bounds a value is held to and the reason that names them, the forms
// of a value it reads and the ones it refuses, --keys given more than once,
// and the --help text and README that state the same defaults, bounds and
// options.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qel-headless/key_map.h"
#include "tools/qel-headless/options.h"

namespace qel::headless {
namespace {

// The make codes of the keys in order, breaks left out: "1E 30" for "ab".
std::string MakeCodes(const std::vector<TypedKey>& keys) {
  // Unlike Describe, breaks are skipped here and the full scan byte is printed, which is safe
  // because a make never has bit 7 set. There is no "*" mark and no character.
  std::string out;
  char text[8];
  for (const TypedKey& key : keys) {
    for (const KeyStroke& s : key.strokes) {
      // Bit 7 marks a break.
      if (s.scan & 0x80) continue;
      std::snprintf(text, sizeof text, "%s%s%02X", out.empty() ? "" : " ", s.extended ? "e" : "", s.scan);
      out += text;
    }
  }
  return out;
}

// An empty argument list must be accepted. Each field below is then checked at its default.
TEST(HeadlessOptions, LeftOutOptionsTakeTheirDefaults) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions({}, options, error)) << error;
  EXPECT_EQ(options.ramMegabytes, 16u);
  EXPECT_EQ(std::string(kAdapterNames[options.adapter]), "s3");
  EXPECT_EQ(options.megahertz, 0.0);  // full speed
  EXPECT_EQ(options.seconds, 30.0);
  EXPECT_FALSE(options.bootFloppy);  // hdd without a floppy

  // Whether the run boots the floppy follows from whether one was given, unless --boot says
  // otherwise, as the next case shows.
  Options withFloppy;
  ASSERT_TRUE(ParseOptions({"--floppy", "a.img"}, withFloppy, error)) << error;
  EXPECT_TRUE(withFloppy.bootFloppy);
  Options floppyButHdd;
  ASSERT_TRUE(ParseOptions({"--floppy", "a.img", "--hdd", "c.img", "--boot", "hdd"}, floppyButHdd, error)) << error;
  EXPECT_FALSE(floppyButHdd.bootFloppy);
}

// `makeCodes` is the MakeCodes() string expected from all --keys texts taken together.
struct KeysCase {
  const char* name;
  std::vector<std::string> args;
  const char* makeCodes;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class HeadlessKeysGivenSeveralTimes : public ::testing::TestWithParam<KeysCase> {};

// Every --keys text is added to the same `options.keys`, in the order the texts appear on the
// command line.
TEST_P(HeadlessKeysGivenSeveralTimes, TypesEveryTextInOrder) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions(GetParam().args, options, error)) << error;
  EXPECT_EQ(MakeCodes(options.keys), GetParam().makeCodes);
}

// "\\n" in this source is a backslash and an n on the command line, which --keys turns into Enter
// (1C). "cd \\\\dos" is `cd \\dos`, whose doubled backslash types one backslash (2B). Options
// between --keys texts do not break up the sequence.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessKeysGivenSeveralTimes,
    ::testing::Values(KeysCase{"Once", {"--keys", "ab"}, "1E 30"},
                      KeysCase{"TwiceInOrder", {"--keys", "ab", "--keys", "c"}, "1E 30 2E"},
                      KeysCase{"EnterThenCommand", {"--keys", "ver", "--keys", "\\n"}, "2F 12 13 1C"},
                      KeysCase{"NamedKeyThenCharacter", {"--keys", "{F1}", "--keys", "x"}, "3B 2D"},
                      KeysCase{"OtherOptionsBetween", {"--keys", "a", "--seconds", "5", "--keys", "b"}, "1E 30"},
                      KeysCase{"DoubledBackslashTypesOne", {"--keys", "cd \\\\dos"}, "2E 20 39 2B 20 18 1F"}),
    [](const auto& info) { return std::string(info.param.name); });

// A brace opened in one text is that text's error: it does not take the
// next text as the rest of its name.
TEST(HeadlessOptions, EachKeysTextIsReadOnItsOwn) {
  // The refusal is the notation's own message, unchanged, so the two texts are never joined into
  // "{F1}".
  Options options;
  std::string error;
  EXPECT_FALSE(ParseOptions({"--keys", "{F", "--keys", "1}"}, options, error));
  EXPECT_EQ(error, "unclosed { in --keys");
}

// `reasonHas` is only a fragment of the reason, and it is checked only for refused cases. Accepted
// cases leave it empty.
struct BoundCase {
  const char* name;
  std::vector<std::string> args;
  bool accepted;
  const char* reasonHas;  // a part of the refusal's reason
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class HeadlessOptionBounds : public ::testing::TestWithParam<BoundCase> {};

// The parse result must match `accepted`. For a refusal, the reason must also contain the
// fragment.
TEST_P(HeadlessOptionBounds, AreAcceptedOrRefusedNamingTheBound) {
  Options options;
  std::string error;
  EXPECT_EQ(ParseOptions(GetParam().args, options, error), GetParam().accepted) << error;
  if (!GetParam().accepted) {
    EXPECT_NE(error.find(GetParam().reasonHas), std::string::npos) << error;
  }
}

// 4294967312 is 2^32 + 16. Cut to 32 bits it would read as 16, so its refusal shows the whole
// number is checked. Zero seconds is refused because the bound is "above 0", while 86400 itself is
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessOptionBounds,
    ::testing::Values(BoundCase{"SecondsADay", {"--seconds", "86400"}, true, ""},
                      BoundCase{"SecondsAFraction", {"--seconds", "0.5"}, true, ""},
                      BoundCase{"SecondsBeyondADay", {"--seconds", "100000"}, false, "at most 86400"},
                      BoundCase{"SecondsZero", {"--seconds", "0"}, false, "above 0 and at most 86400"},
                      BoundCase{"SpeedTooSlow", {"--speed", "0.1"}, false, "from 0.25 to 100 MHz"},
                      BoundCase{"RamNotAPowerOfTwo", {"--ram", "3"}, false, "1, 2, 4, 8, 16, 32 or 64"},
                      BoundCase{"RamWrappingTo16", {"--ram", "4294967312"}, false, "1, 2, 4, 8, 16, 32 or 64"},
                      BoundCase{"LocalTimeLastYear", {"--local-time", "2099-12-31 23:59:59"}, true, ""},
                      BoundCase{"LocalTimeBefore1980", {"--local-time", "1979-12-31 23:59:59"}, false,
                                "1980-01-01 to 2099-12-31"},
                      BoundCase{"LocalTimeAfter2099", {"--local-time", "2100-01-01 00:00:00"}, false,
                                "1980-01-01 to 2099-12-31"}),
    [](const auto& info) { return std::string(info.param.name); });

// The help states the defaults and bounds the parser holds a run to.
TEST(HeadlessOptions, HelpStatesTheDefaultsAndBounds) {
  // Each fragment must appear somewhere in the help text. A failure prints the fragment and the
  // whole help.
  const std::string help = UsageText();
  for (const char* part : {"-h|--help", "1, 2, 4, 8, 16, 32 or 64 megabytes of RAM (default 16)", "(default s3)",
                           "from 0.25 to 100 MHz", "(default full", "default floppy when --floppy is given, else hdd",
                           "at most 86400", "(default 30)", "interrupts disabled", "from 1980 to 2099",
                           "a time alone is on 2000-01-01", "1 the time ran out, or the machine stopped by",
                           "given several times, the texts are typed in order"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }
}

// The command line reads a value only in the form the help writes it, and
// every refusal names the option it is about.
struct CommandLineCase {
  // `error` is compared exactly even when empty, so an accepted parse must leave the error string
  // empty.
  const char* name;
  std::vector<std::string> args;
  std::string error;  // empty when the arguments are accepted
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class HeadlessCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// Both whether the arguments are accepted and the exact error text are checked, so an accepted
// case also checks that no message was written.
TEST_P(HeadlessCommandLine, AcceptsOnlyTheWrittenForms) {
  Options options;
  std::string error;
  const bool accepted = ParseOptions(GetParam().args, options, error);
  EXPECT_EQ(accepted, GetParam().error.empty()) << error;
  EXPECT_EQ(error, GetParam().error);
}

// Every refused --speed form gets this same message, whatever is wrong with it.
constexpr char kSpeedRefusal[] = "--speed takes full or a clock rate from 0.25 to 100 MHz, written as 33 or 0.25";
// Signs, hex, units and leading zeros all draw this one message.
constexpr char kRamRefusal[] = "--ram takes 1, 2, 4, 8, 16, 32 or 64";
// This is the full --seconds refusal. The bound tests above check only fragments of it.
constexpr char kSecondsRefusal[] =
    "--seconds takes a number of seconds above 0 and at most 86400 (a day); fractions such as 0.5 are allowed";
// 86400000 ms is one day. Fractions, signs and leading zeros are refused with this message.
constexpr char kSettleRefusal[] = "--settle takes whole milliseconds from 1 to 86400000";
// This covers forms that are not plain decimals as well as values out of range: fractions above 1
// and buttons above 7.
constexpr char kPointerRefusal[] = "--pointer takes X,Y or X,Y,BUTTONS: fractions 0 to 1 and buttons 0 to 7";
// Both --local-time forms are listed here. The refusal itself names the option.
constexpr char kLocalTimeRefusal[] =
    "--local-time takes YYYY-MM-DD HH:MM:SS, a date from 1980-01-01 to 2099-12-31, or HH:MM:SS alone (on "
    "2000-01-01), every field of two digits (four for the year)";
// The option's name is put in front of this text, as in "--floppy is given twice: ...".
constexpr char kGivenTwice[] = " is given twice: only --keys and --pointer may be given more than once";

// In `cd \freedos\n`, the \f is character 4, counting from 1 (c, d, space, backslash). A value
// beginning with a single dash, such as -h, is named without the "never begins with --" tail. A
// lone "-" is accepted as a value, as for --screen. --until-halt with --until, a folder alone for
// --boot hdd, and --pointer given twice are all accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessCommandLine,
    ::testing::Values(
        // Keys: an escape the notation does not know is refused where it is.
        CommandLineCase{"KeysUnknownEscape", {"--keys", "cd \\freedos\\n"},
                        "unknown escape \\f at character 4 of --keys \"cd \\freedos\\n\": the escapes are \\n \\t "
                        "\\e \\b, and \\\\ types a backslash"},
        CommandLineCase{"KeysLoneBackslashAtTheEnd", {"--keys", "cd \\"},
                        "a lone \\ ends the text at character 4 of --keys \"cd \\\"; \\\\ types a backslash"},
        CommandLineCase{"KeysEscapesAndDoubledBackslash", {"--keys", "\\\\\\n\\t\\e\\b"}, ""},
        // A missing value is not taken from the next argument.
        CommandLineCase{"ValueIsTheNextOption", {"--floppy", "--stats"},
                        "--floppy needs a value, not --stats: a value never begins with --"},
        CommandLineCase{"ValueIsAnUnknownOption", {"--seconds", "--sekonds", "5"},
                        "--seconds needs a value, not --sekonds: a value never begins with --"},
        CommandLineCase{"ValueIsHelp", {"--hdd", "-h"}, "--hdd needs a value, not -h"},
        CommandLineCase{"ValueEmpty", {"--floppy", ""}, "--floppy needs a value, not an empty one"},
        CommandLineCase{"ScreenToStandardOutput", {"--screen", "-"}, ""},
        CommandLineCase{"StrayArgument", {"a.img"}, "unexpected argument a.img: a value follows its option, as in --floppy IMG"},
        // Numbers: decimal digits only.
        CommandLineCase{"SpeedWhole", {"--speed", "33"}, ""},
        CommandLineCase{"SpeedFraction", {"--speed", "0.25"}, ""},
        CommandLineCase{"SpeedFull", {"--speed", "full"}, ""},
        CommandLineCase{"SpeedHex", {"--speed", "0x10"}, kSpeedRefusal},
        CommandLineCase{"SpeedExponent", {"--speed", "1e1"}, kSpeedRefusal},
        CommandLineCase{"SpeedInfinite", {"--speed", "inf"}, kSpeedRefusal},
        CommandLineCase{"SpeedNotANumber", {"--speed", "nan"}, kSpeedRefusal},
        CommandLineCase{"SpeedWithoutWholePart", {"--speed", ".5"}, kSpeedRefusal},
        CommandLineCase{"SpeedEndingInAPoint", {"--speed", "33."}, kSpeedRefusal},
        CommandLineCase{"SpeedSigned", {"--speed", "+33"}, kSpeedRefusal},
        CommandLineCase{"SpeedLeadingSpace", {"--speed", " 33"}, kSpeedRefusal},
        CommandLineCase{"SpeedLeadingZero", {"--speed", "033"}, kSpeedRefusal},
        CommandLineCase{"SpeedWithUnit", {"--speed", "33MHz"}, kSpeedRefusal},
        CommandLineCase{"RamLeadingZero", {"--ram", "016"}, kRamRefusal},
        CommandLineCase{"RamSigned", {"--ram", "+16"}, kRamRefusal},
        CommandLineCase{"RamHex", {"--ram", "0x10"}, kRamRefusal},
        CommandLineCase{"RamWithUnit", {"--ram", "16M"}, kRamRefusal},
        CommandLineCase{"RamNegative", {"--ram", "-16"}, kRamRefusal},
        CommandLineCase{"SecondsExponent", {"--seconds", "1e1"}, kSecondsRefusal},
        CommandLineCase{"SecondsHexFloat", {"--seconds", "0x1p3"}, kSecondsRefusal},
        CommandLineCase{"SecondsInfinite", {"--seconds", "inf"}, kSecondsRefusal},
        CommandLineCase{"SecondsNegative", {"--seconds", "-5"}, kSecondsRefusal},
        CommandLineCase{"SecondsTrailingSpace", {"--seconds", "5 "}, kSecondsRefusal},
        CommandLineCase{"SettleADay", {"--settle", "86400000"}, ""},
        CommandLineCase{"SettleBeyondADay", {"--settle", "86400001"}, kSettleRefusal},
        CommandLineCase{"SettleLeadingZero", {"--settle", "0100"}, kSettleRefusal},
        CommandLineCase{"SettleFraction", {"--settle", "1.5"}, kSettleRefusal},
        CommandLineCase{"SettleSigned", {"--settle", "+100"}, kSettleRefusal},
        CommandLineCase{"PointerCornerAndButtons", {"--pointer", "1,0.5,7"}, ""},
        CommandLineCase{"PointerFractionWithZeros", {"--pointer", "1.0,0.50"}, ""},
        CommandLineCase{"PointerHex", {"--pointer", "0x1,0"}, kPointerRefusal},
        CommandLineCase{"PointerSpaceAfterComma", {"--pointer", "0.5, 0.5"}, kPointerRefusal},
        CommandLineCase{"PointerSigned", {"--pointer", "+0.5,0.5"}, kPointerRefusal},
        CommandLineCase{"PointerExponent", {"--pointer", "1e-1,0"}, kPointerRefusal},
        CommandLineCase{"PointerBeyondTheScreen", {"--pointer", "1.5,0"}, kPointerRefusal},
        CommandLineCase{"PointerButtonsBeyondSeven", {"--pointer", "0,0,8"}, kPointerRefusal},
        CommandLineCase{"PointerButtonsLeadingZero", {"--pointer", "0,0,01"}, kPointerRefusal},
        CommandLineCase{"PointerTrailingComma", {"--pointer", "0,0,"}, kPointerRefusal},
        CommandLineCase{"PointerFourParts", {"--pointer", "0,0,1,1"}, kPointerRefusal},
        CommandLineCase{"LocalTimeWithT", {"--local-time", "2024-01-01T01:02:03"}, kLocalTimeRefusal},
        CommandLineCase{"LocalTimeShortFields", {"--local-time", "1:2:3"}, kLocalTimeRefusal},
        // Options that contradict each other, or one given twice.
        CommandLineCase{"LocalTimeBesideLoadState", {"--load-state", "s.st", "--local-time", "12:00:00"},
                        "--local-time cannot be given with --load-state: the state brings its own media and machine"},
        CommandLineCase{"ReadOnlyWithoutFloppy", {"--hdd", "c.img", "--floppy-read-only"},
                        "--floppy-read-only needs --floppy: there is no floppy in A: to write-protect"},
        CommandLineCase{"BootFloppyWithoutFloppy", {"--hdd", "c.img", "--boot", "floppy"},
                        "--boot floppy needs --floppy"},
        CommandLineCase{"BootHddWithoutHardDisk", {"--floppy", "a.img", "--boot", "hdd"},
                        "--boot hdd needs --hdd, --hdd2 or --folder"},
        CommandLineCase{"BootHddWithAFolderAlone", {"--floppy", "a.img", "--folder", "dir", "--boot", "hdd"}, ""},
        CommandLineCase{"UntilHaltBesideUntil", {"--until-halt", "--until", "A:\\>"}, ""},
        CommandLineCase{"FloppyTwice", {"--floppy", "a.img", "--floppy", "b.img"}, "--floppy" + std::string(kGivenTwice)},
        CommandLineCase{"SecondsTwice", {"--seconds", "5", "--seconds", "6"}, "--seconds" + std::string(kGivenTwice)},
        CommandLineCase{"StatsTwice", {"--stats", "--stats"}, "--stats" + std::string(kGivenTwice)},
        CommandLineCase{"PointerTwice", {"--pointer", "0,0", "--pointer", "1,1"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --after and --until wait for their text as it stands: a backslash there
// is the one on the screen, not an escape.
TEST(HeadlessOptions, AfterAndUntilReadTheirTextAsItStands) {
  // Unlike --keys, these texts get no escape or brace reading: "\\n" stays a backslash and an n,
  // and "{x" raises no unclosed-brace error.
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--after", "A:\\>", "--until", "C:\\TEMP\\n{x"}, options, error)) << error;
  EXPECT_EQ(options.after, "A:\\>");
  EXPECT_EQ(options.until, "C:\\TEMP\\n{x");
}

// Whatever the option, a value left out is named as missing rather than
// taken from the argument after it.
TEST(HeadlessOptions, EveryValueLeftOutIsNamed) {
  // Every option that takes a value is tried with each way of leaving that value out.
  for (const char* option : {"--floppy", "--hdd", "--hdd2", "--folder", "--cdrom", "--boot", "--ram", "--adapter",
                             "--speed", "--keys", "--pointer", "--after", "--until", "--settle", "--seconds",
                             "--local-time", "--screen", "--frame", "--save-state", "--load-state", "--wav"}) {
    const std::string name = option;
    // These are the forms of a missing value: none at all, another option, --help, -h, and an
    // empty string. Only values that begin with "--" get the "never begins with --" tail.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{name}, name + " needs a value"},
        {{name, "--stats"}, name + " needs a value, not --stats: a value never begins with --"},
        {{name, "--help"}, name + " needs a value, not --help: a value never begins with --"},
        {{name, "-h"}, name + " needs a value, not -h"},
        {{name, ""}, name + " needs a value, not an empty one"},
    };
    for (const auto& [args, expected] : cases) {
      Options options;
      std::string error;
      EXPECT_FALSE(ParseOptions(args, options, error)) << name;
      EXPECT_EQ(error, expected);
      // A --help given in the value's place must not turn on help; it is only named in the error.
      EXPECT_FALSE(options.help) << name;
    }
  }
}

// Every option the parser reads has a line of its own in --help and a row
// of its own in the README's table of the runner's options.
TEST(HeadlessOptions, EveryOptionIsInTheHelpAndTheReadme) {
  // QEL_README is a macro holding the path of the README that the test reads.
  const std::string help = UsageText();
  std::ifstream file(QEL_README);
  ASSERT_TRUE(file) << QEL_README;
  std::stringstream readme;
  readme << file.rdbuf();
  for (const std::string& name : OptionNames()) {
    // A help line begins with a newline and two spaces, so the character after the name sits at
    // line + 3 + name.size(). Requiring a space or comma there stops --hdd from matching the
    // --hdd2 line. A missing line gives '\0', which fails.
    const size_t line = help.find("\n  " + name);
    const char after = line == std::string::npos ? '\0' : help[line + 3 + name.size()];
    EXPECT_TRUE(after == ' ' || after == ',') << name << " has no line in --help";
    // A README row begins with a newline, "| " and a backtick, four characters, so the name must
    // be followed by a space or backtick there. This keeps one option from matching a row that
    // only starts with its name.
    const size_t row = readme.str().find("\n| `" + name);
    const char next = row == std::string::npos ? '\0' : readme.str()[row + 4 + name.size()];
    EXPECT_TRUE(next == ' ' || next == '`') << name << " has no row in the README";
  }
}

}  // namespace
}  // namespace qel::headless
