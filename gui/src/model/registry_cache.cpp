#include "tamsel/gui/model/registry_cache.hpp"

#include <sys/stat.h>

namespace tamsel::gui {

const std::vector<core::RegistryEntry>& RegistryCache::entries() {
  Stamp now;
  auto path = core::registry::registry_path();
  struct stat st {};
  if (path && ::stat(path->c_str(), &st) == 0) {
    now = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
           st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
           st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
  }
  if (stamp_ && *stamp_ == now) return entries_;
  auto loaded = core::registry::load_entries();
  entries_ = loaded ? std::move(loaded).value() : std::vector<core::RegistryEntry>{};
  stamp_ = now;
  return entries_;
}

}  // namespace tamsel::gui
