// Text conversion between the two encodings of the system: UTF-16 (wide text
// in windows, paths and machine messages) and UTF-8 (files and exception
// messages). Where wchar_t is 32 bits wide the wide side is UTF-32.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace qel {

std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);
// The system's message text for a host error code, without a trailing line
// break; "Windows error N" when the system has none.
std::wstring WindowsErrorText(uint32_t code);
// An exception's message as wide text.
inline std::wstring ErrorText(const std::exception& e) { return Utf8ToWide(e.what()); }

}  // namespace qel
