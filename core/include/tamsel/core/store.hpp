// The central store: its root, the paths of one project, opening, repairing and initialising
// projects, and the whole-file writers of manifest.json and config.json.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <functional>
#include <optional>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/ledger_entry.hpp"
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

// Writes manifest.json whole (temporary file, flush, rename). Error: Io with `path`.
// Takes no lock: every writer but project initialisation goes through `update_manifest` or the
// ledger append, which hold the ledger lock.
[[nodiscard]] CoreStatus write_manifest(const std::filesystem::path& path, const WorkManifest& manifest);

// Read-modify-write of manifest.json under the ledger lock: reads the file as it is now, lets
// `change` edit it (a failure of `change` writes nothing), writes it whole and returns it.
// Errors: the ledger-lock message, "failed to load {}", "failed to update {}".
[[nodiscard]] Result<WorkManifest> update_manifest(const ProjectPaths& paths,
                                                   const std::function<Status(WorkManifest&)>& change);

}  // namespace store
}  // namespace tamsel::core
