// The side panel's decisions: what each session row says, which row is selected, and what its
// heading and "New session" do ("Open existing" is the session list's own action).
#pragma once

#include <string>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/project_check_cache.hpp"

namespace tamsel::gui::sidebar {

inline constexpr float kRowHeight = 46;

// One session row.
struct Row {
  std::string title;        // the session's display name
  std::string second_line;  // "{} take(s) · {when}", or {when} alone without takes, or the problem
  bool problem = false;     // the second line is a warning
  bool selected = false;    // its page is the one shown
  std::string hover;        // the folder as registered
  friend bool operator==(const Row&, const Row&) = default;
};

Row row(const core::RegistryEntry& entry, const CheckedProject& checked, const Route& route,
        const core::Clock& clock);

// What the panel's list shows: the problem of a registry that does not read, that the sessions are
// being read (never that there are none before they are known), that none are tracked, or their rows.
enum class ListShows { Problem, Reading, NoSessions, Rows };
ListShows list_shows(RegistryCache& registry);

// The "Sessions" heading: the full list, with the outcome line cleared.
void open_session_list(GuiApp& app);

// "New session": opens the wizard's first window as it was left.
void open_new_session(GuiApp& app);

}  // namespace tamsel::gui::sidebar
