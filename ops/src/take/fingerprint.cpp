#include "tamsel/ops/take/fingerprint.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/parallel.hpp"
#include "tamsel/core/uuid.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;
using core::UniqueFd;
using core::hash::StreamBuffers;
using core::hash::StreamedDigest;

namespace {

// Session files are opened for reading without waiting: opening a named pipe must not wait for a
// writer, and a device must not become the controlling terminal. Other processes may go on writing
// or deleting the file meanwhile.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The components of a path, without the empty one a trailing separator yields and without ".".
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (!c.empty() && c != ".") out.push_back(c);
  }
  return out;
}

// The session folder, held open so that every file named inside it is looked up beneath it.
class SessionRoot {
 public:
  explicit SessionRoot(const fs::path* folder) {
    if (folder == nullptr) return;
    dir_.reset(::open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.valid()) return;  // its files then fail to open by themselves
    forms_.push_back(components(*folder));
    forms_.push_back(components(folder->lexically_normal()));
    std::error_code ec;
    const fs::path canonical = fs::canonical(*folder, ec);
    if (!ec) forms_.push_back(components(canonical));
  }

  // `file` relative to the folder when it is named inside it; none otherwise. The rest of the path
  // is kept as given ("..", links and all: the lookup beneath the folder resolves them); a path that
  // is inside only once made lexically normal is taken in that form.
  [[nodiscard]] std::optional<fs::path> relative(const fs::path& file) const {
    if (!dir_.valid()) return std::nullopt;
    for (const auto& parts : {components(file), components(file.lexically_normal())}) {
      for (const auto& form : forms_) {
        if (form.empty() || parts.size() <= form.size() ||
            !std::equal(form.begin(), form.end(), parts.begin()))
          continue;
        fs::path rel;
        for (std::size_t i = form.size(); i < parts.size(); ++i) rel /= parts[i];
        return rel;
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] int fd() const { return dir_.get(); }

 private:
  UniqueFd dir_;
  std::vector<std::vector<fs::path>> forms_;
};

// Whether an open descriptor lies inside the folder `dir_fd` was opened as.
bool lies_beneath(int dir_fd, int fd) {
  const auto target = [](int d) {
    char link[PATH_MAX + 1];
    const std::string proc = "/proc/self/fd/" + std::to_string(d);
    const ssize_t n = ::readlink(proc.c_str(), link, PATH_MAX);
    return n < 0 ? std::string() : std::string(link, static_cast<std::size_t>(n));
  };
  const std::string folder = target(dir_fd);
  const std::string file = target(fd);
  if (folder.empty() || file.empty()) return false;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0;
}

// Opens `rel` beneath the folder `dir_fd`: links are followed only while they stay inside it; one that
// leads out fails with EXDEV.
int open_beneath(int dir_fd, const fs::path& rel) {
  struct open_how how {};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir_fd, rel.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  // Where openat2 is not available: open it, then see where the descriptor really leads.
  UniqueFd opened(::openat(dir_fd, rel.c_str(), kOpenFlags));
  if (!opened.valid()) return -1;
  if (!lies_beneath(dir_fd, opened.get())) {
    errno = EXDEV;
    return -1;
  }
  return opened.release();
}

// What a file that is not a regular file is, as a warning names it.
std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

// A file opened for reading, or why it was not.
struct Source {
  UniqueFd fd;
  std::uint64_t size = 0;
  timespec modified{};           // the last write
  int os_error = 0;              // errno of a failed open
  bool leads_outside = false;    // a link out of the session folder, not followed
  std::string_view not_regular;  // what the file is, when it is not a regular file

  [[nodiscard]] bool ok() const { return fd.valid(); }
  [[nodiscard]] bool refused() const { return leads_outside || !not_regular.empty(); }

  // The I/O error of a file that was not opened.
  [[nodiscard]] Error error(const fs::path& path) const {
    if (leads_outside) {
      return core::CoreError::io(path,
                                 core::IoError::custom("InvalidInput", "leads outside the session folder"))
          .to_error();
    }
    if (!not_regular.empty()) {
      return core::CoreError::io(
                 path, core::IoError::custom("InvalidInput",
                                             "not a regular file (" + std::string(not_regular) + ")"))
          .to_error();
    }
    return core::CoreError::io_errno(path, os_error).to_error();
  }

  // The warning that leaves a refused or vanished file out of a take.
  [[nodiscard]] std::string left_out_warning(const fs::path& path) const {
    std::string why = leads_outside          ? "leads outside the session folder"
                      : !not_regular.empty() ? "is not a regular file (" + std::string(not_regular) + ")"
                                             : "no longer exists";
    return "WARNING: " + path.string() + " " + why + "; it is left out of this take";
  }
};

Source open_source(const fs::path& path, const SessionRoot* root) {
  Source s;
  const std::optional<fs::path> rel = root != nullptr ? root->relative(path) : std::nullopt;
  s.fd.reset(rel ? open_beneath(root->fd(), *rel) : ::open(path.c_str(), kOpenFlags));
  if (!s.fd.valid()) {
    s.os_error = errno;
    s.leads_outside = s.os_error == EXDEV && rel.has_value();
    struct stat st {};
    // A socket cannot be opened at all; name what it is.
    if (s.os_error == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      s.not_regular = kind_of(st.st_mode);
    return s;
  }
  struct stat st {};
  if (::fstat(s.fd.get(), &st) != 0) {
    s.os_error = errno;
    s.fd.reset();
    return s;
  }
  if (!S_ISREG(st.st_mode)) {
    s.not_regular = kind_of(st.st_mode);
    s.fd.reset();
    return s;
  }
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified = st.st_mtim;
  // Read ahead for a file of several blocks; one that fits one read gains nothing from it.
  if (s.size > kReadBufferSize) ::posix_fadvise(s.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return s;
}

Error cancelled_error() {
  return Error(std::string(kFingerprintStopped));
}

Result<FileDigest> hash_source(int src, const fs::path& path, const std::atomic<bool>* cancel,
                               StreamBuffers& buffers) {
  StreamedDigest streamed = core::hash::hash_stream(src, -1, cancel, &buffers);
  if (streamed.stop == StreamedDigest::Stop::Cancelled) return cancelled_error();
  if (streamed.stop != StreamedDigest::Stop::End)
    return core::CoreError::io_errno(path, streamed.error).to_error();
  return std::move(streamed.digest);
}

// Reads exactly `len` bytes at `offset`; false when fewer could be read.
bool read_exactly_at(int fd, unsigned char* buf, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether a file of `size` bytes is worth hashing before it is copied: the content store holds the
// object of its newest take, of the same size, and (for a file of several blocks) the file begins
// like it. A changed file mostly differs in its first block, and is then copied in one pass.
bool unchanged_so_far(int src, std::uint64_t size, const fs::path& objects_dir, const FileDigest& previous,
                      StreamBuffers& buffers) {
  if (previous.byte_size != size) return false;
  const fs::path object = objects_dir / previous.sha256;
  struct stat st {};
  if (size <= kReadBufferSize) {
    // Nothing of the object is read: a look at it tells enough.
    return ::lstat(object.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) == size;
  }
  UniqueFd obj(::open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!obj.valid() || ::fstat(obj.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != size)
    return false;
  unsigned char* const mine = buffers.get(0);
  unsigned char* const theirs = buffers.get(1);
  return read_exactly_at(src, mine, kReadBufferSize, 0) &&
         read_exactly_at(obj.get(), theirs, kReadBufferSize, 0) &&
         std::memcmp(mine, theirs, kReadBufferSize) == 0;
}

// Makes the objects folder; only it, never the history folder above it.
Status make_objects_dir(const fs::path& objects_dir) {
  if (::mkdir(objects_dir.c_str(), 0700) != 0 && errno != EEXIST)
    return core::CoreError::io_errno(objects_dir, errno).to_error();
  return {};
}

// A copy written under its temporary name, whose flush to the disk and naming are left to the end of
// the call that made it: flushing many small copies together lets the file system commit them at
// once instead of one after the other.
struct PendingCopy {
  fs::path tmp;
  fs::path final_path;
};

// Flushes a pending copy to the disk, then gives it its name. The error names the file that failed.
Status finish_copy(const PendingCopy& copy) {
  UniqueFd fd(::open(copy.tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return core::CoreError::io_errno(copy.tmp, errno).to_error();
  if (const int err = fd.close(); err != 0) return core::CoreError::io_errno(copy.tmp, err).to_error();
  if (::rename(copy.tmp.c_str(), copy.final_path.c_str()) != 0)
    return core::CoreError::io_errno(copy.final_path, errno).to_error();
  return {};
}

// Copies an opened session file into the content store, made beforehand, while hashing it (see
// hash_and_store). `wrote` tells whether a new object was written. With `pending`, a new copy is
// left under its temporary name, its writing to the disk started, and handed over there to be
// finished (finish_copy) by the caller; without it, the copy is flushed and named here.
Result<FileDigest> store_source(int src, std::uint64_t size, const fs::path& path,
                                const fs::path& objects_dir, const std::optional<FileDigest>& previous,
                                std::vector<std::string>& warnings, const std::atomic<bool>* cancel,
                                StreamBuffers& buffers, bool& wrote, std::optional<PendingCopy>* pending) {
  if (previous && unchanged_so_far(src, size, objects_dir, *previous, buffers)) {
    TAMSEL_TRY_ASSIGN(digest, hash_source(src, path, cancel, buffers));
    if (digest == *previous) return digest;  // the store holds it already: nothing is written
    if (::lseek(src, 0, SEEK_SET) != 0) return core::CoreError::io_errno(path, errno).to_error();
  }

  const fs::path tmp = objects_dir / (std::string(kTempObjectPrefix) + core::uuid::new_v4());
  UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return core::CoreError::io_errno(tmp, errno).to_error();
  // A copy that did not complete is removed again; it never becomes an object.
  struct TempGuard {
    const fs::path& path;
    bool armed = true;
    ~TempGuard() {
      if (armed) ::unlink(path.c_str());
    }
  } guard{tmp};

  // One read pass: large files are hashed while the block before is being written.
  StreamedDigest streamed = core::hash::hash_and_copy(src, out.get(), cancel, &buffers);
  switch (streamed.stop) {
    case StreamedDigest::Stop::End:
      break;
    case StreamedDigest::Stop::Cancelled:
      return cancelled_error();
    case StreamedDigest::Stop::ReadFailed:
      return core::CoreError::io_errno(path, streamed.error).to_error();
    case StreamedDigest::Stop::WriteFailed:
      return core::CoreError::io_errno(tmp, streamed.error).to_error();
  }
  FileDigest digest = std::move(streamed.digest);

  const std::uint64_t total = digest.byte_size;
  const fs::path final_path = objects_dir / digest.sha256;
  struct stat st {};
  if (::lstat(final_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) == total) return digest;  // the guard drops the copy
    // Content of this name has exactly one size; a different size means the object is damaged.
    warnings.push_back("WARNING: saved copy " + final_path.string() + " was damaged (" +
                       std::to_string(st.st_size) + " bytes instead of " + std::to_string(total) +
                       "); replaced it with a fresh copy of " + path.string());
  }
  if (pending != nullptr) {
    // The disk starts writing it now; the caller waits for it and names it with the others.
    (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (const int err = out.close(); err != 0) return core::CoreError::io_errno(tmp, err).to_error();
    pending->emplace(PendingCopy{tmp, final_path});
    guard.armed = false;
    wrote = true;
    return digest;
  }
  // On the disk before it gets its name, so that no entry ever names a copy a crash could empty.
  if (::fsync(out.get()) != 0) return core::CoreError::io_errno(tmp, errno).to_error();
  if (const int err = out.close(); err != 0) return core::CoreError::io_errno(tmp, err).to_error();
  if (::rename(tmp.c_str(), final_path.c_str()) != 0)
    return core::CoreError::io_errno(final_path, errno).to_error();
  guard.armed = false;
  wrote = true;
  return digest;
}

// Flushes the names of the objects renamed into the folder.
Status flush_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return core::CoreError::io_errno(dir, errno).to_error();
  return {};
}

}  // namespace

Result<FileDigest> hash_file(const fs::path& path) {
  Source src = open_source(path, nullptr);
  if (!src.ok()) return src.error(path);
  StreamBuffers buffers;
  return hash_source(src.fd.get(), path, nullptr, buffers);
}

Result<FileDigest> hash_and_store(const fs::path& path, const fs::path& objects_dir,
                                  std::vector<std::string>* warnings) {
  std::vector<std::string> local;
  auto stored = [&]() -> Result<FileDigest> {
    TAMSEL_TRY(make_objects_dir(objects_dir));
    Source src = open_source(path, nullptr);
    if (!src.ok()) return src.error(path);
    StreamBuffers buffers;
    bool wrote = false;
    return store_source(src.fd.get(), src.size, path, objects_dir, std::nullopt, warnings ? *warnings : local,
                        nullptr, buffers, wrote, nullptr);
  }();
  for (const auto& w : local) std::fprintf(stderr, "%s\n", w.c_str());
  return stored;
}

namespace {

// Everything one file yields: its warning lines in the order they arose, then its digest, its error,
// or neither when it is left out.
struct FileOutcome {
  std::vector<std::string> warnings;
  std::optional<FileDigest> digest;
  std::optional<Error> error;
  bool wrote_object = false;
  std::optional<PendingCopy> pending;  // a new copy still to be flushed and named
};

// What the files of one call share.
struct Job {
  const std::vector<fs::path>& files;
  const FingerprintOptions& options;
  const SessionRoot& root;
  const std::atomic<bool>& cancel;
  // Why the objects folder could not be made, when it could not.
  const std::optional<Error>& no_store;
};

FileOutcome process_file(const Job& job, std::size_t index, StreamBuffers& buffers) {
  const fs::path& file = job.files[index];
  const FingerprintOptions& options = job.options;
  FileOutcome out;
  // Most files of a take were saved a while ago. Opened first, a regular file whose last write lies
  // the quiet period back has settled by its own stamps, with no look at it by name; any other is
  // closed again, waited for by name and opened anew.
  Source src = open_source(file, &job.root);
  std::optional<std::string> settle_warning;
  if (!src.ok() || !quiet_now(src.modified, options.settle)) {
    src = Source{};
    auto settled = wait_until_settled(file, options.settle, &job.cancel);
    if (!settled.ok()) {
      settle_warning = "WARNING: failed to check whether " + file.string() +
                       " is still being written: " + settled.error().chain();
    } else if (*settled == SettleOutcome::StillChanging) {
      settle_warning = "WARNING: " + file.string() +
                       " was still changing when checkpointed (may have been captured mid-write); if this "
                       "checkpoint looks wrong, check the file and checkpoint again";
    }
    if (!job.cancel.load()) src = open_source(file, &job.root);
  }
  if (job.cancel.load()) {
    out.error = cancelled_error();
    return out;
  }

  const bool copies = options.objects_dir != nullptr;
  const bool vanished = !src.ok() && src.os_error == ENOENT && options.leave_out_vanished;
  // A file that is gone is reported once, as gone.
  if (settle_warning && !vanished) out.warnings.push_back(std::move(*settle_warning));
  if (src.refused() || vanished) {
    out.warnings.push_back(src.left_out_warning(file));
    return out;
  }

  Result<FileDigest> r = [&]() -> Result<FileDigest> {
    if (job.no_store) return *job.no_store;
    if (!src.ok()) return src.error(file);
    if (!copies) return hash_source(src.fd.get(), file, &job.cancel, buffers);
    std::optional<FileDigest> previous;
    if (options.previous != nullptr && index < options.previous->size())
      previous = (*options.previous)[index];
    return store_source(src.fd.get(), src.size, file, *options.objects_dir, previous, out.warnings,
                        &job.cancel, buffers, out.wrote_object, &out.pending);
  }();
  if (r.ok()) {
    out.digest = std::move(r).value();
  } else {
    out.error = std::move(r).error().context((copies ? "failed to store a copy of " : "failed to hash ") +
                                             file.string());
  }
  return out;
}

// How many threads this process may run at once (its CPU affinity), at least 1.
unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Result<std::vector<std::optional<FileDigest>>> fingerprint_files(
    const std::vector<fs::path>& files, const FingerprintOptions& options,
    const std::function<void(const std::string&)>& warn) {
  std::vector<std::optional<FileDigest>> digests;
  if (files.empty()) return digests;
  digests.reserve(files.size());

  const SessionRoot root(options.session_folder);
  std::atomic<bool> cancel{false};
  std::optional<Error> no_store;
  if (options.objects_dir != nullptr) {
    if (auto made = make_objects_dir(*options.objects_dir); !made.ok()) no_store = std::move(made).error();
  }
  const Job job{files, options, root, cancel, no_store};
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      options.max_threads != 0 ? options.max_threads : available_cores(), files.size()));

  // Workers take files in order, each with read buffers of its own; the calling thread reports each
  // outcome in file order as soon as it and every earlier one is done. The first failure in file
  // order, or a stop, cancels the files not yet finished.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<FileOutcome>> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  // The outcome the calling thread waits for, when it waits: only its arrival wakes it.
  std::optional<std::size_t> awaited;

  auto worker = [&] {
    StreamBuffers buffers;
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size() || cancel.load()) return;
      FileOutcome o;
      try {
        o = process_file(job, i, buffers);
      } catch (const std::exception& e) {
        o = FileOutcome{};
        o.error = Error("failed to hash " + files[i].string(), {e.what()});
      }
      bool wake = false;
      {
        std::lock_guard lock(mu);
        outcomes[i] = std::move(o);
        wake = awaited == i;
      }
      if (wake) cv.notify_all();
    }
  };

  // A stop cancels every file and wakes the calling thread at once.
  bool stopped = false;
  const std::stop_callback on_stop(options.stop, [&] {
    {
      std::lock_guard lock(mu);
      stopped = true;
      cancel.store(true);
    }
    cv.notify_all();
  });

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

  std::optional<Error> failure;
  bool wrote = false;
  // New copies still to be flushed and named, with the index of their file.
  std::vector<std::pair<std::size_t, PendingCopy>> pending;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileOutcome o;
    {
      std::unique_lock lock(mu);
      awaited = i;
      cv.wait(lock, [&] { return stopped || outcomes[i].has_value(); });
      awaited.reset();
      if (stopped) {
        failure = cancelled_error();
        break;
      }
      o = std::move(*outcomes[i]);
      outcomes[i].reset();
    }
    for (const auto& w : o.warnings) warn(w);
    wrote = wrote || o.wrote_object;
    if (o.pending) pending.emplace_back(i, std::move(*o.pending));
    if (o.error) {
      failure = std::move(o.error);
      cancel.store(true);
      break;
    }
    digests.push_back(std::move(o.digest));
  }
  for (auto& t : pool) t.join();
  // Copies of files not reported (after a failure or a stop) stay sound objects too, as if each had
  // been finished by itself.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i] && outcomes[i]->pending) {
      pending.emplace_back(i, std::move(*outcomes[i]->pending));
      wrote = true;
    }
  }
  // Every new copy on the disk, then named: flushed together, on as many threads as read the files,
  // so that the file system commits them in a few batches. A copy that cannot be finished is removed.
  std::vector<std::optional<Error>> unfinished(pending.size());
  core::parallel::for_each_chunk(pending.size(), threads, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (auto st = finish_copy(pending[k].second); !st.ok()) {
        unfinished[k] = std::move(st).error();
        (void)::unlink(pending[k].second.tmp.c_str());
      }
    }
  });
  if (!failure) {
    // The first failure in file order.
    for (std::size_t k = 0; k < pending.size() && !failure; ++k) {
      if (unfinished[k])
        failure = std::move(*unfinished[k])
                      .context("failed to store a copy of " + files[pending[k].first].string());
    }
  }
  if (failure) {
    if (wrote) (void)flush_folder(*options.objects_dir);
    return std::move(*failure);
  }
  if (wrote) {
    if (auto st = flush_folder(*options.objects_dir); !st.ok())
      return std::move(st).error().context("failed to store the copies of this take");
  }
  return digests;
}

}  // namespace tamsel::ops
