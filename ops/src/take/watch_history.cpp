#include "tamsel/ops/take/watch_history.hpp"

#include <sys/stat.h>

#include "tamsel/core/error.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

void WatchHistory::apply(const core::LedgerEntry& entry) {
  std::set<std::string_view> seen;  // within one entry the first reference to a path counts
  for (const auto& ref : entry.content_refs) {
    if (seen.insert(ref.storage.local_path).second) fingerprints_[ref.storage.local_path] = ref.sha256_hash;
  }
  if (entry.identity_recovery) {
    for (const auto& id : entry.identity_recovery->unrecoverable_contributor_ids) unrecoverable_.insert(id);
  }
}

void WatchHistory::add(const core::LedgerEntry& entry) {
  apply(entry);
}

void WatchHistory::forget() {
  *this = WatchHistory();
}

std::optional<std::string_view> WatchHistory::fingerprint(const std::string& local_path) const {
  auto it = fingerprints_.find(local_path);
  if (it == fingerprints_.end()) return std::nullopt;
  return std::string_view(it->second);
}

Result<std::optional<core::TornTail>> WatchHistory::catch_up(const fs::path& ledger) {
  // A ledger shorter than what was read has been cut or replaced: read it whole again.
  struct stat st {};
  if (::stat(ledger.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < read_to_.offset) forget();

  for (;;) {
    const bool from_start = read_to_.offset == 0;
    bool first = true;
    bool continues = true;
    auto scanned = core::store::scan_ledger(ledger, read_to_, [&](core::LedgerEntry&& entry) {
      if (!continues) return;
      // Read on from an earlier point, the first entry must follow the last one read.
      if (first && !from_start) {
        continues = entry.causal_position == count_ && entry.parent_entry_hashes.size() == 1 && head_ &&
                    entry.parent_entry_hashes[0] == *head_;
        if (!continues) return;
      }
      first = false;
      apply(entry);
      head_ = entry.entry_hash;
      ++count_;
    });
    if (!scanned.ok()) {
      forget();
      return std::move(scanned).context("failed to read " + core::display_path(ledger)).error();
    }
    if (!continues) {
      forget();  // read it whole again; a read from the start always continues
      continue;
    }
    read_to_ = scanned->end;
    return std::move(scanned->torn_tail);
  }
}

}  // namespace tamsel::ops
