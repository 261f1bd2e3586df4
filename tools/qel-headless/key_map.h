// Typing text as a user would on a US keyboard: each character becomes the
// scan codes of its key, with Shift around it where the character needs it.
#pragma once
#include <cstdint>
#include <vector>

namespace qel::headless {

struct KeyStroke {
  uint8_t scan;       // set 1 make code, or the break code (make | 80h)
  uint8_t character;  // the character a make code produces; 0 for breaks
};

// The strokes for one character; empty when the character has no key.
std::vector<KeyStroke> StrokesFor(char c);

}  // namespace qel::headless
