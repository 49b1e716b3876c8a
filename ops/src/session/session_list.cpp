/*
 * Renames and registers sessions, finds project files in a folder, and isolates one file into a
 * new folder of its own as a new session. The manifest holds a session's title and the registry
 * keeps a copy, so a rename writes the manifest first and treats a registry failure as a warning.
 * Isolating makes its checks before it touches the disk, then creates the folder, moves the file
 * and sets up the project there.
 */
#include "tamsel/ops/session/session_list.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "session/registry_edit.hpp"
#include "tamsel/core/daw.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/ops/console.hpp"
#include "tamsel/ops/session/session_name.hpp"

namespace tamsel::ops {

namespace fs = std::filesystem;

Result<std::string> rename_session(const fs::path& folder, const std::string& new_name, const Warn& warn) {
  std::string name(core::utf8::trim_white_space(new_name));
  // Tested after trimming, so a name of spaces alone is refused before the session is opened, and
  // "  Demo " is stored and returned as "Demo".
  if (name.empty()) return Error("session name can't be blank");

  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  const core::ProjectPaths& paths = project.paths;

  // The title changes on the manifest as it is on disk now, under the ledger lock, so that a take
  // appended meanwhile keeps its head.
  {
    auto lock = core::fsutil::acquire_lock_file(paths.ledger_path);
    if (!lock.ok()) {
      return Error(std::move(lock).error()).context(core::store::ledger_lock_message(paths.ledger_path));
    }
    auto current = core::store::load_manifest(paths.manifest_path);
    if (!current.ok()) {
      return Error(std::move(current).error())
          .context("failed to write " + core::display_path(paths.manifest_path));
    }
    current->title = name;
    if (auto written = core::store::write_manifest(paths.manifest_path, *current); !written.ok()) {
      return Error(std::move(written).error())
          .context("failed to write " + core::display_path(paths.manifest_path));
    }
  }

  // The ledger lock ended with the block above, so it is not held while waiting for the registry
  // lock.
  const std::string& work_id = project.manifest.work_id;
  Status cached = detail::edit_registry([&](core::Registry& reg) {
    for (auto& e : reg.projects) {
      if (e.work_id == work_id) {
        e.title = name;
        return true;
      }
    }
    return false;
  });
  // The manifest already has the new title at this point, so the rename stands and only the list
  // may show the old one.
  if (!cached.ok()) {
    warn("WARNING: failed to update this project's cached name in the local registry: " +
         cached.error().chain());
  }
  return name;
}

Result<std::string> add_to_registry(const fs::path& folder, const Warn& warn, const core::Clock& clock) {
  TAMSEL_TRY_ASSIGN(project, Result<core::OpenedProject>(core::store::open_project(folder)));
  const std::string folder_text = core::store::registered_folder_text(folder);
  Status added = detail::edit_registry([&](core::Registry& reg) {
    const std::string& work_id = project.manifest.work_id;
    if (std::any_of(reg.projects.begin(), reg.projects.end(),
                    [&](const core::RegistryEntry& e) { return e.work_id == work_id; })) {
      // A listed work id keeps its entry as it is, even when that entry names another folder;
      // changing the path is relink_session's task.
      return false;
    }
    reg.projects.push_back(core::RegistryEntry{work_id, folder_text, project.manifest.title,
                                               core::timestamp::format_rfc3339(clock.now())});
    return true;
  });
  if (!added.ok()) {
    warn("WARNING: failed to add this project to the local registry: " + added.error().chain());
  }
  return folder_text;
}

namespace {

// The text after the last "." of a file name; none for a name whose only "." is its first
// character, or when that text is not valid UTF-8.
std::optional<std::string> extension_text(const std::string& name) {
  const auto dot = name.rfind('.');
  // "take.v2.als" gives "als" and ".als" gives none, while "take." passes this test and gives an
  // empty extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!core::utf8::is_valid(ext)) return std::nullopt;
  return ext;
}

// Path order: component by component, each by its bytes.
bool path_less(const fs::path& a, const fs::path& b) {
  // Comparing whole strings would put "a-b" before "a/b", because '-' sorts below '/'. By
  // component, "a" comes before "a-b", so "a/b" is first.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

}  // namespace

Result<std::vector<fs::path>> scan_for_sessions(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return Error(core::IoError::from_error_code(ec).text())
        .context("failed to read " + core::display_path(folder));
  }
  std::vector<fs::path> found;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // The link itself is examined, so links are skipped even when they lead to a project file. The
    // separate error code lets one unreadable entry be passed over without ending the scan.
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec || !fs::is_regular_file(st)) continue;
    const auto ext = extension_text(it->path().filename().native());
    if (!ext || !core::daw::daw_name_for_extension(*ext)) continue;
    found.push_back(folder / it->path().filename());
  }
  // A failed step can also end the loop by turning the iterator into the end, so the error is
  // tested again here; otherwise a partial list would pass as complete.
  if (ec) return Error(core::IoError::from_error_code(ec).text());
  std::stable_sort(found.begin(), found.end(), path_less);
  return found;
}

namespace {

bool valid_subfolder_name(const std::string& name) {
  // The name must be a single component, so that joining it to the session folder gives a direct
  // child and not a place elsewhere.
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name != "." && name != "..";
}

// Moves the file `source` into the folder `target_dir`, keeping its name, and says so on standard
// output.
Status move_into_folder(const fs::path& source, const fs::path& target_dir) {
  // A path ending in a separator, such as "takes/", has no file name to keep.
  if (!source.has_filename()) return Error("isolated file has no file name");
  const fs::path target = target_dir / source.filename();
  std::error_code ec;
  // A rename fails across file systems and replaces a file already at the target. isolate_copy
  // avoids the latter by passing a folder it has just made.
  fs::rename(source, target, ec);
  if (ec) {
    return Error(core::IoError::from_error_code(ec).text())
        .context("failed to move " + core::display_path(source) + " to " + core::display_path(target));
  }
  std::printf("Moved %s -> %s\n", core::display_path(source).c_str(), core::display_path(target).c_str());
  // Output to a pipe is buffered, so the flush shows the move before project setup starts.
  std::fflush(stdout);
  return {};
}

}  // namespace

Result<core::InitOutcome> isolate_copy(core::CredentialStore& credentials, const fs::path& folder,
                                       const fs::path& file, const std::optional<std::string>& subfolder_name,
                                       const std::string& contributor_name, bool keep_copies,
                                       const core::Clock& clock) {
  // A relative file is taken from the session folder, not the working directory: "a.als" with
  // folder /music means /music/a.als.
  const fs::path source = file.is_absolute() ? file : folder / file;
  std::error_code ec;
  // A link or a folder is refused with the same message as a missing file, because only the entry
  // itself is examined.
  if (!fs::is_regular_file(fs::symlink_status(source, ec))) {
    return Error("--isolate file " + core::display_path(source) + " does not exist");
  }

  std::string name;
  if (subfolder_name) {
    if (!valid_subfolder_name(*subfolder_name)) {
      return Error("\"" + *subfolder_name +
                   "\" isn't a valid subdirectory name (no slashes, and not \".\" or \"..\")");
    }
    name = *subfolder_name;
  } else {
    const std::string stem = source.stem().native();
    // "Mix 2.als" gets the folder "Mix 2"; a stem that is not valid UTF-8 falls back to "project".
    name = (stem.empty() || !core::utf8::is_valid(stem)) ? "project" : stem;
  }

  const fs::path target_dir = folder / name;
  // Anything under this name counts, a dangling link included, so the move cannot land among
  // existing files. A source without an extension, such as "song", collides with itself here and
  // needs an explicit folder name.
  if (fs::symlink_status(target_dir, ec).type() != fs::file_type::not_found) {
    return Error(core::display_path(target_dir) +
                 " already exists; pass --isolate-dir with a different name");
  }
  // Looking up a missing path can leave its not-found code in `ec`, although that is the wanted
  // outcome here.
  ec.clear();
  fs::create_directories(target_dir, ec);
  if (ec) {
    return Error(core::CoreError::io(target_dir, core::IoError::from_error_code(ec)).to_error())
        .context("failed to create " + core::display_path(target_dir));
  }

  // Nothing is undone from here on: when the project setup below fails, the file stays in the new
  // folder.
  TAMSEL_TRY(move_into_folder(source, target_dir));
  return Result<core::InitOutcome>(
      core::store::init_project(credentials, target_dir, contributor_name, std::nullopt, keep_copies, clock));
}

}  // namespace tamsel::ops
