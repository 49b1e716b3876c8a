// The page of one session as a whole: which view it shows, what its status strip says, the view of
// a session whose folder cannot be opened, the identity card's actions, and the rules that keep the
// page's dialog flags honest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/key_dialogs/key_dialogs_state.hpp"
#include "features/pack_builder/pack_builder_state.hpp"
#include "features/storage_dialogs/storage_dialogs_state.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/palette.hpp"
#include "tamsel/gui/model/registry_cache.hpp"
#include "tamsel/gui/model/shown_session.hpp"

namespace tamsel::gui::session_page {

// What the page shows for the route's folder.
enum class PageView {
  Reading,   // the session is being read
  CantOpen,  // the folder could not be opened: `opened` holds the error text
  Open,      // the session is open
};
PageView page_view(const ShownSession& shown, const std::string& folder);

// The session's name: its trimmed title, else the folder's last component, else the whole path.
std::string display_name(const ShownSession& shown, const std::string& folder);

// ---- status strip and status cards

enum class CardIcon { Spinner, Check, Warning };

struct StatusCard {
  Color color;
  CardIcon icon = CardIcon::Spinner;
  std::string title;
  std::string second_line;
  std::string hover;
  friend bool operator==(const StatusCard&, const StatusCard&) = default;
};

// The strip under the header: the running operation of a known kind, else the page's outcome (with
// the line a successful operation of its kind adds, unless the outcome says it already), else
// nothing.
std::optional<StatusCard> status_strip(const Jobs& jobs, const Palette& palette);

// How a card's one line shares `room` between its title and its second line, given the widths they
// take whole and the space between them (0 without a second line). When both do not fit, the second
// line keeps its whole width and the title is cut, but the title keeps at least half of the room (or
// its whole width, when less); the second line is cut to what is left.
struct CardLineRoom {
  float title = 0;
  float second_line = 0;
  friend bool operator==(const CardLineRoom&, const CardLineRoom&) = default;
};
CardLineRoom share_card_line(float room, float title_width, float second_width, float spacing);

// The card of a session whose folder cannot be opened; `error` is the opening's error text.
StatusCard missing_folder_card(const Palette& palette, const std::string& folder, const std::string& error);

// The card of a session that did not open, by why: a missing folder as above; a history that does
// not read as "{name}'s history can't be read." with the innermost cause (the line that does not
// read) under it; a folder that belongs to another session with the refusal's words. The hover
// text is the whole error.
StatusCard cant_open_card(const Palette& palette, const std::string& folder, const std::string& name,
                          OpenFailure failure, const std::string& error, const std::string& line);

// "Point to a new location" is offered: the folder is missing or holds another session, never for a
// history that does not read in its own folder.
bool offers_relocation(OpenFailure failure);

// The problem the history check found in the shown session, as a card of its own, shown whatever
// an operation reports since, until a check finds nothing; none while the status strip shows that
// very problem as the check's own outcome.
std::optional<StatusCard> history_problem_card(const ShownSession& shown, const Jobs& jobs,
                                               const Palette& palette);

inline constexpr std::string_view kNotInListNote =
    "This session isn't in your local list, so it can't be relocated or removed here.";

// ---- identity card

enum class IdentityAction { Storage, NewMachine, LostKey, BackUp, Restore };

struct IdentityButton {
  IdentityAction action;
  std::string_view label;
  std::string_view hover;
};

// The card's buttons left to right: "Restore from backup" only once the key check has answered that
// this computer has no key for the session.
std::vector<IdentityButton> identity_buttons(std::optional<bool> has_key);

// A click on one of them: the key actions open their dialog; "Storage & retention" opens its dialog
// and starts the storage check of `folder`.
void press_identity_button(KeyDialogsState& keys, StorageDialogsState& storage, Jobs& jobs,
                           RegistryCache& registry, const std::string& folder, IdentityAction action);

inline constexpr std::string_view kIdentityText =
    "Your key lives in this computer's secure storage. Changing it leaves a visible mark in the history; it "
    "never rewrites what came before.";

// ---- dialogs

// Clears the flags of dialogs that cannot be shown: the removal of saved copies without a storage
// check's answer, and the evidence pack without an open session that has an entry.
void settle_dialog_flags(StorageDialogsState& storage, PackBuilderState& pack, const ShownSession& shown);

}  // namespace tamsel::gui::session_page
