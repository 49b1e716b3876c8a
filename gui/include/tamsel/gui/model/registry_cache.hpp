// The registry as the screens show it, read again only when registry.json changes (its size,
// modification time or identity), so that a frame's cost does not grow with the number of
// registered sessions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/file_stamp.hpp"

namespace tamsel::gui {

// What the overview and the side panel say of a registry that exists but does not read (cut short,
// not JSON, a FIFO in its place): it is a problem, never an empty list of sessions. `why` is the
// error's chain; the hover text adds what the problem means.
inline constexpr std::string_view kRegistryUnreadable = "The list of sessions can't be read";
inline constexpr std::string_view kRegistryUnreadableNote =
    "Nothing is written over it while it can't be read, and no session's signed history is touched. "
    "Once it reads again, your sessions are listed as before.";
struct RegistryProblem {
  std::string title;
  std::string why;
  std::string hover;
  friend bool operator==(const RegistryProblem&, const RegistryProblem&) = default;
};

class RegistryCache {
 public:
  // The registered sessions in file order; an empty list when the registry cannot be read.
  const std::vector<core::RegistryEntry>& entries();
  // Why the registry cannot be read (the error's chain), as of the same look at its file as
  // entries(); none when it read, or when there is none yet.
  const std::optional<std::string>& unreadable();
  // The problem the screens show while the registry does not read.
  std::optional<RegistryProblem> problem();
  // Forgets what was read, so that the next call reads the file.
  void invalidate() { read_.reset(); }

 private:
  // The stamp the entries were read under (none inside: the file was missing); none: never read.
  std::optional<std::optional<FileStamp>> read_;
  std::vector<core::RegistryEntry> entries_;
  std::optional<std::string> unreadable_;
};

// The work id under which `folder` is registered: the first entry whose folder equals it byte for
// byte; none when no entry does.
std::optional<std::string> registered_work_id(const std::vector<core::RegistryEntry>& entries,
                                              std::string_view folder);

}  // namespace tamsel::gui
