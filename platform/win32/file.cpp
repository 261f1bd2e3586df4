// Win32 files: CreateFileW handles with positioned ReadFile/WriteFile.
#include <windows.h>

#include "common/text.h"
#include "platform/file.h"

namespace qel::platform {

// WriteFileReplacing uses this to write the bytes to the temporary path before moving it over the
// target.
bool ReplaceFileBytes(const std::wstring& tempPath, std::span<const uint8_t> bytes, std::wstring& error);

namespace {
// File keeps its HANDLE as an intptr_t. -1, its closed value, has the same bits as
// INVALID_HANDLE_VALUE.
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

// Any handle already held is closed first, and readOnly is reset, so reopening one File never
// leaks a handle or keeps the old mode.
bool File::Open(const std::wstring& path, OpenMode mode) {
  Close();
  readOnly = false;
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  switch (mode) {
    case OpenMode::kRead:
      h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      readOnly = true;
      break;
    case OpenMode::kReadWrite:
      h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case OpenMode::kReadWriteOrReadOnly:
      // A writer keeps other writers out (disk images must not be written
      // from two places); when that is refused for any reason, one more try
      // reads only and shares everything, and its error is the one reported.
      h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
        readOnly = true;
      }
      break;
    // CREATE_ALWAYS truncates an existing file. A share mode of 0 keeps every other opener out
    // while this handle lives.
    case OpenMode::kCreate:
      h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
      break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    lastError = GetLastError();
    return false;
  }
  handle = reinterpret_cast<intptr_t>(h);
  return true;
}

// With nothing open this returns true. The handle is reset to -1 even when CloseHandle fails, so
// it is never closed twice.
bool File::Close() {
  bool closed = true;
  if (handle != -1 && !CloseHandle(H(handle))) {
    lastError = GetLastError();
    closed = false;
  }
  handle = -1;
  return closed;
}

bool File::IsOpen() const { return handle != -1; }

// Reads go in chunks of at most 1 GiB, because ReadFile takes a DWORD length. For example, 3 GiB
// takes three calls. The offset in OVERLAPPED positions each read, so no shared file pointer is
// used or moved.
bool File::ReadAt(uint64_t offset, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(H(handle), p, chunk, &got, &ov)) {
      lastError = GetLastError();
      return false;
    }
    // A successful read of 0 bytes means the offset passed the end. It is reported as
    // ERROR_HANDLE_EOF, and the bytes read before it stay in data.
    if (got == 0) {
      lastError = ERROR_HANDLE_EOF;
      return false;
    }
    p += got;
    size -= got;
    offset += got;
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  // This also catches a kReadWriteOrReadOnly open that fell back to reading: its writes fail with
  // ERROR_ACCESS_DENIED without touching the handle.
  if (readOnly) {
    lastError = ERROR_ACCESS_DENIED;
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    if (!WriteFile(H(handle), p, chunk, &put, &ov) || put == 0) {
      lastError = GetLastError();
      return false;
    }
    p += put;
    size -= put;
    offset += put;
  }
  return true;
}

bool File::Size(uint64_t& size) {
  LARGE_INTEGER li{};
  if (!GetFileSizeEx(H(handle), &li)) {
    lastError = GetLastError();
    return false;
  }
  size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

// SetEndOfFile cuts or extends the file at the file pointer, which is moved there first. ReadAt
// and WriteAt pass explicit offsets, so the moved pointer affects neither.
bool File::SetSize(uint64_t size) {
  LARGE_INTEGER li{};
  li.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(H(handle), li, nullptr, FILE_BEGIN) || !SetEndOfFile(H(handle))) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

// A read-only handle has nothing to flush, so it succeeds at once.
bool File::Flush() {
  if (!readOnly && !FlushFileBuffers(H(handle))) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

namespace {

// FILETIME counts 100-nanosecond intervals from 1601.
constexpr int64_t kFileTimeAt1970 = 116'444'736'000'000'000;

// Subtracting the 1970 tick count and multiplying by 100 turns 1601-based ticks into nanoseconds
// since 1970. For example, 116,444,736,010,000,000 ticks give 1,000,000,000 ns, one second after
// 1970.
int64_t Nanoseconds(const FILETIME& t) {
  const int64_t ticks = static_cast<int64_t>(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime);
  return (ticks - kFileTimeAt1970) * 100;
}

// This is the inverse conversion. Division truncates toward zero, so the sub-100 ns part is lost:
// 150 ns becomes 1 tick, which reads back as 100 ns.
FILETIME FileTimeOf(int64_t nanoseconds) {
  const uint64_t ticks = static_cast<uint64_t>(nanoseconds / 100 + kFileTimeAt1970);
  FILETIME t{};
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}

}  // namespace

bool File::WriteTime(int64_t& time) {
  FILETIME written{};
  if (!GetFileTime(H(handle), nullptr, nullptr, &written)) {
    lastError = GetLastError();
    return false;
  }
  time = Nanoseconds(written);
  return true;
}

// This reads the attributes by path without opening a handle, and on failure it sets no error
// text.
bool GetFileWriteTime(const std::wstring& path, int64_t& time) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  time = Nanoseconds(data.ftLastWriteTime);
  return true;
}

// FILE_WRITE_ATTRIBUTES is the only right asked for. Backup semantics let the path name a
// directory too.
bool SetFileWriteTime(const std::wstring& path, int64_t time) {
  const HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME written = FileTimeOf(time);
  const bool set = SetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  return set;
}

bool IdentifyFile(const std::wstring& path, FileIdentity& identity) {
  // Backup semantics open directories too; no access right is needed to
  // read the volume serial number and the file index.
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  identity.volume = info.dwVolumeSerialNumber;
  // Volume serial plus the 64-bit index identify a file, so two paths to the same file give equal
  // identities.
  identity.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

bool MoveFileReplacing(const std::wstring& from, const std::wstring& to, std::wstring& error) {
  // MOVEFILE_COPY_ALLOWED lets the move cross volumes. MOVEFILE_WRITE_THROUGH returns only once
  // the move has reached the disk.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
  DWORD code = GetLastError();
  // Windows will not replace a file marked read-only. The mark comes off
  // for the move and goes back on when the move still fails.
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    // When read-only was the file's only attribute, nothing remains once it is taken off.
    // FILE_ATTRIBUTE_NORMAL then stands for that empty set. If this call fails, the first move's
    // error is the one reported.
    if (SetFileAttributesW(to.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL)) {
      if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
      code = GetLastError();
      SetFileAttributesW(to.c_str(), attributes);
    }
  }
  error = WindowsErrorText(code);
  return false;
}

bool WriteFileReplacing(const std::wstring& path, std::span<const uint8_t> bytes, std::wstring& error) {
  // For example, "disk.img" is first written as "disk.img.tmp" and then moved over "disk.img". A
  // failed move deletes the temporary file, so it does not remain beside the target.
  const std::wstring temp = path + L".tmp";
  if (!ReplaceFileBytes(temp, bytes, error)) return false;
  if (!MoveFileReplacing(temp, path, error)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace qel::platform
