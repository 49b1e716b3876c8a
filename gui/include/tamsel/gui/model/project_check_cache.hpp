// The health of registered sessions as the lists show them, checked again only when one of the
// files the check reads changes (the folder's pointer file, the central history folder, its ledger or
// its content store: identity, size or modification time) or when an operation has finished. A frame
// then costs a few file-status calls per visible session, not a read of every ledger.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tamsel/core/registry.hpp"

namespace tamsel::gui {

class ProjectCheckCache {
 public:
  // What registry::check_project says of `entry` now.
  const core::ProjectHealth& check(const core::RegistryEntry& entry);
  // Forgets every answer, so that each session is checked again when next shown.
  void invalidate() { slots_.clear(); }
  // How many real checks were made so far (for tests of the cache itself).
  [[nodiscard]] std::uint64_t checks_made() const { return checks_made_; }

 private:
  struct FileStamp {
    bool present = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Slot {
    std::vector<FileStamp> stamps;
    core::ProjectHealth health{core::ProjectHealth::Healthy{}};
  };
  static std::vector<FileStamp> stamps_of(const core::RegistryEntry& entry);

  std::map<std::pair<std::string, std::string>, Slot> slots_;  // by (work id, folder)
  std::uint64_t checks_made_ = 0;
};

}  // namespace tamsel::gui
