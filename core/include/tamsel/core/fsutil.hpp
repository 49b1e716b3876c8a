// File helpers shared by the store, the operations and the screens.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tamsel/core/error.hpp"

namespace tamsel::core {

// The owner of one open file descriptor: closes it when dropped. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, or -1 when none is held.
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept;
  // Closes the held descriptor (a failure is ignored) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the held descriptor now: 0, or the errno of a failed close, which can mean that written
  // data was lost. Holds none afterwards.
  [[nodiscard]] int close() noexcept;

 private:
  int fd_ = -1;
};

// Proof of holding the exclusive lock of one guarded file. Move-only; dropping it releases the lock.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The open handle of the lock file, or -1 for a released or moved-from lock.
  [[nodiscard]] int file() const { return fd_.get(); }
  [[nodiscard]] bool held() const { return fd_.valid(); }
  // Releases the lock now instead of at the end of the object's life.
  void release();

 private:
  UniqueFd fd_;
};

namespace fsutil {

// One read of at most `len` bytes, retried when interrupted: the count read (0 at the end), or -1
// with errno set.
[[nodiscard]] ssize_t read_some(int fd, void* buf, std::size_t len);

// Writes all `len` bytes, retrying short and interrupted writes: 0, or the errno of the failure.
[[nodiscard]] int write_all(int fd, const void* data, std::size_t len);

// Whether `folder` joined with `name` is a regular file (links followed); any error gives false.
bool is_file_in(const std::filesystem::path& folder, std::string_view name);

// The summed sizes of the entries directly inside `folder`, skipping names that begin with ".tmp-"
// (unfinished copies) and counting directories and symbolic links as 0. A folder that is missing
// or is not a directory has size 0; a failure to list it is Io.
CoreResult<std::uint64_t> directory_size(const std::filesystem::path& folder);

// "0 B", "1023 B", "1.0 KB", "1.5 MB", ... up to "TB", one digit after the point.
std::string human_size(std::uint64_t bytes);

// The most a file read whole may hold. Settings, themes, pointers and a session's configuration
// are small; the registry and a manifest grow with the sessions and the contributors they list.
inline constexpr std::size_t kSmallFileLimit = std::size_t{4} << 20;    // 4 MiB
inline constexpr std::size_t kRecordFileLimit = std::size_t{64} << 20;  // 64 MiB
// No limit: a ledger grows with its history.
inline constexpr std::size_t kNoSizeLimit = static_cast<std::size_t>(-1);

// Opens `path` (links followed) only when it is a regular file, and never waits in the open: a
// FIFO, a device, a socket or a folder is refused without being opened (a look before the open),
// and the open itself is non-blocking and checked again (fstat) in case the name changed between
// the two. `flags` are the access flags (O_RDONLY, O_RDWR, O_APPEND, O_CREAT with `mode`, ...);
// O_CLOEXEC, O_NOCTTY and O_NONBLOCK are added. Io with the path: the system's error (ENOENT for
// a missing file, EISDIR for a folder; a file made with O_CREAT gets `mode`), or "not a regular
// file (a FIFO)" and the like.
[[nodiscard]] CoreResult<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags,
                                                     unsigned mode = 0600);

// Reads a whole regular file (opened as open_regular_file does) as UTF-8 text, refusing one larger
// than `limit` bytes. Io with the path: the system's error, "not a regular file (…)", "larger than
// the 4 MiB this file may hold", or "stream did not contain valid UTF-8".
CoreResult<std::string> read_text_file(const std::filesystem::path& path,
                                       std::size_t limit = kSmallFileLimit);

// read_text_file for the file `name` in the folder open as `folder` (a descriptor), never through a
// link: a link in its place is refused as the system refuses it (ELOOP). Errors carry `shown`.
CoreResult<std::string> read_text_file_at(int folder, const std::string& name,
                                          const std::filesystem::path& shown,
                                          std::size_t limit = kSmallFileLimit);

// At most the first `limit` bytes of a regular file (opened as open_regular_file does), as they are
// (not checked for UTF-8), and whether the file held more. Io with the path as read_text_file.
struct FileHead {
  std::string bytes;
  bool cut = false;
};
CoreResult<FileHead> read_file_head(const std::filesystem::path& path, std::size_t limit);

// Replaces the file at `path` with `content`: written to a temporary file in the same folder,
// flushed and renamed over the old one, so that readers see the old or the new text, never a part.
// Io with `path` on failure; the temporary file is removed. With `mode`, the new file gets exactly
// those permission bits (the umask plays no part) before any content is written.
CoreStatus replace_file(const std::filesystem::path& path, std::string_view content,
                        std::optional<unsigned> mode = std::nullopt);

// A replace_file in two steps: the new text written and flushed under a temporary name first, and
// the rename over the old file when the caller says so, so that the writing can run while the caller
// makes something else durable that must come before the new text is seen. Dropped uncommitted, the
// temporary file is removed.
class PreparedReplacement {
 public:
  PreparedReplacement() = default;
  PreparedReplacement(PreparedReplacement&& other) noexcept;
  PreparedReplacement& operator=(PreparedReplacement&& other) noexcept;
  PreparedReplacement(const PreparedReplacement&) = delete;
  PreparedReplacement& operator=(const PreparedReplacement&) = delete;
  ~PreparedReplacement();

  // Renames the flushed text over the file; Io with the file's path on failure (the temporary file
  // is removed then). Call once.
  CoreStatus commit();

 private:
  friend CoreResult<PreparedReplacement> prepare_replacement(const std::filesystem::path& path,
                                                             std::string_view content,
                                                             std::optional<unsigned> mode);
  std::filesystem::path path_;
  std::filesystem::path tmp_;
};

// The first step of replace_file: `content` written to a temporary file beside `path` and flushed to
// the disk, with the same failures.
CoreResult<PreparedReplacement> prepare_replacement(const std::filesystem::path& path,
                                                    std::string_view content,
                                                    std::optional<unsigned> mode = std::nullopt);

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

// Takes the exclusive lock of `guarded` as acquire_lock_file does, but without waiting: nothing
// when another holder has it. Errors: Io as for acquire_lock_file.
[[nodiscard]] CoreResult<std::optional<FileLock>> try_lock_file(const std::filesystem::path& guarded);

// Unlocks the whole range of a lock file's handle; failures are ignored.
void unlock_file(int fd);

// Creates an empty file (mode 0600) when missing; an existing file is left exactly as it is.
[[nodiscard]] CoreStatus touch_file(const std::filesystem::path& path);

// The permission bits of the store's folders and files: the owner's alone.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `folder` and every missing folder above it, each with kPrivateFolderMode (the umask may
// only narrow it); folders that exist are left as they are. Io with the folder that could not be
// made.
[[nodiscard]] CoreStatus create_private_folders(const std::filesystem::path& folder);

// Takes the group's and others' permission bits off `path` (links not followed) when it has any.
// A missing path, a link, and a change the system refuses (another owner's file, a file system
// without permissions) are left alone. True when bits were taken off.
bool make_private(const std::filesystem::path& path);

}  // namespace fsutil
}  // namespace tamsel::core
