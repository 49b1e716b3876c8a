// The registry as the screens show it, read again only when registry.json changes (its size,
// modification time or identity), so that a frame's cost does not grow with the number of
// registered sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tamsel/core/registry.hpp"

namespace tamsel::gui {

class RegistryCache {
 public:
  // The registered sessions in file order; an empty list when the registry cannot be read.
  const std::vector<core::RegistryEntry>& entries();
  // Forgets what was read, so that the next call reads the file.
  void invalidate() { stamp_.reset(); }

 private:
  struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> stamp_;
  std::vector<core::RegistryEntry> entries_;
};

}  // namespace tamsel::gui
