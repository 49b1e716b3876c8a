// The pieces the session page is drawn from, for the page itself, the dialogs drawn over it and the
// tests that drive it: the status card, one history row, the session heading, and where the page's
// controls were laid out in the last frame.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/audio_choice/audio_choice_state.hpp"
#include "features/key_dialogs/key_dialogs_state.hpp"
#include "features/pack_builder/pack_builder_state.hpp"
#include "features/session_dialogs/session_dialogs_state.hpp"
#include "features/session_page/session_page.hpp"
#include "features/session_page/session_page_state.hpp"
#include "features/session_page/take_form.hpp"
#include "features/storage_dialogs/storage_dialogs_state.hpp"
#include "tamsel/core/clock.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/session_history.hpp"
#include "tamsel/gui/model/shown_session.hpp"
#include "tamsel/gui/model/signing_parts.hpp"

namespace tamsel::gui {
struct GuiApp;
}

namespace tamsel::gui::session_page {

// What the page's drawing is handed by the application for one frame: the page's own state, the
// states of the dialogs its controls open, the shown session and the ports its controls start
// operations with.
struct PageParts {
  SessionPageState& page;
  AudioChoiceState& audio_choice;
  KeyDialogsState& key_dialogs;
  StorageDialogsState& storage_dialogs;
  SessionDialogsState& session_dialogs;
  PackBuilderState& pack;
  ShownSession shown;
  Jobs& jobs;
  RegistryCache& registry;
  const Palette& palette;
  const core::Clock* clock = nullptr;
  FilePicker* picker = nullptr;
  SigningParts signing;
  // The application's signing interval, for a session switched to automatic watching.
  std::optional<std::uint32_t> watch_interval;

  [[nodiscard]] TakeStart take_start() const { return {jobs, registry, signing, clock}; }
};

// The page with `parts` (the session and its error as the router opened them), without the dialogs
// drawn over it; returns which view it showed.
PageView draw_session_page(PageParts& parts, const std::string& folder);

// The page of the session in `folder` (the router has opened it into `app.opened`) and, over it, the
// dialogs opened for it: the page's entry for the application, which defines it.
void show_session_page(GuiApp& app, const std::string& folder);

// The framed card of the status strip and of a missing folder, `width` wide.
void status_card(const Palette& palette, float width, const StatusCard& card);

// One history row across the available width (less 26 px on either side).
void history_row(const Palette& palette, const HistoryRow& row);

// "SESSION", the session's name and its folder, for a session that cannot be opened.
void session_heading(const Palette& palette, const std::string& folder);

// The session header band (name, folder, facts, "Evidence pack", "STOP TRACKING").
void session_header(PageParts& parts, const std::string& folder);

// The scrolled body: files covered, the take form, the history, the identity card.
void history_column(PageParts& parts, const std::string& folder);

// Where the page's controls were in the last frame drawn (screen coordinates), for tests that drive
// the page with the pointer.
struct Rect {
  ImVec2 min;
  ImVec2 max;
  [[nodiscard]] ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};
struct PageLayout {
  std::optional<Rect> sign_button;
  std::optional<Rect> description;
  std::optional<Rect> keep_copies_box;
  std::optional<Rect> watch_box;
  std::optional<Rect> pencil;
  std::optional<Rect> evidence_pack;
  std::optional<Rect> stop_tracking;
  std::vector<std::pair<IdentityAction, Rect>> identity_buttons;
  // The history rows drawn (those in view), top to bottom: their rectangle and title.
  std::vector<std::pair<Rect, std::string>> rows;
  std::optional<Rect> status_card;
  // Where the status card's title and second line were drawn, and whether each was cut.
  std::optional<Rect> status_title;
  std::optional<Rect> status_second_line;
  bool status_title_cut = false;
  bool status_second_line_cut = false;
  std::vector<std::string> chips;  // the chips drawn, by name
};
const PageLayout& last_page_layout();
// The layout of the frame being drawn, which the page's views fill in.
PageLayout& page_layout();

}  // namespace tamsel::gui::session_page
