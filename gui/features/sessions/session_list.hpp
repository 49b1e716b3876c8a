// The full session list's decisions: its column geometry, and one row per registered session with
// the texts its cells and hover text show, from the session's (cached) health check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/opened_folder.hpp"
#include "tamsel/gui/model/ports.hpp"

namespace tamsel::gui::session_list {

// Where the columns sit, measured from the table's left edge, for a table `width` wide (the width
// inside a 26 px margin on both sides). The session column keeps at least 120 px; below a width of
// 500 the later columns run past the right edge rather than shrink.
struct Columns {
  float session_width = 0;
  float last_save_x = 0;
  float history_x = 0;
  float chevron_x = 0;
  static constexpr float kLastSaveWidth = 150;
  static constexpr float kHistoryWidth = 160;
  static constexpr float kChevronWidth = 22;
  static constexpr float kRowHeight = 58;
  static constexpr float kHeaderHeight = 26;
};
Columns columns(float table_width);

// One row of the list.
struct Row {
  std::string name;    // display name
  std::string folder;  // the registered folder
  bool healthy = true;
  std::optional<std::string> daw;            // healthy: the DAW badge
  std::optional<std::string> last_saved_at;  // healthy: time of the last entry
  std::uint64_t take_count = 0;              // healthy
  std::string hover;                         // the row's hover text
};
Row row(const core::RegistryEntry& entry, const core::ProjectHealth& health);

// "{} take{} signed".
std::string takes_text(std::uint64_t count);
// The last-save cell: relative to now, or "never".
std::string last_save_text(const std::optional<std::string>& last_saved_at, const core::Clock& clock);

// "Open existing": asks for a folder that already has a signed history (no title, no starting
// folder) and puts it on the list; its page opens when that has worked. False when nothing started.
// `picker` (none: nothing to pick with) asks.
bool open_existing(Jobs& jobs, FilePicker* picker);

// Its success: the folder's page is shown ("Project opened."), or, for a folder the list names as
// another session, the page that says so, with nothing saying it opened.
void on_opened(Jobs& jobs, Host& host, OpenedFolder opened);

inline constexpr std::string_view kOpenExistingHover =
    "Point Tamsel at a folder that already has a signed history in it.";

inline constexpr std::string_view kIntro =
    "Every save is stamped with your signature the moment it lands. If anyone ever questions where the work "
    "came from, the history answers for you.";
inline constexpr std::string_view kEmptyTitle = "Nothing signed yet.";
inline constexpr std::string_view kEmptyText =
    "Point Tamsel at a session folder. From then on, every save gets a signature only your machine can "
    "make: a dated, unbreakable record that the work is yours, take by take.";

}  // namespace tamsel::gui::session_list
