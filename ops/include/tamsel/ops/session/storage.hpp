// Measuring a project's content store, working out which saved copies its retention policy lets
// go, removing the copies a user chose, and saving a new retention policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/timestamp.hpp"

namespace tamsel::ops {

// One saved copy that no kept take protects.
struct RemovalCandidate {
  // The object's file name in the `objects` folder: the SHA-256 of its content as 64 lowercase hex.
  std::string object_name;
  // (entry `timestamp_local`, reference `local_path`) for every reference to this content, in
  // ledger order.
  std::vector<std::pair<std::string, std::string>> occurrences;
  // The `byte_size` of the first reference to this content.
  std::uint64_t byte_size = 0;

  friend bool operator==(const RemovalCandidate&, const RemovalCandidate&) = default;
};

// What a storage scan found.
struct StorageScan {
  core::RetentionPolicy retention_policy;
  std::vector<RemovalCandidate> candidates;  // in the order their content first appears in the ledger
  std::uint64_t objects_bytes = 0;           // the content store's size
  std::uint64_t eligible_bytes = 0;          // the sum of the candidates' sizes

  friend bool operator==(const StorageScan&, const StorageScan&) = default;
};

// The saved copies that `policy` lets go, given the ledger's entries and the time `now`:
// - with no age limit, none;
// - the K newest entries (K = always_keep_latest_versions, 0 when unset) recording each file path
//   keep every copy they reference, newest compared as instants, equal instants in ledger order;
//   an entry whose time does not read ranks below every dated one;
// - every entry not older than the age limit keeps every copy it references; so does every entry
//   whose time does not read;
// - of the rest, only names present as regular files in `objects_dir` are returned.
// An age limit reaching back past any representable date keeps everything.
std::vector<RemovalCandidate> removal_candidates(const std::vector<core::LedgerEntry>& entries,
                                                 const core::RetentionPolicy& policy,
                                                 const std::filesystem::path& objects_dir,
                                                 const core::timestamp::Instant& now);

// Whether `name` can name a saved copy: exactly 64 lowercase hexadecimal characters.
bool is_object_name(std::string_view name);

// Opens the session, measures its content store and lists the copies eligible for removal at the
// time `clock` shows.
Result<StorageScan> scan_storage(const std::filesystem::path& folder,
                                 const core::Clock& clock = core::system_clock());

// Deletes the chosen copies from the session's content store and returns the bytes freed (the
// candidates' recorded sizes). Names that are not 64 lowercase hex characters are never touched:
// each is skipped with a warning through `warn`. A copy already gone adds nothing; any other
// deletion failure ends the removal with "I/O error at {}: {}" (copies deleted before it stay
// deleted).
Result<std::uint64_t> remove_saved_copies(const std::filesystem::path& folder,
                                          const std::vector<RemovalCandidate>& candidates,
                                          const std::function<void(const std::string&)>& warn);

// Replaces the session's whole retention policy in its config.json.
Status save_storage_settings(const std::filesystem::path& folder, const core::RetentionPolicy& policy);

}  // namespace tamsel::ops
