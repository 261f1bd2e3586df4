// Typing as a user would on a US keyboard: each character becomes the scan
// codes of its key, with Shift around it where the character needs it, and
// the {Name} notation of --keys names the keys that are no character.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qel::headless {

struct KeyStroke {
  uint8_t scan;       // set 1 make code, or the break code (make | 80h)
  uint8_t character;  // the character a make code produces; 0 for breaks
  // Grey keys come with the E0h prefix.
  bool extended = false;
  // The machine works out the BIOS key from the make code and the shift
  // state its keyboard interrupt keeps, as for a real key press.
  bool translated = false;
};

// One key as --keys names it: its strokes, and whether it is Enter (after
// which the runner lets the screen settle before typing on).
struct TypedKey {
  std::vector<KeyStroke> strokes;
  bool enter = false;
};

// Whether a stroke puts a keystroke into the BIOS buffer: a make code of a
// key that is neither a modifier nor a lock.
bool AddsBiosKey(const KeyStroke& stroke);

// The strokes for one character; empty when the character has no key.
std::vector<KeyStroke> StrokesFor(char c);

// The keys of a --keys text whose backslash escapes are already resolved:
// characters as typed, {Name} for a named key, {Alt+F}, {Ctrl+Shift+Del}
// and the like for keys held together, {{ for a brace. False with a
// message for an unknown name, an unclosed brace or a character with no key.
bool ParseKeys(const std::string& text, std::vector<TypedKey>& keys, std::string& error);

// The notation for --help and the README.
extern const char kKeyNotationHelp[];

}  // namespace qel::headless
