// The central store: its root, the paths of one project, opening, repairing and initialising
// projects, and the whole-file writers of manifest.json and config.json.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/result.hpp"

namespace tamsel::core {

// The seven paths of one project.
struct ProjectPaths {
  std::filesystem::path project_dir;    // the session folder, exactly as given
  std::filesystem::path pointer_path;   // project_dir / ".tamsel"
  std::filesystem::path history_dir;    // <store root>/projects/<work id>
  std::filesystem::path manifest_path;  // history_dir / "manifest.json"
  std::filesystem::path config_path;    // history_dir / "config.json"
  std::filesystem::path ledger_path;    // history_dir / "ledger.jsonl"
  std::filesystem::path objects_dir;    // history_dir / "objects"

  friend bool operator==(const ProjectPaths&, const ProjectPaths&) = default;
};

// A snapshot of one project taken at opening; later appends and repairs do not change it.
struct OpenedProject {
  ProjectPaths paths;
  WorkManifest manifest;
  ProjectConfig config;
  std::vector<LedgerEntry> entries;   // the complete entries in file order
  std::optional<TornTail> torn_tail;  // an incomplete last line of the ledger
};

// What initialising a project made.
struct InitOutcome {
  std::string work_id;
  std::string contributor_id;
  std::filesystem::path history_dir;
  std::filesystem::path pointer_path;
  std::filesystem::path project_dir;  // exactly as the caller gave it
  std::optional<std::string> title;   // the title written into the manifest
  bool created_folder = false;        // the project folder did not exist before
};

namespace store {

// The store root: TAMSEL_HOME exactly as set (when it is valid UTF-8, even empty), else the home
// folder joined with ".tamsel". Creates nothing.
[[nodiscard]] Result<std::filesystem::path> store_root();

// The paths of the project with `work_id` whose session folder is `folder`. Refuses a work id that
// is not one plain folder name (empty, ".", "..", or holding "/", "\", ":" or a NUL).
[[nodiscard]] Result<ProjectPaths> project_paths(const std::filesystem::path& folder,
                                                 std::string_view work_id);

// Reads manifest.json. Errors: Io, MalformedManifest (both with `path`).
[[nodiscard]] CoreResult<WorkManifest> load_manifest(const std::filesystem::path& path);

// "failed to acquire the ledger lock for {} (another tamsel process may be checkpointing this
// project)": the context of every failure to take a project's ledger lock.
[[nodiscard]] std::string ledger_lock_message(const std::filesystem::path& ledger_path);

// The refusal to write on top of a history that lost or changed entries: "the signed history in {}
// is damaged; nothing is signed on top of it" with `ledger_path`, over `what` (what is wrong and
// where), with the code ErrorCode::DamagedHistory. A watch that meets it stops, and a take signed
// by hand fails, with these words.
[[nodiscard]] Error damaged_history(const std::filesystem::path& ledger_path, std::string what);

// Whether `error` is such a refusal, also under the context its callers added.
[[nodiscard]] bool is_damaged_history(const Error& error);

// What the ledger holds against what the manifest counts: nothing when the manifest counts no entry,
// or when its head is an entry of the ledger (the last one, or an earlier one that a crash between
// the ledger's flush and the manifest's write left as its head); otherwise what is missing or
// changed, in words. `count` is the number of complete entries, `hash_at_head` the stored hash of
// the entry at the manifest's last position when the ledger holds it, `ledger_exists` whether there
// is a ledger file, and `unread_last_line` the line number and fault of an incomplete last line.
struct LedgerAgainstManifest {
  std::uint64_t count = 0;
  const std::string* hash_at_head = nullptr;
  bool ledger_exists = true;
  std::optional<std::pair<std::uint64_t, std::string>> unread_last_line;
};
[[nodiscard]] std::optional<std::string> manifest_head_problem(const WorkManifest& manifest,
                                                               const LedgerAgainstManifest& ledger);

// Writes manifest.json whole (temporary file, flush, rename). Error: Io with `path`.
// Takes no lock: every writer but project initialisation goes through `update_manifest` or the
// ledger append, which hold the ledger lock.
[[nodiscard]] CoreStatus write_manifest(const std::filesystem::path& path, const WorkManifest& manifest);
// write_manifest up to the rename: the text written and flushed under a temporary name, to be
// renamed over manifest.json by `commit`.
[[nodiscard]] CoreResult<fsutil::PreparedReplacement> prepare_manifest(const std::filesystem::path& path,
                                                                       const WorkManifest& manifest);

// Read-modify-write of manifest.json under the ledger lock: reads the file as it is now, lets
// `change` edit it (a failure of `change` writes nothing), writes it whole and returns it.
// Errors: the ledger-lock message, "failed to load {}", "failed to update {}".
[[nodiscard]] Result<WorkManifest> update_manifest(const ProjectPaths& paths,
                                                   const std::function<Status(WorkManifest&)>& change);

// Reads config.json. Errors: Io, MalformedConfig (both with `path`).
[[nodiscard]] CoreResult<ProjectConfig> load_config(const std::filesystem::path& path);

// Read-modify-write of config.json under its own lock (config.json.lock): reads the file as it is
// now, lets `change` edit it (a failure of `change` writes nothing), writes it whole and returns it.
// Errors: "failed to acquire the config lock for {}", "failed to load {}", "failed to write {}".
[[nodiscard]] Result<ProjectConfig> update_config(const ProjectPaths& paths,
                                                  const std::function<Status(ProjectConfig&)>& change);

// Takes the group's and others' permission bits off the store's folders and files of this project
// (stores made before they were created private). Each is looked at and left alone when already
// private; the saved copies only when their folder was not.
void make_store_private(const ProjectPaths& paths);

// Opens the project whose session folder is `folder` (used exactly as given): pointer, paths,
// manifest, configuration and the whole ledger. Takes no lock; an incomplete last ledger line is
// reported in `torn_tail`, never as an error. It writes nothing, but takes the group's and others'
// permission bits off the project's store folders and files that still have them (stores made
// before the store was private).
[[nodiscard]] Result<OpenedProject> open_project(const std::filesystem::path& folder);

// Reads the project at `paths` again as open_project reads it, with the same errors, but without
// its pointer: what an operation that opened the project reads again of the same history.
[[nodiscard]] Result<OpenedProject> reopen_project(const ProjectPaths& paths);

// Reads the ledger of the project at `paths` as open_project reads it, with the same errors, but
// hands its entries to `take` in consecutive chunks, in file order (scan_ledger), so that no more
// than a chunk of the ledger is held at a time. With open_project_head (and make_store_private),
// open_project for a reader that does not keep the entries.
[[nodiscard]] Result<LedgerScan> scan_project_ledger(
    const ProjectPaths& paths, const std::function<void(std::vector<LedgerEntry>&)>& take);

// What a status reply tells of a project, read from its pointer, its manifest and the end of its
// ledger only, however long the ledger is.
struct ProjectSummary {
  ProjectPaths paths;
  WorkManifest manifest;
  // The manifest's count of entries, or the ledger's when its last entry lies beyond it (a crash
  // between the ledger's flush and the manifest's write leaves the manifest behind).
  std::uint64_t entries = 0;
  // The time of the ledger's last complete entry; absent when it has none.
  std::optional<std::string> last_entry_time;
};

// Reads the summary of the project whose session folder is `folder`: the errors of
// open_project_manifest, and "failed to read {}" (the ledger) when the end of the ledger cannot be
// read or its terminated last line does not read. Takes no lock and reads neither config.json nor
// more of the ledger than its last lines.
[[nodiscard]] Result<ProjectSummary> read_summary(const std::filesystem::path& folder);

// Cuts an incomplete last line off the ledger of an opened project and returns what it cut: nothing,
// or the line as read under the lock (its `raw` is exactly the bytes removed). Does nothing when the
// snapshot reports no torn tail. Runs under the ledger lock and reads the ledger again under it, so
// that a line another process is appending at that moment, or has appended since, is never cut.
// Prints nothing: the caller decides what to tell the user (`repair_warning`). Error: "failed to
// repair truncated ledger tail" over the cause.
[[nodiscard]] Result<std::optional<TornTail>> repair_ledger_tail(const OpenedProject& project);

// The two lines that tell a user what a repair cut: "WARNING: ledger.jsonl line N is incomplete
// (...) ..." and "  raw: " with at most the first 120 characters of the discarded text. Joined by
// one line feed, without a final one.
[[nodiscard]] std::string repair_warning(const TornTail& cut);

// The text a session folder is listed under in the registry: its absolute, lexically normal path
// without a trailing separator, so that the entry leads to the folder from any working directory.
[[nodiscard]] std::string registered_folder_text(const std::filesystem::path& folder);

// Makes `folder` a new project, dated by `clock`: work id, history folder, first contributor with a
// new key in the credential store `credentials`, manifest.json, the default config.json (with `store_blobs`),
// an empty ledger.jsonl, the pointer file, and a registry entry holding the folder's absolute path (a failure
// there is only a warning on standard error).
[[nodiscard]] Result<InitOutcome> init_project(CredentialStore& credentials,
                                               const std::filesystem::path& folder,
                                               std::string_view display_name,
                                               std::optional<std::string> title, bool store_blobs,
                                               const Clock& clock = system_clock());

}  // namespace store
}  // namespace tamsel::core
