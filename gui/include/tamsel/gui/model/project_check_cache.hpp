// The health of registered sessions as the lists show them, checked again only when a file whose
// content they show changes (the folder's pointer file or the history's ledger: identity, size or
// modification or change time) or when an operation has finished. Those files are looked at again
// at most every `look_again_after` (a quarter of a second by default), so that most frames cost
// no file-status call at all, and never a read of every ledger.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/file_stamp.hpp"

namespace tamsel::gui {

// One session's check, and for a problem whether it lies in the history rather than the folder.
struct CheckedProject {
  core::ProjectHealth health{core::ProjectHealth::Healthy{}};
  // A problem while the folder is in place with a pointer file that is unreadable or names this
  // session: the history it links to is missing or cannot be read; the folder did not move.
  bool history_unreadable = false;
};

// "Folder moved", or "History unreadable" when the folder is in place but its history is not.
std::string problem_label(const CheckedProject& checked);

class ProjectCheckCache {
 public:
  // What registry::check_project says of `entry` now.
  const core::ProjectHealth& check(const core::RegistryEntry& entry) { return checked(entry).health; }
  // The same, with where a problem lies.
  const CheckedProject& checked(const core::RegistryEntry& entry);
  // Forgets every answer, so that each session is checked again when next shown.
  void invalidate() { slots_.clear(); }
  // How long an answer stands before its files are looked at again (zero: at every call).
  void look_again_after(std::chrono::nanoseconds gap) { look_again_after_ = gap; }
  // How many real checks were made so far (for tests of the cache itself).
  [[nodiscard]] std::uint64_t checks_made() const { return checks_made_; }

 private:
  struct Slot {
    std::vector<std::filesystem::path> files;  // the files whose stamps tell a change
    std::vector<std::optional<FileStamp>> stamps;
    CheckedProject checked;
    std::chrono::steady_clock::time_point looked_at{};
  };
  static std::vector<std::filesystem::path> files_of(const core::RegistryEntry& entry);
  static std::vector<std::optional<FileStamp>> stamps_of(const std::vector<std::filesystem::path>& files);

  // Orders (work id, folder) keys, and finds one without copying the entry's strings.
  struct KeyOrder {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, std::string_view>(a.first, a.second) <
             std::pair<std::string_view, std::string_view>(b.first, b.second);
    }
  };
  std::map<std::pair<std::string, std::string>, Slot, KeyOrder> slots_;  // by (work id, folder)
  std::uint64_t checks_made_ = 0;
  std::chrono::nanoseconds look_again_after_ = std::chrono::milliseconds(250);
};

}  // namespace tamsel::gui
