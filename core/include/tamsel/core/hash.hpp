// Streaming SHA-256 of open files, with an optional copy written in the same read pass.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tamsel::core::hash {

// Every file is streamed through one buffer of this size; no read returns more.
inline constexpr std::size_t kReadBufferSize = std::size_t{1} << 20;

struct FileDigest {
  std::string sha256;           // 64 lowercase hexadecimal characters
  std::uint64_t byte_size = 0;  // bytes read while hashing
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// How streaming an open file through SHA-256 ended.
struct StreamedDigest {
  enum class Stop { End, ReadFailed, WriteFailed, Cancelled };
  Stop stop = Stop::End;
  int error = 0;      // errno of the failed read or write
  FileDigest digest;  // of everything read; complete when the stream reached its end
};

// Read buffers of kReadBufferSize bytes that one thread reuses from file to file, so that a run over
// many files allocates them once (and never spends time zero-filling them). Each is allocated when
// first asked for. Not for use by two threads at once.
class StreamBuffers {
 public:
  // How many buffers one stream uses at most: the overlapped copy's read buffers.
  static constexpr std::size_t kCount = 3;
  // Buffer `i` (below kCount), kReadBufferSize bytes of unspecified content.
  unsigned char* get(std::size_t i);

 private:
  std::array<std::unique_ptr<unsigned char[]>, kCount> buffers_;
};

// Reads `in_fd` to its end through one buffer of kReadBufferSize and hashes it with SHA-256, writing
// every block to `copy_fd` as well unless that is -1. Stops at the first failed read or write, or
// once `cancel` is set. Uses `buffers` when given, else buffers of its own.
StreamedDigest hash_stream(int in_fd, int copy_fd, const std::atomic<bool>* cancel = nullptr,
                           StreamBuffers* buffers = nullptr);

// Inputs at least this large are copied by hash_and_copy with the writing on a thread of its own.
inline constexpr std::uint64_t kOverlappedCopyThreshold = 8 * kReadBufferSize;

// Reads `in_fd` to its end, hashes it with SHA-256 and writes every block to `copy_fd`, in one read
// pass. For an input of at least kOverlappedCopyThreshold bytes the writing runs on a thread of its
// own, so that the next block is read and hashed while this one is written (the read buffers travel
// between the two; memory stays a few MiB whatever the size). Smaller inputs go through
// hash_stream. Stops at the first failed read or write, or once `cancel` is set. Uses `buffers` when
// given, else buffers of its own.
StreamedDigest hash_and_copy(int in_fd, int copy_fd, const std::atomic<bool>* cancel = nullptr,
                             StreamBuffers* buffers = nullptr);

// Streams bytes into SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const unsigned char* data, std::size_t len);
  // The digest as 64 lowercase hexadecimal characters; call once.
  std::string hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace tamsel::core::hash
