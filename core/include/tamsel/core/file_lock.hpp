// Exclusive lock files beside shared store files, and whole-file replacement.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "tamsel/core/error.hpp"

namespace tamsel::core {

// Proof of holding the exclusive lock of one guarded file. Move-only; dropping it releases the lock.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The open handle of the lock file, or -1 for a released or moved-from lock.
  [[nodiscard]] int file() const { return fd_; }
  [[nodiscard]] bool held() const { return fd_ >= 0; }
  // Releases the lock now instead of at the end of the object's life.
  void release();

 private:
  int fd_ = -1;
};

namespace fsutil {

// How long and how often a held lock is retried.
inline constexpr std::chrono::milliseconds kLockRetryInterval{50};
inline constexpr std::chrono::seconds kLockTimeout{10};

// The lock file of a guarded file: its full path text followed by ".lock".
[[nodiscard]] std::filesystem::path lock_path_for(const std::filesystem::path& guarded);

// Takes the exclusive lock of `guarded` on its lock file (created when missing, never written or
// deleted). The lock belongs to the open file description, so it excludes other threads of this
// process as well as other processes. A held lock is retried every 50 ms for at most 10 s.
// Errors (on the lock file's path): Io when the lock file cannot be opened or locking fails for
// another reason; LockTimeout once 10 s have passed.
[[nodiscard]] CoreResult<FileLock> acquire_lock_file(const std::filesystem::path& guarded);

// Unlocks the whole range of a lock file's handle; failures are ignored.
void unlock_file(int fd);

// Creates an empty file when missing; an existing file is left exactly as it is.
[[nodiscard]] CoreStatus touch_file(const std::filesystem::path& path);

// Replaces the whole file at `path` with `bytes`: written to a temporary file in the same folder,
// flushed to the disk, renamed into place and the folder flushed, so that a crash or a full disk
// leaves either the old file or the new one. An existing file's permissions are kept.
// Error: Io with `path`.
[[nodiscard]] CoreStatus write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fsutil
}  // namespace tamsel::core
