/*
 * Keeps in memory what a ledger says about files: the digest recorded last for each path, and the
 * contributor ids named as unrecoverable. catch_up feeds entries through apply and marks the
 * newest one by hash, count and place, so that a later call can read on from there. The lookups
 * answer from the map alone.
 */
#include "tamsel/ops/watch/watch_history.hpp"

#include "tamsel/core/error.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

void WatchHistory::apply(const core::LedgerEntry& entry) {
  std::set<std::string_view> seen;  // within one entry the first reference to a path counts
  for (const auto& ref : entry.content_refs) {
    if (seen.insert(ref.storage.local_path).second) {
      fingerprints_[ref.storage.local_path] = core::hash::FileDigest{ref.sha256_hash, ref.byte_size};
    }
  }
  if (entry.identity_recovery) {
    for (const auto& id : entry.identity_recovery->unrecoverable_contributor_ids) unrecoverable_.insert(id);
  }
}

void WatchHistory::add(const core::LedgerEntry& entry) {
  // The mark of catch_up stays where it was, so an entry that is also in the ledger is applied
  // again by the next catch_up, which stores the same values.
  apply(entry);
}

void WatchHistory::forget() {
  *this = WatchHistory();
}

std::optional<std::string_view> WatchHistory::fingerprint(const std::string& local_path) const {
  auto it = fingerprints_.find(local_path);
  if (it == fingerprints_.end()) return std::nullopt;
  // A view into the map's own string: do not hold it across apply or forget.
  return std::string_view(it->second.sha256);
}

std::optional<core::hash::FileDigest> WatchHistory::newest(const std::string& local_path) const {
  auto it = fingerprints_.find(local_path);
  if (it == fingerprints_.end()) return std::nullopt;
  return it->second;
}

Result<std::optional<core::TornTail>> WatchHistory::catch_up(const fs::path& ledger) {
  for (;;) {
    // Read on from the line of the last entry read, which must still be that entry; otherwise the
    // ledger was cut, replaced or rewritten, and it is read again from its start.
    const bool from_start = count_ == 0;
    bool first = !from_start;
    bool continues = true;
    auto followed = core::store::follow_ledger(ledger, from_start ? core::store::LedgerPlace{} : head_place_,
                                               [&](core::LedgerEntry&& entry, core::store::LedgerPlace at) {
                                                 if (!continues) return;
                                                 if (first) {
                                                   first = false;
                                                   // After five entries count_ is 5 and the last one
                                                   // has position 4, so 4 + 1 == 5 holds; the hash then
                                                   // shows that it is the same entry.
                                                   continues = entry.causal_position + 1 == count_ && head_ &&
                                                               entry.entry_hash == *head_;
                                                   return;  // read before
                                                 }
                                                 apply(entry);
                                                 head_ = entry.entry_hash;
                                                 head_place_ = at;
                                                 ++count_;
                                               });
    // `first` still true means that not even the known entry came back. forget sets count_ to 0,
    // so the next pass starts at the beginning and cannot enter this branch: at most two passes
    // run.
    if (!from_start && (!followed.ok() || first || !continues)) {
      forget();
      continue;
    }
    if (!followed.ok()) {
      forget();
      return std::move(followed).context("failed to read " + core::display_path(ledger)).error();
    }
    return std::move(followed->torn_tail);
  }
}

}  // namespace tamsel::ops
