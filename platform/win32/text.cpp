// UTF-8 <-> UTF-16 through the system's code page 65001 conversions, and the
// system's message text for an error code.
#include <windows.h>

#include "common/text.h"

namespace qel {

std::string WideToUtf8(const std::wstring& wide) {
  // An empty input returns at once, so neither conversion call is ever given a length of zero.
  if (wide.empty()) return {};
  // This call has a null buffer and a size of zero, so it only measures. Passing the exact input
  // size instead of -1 means the result holds no terminating null.
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return {};
  std::string result(static_cast<size_t>(length), '\0');
  // This fills a buffer sized exactly by the measuring call above. Its return value is not
  // checked.
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), result.data(), length, nullptr,
                      nullptr);
  return result;
}

std::wstring Utf8ToWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // This uses the same two-call pattern as WideToUtf8: measure with a null buffer, then convert
  // into a string of exactly that length.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), length);
  return result;
}

std::wstring WindowsErrorText(uint32_t code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its pointer through the buffer
  // argument, hence the cast of &buffer. IGNORE_INSERTS leaves any %n placeholders literal, since
  // no arguments are passed. Language 0 lets the system choose.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring result;
  if (length != 0 && buffer != nullptr) {
    result.assign(buffer, length);
  } else {
    // A code with no system text, say 12345, gives "Windows error 12345".
    result = L"Windows error " + std::to_wstring(code);
  }
  // The text has already been copied into result, so the buffer can be freed before the trailing
  // line breaks are trimmed below.
  if (buffer != nullptr) LocalFree(buffer);
  while (!result.empty() && (result.back() == L'\r' || result.back() == L'\n')) result.pop_back();
  return result;
}

}  // namespace qel
