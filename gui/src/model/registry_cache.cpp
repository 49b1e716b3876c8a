#include "tamsel/gui/model/registry_cache.hpp"

namespace tamsel::gui {

const std::vector<core::RegistryEntry>& RegistryCache::entries() {
  auto path = core::registry::registry_path();
  const FileStamp now = path ? file_stamp(*path) : FileStamp{};
  if (stamp_ && *stamp_ == now) return entries_;
  auto loaded = core::registry::load_entries();
  entries_ = loaded ? std::move(loaded).value() : std::vector<core::RegistryEntry>{};
  stamp_ = now;
  return entries_;
}

}  // namespace tamsel::gui
