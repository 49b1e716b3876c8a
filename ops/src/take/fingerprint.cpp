#include "tamsel/ops/take/fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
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
using core::hash::FileDigest;
using core::hash::hash_stream;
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

  // One read pass: large files are hashed while the block before is being written.
  StreamedDigest streamed = core::hash::hash_and_copy(src.get(), out.get(), cancel);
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
