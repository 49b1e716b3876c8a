/*
 * Holds one lock across the read, the change and the write, so that two edits made this way cannot
 * lose each other's work.
 */
#include "session/registry_edit.hpp"

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"

namespace tamsel::ops::detail {

Status edit_registry(const std::function<bool(core::Registry&)>& change) {
  TAMSEL_TRY_ASSIGN(path, core::registry::registry_path());
  auto lock = core::fsutil::acquire_lock_file(path);
  if (!lock.ok()) return Error(std::move(lock).error()).context("failed to acquire the registry lock");
  auto registry = core::registry::read_registry(path);
  if (!registry.ok())
    return Error(std::move(registry).error()).context("failed to load " + core::display_path(path));
  // A declined change leaves the file unwritten and still counts as success, so the status does
  // not tell whether an entry matched.
  if (!change(*registry)) return {};
  if (auto written = core::registry::write_registry(path, *registry); !written.ok()) {
    return Error(std::move(written).error()).context("failed to write " + core::display_path(path));
  }
  return {};
}

}  // namespace tamsel::ops::detail
