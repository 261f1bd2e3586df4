// The runner's --keys notation and --local-time clock, and its reading of
// text drawn into a graphics picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qel-headless/frame_text.h"
#include "tools/qel-headless/key_map.h"
#include "tools/qel-headless/local_time_option.h"
#include "video/fonts.h"

namespace qel::headless {
namespace {

// A stroke as text: "38" a make code, "^38" its break, "e48" with the E0h
// prefix, "48:61" a make code with its character; "*" marks a stroke the
// machine translates with its shift state.
std::string Describe(const std::vector<TypedKey>& keys) {
  // Each key's strokes are written in order and joined with " | "; the first stroke of a key has
  // no leading space, so a key reads as one group and keys stay apart.
  std::string out;
  // Sixteen characters are enough for the longest piece written here: a space, "*", "e" and two
  // hex digits, or ":" and two digits.
  char text[16];
  for (const TypedKey& key : keys) {
    if (!out.empty()) out += " | ";
    for (size_t i = 0; i < key.strokes.size(); ++i) {
      const KeyStroke& s = key.strokes[i];
      // Only the low seven bits are printed, so a make and its break show the same two digits; the
      // break bit is marked separately just below.
      std::snprintf(text, sizeof text, "%s%s%s%02X", i ? " " : "", s.translated ? "*" : "", s.extended ? "e" : "",
                    s.scan & 0x7F);
      // A break (bit 7 set) gets "^" after the separating space, at position 1 for later strokes
      // and 0 for the first. For example, the Pause byte E1h becomes "^61": 0xE1 & 0x7F is 0x61
      // and bit 7 is set.
      if (s.scan & 0x80) {
        out += std::string(text).insert(i ? 1 : 0, "^");
      } else {
        out += text;
      }
      // A zero character means the stroke carries no character, so nothing is added. A letter's
      // make shows its code, as in "1E:61" for 'a'.
      if (s.character) {
        std::snprintf(text, sizeof text, ":%02X", s.character);
        out += text;
      }
    }
    // The enter mark follows all of a key's strokes, once per key.
    if (key.enter) out += " (enter)";
  }
  return out;
}

// `ok` defaults to true, so only the refused cases need to spell it out. For those, `strokes`
// holds the exact error message instead of a Describe() string.
struct NotationCase {
  const char* name;
  const char* text;
  const char* strokes;  // Describe() of the parse, or the error message
  bool ok = true;
};

// Read "A" as "2A 1E:41 ^1E ^2A": Shift make, the A make with character 41h, the A break, then the
// Shift break. Pause lists E1 1D 45 E1 9D C5 as "^61 1D 45 ^61 ^1D ^45" because Describe masks bit
// 7 and marks it with "^".
TEST(HeadlessKeys, NotationParsesToStrokes) {
  const NotationCase cases[] = {
      {"letter", "a", "1E:61 ^1E"},
      {"shifted character", "A", "2A 1E:41 ^1E ^2A"},
      {"enter", "\n", "1C:0D ^1C (enter)"},
      {"grey arrow", "{Up}", "*e48 ^*e48"},
      {"names ignore case", "{pgdn}", "*e51 ^*e51"},
      {"grey delete", "{Del}", "*e53 ^*e53"},
      {"keypad digit", "{KP2}", "*50 ^*50"},
      {"keypad named", "{KPHome}", "*47 ^*47"},
      {"keypad plus", "{KP+}", "*4E ^*4E"},
      {"keypad slash is grey", "{KP/}", "*e35 ^*e35"},
      {"keypad enter", "{KPEnter}", "*e1C ^*e1C (enter)"},
      {"function key", "{F5}", "*3F ^*3F"},
      {"F11", "{F11}", "*57 ^*57"},
      {"F12", "{F12}", "*58 ^*58"},
      {"escape", "{Esc}", "*01 ^*01"},
      {"named enter", "{Enter}", "*1C ^*1C (enter)"},
      {"alt letter", "{Alt+F}", "*38 *21 ^*21 ^*38"},
      {"ctrl letter", "{Ctrl+c}", "*1D *2E ^*2E ^*1D"},
      {"three held", "{Ctrl+Alt+Del}", "*1D *38 *e53 ^*e53 ^*38 ^*1D"},
      {"shift arrow", "{Shift+Left}", "*2A *e4B ^*e4B ^*2A"},
      {"alt with the plus key", "{Alt++}", "*38 *2A *0D ^*0D ^*2A ^*38"},
      {"alt with a closing brace", "{Alt+}}", "*38 *2A *1B ^*1B ^*2A ^*38"},
      {"brace", "{{", "2A 1A:7B ^1A ^2A"},
      {"closing brace alone", "}", "2A 1B:7D ^1B ^2A"},
      {"text around a key", "x{Down}y", "2D:78 ^2D | *e50 ^*e50 | 15:79 ^15"},
      // Pause sends E1 1D 45 E1 9D C5 on the press and nothing on the release.
      {"pause", "{Pause}", "^61 1D 45 ^61 ^1D ^45"},
      {"break without ctrl is pause", "{Break}", "^61 1D 45 ^61 ^1D ^45"},
      {"ctrl break", "{Ctrl+Break}", "*1D *e46 ^*e46 ^*1D"},
      {"ctrl pause is break", "{ctrl+pause}", "*1D *e46 ^*e46 ^*1D"},
      {"scroll lock", "{ScrollLock}", "*46 ^*46"},
      {"ctrl scroll lock", "{Ctrl+ScrollLock}", "*1D *46 ^*46 ^*1D"},
      {"print screen fakes a shift", "{PrtSc}", "*e2A *e37 ^*e37 ^*e2A"},
      {"alt print screen is sysrq", "{Alt+PrtSc}", "*38 *54 ^*54 ^*38"},
      {"unknown name", "{Foo}", "unknown key {Foo} in --keys", false},
      {"unknown modifier", "{Meta+A}", "unknown key {Meta+A} in --keys", false},
      {"unclosed", "ab{Up", "unclosed { in --keys", false},
      {"empty braces", "{}", "unclosed { in --keys", false},
      {"character without a key", "\x01", "no key types character 1 in --keys", false},
  };
  // One parse per case. A refused parse is judged by its error string alone, so whatever it left
  // in `keys` is never looked at.
  for (const NotationCase& c : cases) {
    std::vector<TypedKey> keys;
    std::string error;
    const bool ok = ParseKeys(c.text, keys, error);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(ok ? Describe(keys) : error, c.strokes) << c.name;
  }
}

// One character is added per stroke in parse order, so the expected string checks position as well
// as count. Of these eight strokes, only the makes of A and Up fill the buffer.
TEST(HeadlessKeys, OnlyMakeCodesOfKeysFillTheBiosBuffer) {
  std::vector<TypedKey> keys;
  std::string error;
  ASSERT_TRUE(ParseKeys("A{Ctrl+Up}", keys, error));
  std::string adds;
  for (const TypedKey& key : keys) {
    for (const KeyStroke& stroke : key.strokes) adds += AddsBiosKey(stroke) ? '1' : '0';
  }
  // Shift, A, A up, Shift up; Ctrl, Up, Up up, Ctrl up.
  EXPECT_EQ(adds, "01000100");
}

// The date fields default to zero, so each refused case gives only its text and false. In the
// expected days of the week, 2000-01-01 (a Saturday) is 6 and 2024-02-29 (a Thursday) is 4.
TEST(HeadlessKeys, LocalTimeOption) {
  struct Case {
    const char* text;
    bool ok;
    int year = 0, month = 0, day = 0, dayOfWeek = 0, hour = 0, minute = 0, second = 0;
  };
  const Case cases[] = {
      {"2026-03-04 13:37:00", true, 2026, 3, 4, 3, 13, 37, 0},
      {"2024-02-29 23:59:59", true, 2024, 2, 29, 4, 23, 59, 59},
      {"08:15:30", true, 2000, 1, 1, 6, 8, 15, 30},
      // Only the two forms the help writes, every field at its full width.
      {"2024-02-29T23:59:59", false},
      {"1:2:3", false},
      {"8:15:30", false},
      {"2024-1-01 10:00:00", false},
      {"2024-01-01  10:00:00", false},
      {" 08:15:30", false},
      {"08:15:30 ", false},
      {"+8:15:30", false},
      {"08:15", false},
      {"2023-02-29 10:00:00", false},
      {"2026-13-01 10:00:00", false},
      {"2026-03-04 24:00:00", false},
      {"2026-03-04 10:60:00", false},
      {"2026-03-04", false},
      {"2026-03-04 10:00:00 extra", false},
      {"1979-12-31 10:00:00", false},
      {"", false},
  };
  for (const Case& c : cases) {
    platform::LocalTime t;
    EXPECT_EQ(ParseLocalTime(c.text, t), c.ok) << c.text;
    // The fields are compared only after an accepted parse; a refusal leaves nothing to check.
    if (!c.ok) continue;
    EXPECT_EQ(t.year, c.year) << c.text;
    EXPECT_EQ(t.month, c.month) << c.text;
    EXPECT_EQ(t.day, c.day) << c.text;
    EXPECT_EQ(t.dayOfWeek, c.dayOfWeek) << c.text;
    EXPECT_EQ(t.hour, c.hour) << c.text;
    EXPECT_EQ(t.minute, c.minute) << c.text;
    EXPECT_EQ(t.second, c.second) << c.text;
  }
}

// AdvanceLocalTime steps by milliseconds. 2500 ms from 23:59:58.000 crosses midnight and the year
// and lands on 2025-01-01 00:00:00.500.
TEST(HeadlessKeys, LocalTimeRunsOnAcrossDaysAndYears) {
  platform::LocalTime start;
  ASSERT_TRUE(ParseLocalTime("2024-12-31 23:59:58", start));
  const platform::LocalTime later = AdvanceLocalTime(start, 2500);
  EXPECT_EQ(later.year, 2025);
  EXPECT_EQ(later.month, 1);
  EXPECT_EQ(later.day, 1);
  EXPECT_EQ(later.dayOfWeek, 3);  // a Wednesday
  EXPECT_EQ(later.hour, 0);
  EXPECT_EQ(later.minute, 0);
  EXPECT_EQ(later.second, 0);
  EXPECT_EQ(later.milliseconds, 500);
  // The test expects a step of -5 ms to leave the second at 58.
  const platform::LocalTime leap = AdvanceLocalTime(start, -5);
  EXPECT_EQ(leap.second, 58);
  platform::LocalTime february;
  ASSERT_TRUE(ParseLocalTime("2024-02-28 12:00:00", february));
  // 86,400,000 ms is one day. From 2024-02-28, one day gives the 29th because 2024 is a leap year,
  // and two days reach March.
  EXPECT_EQ(AdvanceLocalTime(february, 86'400'000).day, 29);
  EXPECT_EQ(AdvanceLocalTime(february, 2 * 86'400'000LL).month, 3);
}

// Draws text with the 8x8 glyphs into a 320x200 picture, ink on paper.
std::vector<uint32_t> DrawText(const char* text, uint32_t column, uint32_t row, uint32_t ink, uint32_t paper) {
  // Starts from a picture filled with paper. `column` and `row` count 8-pixel cells, so text at
  // column 33, row 15 starts at pixel x 264, y 120. Nothing clips, so the caller must keep the
  // text within 40 columns and 25 rows.
  std::vector<uint32_t> pixels(320 * 200, paper);
  for (uint32_t i = 0; text[i]; ++i) {
    const uint8_t* glyph = Glyph8x8(static_cast<uint8_t>(text[i]));
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        // Bit 7 of each glyph row is the leftmost pixel, hence 0x80 >> x.
        if (glyph[y] & (0x80 >> x)) pixels[(row * 8 + y) * 320 + (column + i) * 8 + x] = ink;
      }
    }
  }
  return pixels;
}

// All 256 glyphs are laid end to end, eight rows each, so code c starts at rows[c * 8] and the
// font holds 2048 bytes.
GlyphFont Font8x8() {
  GlyphFont font;
  font.height = 8;
  for (uint32_t c = 0; c < 256; ++c) {
    const uint8_t* glyph = Glyph8x8(static_cast<uint8_t>(c));
    font.rows.insert(font.rows.end(), glyph, glyph + 8);
  }
  return font;
}

// A 320x200 picture with 8x8 cells reads as 25 lines. A line with no text comes back empty, and
// text keeps the spaces of the cells to its left.
TEST(HeadlessKeys, TextIsReadBackFromAGraphicsPicture) {
  std::vector<uint32_t> pixels = DrawText(">00011", 33, 15, 0xFFFFFFFF, 0xFF000000);
  std::vector<std::string> lines = ReadFrameText(pixels, 320, 200, Font8x8());
  ASSERT_EQ(lines.size(), 25u);
  std::string indented(33, ' ');
  indented += ">00011";
  EXPECT_EQ(lines[15], indented);
  EXPECT_EQ(lines[0], "");
  // Any two colours do; a cell with a third colour is a picture, not text.
  pixels = DrawText("Score 7", 0, 0, 0xFF00FF00, 0xFF0000AA);
  pixels[3 * 8] = 0xFFFF0000;  // top-left pixel of the cell of 'r'
  lines = ReadFrameText(pixels, 320, 200, Font8x8());
  // The cell with a third colour reads as a space, so the rest of the line keeps its columns.
  EXPECT_EQ(lines[0], "Sco e 7");
  // A missing or short font reads nothing.
  EXPECT_TRUE(ReadFrameText(pixels, 320, 200, GlyphFont{}).empty());
  // These heights give 25 rows for 200 and 350 pixels and 30 rows for 480.
  EXPECT_EQ(CellHeightForFrame(200), 8u);
  EXPECT_EQ(CellHeightForFrame(350), 14u);
  EXPECT_EQ(CellHeightForFrame(480), 16u);
}

}  // namespace
}  // namespace qel::headless
