// Host files behind one small class: open, positioned reads and writes, size,
// set size and flush, plus the replace-through-".tmp" write used for files
// that replace an earlier version. Paths are wide text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel::platform {

enum class OpenMode {
  kRead,                  // existing file, read only
  kReadWrite,             // existing file, read and write
  kReadWriteOrReadOnly,   // read and write, one writer at a time; read only when refused
  kCreate,                // create or truncate, read and write
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // False on failure; LastError() then holds the host error code.
  bool Open(const std::wstring& path, OpenMode mode);
  // False when the host reports an error while closing (data may not have
  // reached the file); the handle is gone either way.
  bool Close();
  bool IsOpen() const;
  bool IsReadOnly() const { return readOnly; }

  // Whole transfers only: a short read or write is a failure.
  bool ReadAt(uint64_t offset, void* data, size_t size);
  bool WriteAt(uint64_t offset, const void* data, size_t size);
  bool Size(uint64_t& size);
  bool SetSize(uint64_t size);
  bool Flush();
  // The file's last write time (see GetFileWriteTime).
  bool WriteTime(int64_t& time);
  uint32_t LastError() const { return lastError; }

 private:
  intptr_t handle = -1;
  bool readOnly = false;
  uint32_t lastError = 0;
};

// What makes a host file or directory itself: two paths have equal
// identities exactly when they lead (links followed) to the same object.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// False when the host cannot tell; identity is then unchanged.
bool IdentifyFile(const std::wstring& path, FileIdentity& identity);

// The last write time of the file at path, in nanoseconds since the start
// of 1970 (UTC), as finely as the host's file system keeps it. Only ever
// compared with other such times of the same host. False when the host
// cannot tell.
bool GetFileWriteTime(const std::wstring& path, int64_t& time);
// Sets the last write time of the file at path; its other times stay.
bool SetFileWriteTime(const std::wstring& path, int64_t time);

// Moves the file at from onto the name to, replacing a file there, also one
// the host marks read-only. When the host refuses, error holds its reason
// and the file at to is as it was.
bool MoveFileReplacing(const std::wstring& from, const std::wstring& to, std::wstring& error);
// Writes the bytes under path + ".tmp" and moves that file over path. The
// temporary is flushed and closed, each checked, before the move; on any
// failure the old file is left as it was and the temporary is removed.
bool WriteFileReplacing(const std::wstring& path, std::span<const uint8_t> bytes, std::wstring& error);
// Creates (or cuts or grows) the file at path to exactly size bytes, every
// byte zero, sparse where the host allows, and flushes it. On failure error
// holds "Cannot create image: " or "Cannot size image: " and the host's
// reason, and no file is left behind.
bool CreateSizedImageFile(const std::wstring& path, uint64_t size, std::wstring& error);
// Reads a whole file (at most maxBytes) into bytes.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes, std::wstring& error,
                   uint64_t maxBytes = uint64_t{1} << 32);

}  // namespace qel::platform
