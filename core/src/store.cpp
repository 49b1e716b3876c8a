/*
 * Maps a work id to its files in the per-user store, and creates, opens, updates and repairs those
 * files. project_paths builds the paths from store_root, and the other functions work from the
 * resulting ProjectPaths. Manifest updates and ledger repair take the same lock, keyed on the
 * ledger path, while config updates lock the config path. The manifest's entry count and head hash
 * are the reference that manifest_head_problem checks the ledger against before repair_ledger_tail
 * cuts anything. Opening a project reports a torn last line but leaves the file alone; cutting it
 * is a separate call.
 */
#include "tamsel/core/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/core/uuid.hpp"

namespace tamsel::core::store {
namespace {

// HOME wins when it is set and not empty; otherwise the password database entry of the real user
// id is used. A failed lookup, a missing entry and an empty directory field all give an absent
// result.
std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, so the buffer then falls back to 16384
  // bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 even when the user has no entry, and only `found` tells the two apart.
  // The strings in `pw` point into `buf`, so the folder is copied out before the buffer goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// A store file holding one record; a text that does not read as one is `malformed(path, fault)`.
template <typename T>
CoreResult<T> load_record(const std::filesystem::path& path,
                          CoreError (*malformed)(std::filesystem::path, std::string), std::size_t limit) {
  auto text = fsutil::read_text_file(path, limit);
  // A failed read keeps its own error; `malformed` is applied only to a text that was read but
  // does not deserialize, so callers can tell an absent file from a bad one.
  if (!text.ok()) return std::move(text).error();
  auto record = T::deserialize(*text);
  if (!record.ok()) return malformed(path, record.error().message);
  return std::move(*record);
}

}  // namespace

Result<std::filesystem::path> store_root() {
  // A value that is not valid UTF-8 is passed over as if the variable were unset, and the home
  // folder decides instead.
  if (const char* v = std::getenv("TAMSEL_HOME"); v != nullptr && utf8::is_valid(v)) {
    return std::filesystem::path(v);
  }
  auto home = home_folder();
  if (!home) return Error("could not determine the current user's home directory");
  return std::filesystem::path(*home) / ".tamsel";
}

Result<ProjectPaths> project_paths(const std::filesystem::path& folder, std::string_view work_id) {
  TAMSEL_TRY_ASSIGN(root, store_root());
  // The id becomes one path component under "projects", so separators and the dot names are
  // refused before any path is built. The explicit length 4 keeps the NUL in the searched set; a
  // plain C string would end before it.
  if (work_id.empty() || work_id == "." || work_id == ".." ||
      work_id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return Error(
        fmt::format("work_id \"{}\" cannot name a project's history folder (it must be a single "
                    "plain folder name)",
                    work_id));
  }
  ProjectPaths p;
  p.project_dir = folder;
  p.pointer_path = folder / ".tamsel";
  p.history_dir = root / "projects" / std::string(work_id);
  p.manifest_path = p.history_dir / "manifest.json";
  p.config_path = p.history_dir / "config.json";
  p.ledger_path = p.history_dir / "ledger.jsonl";
  p.objects_dir = p.history_dir / "objects";
  return p;
}

CoreResult<WorkManifest> load_manifest(const std::filesystem::path& path) {
  return load_record<WorkManifest>(path, CoreError::malformed_manifest, fsutil::kRecordFileLimit);
}

// The error code, not the wording, is what is_damaged_history tests, so the message can change
// without affecting callers that branch on this case.
Error damaged_history(const std::filesystem::path& ledger_path, std::string what) {
  return Error(ErrorCode::DamagedHistory,
               fmt::format("the signed history in {} is damaged; nothing is signed on top of it",
                           display_path(ledger_path)),
               {std::move(what)});
}

bool is_damaged_history(const Error& error) {
  return error.is(ErrorCode::DamagedHistory);
}

// Returns a description of the mismatch, or nothing when the ledger holds the manifest's head at
// position current_sequence - 1 with the same hash. A ledger longer than the manifest counts
// passes, because an entry reaches the ledger before the manifest names it.
std::optional<std::string> manifest_head_problem(const WorkManifest& manifest,
                                                 const LedgerAgainstManifest& ledger) {
  const std::uint64_t counted = manifest.current_sequence;
  // With no entries counted there is no head to compare, and returning here also keeps `counted -
  // 1` below from wrapping around.
  if (counted == 0) return std::nullopt;
  const std::string head = manifest.current_head_hash.value_or("(none)");
  if (ledger.count >= counted && ledger.hash_at_head != nullptr && manifest.current_head_hash &&
      *ledger.hash_at_head == *manifest.current_head_hash) {
    return std::nullopt;
  }
  // `from` is the first absent position and must be below `counted`. With 5 counted, 3 held gives
  // "entries #3 to #4 are missing" and 4 held gives "entry #4 is missing".
  auto missing = [&](std::uint64_t from) {
    return from + 1 == counted ? fmt::format("entry #{} is missing", from)
                               : fmt::format("entries #{} to #{} are missing", from, counted - 1);
  };
  const std::string counts = fmt::format("manifest.json counts {} entries (head {})", counted, head);
  if (!ledger.ledger_exists)
    return fmt::format("{}: {}, but ledger.jsonl does not exist", missing(0), counts);
  if (ledger.count < counted) {
    std::string what = fmt::format("{}: {}, but ledger.jsonl holds {} complete ones", missing(ledger.count),
                                   counts, ledger.count);
    if (ledger.unread_last_line) {
      what += fmt::format(", and its last line (line {}) does not read: {}", ledger.unread_last_line->first,
                          ledger.unread_last_line->second);
    }
    return what;
  }
  // Enough entries are present here, so the fault is in the hash at the head position: it differs,
  // or one of the two sides has none.
  return fmt::format(
      "entry #{} is not the manifest's head: {}, but the entry at that position in "
      "ledger.jsonl has the hash {}",
      counted - 1, counts, ledger.hash_at_head ? *ledger.hash_at_head : std::string("(none)"));
}

CoreStatus write_manifest(const std::filesystem::path& path, const WorkManifest& manifest) {
  return fsutil::replace_file(path, manifest.serialize(), fsutil::kPrivateFileMode);
}

CoreResult<fsutil::PreparedReplacement> prepare_manifest(const std::filesystem::path& path,
                                                         const WorkManifest& manifest) {
  return fsutil::prepare_replacement(path, manifest.serialize(), fsutil::kPrivateFileMode);
}

// Runs load, change and write under one lock, so two updaters cannot overwrite each other's
// result. When `change` fails, the function returns before the write and the file stays as it was.
Result<WorkManifest> update_manifest(const ProjectPaths& paths,
                                     const std::function<Status(WorkManifest&)>& change) {
  // The lock is keyed on the ledger path rather than the manifest's, which also keeps an update
  // from running during repair_ledger_tail, where the manifest is read to decide whether a line
  // may be cut.
  auto lock = fsutil::acquire_lock_file(paths.ledger_path);
  if (!lock.ok()) return std::move(lock).context(ledger_lock_message(paths.ledger_path)).error();
  auto manifest = load_manifest(paths.manifest_path);
  if (!manifest.ok()) {
    return std::move(manifest).context(fmt::format("failed to load {}", display_path(paths.manifest_path)));
  }
  TAMSEL_TRY(change(*manifest));
  if (auto w = write_manifest(paths.manifest_path, *manifest); !w.ok()) {
    return std::move(w)
        .context(fmt::format("failed to update {}", display_path(paths.manifest_path)))
        .error();
  }
  return std::move(*manifest);
}

CoreResult<ProjectConfig> load_config(const std::filesystem::path& path) {
  return load_record<ProjectConfig>(path, CoreError::malformed_config, fsutil::kSmallFileLimit);
}

Result<ProjectConfig> update_config(const ProjectPaths& paths,
                                    const std::function<Status(ProjectConfig&)>& change) {
  // Config has its own lock, so changing a setting does not wait for a process that holds the
  // ledger lock. The file is loaded after locking so that `change` starts from the latest saved
  // values.
  auto lock = fsutil::acquire_lock_file(paths.config_path);
  if (!lock.ok()) {
    return std::move(lock)
        .context(fmt::format("failed to acquire the config lock for {}", display_path(paths.config_path)))
        .error();
  }
  auto config = load_config(paths.config_path);
  if (!config.ok())
    return std::move(config).context(fmt::format("failed to load {}", display_path(paths.config_path)));
  TAMSEL_TRY(change(*config));
  if (auto w = config->write_file(paths.config_path); !w.ok()) {
    return std::move(w).context(fmt::format("failed to write {}", display_path(paths.config_path))).error();
  }
  return std::move(*config);
}

// Tightens the store's files without reporting failures. The root is recovered by going two levels
// up from history_dir, so this relies on the root/projects/work_id layout that project_paths
// builds.
void make_store_private(const ProjectPaths& paths) {
  namespace fs = std::filesystem;
  const fs::path projects = paths.history_dir.parent_path();
  const fs::path root = projects.parent_path();
  // An empty root would turn "run" and "registry.json" into names relative to the working
  // directory, touching unrelated files.
  if (!root.empty()) {
    fsutil::make_private(root);
    fsutil::make_private(root / "run");
    fsutil::make_private(root / "registry.json");
    fsutil::make_private(fsutil::lock_path_for(root / "registry.json"));
  }
  fsutil::make_private(projects);
  fsutil::make_private(paths.history_dir);
  for (const fs::path& file : {paths.manifest_path, paths.config_path, paths.ledger_path}) {
    fsutil::make_private(file);
    fsutil::make_private(fsutil::lock_path_for(file));
  }
  if (fsutil::make_private(paths.objects_dir)) {
    std::error_code ec;
    // The error_code overloads keep a listing failure from throwing; the walk just ends. Only
    // direct children of the objects folder are visited.
    for (fs::directory_iterator it(paths.objects_dir, ec), end; !ec && it != end; it.increment(ec)) {
      fsutil::make_private(it->path());
    }
  }
}

namespace {

std::string ledger_read_failure(const ProjectPaths& paths) {
  return fmt::format("failed to read {}", display_path(paths.ledger_path));
}

}  // namespace

// The manifest is loaded before the ledger. An entry appended between the two reads then makes the
// ledger longer, which manifest_head_problem accepts; in the opposite order the manifest could
// count an entry that the ledger snapshot lacks.
Result<OpenedProject> open_project(const std::filesystem::path& folder) {
  TAMSEL_TRY_ASSIGN(head, open_project_head(folder));
  make_store_private(head.paths);
  auto ledger = read_ledger(head.paths.ledger_path);
  if (!ledger.ok()) return std::move(ledger).context(ledger_read_failure(head.paths)).error();
  OpenedProject opened{std::move(head.paths), std::move(head.manifest), std::move(head.config),
                       std::move(ledger->entries), std::move(ledger->torn_tail)};
  return opened;
}

// Reads the three files again from paths already known, without make_store_private, and keeps the
// same order of manifest before ledger as open_project.
Result<OpenedProject> reopen_project(const ProjectPaths& paths) {
  auto manifest = load_manifest(paths.manifest_path);
  if (!manifest.ok()) {
    return std::move(manifest)
        .context(fmt::format("failed to load {}", display_path(paths.manifest_path)))
        .error();
  }
  auto config = load_config(paths.config_path);
  if (!config.ok()) {
    return std::move(config)
        .context(fmt::format("failed to load {}", display_path(paths.config_path)))
        .error();
  }
  auto ledger = read_ledger(paths.ledger_path);
  if (!ledger.ok()) return std::move(ledger).context(ledger_read_failure(paths)).error();
  OpenedProject opened{paths, std::move(*manifest), std::move(*config), std::move(ledger->entries),
                       std::move(ledger->torn_tail)};
  return opened;
}

Result<LedgerScan> scan_project_ledger(const ProjectPaths& paths,
                                       const std::function<void(std::vector<LedgerEntry>&)>& take) {
  auto scan = scan_ledger(paths.ledger_path, take);
  if (!scan.ok()) return std::move(scan).context(ledger_read_failure(paths)).error();
  return std::move(scan).value();
}

// Reads just the end of the ledger instead of loading every entry, and takes the count from the
// manifest unless the last entry shows a higher one.
Result<ProjectSummary> read_summary(const std::filesystem::path& folder) {
  TAMSEL_TRY_ASSIGN(opened, open_project_manifest(folder));
  ProjectSummary summary{std::move(opened.paths), std::move(opened.manifest), 0, std::nullopt};
  summary.entries = summary.manifest.current_sequence;
  const std::filesystem::path& ledger = summary.paths.ledger_path;
  auto opened_ledger = fsutil::open_regular_file(ledger, O_RDONLY);
  if (!opened_ledger.ok()) {
    // A ledger that does not exist is not an error here: the summary keeps the manifest's count
    // and has no last entry time.
    if (opened_ledger.error().source.os_code == ENOENT) return summary;
    return std::move(opened_ledger).context(fmt::format("failed to read {}", display_path(ledger))).error();
  }
  const UniqueFd fd = std::move(opened_ledger).value();
  auto end = read_ledger_end(fd.get(), ledger);
  if (!end.ok())
    return std::move(end).context(fmt::format("failed to read {}", display_path(ledger))).error();
  if (end->unreadable) {
    return Error(fmt::format("failed to read {}", display_path(ledger)),
                 {fmt::format("its last line does not read: {}", *end->unreadable)});
  }
  if (end->last) {
    summary.last_entry_time = end->last->timestamp_local;
    // Positions start at 0, so a last entry at position 7 means 8 entries. If the manifest still
    // says 7, the result is 8; if it says 10, the result stays 10.
    summary.entries = std::max(summary.entries, end->last->causal_position + 1);
  }
  return summary;
}

namespace {

// At most the first 120 characters of a discarded line, then "..." when there were more.
std::string excerpt(std::string_view raw) {
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < raw.size() && chars < 120) {
    // A byte that starts no valid sequence counts as one character, so the loop always advances,
    // and a valid multi-byte character is never split by the cut.
    const std::size_t len = utf8::valid_sequence_length(raw, i);
    i += len == 0 ? 1 : len;
    ++chars;
  }
  if (i >= raw.size()) return std::string(raw);
  return std::string(raw.substr(0, i)) + "...";
}

}  // namespace

// Returns the line that was cut, or nothing when no cut was needed. The project's snapshot only
// decides whether to look; the decision to cut rests on what is read again under the lock.
Result<std::optional<TornTail>> repair_ledger_tail(const OpenedProject& project) {
  if (!project.torn_tail) return std::optional<TornTail>();
  constexpr const char* kContext = "failed to repair truncated ledger tail";
  const std::filesystem::path& ledger = project.paths.ledger_path;

  // The snapshot may have caught another process's append mid-write, and another repair may have
  // run since: decide again from the file as it is under the lock.
  auto lock = fsutil::acquire_lock_file(ledger);
  if (!lock.ok()) return std::move(lock).context(ledger_lock_message(ledger)).error().context(kContext);
  auto text = fsutil::read_text_file(ledger, fsutil::kNoSizeLimit);
  if (!text.ok()) return std::move(text).context(kContext).error();
  auto read = read_ledger_text(*text, ledger);
  if (!read.ok()) return std::move(read).context(kContext).error();
  if (!read->torn_tail) return std::optional<TornTail>();

  // An unterminated line that does not read is an interrupted append only when the manifest's head
  // is among the complete entries before it: the ledger is flushed before the manifest names an
  // entry, so a line the manifest counts was committed, and cutting it would lose it for good.
  auto on_disk = load_manifest(project.paths.manifest_path);
  // If the manifest on disk cannot be loaded, the copy from when the project was opened stands in,
  // so the head check still has something to compare with.
  const WorkManifest& recorded = on_disk.ok() ? *on_disk : project.manifest;
  const std::uint64_t count = read->entries.size();
  // Turns a count into a zero-based position, with 0 handled apart because the subtraction would
  // wrap. In that case manifest_head_problem returns before it looks at the hash.
  const std::uint64_t head_position = recorded.current_sequence == 0 ? 0 : recorded.current_sequence - 1;
  LedgerAgainstManifest held{count, nullptr, true,
                             std::make_pair(read->torn_tail->line_number, read->torn_tail->error)};
  // The hash is borrowed from `read->entries`, so `read` must stay unmoved while `held` is in use.
  // It stays null when the ledger is too short to reach the head.
  if (head_position < count) held.hash_at_head = &read->entries[head_position].entry_hash;
  if (auto problem = manifest_head_problem(recorded, held)) {
    return damaged_history(ledger, std::move(*problem)).context(kContext);
  }

  const std::size_t last_lf = text->rfind('\n');
  // Keeps everything through the last newline. For "A\nB\nxy" the newline is at offset 3, so the
  // file is cut to 4 bytes; with no newline at all, the only line is the torn one and the file
  // becomes empty.
  const off_t cut = last_lf == std::string::npos ? 0 : static_cast<off_t>(last_lf + 1);
  auto opened = fsutil::open_regular_file(ledger, O_WRONLY);
  if (!opened.ok()) return std::move(opened).context(kContext).error();
  const UniqueFd fd = std::move(opened).value();
  int err = 0;
  // The fsync makes the shorter length durable before success is reported. errno is saved at once,
  // since later calls may overwrite it.
  if (::ftruncate(fd.get(), cut) != 0 || ::fsync(fd.get()) != 0) err = errno;
  if (err != 0) return CoreError::io_errno(ledger, err).to_error().context(kContext);
  return std::optional<TornTail>(std::move(read->torn_tail));
}

std::string repair_warning(const TornTail& cut) {
  return fmt::format(
      "WARNING: ledger.jsonl line {} is incomplete ({}) \xE2\x80\x94 this is the signature of a process "
      "killed mid-write. Discarding the partial line and continuing; all prior entries are intact.\n"
      "  raw: {}",
      cut.line_number, cut.error, excerpt(cut.raw));
}

namespace {

// The last named component of a path ("b" for "a/b/" and "a/b/."), absent for a root or "..".
std::optional<std::string> folder_name(const std::filesystem::path& folder) {
  // Each named component replaces the one before, and ".." clears it because the parent's name
  // cannot be read off the text: "a/../b" gives "b", while "a/.." gives nothing.
  std::optional<std::string> last;
  for (const auto& part : folder) {
    const std::string& t = part.native();
    if (t.empty() || t == ".") continue;
    if (t == ".." || part == folder.root_directory() || part == folder.root_name()) {
      last.reset();
    } else {
      last = utf8::lossy(t);
    }
  }
  return last;
}

std::string fs_error_text(const std::error_code& ec) {
  return IoError::from_error_code(ec).text();
}

}  // namespace

// Gives the absolute, normalised text recorded in the registry, so different spellings of a folder
// such as "p", "./p" and "p/" come out the same. Symbolic links are not resolved, and bytes that
// are not UTF-8 are replaced.
std::string registered_folder_text(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  // When the working directory cannot be determined, the path is used as it was given rather than
  // failing.
  if (ec) absolute = folder;
  absolute = absolute.lexically_normal();
  // Normalising keeps a trailing slash, which leaves an empty filename: "/a/b/" becomes "/a/b"
  // here. The root "/" has no relative part and is kept.
  if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
  return utf8::lossy(absolute.native());
}

// Creates the project in an order that matters: history folder, stored key, manifest, config,
// empty ledger, and the pointer last. A failure before the pointer is written leaves the folder
// unmarked, so init can be run again and starts over under a new work id.
Result<InitOutcome> init_project(CredentialStore& credentials, const std::filesystem::path& folder,
                                 std::string_view display_name, std::optional<std::string> title,
                                 bool store_blobs, const Clock& clock) {
  namespace fs = std::filesystem;
  const fs::path pointer_path = folder / ".tamsel";
  if (pointer::has_pointer(folder)) {
    return Error(fmt::format("{} is already a tamsel project (found {})", display_path(folder),
                             display_path(pointer_path)));
  }
  struct stat st {};
  // Recorded before create_directories runs, because afterwards there would be no way to tell
  // whether the folder was already there, which created_folder reports.
  const bool existed = ::stat(folder.c_str(), &st) == 0;
  if (existed && !S_ISDIR(st.st_mode)) {
    return Error(fmt::format("project path {} exists but is not a directory", display_path(folder)));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(fmt::format("failed to create {}", display_path(folder)), {fs_error_text(ec)});

  InitOutcome out;
  out.work_id = uuid::new_v4();
  TAMSEL_TRY_ASSIGN(paths, project_paths(folder, out.work_id));
  if (auto made = fsutil::create_private_folders(paths.history_dir); !made.ok()) {
    return Error(fmt::format("failed to create {}", display_path(paths.history_dir)),
                 {std::move(made).error().source.text()});
  }

  // A missing or blank title falls back to the folder's name, which can itself be absent, for
  // example for "." or "/".
  if (title && !utf8::is_blank(*title)) {
    out.title = std::move(title);
  } else {
    out.title = folder_name(folder);
  }
  signing::GeneratedKey key = signing::generate_key();
  out.contributor_id = uuid::new_v4();
  const std::string now = timestamp::format_rfc3339(clock.now());

  // The private key goes to the credential store before the manifest lists its public half, so a
  // manifest is not written for a contributor whose key could not be saved. Both are tied together
  // by contributor_id.
  if (auto stored = keystore::store_key(credentials, out.contributor_id, key.secret_key.view());
      !stored.ok()) {
    return std::move(stored).context("failed to store private key in OS secure storage").error();
  }

  WorkManifest manifest;
  manifest.schema_version = "0.2";
  manifest.work_id = out.work_id;
  manifest.title = out.title;
  manifest.created_at = now;
  manifest.contributors.push_back(Contributor{out.contributor_id, std::string(display_name), key.public_key,
                                              now, std::nullopt, std::nullopt});
  // Zero matches the empty ledger created below; no head hash is set until there is an entry to
  // name.
  manifest.current_sequence = 0;
  if (auto w = write_manifest(paths.manifest_path, manifest); !w.ok()) {
    return std::move(w).context(fmt::format("failed to write {}", display_path(paths.manifest_path))).error();
  }
  ProjectConfig config = ProjectConfig::default_config();
  config.retention_policy.store_blobs = store_blobs;
  if (auto w = config.write_file(paths.config_path); !w.ok()) {
    return std::move(w).context(fmt::format("failed to write {}", display_path(paths.config_path))).error();
  }
  if (auto t = fsutil::touch_file(paths.ledger_path); !t.ok()) {
    return std::move(t).context(fmt::format("failed to create {}", display_path(paths.ledger_path))).error();
  }
  if (auto w = pointer::write_pointer(paths.pointer_path, out.work_id); !w.ok()) {
    return std::move(w).context(fmt::format("failed to write {}", display_path(paths.pointer_path))).error();
  }

  // The project is already complete on disk at this point, so a registry failure is only a warning
  // on stderr and init still succeeds.
  if (auto added = registry::add_project(out.work_id, registered_folder_text(folder), out.title, clock);
      !added.ok()) {
    const std::string line =
        "WARNING: failed to add this project to the local registry: " + added.error().chain() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  out.history_dir = paths.history_dir;
  out.pointer_path = paths.pointer_path;
  out.project_dir = folder;
  out.created_folder = !existed;
  return out;
}

std::string ledger_lock_message(const std::filesystem::path& ledger_path) {
  return fmt::format(
      "failed to acquire the ledger lock for {} (another tamsel process may be checkpointing this project)",
      display_path(ledger_path));
}

}  // namespace tamsel::core::store
