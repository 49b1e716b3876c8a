// SHA-256 fingerprints of session files, and copies into a project's content store made in the
// same read pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tamsel/cli/settle.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::ops::operations {

// Every file is streamed through one buffer of this size; no read returns more.
inline constexpr std::size_t kReadBufferSize = std::size_t{1} << 20;

// Name prefix of a copy still being written into the content store; never an object.
inline constexpr std::string_view kTempObjectPrefix = ".tmp-";

struct FileDigest {
  std::string sha256;           // 64 lowercase hexadecimal characters
  std::uint64_t byte_size = 0;  // bytes read while hashing
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// How streaming an open file through SHA-256 ended.
struct StreamedDigest {
  enum class Stop { end, read_failed, write_failed, cancelled };
  Stop stop = Stop::end;
  int error = 0;      // errno of the failed read or write
  FileDigest digest;  // of everything read; complete when the stream reached its end
};

// Reads `in_fd` to its end through one buffer of kReadBufferSize and hashes it with SHA-256, writing
// every block to `copy_fd` as well unless that is -1. Stops at the first failed read or write, or
// once `cancel` is set.
StreamedDigest hash_stream(int in_fd, int copy_fd, const std::atomic<bool>* cancel = nullptr);

// Hashes one file. Fails with "I/O error at {path}: {reason}".
Result<FileDigest> hash_file(const std::filesystem::path& path);

// Hashes one file and, in the same pass, writes it to `objects_dir`/.tmp-<uuid>, then renames that to
// `objects_dir`/<sha256>, or drops it when a sound object of that name is already there. An object of
// that name whose size differs from the file's is damaged: it is replaced and a warning says so.
// Warnings go to `warnings` when given, else to standard error. Only the objects folder itself is
// created, never its parents (a deleted history folder is never brought back).
Result<FileDigest> hash_and_store(const std::filesystem::path& path, const std::filesystem::path& objects_dir,
                                  std::vector<std::string>* warnings = nullptr);

// What fingerprint_files does with each file.
struct FingerprintOptions {
  // When set, every file is also copied into this content store.
  const std::filesystem::path* objects_dir = nullptr;
  SettleParams settle = kTakeSettleParams;
  // Files hashed at the same time; 0 picks a number from the machine (at most 8).
  unsigned max_threads = 0;
};

// Waits for each file to settle and fingerprints it (copying it when asked), several files at once,
// with a result identical to doing them one by one in order: the digests come back in file order, and
// the warning lines (each starting "WARNING: ") reach `warn` in file order, on the calling thread. The
// first file that fails, in file order, ends the call with "failed to hash {}" or "failed to store a
// copy of {}" over the I/O error; no warning of a later file is reported then. Memory stays at one
// read buffer per thread whatever the file sizes.
Result<std::vector<FileDigest>> fingerprint_files(const std::vector<std::filesystem::path>& files,
                                                  const FingerprintOptions& options,
                                                  const std::function<void(const std::string&)>& warn);

}  // namespace tamsel::ops::operations
