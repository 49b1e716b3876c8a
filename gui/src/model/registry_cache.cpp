#include "tamsel/gui/model/registry_cache.hpp"

namespace tamsel::gui {

const std::vector<core::RegistryEntry>& RegistryCache::entries() {
  const auto path = core::registry::registry_path();
  const std::optional<FileStamp> now = path ? stamp_of(*path) : std::nullopt;
  if (read_ && *read_ == now) return entries_;
  auto loaded = core::registry::load_entries();
  if (loaded.ok()) {
    entries_ = std::move(loaded).value();
    unreadable_.reset();
  } else {
    entries_.clear();
    unreadable_ = loaded.error().chain();
  }
  read_ = now;
  return entries_;
}

const std::optional<std::string>& RegistryCache::unreadable() {
  (void)entries();
  return unreadable_;
}

std::optional<RegistryProblem> RegistryCache::problem() {
  const std::optional<std::string>& why = unreadable();
  if (!why) return std::nullopt;
  return RegistryProblem{std::string(kRegistryUnreadable), *why,
                         *why + "\n\n" + std::string(kRegistryUnreadableNote)};
}

std::optional<std::string> registered_work_id(const std::vector<core::RegistryEntry>& entries,
                                              std::string_view folder) {
  for (const auto& e : entries) {
    if (e.project_path == folder) return e.work_id;
  }
  return std::nullopt;
}

}  // namespace tamsel::gui
