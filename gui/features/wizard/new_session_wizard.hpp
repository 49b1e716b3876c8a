// The new-session wizard's decisions: when each step may go on, what its buttons do to the wizard's
// fields and which operation they start, what the step-2 texts say, and what the look-up and creation
// results do to the wizard when they arrive.
//
// Step 1 asks for the folder, an optional name, the credit and the full-copies choice; "Continue"
// looks for DAW project files there. Two or more give step 2 (one shared session, or one file moved
// into a subfolder of its own); one or none create the session at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/wizard/new_session_wizard_state.hpp"
#include "tamsel/core/credential_store.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/host.hpp"
#include "tamsel/gui/model/jobs.hpp"
#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/model/signing_parts.hpp"

namespace tamsel::gui::wizard {

// A folder is chosen and the credit is not blank (the session name plays no part).
bool ready(const NewSessionWizardState& w);
// "Continue" (step 1) and "Create" (step 2) are enabled: ready and no operation runs.
bool can_continue(const NewSessionWizardState& w, bool busy);
bool can_create(const NewSessionWizardState& w, bool busy);

// Step 2's window title and its first card's title, counting the files found:
// "Three songs in this folder", "One session, three songs".
std::string layout_title(std::size_t files);
std::string shared_card_title(std::size_t files);
// A found file's card title: its file name (invalid characters replaced).
std::string file_card_title(const std::filesystem::path& file);
// The subfolder a file would get: its name without the last dot and what follows; a name without a
// dot, one whose only dot is its first character, and ".." are taken whole.
std::string file_stem(const std::filesystem::path& file);
// What the folder box shows: the folder's path, or "(none selected)".
std::string folder_text(const NewSessionWizardState& w);

// The wizard's operations run through `jobs`, and are marked as started from the step on show.
//
// "Browse": asks `picker` for a folder; a chosen one becomes the folder, names the session when the name is
// blank, and starts a new attempt: the step no longer shows an earlier failure. Cancelling changes
// nothing.
void browse(NewSessionWizardState& w, Jobs& jobs, FilePicker* picker);
// "Continue" (or Enter while it is enabled): looks the folder up. False when nothing started.
bool continue_to_layout(NewSessionWizardState& w, Jobs& jobs);
// Step 1's "Cancel", Escape or a click beside it: the window closes; folder, name and credit are
// emptied.
void cancel_details(NewSessionWizardState& w);
// Closing step 2 from outside: folder, name, credit, found files and subfolder name are emptied.
void close_layout(NewSessionWizardState& w);
// Step 2's "Back": step 1 again with its inputs; the found files and subfolder name are emptied.
void back(NewSessionWizardState& w);
// A click on card `choice` (0: one shared session; k: the k-th found file on its own).
void choose_layout(NewSessionWizardState& w, std::size_t choice);
// "Create" (or Enter while it is enabled), with the keys in `credentials`. False when nothing started.
bool create(NewSessionWizardState& w, Jobs& jobs, std::shared_ptr<core::CredentialStore> credentials);

// ---- what the operations' results do (their rows in the table of operations name these)

// The look-up's answer: step 2 for two or more files, else the session is created at once (with the
// keys of `signing`). An answer for another folder than the wizard's (changed or closed meanwhile) is
// ignored.
void on_files_scanned(NewSessionWizardState& w, Jobs& jobs, const SigningParts& signing,
                      std::vector<std::filesystem::path> files);
// A session was made: "Project created.", its page opens, and the wizard starts afresh unless it is
// busy with another folder by now.
void on_created(NewSessionWizardState& w, Jobs& jobs, Host& host, core::InitOutcome created);

// Texts of the two steps.
inline constexpr std::string_view kDetailsTitle = "Start signing a session";
inline constexpr std::string_view kReadyHint = "Pick a folder and enter a name first";
inline constexpr std::string_view kCreditNote =
    "This name goes into every signature made on this machine. Use the name you'd want on a split sheet.";
inline constexpr std::string_view kCopiesHover =
    "Lets you later hand someone the exact files as they stood on a given date, not just proof they "
    "existed. Uses more disk space; change this anytime from Storage & retention.";
inline constexpr std::string_view kLayoutIntro =
    "Keep them together if they're one record. Split them if each one gets delivered on its own.";

}  // namespace tamsel::gui::wizard
