#include "common/host_path.h"

#include <array>
#include <cwctype>
#include <string_view>

namespace qel {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Only the prefix's length is compared, with both sides uppercased by towupper, so "nul" matches
// "NUL".
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towupper(text[i]) != std::towupper(prefix[i])) return false;
  }
  return true;
}

// "X:\" followed by at least one more character.
bool IsDrivePath(std::wstring_view rest) {
  // The fourth character is required so that a bare root is refused: "C:\" has size 3, fails here
  // and falls through to kDevice.
  return rest.size() > 3 && IsLetter(rest[0]) && rest[1] == L':' && IsSeparator(rest[2]);
}

// Windows opens these names as devices in any folder and with any
// extension ("C:\games\nul.img" is the null device).
bool IsReservedDeviceName(std::wstring_view path) {
  // The name is what follows the last slash or colon, cut at its first dot, with trailing spaces
  // stripped. For example, "C:\games\Nul .img" becomes "Nul .img", then "Nul ", then "Nul", which
  // matches.
  const size_t slash = path.find_last_of(L"\\/:");
  std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  static constexpr std::array<std::wstring_view, 6> kPlain = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (std::wstring_view reserved : kPlain) {
    if (name.size() == reserved.size() && StartsWithNoCase(name, reserved)) return true;
  }
  // Only a single digit from 1 to 9 counts: "COM1" and "lpt9" match, while "COM0" and "COM10" do
  // not.
  return name.size() == 4 && (StartsWithNoCase(name, L"COM") || StartsWithNoCase(name, L"LPT")) && name[3] >= L'1' &&
         name[3] <= L'9';
}

}  // namespace

HostPathKind ClassifyHostPath(const std::wstring& text) {
  const std::wstring_view path(text);
  // This is checked before anything else, so "\\server\share\con.txt" is still a device, because
  // its last part reduces to "con".
  if (IsReservedDeviceName(path)) return HostPathKind::kDevice;
  if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\') {
    return HostPathKind::kDevice;  // the object manager's own names
  }
  // Anything that does not open with two separators is local, including relative paths and
  // "/home/file".
  if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return HostPathKind::kLocal;
  const std::wstring_view afterSlashes = path.substr(2);
  if (afterSlashes.size() >= 2 && (afterSlashes[0] == L'.' || afterSlashes[0] == L'?') &&
      IsSeparator(afterSlashes[1])) {
    if (afterSlashes[0] == L'.') return HostPathKind::kDevice;
    const std::wstring_view rest = afterSlashes.substr(2);
    if (IsDrivePath(rest)) return HostPathKind::kLocal;
    if (StartsWithNoCase(rest, L"UNC") && rest.size() > 3 && IsSeparator(rest[3])) return HostPathKind::kNetworkShare;
    if (StartsWithNoCase(rest, L"Volume{")) {
      const size_t close = rest.find(L'}');
      // At least one character must follow "}\": the test close + 2 < size means a bare
      // "\\?\Volume{x}\" is a device.
      if (close != std::wstring_view::npos && close + 2 < rest.size() && IsSeparator(rest[close + 1])) {
        return HostPathKind::kLocal;
      }
    }
    return HostPathKind::kDevice;  // \\?\PhysicalDrive0, \\?\C:, \\?\GLOBALROOT\...
  }
  // Any other double-separator start lands here, such as "//server/share" or plain "\\server".
  return HostPathKind::kNetworkShare;
}

// Trailing slashes are dropped, but never the first character: "C:\games\" gives "games", "C:\"
// gives "C:" and "/" stays "/".
std::wstring LastPathPart(const std::wstring& path) {
  size_t end = path.size();
  while (end > 1 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) --end;
  const std::wstring trimmed = path.substr(0, end);
  const size_t folderEnd = trimmed.find_last_of(L"\\/:");
  // When the trimmed text ends in its last separator or colon, as in "C:" or "/", it is returned
  // whole.
  if (folderEnd == std::wstring::npos || folderEnd + 1 == trimmed.size()) return trimmed;
  return trimmed.substr(folderEnd + 1);
}

}  // namespace qel
