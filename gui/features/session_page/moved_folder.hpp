// What the session page offers when a session's folder cannot be found: point the session at the
// folder it lives in now, or take it off the list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/session_dialogs/session_dialogs_state.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/signing_parts.hpp"

namespace tamsel::gui::moved_folder {

// Both actions are enabled while no operation runs and the session's work id is known.
bool enabled(const Jobs& jobs, const std::optional<std::string>& work_id);

// "Point to a new location": asks for a folder (no title, no starting folder) and re-links the
// session there; the operation refuses a folder that holds another session. False when nothing
// started (not enabled, or the picker was cancelled).
// `picker` (none: nothing to pick with) asks; the operation signs the note with `signing`.
bool relocate(Jobs& jobs, FilePicker* picker, const SigningParts& signing,
              const std::optional<std::string>& work_id, const std::string& registered_folder);

// The session was re-linked to `folder`: its page there, read afresh, says so.
void on_relinked(Jobs& jobs, Host& host, std::string folder);

// "Remove this session": opens the page's remove dialog.
void ask_remove(SessionDialogsState& dialogs, const Jobs& jobs, const std::optional<std::string>& work_id);

inline constexpr std::string_view kRelocateHover =
    "Choose the folder this session actually lives in now. Only works if it's genuinely the same session's "
    "history; a note of the move is added to the record.";
inline constexpr std::string_view kRemoveHover =
    "Takes it off your list here. If its signed history still exists centrally, this doesn't delete it.";

}  // namespace tamsel::gui::moved_folder
