#include "tamsel/gui/model/registry_cache.hpp"

namespace tamsel::gui {

const std::vector<core::RegistryEntry>& RegistryCache::entries() {
  const auto path = core::registry::registry_path();
  const std::optional<FileStamp> now = path ? stamp_of(*path) : std::nullopt;
  if (read_ && *read_ == now) return entries_;
  auto loaded = core::registry::load_entries();
  entries_ = loaded ? std::move(loaded).value() : std::vector<core::RegistryEntry>{};
  read_ = now;
  return entries_;
}

}  // namespace tamsel::gui
