// The registry as the screens show it, read again only when registry.json changes (its size,
// modification time or identity), so that a frame's cost does not grow with the number of
// registered sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/file_stamp.hpp"

namespace tamsel::gui {

class RegistryCache {
 public:
  // The registered sessions in file order; an empty list when the registry cannot be read.
  const std::vector<core::RegistryEntry>& entries();
  // Forgets what was read, so that the next call reads the file.
  void invalidate() { stamp_.reset(); }

 private:
  std::optional<FileStamp> stamp_;
  std::vector<core::RegistryEntry> entries_;
};

}  // namespace tamsel::gui
