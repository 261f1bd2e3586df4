// What a host path written by someone else names, judged from its text
// alone: an ordinary file path (local, or the long \\?\ form of one), a
// file on a network share, or one of the host's devices, which a file
// named in a save state must never be.
#pragma once
#include <string>

namespace qel {

enum class HostPathKind {
  kLocal,         // C:\dir\file, /home/file, \\?\C:\dir\file, \\?\Volume{...}\file
  kNetworkShare,  // \\server\share\file, \\?\UNC\server\share\file
  kDevice,        // \\.\..., \??\..., \\?\ without a file path, CON, NUL, COM1, LPT1, ...
};

// Both slash kinds separate components, as Windows takes them.
HostPathKind ClassifyHostPath(const std::wstring& path);

// A separator of this host's own paths: either slash on Windows, '/' elsewhere.
inline bool IsPathSeparator(wchar_t c) {
#ifdef _WIN32
  return c == L'\\' || c == L'/';
#else
  return c == L'/';
#endif
}

// The last part of a path as the user named it: the file name without its
// folders, or a folder's own name (slashes at its end left out). Both slash
// kinds and a drive's colon end a folder, whatever the host.
std::wstring LastPathPart(const std::wstring& path);

}  // namespace qel
