// The parts of the file layer that need no host calls of their own.
#include "platform/file.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"

namespace qel::platform {

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle = other.handle;
    readOnly = other.readOnly;
    lastError = other.lastError;
    other.handle = -1;
  }
  return *this;
}

File::~File() { Close(); }

bool ReplaceFileBytes(const std::wstring& tempPath, std::span<const uint8_t> bytes, std::wstring& error) {
  File file;
  if (!file.Open(tempPath, OpenMode::kCreate)) {
    error = WindowsErrorText(file.LastError());
    return false;
  }
  const bool written = (bytes.empty() || file.WriteAt(0, bytes.data(), bytes.size())) && file.Flush();
  const uint32_t writeError = file.LastError();
  const bool closed = file.Close();
  if (written && closed) return true;
  error = WindowsErrorText(written ? file.LastError() : writeError);
  // A half-written temporary must not stay behind to be taken for a file.
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(tempPath), ignored);
  return false;
}

bool CreateSizedImageFile(const std::wstring& path, uint64_t size, std::wstring& error) {
  File file;
  if (!file.Open(path, OpenMode::kCreate)) {
    error = L"Cannot create image: " + WindowsErrorText(file.LastError());
    return false;
  }
  // The file was just created or cut to nothing, so growing it gives zero
  // bytes throughout without writing them.
  const bool sized = file.SetSize(size) && file.Flush();
  const uint32_t sizeError = file.LastError();
  const bool closed = file.Close();
  if (sized && closed) return true;
  error = L"Cannot size image: " + WindowsErrorText(sized ? file.LastError() : sizeError);
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(path), ignored);
  return false;
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes, std::wstring& error, uint64_t maxBytes) {
  File file;
  if (!file.Open(path, OpenMode::kRead)) {
    error = WindowsErrorText(file.LastError());
    return false;
  }
  uint64_t size = 0;
  if (!file.Size(size)) {
    error = WindowsErrorText(file.LastError());
    return false;
  }
  if (size > maxBytes) {
    error = L"The file is too large.";
    return false;
  }
  bytes.assign(static_cast<size_t>(size), 0);
  if (size != 0 && !file.ReadAt(0, bytes.data(), bytes.size())) {
    error = WindowsErrorText(file.LastError());
    return false;
  }
  return true;
}

}  // namespace qel::platform
