// What the folder watch keeps of a session's history, whatever its length: per recorded file its
// newest fingerprint, the head, the contributors that identity recoveries named unrecoverable, and
// where the head's line is, so that later only the head and what was appended after it are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tamsel/core/hash.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/ledger_follow.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::ops {

class WatchHistory {
 public:
  // Reads what was appended to the ledger at `ledger` since the last call, all of it the first
  // time. When the head read before is no longer where it was (the ledger was cut short, replaced or
  // rewritten), the ledger is read again from its start. Returns the torn tail, when the ledger ends
  // in one; fails with the reading's error ("failed to read {}" over it).
  Result<std::optional<core::TornTail>> catch_up(const std::filesystem::path& ledger);

  // Takes in an entry this process appended, before the ledger is read again: its files count at
  // once. Reading the ledger later applies it again in its place, after any entry appended before it.
  void add(const core::LedgerEntry& entry);

  // The newest fingerprint recorded for the file recorded as `local_path`: from the newest entry
  // naming it, and within that entry from its first reference to it. None when never recorded.
  [[nodiscard]] std::optional<std::string_view> fingerprint(const std::string& local_path) const;
  // The same with the recorded size.
  [[nodiscard]] std::optional<core::hash::FileDigest> newest(const std::string& local_path) const;

  [[nodiscard]] const std::set<std::string>& unrecoverable() const { return unrecoverable_; }
  // The number of entries read, and the hash of the last of them.
  [[nodiscard]] std::uint64_t entries() const { return count_; }
  [[nodiscard]] const std::optional<std::string>& head() const { return head_; }

 private:
  void apply(const core::LedgerEntry& entry);
  void forget();

  std::unordered_map<std::string, core::hash::FileDigest> fingerprints_;  // local_path -> newest
  std::set<std::string> unrecoverable_;
  std::optional<std::string> head_;
  std::uint64_t count_ = 0;
  core::store::LedgerPlace head_place_;  // where the line of the last entry read starts
};

}  // namespace tamsel::ops
