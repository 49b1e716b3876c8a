#include "tamsel/core/entry_builder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/core/verify.hpp"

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

// ---------------------------------------------------------------------------------------------
// The state of the ledger under the lock.

// What the append builds on: the number of complete entries and the last of them, and the signers
// of the chain as checked (see KnownLedger).
struct LedgerState {
  std::uint64_t count = 0;
  std::optional<LedgerEntry> last;
  bool ends_with_line_feed = true;
  std::vector<std::pair<std::string, std::string>> signers;
};

// The contributors manifest.json holds after the append: those of the file as it is now, then those
// of the caller's record that the file lacks (a new key's contributor, added by the caller before
// the entry that introduces it). The chain is checked against them.
std::vector<Contributor> contributors_after(const std::optional<WorkManifest>& on_disk,
                                            const WorkManifest& callers) {
  if (!on_disk) return callers.contributors;
  std::vector<Contributor> out = on_disk->contributors;
  std::unordered_set<std::string_view> listed;
  for (const auto& d : on_disk->contributors) listed.insert(d.contributor_id);
  for (const auto& c : callers.contributors) {
    if (!listed.contains(c.contributor_id)) out.push_back(c);
  }
  return out;
}

// The first record of each id, as the chain check finds them.
const Contributor* first_record(const std::vector<Contributor>& contributors, std::string_view id) {
  for (const auto& c : contributors) {
    if (c.contributor_id == id) return &c;
  }
  return nullptr;
}

Error refusal(const ProjectPaths& paths, std::string what) {
  return store::damaged_history(paths.ledger_path, std::move(what));
}

constexpr const char* kTornTail =
    "ledger has an unrepaired trailing incomplete line; this should have been handled before appending";

// Reads only the end of a ledger this process knows unchanged, and checks its last entry again:
// the same hash as recorded, and the hash of its content. Nothing when that does not hold, when the
// manifest is not at that entry, or when a signer's first record in the manifest is gone or names
// another key; the caller then checks the whole ledger.
std::optional<LedgerState> known_end(int fd, const ProjectPaths& paths, const KnownLedger& known,
                                     const WorkManifest& recorded,
                                     const std::vector<Contributor>& contributors) {
  if (recorded.current_sequence != known.count) return std::nullopt;
  for (const auto& [id, public_key] : known.signers) {
    const Contributor* now = first_record(contributors, id);
    if (now == nullptr || now->public_key != public_key) return std::nullopt;
  }
  if (known.count == 0) return LedgerState{};
  if (recorded.current_head_hash != known.last_hash) return std::nullopt;
  auto end = store::read_ledger_end(fd, paths.ledger_path);
  if (!end.ok() || !end->last || end->torn_raw || end->unreadable) return std::nullopt;
  const LedgerEntry& last = *end->last;
  if (last.entry_hash != known.last_hash || last.causal_position + 1 != known.count) return std::nullopt;
  auto recomputed = signing::entry_hash(last);
  if (!recomputed.ok() || *recomputed != last.entry_hash) return std::nullopt;
  return LedgerState{known.count, std::move(end->last), end->ends_with_line_feed, known.signers};
}

// Reads the whole ledger in chunks and makes the chain check on them as they come (positions, links,
// payloads, who may sign, keys, hashes and signatures, on every core), against `contributors`; then
// compares the manifest's head with the ledger.
Result<LedgerState> checked_whole(int fd, const ProjectPaths& paths, const WorkManifest& recorded,
                                  const std::vector<Contributor>& contributors) {
  verify::ChainCheck chain(contributors);
  LedgerState state;
  std::optional<std::string> hash_at_head;
  const std::uint64_t head_position = recorded.current_sequence == 0 ? 0 : recorded.current_sequence - 1;
  auto scan = store::scan_ledger(fd, paths.ledger_path, [&](std::vector<LedgerEntry>& chunk) {
    if (recorded.current_sequence > 0 && head_position >= state.count &&
        head_position < state.count + chunk.size()) {
      hash_at_head = chunk[head_position - state.count].entry_hash;
    }
    state.count += chunk.size();
    state.last = chunk.back();
    chain.add(std::move(chunk));
  });
  if (!scan.ok()) {
    return std::move(scan).context(fmt::format("failed to read {}", display_path(paths.ledger_path))).error();
  }
  if (chain.report().issue) return refusal(paths, chain.report().issue->fmt());
  for (const auto& c : chain.signers()) state.signers.emplace_back(c.contributor_id, c.public_key);
  state.ends_with_line_feed = scan->size == 0 || scan->ends_with_line_feed;

  store::LedgerAgainstManifest held{state.count, hash_at_head ? &*hash_at_head : nullptr, true, std::nullopt};
  if (scan->torn_tail) held.unread_last_line.emplace(scan->torn_tail->line_number, scan->torn_tail->error);
  if (auto problem = store::manifest_head_problem(recorded, held)) return refusal(paths, std::move(*problem));
  if (scan->torn_tail) return Error(kTornTail);
  return state;
}

// The manifest as it is on disk now, when it reads.
std::optional<WorkManifest> manifest_on_disk(const ProjectPaths& paths) {
  auto text = fsutil::read_text_file(paths.manifest_path, fsutil::kRecordFileLimit);
  if (!text.ok()) return std::nullopt;
  auto read = WorkManifest::deserialize(*text);
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

// The file's stamps after this process wrote it, for the next append to tell whether anyone wrote
// it since. Stamps come from a clock that moves in ticks of a few milliseconds, so a write made by
// someone else within the same tick would leave them as they are; the modification time is
// therefore moved one nanosecond past the tick, a time no write ever gives a file, and any later
// write sets it back onto a tick. Nothing when the stamps cannot be had.
std::optional<struct stat> mark_as_written(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (times[1].tv_nsec < 999'999'999) {
    ++times[1].tv_nsec;
    if (::futimens(fd, times) != 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  }
  return st;
}

// Makes a newly created ledger's name durable before the manifest names an entry in it.
void flush_folder(const std::filesystem::path& folder) {
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
}

Error append_failure(const ProjectPaths& paths, int err) {
  return CoreError::io_errno(paths.ledger_path, err)
      .to_error()
      .context(fmt::format("failed to append to {}", display_path(paths.ledger_path)));
}

}  // namespace

std::vector<std::string> contributor_ids(const WorkManifest& manifest) {
  std::vector<std::string> ids;
  ids.reserve(manifest.contributors.size());
  for (const auto& c : manifest.contributors) ids.push_back(c.contributor_id);
  return ids;
}

Result<Appended> append(KnownLedgers& known, const ProjectPaths& paths, WorkManifest& manifest,
                        std::string_view contributor_id, const signing::SigningKey& key, EntryDraft draft,
                        const std::vector<std::string>* signer_chosen_from, const Clock& clock) {
  auto lock = fsutil::acquire_lock_file(paths.ledger_path);
  if (!lock.ok()) {
    return std::move(lock).context(store::ledger_lock_message(paths.ledger_path)).error();
  }

  // The manifest as it is now. One that cannot be read says nothing about the contributors, and the
  // caller's record (read from it earlier) stands in for its head.
  std::optional<WorkManifest> on_disk = manifest_on_disk(paths);
  const WorkManifest& recorded = on_disk ? *on_disk : manifest;

  auto opened = fsutil::open_regular_file(paths.ledger_path, O_RDWR | O_APPEND);
  UniqueFd fd;
  bool created = false;
  if (opened.ok()) {
    fd = std::move(opened).value();
  } else {
    if (opened.error().source.os_code != ENOENT) {
      return std::move(opened)
          .context(fmt::format("failed to append to {}", display_path(paths.ledger_path)))
          .error();
    }
    // No ledger: only a manifest that counts no entry may start one.
    if (auto problem = store::manifest_head_problem(
            recorded, store::LedgerAgainstManifest{0, nullptr, false, std::nullopt})) {
      return refusal(paths, std::move(*problem));
    }
    auto made = fsutil::open_regular_file(paths.ledger_path, O_RDWR | O_APPEND | O_CREAT, 0600);
    if (!made.ok()) {
      return std::move(made)
          .context(fmt::format("failed to append to {}", display_path(paths.ledger_path)))
          .error();
    }
    fd = std::move(made).value();
    created = true;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return append_failure(paths, errno);

  const std::vector<Contributor> contributors = contributors_after(on_disk, manifest);
  std::optional<LedgerState> state;
  if (auto k = known.unchanged(st)) state = known_end(fd.get(), paths, *k, recorded, contributors);
  if (!state) {
    known.forget(st);
    TAMSEL_TRY_ASSIGN(whole, checked_whole(fd.get(), paths, recorded, contributors));
    state = std::move(whole);
  }

  if (signer_chosen_from != nullptr && on_disk && contributor_ids(*on_disk) != *signer_chosen_from) {
    return Error(ErrorCode::ContributorsChanged, std::string(kContributorsChanged));
  }

  const std::uint64_t n = state->count;
  LedgerEntry entry = std::move(draft);
  entry.entry_id = uuid::new_v4();
  entry.contributor_id = std::string(contributor_id);
  entry.causal_position = n;
  entry.parent_entry_hashes.clear();
  std::optional<std::string_view> previous_time;
  if (state->last) {
    entry.parent_entry_hashes.push_back(state->last->entry_hash);
    previous_time = state->last->timestamp_local;
  }
  entry.timestamp_local = timestamp::format_rfc3339(timestamp::next_entry_time(previous_time, clock.now()));

  auto hash = signing::entry_hash(entry);
  if (!hash.ok()) return std::move(hash).context("failed to sign ledger entry").error();
  entry.signature = signing::sign_hash(key, *hash);
  entry.entry_hash = std::move(*hash);

  std::string line;
  // A last line without its line feed (written by hand or by another tool) is ended first, so that
  // two entries never share a line.
  if (st.st_size > 0 && !state->ends_with_line_feed) line += '\n';
  line += entry.serialize();
  line += '\n';
  if (const int err = append_durably(fd.get(), st.st_size, line); err != 0) return append_failure(paths, err);
  if (created) flush_folder(paths.history_dir);
  if (auto after = mark_as_written(fd.get())) {
    std::vector<std::pair<std::string, std::string>> signers = std::move(state->signers);
    const Contributor* record = first_record(contributors, contributor_id);
    bool listed = false;
    for (const auto& s : signers) listed = listed || s.first == contributor_id;
    if (record != nullptr && !listed) signers.emplace_back(record->contributor_id, record->public_key);
    known.remember(*after, n + 1, entry.entry_hash, std::move(signers));
  }
  fd.reset();

  // Bring the manifest forward from what is on disk now, not from the caller's possibly old copy.
  WorkManifest merged = on_disk ? std::move(*on_disk) : manifest;
  merged.contributors = contributors;
  merged.current_head_hash = entry.entry_hash;
  merged.current_sequence = n + 1;
  manifest = std::move(merged);
  Appended out{std::move(entry), std::nullopt};
  if (auto w = store::write_manifest(paths.manifest_path, manifest); !w.ok()) {
    out.manifest_not_updated =
        std::move(w).context(fmt::format("failed to update {}", display_path(paths.manifest_path))).error();
  }
  return out;
}

Result<LedgerEntry> append_entry(KnownLedgers& known, const ProjectPaths& paths, WorkManifest& manifest,
                                 std::string_view contributor_id, const signing::SigningKey& key,
                                 EntryDraft draft, const std::vector<std::string>* signer_chosen_from,
                                 const Clock& clock) {
  TAMSEL_TRY_ASSIGN(appended, append(known, paths, manifest, contributor_id, key, std::move(draft),
                                     signer_chosen_from, clock));
  if (appended.manifest_not_updated) return std::move(*appended.manifest_not_updated);
  return std::move(appended.entry);
}

}  // namespace tamsel::core::entry_builder
