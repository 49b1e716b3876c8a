// Opening a project without its ledger: what a long-lived reader needs to look at again and again
// (whether the folder still holds the session, its identities, its settings, its head) at a cost
// that does not grow with the history.
#pragma once

#include <filesystem>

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

// Opens the project whose session folder is `folder` as open_project does, with the same errors,
// but reads neither its ledger nor anything that grows with the history.
[[nodiscard]] Result<ProjectHead> open_project_head(const std::filesystem::path& folder);

// The same without config.json: the pointer, the central history folder and the manifest.
[[nodiscard]] Result<ProjectManifest> open_project_manifest(const std::filesystem::path& folder);

}  // namespace store
}  // namespace tamsel::core
