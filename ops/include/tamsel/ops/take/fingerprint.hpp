// SHA-256 fingerprints of session files, and copies into a project's content store made in the
// same read pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/hash.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/ops/take/settle.hpp"

namespace tamsel::ops {

using core::hash::FileDigest;
using core::hash::kReadBufferSize;

// Name prefix of a copy still being written into the content store; never an object.
inline constexpr std::string_view kTempObjectPrefix = ".tmp-";

// Hashes one regular file, opened without blocking (a named pipe or a device is never waited on or
// read). Fails with "I/O error at {path}: {reason}", the reason being "not a regular file (a named
// pipe)" and the like for anything but a regular file.
Result<FileDigest> hash_file(const std::filesystem::path& path);

// Hashes one regular file and, in the same pass, writes it to `objects_dir`/.tmp-<uuid> (readable by
// its owner only), flushes that to the disk and renames it to `objects_dir`/<sha256>, or drops it
// when a sound object of that name is already there. An object of that name whose size differs from
// the file's is damaged: it is replaced and a warning says so. Warnings go to `warnings` when given,
// else to standard error. Only the objects folder itself is created (readable by its owner only),
// never its parents (a deleted history folder is never brought back). The renamed name itself
// reaches the disk once the folder is flushed, which fingerprint_files does before it returns.
Result<FileDigest> hash_and_store(const std::filesystem::path& path, const std::filesystem::path& objects_dir,
                                  std::vector<std::string>* warnings = nullptr);

// What fingerprint_files does with each file.
struct FingerprintOptions {
  // When set, every file is also copied into this content store.
  const std::filesystem::path* objects_dir = nullptr;
  // The session folder. A file named inside it (its path, made lexically normal, begins with the
  // folder's path as given or in canonical form) is looked up beneath the folder: a link that leads
  // out of it is not followed, and the file is left out with a warning.
  const std::filesystem::path* session_folder = nullptr;
  // With copies: for each file (same index), the fingerprint of its newest take when it has one.
  // When the content store holds that object with the file's size, the file is hashed before
  // anything is written, and nothing is written when its content is unchanged.
  const std::vector<std::optional<FileDigest>>* previous = nullptr;
  // When set, a file that no longer exists is left out with a warning instead of failing the call.
  bool leave_out_vanished = false;
  // A stop requested through it ends the call within one read block or settle poll of every file
  // being read, with the error kFingerprintStopped.
  std::stop_token stop;
  SettleParams settle = kTakeSettleParams;
  // Files read at the same time; 0: as many as this process may run at once.
  unsigned max_threads = 0;
};

// The message of a call stopped through `FingerprintOptions::stop`.
inline constexpr std::string_view kFingerprintStopped = "stopped before every file was read";

// Waits for each file to settle and fingerprints it (copying it when asked), several files at once,
// with a result identical to doing them one by one in order: the digests come back in file order, and
// the warning lines (each starting "WARNING: ") reach `warn` in file order, on the calling thread.
//
// Only regular files are read, opened without blocking. Anything else (a named pipe, a device, a
// folder), a file behind a link out of the session folder and, with `leave_out_vanished`, a file that
// no longer exists, is left out with a warning that names it: its place in the result is empty. The
// first file that fails otherwise, in file order, ends the call with "failed to hash {}" or "failed to
// store a copy of {}" over the I/O error; no warning of a later file is reported then. With copies,
// every copy written is on the disk, and named in its folder, when the call returns. Each thread
// streams its files through read buffers of its own, allocated once.
Result<std::vector<std::optional<FileDigest>>> fingerprint_files(
    const std::vector<std::filesystem::path>& files, const FingerprintOptions& options,
    const std::function<void(const std::string&)>& warn);

}  // namespace tamsel::ops
