#include "tamsel/ops/session/storage.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "tamsel/core/blob_store.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/console.hpp"

namespace tamsel::ops {
namespace {

using core::timestamp::Instant;

constexpr std::int64_t kSecondsPerDay = 86'400;

// The entry's time, when its text reads as RFC 3339.
std::optional<Instant> entry_time(const core::LedgerEntry& e) {
  return core::timestamp::parse_rfc3339(e.timestamp_local);
}

void keep_all_refs(const core::LedgerEntry& e, std::set<std::string, std::less<>>& keep) {
  for (const auto& r : e.content_refs) keep.insert(r.sha256_hash);
}

}  // namespace

bool is_object_name(std::string_view name) {
  if (name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<RemovalCandidate> removal_candidates(const std::vector<core::LedgerEntry>& entries,
                                                 const core::RetentionPolicy& policy,
                                                 const std::filesystem::path& objects_dir,
                                                 const Instant& now) {
  if (!policy.purge_blobs_older_than_days) return {};

  // Entry times are read once; a time that does not read stays absent.
  std::vector<std::optional<Instant>> times;
  times.reserve(entries.size());
  for (const auto& e : entries) times.push_back(entry_time(e));

  std::set<std::string, std::less<>> keep;

  // Versions: for every recorded path, the K newest entries that recorded it keep all their copies.
  const std::uint64_t versions = policy.always_keep_latest_versions.value_or(0);
  if (versions > 0) {
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    std::vector<std::string> group_order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      for (const auto& r : entries[i].content_refs) {
        auto [it, inserted] = groups.try_emplace(r.storage.local_path);
        if (inserted) group_order.push_back(r.storage.local_path);
        it->second.push_back(i);
      }
    }
    for (const auto& path : group_order) {
      auto& group = groups[path];
      // Newest first by instant; equal instants keep ledger order; undated entries last.
      std::stable_sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
        const auto& ta = times[a];
        const auto& tb = times[b];
        if (!ta || !tb) return ta.has_value() && !tb.has_value();
        return ta->compare(*tb) > 0;
      });
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(versions, group.size()));
      for (std::size_t k = 0; k < n; ++k) keep_all_refs(entries[group[k]], keep);
    }
  }

  // Age: entries not older than the cutoff, and entries whose time does not read, keep their copies.
  // N days fit easily in 64-bit seconds; a cutoff before any date makes every entry recent.
  const std::int64_t span = static_cast<std::int64_t>(*policy.purge_blobs_older_than_days) * kSecondsPerDay;
  Instant cutoff = now;
  cutoff.seconds = now.seconds - span;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!times[i] || times[i]->compare(cutoff) >= 0) keep_all_refs(entries[i], keep);
  }

  // Object table, in the order content first appears in the ledger.
  std::vector<RemovalCandidate> table;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& e : entries) {
    for (const auto& r : e.content_refs) {
      auto [it, inserted] = index.try_emplace(r.sha256_hash, table.size());
      if (inserted) {
        RemovalCandidate c;
        c.object_name = r.sha256_hash;
        c.byte_size = r.byte_size;
        table.push_back(std::move(c));
      }
      table[it->second].occurrences.emplace_back(e.timestamp_local, r.storage.local_path);
    }
  }

  std::vector<RemovalCandidate> out;
  for (auto& c : table) {
    // Only real object names are offered: a hash text from a damaged ledger never names another file.
    if (!is_object_name(c.object_name)) continue;
    if (core::blob_store::object_file_present(keep, objects_dir, c.object_name)) out.push_back(std::move(c));
  }
  return out;
}

Result<StorageScan> scan_storage(const std::filesystem::path& folder, const core::Clock& clock) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  StorageScan scan;
  TAMSEL_TRY_ASSIGN(bytes, Result<std::uint64_t>(core::fsutil::directory_size(project.paths.objects_dir)));
  scan.objects_bytes = bytes;
  scan.retention_policy = project.config.retention_policy;
  scan.candidates = removal_candidates(project.entries, project.config.retention_policy,
                                       project.paths.objects_dir, clock.now());
  for (const auto& c : scan.candidates) scan.eligible_bytes += c.byte_size;
  return scan;
}

Result<std::uint64_t> remove_saved_copies(const std::filesystem::path& folder,
                                          const std::vector<RemovalCandidate>& candidates,
                                          const std::function<void(const std::string&)>& warn) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  std::uint64_t freed = 0;
  for (const auto& c : candidates) {
    if (!is_object_name(c.object_name)) {
      warn("WARNING: skipped \"" + c.object_name +
           "\": not the name of a saved copy (64 lowercase hexadecimal characters); nothing was deleted for "
           "it");
      continue;
    }
    const auto path = project.paths.objects_dir / c.object_name;
    if (::unlink(path.c_str()) == 0) {
      freed += c.byte_size;
      continue;
    }
    const int err = errno;
    if (err == ENOENT) continue;
    return Error(core::CoreError::io_errno(path, err).to_error());
  }
  return freed;
}

Status save_storage_settings(const std::filesystem::path& folder, const core::RetentionPolicy& policy) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  TAMSEL_TRY(core::store::update_config(project.paths, [&](core::ProjectConfig& on_disk) -> Status {
    on_disk.retention_policy = policy;
    return {};
  }));
  return {};
}

}  // namespace tamsel::ops
