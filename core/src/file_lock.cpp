/*
 * Guards a file with an advisory lock on a sibling ".lock" file and writes files so that readers
 * see the old content or the new, not a mixture. A caller takes the lock with acquire_lock_file,
 * which polls until the lock is free or the timeout has passed, and holds it for as long as the
 * returned FileLock lives. The lock belongs to the open file description, so two separate opens in
 * one process exclude each other as well. Writing does not take the lock by itself.
 */
#include "tamsel/core/file_lock.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tamsel/core/error.hpp"

namespace tamsel::core {

// The lock held so far is given up before the other one is taken over. Setting the source to -1
// keeps its destructor from closing the descriptor that now belongs here.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

// Unlocking comes before closing because a duplicate of the descriptor, such as one in a forked
// child, would keep the lock alive after this close. The value -1 makes a second call harmless.
void FileLock::release() {
  if (fd_ >= 0) {
    fsutil::unlock_file(fd_);
    ::close(fd_);
    fd_ = -1;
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

// Writes all of `bytes`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Gives six characters, one per byte: 200 % 36 = 20 picks 'u'. If random bytes cannot be had at
// once, clock and process id take their place, so uniqueness rests on the caller's O_EXCL.
std::string random_suffix() {
  unsigned char b[6];
  if (getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid();
    for (std::size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  static constexpr char kAlnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (unsigned char c : b) s += kAlnum[c % 36];
  return s;
}

}  // namespace

std::filesystem::path lock_path_for(const std::filesystem::path& guarded) {
  return std::filesystem::path(guarded.native() + ".lock");
}

CoreResult<FileLock> acquire_lock_file(const std::filesystem::path& guarded) {
  const std::filesystem::path lock_path = lock_path_for(guarded);
  const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return CoreError::io_errno(lock_path, errno);

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    struct flock fl = whole_file(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return FileLock(fd);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EACCES) {
      ::close(fd);
      return CoreError::io_errno(lock_path, err);
    }
    // The time is checked after a failed attempt, so the lock is tried at least once whatever the
    // timeout.
    if (std::chrono::steady_clock::now() - start < kLockTimeout) {
      std::this_thread::sleep_for(kLockRetryInterval);
      continue;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(fd);
    return CoreError::lock_timeout(
               lock_path, Duration::from(std::chrono::duration_cast<std::chrono::nanoseconds>(waited)));
  }
}

void unlock_file(int fd) {
  struct flock fl = whole_file(F_UNLCK);
  (void)::fcntl(fd, F_OFD_SETLK, &fl);
}

CoreStatus touch_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return CoreError::io_errno(path, errno);
  ::close(fd);
  return {};
}

CoreStatus write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().native();
  std::filesystem::path tmp;
  int fd = -1;
  // Only a name that already exists is worth another suffix; a different error ends the loop at
  // once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = folder / ("." + name + ".tmp-" + random_suffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return CoreError::io_errno(path, errno);

  auto fail = [&](int err) -> CoreStatus {
    ::close(fd);
    ::unlink(tmp.c_str());
    return CoreError::io_errno(path, err);
  };
  // A regular file being replaced hands its permission bits to the new one; otherwise the umask
  // applied to 0666 decides.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    (void)::fchmod(fd, old.st_mode & 07777);
  }
  if (!write_all(fd, bytes)) return fail(errno);
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return CoreError::io_errno(path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return CoreError::io_errno(path, err);
  }
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace fsutil
}  // namespace tamsel::core
