#include "tamsel/ops/take/fingerprint.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/hash.hpp"
#include "tamsel/core/uuid.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;
using core::UniqueFd;
using core::fsutil::read_some;
using core::fsutil::write_all;
using core::hash::FileDigest;
using core::hash::hash_stream;
using core::hash::kReadBufferSize;
using core::hash::Sha256;
using core::hash::StreamedDigest;

namespace {

// Opens a session file for reading; other processes may go on writing or deleting it meanwhile.
Result<UniqueFd> open_source(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return core::CoreError::io_errno(path, errno).to_error();
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

Error cancelled_error() {
  return Error("cancelled");
}

// Writes a copy on a thread of its own, so that the next block is read and hashed while this one is
// written. Blocks travel through a few read buffers that go back to the reader once written.
class BackgroundWriter {
 public:
  BackgroundWriter(int fd, std::size_t depth) : fd_(fd), buffers_(depth) {
    for (std::size_t i = 0; i < depth; ++i) {
      buffers_[i].resize(kReadBufferSize);
      free_.push_back(i);
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~BackgroundWriter() { finish(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits for a free buffer; null once a write has failed.
  unsigned char* acquire(std::size_t& index) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !free_.empty() || error_ != 0; });
    if (error_ != 0) return nullptr;
    index = free_.back();
    free_.pop_back();
    return buffers_[index].data();
  }
  // Gives back a buffer that holds nothing to write.
  void release(std::size_t index) {
    std::lock_guard lock(mu_);
    free_.push_back(index);
  }
  // Queues the first `len` bytes of a buffer for writing, after every block queued before.
  void submit(std::size_t index, std::size_t len) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace_back(index, len);
    }
    cv_.notify_all();
  }
  // Waits until every queued block is written and ends the thread; the errno of the first failed
  // write, or 0.
  int finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mu_);
        done_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
    return error_;
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      const auto [index, len] = queue_.front();
      queue_.pop_front();
      const bool skip = error_ != 0;
      lock.unlock();
      const int err = skip ? 0 : write_all(fd_, buffers_[index].data(), len);
      lock.lock();
      if (err != 0 && error_ == 0) error_ = err;
      free_.push_back(index);
      cv_.notify_all();
    }
  }

  int fd_;
  std::vector<std::vector<unsigned char>> buffers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> queue_;
  bool done_ = false;
  int error_ = 0;
  std::thread thread_;
};

// Files at least this large are copied through the background writer.
constexpr std::uint64_t kBackgroundCopyThreshold = 8 * kReadBufferSize;
// Read buffers of one background copy: reading and hashing run at most this far ahead of writing.
constexpr std::size_t kCopyBuffers = 3;

Result<FileDigest> hash_file_impl(const fs::path& path, const std::atomic<bool>* cancel) {
  TAMSEL_TRY_ASSIGN(src, open_source(path));
  StreamedDigest streamed = hash_stream(src.get(), -1, cancel);
  if (streamed.stop == StreamedDigest::Stop::Cancelled) return cancelled_error();
  if (streamed.stop != StreamedDigest::Stop::End)
    return core::CoreError::io_errno(path, streamed.error).to_error();
  return std::move(streamed.digest);
}

Result<FileDigest> hash_and_store_impl(const fs::path& path, const fs::path& objects_dir,
                                       std::vector<std::string>& warnings, const std::atomic<bool>* cancel) {
  // The objects folder lives in the history folder; only the former may be created here.
  if (::mkdir(objects_dir.c_str(), 0777) != 0 && errno != EEXIST)
    return core::CoreError::io_errno(objects_dir, errno).to_error();

  const fs::path tmp = objects_dir / (std::string(kTempObjectPrefix) + core::uuid::new_v4());
  TAMSEL_TRY_ASSIGN(src, open_source(path));
  UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return core::CoreError::io_errno(tmp, errno).to_error();
  // A copy that did not complete is removed again; it never becomes an object.
  struct TempGuard {
    const fs::path& path;
    bool armed = true;
    ~TempGuard() {
      if (armed) ::unlink(path.c_str());
    }
  } guard{tmp};

  FileDigest digest;
  struct stat src_st {};
  if (::fstat(src.get(), &src_st) == 0 &&
      static_cast<std::uint64_t>(src_st.st_size) >= kBackgroundCopyThreshold) {
    // One read pass: each block is hashed here while the block before it is being written.
    Sha256 sha;
    std::uint64_t total = 0;
    BackgroundWriter writer(out.get(), kCopyBuffers);
    for (;;) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return cancelled_error();
      std::size_t index = 0;
      unsigned char* block = writer.acquire(index);
      if (block == nullptr) break;  // a write failed: reported below
      const ssize_t n = read_some(src.get(), block, kReadBufferSize);
      if (n <= 0) {
        const int err = errno;
        writer.release(index);
        if (n < 0) return core::CoreError::io_errno(path, err).to_error();
        break;
      }
      sha.update(block, static_cast<std::size_t>(n));
      total += static_cast<std::uint64_t>(n);
      writer.submit(index, static_cast<std::size_t>(n));
    }
    if (const int err = writer.finish(); err != 0) return core::CoreError::io_errno(tmp, err).to_error();
    digest = FileDigest{sha.hex(), total};
  } else {
    StreamedDigest streamed = hash_stream(src.get(), out.get(), cancel);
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
    digest = std::move(streamed.digest);
  }
  src.reset();
  if (const int err = out.close(); err != 0) return core::CoreError::io_errno(tmp, err).to_error();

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
  if (::rename(tmp.c_str(), final_path.c_str()) != 0)
    return core::CoreError::io_errno(final_path, errno).to_error();
  guard.armed = false;
  return digest;
}

}  // namespace

Result<FileDigest> hash_file(const fs::path& path) {
  return hash_file_impl(path, nullptr);
}

Result<FileDigest> hash_and_store(const fs::path& path, const fs::path& objects_dir,
                                  std::vector<std::string>* warnings) {
  std::vector<std::string> local;
  auto result = hash_and_store_impl(path, objects_dir, warnings ? *warnings : local, nullptr);
  for (const auto& w : local) std::fprintf(stderr, "%s\n", w.c_str());
  return result;
}

namespace {

// Everything one file yields: its warning lines in the order they arose, and its digest or error.
struct FileOutcome {
  std::vector<std::string> warnings;
  std::optional<Result<FileDigest>> result;
};

FileOutcome process_file(const fs::path& file, const FingerprintOptions& options,
                         const std::atomic<bool>* cancel) {
  FileOutcome out;
  auto settled = wait_until_settled(file, options.settle);
  if (!settled.ok()) {
    out.warnings.push_back("WARNING: failed to check whether " + file.string() +
                           " is still being written: " + settled.error().chain());
  } else if (*settled == SettleOutcome::StillChanging) {
    out.warnings.push_back(
        "WARNING: " + file.string() +
        " was still changing when checkpointed (may have been captured mid-write); if this "
        "checkpoint looks wrong, check the file and checkpoint again");
  }
  if (options.objects_dir != nullptr) {
    auto r = hash_and_store_impl(file, *options.objects_dir, out.warnings, cancel);
    if (!r.ok()) r = std::move(r).context("failed to store a copy of " + file.string());
    out.result.emplace(std::move(r));
  } else {
    auto r = hash_file_impl(file, cancel);
    if (!r.ok()) r = std::move(r).context("failed to hash " + file.string());
    out.result.emplace(std::move(r));
  }
  return out;
}

unsigned pick_threads(const FingerprintOptions& options, std::size_t files) {
  unsigned n = options.max_threads;
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  return static_cast<unsigned>(std::min<std::size_t>(n, files));
}

}  // namespace

Result<std::vector<FileDigest>> fingerprint_files(const std::vector<fs::path>& files,
                                                  const FingerprintOptions& options,
                                                  const std::function<void(const std::string&)>& warn) {
  std::vector<FileDigest> digests;
  digests.reserve(files.size());
  const unsigned threads = pick_threads(options, files.size());

  if (threads <= 1) {
    for (const auto& file : files) {
      FileOutcome o = process_file(file, options, nullptr);
      for (const auto& w : o.warnings) warn(w);
      if (!o.result->ok()) return std::move(*o.result).error();
      digests.push_back(std::move(*o.result).value());
    }
    return digests;
  }

  // Workers take files in order; the calling thread reports each outcome in file order as soon as it
  // and every earlier one is done. The first failure in file order cancels the files not yet finished.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<FileOutcome>> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancel{false};

  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size() || cancel.load()) return;
      FileOutcome o;
      try {
        o = process_file(files[i], options, &cancel);
      } catch (const std::exception& e) {
        o.result.emplace(Error(std::string("failed to hash ") + files[i].string(), {e.what()}));
      }
      {
        std::lock_guard lock(mu);
        outcomes[i] = std::move(o);
      }
      cv.notify_all();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

  std::optional<Error> failure;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileOutcome o;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return outcomes[i].has_value(); });
      o = std::move(*outcomes[i]);
      outcomes[i].reset();
    }
    for (const auto& w : o.warnings) warn(w);
    if (!o.result->ok()) {
      failure = std::move(*o.result).error();
      cancel.store(true);
      break;
    }
    digests.push_back(std::move(*o.result).value());
  }
  for (auto& t : pool) t.join();
  if (failure) return std::move(*failure);
  return digests;
}

}  // namespace tamsel::ops
