// Code page 437, the character set of the PC's text modes, as Unicode.
#pragma once
#include <cstdint>
#include <string>

namespace qel {

char32_t Cp437ToUnicode(uint8_t code);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace qel
