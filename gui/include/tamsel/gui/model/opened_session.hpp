// The session the application shows on its page: reading it (again) on a worker, putting a read
// on show, and following its files and the watcher's answer about it while it is shown. The reading
// itself is the kit's session loader (session_loader.hpp); this is the application's side of it,
// the part that holds the opened session.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "features/session_page/take_form.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/shown_session.hpp"

namespace tamsel::gui {

// The shown session as the screens read it (for this frame).
ShownSession shown_session(const GuiApp& app);

// What a take of the shown session is started with.
session_page::TakeStart take_start(GuiApp& app);

// Starts reading `folder` on a worker, refusing a folder that belongs to another session than the
// list's row for it names; an earlier read still in flight is forgotten.
void request_session_read(GuiApp& app, const std::string& folder, bool quiet, bool keep_outcome);

// Lets the early check go, if there is one: its worker stops verifying and its answer is dropped.
void drop_early_check(GuiApp& app);

// The early check of `folder`, handed over to the caller, if there is one; another one is let go.
std::optional<EarlyCheck> take_early_check(GuiApp& app, const std::string& folder);

// Whether a read of `folder` that is not quiet is in flight.
bool reading_session(const GuiApp& app, const std::string& folder);

// The read that has arrived, if the newest one has; an older one is dropped.
std::optional<LoadedSession> take_session_read(GuiApp& app);

// How many entries the shown session's history has (its index's count; a project a caller opened
// with its entries: theirs).
std::size_t shown_entries(const GuiApp& app);

// Puts a read session on show: `opened`, its folder and its derived data. The router's own steps
// (checks, outcome) are its caller's.
void show_session_read(GuiApp& app, LoadedSession loaded);

// The same for a session read by the caller (tests and benchmarks): indexes it at once and drops
// its entries.
void show_opened_project(GuiApp& app, const std::string& folder, core::OpenedProject project);

// Makes the header's identities of the shown session again (its manifest, the contributors its
// history introduced, and the entries a check that found a problem left sound).
void refresh_header_identities(GuiApp& app);

// While `opened` is shown: compares the stamps of its files with the ones it was read under; reads
// a changed manifest or configuration at once, and asks for a quiet reread of a changed ledger or
// pointer file (a folder moved or unplugged then shows that it cannot be opened).
void follow_session_files(GuiApp& app);

// The watcher takes up a change of a session's mode on its next rescan, a moment after it was asked
// to: while its last answer about the shown session disagrees with the session's saved mode, it is
// asked again, once a second, at most ten times.
void follow_watcher_answer(GuiApp& app);

// Whether the page of `folder` has its session (or its error) to show.
bool session_shown(const GuiApp& app, const std::string& folder);

}  // namespace tamsel::gui
