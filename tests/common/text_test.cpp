/*
 * Tests the UTF-8 and wide-string converters. Valid text, including four-byte characters and an
 * embedded NUL, must survive a round trip, while ill-formed UTF-8 and lone surrogates must turn
 * into U+FFFD. WindowsErrorText must return message text without a trailing line break, or a
 * decimal fallback for an unknown code.
 */
#include <gtest/gtest.h>

#include "common/text.h"

namespace qel {
namespace {

TEST(TextTest, RoundTripsAcrossPlanes) {
  // The samples cover one-, two-, three- and four-byte sequences. The last is built with an
  // explicit length of 10 so the NUL and the bytes after it are kept.
  const std::string samples[] = {"", "plain ASCII", "caf\xC3\xA9", "\xE2\x82\xAC 100", "\xF0\x9F\x98\x80 smile",
                                 std::string("nul\0inside", 10)};
  for (const std::string& utf8 : samples) {
    EXPECT_EQ(WideToUtf8(Utf8ToWide(utf8)), utf8);
  }
  EXPECT_EQ(WideToUtf8(L"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(Utf8ToWide("\xC3\xA9"), std::wstring(L"\u00E9"));
}

TEST(TextTest, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string input;
    std::wstring expected;
  };
  const Case cases[] = {
      {"a\xFF" "b", L"a\uFFFD" L"b"},           // byte that never starts a sequence
      {"\xC3", L"\uFFFD"},                      // truncated two-byte sequence
      {"\xE2\x82", L"\uFFFD"},                  // truncated three-byte sequence
      {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong encoding
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\x80x", L"\uFFFDx"},                    // lone continuation byte
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    // The system's converter decides how many replacements it makes.
    EXPECT_NE(Utf8ToWide(c.input).find(L'\uFFFD'), std::wstring::npos);
#else
    // Here the counts are exact: an encoded surrogate yields one replacement per byte (three),
    // while a truncated sequence yields just one.
    EXPECT_EQ(Utf8ToWide(c.input), c.expected) << "input of " << c.input.size() << " bytes";
#endif
  }
}

TEST(TextTest, LoneSurrogatesBecomeReplacementCharacters) {
  std::wstring wide = L"x";
  // 0xD800 with no low surrogate after it must come out as EF BF BD, the UTF-8 form of U+FFFD.
  wide += static_cast<wchar_t>(0xD800);
  wide += L"y";
  EXPECT_EQ(WideToUtf8(wide), "x\xEF\xBF\xBDy");
}

TEST(TextTest, ErrorTextHasNoTrailingLineBreakAndFallsBackToTheCode) {
  const std::wstring known = WindowsErrorText(2);
  EXPECT_FALSE(known.empty());
  EXPECT_NE(known.back(), L'\n');
  EXPECT_NE(known.back(), L'\r');
  // For a code with no system message, the fallback spells the number in decimal.
  EXPECT_EQ(WindowsErrorText(4000000000u), L"Windows error 4000000000");
}

}  // namespace
}  // namespace qel
