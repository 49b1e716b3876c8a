#include "tamsel/gui/model/registry_cache.hpp"

#include "tamsel/gui/model/characters_in_use.hpp"

namespace tamsel::gui {

const std::vector<core::RegistryEntry>& RegistryCache::entries() {
  const auto path = core::registry::registry_path();
  const std::optional<FileStamp> now = path ? stamp_of(*path) : std::nullopt;
  if (read_ && *read_ == now) return entries_;
  auto loaded = core::registry::load_entries();
  entries_ = loaded ? std::move(loaded).value() : std::vector<core::RegistryEntry>{};
  characters_ = characters_of_registry(entries_);
  read_ = now;
  return entries_;
}

const std::vector<char32_t>& RegistryCache::characters() {
  (void)entries();
  return characters_;
}

}  // namespace tamsel::gui
