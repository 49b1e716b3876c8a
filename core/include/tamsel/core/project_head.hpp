// Opening a project without its ledger: what a long-lived reader needs to look at again and again
// (whether the folder still holds the session, its identities, its settings, its head) at a cost
// that does not grow with the history.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel/core/config.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::core {

// A project's pointer, paths, manifest and configuration as they were read.
struct ProjectHead {
  ProjectPaths paths;
  WorkManifest manifest;
  ProjectConfig config;
};

// A project's pointer, paths and manifest as they were read.
struct ProjectManifest {
  ProjectPaths paths;
  WorkManifest manifest;
};

namespace store {

// "the folder now belongs to another session ({})" with the work id the pointer names (control
// characters escaped): the words the watcher stops with, and the operations refuse with.
std::string another_session_words(std::string_view pointer_work_id);

// The session that every opening of a project on this thread acts on while one lives: an operation
// started from a row of the list of sessions holds one with the row's work id. The opening reads the
// folder's pointer once; a pointer that names another id is refused ("{folder}: " and
// another_session_words), before anything is read of either session, and the refusal is kept here.
// A pointer that does not read is refused by the opening in any case. Scopes nest; each restores the
// one before it. Neither copied nor moved.
class ExpectedSession {
 public:
  explicit ExpectedSession(std::string work_id);
  ExpectedSession(const ExpectedSession&) = delete;
  ExpectedSession& operator=(const ExpectedSession&) = delete;
  ~ExpectedSession();

  [[nodiscard]] const std::string& work_id() const { return work_id_; }
  // The first opening this scope refused, if any.
  [[nodiscard]] const std::optional<Error>& refusal() const { return refusal_; }

  // The innermost scope of this thread, if any (used by the openings).
  static ExpectedSession* current();
  void refused(const Error& why);

 private:
  std::string work_id_;
  std::optional<Error> refusal_;
  ExpectedSession* outer_;
};

// Opens the project whose session folder is `folder` as open_project does, with the same errors,
// but reads neither its ledger nor anything that grows with the history.
[[nodiscard]] Result<ProjectHead> open_project_head(const std::filesystem::path& folder);

// The same without config.json: the pointer, the central history folder and the manifest.
[[nodiscard]] Result<ProjectManifest> open_project_manifest(const std::filesystem::path& folder);

}  // namespace store
}  // namespace tamsel::core
