// The audio choice and the moved-folder actions of the session page: rows, labels and enable rules
// as model tests, and each one's operation end to end against the real store and keyring.
#include <gtest/gtest.h>

#include <algorithm>

#include "dialog_driver.hpp"
#include "features/audio_choice/audio_choice.hpp"
#include "features/audio_choice/audio_choice_view.hpp"
#include "features/session_page/moved_folder.hpp"
#include "gui_fixture.hpp"
#include "imgui_fixture.hpp"
#include "scripted_ports.hpp"
#include "session_fixture.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/opened_session.hpp"

namespace tamsel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::Headless;
using testing::RealSessions;
using testing::ScriptedPicker;

// Shared ground for the audio choice and moved-folder tests: real session folders on disk, a
// picker whose answers each test scripts, and a harness from which each test takes its own app.
class SessionPageDialogs : public ::testing::Test {
 protected:
  GuiApp app_() { return h.bare_app(); }
  // Must stay declared above the harness. Members are built in declaration order and destroyed in
  // reverse, so the picker whose address the harness takes exists before it and outlives it.
  ScriptedPicker picker;
  AppHarness h{&picker};
  RealSessions sessions;
};

TEST_F(SessionPageDialogs, AudioRowsShowPathsInsideTheFolderRelativeAndOnlyAsManyAsThereAreFlags) {
  const fs::path night = sessions.folder("Night Drive", {{"mix.wav", std::string(1536, 'm')}});
  fs::create_directories(night / "Bounces");
  RealSessions::write(night / "Bounces" / "vox.wav", std::string(1023, 'v'));
  AudioChoiceState choice;
  // The third path lies outside the session folder and names no existing file, so one row covers
  // both the full-path display and the zero size.
  choice.new_audio = {night / "mix.wav", night / "Bounces" / "vox.wav", "/elsewhere/gone.wav"};
  // Flags pair with files by position. Here the first and third are ticked, which is why the
  // included count below is 2 although three rows are listed.
  choice.new_audio_selected = {true, false, true};
  auto rows = audio_choice::rows(choice, night);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].display_path, "mix.wav");
  EXPECT_EQ(rows[0].size, 1536u);
  EXPECT_EQ(rows[1].display_path, "Bounces/vox.wav");
  EXPECT_EQ(rows[2].display_path, "/elsewhere/gone.wav") << "outside the folder: the full path";
  EXPECT_EQ(rows[2].size, 0u) << "a file that cannot be read is listed at 0 B";
  EXPECT_EQ(audio_choice::included(choice), 2u);

  // With fewer flags than files the list stops at the shorter length, so the third file gets no
  // row instead of a read past the end of the flags.
  choice.new_audio_selected = {true, true};
  EXPECT_EQ(audio_choice::rows(choice, night).size(), 2u) << "three files, two flags: two rows";
  // The label has three forms: no suffix at zero, the singular at one and the plural from two.
  const std::pair<std::size_t, const char*> labels[] = {
      {0, "Sign this take"}, {1, "Sign this take + 1 audio file"}, {2, "Sign this take + 2 audio files"}};
  for (const auto& [n, label] : labels) EXPECT_EQ(audio_choice::sign_label(n), label);
}

// Drives the dialog by a real click and follows the choice into the stored history: ticked file
// and held description go into the take inputs, a background job signs them, and the reopened
// project shows what was recorded.
TEST_F(SessionPageDialogs, TheAudioChoiceSignsTheTickedFilesWithTheHeldDescription) {
  Headless ui;
  const fs::path night = sessions.folder(
      "Night Drive",
      {{"Night Drive.rpp", "<REAPER_PROJECT 1"}, {"mix.wav", "RIFF mix"}, {"vox.wav", "RIFF vox"}});
  sessions.track(night, "Ada", std::string("Night Drive"), false);
  GuiApp app = app_();
  app.palette = ui.palette;
  const std::string folder = night.string();
  app.audio_choice.new_audio = {night / "mix.wav", night / "vox.wav"};
  // Only vox.wav is ticked, so the button looked up below must read "+ 1 audio file" and mix.wav
  // must be missing from the signed take.
  app.audio_choice.new_audio_selected = {false, true};
  app.audio_choice.held_description = "vocal comp";
  app.audio_choice.new_audio_open = true;
  auto draw = [&] {
    // Results of finished jobs are taken in before the dialog is drawn, so the frame already shows
    // the state they leave behind.
    drain_job_results(app);
    // As the session page hands it its start of the take.
    audio_choice::audio_choice_dialog(
        app.audio_choice, app.palette, app.jobs, folder, [&](ops::TakeInputs take) {
          // Runs when the dialog confirms, so the shown session and the start parts are fetched
          // from the app at that moment, not when the frame function is set up.
          return session_page::start_sign_take(app.page, shown_session(app), take_start(app), folder,
                                               std::move(take));
        });
  };
  // The dialog has to be drawn before it can be clicked, since the button position is looked up
  // from the window on screen.
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  ASSERT_TRUE(testing::window_shown("##audio_choice"));
  const ImVec2 sign =
      testing::action_button("##audio_choice", {{"Sign this take + 1 audio file"}, {"Cancel"}}, 0);
  ui.click(sign.x, sign.y, draw);
  // The choice is cleared as soon as signing starts, while the job is still pending. The take must
  // therefore carry its own copy of the paths and description; the notes and paths checked after
  // the job prove that it does.
  EXPECT_FALSE(app.audio_choice.new_audio_open);
  EXPECT_TRUE(app.audio_choice.new_audio.empty());
  EXPECT_FALSE(app.audio_choice.held_description);
  EXPECT_EQ(app.jobs.pending, JobKind::SignTake);
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome && app.jobs.outcome->ok) << app.jobs.outcome->text;
  auto project = core::store::open_project(night);
  ASSERT_TRUE(project.ok());
  ASSERT_EQ(project->entries.size(), 1u);
  const auto& take = project->entries[0];
  EXPECT_EQ(take.notes, std::optional<std::string>("vocal comp"));
  std::vector<std::string> paths;
  // The session file is part of the take without being ticked, and comes first. Paths are stored
  // relative to the session folder.
  for (const auto& r : take.content_refs) paths.push_back(r.storage.local_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Night Drive.rpp", "vox.wav"}));

  // Cancel forgets the list and the held description.
  app.audio_choice.new_audio = {night / "mix.wav"};
  app.audio_choice.new_audio_selected = {true};
  app.audio_choice.held_description = "x";
  audio_choice::cancel(app.audio_choice);
  EXPECT_TRUE(app.audio_choice.new_audio.empty());
  EXPECT_TRUE(app.audio_choice.new_audio_selected.empty());
  EXPECT_FALSE(app.audio_choice.held_description);
  EXPECT_FALSE(app.audio_choice.new_audio_open);
}

TEST_F(SessionPageDialogs, MovedFolderActionsNeedAWorkIdAndNoRunningOperation) {
  GuiApp app = app_();
  EXPECT_TRUE(moved_folder::enabled(app.jobs, std::string("w")));
  EXPECT_FALSE(moved_folder::enabled(app.jobs, std::nullopt));
  // The refusal comes before the picker is shown, so the user is never asked for a folder that
  // could not be used.
  EXPECT_FALSE(
      moved_folder::relocate(app.jobs, app.ports.picker, app.signing_parts(), std::nullopt, "/music/x"));
  EXPECT_TRUE(picker.asked.empty()) << "nothing is asked while disabled";
  moved_folder::ask_remove(app.session_dialogs, app.jobs, std::nullopt);
  EXPECT_FALSE(app.session_dialogs.remove_session_open);
  moved_folder::ask_remove(app.session_dialogs, app.jobs, std::string("w"));
  EXPECT_TRUE(app.session_dialogs.remove_session_open);
  // A held receiver is enough to count as a running operation; no job is started here. The same
  // work id that was accepted at the top of the test is now refused.
  app.jobs.rx.emplace(ops::make_channel<FinishedJob>().second);
  EXPECT_FALSE(moved_folder::enabled(app.jobs, std::string("w")));

  const std::vector<core::RegistryEntry> entries{{"w-1", "/music/a", std::nullopt, ""},
                                                 {"w-2", "/music/b", std::nullopt, ""}};
  EXPECT_EQ(registered_work_id(entries, "/music/b"), std::optional<std::string>("w-2"));
  // The trailing slash names the same folder but matches no entry, so callers must pass the path
  // exactly as registered.
  EXPECT_EQ(registered_work_id(entries, "/music/b/"), std::nullopt) << "byte for byte";
}

// Tries one moved session against a cancelled pick, another session's folder, a folder that is no
// session, and finally its own. The refusals must leave the registry untouched, so that the last
// attempt can still succeed with the same work id and old path.
TEST_F(SessionPageDialogs, AMovedSessionIsRelinkedOnlyToItsOwnFolder) {
  const fs::path old_place = sessions.folder("Old Place", {{"Old.rpp", "<REAPER_PROJECT"}});
  sessions.track(old_place, "Ada", std::string("Old Place"), false);
  const fs::path other = sessions.folder("Other", {{"Other.rpp", "<REAPER_PROJECT"}});
  sessions.track(other, "Ada", std::string("Other"), false);
  const fs::path new_place = sessions.root.path() / "New Place";
  fs::rename(old_place, new_place);
  sessions.adopt(new_place);
  // Read after the rename, this is the baseline for the refusals. The entry still carries the old
  // path, which is how the work id is found.
  auto before = core::registry::load_entries();
  ASSERT_TRUE(before.ok());
  const auto work_id = registered_work_id(*before, old_place.string());
  ASSERT_TRUE(work_id);

  GuiApp app = app_();
  app.route = Route::session(old_place.string());
  // Cancelled: nothing happens.
  picker.answer(std::nullopt);
  EXPECT_FALSE(
      moved_folder::relocate(app.jobs, app.ports.picker, app.signing_parts(), work_id, old_place.string()));
  // A folder that holds another session: the operation's text, and nothing changes.
  picker.answer(other);
  // True means that a job was started, not that the folder was accepted. The mismatch is reported
  // through the job's outcome.
  ASSERT_TRUE(
      moved_folder::relocate(app.jobs, app.ports.picker, app.signing_parts(), work_id, old_place.string()));
  EXPECT_EQ(app.jobs.pending, JobKind::Relink);
  EXPECT_FALSE(app.jobs.outcome_on_page);
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome && !app.jobs.outcome->ok);
  EXPECT_NE(app.jobs.outcome->text.find("this folder is linked to a different session's history"),
            std::string::npos)
      << app.jobs.outcome->text;
  EXPECT_EQ(core::registry::load_entries().value(), *before);
  // A successful re-link writes an entry to the history, as the end of this test shows, so an
  // empty history here proves that the refusal came before any write.
  EXPECT_TRUE(core::store::open_project(other)->entries.empty()) << "no entry recorded anywhere";
  // A folder that is no session at all.
  picker.answer(sessions.root.path());
  ASSERT_TRUE(
      moved_folder::relocate(app.jobs, app.ports.picker, app.signing_parts(), work_id, old_place.string()));
  ASSERT_TRUE(AppHarness::finish_job(app));
  EXPECT_NE(app.jobs.outcome->text.find("this folder doesn't look like a Quaverlyn session"),
            std::string::npos)
      << app.jobs.outcome->text;
  EXPECT_EQ(core::registry::load_entries().value(), *before);

  // Its own folder: re-linked, the move recorded, the page follows it.
  picker.answer(new_place);
  ASSERT_TRUE(
      moved_folder::relocate(app.jobs, app.ports.picker, app.signing_parts(), work_id, old_place.string()));
  ASSERT_TRUE(AppHarness::finish_job(app));
  ASSERT_TRUE(app.jobs.outcome && app.jobs.outcome->ok) << app.jobs.outcome->text;
  EXPECT_EQ(app.jobs.outcome->text, "Session re-linked to its new folder.");
  EXPECT_EQ(app.route, Route::session(new_place.string()));
  const auto after = core::registry::load_entries().value();
  // The work id is unchanged and only its path differs: the session keeps its identity across the
  // move.
  EXPECT_EQ(registered_work_id(after, new_place.string()), work_id);
  auto project = core::store::open_project(new_place);
  ASSERT_TRUE(project.ok());
  // Exactly one entry: the refused attempts left no trace, and the move itself is recorded as a
  // configuration change, not as a take.
  ASSERT_EQ(project->entries.size(), 1u);
  EXPECT_EQ(project->entries[0].event_type, core::EventType::ConfigChange);
}

}  // namespace
}  // namespace tamsel::gui
