// The health of registered sessions as the side panel and the session list show it, read again only
// when a file the check reads has changed (the folder's pointer file, the ledger, the folder of
// saved copies, the history folder) or when an operation has finished. Whether the files changed is
// looked at no more than twice a second per session, so that a frame costs at most a few
// file-status calls per visible row instead of a read of every ledger.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/file_stamp.hpp"

namespace tamsel::gui {

// One session's check, and for a problem whether it lies in the history rather than the folder.
struct CheckedProject {
  core::ProjectHealth health;
  // A problem while the folder is in place with a pointer file that is unreadable or names this
  // session: the history it links to is missing or cannot be read; the folder did not move.
  bool history_unreadable = false;
};

// "Folder moved", or "History unreadable" when the folder is in place but its history is not.
std::string problem_label(const CheckedProject& checked);

class ProjectCheckCache {
 public:
  // The check of `entry` (core::registry::check_project), from the cache while its files are
  // unchanged.
  const CheckedProject& check(const core::RegistryEntry& entry);
  // Forgets every check, so that each is made again when next asked for.
  void invalidate() { cached_.clear(); }

  // How long a check is shown before its files are looked at again.
  static constexpr std::chrono::milliseconds kLookAgainAfter{500};

 private:
  struct Stamp {
    FileStamp pointer;
    FileStamp history;
    FileStamp ledger;
    FileStamp objects;
    bool operator==(const Stamp&) const = default;
  };
  // The files one check reads.
  struct Files {
    std::filesystem::path pointer;
    std::filesystem::path history;
    std::filesystem::path ledger;
    std::filesystem::path objects;
  };
  struct Cached {
    Files files;
    Stamp stamp;
    CheckedProject checked;
    std::chrono::steady_clock::time_point looked_at;
  };
  static Files files_of(const core::RegistryEntry& entry);
  static Stamp stamp_of(const Files& files);

  std::unordered_map<std::string, Cached> cached_;  // by folder and work id
};

}  // namespace tamsel::gui
