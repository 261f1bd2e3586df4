// The README that comes with the program, which the About box opens: it
// lies next to the program, or, for a program run from its build folder,
// in the source folder one or two folders above it.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace qel {

inline const wchar_t kReadmeName[] = L"README.md";

// The places the README is looked for, nearest first, for the program at
// programPath (either kind of slash).
std::vector<std::wstring> ReadmePlaces(const std::wstring& programPath);
// The first of those places where isFile finds a file; empty when none.
std::wstring FindReadme(const std::wstring& programPath, const std::function<bool(const std::wstring&)>& isFile);
// What the About box says when the README is in none of them.
std::wstring ReadmeMissingText(const std::wstring& programPath);

}  // namespace qel
