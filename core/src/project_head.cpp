#include "tamsel/core/project_head.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "tamsel/core/error.hpp"
#include "tamsel/core/pointer.hpp"

namespace tamsel::core::store {

Result<ProjectManifest> open_project_manifest(const std::filesystem::path& folder) {
  if (!pointer::has_pointer(folder)) {
    const std::string f = display_path(folder);
    return Error(fmt::format(
        "{} is not a tamsel project (run `tamsel init --project {} --contributor-name <name>` first)", f, f));
  }
  TAMSEL_TRY_ASSIGN(ptr, pointer::read_pointer(folder / ".tamsel"));
  TAMSEL_TRY_ASSIGN(paths, project_paths(folder, ptr.work_id));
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
