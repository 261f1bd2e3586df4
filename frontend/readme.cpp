// Finding the README beside the program.
#include "frontend/readme.h"

namespace qel {

namespace {

// The folder a path lies in, with its trailing slash; empty for a bare name.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The folder above one given with its trailing slash; empty at the top.
std::wstring ParentFolder(const std::wstring& folder) {
  if (folder.size() < 2) return {};
  return FolderOf(folder.substr(0, folder.size() - 1));
}

}  // namespace

std::vector<std::wstring> ReadmePlaces(const std::wstring& programPath) {
  std::vector<std::wstring> places;
  std::wstring folder = FolderOf(programPath);
  // The program's own folder, then build/<kind>/ up to the source folder.
  for (int level = 0; level < 3; ++level) {
    places.push_back(folder + kReadmeName);
    folder = ParentFolder(folder);
    if (folder.empty()) break;
  }
  return places;
}

std::wstring FindReadme(const std::wstring& programPath, const std::function<bool(const std::wstring&)>& isFile) {
  for (const std::wstring& place : ReadmePlaces(programPath)) {
    if (isFile(place)) return place;
  }
  return {};
}

std::wstring ReadmeMissingText(const std::wstring& programPath) {
  const std::wstring folder = FolderOf(programPath);
  return std::wstring(L"The README (") + kReadmeName + L") was not found next to the program" +
         (folder.empty() ? std::wstring() : L" in " + folder) +
         L". It comes with the program's source, at the top of its folder.";
}

}  // namespace qel
