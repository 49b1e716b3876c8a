// Session folders that lie beside the tracked ones but are not tracked: every folder one level
// under a tracked session's parent that holds a DAW project file, unless it is tracked itself
// (however the registry spells its path) or the user chose to ignore it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/registry.hpp"

namespace tamsel::gui::overview {

// What the found-on-this-machine card says above its rows.
inline constexpr std::string_view kFoundIntro =
    "Session folders Tamsel recognized but isn't signing. Anything made in them has no record behind it.";

struct FoundFolder {
  std::string path;                // display text; exactly what "Ignore" stores and compares
  std::string name;                // the path's last component (empty when it has none)
  std::string last_touched;        // relative time of the newest project file's change, or "unknown time"
  std::optional<std::string> daw;  // the DAW of the folder's first project file
  friend bool operator==(const FoundFolder&, const FoundFolder&) = default;
};

struct FoundScan {
  std::vector<FoundFolder> found;      // by name, byte order
  bool coverage_available = false;     // some tracked folder's parent could be listed
  std::uint64_t compared_folders = 0;  // tracked sessions plus found folders, when available
  friend bool operator==(const FoundScan&, const FoundScan&) = default;
};

// Looks one level beside every registered session folder. Parent folders are listed once each; the
// subfolders are examined on up to `threads` threads (0: one per core). Never fails: a folder or
// file that cannot be read is passed over.
FoundScan scan_found_folders(const std::vector<core::RegistryEntry>& entries,
                             const std::vector<std::string>& ignored_found_paths, const core::Clock& clock,
                             unsigned threads = 0);

}  // namespace tamsel::gui::overview
