// POSIX files for the native build: descriptors with pread/pwrite.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/text.h"
#include "platform/file.h"

namespace qel::platform {

// Defined with the host-independent file code: it writes the temporary, flushes and closes it, and
// removes it on any failure.
bool ReplaceFileBytes(const std::wstring& tempPath, std::span<const uint8_t> bytes, std::wstring& error);

// Any handle already held is closed first, so reopening a File replaces its descriptor. Each mode
// converts the wide path to UTF-8 and resets readOnly before choosing flags.
bool File::Open(const std::wstring& path, OpenMode mode) {
  Close();
  const std::string native = WideToUtf8(path);
  int fd = -1;
  readOnly = false;
  switch (mode) {
    case OpenMode::kRead:
      fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
      readOnly = true;
      break;
    case OpenMode::kReadWrite:
      fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
      break;
    case OpenMode::kReadWriteOrReadOnly:
      // As on Windows, one writer keeps other writers out while readers
      // may share: the writer takes an exclusive advisory lock, and a second
      // would-be writer falls back to reading.
      fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
      // Only a lock refusal turns into the read-only fallback. errno is set again after close so
      // that the check below still sees EWOULDBLOCK.
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        fd = -1;
        errno = EWOULDBLOCK;
      }
      // Falls back to read-only when writing is refused by permissions, a read-only file system or
      // another writer's lock. Other errors, such as a missing file, fail.
      if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == EWOULDBLOCK)) {
        fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        readOnly = true;
      }
      break;
    case OpenMode::kCreate:
      fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      break;
  }
  // On this host LastError holds the errno value of the failing call.
  if (fd < 0) {
    lastError = static_cast<uint32_t>(errno);
    return false;
  }
  struct stat st {};
  // A POSIX open succeeds on a directory, at least read-only, so directories are turned away here
  // with EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    lastError = EISDIR;
    return false;
  }
  handle = fd;
  return true;
}

bool File::Close() {
  bool closed = true;
  // A handle of -1 means nothing is open, so closing twice returns true. The handle is cleared
  // even when close fails.
  if (handle >= 0 && ::close(static_cast<int>(handle)) != 0) {
    lastError = static_cast<uint32_t>(errno);
    closed = false;
  }
  handle = -1;
  return closed;
}

bool File::IsOpen() const { return handle >= 0; }

bool File::ReadAt(uint64_t offset, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  // pread may return fewer bytes than asked, so the loop advances the pointer and offset and asks
  // again, and it retries EINTR. A return of 0 means end of file came first and is reported as
  // EIO. For example, asking for 4096 bytes with 1000 left gives 1000 and then 0, so the read
  // fails.
  while (size > 0) {
    const ssize_t n = ::pread(static_cast<int>(handle), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lastError = n < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EIO);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  // Files opened with kRead, or that fell back to reading, refuse writes with EBADF without
  // touching the descriptor.
  if (readOnly) {
    lastError = EBADF;
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(static_cast<int>(handle), p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lastError = n < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EIO);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool File::Size(uint64_t& size) {
  struct stat st {};
  if (::fstat(static_cast<int>(handle), &st) != 0) {
    lastError = static_cast<uint32_t>(errno);
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::SetSize(uint64_t size) {
  // ftruncate both cuts and grows the file; growing reads back as zero bytes.
  if (::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) != 0) {
    lastError = static_cast<uint32_t>(errno);
    return false;
  }
  return true;
}

bool File::Flush() {
  // A read-only file has nothing to sync, so Flush reports success.
  if (!readOnly && ::fsync(static_cast<int>(handle)) != 0) {
    lastError = static_cast<uint32_t>(errno);
    return false;
  }
  return true;
}

namespace {
int64_t Nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }
}  // namespace

bool File::WriteTime(int64_t& time) {
  struct stat st {};
  if (::fstat(static_cast<int>(handle), &st) != 0) {
    lastError = static_cast<uint32_t>(errno);
    return false;
  }
  time = Nanoseconds(st.st_mtim);
  return true;
}

bool GetFileWriteTime(const std::wstring& path, int64_t& time) {
  struct stat st {};
  if (::stat(WideToUtf8(path).c_str(), &st) != 0) return false;
  time = Nanoseconds(st.st_mtim);
  return true;
}

bool SetFileWriteTime(const std::wstring& path, int64_t time) {
  // times[0] is the access time, which UTIME_OMIT leaves alone. times[1] is the write time.
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(time % 1'000'000'000);
  // Division truncates toward zero, so a negative time gives a negative nanosecond part that is
  // borrowed from the seconds. For example, -1 ns becomes -1 s plus 999999999 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    --times[1].tv_sec;
  }
  return ::utimensat(AT_FDCWD, WideToUtf8(path).c_str(), times, 0) == 0;
}

bool IdentifyFile(const std::wstring& path, FileIdentity& identity) {
  struct stat st {};
  // stat follows links, so a link and its target share an identity.
  if (::stat(WideToUtf8(path).c_str(), &st) != 0) return false;
  identity.volume = static_cast<uint64_t>(st.st_dev);
  identity.index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool MoveFileReplacing(const std::wstring& from, const std::wstring& to, std::wstring& error) {
  // rename replaces a file whatever its own permissions say; only the
  // folder's decide.
  if (::rename(WideToUtf8(from).c_str(), WideToUtf8(to).c_str()) == 0) return true;
  error = WindowsErrorText(static_cast<uint32_t>(errno));
  return false;
}

bool WriteFileReplacing(const std::wstring& path, std::span<const uint8_t> bytes, std::wstring& error) {
  const std::wstring temp = path + L".tmp";
  if (!ReplaceFileBytes(temp, bytes, error)) return false;
  // The temporary is unlinked so it is not left beside the file, which rename leaves untouched
  // when it fails.
  if (!MoveFileReplacing(temp, path, error)) {
    ::unlink(WideToUtf8(temp).c_str());
    return false;
  }
  return true;
}

}  // namespace qel::platform
