/*
 * Opens a project folder by following its pointer to the central history directory and loading the
 * manifest there, and for open_project_head the config as well. The work id is read once and names
 * the paths used afterwards. A caller can put an ExpectedSession on the stack beforehand; opening
 * a folder on that thread whose pointer names another id is then refused, and the refusal is also
 * kept in that object.
 */
#include "tamsel/core/project_head.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "tamsel/core/error.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::core::store {

namespace {

thread_local ExpectedSession* t_expected = nullptr;

}  // namespace

std::string another_session_words(std::string_view pointer_work_id) {
  return fmt::format("the folder now belongs to another session ({})",
                     utf8::escape_controls(pointer_work_id));
}

// Objects nest per thread: each remembers the one that was current before it, and the destructor
// puts that one back. They must therefore be destroyed in reverse order of creation, on the thread
// that created them.
ExpectedSession::ExpectedSession(std::string work_id) : work_id_(std::move(work_id)), outer_(t_expected) {
  t_expected = this;
}

ExpectedSession::~ExpectedSession() {
  t_expected = outer_;
}

ExpectedSession* ExpectedSession::current() {
  return t_expected;
}

// The first refusal is kept; later ones do not overwrite it.
void ExpectedSession::refused(const Error& why) {
  if (!refusal_) refusal_ = why;
}

Result<ProjectManifest> open_project_manifest(const std::filesystem::path& folder) {
  if (!pointer::has_pointer(folder)) {
    const std::string f = display_path(folder);
    return Error(fmt::format(
        "{} is not a tamsel project (run `tamsel init --project {} --contributor-name <name>` first)", f, f));
  }
  // The one reading of the pointer: everything the caller does from here on is named by this id.
  TAMSEL_TRY_ASSIGN(ptr, pointer::read_pointer(folder / ".tamsel"));
  // With no ExpectedSession on this thread, whatever id the pointer names is accepted.
  if (ExpectedSession* expected = ExpectedSession::current();
      expected != nullptr && ptr.work_id != expected->work_id()) {
    Error refusal(fmt::format("{}: {}", display_path(folder), another_session_words(ptr.work_id)));
    expected->refused(refusal);
    return refusal;
  }
  TAMSEL_TRY_ASSIGN(paths, project_paths(folder, ptr.work_id));
  // Checked before the manifest is loaded, so that a missing history directory gets its own
  // explanation instead of a plain load error.
  struct stat st {};
  if (::stat(paths.history_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error(
        fmt::format("{} points to tamsel history at {} (work_id {}), but that central directory doesn't "
                    "exist. This usually "
                    "means ~/.tamsel was moved, deleted, or wasn't restored along with this project folder "
                    "from a backup. If "
                    "you have an exported bundle for this project, verify it directly with `tamsel verify "
                    "--bundle <file>`.",
                    display_path(paths.pointer_path), display_path(paths.history_dir), ptr.work_id));
  }
  auto manifest = load_manifest(paths.manifest_path);
  if (!manifest.ok()) {
    return std::move(manifest)
        .context(fmt::format("failed to load {}", display_path(paths.manifest_path)))
        .error();
  }
  return ProjectManifest{std::move(paths), std::move(*manifest)};
}

Result<ProjectHead> open_project_head(const std::filesystem::path& folder) {
  TAMSEL_TRY_ASSIGN(opened, open_project_manifest(folder));
  // These names refer to the parts of opened, so the moves in the return statement empty opened
  // without copying.
  auto& [paths, manifest] = opened;
  auto config = load_config(paths.config_path);
  if (!config.ok()) {
    return std::move(config)
        .context(fmt::format("failed to load {}", display_path(paths.config_path)))
        .error();
  }
  return ProjectHead{std::move(paths), std::move(manifest), std::move(*config)};
}

}  // namespace tamsel::core::store
