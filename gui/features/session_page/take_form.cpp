/*
 * Takes a click on the sign button through to a signed take. The click looks for audio changed
 * since the last take: if there is none the job starts at once, otherwise the files and the
 * description are parked in the audio dialog's state for the user to choose. The job runs on
 * copies of its inputs, and its result comes back through on_take_signed or on_take_failed.
 * Switching automatic watching follows the same pattern of a start and a result handler.
 */
#include "features/session_page/take_form.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "tamsel/core/daw.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/take/take.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"

namespace tamsel::gui::session_page {
namespace {

namespace fs = std::filesystem;
namespace timestamp = core::timestamp;

// Folds only A to Z, so "MixDown" equals "MIXDOWN", while the bytes of an accented letter have to
// match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_bounce_folder_name(const std::string& name) {
  if (!core::utf8::is_valid(name)) return false;
  return std::any_of(kBounceFolders.begin(), kBounceFolders.end(),
                     [&](std::string_view keyword) { return equal_ignoring_ascii_case(name, keyword); });
}

// The folders a take looks for new audio in: the session folder, then its bounce folders.
std::vector<fs::path> audio_folders(const fs::path& folder) {
  std::vector<fs::path> folders{folder};
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends and
  // the folders gathered so far, at least the session folder, are returned. Only direct subfolders
  // are looked at.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so an entry whose type can't be read is skipped without ending the
    // whole scan.
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || kind_ec) continue;
    if (is_bounce_folder_name(it->path().filename().native())) folders.push_back(it->path());
  }
  return folders;
}

bool is_audio(const fs::path& file) {
  const auto extension = core::daw::extension_of(file);
  return extension && core::daw::content_type_for_extension(*extension) == core::ContentType::AudioBounce;
}

}  // namespace

std::optional<timestamp::Instant> last_take_time(const std::vector<core::LedgerEntry>& entries) {
  // Walks back from the end of the ledger, so the last take recorded decides, not the one with the
  // latest timestamp.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (is_take(it->event_type)) return timestamp::parse_rfc3339(it->timestamp_local);
  }
  return std::nullopt;
}

std::vector<fs::path> find_new_audio(const fs::path& folder, const std::optional<timestamp::Instant>& since) {
  std::vector<fs::path> found;
  for (const auto& dir : audio_folders(folder)) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& file = it->path();
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !is_audio(file)) continue;
      const timestamp::Instant modified{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
      // A file modified at the very instant of the last take is not new; one nanosecond later it
      // is. Without `since`, all audio found counts as new.
      if (since && modified.compare(*since) <= 0) continue;
      found.push_back(file);
    }
  }
  // Directory iteration has no defined order; sorting gives the dialog a steady list.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string> description_of(std::string_view typed) {
  if (core::utf8::is_blank(typed)) return std::nullopt;
  return std::string(typed);
}

std::string_view sign_button_label(JobKind pending) {
  return pending == JobKind::SignTake ? "Signing" : "Sign this take";
}

std::optional<std::string> sign_blocked_reason(const ShownSession& shown) {
  if (shown.cache == nullptr || !shown.cache->history_problem) return std::nullopt;
  return shown.cache->history_problem->text;
}

SignClick click_sign_take(SessionPageState& page, AudioChoiceState& choice, const ShownSession& shown,
                          const TakeStart& start, const std::string& folder) {
  const core::OpenedProject* project = shown.project;
  if (project == nullptr || start.jobs.busy() || sign_blocked_reason(shown)) return SignClick::Refused;
  std::optional<std::string> description = description_of(page.take_description);
  std::optional<timestamp::Instant> since = last_take_time(project->entries);
  // With no entries loaded, last_take_time finds nothing and old audio would all count as new, so
  // the time kept in the cached history stands in.
  if (project->entries.empty() && shown.cache != nullptr && shown.cache->history.last_take_time) {
    since = timestamp::parse_rfc3339(*shown.cache->history.last_take_time);
  }
  std::vector<fs::path> audio = find_new_audio(project->paths.project_dir, since);
  if (audio.empty()) {
    return start_sign_take(page, shown, start, folder, {.notes = std::move(description)})
               ? SignClick::Started
               : SignClick::Refused;
  }
  // Starts with each file ticked, the flags matching new_audio by index. The size has to be read
  // before `audio` is moved away on the next line.
  choice.new_audio_selected.assign(audio.size(), true);
  choice.new_audio = std::move(audio);
  choice.held_description = std::move(description);
  choice.new_audio_open = true;
  return SignClick::AskedAboutAudio;
}

bool start_sign_take(SessionPageState& page, const ShownSession& shown, const TakeStart& start,
                     const std::string& folder, ops::TakeInputs take) {
  // Tested here as well, so a caller that doesn't come through click_sign_take is held to the same
  // rule.
  if (sign_blocked_reason(shown)) return false;
  // The page's checkbox decides, whatever the caller put in `take`.
  take.keep_copies = page.keep_full_copies;
  // Takes are dated by the application's clock, which outlives every worker.
  const core::Clock* clock = start.clock != nullptr ? start.clock : &core::system_clock();
  const bool started =
      start_session_job(start.jobs, start.registry, operation::sign_take, NoticePlace::Page, "sign this take",
                        folder, [parts = start.signing, folder, take = std::move(take), clock] {
                          return ops::sign_take(parts.signing(), folder, take, *clock);
                        });
  // Set only when the job started: a refused start must not change the folder under which a
  // running take's repair will be filed.
  if (started) page.signing_folder = folder;
  return started;
}

void on_take_signed(SessionPageState& page, Jobs& jobs, Host& host, ops::TakeSignedTexts texts) {
  // The description was for this take: the next one starts empty.
  page.take_description.clear();
  // Filed under the folder the take was started for, since another session may be on show by now.
  if (texts.repaired && page.signing_folder)
    page.repaired_save = RepairedSave{*page.signing_folder, *texts.repaired};
  jobs.outcome = success(std::move(texts.status), std::move(texts.summary));
  host.reload_session();
}

void on_take_failed(Jobs& jobs, Host& host, const Error& error, JobDialog from) {
  show_failure(jobs, error, from);
  // The typed description is not cleared on this path, so it is still there for another try.
  if (host.session_on_show()) host.ask_key_again();
}

bool watching_automatically(const core::ProjectConfig& config) {
  return config.checkpoint_policy.watched();
}

bool set_watching(Jobs& jobs, RegistryCache& registry, std::optional<std::uint32_t> interval_minutes,
                  const std::string& folder, bool on) {
  return start_session_job(
      jobs, registry, operation::set_auto_watch, NoticePlace::Page, "change automatic watching", folder,
      [folder, on, interval = interval_minutes] { return ops::set_auto_watch(folder, on, interval); });
}

void on_watching_switched(Jobs& jobs, Host& host, bool on) {
  jobs.outcome = success(on ? "This folder will be watched automatically."
                            : "Automatic watching turned off for this folder.");
  // The switch affects both the shown session's settings and the list of watched sessions, so both
  // are read again.
  host.reload_session();
  host.reload_watched_sessions();
}

}  // namespace tamsel::gui::session_page
