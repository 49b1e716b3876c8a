// The registry as the screens show it, read again only when registry.json changes (its size,
// modification time or identity), so that a frame's cost does not grow with the number of
// registered sessions.
#pragma once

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
  void invalidate() { read_.reset(); }

 private:
  // The stamp the entries were read under (none inside: the file was missing); none: never read.
  std::optional<std::optional<FileStamp>> read_;
  std::vector<core::RegistryEntry> entries_;
};

}  // namespace tamsel::gui
