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

#include "tamsel/core/hash.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/ops/take/settle.hpp"

namespace tamsel::ops {

using core::hash::FileDigest;
using core::hash::kReadBufferSize;

// Name prefix of a copy still being written into the content store; never an object.
inline constexpr std::string_view kTempObjectPrefix = ".tmp-";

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

}  // namespace tamsel::ops
