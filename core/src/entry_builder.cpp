#include "tamsel/core/entry_builder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/uuid.hpp"

namespace tamsel::core::entry_builder {
namespace {

// Appends `bytes` with one write (repeated only for a short write) and flushes them to the disk.
// On any failure the file is cut back to `old_size`, so that a failed append leaves no partial line.
int append_durably(int fd, off_t old_size, std::string_view bytes) {
  int err = fsutil::write_all(fd, bytes.data(), bytes.size());
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0) {
    if (::ftruncate(fd, old_size) == 0) (void)::fsync(fd);
  }
  return err;
}

}  // namespace

std::vector<std::string> contributor_ids(const WorkManifest& manifest) {
  std::vector<std::string> ids;
  ids.reserve(manifest.contributors.size());
  for (const auto& c : manifest.contributors) ids.push_back(c.contributor_id);
  return ids;
}

Result<LedgerEntry> append_entry(const ProjectPaths& paths, WorkManifest& manifest,
                                 std::string_view contributor_id, const signing::SigningKey& key,
                                 EntryDraft draft, const std::vector<std::string>* signer_chosen_from,
                                 const Clock& clock) {
  const std::string ledger_text = display_path(paths.ledger_path);
  auto lock = fsutil::acquire_lock_file(paths.ledger_path);
  if (!lock.ok()) {
    return std::move(lock).context(store::ledger_lock_message(paths.ledger_path)).error();
  }

  auto read = store::read_ledger(paths.ledger_path);
  if (!read.ok()) return std::move(read).context(fmt::format("failed to read {}", ledger_text)).error();
  if (read->torn_tail) {
    return Error(
        "ledger has an unrepaired trailing incomplete line; this should have been handled before appending");
  }
  const std::uint64_t n = read->entries.size();
  if (signer_chosen_from != nullptr) {
    // A manifest that cannot be read here says nothing either way; the append goes on as asked.
    if (auto text = fsutil::read_text_file(paths.manifest_path); text.ok()) {
      if (auto on_disk = WorkManifest::deserialize(*text);
          on_disk.ok() && contributor_ids(*on_disk) != *signer_chosen_from) {
        return Error(std::string(kContributorsChanged));
      }
    }
  }

  LedgerEntry entry;
  entry.entry_id = uuid::new_v4();
  entry.contributor_id = std::string(contributor_id);
  entry.causal_position = n;
  std::optional<std::string_view> previous_time;
  if (n > 0) {
    entry.parent_entry_hashes.push_back(read->entries.back().entry_hash);
    previous_time = read->entries.back().timestamp_local;
  }
  entry.timestamp_local = timestamp::format_rfc3339(timestamp::next_entry_time(previous_time, clock.now()));
  entry.event_type = draft.event_type;
  entry.daw_context = std::move(draft.daw_context);
  entry.content_refs = std::move(draft.content_refs);
  entry.notes = std::move(draft.notes);
  entry.key_rotation = std::move(draft.key_rotation);
  entry.identity_recovery = std::move(draft.identity_recovery);
  read->entries.clear();

  auto hash = signing::entry_hash(entry);
  if (!hash.ok()) return std::move(hash).context("failed to sign ledger entry").error();
  entry.signature = signing::sign_hash(key, *hash);
  entry.entry_hash = std::move(*hash);

  std::string line;
  {
    std::string body = entry.serialize();
    line.reserve(body.size() + 2);
    line = std::move(body);
  }

  UniqueFd fd(::open(paths.ledger_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    return CoreError::io_errno(paths.ledger_path, errno)
        .to_error()
        .context(fmt::format("failed to append to {}", ledger_text));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return CoreError::io_errno(paths.ledger_path, errno)
        .to_error()
        .context(fmt::format("failed to append to {}", ledger_text));
  }
  // A last line without its line feed (written by hand or by another tool) is ended first, so that
  // two entries never share a line.
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  line += '\n';
  if (const int err = append_durably(fd.get(), st.st_size, line); err != 0) {
    return CoreError::io_errno(paths.ledger_path, err)
        .to_error()
        .context(fmt::format("failed to append to {}", ledger_text));
  }
  fd.reset();

  // Bring the manifest forward from what is on disk now, not from the caller's possibly old copy.
  WorkManifest merged = manifest;
  if (auto text = fsutil::read_text_file(paths.manifest_path); text.ok()) {
    if (auto on_disk = WorkManifest::deserialize(*text); on_disk.ok()) {
      merged = std::move(*on_disk);
      for (const auto& c : manifest.contributors) {
        bool known = false;
        for (const auto& d : merged.contributors) known = known || d.contributor_id == c.contributor_id;
        if (!known) merged.contributors.push_back(c);
      }
    }
  }
  merged.current_head_hash = entry.entry_hash;
  merged.current_sequence = n + 1;
  manifest = std::move(merged);
  if (auto w = store::write_manifest(paths.manifest_path, manifest); !w.ok()) {
    return std::move(w)
        .context(fmt::format("failed to update {}", display_path(paths.manifest_path)))
        .error();
  }
  return entry;
}

}  // namespace tamsel::core::entry_builder
