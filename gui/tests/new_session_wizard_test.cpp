// The new-session wizard: its step rules and what its buttons and results do, as model tests; its
// windows driven headless; and a whole visit against the real store, keyring and watcher.
#include "features/wizard/new_session_wizard.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "dialog_driver.hpp"
#include "features/wizard/new_session_wizard_view.hpp"
#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "scripted_ports.hpp"
#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/views/dialogs.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/ops/watcher/watcher_control.hpp"
#include "tamsel/testing/program_process.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ActionButton;
using testing::AppHarness;
using testing::Headless;
using testing::RealSessions;
using testing::ScriptedPicker;

// Each test builds its own GuiApp from the shared harness, scripts the folder picker before a
// browse, calls the wizard functions or draws its windows, and then lets the started job finish so
// its result is applied to the app. Jobs run apart from the caller: a true return from
// continue_to_layout or create means a job was started, and its effect shows after a drain.
class Wizard : public ::testing::Test {
 protected:
  GuiApp app_() { return h.bare_app(); }
  ScriptedPicker picker;
  // The harness takes the picker's address, so picker must stay declared above it: members are
  // built in this order and destroyed in reverse, which keeps the pointer valid for the harness's
  // whole life.
  AppHarness h{&picker};
  RealSessions sessions;
};

// ready looks at the inputs alone, while can_continue and can_create also need the app to be idle.
// The busy row is the one where the two answers differ, and continue_to_layout must refuse by the
// same rule as its button.
TEST_F(Wizard, StepRulesNeedAFolderAndACreditButNoName) {
  struct Case {
    const char* name;
    bool folder;
    const char* credit;
    const char* session_name;
    bool busy;
    bool ready;
    bool can_go;
  };
  // The blank credit includes U+3000, the ideographic space, so trimming ASCII blanks alone would
  // let that row through. A blank name passes because the name is optional.
  const Case cases[] = {
      {"all there", true, "Ada", "", false, true, true},
      {"no folder", false, "Ada", "Song", false, false, false},
      {"blank credit", true, "", "Song", false, false, false},
      {"credit of blanks", true, " \t\u3000", "Song", false, false, false},
      {"name of blanks", true, "Ada", "   ", false, true, true},
      {"busy", true, "Ada", "Song", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuiApp app = app_();
    if (c.folder) app.wizard.folder = "/music/song";
    app.wizard.credit = c.credit;
    app.wizard.name = c.session_name;
    // A receiver in jobs.rx is enough to make the app count as busy. The sending half of the pair
    // is dropped at the end of this statement, so no result will ever arrive on it.
    if (c.busy) app.jobs.rx.emplace(ops::make_channel<FinishedJob>().second);
    EXPECT_EQ(wizard::ready(app.wizard), c.ready);
    EXPECT_EQ(wizard::can_continue(app.wizard, app.busy()), c.can_go);
    EXPECT_EQ(wizard::can_create(app.wizard, app.busy()), c.can_go);
    EXPECT_EQ(wizard::continue_to_layout(app.wizard, app.jobs), c.can_go);
    // In the rows that can go, continue_to_layout has started a job; its result is of no interest
    // here, so the receiver is dropped instead of drained.
    if (!c.busy) app.jobs.rx.reset();
  }
}

// Counts are spelled out at least up to twelve and written in digits by 17; these cases do not pin
// where between the two the change comes.
TEST_F(Wizard, TextsCountTheFilesAndStemsFollowTheLastDot) {
  EXPECT_EQ(wizard::layout_title(2), "Two songs in this folder");
  EXPECT_EQ(wizard::layout_title(3), "Three songs in this folder");
  EXPECT_EQ(wizard::layout_title(12), "Twelve songs in this folder");
  EXPECT_EQ(wizard::layout_title(40), "40 songs in this folder");
  EXPECT_EQ(wizard::shared_card_title(2), "One session, two songs");
  EXPECT_EQ(wizard::shared_card_title(17), "One session, 17 songs");
  // The stem ends at the last dot, so mix.v2.als gives mix.v2. A leading dot does not count as the
  // start of an extension, which keeps .hidden whole, and the name .. stays as it is.
  const std::pair<const char*, const char*> stems[] = {
      {"/m/Song A.rpp", "Song A"}, {"/m/mix.v2.als", "mix.v2"},  {"/m/.hidden", ".hidden"},
      {"/m/Makefile", "Makefile"}, {"/m/trailing.", "trailing"}, {"/m/..", ".."},
  };
  for (const auto& [path, stem] : stems) EXPECT_EQ(wizard::file_stem(path), stem) << path;
  NewSessionWizardState w;
  EXPECT_EQ(wizard::folder_text(w), "(none selected)");
}

TEST_F(Wizard, BrowseNamesABlankSessionAndCancelChangesNothing) {
  struct Case {
    const char* name_before;
    std::optional<fs::path> answer;
    const char* name_after;
    std::optional<fs::path> folder_after;
  };
  // The second row ends in a slash, where the path's own filename is empty, so the session name
  // has to come from the last named part. The folder itself is kept exactly as picked, slash
  // included. The last row is a cancelled picker, which changes neither field.
  const Case cases[] = {
      {"", fs::path("/music/Night Drive"), "Night Drive", fs::path("/music/Night Drive")},
      {"  ", fs::path("/music/Night Drive/"), "Night Drive", fs::path("/music/Night Drive/")},
      {"My Title", fs::path("/music/Night Drive"), "My Title", fs::path("/music/Night Drive")},
      {"", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    GuiApp app = app_();
    app.wizard.name = c.name_before;
    picker.answer(c.answer);
    wizard::browse(app.wizard, app.jobs, app.ports.picker);
    EXPECT_EQ(app.wizard.name, c.name_after);
    EXPECT_EQ(app.wizard.folder, c.folder_after);
  }
  // The picker outlives the loop's apps, so this is the request of the fourth browse: it passes no
  // title and no start folder.
  EXPECT_EQ(picker.asked.back().title, "");
  EXPECT_FALSE(picker.asked.back().start_folder.has_value());
}

TEST_F(Wizard, CancelCloseAndBackClearWhatTheyShould) {
  GuiApp app = app_();
  // Every field gets a recognisable value so that a cleared one can be told from one left alone.
  // The open flags are not touched here; each part sets the one it needs.
  auto fill = [&] {
    app.wizard.folder = "/music/album";
    app.wizard.name = "Album";
    app.wizard.credit = "Ada";
    app.wizard.keep_full_copies = false;
    app.wizard.found_project_files = {"/music/album/a.rpp", "/music/album/b.rpp"};
    app.wizard.layout_choice = 2;
    app.wizard.subdirectory_name = "b";
  };
  fill();
  app.wizard.details_open = true;
  wizard::cancel_details(app.wizard);
  EXPECT_FALSE(app.wizard.details_open);
  EXPECT_FALSE(app.wizard.folder);
  EXPECT_TRUE(app.wizard.name.empty());
  EXPECT_TRUE(app.wizard.credit.empty());
  EXPECT_FALSE(app.wizard.keep_full_copies) << "the copies choice is kept";
  // Cancelling step one leaves the second step's subfolder name as it was.
  EXPECT_EQ(app.wizard.subdirectory_name, "b");

  fill();
  app.wizard.layout_open = true;
  // Back returns to step one with folder and credit intact but drops what belongs to the last look
  // into the folder: the found files and the subfolder name. The chosen card number survives.
  wizard::back(app.wizard);
  EXPECT_TRUE(app.wizard.details_open);
  EXPECT_FALSE(app.wizard.layout_open);
  EXPECT_EQ(app.wizard.folder, fs::path("/music/album"));
  EXPECT_EQ(app.wizard.credit, "Ada");
  EXPECT_TRUE(app.wizard.found_project_files.empty());
  EXPECT_TRUE(app.wizard.subdirectory_name.empty());
  EXPECT_EQ(app.wizard.layout_choice, 2u);

  fill();
  app.wizard.layout_open = true;
  // Closing step two ends the visit, so unlike Back it clears the folder as well as the found
  // files.
  wizard::close_layout(app.wizard);
  EXPECT_FALSE(app.wizard.layout_open);
  EXPECT_FALSE(app.wizard.folder);
  EXPECT_TRUE(app.wizard.found_project_files.empty());
  EXPECT_TRUE(app.wizard.subdirectory_name.empty());
}

// Card 0 is the shared session and card n stands for found_project_files[n - 1]. With two files
// the valid choices are 0, 1 and 2, so choosing 3 leaves the earlier choice in place.
TEST_F(Wizard, ChoosingAFileFillsAnEmptySubfolderNameOnly) {
  GuiApp app = app_();
  app.wizard.found_project_files = {"/m/Song A.rpp", "/m/Song B.rpp"};
  wizard::choose_layout(app.wizard, 1);
  EXPECT_EQ(app.wizard.subdirectory_name, "Song A");
  wizard::choose_layout(app.wizard, 2);
  EXPECT_EQ(app.wizard.subdirectory_name, "Song A") << "a name already there stays";
  wizard::choose_layout(app.wizard, 0);
  EXPECT_EQ(app.wizard.layout_choice, 0u);
  EXPECT_EQ(app.wizard.subdirectory_name, "Song A");
  wizard::choose_layout(app.wizard, 3);
  EXPECT_EQ(app.wizard.layout_choice, 0u) << "no such card";
}

TEST_F(Wizard, AnswersForAnotherFolderOrAClosedWizardAreIgnored) {
  // Both folders hold two project files, enough to call for step two. If it stays closed after the
  // switch to the other folder, that is because the answer was for the wrong folder, not because
  // of the file count.
  const fs::path album = sessions.folder("Album", {{"a.rpp", "<REAPER"}, {"b.rpp", "<REAPER"}});
  const fs::path other = sessions.folder("Other", {{"c.rpp", "<REAPER"}, {"d.rpp", "<REAPER"}});
  struct Case {
    const char* name;
    std::function<void(GuiApp&)> meanwhile;
    bool step_two;
  };
  const Case cases[] = {
      {"nothing changed", [](GuiApp&) {}, true},
      {"another folder chosen",
       [&](GuiApp& app) {
         picker.answer(other);
         wizard::browse(app.wizard, app.jobs, app.ports.picker);
       },
       false},
      {"step 1 cancelled", [](GuiApp& app) { wizard::cancel_details(app.wizard); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuiApp app = app_();
    app.wizard.details_open = true;
    picker.answer(album);
    wizard::browse(app.wizard, app.jobs, app.ports.picker);
    app.wizard.credit = "Ada";
    ASSERT_TRUE(wizard::continue_to_layout(app.wizard, app.jobs));
    // This runs while the job is still pending, between its start and the moment its answer is
    // applied. The answer must then be checked against the wizard's present state.
    c.meanwhile(app);
    ASSERT_TRUE(AppHarness::finish_job(app));
    EXPECT_EQ(app.wizard.layout_open, c.step_two);
    if (!c.step_two) {
      EXPECT_TRUE(app.wizard.found_project_files.empty());
    }
  }
  EXPECT_FALSE(fs::exists(album / ".tamsel")) << "nothing was created";
  EXPECT_FALSE(fs::exists(other / ".tamsel"));
}

// create tests the inputs itself and does not rely on a disabled button. A false return must also
// leave the app idle, with no job started.
TEST_F(Wizard, CreateRechecksTheFolderAndTheCredit) {
  GuiApp app = app_();
  app.wizard.layout_open = true;
  app.wizard.found_project_files = {"/m/a.rpp", "/m/b.rpp"};
  EXPECT_FALSE(wizard::create(app.wizard, app.jobs, app.credentials())) << "no folder";
  app.wizard.folder = "/m";
  app.wizard.credit = "  ";
  EXPECT_FALSE(wizard::create(app.wizard, app.jobs, app.credentials())) << "blank credit";
  EXPECT_FALSE(app.busy());
}

TEST_F(Wizard, ASplitOffFileMovesIntoItsSubfolderAndAnExistingOneIsRefused) {
  const fs::path album = sessions.folder("Album", {{"Song A.rpp", "<REAPER A"}, {"Song B.rpp", "<REAPER B"}});
  // An empty directory is enough for the refusal: the target's existence counts, not its contents.
  fs::create_directories(album / "taken");
  GuiApp app = app_();
  app.wizard.folder = album;
  app.wizard.credit = "Ada";
  app.wizard.layout_open = true;
  app.wizard.found_project_files = {album / "Song A.rpp", album / "Song B.rpp"};
  // Card 2 is Song B.rpp, and choosing it fills the empty name with Song B. The next line replaces
  // that with the name that is already taken.
  wizard::choose_layout(app.wizard, 2);
  app.wizard.subdirectory_name = "taken";
  ASSERT_TRUE(wizard::create(app.wizard, app.jobs, app.credentials()));
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome && !app.jobs.outcome->ok);
  EXPECT_EQ(app.jobs.outcome->text,
            (album / "taken").string() + " already exists; pass --isolate-dir with a different name");
  EXPECT_TRUE(app.wizard.layout_open) << "the step stays open with its inputs";
  EXPECT_EQ(app.wizard.subdirectory_name, "taken");
  EXPECT_EQ(dialog_error(app, JobDialog::WizardLayout), app.jobs.outcome->text) << "the wizard shows why";

  app.wizard.subdirectory_name = "   ";  // blank: the file's stem
  ASSERT_TRUE(wizard::create(app.wizard, app.jobs, app.credentials()));
  // Checked between start and finish: the old error has to go when the new run begins, not when
  // its result comes in.
  EXPECT_FALSE(dialog_error(app, JobDialog::WizardLayout).has_value()) << "gone once it runs again";
  ASSERT_TRUE(AppHarness::finish_job(app));
  // The session was made by the app and not by the helper, so it is handed over here. This stands
  // before the ASSERT, which would leave the test on a failure and skip it.
  sessions.adopt(album / "Song B");
  ASSERT_TRUE(app.jobs.outcome && app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_FALSE(dialog_error(app, JobDialog::WizardLayout).has_value());
  EXPECT_TRUE(fs::exists(album / "Song B" / "Song B.rpp"));
  EXPECT_FALSE(fs::exists(album / "Song B.rpp")) << "moved, not copied";
  EXPECT_TRUE(fs::exists(album / "Song A.rpp"));
  // The page that opens is the new subfolder's, not the album folder the user picked.
  EXPECT_EQ(app.route, Route::session((album / "Song B").string()));
  EXPECT_FALSE(app.wizard.layout_open);
  EXPECT_TRUE(app.wizard.keep_full_copies);
}

// The windows, headless: Enter continues only when ready; Cancel empties the fields.
TEST_F(Wizard, EnterContinuesOnlyWhenReadyAndCancelEmptiesTheStep) {
  Headless ui;
  // A .rpp and an .als file both count as project files, so Continue finds two and has to show
  // step two.
  const fs::path album = sessions.folder("Album", {{"a.rpp", "<REAPER"}, {"b.als", "ableton"}});
  GuiApp app = app_();
  app.palette = ui.palette;
  app.wizard.details_open = true;
  app.wizard.folder = album;
  auto draw = [&] {
    // Results are drained before drawing, so a finished job already shows in the same frame's
    // windows.
    drain_job_results(app);
    wizard::show_windows(app.wizard, app.palette, app.jobs, app.ports.picker, app.credentials());
  };
  ui.frame(draw);
  ui.frame(draw);
  ui.tap(testing::kEnter, draw);
  EXPECT_FALSE(app.busy()) << "no credit yet";
  app.wizard.credit = "Ada";
  ui.tap(testing::kEnter, draw);
  // The job's answer is applied by the drain inside draw, so frames must keep running while the
  // test waits.
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    ui.frame(draw);
    return app.wizard.layout_open;
  }));
  EXPECT_TRUE(testing::window_shown("##wizard.layout"));
  EXPECT_FALSE(testing::window_shown("##wizard.details"));

  // Back, then Cancel through its button (a window settles its size in its first frames).
  ui.frame(draw);
  ui.frame(draw);
  // The labels are the window's button row in order and the last argument is an index into it: 1
  // is Back here, and Cancel in the call below.
  const ImVec2 back = testing::action_button("##wizard.layout", {{"Create"}, {"Back"}}, 1);
  ui.click(back.x, back.y, draw);
  ASSERT_TRUE(app.wizard.details_open);
  ui.frame(draw);
  ui.frame(draw);
  const ImVec2 cancel = testing::action_button("##wizard.details", {{"Continue"}, {"Cancel"}}, 1);
  ui.click(cancel.x, cancel.y, draw);
  EXPECT_FALSE(app.wizard.details_open);
  EXPECT_FALSE(app.wizard.folder);
  EXPECT_TRUE(app.wizard.credit.empty());
}

// The window, headless: "Continue" on a folder that already holds a session says why inside the
// step; Escape closes it, and the next opening starts without that error (its card is no taller than
// a fresh one); a new choice of folder drops the error as well.
TEST_F(Wizard, AnErrorBelongsToTheOpeningAndTheFolderThatMadeIt) {
  Headless ui;
  const fs::path taken = sessions.folder("Taken", {{"a.rpp", "<REAPER"}});
  // The folder is made into a session beforehand, which is what makes Continue fail on it later.
  sessions.track(taken, "Ada", std::nullopt, false);
  const fs::path fresh = sessions.folder("Fresh", {{"b.rpp", "<REAPER"}});
  GuiApp app = app_();
  app.palette = ui.palette;
  auto draw = [&] {
    drain_job_results(app);
    release_closed_dialogs(app);
    wizard::show_windows(app.wizard, app.palette, app.jobs, app.ports.picker, app.credentials());
    dialogs::end_frame();
  };
  // FindWindowByName gives null for a window ImGui has not yet created, so call this only after
  // open_on has drawn its frames.
  auto height = [] { return ImGui::FindWindowByName("##wizard.details")->Size.y; };
  auto open_on = [&](const fs::path& folder) {
    app.wizard.details_open = true;
    picker.answer(folder);
    wizard::browse(app.wizard, app.jobs, app.ports.picker);
    app.wizard.credit = "Ada";
    for (int i = 0; i < 3; ++i) ui.frame(draw);
  };
  // An ASSERT inside this lambda returns from the lambda alone; the test goes on after it.
  auto fail_on_continue = [&] {
    const ImVec2 go = testing::action_button("##wizard.details", {{"Continue"}, {"Cancel"}}, 0);
    ui.click(go.x, go.y, draw);
    ASSERT_TRUE(AppHarness::run_until(app, [&] {
      ui.frame(draw);
      return !app.busy() && app.jobs.outcome.has_value();
    }));
    // The error line changes the card's content, and the window needs further frames to settle at
    // its new height before it is measured.
    ui.frame(draw);
    ui.frame(draw);
    ASSERT_FALSE(app.jobs.outcome->ok);
    EXPECT_NE(app.jobs.outcome->text.find("already a tamsel project"), std::string::npos)
        << app.jobs.outcome->text;
    EXPECT_EQ(dialog_error(app, JobDialog::WizardDetails), app.jobs.outcome->text) << "shown in the step";
  };

  open_on(fresh);
  // The baseline height is taken on a fresh folder with no error, and the later cards are compared
  // with it.
  const float plain = height();
  open_on(taken);
  fail_on_continue();
  EXPECT_GT(height(), plain) << "the error takes its line in the card";

  // Escape, then a new opening on a fresh folder: the old error is gone from the card.
  ui.tap(testing::kEscape, draw);
  ASSERT_FALSE(app.wizard.details_open);
  // release_closed_dialogs runs before the windows in draw, so a window closed during one frame is
  // seen as closed in the next. This frame gives it that chance before the wizard opens again.
  ui.frame(draw);
  open_on(fresh);
  EXPECT_FALSE(dialog_error(app, JobDialog::WizardDetails).has_value());
  EXPECT_EQ(height(), plain) << "no line left over from the earlier opening";

  // Failing again, then choosing another folder without closing: gone as well.
  picker.answer(taken);
  wizard::browse(app.wizard, app.jobs, app.ports.picker);
  // The credit set by the last open_on is still there, so Continue is enabled without filling the
  // step in again.
  fail_on_continue();
  picker.answer(fresh);
  wizard::browse(app.wizard, app.jobs, app.ports.picker);
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_FALSE(dialog_error(app, JobDialog::WizardDetails).has_value());
  EXPECT_EQ(height(), plain);
}

// A whole visit: a folder with a project file and audio becomes a session, its page opens, and once
// it is watched the real watcher picks it up and signs a save of it.
TEST_F(Wizard, ANewSessionIsRegisteredAndTheWatcherPicksItUp) {
  Headless ui;
  // The path is compared as text with the route and the registry, so symbolic links in the root
  // are resolved first. canonical needs an existing path, hence the root is resolved and the name,
  // not created yet, is appended.
  const fs::path folder = fs::canonical(sessions.root.path()) / "Night Drive";
  // There is one project file, the audio not counting as one, so Continue creates the session
  // directly with no layout step.
  sessions.folder("Night Drive", {{"Night Drive.rpp", "<REAPER_PROJECT 1"}, {"vocals.wav", "RIFF vocals"}});
  tamsel::testing::ProgramProcess watcher(fs::path(TAMSEL_BIN_DIR) / "tamsel-daemon", {});
  bool answering = false;
  // The watcher needs time to start, so it is asked every 50 ms for up to 30 seconds. The steady
  // clock keeps the limit right if the system time changes.
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !answering && std::chrono::steady_clock::now() < end;) {
    answering = ops::daemon_client::request_status().ok();
    if (!answering) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(answering) << watcher.err();

  GuiApp app = app_();
  app.palette = ui.palette;
  auto draw = [&] {
    drain_job_results(app);
    wizard::show_windows(app.wizard, app.palette, app.jobs, app.ports.picker, app.credentials());
  };
  app.wizard.details_open = true;
  picker.answer(folder);
  wizard::browse(app.wizard, app.jobs, app.ports.picker);
  app.wizard.credit = "Ada Lovelace";
  ui.frame(draw);
  ui.frame(draw);
  ui.frame(draw);
  const ImVec2 go = testing::action_button("##wizard.details", {{"Continue"}, {"Cancel"}}, 0);
  ui.click(go.x, go.y, draw);
  ASSERT_TRUE(AppHarness::run_until(app, [&] {
    ui.frame(draw);
    return app.route.is_session();
  })) << (app.jobs.outcome ? app.jobs.outcome->text : "");
  sessions.adopt(folder);
  ASSERT_TRUE(app.jobs.outcome && app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_EQ(app.jobs.outcome->text, "Project created.");
  EXPECT_EQ(app.route, Route::session(folder.string()));
  EXPECT_FALSE(app.wizard.details_open);
  EXPECT_FALSE(app.wizard.folder) << "the next visit starts afresh";

  auto entries = core::registry::load_entries();
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].project_path, folder.string());
  // No name was typed: browse took the title from the folder's name.
  EXPECT_EQ((*entries)[0].title, std::optional<std::string>("Night Drive"));
  auto project = core::store::open_project(folder);
  ASSERT_TRUE(project.ok());
  EXPECT_EQ(project->manifest.contributors.back().display_name, "Ada Lovelace");
  EXPECT_TRUE(project->config.retention_policy.store_blobs);

  // Watched automatically (the session page's switch), the watcher takes it up and signs a save.
  ASSERT_TRUE(ops::set_auto_watch(folder, true, std::nullopt).ok());
  bool listed = false;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !listed && std::chrono::steady_clock::now() < end;) {
    auto status = ops::daemon_client::request_status();
    if (status.ok()) {
      // The session is recognised by its work id, which ties the watcher's entry to the project
      // just opened.
      for (const auto& s : *status) listed = listed || s.work_id == project->manifest.work_id;
    }
    if (!listed) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(listed) << watcher.out() << watcher.err();
  std::this_thread::sleep_for(500ms);  // the folder's watch is in place
  // The new content is written beside the project file and then renamed over it, so the watcher
  // sees one complete replacement and no half-written file.
  tamsel::testing::write_file(folder / "Night Drive.rpp.tmp", "<REAPER_PROJECT 2");
  fs::rename(folder / "Night Drive.rpp.tmp", folder / "Night Drive.rpp");
  std::uint64_t sequence = 0;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       sequence == 0 && std::chrono::steady_clock::now() < end;) {
    // The project is opened anew each round because the one loaded earlier is a snapshot from
    // before the save. A failed open just means another try.
    auto now = core::store::open_project(folder);
    if (now.ok()) sequence = now->manifest.current_sequence;
    std::this_thread::sleep_for(50ms);
  }
  // Sequence 0 means no save yet, so the loop stops at the first other value, and the first save
  // must be number 1.
  EXPECT_EQ(sequence, 1u) << watcher.out() << watcher.err();
  watcher.signal(SIGTERM);
  // SIGTERM has to lead to an orderly end: exit code 0 within 20 seconds, where a timeout or a
  // death by signal would not match.
  EXPECT_EQ(watcher.wait(20s), std::optional<int>(0));
}

}  // namespace
}  // namespace tamsel::gui
