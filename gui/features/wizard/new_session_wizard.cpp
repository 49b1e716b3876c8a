/*
 * Turns the new-session wizard's input into background operations and applies their answers to its
 * state. Continuing from step 1 starts a scan of the folder, and on_files_scanned then either
 * opens step 2 or starts the creation itself. In step 2, create decides between one shared session
 * and an isolated copy of one file; on_created ends both paths. The operations go through start,
 * which stamps the wizard with the generation and folder they were started for, and the answer
 * handlers read those stamps before clearing them.
 */
#include "features/wizard/new_session_wizard.hpp"

#include <fmt/format.h>

#include "tamsel/core/utf8.hpp"
#include "tamsel/gui/model/job_start.hpp"
#include "tamsel/ops/session/session_list.hpp"

namespace tamsel::gui::wizard {
namespace {

namespace fs = std::filesystem;

std::string lossy_name(const fs::path& p) {
  return core::utf8::lossy(p.filename().string());
}

// Text of the name or subfolder field when it is not blank.
std::optional<std::string> unless_blank(const std::string& text) {
  if (core::utf8::is_blank(text)) return std::nullopt;
  return text;
}

// The folder changed or the wizard closed: answers on their way belong to an earlier visit.
void new_generation(NewSessionWizardState& w) {
  ++w.generation;
  w.job_generation.reset();
  w.job_folder.reset();
}

// Closing a step from outside or by Cancel: the folder, the name and the credit go.
void forget_step_one(NewSessionWizardState& w) {
  w.name.clear();
  w.credit.clear();
  w.folder.reset();
  new_generation(w);
}

// Starts one of the wizard's operations for the wizard as it is now.
template <typename T, typename Body>
bool start(NewSessionWizardState& w, Jobs& jobs, const Operation<T>& row, NoticePlace notice,
           std::string what, Body body) {
  // The stamps are written only once the job is accepted, so a refused start leaves those of an
  // operation already running in place.
  if (!start_job(jobs, row, notice, std::move(what), std::move(body))) return false;
  jobs.dialog = w.layout_open ? JobDialog::WizardLayout : JobDialog::WizardDetails;
  w.job_generation = w.generation;
  w.job_folder = w.folder;
  return true;
}

bool start_create_shared(NewSessionWizardState& w, Jobs& jobs,
                         std::shared_ptr<core::CredentialStore> credentials, NoticePlace notice) {
  // Needs a folder, which both callers have checked. The inputs are copied into the work, so later
  // edits of the form do not reach a creation under way.
  return start(w, jobs, operation::create_session, notice, "create the session",
               [credentials = std::move(credentials), folder = *w.folder, credit = w.credit,
                title = unless_blank(w.name), keep = w.keep_full_copies] {
                 return core::store::init_project(*credentials, folder, credit, title, keep);
               });
}

// Whether an answer for an operation the wizard started still belongs to the wizard as it is.
bool answer_matches(const NewSessionWizardState& w, const std::optional<fs::path>& computed_for) {
  if (!w.folder) return false;
  if (w.job_generation && *w.job_generation != w.generation) return false;
  return !computed_for || *computed_for == *w.folder;
}

constexpr const char* kCountWords[] = {"No",    "One",   "Two",  "Three", "Four",   "Five",  "Six",
                                       "Seven", "Eight", "Nine", "Ten",   "Eleven", "Twelve"};

std::string count_word(std::size_t n) {
  // The words cover 0 to 12: 0 gives "No", 12 gives "Twelve", and 13 falls through to "13".
  if (n < std::size(kCountWords)) return kCountWords[n];
  return std::to_string(n);
}

std::string lower_first(std::string word) {
  if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') word[0] = static_cast<char>(word[0] - 'A' + 'a');
  return word;
}

}  // namespace

bool ready(const NewSessionWizardState& w) {
  return w.folder.has_value() && !core::utf8::is_blank(w.credit);
}

bool can_continue(const NewSessionWizardState& w, bool busy) {
  return ready(w) && !busy;
}

bool can_create(const NewSessionWizardState& w, bool busy) {
  return ready(w) && !busy;
}

std::string layout_title(std::size_t files) {
  return fmt::format("{} song{} in this folder", count_word(files), files == 1 ? "" : "s");
}

std::string shared_card_title(std::size_t files) {
  return fmt::format("One session, {} song{}", lower_first(count_word(files)), files == 1 ? "" : "s");
}

std::string file_card_title(const fs::path& file) {
  return lossy_name(file);
}

// Only the last dot counts: "mix.v2.als" gives "mix.v2", and ".als" stays ".als".
std::string file_stem(const fs::path& file) {
  const std::string name = lossy_name(file);
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string folder_text(const NewSessionWizardState& w) {
  return w.folder ? core::display_path(*w.folder) : std::string("(none selected)");
}

void browse(NewSessionWizardState& w, Jobs& jobs, FilePicker* picker) {
  if (picker == nullptr) return;
  auto chosen = picker->pick_folder(PickRequest{});
  if (!chosen) return;
  forget_dialog_error(jobs, JobDialog::WizardDetails);
  if (core::utf8::is_blank(w.name)) {
    fs::path named = *chosen;
    // A path with a trailing separator has an empty file name, so its parent is used: "/music/ep/"
    // becomes "/music/ep" and gives the name "ep". A root such as "/" still has none and leaves
    // the name blank.
    if (!named.has_filename() && named.has_parent_path()) named = named.parent_path();
    if (named.has_filename()) w.name = lossy_name(named);
  }
  // Compared before the folder is replaced. Picking the same folder again keeps the generation and
  // the stamps of a look-up under way.
  if (w.folder != chosen) new_generation(w);
  w.folder = std::move(*chosen);
}

bool continue_to_layout(NewSessionWizardState& w, Jobs& jobs) {
  if (!can_continue(w, jobs.busy())) return false;
  return start(w, jobs, operation::look_for_project_files, NoticePlace::Banner, "look for project files",
               [folder = *w.folder] { return ops::scan_for_sessions(folder); });
}

void cancel_details(NewSessionWizardState& w) {
  w.details_open = false;
  forget_step_one(w);
}

void close_layout(NewSessionWizardState& w) {
  w.layout_open = false;
  w.found_project_files.clear();
  w.subdirectory_name.clear();
  forget_step_one(w);
}

// Unlike close_layout, this keeps the folder, name, credit and generation. The old layout choice
// may stay, because on_files_scanned sets it to 0 before step 2 shows again.
void back(NewSessionWizardState& w) {
  w.layout_open = false;
  w.details_open = true;
  w.found_project_files.clear();
  w.subdirectory_name.clear();
}

void choose_layout(NewSessionWizardState& w, std::size_t choice) {
  if (choice > w.found_project_files.size()) return;
  w.layout_choice = choice;
  // Card k stands for element k - 1, so choice 2 takes its name from the second file. Text already
  // in the field is kept.
  if (choice >= 1 && w.subdirectory_name.empty())
    w.subdirectory_name = file_stem(w.found_project_files[choice - 1]);
}

bool create(NewSessionWizardState& w, Jobs& jobs, std::shared_ptr<core::CredentialStore> credentials) {
  if (!can_create(w, jobs.busy())) return false;
  // Choice 0, or one beyond the list, means the shared session; past this test layout_choice - 1
  // is a valid index.
  if (w.layout_choice == 0 || w.layout_choice > w.found_project_files.size()) {
    return start_create_shared(w, jobs, std::move(credentials), NoticePlace::Banner);
  }
  return start(w, jobs, operation::create_session, NoticePlace::Banner, "create the session",
               [credentials = std::move(credentials), folder = *w.folder,
                file = w.found_project_files[w.layout_choice - 1],
                subfolder = unless_blank(w.subdirectory_name), credit = w.credit, keep = w.keep_full_copies] {
                 return ops::isolate_copy(*credentials, folder, file, subfolder, credit, keep);
               });
}

void on_files_scanned(NewSessionWizardState& w, Jobs& jobs, const SigningParts& signing,
                      std::vector<fs::path> files) {
  // The look-up lists files directly in the folder it was given: that folder is known even when the
  // wizard did not record it.
  std::optional<fs::path> computed_for = w.job_folder;
  if (!computed_for && !files.empty()) computed_for = files.front().parent_path();
  // Decided while the stamps are still there; they are then cleared whatever the result, since
  // this operation is over.
  const bool matches = answer_matches(w, computed_for);
  w.job_generation.reset();
  w.job_folder.reset();
  if (!matches) return;
  if (files.size() >= 2) {
    w.details_open = false;
    w.layout_open = true;
    w.found_project_files = std::move(files);
    w.layout_choice = 0;
    w.subdirectory_name.clear();
    return;
  }
  start_create_shared(w, jobs, signing.credentials, NoticePlace::Keep);
}

void on_created(NewSessionWizardState& w, Jobs& jobs, Host& host, core::InitOutcome created) {
  const bool matches = answer_matches(w, w.job_folder);
  w.job_generation.reset();
  w.job_folder.reset();
  if (matches) {
    // A fresh state starts at generation 0, which could repeat a number used before, so the count
    // is carried over: a wizard at 4 restarts at 5. Without a match the fields stay as they are,
    // yet the outcome and the new session's page are still shown.
    const std::uint64_t next = w.generation + 1;
    w = NewSessionWizardState{};
    w.generation = next;
  }
  jobs.outcome = success("Project created.");
  host.go_to(Route::session(core::display_path(created.project_dir)));
  host.leave_session();
}

}  // namespace tamsel::gui::wizard
