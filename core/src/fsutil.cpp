/*
 * Wraps the system's file calls with retries, size limits and checks that a path names a regular
 * file, and supplies the descriptor and lock owners built on them. Text reads go through one
 * opening check and one bounded, UTF-8 checked read loop. Replacement has two stages: the content
 * is written and synced under a temporary name, then commit renames it into place, and an object
 * dropped before commit deletes its temporary file. Locks sit on a separate ".lock" file and end
 * with the FileLock that owns the descriptor.
 */
#include "tamsel/core/fsutil.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "tamsel/core/parallel.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::core::fsutil {

namespace fs = std::filesystem;

namespace {
// Entries below which looking at a folder's entries on more threads costs more than it saves.
constexpr std::size_t kEntriesPerThread = 256;
}  // namespace

// Repeats a read that a signal interrupted before it got data. Callers still have to deal with
// short reads, with 0 at the end of the file, and with -1, for which errno is intact.
ssize_t read_some(int fd, void* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Returns the error number itself, or 0, so later cleanup calls cannot overwrite it. After a short
// write it goes on from the first unwritten byte; on failure part of the data may already be
// written.
int write_all(int fd, const void* data, std::size_t len) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Follows symbolic links. With the error code passed in, a missing or unreadable entry gives a
// status that is not a regular file, so the answer is false and nothing is thrown for it.
bool is_file_in(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(folder / fs::path(std::string(name)), ec));
}

// Adds up the entries directly inside the folder, without descending into subfolders. A path that
// cannot be examined or is not a folder counts as 0, whereas a folder that exists but cannot be
// opened is an error.
CoreResult<std::uint64_t> directory_size(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::uint64_t{0};
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return CoreError::io_errno(folder, errno);
  // The names first; then their sizes, looked at on every core (a content store holds thousands of
  // objects). The first failure in listing order is the one reported.
  std::vector<std::string> names;
  int listing_error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before the call is what tells the two apart.
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      listing_error = errno;
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    if (utf8::lossy(name).starts_with(".tmp-")) continue;
    names.emplace_back(name);
  }
  const int dfd = ::dirfd(dir);
  std::vector<std::uint64_t> sizes(names.size());
  std::vector<int> errors(names.size());
  // The workers share no lock: each index belongs to one chunk, and its size and error go into
  // slots of their own. They look names up relative to dfd, so the directory must stay open until
  // they have finished.
  parallel::for_each_chunk(names.size(), 0, kEntriesPerThread, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      struct stat es {};
      if (::fstatat(dfd, names[i].c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) errors[i] = errno;  // else removed while listing
        continue;
      }
      if (!S_ISDIR(es.st_mode) && !S_ISLNK(es.st_mode)) sizes[i] = static_cast<std::uint64_t>(es.st_size);
    }
  });
  ::closedir(dir);
  // An entry's error is returned before a listing error, because the entries were listed before
  // the listing broke off.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (errors[i] != 0) return CoreError::io_errno(folder, errors[i]);
    total += sizes[i];
  }
  if (listing_error != 0) return CoreError::io_errno(folder, listing_error);
  return total;
}

// Steps by 1024 and keeps one decimal: 1536 gives "1.5 KB". The loop stops at the last unit, so
// 2048 times 1024^4 bytes stays "2048.0 TB".
std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

namespace {

// What a file that is not a regular one is, in words.
const char* file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

CoreError not_regular(const fs::path& path, mode_t mode) {
  // A folder keeps the system's own words, as a read of it gives them.
  if (S_ISDIR(mode)) return CoreError::io_errno(path, EISDIR);
  return CoreError::io(
      path, IoError::custom("InvalidInput", fmt::format("not a regular file ({})", file_kind(mode))));
}

// Whole multiples of 2^20 are shown in MiB, so 4194304 becomes "4 MiB" while 1000 stays "1000
// bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

// Checks the type before opening, since merely opening a FIFO or a device can block or have
// effects. A missing path passes that check only when the flags include O_CREAT; other errors from
// stat end the call.
CoreResult<UniqueFd> open_regular_file(const fs::path& path, int flags, unsigned mode) {
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0) {
    if (!S_ISREG(before.st_mode)) return not_regular(path, before.st_mode);
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return CoreError::io_errno(path, errno);
  }
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since the check, and
  // O_NOCTTY stops a terminal from becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, static_cast<mode_t>(mode)));
  if (!fd.valid()) return CoreError::io_errno(path, errno);
  // The path may have changed between stat and open, so the type is checked again on the
  // descriptor that will really be used.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return CoreError::io_errno(path, errno);
  if (!S_ISREG(st.st_mode)) return not_regular(path, st.st_mode);
  return fd;
}

namespace {

// Reads the whole file open as `fd` (a regular one) as UTF-8 text of at most `limit` bytes.
CoreResult<std::string> read_whole_text(int fd, const fs::path& path, std::size_t limit) {
  auto too_large = [&] {
    return CoreError::io(
        path, IoError::custom("InvalidData",
                              fmt::format("larger than the {} this file may hold", size_text(limit))));
  };
  std::string text;
  struct stat st {};
  // The reported size serves for an early refusal and to reserve memory. The loop below does not
  // rely on it, as a file may report 0 and still deliver data.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read_some(fd, buf, sizeof buf);
    if (n < 0) return CoreError::io_errno(path, errno);
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (static_cast<std::size_t>(n) > limit - text.size()) return too_large();
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(text)) return CoreError::io(path, IoError::invalid_utf8());
  return text;
}

}  // namespace

CoreResult<std::string> read_text_file(const fs::path& path, std::size_t limit) {
  TAMSEL_TRY_ASSIGN(fd, open_regular_file(path, O_RDONLY));
  return read_whole_text(fd.get(), path, limit);
}

// Opens a name relative to a folder descriptor and refuses a symbolic link as its last component
// with ELOOP. The path in `shown` is used for error messages only, not for access.
CoreResult<std::string> read_text_file_at(int folder, const std::string& name, const fs::path& shown,
                                          std::size_t limit) {
  struct stat before {};
  if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
    return CoreError::io_errno(shown, errno);
  if (S_ISLNK(before.st_mode)) return CoreError::io_errno(shown, ELOOP);
  if (!S_ISREG(before.st_mode)) return not_regular(shown, before.st_mode);
  // O_NOFOLLOW covers a link put in place after the check above; the fstat that follows does the
  // same for other file types.
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return CoreError::io_errno(shown, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return CoreError::io_errno(shown, errno);
  if (!S_ISREG(st.st_mode)) return not_regular(shown, st.st_mode);
  return read_whole_text(fd.get(), shown, limit);
}

// Reads until more than `limit` bytes are held, which is how it learns that something was left
// out. With a limit of 10, a file of 10 bytes gets another read that returns 0 and is not cut; a
// file of 11 is shortened to 10 and marked cut.
CoreResult<FileHead> read_file_head(const fs::path& path, std::size_t limit) {
  TAMSEL_TRY_ASSIGN(fd, open_regular_file(path, O_RDONLY));
  FileHead head;
  char buf[1 << 16];
  while (head.bytes.size() <= limit) {
    const ssize_t n = read_some(fd.get(), buf, sizeof buf);
    if (n < 0) return CoreError::io_errno(path, errno);
    if (n == 0) return head;
    head.bytes.append(buf, static_cast<std::size_t>(n));
  }
  head.bytes.resize(limit);
  head.cut = true;
  return head;
}

// The temporary file lies in the target's own folder because rename cannot cross file systems.
// Process id and counter keep names apart between processes and threads, and O_EXCL catches
// leftovers, which lead to the next counter value, up to 100 times.
CoreResult<PreparedReplacement> prepare_replacement(const fs::path& path, std::string_view content,
                                                    std::optional<unsigned> mode) {
  static std::atomic<unsigned> counter{0};
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path tmp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    tmp = folder / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++);
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) return CoreError::io_errno(path, errno);
  }
  if (!fd.valid()) return CoreError::io_errno(path, EEXIST);
  // The error number arrives by value, so closing and unlinking cannot change what is reported.
  // Every failure after the file was created must go through here, or the temporary file would
  // stay behind.
  auto fail = [&](int err) -> CoreError {
    fd.reset();
    ::unlink(tmp.c_str());
    return CoreError::io_errno(path, err);
  };
  // fchmod sets the mode exactly, while the mode given to open is reduced by the umask. It runs
  // before the content is written, so the data is not first exposed under wider permissions.
  if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) return fail(errno);
  if (const int err = write_all(fd.get(), content.data(), content.size()); err != 0) return fail(err);
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Closed explicitly because some file systems report a failed write only at close, and the
  // destructor would have nowhere to report it.
  if (const int err = fd.close(); err != 0) return fail(err);
  // From here on the returned object owns the temporary file: commit uses it up, destruction
  // without commit deletes it.
  PreparedReplacement prepared;
  prepared.path_ = path;
  prepared.tmp_ = std::move(tmp);
  return prepared;
}

// A moved-from path has no guaranteed content, so exchange empties the source's tmp_ explicitly.
// Otherwise its destructor could unlink the file that now belongs to this object.
PreparedReplacement::PreparedReplacement(PreparedReplacement&& other) noexcept
    : path_(std::move(other.path_)), tmp_(std::exchange(other.tmp_, fs::path())) {}

// A replacement still pending here is abandoned and its temporary file deleted before the other
// one is taken over.
PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&& other) noexcept {
  if (this != &other) {
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    path_ = std::move(other.path_);
    tmp_ = std::exchange(other.tmp_, fs::path());
  }
  return *this;
}

PreparedReplacement::~PreparedReplacement() {
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

// tmp_ is emptied first, so the destructor leaves the file alone whatever the outcome. When the
// rename fails, the temporary file is removed here and the target keeps its old content.
CoreStatus PreparedReplacement::commit() {
  const fs::path tmp = std::exchange(tmp_, fs::path());
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return CoreError::io_errno(path_, err);
  }
  return {};
}

CoreStatus replace_file(const fs::path& path, std::string_view content, std::optional<unsigned> mode) {
  auto prepared = prepare_replacement(path, content, mode);
  if (!prepared.ok()) return std::move(prepared).error();
  return prepared->commit();
}

}  // namespace tamsel::core::fsutil

namespace tamsel::core {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Closes the old descriptor unless it is the very number being set, which would leave this object
// holding a closed descriptor.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

// Ownership is given up before the system call, so a failed close is not repeated by the
// destructor. By then the number could already belong to another file. An empty object reports
// success.
int UniqueFd::close() noexcept {
  const int fd = release();
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

// The explicit unlock takes effect even if a duplicate descriptor is still open elsewhere. The
// lock file itself stays on disk.
void FileLock::release() {
  if (fd_.valid()) {
    fsutil::unlock_file(fd_.get());
    fd_.reset();
  }
}

namespace fsutil {
namespace {

struct flock whole_file(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file and beyond: the whole possible range
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

}  // namespace

std::filesystem::path lock_path_for(const std::filesystem::path& guarded) {
  return std::filesystem::path(guarded.native() + ".lock");
}

namespace {

// One attempt at the lock on the open handle `fd`: true when taken, false when another holder has
// it, the system's error otherwise.
CoreResult<bool> try_lock_once(int fd, const std::filesystem::path& lock_path) {
  for (;;) {
    struct flock fl = whole_file(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    const int err = errno;
    if (err == EINTR) continue;
    // POSIX lets a system report a conflicting lock with either of these two codes.
    if (err == EAGAIN || err == EACCES) return false;
    return CoreError::io_errno(lock_path, err);
  }
}

CoreResult<UniqueFd> open_lock_file(const std::filesystem::path& lock_path) {
  UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kPrivateFileMode));
  if (!fd.valid()) return CoreError::io_errno(lock_path, errno);
  return fd;
}

}  // namespace

// The clock starts once the lock file is open, so the timeout covers just the waiting. On an error
// or a timeout the UniqueFd closes the file; on success it moves into the FileLock.
CoreResult<FileLock> acquire_lock_file(const std::filesystem::path& guarded) {
  const std::filesystem::path lock_path = lock_path_for(guarded);
  TAMSEL_TRY_ASSIGN(fd, open_lock_file(lock_path));
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    TAMSEL_TRY_ASSIGN(taken, try_lock_once(fd.get(), lock_path));
    if (taken) return FileLock(std::move(fd));
    if (std::chrono::steady_clock::now() - start < kLockTimeout) {
      std::this_thread::sleep_for(kLockRetryInterval);
      continue;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    return CoreError::lock_timeout(
        lock_path, Duration::from(std::chrono::duration_cast<std::chrono::nanoseconds>(waited)));
  }
}

// Makes a single attempt without waiting. An empty optional means that someone else holds the
// lock; an error means that the attempt itself failed.
CoreResult<std::optional<FileLock>> try_lock_file(const std::filesystem::path& guarded) {
  const std::filesystem::path lock_path = lock_path_for(guarded);
  TAMSEL_TRY_ASSIGN(fd, open_lock_file(lock_path));
  TAMSEL_TRY_ASSIGN(taken, try_lock_once(fd.get(), lock_path));
  if (!taken) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

void unlock_file(int fd) {
  struct flock fl = whole_file(F_UNLCK);
  (void)::fcntl(fd, F_OFD_SETLK, &fl);
}

CoreStatus touch_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode));
  if (!fd.valid()) return CoreError::io_errno(path, errno);
  return {};
}

// Creates missing parents first: for "a/b" it recurses to "a", then to the empty path, which ends
// the recursion. Folders that already exist keep their mode.
CoreStatus create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return CoreError::io_errno(folder, ENOTDIR);
  }
  if (errno != ENOENT) return CoreError::io_errno(folder, errno);
  const std::filesystem::path parent = folder.parent_path();
  // The root is its own parent, so without this comparison the recursion would not end there.
  if (parent != folder) TAMSEL_TRY(create_private_folders(parent));
  // EEXIST is accepted because another process may create the same folder between the stat and
  // this call.
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
    return CoreError::io_errno(folder, errno);
  return {};
}

// Removes the group and other permissions, so 0644 becomes 0600 and 0755 becomes 0700. True means
// that the mode was changed; false covers a file that was private already, a symbolic link and a
// failure alike.
bool make_private(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return false;
  return ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

}  // namespace fsutil
}  // namespace tamsel::core
