// What one appender knows of the ledgers it appended to or checked, so that its next append to an
// unchanged ledger checks only the ledger's end. The program that appends holds one and passes it to
// every append it makes; two caches know nothing of each other.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::core {

// A ledger file as it was last written: the stamps any change to it moves, what its chain held then,
// the last line as written (its length without the line feed and its SHA-256, so that the next append
// can tell it is still there byte for byte without reading it as an entry), and the id and public key
// of each manifest record its entries' signatures were checked against.
struct KnownLedger {
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::uint64_t count = 0;
  std::string last_hash;
  std::string last_time;  // the last entry's timestamp_local
  std::uint64_t last_line_size = 0;
  std::string last_line_sha256;  // lowercase hexadecimal
  std::vector<std::pair<std::string, std::string>> signers;
};

// Safe to share between threads.
class KnownLedgers {
 public:
  // What is known of the file `st` describes, when its stamps are still the ones recorded.
  [[nodiscard]] std::optional<KnownLedger> unchanged(const struct stat& st);
  // Records `ledger` for the file `st` describes, with the stamps of `st`.
  void remember(const struct stat& st, KnownLedger ledger);
  void forget(const struct stat& st);

  // Whether the ledger at `path`, as it is on disk now, is known unchanged (its next append checks
  // only its end).
  [[nodiscard]] bool knows(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, KnownLedger> known_;
};

}  // namespace tamsel::core
