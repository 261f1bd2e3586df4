// UTF-8 <-> UTF-32 conversion for hosts whose wchar_t is 32 bits. Ill-formed
// input becomes U+FFFD, one replacement per maximal ill-formed subsequence,
// as the Windows conversion functions do.
#include <cerrno>
#include <cstring>

#include "common/cp437.h"
#include "common/text.h"

namespace qel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    auto c = static_cast<char32_t>(w);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    size_t need;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    bool ok = true;
    for (; j <= need; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      const unsigned char t = s[i + j];
      const unsigned char low = (j == 1) ? lo : 0x80;
      const unsigned char high = (j == 1) ? hi : 0xBF;
      if (t < low || t > high) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    if (!ok) {
      out += static_cast<wchar_t>(kReplacement);
      i += j;  // the maximal ill-formed prefix is replaced once
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += need + 1;
  }
  return out;
}

std::wstring WindowsErrorText(uint32_t code) {
  // Host error codes here are errno values.
  if (code != 0 && code < 4096) {
    const char* text = std::strerror(static_cast<int>(code));
    if (text && std::strncmp(text, "Unknown error", 13) != 0) {
      std::wstring result = Utf8ToWide(text);
      while (!result.empty() && (result.back() == L'\r' || result.back() == L'\n')) result.pop_back();
      return result;
    }
  }
  return L"Windows error " + std::to_wstring(code);
}

}  // namespace qel
