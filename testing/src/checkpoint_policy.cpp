/*
 * Edits the checkpoint policy in a project's stored configuration for tests. Both setters pass a
 * small lambda to one helper, which opens the project in the folder and applies the lambda inside
 * update_config.
 */
#include "tamsel/testing/checkpoint_policy.hpp"

#include <functional>

#include "tamsel/core/config.hpp"
#include "tamsel/core/store.hpp"

namespace tamsel::testing {
namespace {

Status change_policy(const std::filesystem::path& folder,
                     const std::function<void(core::CheckpointPolicy&)>& change) {
  TAMSEL_TRY_ASSIGN(project, core::store::open_project(folder));
  TAMSEL_TRY(core::store::update_config(project.paths, [&](core::ProjectConfig& c) -> Status {
    change(c.checkpoint_policy);
    return {};
  }));
  return {};
}

}  // namespace

Status set_checkpoint_mode(const std::filesystem::path& folder, const std::string& mode) {
  return change_policy(folder, [&](core::CheckpointPolicy& p) { p.mode = mode; });
}

// Overwrites both fields: an empty `window` clears a stored collapse window, whereas
// set_checkpoint_mode leaves it as it was.
Status set_checkpoint_policy(const std::filesystem::path& folder, const std::string& mode,
                             std::optional<std::uint32_t> window) {
  return change_policy(folder, [&](core::CheckpointPolicy& p) {
    p.mode = mode;
    p.collapse_window_minutes = window;
  });
}

}  // namespace tamsel::testing
