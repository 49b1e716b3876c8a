#include "tamsel/ops/session/stop_tracking.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

namespace {

// Deletes the entry `name` of the folder open as `folder`, never through a link: a link or a file
// is unlinked, a folder emptied first (its entries the same way) and then removed. A folder lacking
// owner read, write or search permission is given it first. A missing entry is no failure; `err`
// gets the errno of the first failure, `failed` the path it happened at.
void remove_entry_at(int folder, const std::string& name, const fs::path& shown, int& err, fs::path& failed) {
  auto fail = [&](int e, const fs::path& where) {
    if (err == 0) {
      err = e;
      failed = where;
    }
  };
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) fail(errno, shown);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) fail(errno, shown);
    return;
  }
  core::UniqueFd dir(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid() && (errno == EACCES || errno == EPERM)) {
    // When the mode cannot be changed, the second opening fails and says why.
    (void)!::fchmodat(folder, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
    dir.reset(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!dir.valid()) {
    if (errno != ENOENT) fail(errno, shown);
    return;
  }
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(dir.get(), (st.st_mode & 07777) | S_IRWXU);
  std::vector<std::string> names;
  {
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (listing == nullptr) {
      fail(errno, shown);
      return;
    }
    ::rewinddir(listing);
    while (const dirent* ent = ::readdir(listing)) {
      const std::string_view n(ent->d_name);
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(listing);
  }
  for (const std::string& n : names) remove_entry_at(dir.get(), n, shown / n, err, failed);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail(errno, shown);
}

// Deletes `name` in `folder` as remove_tree does; Io with the path of the first failure.
Status remove_tree_at(int folder, const std::string& name, const fs::path& shown) {
  int err = 0;
  fs::path failed;
  remove_entry_at(folder, name, shown, err, failed);
  if (err == 0) return {};
  return Error(core::CoreError::io_errno(failed, err).to_error());
}

}  // namespace

Status remove_tree(const fs::path& folder) {
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  core::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT) return {};
    return Error(core::CoreError::io_errno(folder, errno).to_error());
  }
  return remove_tree_at(dir.get(), folder.filename().string(), folder);
}

namespace {

// The contributors that the manifests of the listed sessions name, each read from the store's
// projects by the session's work id; nothing when one of them names contributors that cannot be
// known (a manifest there that does not read), so that no key is deleted then.
std::optional<std::unordered_set<std::string>> contributors_of_listed(
    int root, const fs::path& root_path, const std::vector<core::RegistryEntry>& listed) {
  std::unordered_set<std::string> named;
  for (const auto& entry : listed) {
    if (!core::store::project_paths(root_path, entry.work_id).ok()) continue;  // no folder can hold it
    const std::string relative = "projects/" + entry.work_id + "/manifest.json";
    auto text =
        core::fsutil::read_text_file_at(root, relative, root_path / relative, core::fsutil::kRecordFileLimit);
    if (!text.ok()) {
      if (text.error().source.os_code == ENOENT) continue;  // no history there: names nobody
      return std::nullopt;
    }
    auto manifest = core::WorkManifest::deserialize(*text);
    if (!manifest.ok()) return std::nullopt;
    for (const auto& c : manifest->contributors) named.insert(c.contributor_id);
  }
  return named;
}

// Deletes the keys of the contributors `manifest` names that no listed session's manifest names
// (`kept`); a key that cannot be deleted only warns.
void delete_keys(core::CredentialStore& credentials, const core::WorkManifest& manifest,
                 const std::unordered_set<std::string>& kept, const Warn& warn) {
  for (const auto& c : manifest.contributors) {
    if (kept.contains(c.contributor_id)) continue;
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

constexpr std::string_view kTaken = ".finishing-";

// The work ids an entry of "removing" may stand for: its name, and for a removal taken over by a
// finisher (".finishing-<pid>-<name>", perhaps taken over again) every text after a "-" of it.
std::vector<std::string> names_of_entry(const std::string& name) {
  std::vector<std::string> out{name};
  if (!name.starts_with(kTaken)) return out;
  for (std::size_t at = name.find('-', kTaken.size() - 1); at != std::string::npos;
       at = name.find('-', at + 1)) {
    out.push_back(name.substr(at + 1));
  }
  return out;
}

// The name a removal had before a finisher took it over: "<name>" of ".finishing-<pid>-<name>".
std::string taken_from(const std::string& name) {
  if (!name.starts_with(kTaken)) return name;
  const std::size_t dash = name.find('-', kTaken.size());
  if (dash == std::string::npos) return name.substr(kTaken.size());
  const std::string_view pid = std::string_view(name).substr(kTaken.size(), dash - kTaken.size());
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos)
    return name.substr(kTaken.size());
  return name.substr(dash + 1);
}

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

void finish_removals(core::CredentialStore& credentials, const Warn& warn) {
  auto root_path = core::store::store_root();
  if (!root_path.ok()) return;
  const fs::path removing_path = *root_path / "removing";
  // Everything below is reached from the store's folder, never through a link.
  const core::UniqueFd root(::open(root_path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return;
  const core::UniqueFd removing(
      ::openat(root.get(), "removing", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!removing.valid()) return;

  std::vector<std::string> leftovers;
  {
    DIR* listing = ::fdopendir(::dup(removing.get()));
    if (listing == nullptr) return;
    while (const dirent* ent = ::readdir(listing)) {
      const std::string_view n(ent->d_name);
      if (n != "." && n != "..") leftovers.emplace_back(n);
    }
    ::closedir(listing);
  }
  if (leftovers.empty()) return;

  // What the list names stays whole: without the list, nothing is finished.
  auto listed = core::registry::load_entries();
  if (!listed.ok()) {
    warn("WARNING: unfinished removals in " + core::display_path(removing_path) +
         " are left for later: " + listed.error().chain());
    return;
  }
  std::unordered_set<std::string> listed_ids;
  for (const auto& entry : *listed) listed_ids.insert(entry.work_id);
  // The contributors the listed sessions name keep their keys; read once, when a key is to go.
  std::optional<std::optional<std::unordered_set<std::string>>> kept;

  // Whether the entry (by its name and the work id its manifest names) is a session's that must
  // stay: one the list names, or one whose history is in the store's projects.
  auto must_stay = [&](const std::string& name, const std::optional<core::WorkManifest>& manifest) {
    std::vector<std::string> ids = names_of_entry(name);
    if (manifest) ids.push_back(manifest->work_id);
    for (const std::string& id : ids) {
      if (listed_ids.contains(id)) return true;
      if (!plain_name(id)) continue;  // no folder of projects can hold it
      struct stat st {};
      const std::string there = "projects/" + id;
      if (::fstatat(root.get(), there.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return true;
    }
    return false;
  };
  // The manifest in the entry open as `dir`, when it reads.
  auto manifest_in = [&](int dir, const fs::path& shown) -> std::optional<core::WorkManifest> {
    auto text = core::fsutil::read_text_file_at(dir, "manifest.json", shown / "manifest.json",
                                                core::fsutil::kRecordFileLimit);
    if (!text.ok()) return std::nullopt;
    auto manifest = core::WorkManifest::deserialize(*text);
    if (!manifest.ok()) return std::nullopt;
    return std::move(*manifest);
  };

  for (const std::string& name : leftovers) {
    // Only folders, never a link: what a link names is not a removal of this store.
    struct stat st {};
    if (::fstatat(removing.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    {
      const core::UniqueFd dir(
          ::openat(removing.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.valid() || must_stay(name, manifest_in(dir.get(), removing_path / name))) continue;
    }
    // Taken over by one rename, so that a stop tracking or another finisher running at the same
    // moment never works on the same folder; then looked at again as taken, in case it changed.
    const std::string taken = std::string(kTaken) + std::to_string(::getpid()) + "-" + taken_from(name);
    if (taken != name && ::renameat(removing.get(), name.c_str(), removing.get(), taken.c_str()) != 0)
      continue;
    const fs::path taken_path = removing_path / taken;
    const core::UniqueFd dir(
        ::openat(removing.get(), taken.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::optional<core::WorkManifest> manifest =
        dir.valid() ? manifest_in(dir.get(), taken_path) : std::nullopt;
    if (!dir.valid() || must_stay(name, manifest) || must_stay(taken, manifest)) {
      // Given back its name, for whoever it belongs to.
      if (taken != name)
        ::renameat2(removing.get(), taken.c_str(), removing.get(), name.c_str(), RENAME_NOREPLACE);
      continue;
    }
    // A manifest that no longer reads means its keys were deleted already.
    if (manifest && !manifest->contributors.empty()) {
      if (!kept) kept = contributors_of_listed(root.get(), *root_path, *listed);
      if (!*kept) {
        warn("WARNING: unfinished removals in " + core::display_path(removing_path) +
             " are left for later: the manifest of a listed session does not read");
        if (taken != name)
          ::renameat2(removing.get(), taken.c_str(), removing.get(), name.c_str(), RENAME_NOREPLACE);
        return;
      }
      delete_keys(credentials, *manifest, **kept, warn);
    }
    if (Status removed = remove_tree_at(removing.get(), taken, taken_path); !removed.ok()) {
      warn("WARNING: failed to remove " + core::display_path(taken_path) + ": " + removed.error().chain());
    }
  }
}

namespace {

// Removes the pointer `pointer` of a session folder only while it names `work_id`: moved aside in one
// rename, read, then deleted, or put back when it names another session (or does not read).
void remove_pointer_of(const fs::path& pointer, const std::string& work_id, const Warn& warn) {
  const fs::path folder = pointer.parent_path().empty() ? fs::path(".") : pointer.parent_path();
  const core::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno != ENOENT) {
      warn("WARNING: failed to remove " + core::display_path(pointer) + ": " + core::errno_text(errno));
    }
    return;
  }
  const std::string name = pointer.filename().string();
  const std::string aside = name + ".leaving-" + std::to_string(::getpid());
  if (::renameat2(dir.get(), name.c_str(), dir.get(), aside.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != ENOENT) {
      warn("WARNING: failed to remove " + core::display_path(pointer) + ": " + core::errno_text(errno));
    }
    return;
  }
  auto text = core::fsutil::read_text_file_at(dir.get(), aside, folder / aside);
  bool names_it = false;
  if (text.ok()) {
    auto read = core::ProjectPointer::deserialize(*text);
    names_it = read.ok() && read->work_id == work_id;
  }
  if (names_it) {
    ::unlinkat(dir.get(), aside.c_str(), 0);
    return;
  }
  // Another session's pointer, written over this one meanwhile: it stays.
  if (::renameat2(dir.get(), aside.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    warn("WARNING: " + core::display_path(pointer) +
         " changed while tracking stopped; the pointer found there is kept as " +
         core::display_path(folder / aside));
  }
}

}  // namespace

// The steps run so that a stop cut short at any point never leaves a listed session without its
// key: the session leaves the list, then its history leaves the store's projects in one rename
// (keeping the manifest that names its keys), then the pointer goes, then the keys, and only then
// are the history's files deleted. What a cut leaves behind is a removal the next stop tracking
// finishes.
Status stop_tracking(core::CredentialStore& credentials, const fs::path& folder, const Warn& warn) {
  // The one reading of the pointer: everything below is named by the work id it gave (the history
  // folder's name), never by a later reading.
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  const auto& paths = project.paths;
  const std::string work_id = paths.history_dir.filename().string();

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

  if (Status dropped = core::registry::remove_project(work_id); !dropped.ok()) {
    warn("WARNING: failed to remove this project from the local registry: " + dropped.error().chain());
  }

  const fs::path leaving = *removing / work_id;
  if (::rename(paths.history_dir.c_str(), leaving.c_str()) != 0 && errno != ENOENT) {
    return Error(core::CoreError::io_errno(paths.history_dir, errno).to_error()).context(failed_history);
  }

  remove_pointer_of(paths.pointer_path, work_id, warn);

  // The keys of contributors that a listed session's manifest names too stay.
  const core::UniqueFd root(::open(removing->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto listed = core::registry::load_entries();
  std::optional<std::unordered_set<std::string>> kept;
  if (root.valid() && listed.ok())
    kept = contributors_of_listed(root.get(), removing->parent_path(), *listed);
  if (kept) {
    delete_keys(credentials, project.manifest, *kept, warn);
  } else {
    // Left with the history in the removals, for a later finisher to delete.
    warn("WARNING: the signing keys of " + core::display_path(paths.history_dir) +
         " are left for later: the list of sessions or a listed session's manifest does not read");
    (void)daemon_client::request_rescan();
    return {};
  }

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
