// The session the application shows on its page, as the screens that show it read it: the session
// page, its header and the dialogs over it are handed this, never the application object. It only
// points into what the application holds, for the frame it was made in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/session_loader.hpp"

namespace tamsel::gui {

struct ShownSession {
  // The session, when it opened; else the text of the error opening it gave (both null before the
  // first read was put on show).
  const core::OpenedProject* project = nullptr;
  const std::string* error = nullptr;
  // What the page derived from it; null before the first read was put on show.
  const PageCache* cache = nullptr;
  // Whether this computer holds a signing key of one of its contributors (none: not answered yet).
  std::optional<bool> has_key;
  // Whether the watcher watches it (none: not answered yet).
  std::optional<bool> watched;

  // Whether the page of `folder` has its session (or its error) to show.
  [[nodiscard]] bool shown(const std::string& folder) const {
    return (project != nullptr || error != nullptr) && cache != nullptr && cache->folder == folder;
  }
  // How many entries its history has (its index's count; a project a caller opened with its
  // entries: theirs).
  [[nodiscard]] std::size_t entries() const {
    if (project == nullptr) return 0;
    if (!project->entries.empty()) return project->entries.size();
    return cache != nullptr ? cache->history.entries() : 0;
  }
};

}  // namespace tamsel::gui
