#include "tamsel/core/hash.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tamsel/core/fsutil.hpp"

namespace tamsel::core::hash {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

// The SHA-256 implementation, looked up once: initialising a digest by name would look it up in
// the provider's table, under its lock, for every file.
const EVP_MD* sha256_method() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  const EVP_MD* method = sha256_method();
  if (!ctx_->md || method == nullptr || EVP_DigestInit_ex(ctx_->md, method, nullptr) != 1) {
    std::fputs("fatal: OpenSSL cannot provide SHA-256\n", stderr);
    std::abort();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* data, std::size_t len) {
  EVP_DigestUpdate(ctx_->md, data, len);
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, md, &len);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kDigits[md[i] >> 4];
    out[2 * i + 1] = kDigits[md[i] & 0xf];
  }
  return out;
}

unsigned char* StreamBuffers::get(std::size_t i) {
  // Not value-initialised: every byte is written by a read before it is used.
  if (!buffers_.at(i)) buffers_[i].reset(new unsigned char[kReadBufferSize]);
  return buffers_[i].get();
}

StreamedDigest hash_stream(int in_fd, int copy_fd, const std::atomic<bool>* cancel, StreamBuffers* buffers) {
  StreamedDigest out;
  StreamBuffers own;
  unsigned char* const buf = (buffers != nullptr ? buffers : &own)->get(0);
  Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      out.stop = StreamedDigest::Stop::Cancelled;
      break;
    }
    const ssize_t n = fsutil::read_some(in_fd, buf, kReadBufferSize);
    if (n < 0) {
      out.stop = StreamedDigest::Stop::ReadFailed;
      out.error = errno;
      break;
    }
    if (n == 0) break;
    sha.update(buf, static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    if (copy_fd >= 0) {
      if (const int err = fsutil::write_all(copy_fd, buf, static_cast<std::size_t>(n)); err != 0) {
        out.stop = StreamedDigest::Stop::WriteFailed;
        out.error = err;
        break;
      }
    }
  }
  out.digest = FileDigest{sha.hex(), total};
  return out;
}

namespace {

// Writes a copy on a thread of its own, so that the next block is read and hashed while this one is
// written. Blocks travel through the read buffers of `buffers`, which go back to the reader once
// written.
class BackgroundWriter {
 public:
  BackgroundWriter(int fd, StreamBuffers& buffers) : fd_(fd) {
    for (std::size_t i = 0; i < StreamBuffers::kCount; ++i) {
      buffers_[i] = buffers.get(i);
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
    return buffers_[index];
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
      const int err = skip ? 0 : fsutil::write_all(fd_, buffers_[index], len);
      lock.lock();
      if (err != 0 && error_ == 0) error_ = err;
      free_.push_back(index);
      cv_.notify_all();
    }
  }

  int fd_;
  std::array<unsigned char*, StreamBuffers::kCount> buffers_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> queue_;
  bool done_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace

StreamedDigest hash_and_copy(int in_fd, int copy_fd, const std::atomic<bool>* cancel,
                             StreamBuffers* buffers) {
  struct stat st {};
  if (::fstat(in_fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < kOverlappedCopyThreshold) {
    return hash_stream(in_fd, copy_fd, cancel, buffers);
  }
  StreamedDigest out;
  Sha256 sha;
  std::uint64_t total = 0;
  StreamBuffers own;
  BackgroundWriter writer(copy_fd, buffers != nullptr ? *buffers : own);
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      out.stop = StreamedDigest::Stop::Cancelled;
      break;
    }
    std::size_t index = 0;
    unsigned char* block = writer.acquire(index);
    if (block == nullptr) break;  // a write failed: reported below
    const ssize_t n = fsutil::read_some(in_fd, block, kReadBufferSize);
    if (n <= 0) {
      const int err = errno;
      writer.release(index);
      if (n < 0) {
        out.stop = StreamedDigest::Stop::ReadFailed;
        out.error = err;
      }
      break;
    }
    sha.update(block, static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    writer.submit(index, static_cast<std::size_t>(n));
  }
  if (const int err = writer.finish(); err != 0 && out.stop == StreamedDigest::Stop::End) {
    out.stop = StreamedDigest::Stop::WriteFailed;
    out.error = err;
  }
  out.digest = FileDigest{sha.hex(), total};
  return out;
}

}  // namespace tamsel::core::hash
