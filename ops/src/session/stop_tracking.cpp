#include "tamsel/ops/session/stop_tracking.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

namespace {

// Gives every folder of the tree (not following links) owner read, write and search permission, so
// that its entries can be listed and deleted.
void open_up_folders(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) open_up_folders(it->path());
  }
}

}  // namespace

Status remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return {};
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    open_up_folders(folder);
    ec.clear();
    fs::remove_all(folder, ec);
    if (!ec) return {};
  }
  return Error(core::CoreError::io(folder, core::IoError::from_error_code(ec)).to_error());
}

namespace {

// Deletes the keys of every contributor `manifest` names; a key that cannot be deleted only warns.
void delete_keys(core::CredentialStore& credentials, const core::WorkManifest& manifest, const Warn& warn) {
  for (const auto& c : manifest.contributors) {
    Status deleted = core::keystore::delete_key(credentials, c.contributor_id);
    if (!deleted.ok()) {
      warn("WARNING: failed to delete key for contributor " + c.display_name + " (" + c.contributor_id +
           ") from OS secure storage: " + deleted.error().chain() + " (you may need to remove it manually)");
    }
  }
}

// The store's folder of histories on their way out: "<store root>/removing", made when missing.
Result<fs::path> removal_folder() {
  TAMSEL_TRY_ASSIGN(root, core::store::store_root());
  fs::path removing = root / "removing";
  if (auto made = core::fsutil::create_private_folders(removing); !made.ok()) {
    return Error(std::move(made).error().to_error())
        .context("failed to make " + core::display_path(removing));
  }
  return removing;
}

}  // namespace

void finish_removals(core::CredentialStore& credentials, const Warn& warn) {
  auto root = core::store::store_root();
  if (!root.ok()) return;
  const fs::path removing = *root / "removing";
  struct stat st {};
  if (::lstat(removing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // What the list names stays whole: without the list, nothing is finished.
  auto listed = core::registry::load_entries();
  if (!listed.ok()) {
    warn("WARNING: unfinished removals in " + core::display_path(removing) +
         " are left for later: " + listed.error().chain());
    return;
  }
  std::unordered_set<std::string> listed_ids;
  for (const auto& entry : *listed) listed_ids.insert(entry.work_id);

  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(removing, ec), end; !ec && it != end; it.increment(ec)) {
    leftovers.push_back(it->path());
  }
  static constexpr std::string_view kTaken = ".finishing-";
  for (const fs::path& left : leftovers) {
    const std::string name = left.filename().string();
    auto manifest = core::store::load_manifest(left / "manifest.json");
    // A folder taken over by a finisher that was cut short passed the checks below already.
    if (!name.starts_with(kTaken)) {
      const std::string work_id = manifest.ok() ? manifest->work_id : name;
      if (listed_ids.contains(work_id) || listed_ids.contains(name)) continue;
      // A history of that work id in the store's projects keeps its keys (so does a work id that
      // is no folder name, which no projects folder can hold: refused by project_paths).
      if (!core::store::project_paths(left, work_id).ok() ||
          ::lstat((*root / "projects" / work_id).c_str(), &st) == 0) {
        continue;
      }
    }
    // Taken over by one rename, so that a stop tracking or another finisher running at the same
    // moment never works on the same folder.
    const fs::path taken = removing / (std::string(kTaken) + std::to_string(::getpid()) + "-" +
                                       (name.starts_with(kTaken) ? name.substr(kTaken.size()) : name));
    if (taken != left && ::rename(left.c_str(), taken.c_str()) != 0) continue;
    // A manifest that no longer reads means its keys were deleted already.
    if (manifest.ok()) delete_keys(credentials, *manifest, warn);
    if (Status removed = remove_tree(taken); !removed.ok()) {
      warn("WARNING: failed to remove " + core::display_path(taken) + ": " + removed.error().chain());
    }
  }
}

// The steps run so that a stop cut short at any point never leaves a listed session without its
// key: the session leaves the list, then its history leaves the store's projects in one rename
// (keeping the manifest that names its keys), then the pointer goes, then the keys, and only then
// are the history's files deleted. What a cut leaves behind is a removal the next stop tracking
// finishes.
Status stop_tracking(core::CredentialStore& credentials, const fs::path& folder, const Warn& warn) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  const auto& paths = project.paths;

  // Wait out a writer appending at this moment; the deletions run without the lock.
  {
    auto lock = core::fsutil::acquire_lock_file(paths.ledger_path);
    if (!lock.ok()) {
      return Error(std::move(lock).error().to_error())
          .context(core::store::ledger_lock_message(paths.ledger_path));
    }
  }

  const std::string failed_history = "failed to remove " + core::display_path(paths.history_dir);
  auto removing = removal_folder();
  if (!removing.ok()) return std::move(removing).error().context(failed_history);
  finish_removals(credentials, warn);

  if (Status dropped = core::registry::remove_project(project.manifest.work_id); !dropped.ok()) {
    warn("WARNING: failed to remove this project from the local registry: " + dropped.error().chain());
  }

  const fs::path leaving = *removing / project.manifest.work_id;
  if (::rename(paths.history_dir.c_str(), leaving.c_str()) != 0 && errno != ENOENT) {
    return Error(core::CoreError::io_errno(paths.history_dir, errno).to_error()).context(failed_history);
  }

  if (::unlink(paths.pointer_path.c_str()) != 0 && errno != ENOENT) {
    return Error(core::CoreError::io_errno(paths.pointer_path, errno).to_error())
        .context("failed to remove " + core::display_path(paths.pointer_path));
  }

  delete_keys(credentials, project.manifest, warn);

  if (Status removed = remove_tree(leaving); !removed.ok()) {
    return std::move(removed).context(failed_history);
  }

  // A watcher that watched this session stops now instead of at its next pass.
  (void)daemon_client::request_rescan();
  return {};
}

Status remove_from_list(std::string_view work_id) {
  TAMSEL_TRY(core::registry::remove_project(work_id));
  (void)daemon_client::request_rescan();
  return {};
}

}  // namespace tamsel::ops
