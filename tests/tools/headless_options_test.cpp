// The runner's command line: what a run gets when an option is left out,
// the bounds a value is held to and the reason that names them, --keys
// given more than once, and the --help text that states the same defaults
// and bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qel-headless/key_map.h"
#include "tools/qel-headless/options.h"

namespace qel::headless {
namespace {

// The make codes of the keys in order, breaks left out: "1E 30" for "ab".
std::string MakeCodes(const std::vector<TypedKey>& keys) {
  std::string out;
  char text[8];
  for (const TypedKey& key : keys) {
    for (const KeyStroke& s : key.strokes) {
      if (s.scan & 0x80) continue;
      std::snprintf(text, sizeof text, "%s%s%02X", out.empty() ? "" : " ", s.extended ? "e" : "", s.scan);
      out += text;
    }
  }
  return out;
}

TEST(HeadlessOptions, LeftOutOptionsTakeTheirDefaults) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions({}, options, error)) << error;
  EXPECT_EQ(options.ramMegabytes, 16u);
  EXPECT_EQ(std::string(kAdapterNames[options.adapter]), "s3");
  EXPECT_EQ(options.megahertz, 0.0);  // full speed
  EXPECT_EQ(options.seconds, 30.0);
  EXPECT_FALSE(options.bootFloppy);  // hdd without a floppy

  Options withFloppy;
  ASSERT_TRUE(ParseOptions({"--floppy", "a.img"}, withFloppy, error)) << error;
  EXPECT_TRUE(withFloppy.bootFloppy);
  Options floppyButHdd;
  ASSERT_TRUE(ParseOptions({"--floppy", "a.img", "--boot", "hdd"}, floppyButHdd, error)) << error;
  EXPECT_FALSE(floppyButHdd.bootFloppy);
}

struct KeysCase {
  const char* name;
  std::vector<std::string> args;
  const char* makeCodes;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class HeadlessKeysGivenSeveralTimes : public ::testing::TestWithParam<KeysCase> {};

TEST_P(HeadlessKeysGivenSeveralTimes, TypesEveryTextInOrder) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions(GetParam().args, options, error)) << error;
  EXPECT_EQ(MakeCodes(options.keys), GetParam().makeCodes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessKeysGivenSeveralTimes,
    ::testing::Values(KeysCase{"Once", {"--keys", "ab"}, "1E 30"},
                      KeysCase{"TwiceInOrder", {"--keys", "ab", "--keys", "c"}, "1E 30 2E"},
                      KeysCase{"EnterThenCommand", {"--keys", "ver", "--keys", "\\n"}, "2F 12 13 1C"},
                      KeysCase{"NamedKeyThenCharacter", {"--keys", "{F1}", "--keys", "x"}, "3B 2D"},
                      KeysCase{"OtherOptionsBetween", {"--keys", "a", "--seconds", "5", "--keys", "b"}, "1E 30"}),
    [](const auto& info) { return std::string(info.param.name); });

// A brace opened in one text is that text's error: it does not take the
// next text as the rest of its name.
TEST(HeadlessOptions, EachKeysTextIsReadOnItsOwn) {
  Options options;
  std::string error;
  EXPECT_FALSE(ParseOptions({"--keys", "{F", "--keys", "1}"}, options, error));
  EXPECT_EQ(error, "unclosed { in --keys");
}

struct BoundCase {
  const char* name;
  std::vector<std::string> args;
  bool accepted;
  const char* reasonHas;  // a part of the refusal's reason
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class HeadlessOptionBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(HeadlessOptionBounds, AreAcceptedOrRefusedNamingTheBound) {
  Options options;
  std::string error;
  EXPECT_EQ(ParseOptions(GetParam().args, options, error), GetParam().accepted) << error;
  if (!GetParam().accepted) {
    EXPECT_NE(error.find(GetParam().reasonHas), std::string::npos) << error;
  }
}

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
  const std::string help = UsageText();
  for (const char* part : {"-h|--help", "1, 2, 4, 8, 16, 32 or 64 megabytes of RAM (default 16)", "(default s3)",
                           "from 0.25 to 100 MHz", "(default full", "default floppy when --floppy is given, else hdd",
                           "at most 86400", "(default 30)", "interrupts disabled", "from 1980 to 2099",
                           "a time alone is on 2000-01-01", "1 the time ran out, or the machine stopped by",
                           "given several times, the texts are typed in order"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }
}

}  // namespace
}  // namespace qel::headless
