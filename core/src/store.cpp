#include "tamsel/core/store.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "store_errors.hpp"
#include "tamsel/core/file_lock.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::core::store {
namespace {

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> store_root() {
  if (const char* v = std::getenv("TAMSEL_HOME"); v != nullptr && utf8::is_valid(v)) {
    return std::filesystem::path(v);
  }
  auto home = home_folder();
  if (!home) return Error("could not determine the current user's home directory");
  return std::filesystem::path(*home) / ".tamsel";
}

Result<ProjectPaths> project_paths(const std::filesystem::path& folder, std::string_view work_id) {
  TAMSEL_TRY_ASSIGN(root, store_root());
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
  auto text = detail::read_text_file(path);
  if (!text.ok()) return std::move(text).error();
  auto manifest = WorkManifest::deserialize(*text);
  if (!manifest.ok()) return CoreError::malformed_manifest(path, manifest.error().message);
  return std::move(*manifest);
}

CoreStatus write_manifest(const std::filesystem::path& path, const WorkManifest& manifest) {
  return fsutil::write_file_atomic(path, manifest.serialize());
}

Result<WorkManifest> update_manifest(const ProjectPaths& paths, const std::function<Status(WorkManifest&)>& change) {
  auto lock = fsutil::acquire_lock_file(paths.ledger_path);
  if (!lock.ok()) return std::move(lock).context(ledger_lock_message(paths.ledger_path)).error();
  auto manifest = load_manifest(paths.manifest_path);
  if (!manifest.ok()) {
    return std::move(manifest).context(fmt::format("failed to load {}", display_path(paths.manifest_path)));
  }
  TAMSEL_TRY(change(*manifest));
  if (auto w = write_manifest(paths.manifest_path, *manifest); !w.ok()) {
    return std::move(w).context(fmt::format("failed to update {}", display_path(paths.manifest_path))).error();
  }
  return std::move(*manifest);
}

std::string ledger_lock_message(const std::filesystem::path& ledger_path) {
  return fmt::format(
      "failed to acquire the ledger lock for {} (another tamsel process may be checkpointing this project)",
      display_path(ledger_path));
}

}  // namespace tamsel::core::store
