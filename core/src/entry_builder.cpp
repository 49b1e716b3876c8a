#include "tamsel/core/entry_builder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/hash.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/parallel.hpp"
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

// What the append takes from the last entry: its hash (the new entry's parent) and its time (the
// new entry's is never earlier).
struct LastEntry {
  std::string hash;
  std::string time;
};

LastEntry last_of(const LedgerEntry& entry) {
  return LastEntry{entry.entry_hash, entry.timestamp_local};
}

// What the append builds on: the number of complete entries and the last of them, and the signers
// of the chain as checked (see KnownLedger).
struct LedgerState {
  std::uint64_t count = 0;
  std::optional<LastEntry> last;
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

// SHA-256 of a ledger line, as KnownLedger keeps it.
std::string line_sha256(std::string_view line) {
  hash::Sha256 sha;
  sha.update(reinterpret_cast<const unsigned char*>(line.data()), line.size());
  return sha.hex();
}

// Whether the file of `file_size` bytes still ends with the line this process appended last, byte
// for byte: its last `known.last_line_size` bytes before the final line feed, at the start of a line,
// hash as that line did.
bool ends_with_known_line(int fd, off_t file_size, const KnownLedger& known) {
  if (known.last_line_sha256.empty() || file_size < 0) return false;
  const auto size = static_cast<std::uint64_t>(file_size);
  if (known.last_line_size >= size) return false;
  const std::uint64_t begin = size - 1 - known.last_line_size;  // where the line begins
  // Read from the line feed before it, unless it begins the file, to its own final line feed.
  std::uint64_t at = begin == 0 ? 0 : begin - 1;
  constexpr std::size_t kBlock = std::size_t{256} << 10;
  const auto buf = std::make_unique<unsigned char[]>(kBlock);
  hash::Sha256 sha;
  while (at < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
    const ssize_t n = ::pread(fd, buf.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    std::size_t from = 0;
    auto to = static_cast<std::size_t>(n);
    if (at + 1 == begin && begin > 0) {
      if (buf[0] != '\n') return false;
      from = 1;
    }
    if (at + to == size) {
      if (buf[to - 1] != '\n') return false;
      --to;
    }
    if (to > from) sha.update(buf.get() + from, to - from);
    at += static_cast<std::uint64_t>(n);
  }
  return sha.hex() == known.last_line_sha256;
}

// Reads only the end of a ledger this process knows unchanged, and checks its last entry again: the
// line as this process wrote it, byte for byte, or else, read as an entry, the same hash as recorded
// and the hash of its content. Nothing when that does not hold, when the manifest is not at that
// entry, or when a signer's first record in the manifest is gone or names another key; the caller
// then checks the whole ledger.
std::optional<LedgerState> known_end(int fd, off_t file_size, const ProjectPaths& paths,
                                     const KnownLedger& known, const WorkManifest& recorded,
                                     const std::vector<Contributor>& contributors) {
  if (recorded.current_sequence != known.count) return std::nullopt;
  for (const auto& [id, public_key] : known.signers) {
    const Contributor* now = first_record(contributors, id);
    if (now == nullptr || now->public_key != public_key) return std::nullopt;
  }
  if (known.count == 0) return LedgerState{};
  if (recorded.current_head_hash != known.last_hash) return std::nullopt;
  if (ends_with_known_line(fd, file_size, known)) {
    return LedgerState{known.count, LastEntry{known.last_hash, known.last_time}, true, known.signers};
  }
  auto end = store::read_ledger_end(fd, paths.ledger_path);
  if (!end.ok() || !end->last || end->torn_raw || end->unreadable) return std::nullopt;
  const LedgerEntry& last = *end->last;
  if (last.entry_hash != known.last_hash || last.causal_position + 1 != known.count) return std::nullopt;
  auto recomputed = signing::entry_hash(last);
  if (!recomputed.ok() || *recomputed != last.entry_hash) return std::nullopt;
  return LedgerState{known.count, last_of(last), end->ends_with_line_feed, known.signers};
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
    state.last = last_of(chunk.back());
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
                        std::string_view contributor_id, const signing::SigningKey& key, EntryDraft&& draft,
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
  if (auto k = known.unchanged(st))
    state = known_end(fd.get(), st.st_size, paths, *k, recorded, contributors);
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
    entry.parent_entry_hashes.push_back(state->last->hash);
    previous_time = state->last->time;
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
  const std::size_t line_begin = line.size();
  line += entry.serialize();
  line += '\n';
  const std::string_view entry_line(line.data() + line_begin, line.size() - line_begin - 1);

  // Bring the manifest forward from what is on disk now, not from the caller's possibly old copy.
  WorkManifest merged = on_disk ? std::move(*on_disk) : manifest;
  merged.contributors = contributors;
  merged.current_head_hash = entry.entry_hash;
  merged.current_sequence = n + 1;

  // While the line is written and flushed, the new manifest is written and flushed beside the old
  // one, and the line's digest taken for the next append. The manifest is renamed into place only
  // once the line is on the disk, so that it never names an entry a crash could lose.
  std::optional<CoreResult<fsutil::PreparedReplacement>> prepared;
  std::string written_sha256;
  parallel::Beside side([&] {
    prepared.emplace(store::prepare_manifest(paths.manifest_path, merged));
    written_sha256 = line_sha256(entry_line);
  });
  const int append_error = append_durably(fd.get(), st.st_size, line);
  side.wait();
  if (append_error != 0) return append_failure(paths, append_error);
  if (created) flush_folder(paths.history_dir);
  if (auto after = mark_as_written(fd.get())) {
    std::vector<std::pair<std::string, std::string>> signers = std::move(state->signers);
    const Contributor* record = first_record(contributors, contributor_id);
    bool listed = false;
    for (const auto& s : signers) listed = listed || s.first == contributor_id;
    if (record != nullptr && !listed) signers.emplace_back(record->contributor_id, record->public_key);
    KnownLedger written;
    written.count = n + 1;
    written.last_hash = entry.entry_hash;
    written.last_time = entry.timestamp_local;
    written.last_line_size = entry_line.size();
    written.last_line_sha256 = std::move(written_sha256);
    written.signers = std::move(signers);
    known.remember(*after, std::move(written));
  }
  fd.reset();

  manifest = std::move(merged);
  Appended out{std::move(entry), std::nullopt};
  CoreStatus renamed = prepared->ok() ? (*prepared)->commit() : CoreStatus(std::move(*prepared).error());
  if (!renamed.ok()) {
    out.manifest_not_updated =
        std::move(renamed)
            .context(fmt::format("failed to update {}", display_path(paths.manifest_path)))
            .error();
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
