// Addresses as the debugger's boxes and status messages write them.
#pragma once
#include <cstdint>
#include <cwchar>
#include <string>

namespace qel {

// Eight upper-case hex digits.
inline std::wstring Hex8(uint32_t value) {
  wchar_t text[12];
  std::swprintf(text, 12, L"%08X", value);
  return text;
}

}  // namespace qel
