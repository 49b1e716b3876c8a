/*
 * Works out what the page of a session shows, as plain values for the view code to draw: which
 * view applies, which cards stand under the header, how a card's line is shared out. Only
 * press_identity_button and settle_dialog_flags change state: they set dialog flags, and the first
 * can also start the storage check. The cards read the outcome and the history problem that the
 * handlers of finished jobs leave behind.
 */
#include "features/session_page/session_page.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tamsel/gui/model/job_kind.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/gui/model/texts.hpp"
#include "tamsel/ops/session/storage.hpp"

namespace tamsel::gui::session_page {

// Asks about the folder first: until `shown` answers for this folder the view is Reading, even
// with a project set. The view code dereferences shown.error for CantOpen, so a null project here
// has to come with an error.
PageView page_view(const ShownSession& shown, const std::string& folder) {
  if (!shown.shown(folder)) return PageView::Reading;
  return shown.project != nullptr ? PageView::Open : PageView::CantOpen;
}

std::string display_name(const ShownSession& shown, const std::string& folder) {
  const bool open = shown.project != nullptr && shown.shown(folder);
  return widgets::session_display_name(open ? shown.project->manifest.title : std::nullopt, folder);
}

std::optional<StatusCard> status_strip(const Jobs& jobs, const Palette& p) {
  if (jobs.busy()) {
    // A running job hides an earlier outcome. A kind without running texts leaves the strip empty
    // instead of falling back to that outcome.
    const auto texts = running_texts(jobs.pending);
    if (!texts) return std::nullopt;
    return StatusCard{p.accent, CardIcon::Spinner, std::string(texts->title), std::string(texts->second_line),
                      std::string(kRunningHover)};
  }
  if (!jobs.outcome_on_page || !jobs.outcome) return std::nullopt;
  const Outcome& o = *jobs.outcome;
  if (o.ok) {
    std::string after(after_success_text(jobs.finished).value_or(""));
    // An outcome that already ends on its kind's line ("Key restored. You can keep signing as
    // before.") does not say it twice.
    if (!after.empty() && o.text.find(after) != std::string::npos) after.clear();
    return StatusCard{p.accent, CardIcon::Check, o.text, std::move(after), o.detail.value_or("")};
  }
  return StatusCard{p.warn, CardIcon::Warning, o.text, "Hover for the full report.", o.detail.value_or("")};
}

CardLineRoom share_card_line(float room, float title_width, float second_width, float spacing) {
  room = std::max(0.0f, room);
  if (title_width + spacing + second_width <= room) return {title_width, room - title_width - spacing};
  const float title = std::max(room - spacing - second_width, std::min(title_width, room / 2));
  // The clamp is for a very narrow room: room 4, title 2 and spacing 8 make -6, returned as a
  // width of 0.
  return {title, std::max(0.0f, room - title - spacing)};
}

StatusCard missing_folder_card(const Palette& p, const std::string& folder, const std::string& error) {
  return StatusCard{p.warn, CardIcon::Warning, "Can't find this session's folder.",
                    fmt::format("{} (the drive may be unplugged)", folder), error};
}

StatusCard cant_open_card(const Palette& p, const std::string& folder, const std::string& name,
                          OpenFailure failure, const std::string& error, const std::string& line) {
  switch (failure) {
    case OpenFailure::HistoryUnreadable:
      return StatusCard{p.warn, CardIcon::Warning, fmt::format("{}'s history can't be read.", name), line,
                        error};
    case OpenFailure::AnotherSession:
      return StatusCard{p.warn, CardIcon::Warning, "This folder holds another session.", line, error};
    // Goes on to the missing-folder card, which cant_open_view also gets when it has no cache to
    // tell why the opening failed.
    case OpenFailure::FolderMissing:
      break;
  }
  return missing_folder_card(p, folder, error);
}

bool offers_relocation(OpenFailure failure) {
  return failure != OpenFailure::HistoryUnreadable;
}

std::optional<StatusCard> history_problem_card(const ShownSession& shown, const Jobs& jobs,
                                               const Palette& palette) {
  if (shown.project == nullptr || shown.cache == nullptr || !shown.cache->history_problem)
    return std::nullopt;
  const HistoryProblem& problem = *shown.cache->history_problem;
  // Repeats the conditions under which status_strip shows a failed outcome, so the two have to
  // change together. Comparing texts works because on_history_checked fills outcome and problem
  // from one summary line. While a job runs, the problem has its own card again.
  const bool strip_shows_it = !jobs.busy() && jobs.outcome_on_page && jobs.outcome && !jobs.outcome->ok &&
                              jobs.outcome->text == problem.text;
  if (strip_shows_it) return std::nullopt;
  return StatusCard{palette.warn, CardIcon::Warning, problem.text, "Hover for the full report.",
                    problem.detail};
}

std::vector<IdentityButton> identity_buttons(std::optional<bool> has_key) {
  std::vector<IdentityButton> buttons{
      {IdentityAction::Storage, "Storage & retention",
       "Choose whether takes save full file copies, and clean up copies you no longer need. The signed "
       "history "
       "is never affected either way."},
      {IdentityAction::NewMachine, "New machine",
       "Makes a new key for a different computer and records the handover in the history."},
      {IdentityAction::LostKey, "I lost my key",
       "Starts a fresh key when the old one is gone. Leaves a permanent, visible gap in the history."},
      {IdentityAction::BackUp, "Back up my key",
       "Writes an encrypted copy of your key to a place you choose. Without it, a dead drive means starting "
       "a "
       "new key."},
  };
  // An unanswered check is an empty optional, which does not equal false, so the button stays
  // away; `!has_key` would be true in exactly that case.
  if (has_key == false) {
    buttons.push_back(
        {IdentityAction::Restore, "Restore from backup",
         "Brings back a key from a file made with \u201cBack up my key\u201d: the exact same key, with "
         "no gap in the history."});
  }
  return buttons;
}

void press_identity_button(KeyDialogsState& keys, StorageDialogsState& storage, Jobs& jobs,
                           RegistryCache& registry, const std::string& folder, IdentityAction action) {
  switch (action) {
    case IdentityAction::Storage:
      if (jobs.busy()) return;  // the card is disabled then; the dialog would wait for nothing
      storage.storage_open = true;
      started_from(jobs,
                   start_session_job(jobs, registry, operation::check_storage, NoticePlace::Page,
                                     "check storage", folder, [folder] { return ops::scan_storage(folder); }),
                   JobDialog::SavedFiles);
      break;
    case IdentityAction::NewMachine:
      keys.move_machine_open = true;
      break;
    case IdentityAction::LostKey:
      keys.new_key_open = true;
      break;
    case IdentityAction::BackUp:
      keys.backup_open = true;
      break;
    case IdentityAction::Restore:
      keys.restore_open = true;
      break;
  }
}

void settle_dialog_flags(StorageDialogsState& storage, PackBuilderState& pack, const ShownSession& shown) {
  if (!storage.storage_scan) storage.remove_copies_open = false;
  if (shown.project == nullptr || shown.entries() == 0) {
    // Drops the chosen take only when an open dialog is being closed, so the flag is tested before
    // it is cleared. Repeating the call changes nothing more.
    if (pack.pack_open) pack.pack_take_id.reset();
    pack.pack_open = false;
  }
}

}  // namespace tamsel::gui::session_page
