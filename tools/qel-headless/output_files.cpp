// The check before the run of the files it will write.
#include "output_files.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "platform/file.h"
#include "storage/folder_scan.h"

namespace qel::headless {

namespace {

namespace fs = std::filesystem;

// Whether a regular file could be opened at path for writing: an existing
// one is opened without being cut, and one that was not there is created
// and removed again.
std::string CreatableProblem(const std::wstring& path, const std::string& named) {
  std::error_code ec;
  const bool existed = fs::exists(PathFromWide(path), ec);
  platform::File file;
  if (!file.Open(path, existed ? platform::OpenMode::kReadWrite : platform::OpenMode::kCreate)) {
    return "cannot create " + named + ": " + WideToUtf8(WindowsErrorText(file.LastError()));
  }
  file.Close();
  if (!existed) fs::remove(PathFromWide(path), ec);
  return {};
}

}  // namespace

std::string OutputFileProblem(const std::string& path, OutputWrite how) {
  const std::wstring wide = Utf8ToWide(path);
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromWide(wide), ec);
  if (fs::is_directory(status)) return path + " is a folder";
  if (how == OutputWrite::kInPlace) {
    // A device or a pipe (standard output by its name, say) is written as
    // it stands; only a file can be tried beforehand.
    if (fs::exists(status) && !fs::is_regular_file(status)) return {};
    return CreatableProblem(wide, path);
  }
  // Moving a file over a device would put a file in its place.
  if (fs::exists(status) && !fs::is_regular_file(status)) return path + " is not an ordinary file";
  return CreatableProblem(wide + L".tmp", path);
}

std::string ErrnoText(int number) { return std::generic_category().message(number); }

}  // namespace qel::headless
