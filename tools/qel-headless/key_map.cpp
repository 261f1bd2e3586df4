#include "key_map.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qel::headless {

namespace {

constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kLeftCtrl = 0x1D;
constexpr uint8_t kLeftAlt = 0x38;
constexpr uint8_t kBreak = 0x80;

struct KeyRow {
  const char* plain;    // characters of the key row without Shift
  const char* shifted;  // the same keys with Shift
  uint8_t firstScan;
};

// Rows of the US layout in scan-code order.
constexpr KeyRow kRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

struct NamedKey {
  const char* name;
  uint8_t scan;
  bool extended;
};

// Names are matched without regard to letter case. The grey navigation keys
// carry the E0h prefix; their keypad twins (KP names) do not.
constexpr NamedKey kNamedKeys[] = {
    // The grey keys.
    {"Up", 0x48, true}, {"Down", 0x50, true}, {"Left", 0x4B, true}, {"Right", 0x4D, true},
    {"Home", 0x47, true}, {"End", 0x4F, true}, {"PgUp", 0x49, true}, {"PgDn", 0x51, true},
    {"Ins", 0x52, true}, {"Del", 0x53, true},
    // Keys of the main block.
    {"Esc", 0x01, false}, {"Enter", 0x1C, false}, {"Tab", 0x0F, false}, {"Backspace", 0x0E, false},
    {"Space", 0x39, false}, {"ScrollLock", 0x46, false},
    // Function keys.
    {"F1", 0x3B, false}, {"F2", 0x3C, false}, {"F3", 0x3D, false}, {"F4", 0x3E, false},
    {"F5", 0x3F, false}, {"F6", 0x40, false}, {"F7", 0x41, false}, {"F8", 0x42, false},
    {"F9", 0x43, false}, {"F10", 0x44, false}, {"F11", 0x57, false}, {"F12", 0x58, false},
    // The keypad, by digit and by its navigation names.
    {"KP0", 0x52, false}, {"KP1", 0x4F, false}, {"KP2", 0x50, false}, {"KP3", 0x51, false},
    {"KP4", 0x4B, false}, {"KP5", 0x4C, false}, {"KP6", 0x4D, false}, {"KP7", 0x47, false},
    {"KP8", 0x48, false}, {"KP9", 0x49, false}, {"KP.", 0x53, false}, {"KP+", 0x4E, false},
    {"KP-", 0x4A, false}, {"KP*", 0x37, false}, {"KP/", 0x35, true}, {"KPEnter", 0x1C, true},
    {"KPIns", 0x52, false}, {"KPEnd", 0x4F, false}, {"KPDown", 0x50, false}, {"KPPgDn", 0x51, false},
    {"KPLeft", 0x4B, false}, {"KPRight", 0x4D, false}, {"KPHome", 0x47, false}, {"KPUp", 0x48, false},
    {"KPPgUp", 0x49, false}, {"KPDel", 0x53, false},
};

struct Modifier {
  const char* name;
  uint8_t scan;
};

constexpr Modifier kModifiers[] = {{"Shift", kLeftShift}, {"Ctrl", kLeftCtrl}, {"Alt", kLeftAlt}};

// The two keys whose codes are more than a make and a break, sent as the
// keyboard (and the window) sends them. Pause is E1 1D 45 E1 9D C5 on the
// press and nothing on the release; under Ctrl the same key is Break, E0 46
// and E0 C6. Print Screen wraps a fake Shift around E0 37 (E0 2A E0 37,
// released E0 B7 E0 AA); under Alt it is SysRq, 54h.
constexpr uint8_t kPauseKey = 0xFF;
constexpr uint8_t kPrintScreenKey = 0xFE;
constexpr NamedKey kSequenceKeys[] = {{"Pause", kPauseKey, false}, {"Break", kPauseKey, false},
                                      {"PrtSc", kPrintScreenKey, false}};

void AddSequenceKey(uint8_t which, const std::vector<uint8_t>& held, std::vector<KeyStroke>& press,
                    std::vector<KeyStroke>& release) {
  auto isHeld = [&held](uint8_t scan) { return std::find(held.begin(), held.end(), scan) != held.end(); };
  auto grey = [](uint8_t code) { return KeyStroke{code, 0, true, true}; };
  if (which == kPauseKey && isHeld(kLeftCtrl)) {
    press = {grey(0x46)};
    release = {grey(0xC6)};
  } else if (which == kPauseKey) {
    for (uint8_t code : {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}) press.push_back({code, 0, false, false});
  } else if (isHeld(kLeftAlt)) {
    press = {{0x54, 0, false, true}};
    release = {{0xD4, 0, false, true}};
  } else {
    press = {grey(kLeftShift), grey(0x37)};
    release = {grey(0xB7), grey(kLeftShift | kBreak)};
  }
}

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The key a character is on and whether it needs Shift; false when the
// character is on no key of the layout.
bool KeyOfCharacter(char c, uint8_t& scan, bool& shifted) {
  if (c == '\0') return false;
  for (const KeyRow& row : kRows) {
    if (const char* p = std::strchr(row.plain, c)) {
      scan = static_cast<uint8_t>(row.firstScan + (p - row.plain));
      shifted = false;
      return true;
    }
    if (const char* p = std::strchr(row.shifted, c)) {
      scan = static_cast<uint8_t>(row.firstScan + (p - row.shifted));
      shifted = true;
      return true;
    }
  }
  return false;
}

// One {...} token: modifiers joined by '+', then a key name or a single
// character ("{Alt++}" is Alt with the plus key).
bool ParseNamedKey(const std::string& token, TypedKey& key, std::string& error) {
  std::vector<uint8_t> held;
  size_t start = 0;
  while (true) {
    const size_t plus = token.find('+', start);
    if (plus == std::string::npos || plus + 1 >= token.size() || plus == start) break;
    const std::string part = token.substr(start, plus - start);
    const Modifier* modifier = nullptr;
    for (const Modifier& m : kModifiers) {
      if (SameName(part, m.name)) modifier = &m;
    }
    if (modifier == nullptr) break;
    held.push_back(modifier->scan);
    start = plus + 1;
  }
  const std::string name = token.substr(start);
  uint8_t scan = 0;
  bool extended = false;
  bool found = false;
  for (const NamedKey& named : kNamedKeys) {
    if (SameName(name, named.name)) {
      scan = named.scan;
      extended = named.extended;
      found = true;
      break;
    }
  }
  for (const NamedKey& named : kSequenceKeys) {
    if (!found && SameName(name, named.name)) {
      std::vector<KeyStroke> press;
      std::vector<KeyStroke> release;
      AddSequenceKey(named.scan, held, press, release);
      for (uint8_t m : held) key.strokes.push_back({m, 0, false, true});
      key.strokes.insert(key.strokes.end(), press.begin(), press.end());
      key.strokes.insert(key.strokes.end(), release.begin(), release.end());
      for (auto m = held.rbegin(); m != held.rend(); ++m) {
        key.strokes.push_back({static_cast<uint8_t>(*m | kBreak), 0, false, true});
      }
      return true;
    }
  }
  if (!found && name.size() == 1) {
    bool shifted = false;
    // A letter names its key whatever its case; Shift is held only when
    // asked for or when the character is the key's shifted one.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    found = KeyOfCharacter(c, scan, shifted);
    if (found && shifted) held.push_back(kLeftShift);
  }
  if (!found) {
    error = "unknown key {" + token + "} in --keys";
    return false;
  }
  for (uint8_t m : held) key.strokes.push_back({m, 0, false, true});
  key.strokes.push_back({scan, 0, extended, true});
  key.strokes.push_back({static_cast<uint8_t>(scan | kBreak), 0, extended, true});
  for (auto m = held.rbegin(); m != held.rend(); ++m) {
    key.strokes.push_back({static_cast<uint8_t>(*m | kBreak), 0, false, true});
  }
  key.enter = scan == 0x1C && held.empty();
  return true;
}

}  // namespace

const char kKeyNotationHelp[] =
    "--keys TEXT types TEXT on a US keyboard; \\n is Enter, \\t Tab, \\e Esc, \\b Backspace, \\\\ a backslash.\n"
    "  Any other backslash is an error, so a DOS path is written with \\\\: 'cd \\\\temp\\n'\n"
    "  types cd \\temp and Enter, where 'cd \\temp' would type cd, Tab and emp.\n"
    "  {Name} types a key that is no character: Up Down Left Right Home End PgUp PgDn Ins Del\n"
    "  (the grey keys), KP0-KP9 KP. KP+ KP- KP* KP/ KPEnter and KPUp KPDown KPLeft KPRight KPHome\n"
    "  KPEnd KPPgUp KPPgDn KPIns KPDel (the keypad), F1-F12, Esc Enter Tab Backspace Space,\n"
    "  ScrollLock, PrtSc (Alt+PrtSc is SysRq) and Pause; {Ctrl+Break} (or {Ctrl+Pause}) is Break.\n"
    "  Shift+, Ctrl+ and Alt+ hold keys down with another: {Alt+F}, {Ctrl+C}, {Ctrl+Alt+Del}.\n"
    "  {{ types a '{'. Names are not case-sensitive.\n";

bool AddsBiosKey(const KeyStroke& stroke) {
  if (stroke.scan & kBreak) return false;
  switch (stroke.scan) {
    case kLeftCtrl: case kLeftShift: case 0x36: case kLeftAlt: case 0x3A: case 0x45: case 0x46:
      return false;
    default:
      return stroke.translated || stroke.character != 0;
  }
}

std::vector<KeyStroke> StrokesFor(char c) {
  auto press = [](uint8_t scan, uint8_t character) {
    return std::vector<KeyStroke>{{scan, character}, {static_cast<uint8_t>(scan | kBreak), 0}};
  };
  switch (c) {
    case '\n':
    case '\r':
      return press(0x1C, 0x0D);
    case ' ':
      return press(0x39, ' ');
    case '\t':
      return press(0x0F, 0x09);
    case '\b':
      return press(0x0E, 0x08);
    case 0x1B:
      return press(0x01, 0x1B);
    default:
      break;
  }
  uint8_t scan = 0;
  bool shifted = false;
  if (!KeyOfCharacter(c, scan, shifted)) return {};
  if (!shifted) return press(scan, static_cast<uint8_t>(c));
  return {{kLeftShift, 0},
          {scan, static_cast<uint8_t>(c)},
          {static_cast<uint8_t>(scan | kBreak), 0},
          {static_cast<uint8_t>(kLeftShift | kBreak), 0}};
}

bool ParseKeys(const std::string& text, std::vector<TypedKey>& keys, std::string& error) {
  keys.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    TypedKey key;
    if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      key.strokes = StrokesFor('{');
      ++i;
    } else if (c == '{') {
      // The token runs to the first '}' after at least one character; one
      // that ends in '+' takes a second '}' as its key, so "{Alt+}}" is Alt
      // with the brace key.
      size_t close = text.find('}', i + 2);
      if (close != std::string::npos && text[close - 1] == '+' && close + 1 < text.size() && text[close + 1] == '}') {
        ++close;
      }
      if (close == std::string::npos) {
        error = "unclosed { in --keys";
        return false;
      }
      if (!ParseNamedKey(text.substr(i + 1, close - i - 1), key, error)) return false;
      i = close;
    } else {
      key.strokes = StrokesFor(c);
      key.enter = c == '\n' || c == '\r';
      if (key.strokes.empty()) {
        error = "no key types character " + std::to_string(static_cast<unsigned char>(c)) + " in --keys";
        return false;
      }
    }
    keys.push_back(std::move(key));
  }
  return true;
}

}  // namespace qel::headless
